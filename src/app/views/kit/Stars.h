#pragma once

#include <QPainterPath>
#include <QWidget>
#include <functional>

// Five stars for the ratings 1 to 5, left to right, 1 px apart, each `size` px square: filled
// up to the value, outlined after it. A click on star i reports 0 when i is the value shown
// (clearing it), else i. The control only reports: the caller stores the rating and hands it
// back with setValue. Without a callback clicks do nothing.
class Stars : public QWidget {
  Q_OBJECT

 public:
  using OnSet = std::function<void(int rating)>;

  explicit Stars(int value = 0, int size = 14, OnSet onSet = {}, QWidget* parent = nullptr);

  // A five-pointed star, point up, around `centre`: the one outline every star of the program
  // is drawn from (the marks strip and filter bar too).
  static QPainterPath outline(QPointF centre, qreal outer, qreal innerRatio);

  int value() const { return value_; }
  void setValue(int value);
  int starSize() const { return size_; }
  void setOnSet(OnSet onSet) { onSet_ = std::move(onSet); }

  static constexpr int kSpacing = 1;

  // The square of star `rating` (1 to 5) inside the widget; the star under `point` (0 for
  // none, the gaps included).
  QRect starRect(int rating) const;
  int starAt(QPoint point) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int value_;
  int size_;
  OnSet onSet_;
  int pressed_ = 0;  // the star a click began on
};
