#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "catalog/CatalogImage.h"
#include "model/ThumbnailService.h"
#include "views/culling/ThumbnailTask.h"

class AppModel;
class FitView;
class LoupeDetail;
class ZoomView;
class LoupeHud;

// The loupe: the current photo alone, fitted ("Ajustar") or at 1:1, with a small badge of its
// exposure in the top right corner.
//
// It loads the photo in stages: whatever of it the loader holds in memory shows at once, and
// better images replace it as they are decoded (preview, then loupe size, then at 1:1 the
// full-resolution one), so stepping through a shoot never shows an empty loupe when anything
// of the photo is cached. A result for a photo that is no longer current is never shown. At
// 1:1 a camera file whose embedded JPEG is smaller than its sensor image shows that JPEG
// magnified at once, then the RAW data rendered around the view (LoupeDetail). A photo that
// has no picture at all shows the still placeholder "Sin vista previa".
class LoupeView : public QWidget {
  Q_OBJECT

 public:
  explicit LoupeView(AppModel& model, QWidget* parent = nullptr);
  // With a thumbnail service of the caller's (tests control the decodes through it).
  LoupeView(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails,
            QWidget* parent = nullptr);
  ~LoupeView() override;

  // The badge's first text: ISO, shutter speed, aperture and focal length, those known,
  // joined by two spaces ("ISO 100  1/250 s  ƒ/2,8  50 mm").
  static QString hudInfo(const ZunCore::RawMeta& meta);
  // "ƒ/2,8", "ƒ/8", "ƒ/11": one decimal with a comma, a zero decimal dropped.
  static QString apertureText(double fNumber);

  // What is on screen, for tests: the best non-full image, the full-resolution one, the photo
  // they belong to, the badge's two texts (empty without a photo) and its box.
  const QImage& shownImage() const { return cg_; }
  const QImage& fullImage() const { return full_; }
  const std::string& loadedFor() const { return loadedFor_; }
  std::pair<QString, QString> hudTexts() const;
  QRect hudRect() const;
  FitView* fitView() const { return fit_; }
  ZoomView* zoomView() const { return zoom_; }
  LoupeDetail& detail() const { return *detail_; }
  // Every load of the photo answered and none gave a picture.
  bool noPreview() const { return none_; }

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

  // Restarts the loading when the photo, the 1:1 flag or the thumbnail version changed, and
  // brings the children up to date.
  void sync();
  // Runs `sync` once the model's current operation is over: stepping moves the photo and then
  // switches 1:1 off, and the photo in between must not start a full-resolution decode.
  void scheduleSync();
  void startTask();
  void stepLoupe();
  void stepFull();
  // Asks for the task's photo in a kind; `then` runs with the result unless the task has
  // been replaced meanwhile.
  void request(const Kind& kind, std::function<void(const QImage&)> then);
  bool stillCurrent() const;
  void setShown(QImage cg, QImage full);
  void setNone();
  void refreshChildren();
  // At 1:1 keeps the RAW detail of a photo that wants one covering the view; else stops it.
  void followDetail();
  // The badge's mode text: at 1:1, whether the photo's full resolution is on screen.
  void refreshHud();
  bool fullShown() const;
  void placeHud();

  AppModel& model_;
  std::shared_ptr<ThumbnailService> thumbnails_;
  FitView* fit_;
  ZoomView* zoom_;
  LoupeHud* hud_;
  std::unique_ptr<LoupeDetail> detail_;

  QImage cg_;
  QImage full_;
  std::string loadedFor_;

  // The running task: its identity (photo path | 1:1 | thumbnail version; none while
  // hidden), the photo it loads and its requests.
  std::optional<std::string> identity_;
  ZunCore::CatalogImage photo_;
  int maxPixel_ = 2048;
  ThumbnailTask task_{*thumbnails_, this};
  bool syncPending_ = false;
  bool panPending_ = false;
  bool none_ = false;
  bool fullDone_ = false;  // the full-resolution load of the photo shown has answered
};
