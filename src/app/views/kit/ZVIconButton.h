#pragma once

#include <QAbstractButton>

// The square symbol button of section headers, rows and toolbars: the symbol 12 px high in a
// 26 × 22 px frame, on an accent fill while active. Active wins over dim. It keeps no state of
// its own: the caller sets the two looks from its model and listens to `clicked`.
class ZVIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ZVIconButton(const QString& icon, const QString& help = {}, bool active = false,
                        bool dim = false, QWidget* parent = nullptr);

  const QString& icon() const { return icon_; }
  bool active() const { return active_; }
  bool dim() const { return dim_; }
  void setActive(bool active);
  void setDim(bool dim);

  // The symbol's colour for the two looks.
  static QColor symbolColour(bool active, bool dim);

  static constexpr int kWidth = 26;
  static constexpr int kHeight = 22;
  static constexpr int kSymbol = 12;
  static constexpr qreal kRadius = 4;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
  bool active_ = false;
  bool dim_ = false;
};
