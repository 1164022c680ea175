#pragma once

#include <QFont>
#include <QRectF>
#include <QWidget>

// The program's name at the left end of the top bar, with a small accent square at its top
// right corner. The bar gives it a 196 × 60 px frame; the name begins 82 px in (the window's
// own buttons float over the space before it) and is centred vertically.
class BrandWordmark : public QWidget {
  Q_OBJECT

 public:
  explicit BrandWordmark(QWidget* parent = nullptr);

  static constexpr int kWidth = 196;
  static constexpr int kHeight = 60;
  static constexpr int kLeading = 82;

  // "Geist" 19 px semibold with -0.3 px tracking when installed, else the system font at the
  // same size and weight; looked up each time a wordmark is built.
  static QFont nameFont();
  const QFont& font() const { return font_; }

  // The name's text box and the accent square, in widget coordinates.
  QRectF nameRect() const;
  QRectF squareRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font_;
};
