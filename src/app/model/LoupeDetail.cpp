#include "model/LoupeDetail.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "raw/RawFile.h"
#include "render/RenderEngine.h"
#include "views/culling/AFMapper.h"
#include "views/culling/ZoomView.h"

using ZunCore::CatalogImage;
namespace EditedRender = ZunCore::EditedRender;

namespace {

// A JPEG this much smaller than the sensor image is not the sensor's pixels at 1:1.
constexpr double kSmaller = 0.95;

int64_t longSide(int64_t w, int64_t h) {
  return std::max(w, h);
}

}  // namespace

LoupeDetail::LoupeDetail(LoupeZoom& zoom, QObject* parent) : QObject(parent), zoom_(zoom) {
  worker_.setMaxThreadCount(1);
  worker_.setObjectName("zunvera.loupedetail");
  render_ = [](const EditedRender::Photo& photo, const EditedRender::Request& request,
               EditedRender::Opened* keep, const std::atomic<bool>* cancelled) {
    return EditedRender::render(ZunCore::RenderEngine::shared(), photo, request, keep, cancelled);
  };
}

LoupeDetail::~LoupeDetail() {
  if (cancel_) cancel_->store(true);
  worker_.clear();
  worker_.waitForDone();
}

bool LoupeDetail::wanted(const CatalogImage& image, QSize best, bool answered) {
  if (ZunCore::RawFile::isRendered(image.path)) return false;
  const ZunCore::RawMeta& m = image.meta;
  const int64_t sensor = longSide(m.width, m.height);
  if (answered && !best.isEmpty()) {
    // A listed JPEG that could not be read is no picture.
    return sensor > 0 && double(longSide(best.width(), best.height())) < kSmaller * double(sensor);
  }
  int64_t largest = 0;
  bool listed = false, unsized = false;
  for (const auto* location : {&m.thumb, &m.preview, &m.full}) {
    if (!*location) continue;
    listed = true;
    const int64_t side = longSide((*location)->width, (*location)->height);
    unsized = unsized || side <= 0;
    largest = std::max(largest, side);
  }
  if (!listed) return true;
  if (unsized) {
    // A JPEG of unknown size may be the largest: only a decoded one tells.
    if (best.isEmpty()) return false;
    largest = std::max<int64_t>(largest, longSide(best.width(), best.height()));
  }
  return sensor > 0 && double(largest) < kSmaller * double(sensor);
}

bool LoupeDetail::covers(const LoupeZoom::Detail& detail, const Want& want) const {
  if (detail.path != want.image.path || detail.image.isNull() || detail.frame.isEmpty()) {
    return false;
  }
  const double w = detail.frame.width(), h = detail.frame.height();
  const ZoomView::Geometry g =
      ZoomView::geometry(want.center, want.view.width(), want.view.height(), w, h);
  const QRectF window(g.origin.x() * w, g.origin.y() * h, g.size.width() * w, g.size.height() * h);
  // A hair of rounding at the edges is no gap.
  return QRectF(detail.rect).adjusted(-0.01, -0.01, 0.01, 0.01).contains(window);
}

void LoupeDetail::follow(const CatalogImage& image, QSize view) {
  if (image.path != path_) {
    // Another photo: the render of the last one is given up, and what it gives is dropped.
    if (cancel_) cancel_->store(true);
    ++generation_;
    pending_.reset();
    path_ = image.path;
    failed_.clear();
    setCovering(false);
    if (!zoom_.detail().path.empty() && zoom_.detail().path != path_) zoom_.clearDetail();
  }
  if (view.isEmpty()) return;
  const Want want{image, zoom_.center, view};
  last_ = want;
  if (covers(zoom_.detail(), want)) {
    setCovering(true);
    return;
  }
  setCovering(false);
  // A kept detail that covers the view; else, when the zoom shows nothing of this photo, the
  // newest kept one, while the part it lacks is rendered.
  auto newest = details_.end();
  for (auto it = details_.begin(); it != details_.end(); ++it) {
    if (it->path != image.path) continue;
    if (covers(*it, want)) {
      details_.splice(details_.begin(), details_, it);
      zoom_.setDetail(details_.front());
      setCovering(true);
      return;
    }
    if (newest == details_.end()) newest = it;
  }
  if (newest != details_.end() && zoom_.detail().path != image.path) zoom_.setDetail(*newest);
  if (failed_ == image.path) return;
  if (busy_) {
    pending_ = want;
    return;
  }
  start(want);
}

void LoupeDetail::stop() {
  if (path_.empty()) return;
  if (cancel_) cancel_->store(true);
  ++generation_;
  pending_.reset();
  last_.reset();
  path_.clear();
  failed_.clear();
  setCovering(false);
  // After the render under way, if any: the worker runs one job at a time.
  worker_.start([kept = kept_] { kept->opened = {}; });
}

void LoupeDetail::start(const Want& want) {
  busy_ = true;
  ++started_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  // The frame's size as a render of this photo found it, else as its record gives it; a
  // little off only moves the part rendered, which reaches well beyond the view.
  QSizeF frame = AFMapper::orientedSize(want.image.meta);
  for (const LoupeZoom::Detail& d : details_) {
    if (d.path == want.image.path) frame = QSizeF(d.frame);
  }
  EditedRender::Request request;  // default settings, from the full-size demosaic, unscaled
  request.fullRes = true;
  request.orientation = want.image.meta.orientation;
  if (frame.width() >= 1 && frame.height() >= 1) {
    const double fw = std::min(1.0, kSpan * want.view.width() / frame.width());
    const double fh = std::min(1.0, kSpan * want.view.height() / frame.height());
    const auto origin = [](double c, double f) { return std::clamp(c - f / 2, 0.0, 1.0 - f); };
    request.region = ZunCore::RenderEngine::Window{
        {float(origin(want.center.x(), fw)), float(origin(want.center.y(), fh))},
        {float(fw), float(fh)}};
  }
  const EditedRender::Photo photo{want.image.path, want.image.meta, want.image.lens};
  worker_.start([this, generation = generation_, photo, request, render = render_, kept = kept_,
                 cancel = cancel_] {
    std::optional<LoupeZoom::Detail> detail;
    auto rendered = render(photo, request, &kept->opened, cancel.get());
    if (rendered && !cancel->load()) {
      const ZunCore::RenderEngine::Image& picture = rendered->image;
      const int w = int(picture.width), h = int(picture.height);
      LoupeZoom::Detail d;
      d.path = photo.path.string();
      // Converted here, not on the GUI thread: the drawing takes this format as it is.
      d.image = QImage(picture.bytes.data(), w, h, qsizetype(w) * 4, QImage::Format_RGBX8888)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
      const auto [fw, fh] = rendered->frame;
      d.rect = QRect(int(std::lround(rendered->region.origin.x * fw)),
                     int(std::lround(rendered->region.origin.y * fh)), w, h);
      d.frame = QSize(int(std::lround(fw)), int(std::lround(fh)));
      if (!d.image.isNull()) detail = std::move(d);
    }
    // The object outlives its worker's jobs; a call queued to it goes with it.
    QMetaObject::invokeMethod(
        this, [this, generation, detail = std::move(detail)] { arrived(generation, detail); },
        Qt::QueuedConnection);
  });
}

void LoupeDetail::arrived(uint64_t generation, std::optional<LoupeZoom::Detail> detail) {
  busy_ = false;
  if (generation != generation_) {
    // Of a photo left, or after a stop: never shown.
    ++dropped_;
  } else if (detail) {
    details_.push_front(*detail);
    size_t bytes = 0;
    for (auto it = details_.begin(); it != details_.end();) {
      bytes += size_t(it->image.sizeInBytes());
      // The newest always stays.
      it = bytes > kKeptBytes && it != details_.begin() ? details_.erase(it) : std::next(it);
    }
    zoom_.setDetail(std::move(*detail));
    if (last_) setCovering(covers(zoom_.detail(), *last_));
  } else {
    // The file gives no picture: not tried again while it is followed.
    failed_ = path_;
    emit stateChanged();
  }
  const std::optional<Want> next = std::exchange(pending_, std::nullopt);
  if (next && next->image.path == path_) follow(next->image, next->view);
}

void LoupeDetail::setCovering(bool on) {
  if (on == covering_) return;
  covering_ = on;
  emit stateChanged();
}
