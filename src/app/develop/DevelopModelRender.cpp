// The canvas renders: previews on the render queue (one in flight, later requests folded into
// one follow-up), the debounced full-size render for the 1:1 views, zoom and pan, the second
// screen's window, and the colour under the pointer.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "develop/DevelopModel.h"
#include "develop/DevelopText.h"
#include "develop/EngineImage.h"
#include "edit/ColorNames.h"
#include "masks/Skin.h"
#include "render/EditedRender.h"
#include "support/SRGB.h"

using namespace ZunCore;

namespace {

// The first wait applies while no full-size texture is held, the second once there is one to show
// meanwhile; scheduleFull starts its timer over, so a run of quick changes ends in one render.
constexpr double kFullDelayFirst = 0.05;
constexpr double kFullDelayAgain = 0.3;
constexpr double kScrollCommitDelay = 0.12;
// The skin is measured on a picture of at most this longer side.
constexpr double kSkinSide = 480;

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

// What one preview job carries from the render queue to previewDone. Either texture or image is
// filled, depending on useMetal_, and both stay empty when the render gave nothing. The plan
// travels along because lastWindow_ may already belong to a newer request.
struct DevelopModel::PreviewResult {
  ViewPlan plan;
  std::optional<RenderEngine::TextureWithHistogram> texture;
  std::optional<RenderEngine::ImageWithHistogram> image;
  std::optional<Skin::Reading> skin;
};

double DevelopModel::screenScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 2;
}

// --- Sizes and windows ---

DevelopModel::ViewPlan DevelopModel::viewPlan(const ViewInputs& in) {
  ViewPlan plan;
  // An empty window stands for the whole photo, which the crop and upright tools need on screen.
  if (!in.wholeFrame) plan.window = RenderEngine::cropWindow(in.edit);
  const Window w = plan.window.value_or(Window{});
  const double wx = w.origin.x, wy = w.origin.y, ww = w.size.x, wh = w.size.y;
  const double fw = double(in.full.first), fh = double(in.full.second);
  const double P = in.scale;
  // The full-size source only where it holds more than the camera image: a photo laid out from
  // its pixels has nothing more, and its demosaic would only be them interpolated.
  const bool larger = in.full.first > in.half.first || in.full.second > in.half.second;

  if (in.zoomCenter) {
    // 1:1: one device pixel per photo pixel around the centre, pushed inside the window.
    const double cw = double(int64_t(P * in.canvas.width()));
    const double ch = double(int64_t(P * in.canvas.height()));
    // The share of the photo the canvas covers at 1:1, capped at the crop. A canvas 1000 wide at
    // scale 2 over a photo of 6000 pixels shows 2000 / 6000, a third of the width.
    const double zw = std::min(cw / std::max(fw, 1.0), ww);
    const double zh = std::min(ch / std::max(fh, 1.0), wh);
    // The left edge stays inside the crop; zw never exceeds ww, so the limits cannot cross.
    // Uncropped, with a third of the width visible, a centre at 0.95 asks for 0.783 and gets
    // 0.667.
    const double x = std::min(std::max(in.zoomCenter->x() - zw / 2, wx), wx + ww - zw);
    const double y = std::min(std::max(in.zoomCenter->y() - zh / 2, wy), wy + wh - zh);
    plan.width = std::max<int64_t>(16, std::llround(zw * fw));
    plan.height = std::max<int64_t>(16, std::llround(zh * fh));
    plan.window = Window{{float(x), float(y)}, {float(zw), float(zh)}};
    plan.fullRes = larger;
    return plan;
  }
  // Fit: the canvas less a margin, never above the window's full size.
  const double s = std::min({P * (in.canvas.width() - 32) / std::max(fw * ww, 1e-9),
                             P * (in.canvas.height() - 32) / std::max(fh * wh, 1e-9), 1.0});
  plan.width = std::max<int64_t>(64, EditedRender::whole(fw * ww * s));
  plan.height = std::max<int64_t>(64, EditedRender::whole(fh * wh * s));
  // The smaller source may be stretched by 2 % before the full-size one is used: 3000 pixels
  // across serve a preview up to 3060 wide.
  plan.fullRes = larger && double(in.half.first) * ww * 1.02 < double(plan.width);
  return plan;
}

// The area the 1:1 view may move in. Crop, upright and the before view are rendered without the
// crop, so their bounds are the whole photo; this has to agree with what scheduleRender puts in
// its inputs.
DevelopModel::Window DevelopModel::viewBounds() const {
  if (!cropMode_ && !uprightMode_ && !showBefore_)
    return RenderEngine::cropWindow(edit_).value_or(Window{});
  return Window{};
}

DevelopModel::Window DevelopModel::secondFitWindow() const {
  if (!cropMode_) return RenderEngine::cropWindow(edit_).value_or(Window{});
  return Window{};
}

// Keeps the window last planned inside the bounds by holding its centre half a window away from
// each edge: a window 0.2 wide on the whole photo allows centres from 0.1 to 0.9. With no window
// yet, only the bounds themselves limit the point.
QPointF DevelopModel::clampCenter(QPointF p) const {
  const Window b = viewBounds();
  const double vw = lastWindow_ ? lastWindow_->size.x : 0;
  const double vh = lastWindow_ ? lastWindow_->size.y : 0;
  const auto axis = [](double v, double origin, double size, double view) {
    const double lo = origin + view / 2, hi = origin + size - view / 2;
    // A view larger than the bounds leaves no valid range, so it is centred on them.
    return lo <= hi ? std::min(std::max(v, lo), hi) : (lo + hi) / 2;
  };
  return {axis(p.x(), b.origin.x, b.size.x, vw), axis(p.y(), b.origin.y, b.size.y, vh)};
}

std::optional<std::pair<int64_t, int64_t>> DevelopModel::fullPixelSize() const {
  if (!loaded_ || !engine_ || !sizes_) return std::nullopt;
  return sizes_->orientedFull();
}

// Maps a point of a view of the given size to a fraction of the photo, undoing the centred fit.
// With an aspect of 1.5, a 1000 x 500 view holds a 750 x 500 picture between bars of 125: x = 500
// gives u = 0.5, and x = 100 falls on a bar and gives nothing.
std::optional<QPointF> DevelopModel::secondImagePoint(QPointF p, QSizeF size) const {
  const auto full = fullPixelSize();
  if (!full || !(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
  const Window w = secondFitWindow();
  const double a = double(full->first) * w.size.x / std::max(double(full->second) * w.size.y, 1.0);
  const QSizeF f = size.height() < size.width() / a ? QSizeF(size.height() * a, size.height())
                                                    : QSizeF(size.width(), size.width() / a);
  const double u = (p.x() - (size.width() - f.width()) / 2) / f.width();
  const double v = (p.y() - (size.height() - f.height()) / 2) / f.height();
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return std::nullopt;
  return QPointF(w.origin.x + u * w.size.x, w.origin.y + v * w.size.y);
}

// --- Canvases ---

void DevelopModel::addCanvas(QWidget* canvas) {
  if (canvas && !canvases_.contains(canvas)) canvases_.append(canvas);
}

void DevelopModel::redrawCanvases() {
  // A destroyed widget leaves a null QPointer behind; those entries go before the list is walked.
  canvases_.removeAll(QPointer<QWidget>());
  for (const QPointer<QWidget>& canvas : canvases_) {
    if (canvas) canvas->update();
  }
}

// --- Preview renders ---

DevelopModel::OneRender::~OneRender() {
  // Scopes may nest: only the outermost one to end asks for the render, and only if something
  // inside wanted one.
  if (--model_.batching_ > 0 || !model_.batchedRender_) return;
  model_.batchedRender_ = false;
  const bool viewOnly = model_.batchedViewOnly_;
  // True is the neutral start for the next batch, since scheduleRender combines the requests with
  // &&.
  model_.batchedViewOnly_ = true;
  model_.scheduleRender(viewOnly);
}

// Asks for a preview of the present state. Pass viewOnly when only the window moved: the full-size
// texture then stays valid. Any change to the pixels must pass false, or the 1:1 views keep
// showing the old texture as current.
void DevelopModel::scheduleRender(bool viewOnly) {
  if (suppress_ || !loaded_ || !engine_ || !sizes_) return;
  if (batching_ > 0) {
    batchedRender_ = true;
    batchedViewOnly_ = batchedViewOnly_ && viewOnly;
    return;
  }
  const LoadedPtr source = showBefore_ && beforeLoaded_ ? beforeLoaded_ : loaded_;
  if (!viewOnly) {
    // A full-size texture whose fullGen_ differs from this number is out of date.
    ++renderGen_;
    scheduleFull();
  }
  // The preview goes first: a full-size render on the queue stops at its next row and is
  // scheduled again when it hands back nothing.
  if (fullRendering_ && fullCancel_) *fullCancel_ = true;
  if (rendering_) {
    // A flag, not a queue: however many requests arrive during a render, previewDone starts one
    // more, which reads the state as it is then.
    pendingRender_ = true;
    return;
  }
  rendering_ = true;

  ViewInputs in;
  in.edit = showBefore_ ? Edit() : edit_;
  in.wholeFrame = cropMode_ || uprightMode_;
  if (in.wholeFrame) {
    in.edit.cropX = in.edit.cropY = 0;
    in.edit.cropW = in.edit.cropH = 1;
  }
  in.canvas = canvasSize_;
  in.scale = screenScale();
  in.half = sizes_->oriented();
  in.full = sizes_->orientedFull();
  if (zoom11_ && zoomCenter_) in.zoomCenter = zoomCenter_;
  const ViewPlan plan = viewPlan(in);
  // The full-size source is let go once neither this preview nor the second screen needs it.
  const bool release = !plan.fullRes && !secondScreenActive_;
  // Set when the render is requested, not when it arrives; clampCenter and retouchEnd read it.
  lastWindow_ = plan.window;

  QPointer<DevelopModel> weak(this);
  renderQueue_.async([weak, engine = engine_, source, edit = std::move(in.edit), plan,
                      metal = useMetal_, release, path = path_, busy = renderBusy_] {
    const RenderBusy running(busy);
    auto result = std::make_shared<PreviewResult>();
    result->plan = plan;
    if (release) engine->releaseFullResolution(*source);
    if (metal) {
      result->texture =
          engine->renderTexture(*source, edit, plan.width, plan.height, plan.window, plan.fullRes);
    } else {
      result->image = engine->renderWithHistogram(*source, edit, plan.width, plan.height,
                                                  plan.window, plan.fullRes);
    }
    const bool rendered = result->texture || result->image;
    std::optional<MaskRaster> skinMask;
    {
      // Renders hold this lock too, so the mask is copied out and measured after it is released.
      std::lock_guard lock(source->mutex());
      skinMask = source->skinMask;
    }
    if (rendered && skinMask) {
      // A 1920 x 1280 preview gives k = 0.25 and a measuring picture of 480 x 320; smaller
      // previews are not enlarged.
      const double k = std::min(kSkinSide / double(std::max(plan.width, plan.height)), 1.0);
      // Only a bitmap already small enough is measured directly. A texture result goes through the
      // second, small render whatever its size, because the measure reads bytes.
      if (result->image && k == 1) {
        result->skin = Skin::measure(RenderEngine::bytes(result->image->image), plan.width,
                                     plan.height, *skinMask);
      } else {
        const int64_t w = std::max<int64_t>(16, int64_t(k * double(plan.width)));
        const int64_t h = std::max<int64_t>(16, int64_t(k * double(plan.height)));
        if (auto small = engine->renderWithHistogram(*source, edit, w, h, plan.window, false)) {
          result->skin = Skin::measure(RenderEngine::bytes(small->image), w, h, *skinMask);
        }
      }
    }
    // Posted to qApp so that the model is touched on the GUI thread alone; the weak pointer is
    // tested there, as the model may be gone by then.
    QMetaObject::invokeMethod(
        qApp,
        [weak, path, result] {
          if (weak) weak->previewDone(path, result);
        },
        Qt::QueuedConnection);
  });
}

void DevelopModel::previewDone(const std::string& path,
                               const std::shared_ptr<PreviewResult>& result) {
  if (path != path_) {
    // Another photo was opened meanwhile: this render is dropped, and the new photo, if it
    // is loaded already, renders now.
    rendering_ = false;
    if (loaded_) scheduleRender(false);
    return;
  }
  // A render that gave nothing leaves the previous picture and histogram in place.
  if (result->texture || result->image) {
    setHistogram(result->texture ? result->texture->histogram : result->image->histogram);
    setIsPlaceholder(false);
    if (result->texture) {
      shownPlan_ = result->plan;
      setTexture(result->texture->texture);
    } else {
      setImage(EngineImage::toQImage(result->image->image));
    }
  }
  if (result->skin) {
    setSkin(*result->skin);
    // The engine gets a new mean hue only from a reading with enough skin, outside the before view
    // and with skinAmount at 0; otherwise it keeps the one it had.
    if (engine_ && result->skin->coverage > 0.002 && !showBefore_ && edit_.skinAmount == 0) {
      engine_->skinMeanHue = float(result->skin->hue);
    }
  }
  // Cleared before the follow-up is requested: scheduleRender would otherwise just set
  // pendingRender_ again and start nothing.
  rendering_ = false;
  if (pendingRender_) {
    pendingRender_ = false;
    // View only, because requests that changed the pixels raised renderGen_ when they came in.
    scheduleRender(true);
  }
  redrawCanvases();
}

// --- Full-size renders ---

void DevelopModel::scheduleFull() {
  if (!(zoom11_ || secondScreenActive_) || !loaded_) return;
  fullWork_ = clock_->after(fullTexture_ ? kFullDelayAgain : kFullDelayFirst, [this] {
    // The handle is cleared first, since renderFull may schedule again and store a new one.
    fullWork_.reset();
    renderFull();
  });
}

void DevelopModel::renderFull() {
  // Asked again here: the zoom, the second screen or the photo may have changed during the wait.
  if (!(zoom11_ || secondScreenActive_) || !loaded_ || !engine_) return;
  if (fullTexture_ && fullGen_ == renderGen_) return;
  const LoadedPtr source = showBefore_ && beforeLoaded_ ? beforeLoaded_ : loaded_;
  if (fullRendering_) {
    // One full-size render at a time; this request comes back after another wait.
    scheduleFull();
    return;
  }
  fullRendering_ = true;
  Edit settings = showBefore_ ? Edit() : edit_;
  if (cropMode_ || uprightMode_) {
    settings.cropX = settings.cropY = 0;
    settings.cropW = settings.cropH = 1;
  }
  const int generation = renderGen_;
  // Each render gets its own flag, so a stop meant for an earlier one cannot reach it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  fullCancel_ = cancel;
  QPointer<DevelopModel> weak(this);
  renderQueue_.async([weak, engine = engine_, source, settings, cancel, generation, path = path_,
                      busy = renderBusy_] {
    const RenderBusy running(busy);
    TexturePtr texture = engine->renderFullTexture(*source, settings, cancel.get());
    // Tells a render that was stopped from one that failed: fullDone tries the first again, but
    // not the second unless the settings changed.
    const bool stopped = !texture && cancel->load();
    QMetaObject::invokeMethod(
        qApp,
        [weak, path, generation, texture, stopped] {
          if (weak) weak->fullDone(path, generation, texture, stopped);
        },
        Qt::QueuedConnection);
  });
}

void DevelopModel::fullDone(const std::string& path, int generation, TexturePtr texture,
                            bool stopped) {
  fullRendering_ = false;
  if (path != path_ || !(zoom11_ || secondScreenActive_)) return;
  if (texture) {
    fullTexture_ = std::move(texture);
    // The generation the render started from, not the present one. An older texture is still shown
    // while its replacement is scheduled below.
    fullGen_ = generation;
    redrawCanvases();
  }
  if (generation != renderGen_ || stopped) scheduleFull();
}

void DevelopModel::dropFull() {
  fullWork_.reset();
  if (fullCancel_) *fullCancel_ = true;
  fullTexture_ = nullptr;
  fullGen_ = -1;
  // Released on the render queue, where these textures are made.
  if (engine_) renderQueue_.async([engine = engine_] { engine->releaseFullTextures(); });
}

void DevelopModel::setSecondScreenActive(bool on) {
  const bool was = secondScreenActive_;
  secondScreenActive_ = on;
  if (on && !was) scheduleFull();
  // Both screens share the one full-size texture, so it stays while the main canvas is at 1:1.
  if (!on && was && !zoom11_) dropFull();
}

// --- Zoom and pan ---

void DevelopModel::setZoom11(bool on) {
  assign(zoom11_, on, &DevelopModel::zoom11Changed);
  if (on) {
    if (!zoomCenter_) {
      const Window b = viewBounds();
      // The first zoom starts in the middle of the visible area; later ones return to the centre
      // left behind.
      setZoomCenter(QPointF(b.origin.x + b.size.x / 2, b.origin.y + b.size.y / 2));
    }
  } else if (!secondScreenActive_) {
    dropFull();
  }
  scheduleRender(true);
  // A view-only request does not schedule the full-size render, so it is asked for here; with
  // nothing at 1:1 it returns at once.
  scheduleFull();
}

void DevelopModel::setZoomCenter(const std::optional<QPointF>& center) {
  assign(zoomCenter_, center, &DevelopModel::zoomCenterChanged);
  if (zoom11_) scheduleRender(true);
}

void DevelopModel::setZoom2(bool on) {
  assign(zoom2_, on, &DevelopModel::zoom2Changed);
  redrawCanvases();
}

void DevelopModel::setClipWarning(bool on) {
  assign(clipWarning_, on, &DevelopModel::clipWarningChanged);
  // The warning lives in the engine, not in the edit, yet it changes the pixels: hence the full
  // request below.
  if (engine_) engine_->clipWarning = on;
  scheduleRender(false);
}

// Pans by a scroll step and tells whether it was used. A step of 30 at scale 2 on a photo 6000
// pixels wide moves the centre by 60 / 6000 = 0.01.
bool DevelopModel::scrollPan(double dx, double dy, double scale, bool second) {
  const auto full = fullPixelSize();
  if (!full) return false;
  const double FW = double(full->first), FH = double(full->second);
  if (second) {
    if (!zoom2_) return false;
    center2_ =
        QPointF(clamp01(center2_.x() - dx * scale / FW), clamp01(center2_.y() - dy * scale / FH));
    redrawCanvases();
    return true;
  }
  if (!zoom11_) return false;
  // During a scroll the live centre is ahead of zoomCenter_; starting from it lets the steps add
  // up.
  const std::optional<QPointF> c = liveCenter_ ? liveCenter_ : zoomCenter_;
  if (!c) return false;
  const QPointF p =
      clampCenter(QPointF(clamp01(c->x() - dx * scale / FW), clamp01(c->y() - dy * scale / FH)));
  if (fullTexture_ && fullGen_ == renderGen_) {
    // The canvas draws the full-size texture at the live centre; one render once the
    // scrolling stops.
    liveCenter_ = p;
    redrawCanvases();
    scrollCommit_ = clock_->after(kScrollCommitDelay, [this] {
      scrollCommit_.reset();
      if (!liveCenter_) return;
      const QPointF committed = *liveCenter_;
      // Cleared before the commit, so that the committed centre takes over from the live one.
      liveCenter_.reset();
      setZoomCenter(committed);
    });
    return true;
  }
  // Without a current full-size texture each step needs a preview of its own.
  setZoomCenter(p);
  return true;
}

// --- The colour under the pointer ---

void DevelopModel::readPixel(double u, double v) {
  // Written as a negation so that NaN is turned away as well.
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) {
    setCursorReadout({});
    return;
  }
  int r = 0, g = 0, b = 0;
  if (texture_ && !isPlaceholder_ && engine_) {
    const auto c = RenderEngine::readPixel(texture_, int64_t(u * double(texture_->width())),
                                           int64_t(v * double(texture_->height())));
    r = c[0];
    g = c[1];
    b = c[2];
  } else if (!image_.isNull()) {
    // At u = 1 the product equals the width, one past the last column.
    const int x = std::min(int(u * image_.width()), image_.width() - 1);
    const int y = std::min(int(v * image_.height()), image_.height() - 1);
    const QColor c = image_.pixelColor(x, y).toRgb();
    r = c.red();
    g = c.green();
    b = c.blue();
  } else {
    setCursorReadout({});
    return;
  }
  // CIE L*a*b* (D65) of the sRGB colour.
  const auto linear = [](int c) { return ZunCore::SRGB::decode(c / 255.0); };
  const double R = linear(r), G = linear(g), B = linear(b);
  // Divided by the white point, so white gives about 1 on each axis and reads L 100, a 0, b 0.
  const double X = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
  const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
  const double Z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
  const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
  const double L = 116 * f(Y) - 16, A = 500 * (f(X) - f(Y)), Bb = 200 * (f(Y) - f(Z));
  const double chroma = std::hypot(A, Bb);
  // atan2 gives -180 to 180 degrees; an angle of -30 becomes 330.
  const double hue = std::fmod(std::atan2(Bb, A) * 180 / std::numbers::pi + 360, 360);
  const ColorNames::LCh ok = ColorNames::oklch(r, g, b);
  // The word follows the OKLCH hue, while the C and h printed are those of L*a*b*. Below this
  // chroma the colour is called neutral, whatever its hue.
  const std::string word = ok.C < 0.02 ? "neutro" : ColorNames::name(ok.h);
  const std::string text = "RGB " + std::to_string(r) + " " + std::to_string(g) + " " +
                           std::to_string(b) + " · L " + fixedText(L, 0) + " a " +
                           fixedText(A, 0, true) + " b " + fixedText(Bb, 0, true) + " · C " +
                           fixedText(chroma, 0) + " h " + fixedText(hue, 0) + "° · " + word;
  setCursorReadout(QString::fromStdString(text));
}
