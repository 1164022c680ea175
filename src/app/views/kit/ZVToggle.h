#pragma once

#include <QAbstractButton>
#include <QStringList>

// The program's check box: a 14 px rounded outline that holds an 8 px accent square while
// on, then the label 8 px further right; 20 px high. A click anywhere on it, box or label,
// flips the value once (the button is checkable; `toggled` reports the new value). In a column
// narrower than its label the label wraps between words onto further lines and the toggle
// grows taller (its height follows its width), so a long label never widens a panel.
class ZVToggle : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ZVToggle(const QString& text = {}, QWidget* parent = nullptr);

  static constexpr int kHeight = 20;
  static constexpr int kBox = 14;
  static constexpr int kSpacing = 8;
  static constexpr int kInset = 3;

  // The check box inside the widget, for layout by callers and for tests.
  QRect boxRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

  // The label's lines in `width` pixels.
  QStringList labelLines(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static int labelLeft();
};
