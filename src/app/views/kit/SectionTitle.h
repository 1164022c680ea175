#pragma once

#include <QWidget>

// The header bar of a panel section: the title at the left, an optional trailing text (a
// count, a value) at the right, 34 px high across the whole width, with a 1 px rule over its
// top edge inside that height.
class SectionTitle : public QWidget {
  Q_OBJECT

 public:
  explicit SectionTitle(const QString& text, const QString& trailing = {},
                        QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  const QString& trailing() const { return trailing_; }
  void setTrailing(const QString& trailing);

  static constexpr int kHeight = 34;
  static constexpr int kPadding = 12;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QString trailing_;
};
