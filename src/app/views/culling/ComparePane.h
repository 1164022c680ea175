#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "catalog/CatalogImage.h"
#include "model/ThumbnailService.h"
#include "views/culling/ThumbnailTask.h"

class AppModel;
class FitView;
class PaneChip;
class PaneFrame;

// One photo of compare: fitted, or at 1:1 showing the model's shared compare centre in its
// middle, so every pane shows the same spot of its photo and dragging one pans them all. A
// click makes its photo the current one. Its name and marks sit in a chip in the top left
// corner; the current photo's pane has an accent frame.
class ComparePane : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kFitMargin = 24;
  static constexpr double kMinDrag = 10;     // points before a press becomes a drag at 1:1
  static constexpr int kLoupePixels = 2048;  // the loupe size of compare, whatever the screen

  // Where the photo lies in a pane of size `pane` at 1:1: a photo of upright size `upright`
  // pixels is upright ÷ k points, with the point `center` (fractions of the photo) in the
  // middle of the pane.
  static QRectF zoomedRect(QSizeF pane, QSizeF upright, double k, QPointF center);

  ComparePane(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails, int index,
              QWidget* parent = nullptr);

  int index() const { return index_; }
  // The pane's photo and whether it is the current one. Another photo starts afresh.
  void setPhoto(const ZunCore::CatalogImage& image, bool isCurrent);

  const ZunCore::CatalogImage& image() const { return image_; }
  bool isCurrent() const { return isCurrent_; }
  // What it shows, for tests: the best non-full image and the full-resolution one.
  const QImage& shownImage() const { return cg_; }
  const QImage& fullImage() const { return full_; }
  FitView* fitView() const { return fit_; }
  QRect chipRect() const;

 signals:
  void shownChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  using Kind = ZunCore::ThumbnailLoader::Kind;

  // Restarts the loading when the photo or the 1:1 flag changed.
  void sync();
  void scheduleSync();
  void startTask();
  void stepLoupe();
  void stepFull();
  void request(const Kind& kind, std::function<void(const QImage&)> then);
  void setShown(QImage cg, QImage full);
  void refresh();
  void relayout();
  QSizeF uprightSize() const;

  AppModel& model_;
  std::shared_ptr<ThumbnailService> thumbnails_;
  const int index_;
  ZunCore::CatalogImage image_;
  bool isCurrent_ = false;

  FitView* fit_;
  PaneChip* chip_;
  PaneFrame* frame_;

  QImage cg_;
  QImage full_;

  std::string identity_;  // path | 1:1
  ThumbnailTask task_{*thumbnails_, this};

  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
  std::optional<QPointF> dragStart_;
  bool syncPending_ = false;
};
