#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "catalog/CatalogImage.h"

class AppModel;
class FaceOverlay;

// A photo fitted into its area, with the camera's AF points and the session's face boxes
// drawn over it and, when asked, a click that reports the clicked point of the photo. Shared
// by the loupe and the compare panes. It draws what it is given and never loads anything: without a
// bitmap it shows a dark frame with a busy indicator, or, for a photo that has no picture at all,
// the still placeholder "Sin vista previa".
class FitView : public QWidget {
  Q_OBJECT

 public:
  // Where the photo goes in an area of size `area`.
  struct Layout {
    QRectF frame;          // the fitted frame, centred in the area
    QSizeF size;           // the photo size fitted: the metadata's upright size, or the bitmap's
    double scale = 1;      // points per photo pixel of `size`
    bool overlays = true;  // AF rectangles (and face boxes) may be drawn
    bool operator==(const Layout&) const = default;
  };
  // `bitmap` is the bitmap's pixel size, empty without one. A bitmap whose shape differs from
  // the metadata's by more than 1 % (one decoded before a quarter turn, a square camera
  // preview) is fitted by its own size, and nothing is drawn over it: the AF points would
  // land in the wrong places. So is a bitmap of a photo whose metadata has no size. Without
  // a bitmap and without a size, the placeholder fills the area inside the margin.
  static Layout layout(const ZunCore::RawMeta& meta, QSize bitmap, QSizeF area, double margin);

  // One AF rectangle as drawn: its box in the fitted frame's coordinates and its colour.
  struct AFBox {
    QRectF rect;
    bool inFocus = false;
    bool operator==(const AFBox&) const = default;
  };
  static constexpr double kMinBox = 6;  // a tiny AF point still shows as a 6 × 6 square
  // The AF rectangles of a photo fitted at `scale` with upright size `size`; none without AF
  // data or with an AF image or a photo size that is not above zero.
  static std::vector<AFBox> afBoxes(const ZunCore::RawMeta& meta, QSizeF size, double scale);

  explicit FitView(QWidget* parent = nullptr);

  void setImage(const ZunCore::CatalogImage& image);
  void setBitmap(const QImage& cg);
  // Without a bitmap: the photo has no picture (the placeholder), not one still loading.
  void setNoPreview(bool on);
  void setShowAF(bool on);
  void setMargin(double margin);
  // Face boxes are drawn by the face overlay over this view, when this says they apply.
  void setShowFaces(bool on);
  // Lays the session's face boxes of the shown photo over it, from `model`.
  void attachFaces(AppModel& model);
  FaceOverlay* faceOverlay() const { return faces_; }
  // Called with the clicked point of the photo, each coordinate 0…1; empty leaves clicks to
  // the views below.
  void setOnClick(std::function<void(QPointF)> onClick) { onClick_ = std::move(onClick); }

  const ZunCore::CatalogImage& image() const { return image_; }
  const QImage& bitmap() const { return cg_; }
  bool noPreview() const { return noPreview_; }
  // The busy indicator shows (and turns).
  bool spinning() const { return spin_.isActive(); }
  Layout currentLayout() const;
  bool afApplies() const;
  bool facesApply() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The busy indicator turns only while it shows.
  void updateSpinner();
  // The face overlay follows the photo and its fitted frame.
  void placeFaces();

  ZunCore::CatalogImage image_;
  QImage cg_;
  bool noPreview_ = false;
  bool showAF_ = true;
  double margin_ = 0;
  bool showFaces_ = true;
  std::function<void(QPointF)> onClick_;
  FaceOverlay* faces_ = nullptr;

  QBasicTimer spin_;
  double spinPhase_ = 0;
  std::optional<QPointF> pressAt_;
  bool moved_ = false;
};
