#pragma once

#include <QAbstractButton>

// The program's bare check box: a 14 px rounded outline holding an 8 px accent square while
// on, answering clicks 6 px around the box (26 × 26 px). It changes nothing itself: `clicked`
// tells the caller, who flips its own value and sets `on` back from it.
class ZVCheck : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ZVCheck(bool on = false, QWidget* parent = nullptr);

  bool on() const { return on_; }
  void setOn(bool on);

  static constexpr int kBox = 14;
  static constexpr int kReach = 6;
  static constexpr int kInset = 3;

  // The drawn box inside the widget.
  QRectF boxRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
};
