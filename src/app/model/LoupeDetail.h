#pragma once

#include <QObject>
#include <QPointF>
#include <QSize>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "catalog/CatalogImage.h"
#include "model/LoupeZoom.h"
#include "render/EditedRender.h"

// The RAW data at 1:1 for the part of a photo around the view. A camera file whose largest
// embedded JPEG is smaller than its sensor image (a Canon EOS 30D writes 1728 pixels for 3504)
// is shown at 1:1 by that JPEG magnified, where focus cannot be judged; this renders the
// sensor's own pixels around the view with default settings and hands them to the LoupeZoom,
// which draws them over the magnified JPEG.
//
// One render at a time, on a thread of its own; while one runs, only the newest wish waits.
// The photo stays loaded in the engine while it is followed, so panning renders only the new
// part. The details of the photos seen last are kept, up to a bound on their memory, so
// coming back to a photo (which opens on its focus point again) shows it at once. Another
// photo cancels the render of the last one, and its result is dropped.
//
// Lives on the GUI thread; every member is called there.
class LoupeDetail : public QObject {
  Q_OBJECT

 public:
  using Render = std::function<std::optional<ZunCore::EditedRender::Rendered>(
      const ZunCore::EditedRender::Photo& photo, const ZunCore::EditedRender::Request& request,
      ZunCore::EditedRender::Opened* keep, const std::atomic<bool>* cancelled)>;

  // The memory the kept details may take, in bytes of pixels.
  static constexpr size_t kKeptBytes = size_t(256) << 20;
  // A render covers this many times the view across and down (the view and half of it on each
  // side), so a little panning needs none.
  static constexpr double kSpan = 2;

  explicit LoupeDetail(LoupeZoom& zoom, QObject* parent = nullptr);
  ~LoupeDetail() override;

  // Whether a photo needs its RAW data at 1:1: a camera file whose largest embedded JPEG is
  // smaller than its sensor image. `best` is the largest image of the photo decoded so far
  // (empty while there is none); once the full-resolution load has answered (`answered`) it
  // is the largest there is, whatever the record lists. Before, the JPEGs' sizes come from
  // the record, and `best` stands in for those it does not give. A camera file without any
  // embedded JPEG needs it.
  static bool wanted(const ZunCore::CatalogImage& image, QSize best, bool answered = false);

  // Keeps the zoom's detail covering a view of `view` device pixels around the zoom's centre:
  // a kept detail at once, else a render in the background.
  void follow(const ZunCore::CatalogImage& image, QSize view);
  // Stops following: a render under way is cancelled and its result dropped, and the photo
  // kept for panning is let go. The kept details stay.
  void stop();

  // The detail that arrived last covers the view of the photo followed.
  bool covering() const { return covering_; }
  // The photo followed gave no picture from its RAW data: its JPEG is all there is.
  bool gaveNothing() const { return !path_.empty() && failed_ == path_; }
  // For tests: a render of the caller's in place of the engine's, and counts of renders
  // started and of those whose result was dropped (cancelled, or of a photo left).
  void setRender(Render render) { render_ = std::move(render); }
  int rendersStarted() const { return started_; }
  int rendersDropped() const { return dropped_; }
  bool busy() const { return busy_; }

 signals:
  // covering() or gaveNothing() changed.
  void stateChanged();

 private:
  struct Want {
    ZunCore::CatalogImage image;
    QPointF center;
    QSize view;
  };
  // What the worker keeps between renders: the photo opened for panning.
  struct Kept {
    ZunCore::EditedRender::Opened opened;
  };

  bool covers(const LoupeZoom::Detail& detail, const Want& want) const;
  void start(const Want& want);
  void arrived(uint64_t generation, std::optional<LoupeZoom::Detail> detail);
  void setCovering(bool on);

  LoupeZoom& zoom_;
  Render render_;
  QThreadPool worker_;
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();

  std::string path_;  // the photo followed; empty while stopped
  uint64_t generation_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
  bool busy_ = false;
  std::optional<Want> pending_;
  std::optional<Want> last_;              // the newest wish
  std::string failed_;                    // the photo followed gave no picture
  std::list<LoupeZoom::Detail> details_;  // most recent first
  bool covering_ = false;
  int started_ = 0;
  int dropped_ = 0;
};
