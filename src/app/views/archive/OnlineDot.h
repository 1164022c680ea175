#pragma once

#include <QWidget>

// The small connection dot of the archive's disk rows and detail panel: filled green when the
// disk (or a disk of its mirror group) can be reached now, grey with a faint ring when not.
class OnlineDot : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 8;

  explicit OnlineDot(bool on = false, QWidget* parent = nullptr);

  bool on() const { return on_; }
  void setOn(bool on);

  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_;
};
