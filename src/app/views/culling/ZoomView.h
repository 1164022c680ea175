#pragma once

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

#include "catalog/CatalogImage.h"

class LoupeZoom;

// A photo at 1:1: one pixel of its full-resolution geometry per device pixel, whatever image
// of it is at hand (a smaller one is magnified to that geometry until the full one comes, so
// nothing moves when it does). Drawn from the texture of a LoupeZoom, which it shares with the
// wheel handler of the model; dragging pans it, a click without a drag leaves 1:1.
class ZoomView : public QWidget {
  Q_OBJECT

 public:
  // What part of the texture goes where, for a drawable of dw × dh device pixels and a photo of
  // imgW × imgH pixels: the window's origin and size as fractions of the texture, and the
  // viewport in device pixels. The window always lies inside the photo.
  struct Geometry {
    QPointF origin;
    QSizeF size;
    QRectF viewport;
    bool operator==(const Geometry&) const = default;
  };
  static Geometry geometry(QPointF center, double dw, double dh, double imgW, double imgH);

  // The backing scale factor of the main screen: 2 when there is none.
  static double mainScreenScale();

  explicit ZoomView(LoupeZoom& zoom, QWidget* parent = nullptr);

  // The photo and its best image now; `isFull` says the image is the full-resolution one.
  // Hands the image to the LoupeZoom and, for another photo, centres on its focus point.
  void setPhoto(const ZunCore::CatalogImage& image, const QImage& cg, bool isFull);
  // Panning, the click that leaves and the automatic centring.
  void setInteractive(bool on) { interactive_ = on; }
  // A black surround (the second screen) instead of the window's grey.
  void setBlack(bool on);
  // Device pixels per point of the screen the photo is meant for: turns a drag into pixels.
  void setScale(double scale) { scale_ = scale; }
  void setOnExit(std::function<void()> onExit) { onExit_ = std::move(onExit); }
  // Without any image: the photo has no picture (the placeholder), not one still loading.
  void setNoPreview(bool on);

  LoupeZoom& zoom() const { return zoom_; }
  const ZunCore::CatalogImage& image() const { return image_; }
  // The photo's upright full-resolution size, each side at least 1: the sensor image's once a
  // part of it rendered from the RAW data is at hand, else the metadata's.
  QSizeF imageSize() const;
  // The RAW detail of the zoom state is of this photo.
  bool hasDetail() const;
  // The part of the view (its own coordinates) the RAW detail covers; empty without one.
  QRectF detailTarget() const;
  // The view shows only the RAW detail's pixels: nothing of the photo lies outside it.
  bool detailCoversView() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Centres on the photo's focus point unless a centre was already chosen for it.
  void centre();
  Geometry currentGeometry() const;
  // Where the RAW detail's top-left pixel falls, in device pixels of the view.
  QPointF detailOrigin() const;
  void paintDetail(QPainter& p);

  LoupeZoom& zoom_;
  ZunCore::CatalogImage image_;
  QImage cg_;
  bool isFull_ = false;
  bool noPreview_ = false;
  bool interactive_ = true;
  bool black_ = false;
  double scale_ = 2;
  std::function<void()> onExit_;

  // The press that may become a drag, and `center` when the drag began.
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
  std::optional<QPointF> dragStart_;
};
