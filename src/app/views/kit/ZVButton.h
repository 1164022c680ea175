#pragma once

#include <QPushButton>

// The program's button: the label padded 10 px left and right, 24 px high, on a rounded
// accent fill (primary) or a surface fill (ordinary). The caller's font is kept. While held
// down the whole button shows at 80 % opacity; a disabled one, primary or not, shows the
// ordinary look at 40 % opacity and does not react. It takes no keyboard focus, so keys keep
// reaching the model's keyboard map. It never grows past its padded label; in a row too narrow for
// it it gives up padding, down to 4 px, before any of its label, so a row of buttons fits a panel's
// column wherever it can.
class ZVButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(bool primary READ primary WRITE setPrimary)

 public:
  explicit ZVButton(const QString& text = {}, bool primary = false, QWidget* parent = nullptr);

  bool primary() const { return primary_; }
  void setPrimary(bool primary);

  static constexpr int kHeight = 24;
  static constexpr int kPadding = 10;
  static constexpr int kMinPadding = 4;
  static constexpr qreal kPressedOpacity = 0.8;
  static constexpr qreal kDisabledOpacity = 0.4;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool primary_ = false;
};
