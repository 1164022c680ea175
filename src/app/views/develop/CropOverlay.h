#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <optional>

class DevelopModel;

// Crop mode's handles over the photo: the outside of the crop darkened, its border and
// thirds, a drag inside it moving it and eight handles resizing it, at the locked ratio when
// there is one. Laid over the photo grown by DevelopView::kOverlayMargin on every side, so
// the handles on the photo's edges can be grabbed; presses elsewhere are ignored and reach
// the develop screen.
class CropOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit CropOverlay(DevelopModel& dev, QWidget* parent = nullptr);

  // A crop rectangle, normalised to the whole oriented photo.
  struct Box {
    double x = 0, y = 0, w = 1, h = 1;
    bool operator==(const Box&) const = default;
  };
  // The rectangle a move of (dx, dy) photo fractions makes of `start`, kept in the frame.
  static Box moved(Box start, double dx, double dy);
  // The rectangle a drag of handle (fx, fy) by (dx, dy) makes of `start`, and the lock ratio
  // after it (it turns between landscape and portrait to follow the drag). `aspect` ≤ 0 is a
  // free rectangle; `frameAspect` is the photo's width ÷ height (≤ 0: no photo, free).
  struct Resized {
    Box box;
    double aspect = 0;
  };
  static Resized resized(Box start, double fx, double fy, double dx, double dy, double aspect,
                         double frameAspect);

  // Where the photo lies in this widget, and the crop and handle i over it.
  QRectF photoRect() const;
  QRectF cropRect() const;
  QPointF handleCentre(int index) const;

  static constexpr double kHandle = 10;     // the square drawn
  static constexpr double kHandleGrip = 8;  // the hit area's growth on every side
  static constexpr double kShade = 0.55;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The handle under p, -1 for the inside of the crop, none elsewhere.
  std::optional<int> gripAt(QPointF p) const;
  void writeBox(const Box& box, bool moveOnly);

  DevelopModel& dev_;
  std::optional<int> grip_;  // what the press under way holds
  QPointF pressAt_;
  bool dragging_ = false;
  std::optional<Box> start_;  // the crop when the drag began
};
