#pragma once

#include <QImage>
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
class ZoomView;
class SecondScreenDevelop;

// What the second screen shows, on black: in Develop the develop mirror; otherwise the current
// photo, fitted (a click opens 1:1 on the clicked spot) or at 1:1 (a drag pans, a click goes
// back to fitted), with the second screen's own 1:1 state, apart from the loupe's.
//
// The photo loads in stages: what the loader holds in memory shows at once (loupe size, then
// preview, then grid thumbnail), the preview is decoded when it was not there, and the loupe
// size at `maxPixel` ends it; at 1:1 the full-resolution image follows. An answer for a photo
// that is no longer the current one is never shown: the staged requests belong to one task,
// replaced on every change, and the full-resolution answer carries the generation of the
// photo it was asked for. The full-resolution load is not stopped by a change (the loader
// keeps its result for the next visit); when the view has gone by the time it answers, the
// answer is dropped.
class SecondScreenView : public QWidget {
  Q_OBJECT

 public:
  SecondScreenView(AppModel& model, int maxPixel, QWidget* parent = nullptr);
  // With a thumbnail service of the caller's (tests control the decodes through it).
  SecondScreenView(AppModel& model, int maxPixel, std::shared_ptr<ThumbnailService> thumbnails,
                   QWidget* parent = nullptr);
  ~SecondScreenView() override;

  int maxPixel() const { return maxPixel_; }
  // What is on screen, for tests: the best image short of full resolution, the full one, and
  // the photo they belong to.
  const QImage& shownImage() const { return cg_; }
  const QImage& fullImage() const { return full_; }
  const std::string& loadedFor() const { return loadedFor_; }
  FitView* fitView() const { return fit_; }
  ZoomView* zoomView() const { return zoom_; }
  SecondScreenDevelop* developMirror() const { return develop_; }
  // Device pixels per point of the display the view is on; 2 when it is on none.
  double scale() const;

 signals:
  // The shown images changed.
  void shownChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  using Kind = ZunCore::ThumbnailLoader::Kind;

  void scheduleSync();
  // Restarts the loading when the photo, the thumbnail version or the 1:1 flag changed, and
  // brings the children up to date.
  void sync();
  void startTask();
  void stepLoupe();
  void startFull();
  bool stillCurrent(const std::string& path) const;
  void setShown(QImage cg, QImage full);
  void refreshChildren();

  AppModel& model_;
  const int maxPixel_;
  std::shared_ptr<ThumbnailService> thumbnails_;
  FitView* fit_;
  ZoomView* zoom_;
  SecondScreenDevelop* develop_;

  QImage cg_;
  QImage full_;
  std::string loadedFor_;
  // The photo of the running task and what keys it (path | thumbnail version | 1:1); none
  // while the view is hidden.
  ZunCore::CatalogImage photo_;
  std::optional<std::string> identity_;
  ThumbnailTask task_{*thumbnails_, this};
  // Counts the photos taken up: a full-resolution answer of an earlier one is not shown.
  uint64_t photoGeneration_ = 0;
  // The generation whose full-resolution load is under way; none when none is.
  std::optional<uint64_t> fullAsked_;
  bool syncPending_ = false;
};
