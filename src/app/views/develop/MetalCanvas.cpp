#include "views/develop/MetalCanvas.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

bool positiveWindow(const MetalCanvas::Window& w) {
  return std::isfinite(w.origin.x) && std::isfinite(w.origin.y) && w.size.x > 0 && w.size.y > 0 &&
         std::isfinite(w.size.x) && std::isfinite(w.size.y);
}

bool finitePoint(QPointF p) {
  return std::isfinite(p.x()) && std::isfinite(p.y());
}

bool hasSize(const MetalCanvas::TexturePtr& t) {
  return t && t->descriptor().width > 0 && t->descriptor().height > 0;
}

}  // namespace

MetalCanvas::MetalCanvas(DevelopModel* dev, Role role, QWidget* parent)
    : QWidget(parent), dev_(dev), role_(role) {
  // Gestures and overlays layered over the canvas get every pointer event.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (dev) {
    dev->addCanvas(this);
    // A new display texture marks the canvas for drawing, as a new value of its view would.
    connect(dev, &DevelopModel::textureChanged, this, qOverload<>(&QWidget::update));
  }
}

void MetalCanvas::setRole(Role role) {
  if (role_ == role) return;
  role_ = role;
  update();
}

double MetalCanvas::scale() const {
  return screen() ? devicePixelRatioF() : 2.0;
}

std::optional<MetalCanvas::Window> MetalCanvas::oneToOne(int64_t dw, int64_t dh, int64_t ow,
                                                         int64_t oh, const Window& v, QPointF c) {
  if (dw < 1 || dh < 1 || ow < 1 || oh < 1 || !positiveWindow(v) || !finitePoint(c)) {
    return std::nullopt;
  }
  const float fw = std::min(float(dw) / float(ow), v.size.x);
  const float fh = std::min(float(dh) / float(oh), v.size.y);
  const float x = std::min(v.origin.x + v.size.x - fw, std::max(v.origin.x, float(c.x()) - fw / 2));
  const float y = std::min(v.origin.y + v.size.y - fh, std::max(v.origin.y, float(c.y()) - fh / 2));
  return Window{{x, y}, {fw, fh}};
}

std::optional<MetalCanvas::Viewport> MetalCanvas::fitted(int64_t dw, int64_t dh, double l) {
  if (dw < 1 || dh < 1 || !(l > 0) || !std::isfinite(l)) return std::nullopt;
  const double w = double(dw), h = double(dh);
  const double vw = w / l > h ? l * h : w;
  const double vh = w / l > h ? h : w / l;
  return Viewport{(w - vw) / 2, (h - vh) / 2, vw, vh};
}

std::optional<MetalCanvas::Frame> MetalCanvas::frame(const Inputs& in) {
  if (!(in.points.width() >= kMinPoints) || !(in.points.height() >= kMinPoints) || in.dw < 1 ||
      in.dh < 1) {
    return std::nullopt;
  }
  const bool fullKnown = in.fullSize.has_value();
  const int64_t ow = fullKnown ? in.fullSize->first : 0;
  const int64_t oh = fullKnown ? in.fullSize->second : 0;

  if (in.role == Role::main) {
    const std::optional<QPointF> c = in.liveCenter ? in.liveCenter : in.zoomCenter;
    // A full-size texture of an older edit would show stale settings: the display one then.
    if (in.zoom11 && in.fullTexture && in.fullGen == in.renderGen && c && fullKnown) {
      if (!hasSize(in.fullTexture)) return std::nullopt;
      const auto window = oneToOne(in.dw, in.dh, ow, oh, in.viewBounds, *c);
      if (!window) return std::nullopt;
      return Frame{in.fullTexture, window, std::nullopt, false};
    }
    if (!hasSize(in.texture)) return std::nullopt;
    return Frame{in.texture, std::nullopt, std::nullopt, false};
  }

  // The second screen draws whatever full-size texture there is, even one a newer render
  // is about to replace: it has no smaller picture of the same sharpness.
  if (in.fullTexture && fullKnown) {
    if (!hasSize(in.fullTexture)) return std::nullopt;
    if (in.zoom2) {
      const auto window = oneToOne(in.dw, in.dh, ow, oh, in.viewBounds, in.center2);
      if (!window) return std::nullopt;
      const double vw = double(ow) * window->size.x, vh = double(oh) * window->size.y;
      const Viewport port{(double(in.dw) - vw) / 2, (double(in.dh) - vh) / 2, vw, vh};
      return Frame{in.fullTexture, window, port, true};
    }
    const Window& a = in.secondFit;
    if (!positiveWindow(a) || ow < 1 || oh < 1) return std::nullopt;
    const double l = double(ow) * a.size.x / std::max(double(oh) * a.size.y, 1.0);
    const auto port = fitted(in.dw, in.dh, l);
    if (!port) return std::nullopt;
    return Frame{in.fullTexture, a, port, true};
  }
  if (!hasSize(in.texture)) return std::nullopt;
  const auto& d = in.texture->descriptor();
  const auto port = fitted(in.dw, in.dh, double(d.width) / double(d.height));
  if (!port) return std::nullopt;
  return Frame{in.texture, std::nullopt, port, true};
}

MetalCanvas::Inputs MetalCanvas::inputs() const {
  Inputs in;
  in.role = role_;
  in.points = QSizeF(size());
  const double b = scale();
  in.dw = int64_t(double(width()) * b);
  in.dh = int64_t(double(height()) * b);
  if (!dev_) return in;
  // Only what the model has published, and the sizes it copied: nothing here waits on the
  // photo's state in the engine.
  in.texture = dev_->texture();
  in.fullTexture = dev_->fullTexture();
  in.fullGen = dev_->fullGen();
  in.renderGen = dev_->renderGen();
  in.zoom11 = dev_->zoom11();
  in.zoomCenter = dev_->zoomCenter();
  in.liveCenter = dev_->liveCenter();
  in.zoom2 = dev_->zoom2();
  in.center2 = dev_->center2();
  in.viewBounds = dev_->viewBounds();
  in.secondFit = dev_->secondFitWindow();
  in.fullSize = dev_->fullPixelSize();
  return in;
}

void MetalCanvas::paintEvent(QPaintEvent* event) {
  if (!dev_ || !dev_->engine()) return;
  const Inputs in = inputs();
  const std::optional<Frame> f = frame(in);
  if (!f) return;
  ZunCore::RenderEngine::DrawTarget target;
  target.width = in.dw;
  target.height = in.dh;
  target.order = ZunCore::RenderEngine::Image::Order::bgrx;
  QPainter painter(this);
  // Straight into the window's own picture when the whole canvas is being painted there at
  // whole device pixels: no second display-sized picture, no copy.
  if (directTarget(painter, event->region(), in.dw, in.dh, target)) {
    dev_->engine()->draw(f->texture, target, f->window, f->viewport, f->black, true);
    picture_ = QImage();
    return;
  }
  if (picture_.width() != in.dw || picture_.height() != in.dh) {
    picture_ = QImage(int(in.dw), int(in.dh), QImage::Format_RGB32);
    if (picture_.isNull()) return;
  }
  picture_.setDevicePixelRatio(scale());
  target.pixels = picture_.bits();
  target.bytesPerRow = size_t(picture_.bytesPerLine());
  dev_->engine()->draw(f->texture, target, f->window, f->viewport, f->black, true);
  painter.drawImage(QPointF(0, 0), picture_);
}

bool MetalCanvas::directTarget(QPainter& painter, const QRegion& region, int64_t dw, int64_t dh,
                               ZunCore::RenderEngine::DrawTarget& target) const {
  // The widget is redirected to the window's picture; the raster engine paints that.
  QPaintDevice* device = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return false;
  auto* store = static_cast<QImage*>(device);
  // Shared pixels (a grab holding them) would be copied by the first write, under the
  // painter's feet: the picture's way then.
  if (!store->isDetached()) return false;
  // Four bytes a pixel, blue first in memory: what the engine's bgrx order writes.
  const QImage::Format f = store->format();
  if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN ||
      (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32_Premultiplied &&
       f != QImage::Format_ARGB32)) {
    return false;
  }
  if (!region.contains(rect()) || region.rectCount() != 1) return false;
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale) return false;
  const double ox = t.dx(), oy = t.dy();
  if (ox != std::floor(ox) || oy != std::floor(oy) || ox < 0 || oy < 0) return false;
  // The canvas's device pixels must be the picture's pixels one for one.
  if (std::abs(t.m11() * width() - double(dw)) > 0.5 ||
      std::abs(t.m22() * height() - double(dh)) > 0.5)
    return false;
  const int64_t x = int64_t(ox), y = int64_t(oy);
  if (x + dw > store->width() || y + dh > store->height()) return false;
  target.pixels = store->bits() + size_t(y) * size_t(store->bytesPerLine()) + size_t(x) * 4;
  target.bytesPerRow = size_t(store->bytesPerLine());
  return true;
}
