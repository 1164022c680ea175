#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <optional>
#include <vector>

#include "develop/DevelopModel.h"
#include "edit/Layer.h"

// The geometry of the radial or linear mask being edited, over the photo: a radial mask's
// ellipse, its feather and five handles (centre, right, left, bottom, top), a linear mask's
// line, its two boundary guides and its two ends. Dragging a handle writes the mask through
// the develop model's active mask. Laid over the photo grown by DevelopView::kOverlayMargin
// on every side; presses off the handles are ignored, so they reach the develop view.
class LayerOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit LayerOverlay(DevelopModel& dev, QWidget* parent = nullptr);

  enum class Grip { centre, right, left, bottom, top, start, end };
  struct Handle {
    Grip grip;
    QPointF at;  // in this widget
  };

  static constexpr double kDot = 10;           // the centre's and ends' dots, across
  static constexpr double kSquare = 9;         // the radius handles, across
  static constexpr double kGrip = 10;          // every handle's hit area grows by this
  static constexpr double kGuideReach = 4000;  // a linear mask's guides reach this far

  // The photo in this widget: the rect() inset by the margin.
  QRectF photoRect() const;
  // The part of the frame the photo shows: the develop model's view bounds.
  DevelopModel::Window window() const;
  // A normalised point of the frame in this widget.
  QPointF at(double u, double v) const;
  // The handles of a mask as drawn, back to front; none for a kind without geometry.
  std::vector<Handle> handles(const ZunCore::Layer& mask) const;
  // The mask after a drag of `grip` by (dx, dy) points from `start`, over a photo of `photo`
  // points showing `window`.
  static ZunCore::Layer dragged(const ZunCore::Layer& start, Grip grip, double dx, double dy,
                                QSizeF photo, const DevelopModel::Window& window);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<Grip> gripAt(QPointF p, const ZunCore::Layer& mask) const;

  DevelopModel& dev_;
  std::optional<Grip> grip_;
  QPointF pressAt_;
  std::optional<ZunCore::Layer> start_;  // the mask as the drag found it
};
