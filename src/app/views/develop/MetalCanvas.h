#pragma once

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QPointer>
#include <QRegion>
#include <QSizeF>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <utility>

#include "develop/DevelopModel.h"
#include "render/RenderEngine.h"

// The view that shows what the develop model has already rendered: the engine copies a
// window of a published texture into the widget's pixels. It never develops anything and
// takes no pointer input, so the gestures and overlays above it get every event. It paints
// only when asked (update), and a hidden widget is never asked.
//
// Role main is the photo of the develop screen: the display texture, or at 1:1 a window of
// the full-size texture at one texture pixel per device pixel, so a pan needs no render.
// Role second is the second screen's canvas: the full-size texture fitted on black, or 1:1
// around that screen's own centre.
class MetalCanvas : public QWidget {
  Q_OBJECT

 public:
  enum class Role { main, second };
  using Window = ZunCore::RenderEngine::Window;
  using Viewport = ZunCore::RenderEngine::Viewport;
  using TexturePtr = ZunCore::RenderEngine::TexturePtr;

  // Adds itself to the model's canvases.
  MetalCanvas(DevelopModel* dev, Role role, QWidget* parent = nullptr);

  Role role() const { return role_; }
  void setRole(Role role);
  DevelopModel* model() const { return dev_; }
  // Device pixels per point: the widget's ratio, 2 when it is on no screen.
  double scale() const;

  // What one frame reads from the model; pure data, so the geometry is testable alone.
  struct Inputs {
    Role role = Role::main;
    QSizeF points;   // the widget's size
    int64_t dw = 0;  // its size in device pixels
    int64_t dh = 0;
    TexturePtr texture;  // the published display texture
    TexturePtr fullTexture;
    int fullGen = -1;
    int renderGen = 0;
    bool zoom11 = false;
    std::optional<QPointF> zoomCenter;
    std::optional<QPointF> liveCenter;
    bool zoom2 = false;
    QPointF center2{0.5, 0.5};
    Window viewBounds;
    Window secondFit;
    // Oriented full size; none without a loaded photo or an engine.
    std::optional<std::pair<int64_t, int64_t>> fullSize;
  };
  // One draw call: the texture, the window of it (none: all), where it goes in the picture
  // (none: all of it) and whether the rest is black rather than the canvas grey.
  struct Frame {
    TexturePtr texture;
    std::optional<Window> window;
    std::optional<Viewport> viewport;
    bool black = false;
  };
  // None when nothing is to be drawn: no texture, or degenerate sizes (an area under 32
  // points, a zero texture, full size, window or shown part).
  static std::optional<Frame> frame(const Inputs& in);
  // The 1:1 window of a dw × dh picture over a photo of ow × oh pixels, centred on c and
  // pushed back inside the shown part v; in 32-bit floats. None for zero sizes.
  static std::optional<Window> oneToOne(int64_t dw, int64_t dh, int64_t ow, int64_t oh,
                                        const Window& v, QPointF c);
  // A picture of shape l (width / height) fitted and centred in dw × dh; none for a shape
  // that is not a positive finite number.
  static std::optional<Viewport> fitted(int64_t dw, int64_t dh, double l);

  // The smallest area, in points, worth drawing into.
  static constexpr double kMinPoints = 32;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs inputs() const;
  // The window's picture under the canvas as a draw target, when a paint covers the whole
  // canvas at whole device pixels in the engine's byte order; false otherwise.
  bool directTarget(QPainter& painter, const QRegion& region, int64_t dw, int64_t dh,
                    ZunCore::RenderEngine::DrawTarget& target) const;

  QPointer<DevelopModel> dev_;
  Role role_;
  // Kept between paints: a pan repaints at the same size without a new allocation.
  QImage picture_;
};
