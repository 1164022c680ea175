// Local adjustments: layers and their parts, which one is edited, the red mask view, the
// texture masks computed in the background, and painting brush masks with a live view.
// Every change of the layers is a change of the settings (render, save, history); every mask
// write reaches the photo on the render queue, in order with the renders that read it.
#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>

#include "develop/DevelopModel.h"
#include "edit/EditLimits.h"
#include "masks/BrushMask.h"
#include "masks/Masks.h"
#include "render/Upright.h"

using namespace ZunCore;

// The newest live raster not yet written: a slow render queue writes only the last of the
// moves made meanwhile.
struct DevelopModel::LiveMask {
  // Guards next between the GUI thread, which puts rasters in, and the render queue, which takes
  // them out.
  std::mutex mutex;
  // The mask key with its raster. A value here means a write task is already queued and has not
  // yet taken it; writeLiveMask relies on that to queue one task at a time.
  std::optional<std::pair<std::string, MaskRaster>> next;
};

namespace {

// Side limit handed to BrushMask::rasterize both for the live stroke and for the final raster, so
// the two come out at the same size.
constexpr int64_t kBrushSide = 1024;

// A float mask as BrushMask::rasterize turns it into bytes.
std::vector<uint8_t> layerMaskBytes(const std::vector<float>& mask) {
  std::vector<uint8_t> out(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    const float v = mask[i];
    // NaN reads as 0.
    out[i] = v < 1 ? uint8_t(std::trunc(std::fmax(v, 0.0f) * 255 + 0.5f)) : uint8_t(255);
  }
  return out;
}

}  // namespace

// --- Selection and the mask view ---

void DevelopModel::setSelectedLayer(const std::optional<UUID>& id) {
  // Parts belong to one layer, so a part id kept from the former layer would point at nothing in
  // the new one.
  if (assign(selectedLayer_, id, &DevelopModel::selectedLayerChanged)) {
    setSelectedPart(std::nullopt);
  }
}

void DevelopModel::setSelectedPart(const std::optional<UUID>& id) {
  assign(selectedPart_, id, &DevelopModel::selectedPartChanged);
}

// The sync and the render run even when the flag was already on: addLayer counts on this to move
// the red view to the layer it has just selected.
void DevelopModel::setShowMask(bool on) {
  assign(showMask_, on, &DevelopModel::showMaskChanged);
  syncShowMaskIndex();
  scheduleRender(false);
}

// The engine knows the shown mask by its position, not by its id, so this must run again whenever
// the view is switched or positions shift. -1 shows none.
void DevelopModel::syncShowMaskIndex() {
  if (!engine_) return;
  const auto index = selectedLayerIndex();
  engine_->showMaskIndex = showMask_ && index ? int32_t(*index) : -1;
}

// --- Layers and parts ---

void DevelopModel::addLayer(Layer::Kind kind) {
  if (edit_.layers.size() >= EditLimits::kLayers) {
    setStatus(QString::fromStdString("No se agregó la capa: una edición admite hasta " +
                                     std::to_string(EditLimits::kLayers) + "."));
    return;
  }
  // Held to the end of the function, so it spans the settings change, the mask view and the mask
  // request, each of which may ask for a render.
  OneRender once(*this);
  Layer layer(kind);
  // Counts the layers of this kind before the new one goes in: with two radial layers present the
  // third gets " 3". After removals a number can come up again, so layers are told apart by id,
  // not by name.
  const auto same = std::count_if(edit_.layers.begin(), edit_.layers.end(),
                                  [&](const Layer& l) { return l.kind == kind; });
  if (same > 0) layer.name += " " + std::to_string(same + 1);
  Edit changed = edit_;
  changed.layers.push_back(layer);
  setEdit(changed);
  // The layer has to be in edit_ before it is selected, because setShowMask then turns the
  // selection into an index into edit_.layers.
  setSelectedLayer(layer.id);
  setShowMask(true);
  ensureMasks();
}

void DevelopModel::addPart(Layer::MaskOp op, Layer::Kind kind) {
  const auto index = selectedLayerIndex();
  if (!index) return;
  if (edit_.layers[*index].parts.size() >= EditLimits::kPartsPerLayer) {
    setStatus(QString::fromStdString("No se agregó la parte: una capa admite hasta " +
                                     std::to_string(EditLimits::kPartsPerLayer) + "."));
    return;
  }
  OneRender once(*this);
  Layer part(kind);
  part.op = op;
  // A radial part starts with radii of its own, 0.15 by 0.12, instead of those the Layer
  // constructor gives.
  if (kind == Layer::Kind::radial) {
    part.rx = 0.15;
    part.ry = 0.12;
  }
  Edit changed = edit_;
  changed.layers[*index].parts.push_back(part);
  setEdit(changed);
  setSelectedPart(part.id);
  setShowMask(true);
  ensureMasks();
}

void DevelopModel::removeLayer(UUID id) {
  Edit changed = edit_;
  // An unknown id erases nothing and returns here, so the settings are not touched and no empty
  // change reaches setEdit.
  if (std::erase_if(changed.layers, [&](const Layer& l) { return l.id == id; }) == 0) return;
  setEdit(changed);
  // Falls back to the last layer left, or to none. Removing a layer that was not selected keeps
  // the selection, though its position may have moved, hence the sync at the end.
  if (selectedLayer_ == id) {
    setSelectedLayer(edit_.layers.empty() ? std::nullopt
                                          : std::optional<UUID>(edit_.layers.back().id));
  }
  // The change of the settings renders.
  syncShowMaskIndex();
}

void DevelopModel::removePart(UUID id) {
  const auto index = selectedLayerIndex();
  if (!index) return;
  Edit changed = edit_;
  if (std::erase_if(changed.layers[*index].parts, [&](const Layer& p) { return p.id == id; }) ==
      0) {
    return;
  }
  setEdit(changed);
  // With no part selected, setActiveMask writes to the layer itself.
  if (selectedPart_ == id) setSelectedPart(std::nullopt);
}

// --- Texture masks ---

void DevelopModel::ensureMasks() {
  if (!loaded_ || !engine_) return;
  // A set, since two masks with the same key share one texture and need it checked once.
  std::set<std::string> needed;
  for (const Layer& mask : edit_.allMasks()) {
    if (mask.needsTexture()) needed.insert(mask.maskKey());
  }
  if (needed.empty()) return;
  {
    // A render holding the photo makes the keys unknown: the task then finds what is missing.
    std::unique_lock lock(loaded_->mutex(), std::try_to_lock);
    if (lock.owns_lock() && std::all_of(needed.begin(), needed.end(), [&](const std::string& key) {
          return loaded_->layerMasks.contains(key);
        })) {
      return;
    }
  }
  assign(masksBusy_, true, &DevelopModel::masksBusyChanged);
  // Calls can overlap, so tasks are counted: with two running, the first to finish leaves 1 and
  // the busy flag stays on until the second is done.
  ++maskTasks_;
  const auto start = std::chrono::steady_clock::now();
  QPointer<DevelopModel> weak(this);
  // The task works on its own copy of the settings and shares ownership of the engine and the
  // photo, so both outlive a change of photo. The weak pointer is passed through and looked at
  // only back on the GUI thread.
  tasks_.start([weak, engine = engine_, loaded = loaded_, edit = edit_, preview = previewCG_,
                segmenter = segmenter(), generation = masksGeneration_, epoch = masksEpoch_,
                start] {
    // dropLayerWork moves the shared epoch on, so a task still waiting for a former photo ends
    // before the costly work. It need not report back, as the task count was reset at the same
    // time.
    if (epoch->load() != generation) return;
    try {
      ZunCore::Masks::prepare(*engine, *loaded, edit, preview, *segmenter);
    } catch (...) {
      // The masks that could not be made stay missing; the next call tries again.
    }
    std::vector<std::string> keys;
    int64_t persons = 0;
    {
      std::lock_guard lock(loaded->mutex());
      for (const auto& [key, slice] : loaded->layerMasks) keys.push_back(key);
      persons = std::max<int64_t>(loaded->personCount, 0);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QMetaObject::invokeMethod(
        qApp,
        [weak, generation, seconds, keys, persons] {
          if (weak) weak->masksDone(generation, seconds, keys, persons);
        },
        Qt::QueuedConnection);
  });
}

std::shared_ptr<const ZunCore::Segmenter> DevelopModel::segmenter() {
  if (!segmenter_) segmenter_ = ZunCore::Segmenter::standard();
  return segmenter_;
}

void DevelopModel::masksDone(uint64_t generation, double seconds,
                             const std::vector<std::string>& keys, int64_t persons) {
  // A result for a former photo is dropped before the count is touched: dropLayerWork set it to 0,
  // and lowering it here would take away a task of the present photo.
  if (generation != masksGeneration_) return;
  assign(personCount_, persons, &DevelopModel::personCountChanged);
  if (--maskTasks_ <= 0) {
    maskTasks_ = 0;
    assign(masksBusy_, false, &DevelopModel::masksBusyChanged);
  }
  // The masks' keys and timing mean nothing to the photographer: the layer simply shows.
  if (std::getenv("ZUN_DEBUG")) {
    std::string line =
        "[máscaras] listas en " + QString::number(seconds, 'f', 1).toStdString() + " s: ";
    for (size_t i = 0; i < keys.size(); ++i) line += (i ? ", " : "") + keys[i];
    std::fputs((line + "\n").c_str(), stderr);
  }
  // Renders made while the task ran may have lacked these masks, so the photo is drawn again now.
  scheduleRender(false);
}

// Cuts the model loose from the photo's mask work. The generation and the shared epoch move
// together: the epoch stops tasks not yet begun, the generation makes masksDone ignore those
// already past that check.
void DevelopModel::dropLayerWork() {
  *masksEpoch_ = ++masksGeneration_;
  maskTasks_ = 0;
  assign(masksBusy_, false, &DevelopModel::masksBusyChanged);
  assign(personCount_, int64_t(0), &DevelopModel::personCountChanged);
  liveStroke_.reset();
  brushBase_.reset();
  brushPainter_.reset();
  brushSize_ = {0, 0};
  isPainting_ = false;
  // A write still queued for the photo left goes to that photo only.
  liveMask_.reset();
}

// --- Brush ---

QPointF DevelopModel::imagePoint(QPointF canvas) const {
  const auto size = orientedSize();
  if (!size) return canvas;
  double x = canvas.x(), y = canvas.y();
  // The canvas may show just a window of the photo, given in fractions: with origin 0.25 and size
  // 0.5, a canvas x of 0.2 is 0.25 + 0.2 * 0.5 = 0.35 of the frame.
  if (lastWindow_) {
    x = lastWindow_->origin.x + x * lastWindow_->size.x;
    y = lastWindow_->origin.y + y * lastWindow_->size.y;
  }
  const double A = double(size->first) / double(std::max<int64_t>(size->second, 1));
  // The kernel undoes the upright correction before the turn, except while the guides are
  // drawn over the uncorrected frame.
  if (!uprightMode_ && edit_.hasUpright()) {
    const auto h =
        Upright::homography(edit_.uprightLines, A, edit_.uprightAmount, edit_.uprightAspect);
    // Without a homography, an inverse or an unwarped point, x and y go on as they are.
    if (const auto inv = h ? Upright::inverse(*h) : std::nullopt) {
      if (const auto q = Upright::unwarp(*inv, x, y, A)) std::tie(x, y) = *q;
    }
  }
  if (edit_.rotation != 0) {
    // The turn is done in units of the height, with x stretched by A, or it would shear a frame
    // that is not square. With A = 1.5 and 90°, the point (0.5, 1) goes to x = -0.5 / 1.5 + 0.5 =
    // 0.167 and y = 0.5.
    const double t = edit_.rotation * M_PI / 180;
    const double dx = x - 0.5, dy = y - 0.5;
    x = (std::cos(t) * dx * A - std::sin(t) * dy) / A + 0.5;
    y = std::cos(t) * dy + std::sin(t) * dx * A + 0.5;
  }
  return {x, y};
}

// Returns a copy, so strokes added to it or removed from it count only once setActiveMask has put
// it back in the settings.
std::optional<Layer> DevelopModel::activeBrush() const {
  auto mask = activeMask();
  if (!mask || mask->kind != Layer::Kind::brush) return std::nullopt;
  return mask;
}

void DevelopModel::brushBegin(std::optional<bool> erase) {
  const auto mask = activeBrush();
  const auto size = orientedSize();
  if (!mask || !size) return;
  // Rasterising no strokes is a way to ask which size the rasteriser picks for this photo; the
  // pixels themselves are not used.
  const MaskRaster shape = BrushMask::rasterize({}, size->first, size->second, kBrushSide);
  const int64_t w = shape.width, h = shape.height;
  if (w < 1 || h < 1 || w > kBrushSide || h > kBrushSide) return;
  std::vector<float> base(size_t(w * h), 0.0f);
  // The strokes already saved go in first, so the live view shows the new one on top of them and
  // an eraser has something to erase.
  for (const Stroke& s : mask->strokes) BrushMask::stamp(s, base, w, h);
  brushBase_ = std::move(base);
  brushSize_ = {int(w), int(h)};
  Stroke stroke;
  stroke.radius = mask->brushRadius;
  stroke.feather = mask->brushFeather;
  stroke.flow = mask->brushFlow;
  stroke.erase = erase.value_or(brushErase_);
  // The painter gets its stroke before the next line moves it away; swapping the two would hand it
  // a moved-from stroke.
  brushPainter_ = std::make_shared<BrushMask::Painter>(stroke, w, h);
  liveStroke_ = std::move(stroke);
  setShowMask(true);
}

void DevelopModel::brushMove(QPointF canvas) {
  const auto mask = activeBrush();
  if (!liveStroke_ || !brushBase_ || !loaded_ || !engine_ || !mask) return;
  const QPointF q = imagePoint(canvas);
  if (!std::isfinite(q.x()) || !std::isfinite(q.y())) return;
  auto& points = liveStroke_->points;
  // Points nearer than a fifth of the radius to the last one kept are skipped: at a radius of
  // 0.05, anything within 0.01. This bounds the points stored and the rasters written for a slow
  // hand.
  if (!points.empty() && points.back().size() == 2 &&
      std::hypot(q.x() - points.back()[0], q.y() - points.back()[1]) < 0.2 * liveStroke_->radius) {
    return;
  }
  points.push_back({q.x(), q.y()});
  // Only the new point's dabs: the stroke so far is already in the mask.
  if (brushPainter_) brushPainter_->add(points.back(), *brushBase_);
  const auto [w, h] = brushSize_;
  // This mask comes from the settings, which do not hold the live stroke until brushEnd, so its
  // key is that of the saved strokes.
  writeLiveMask(mask->maskKey(), MaskRaster{w, h, layerMaskBytes(*brushBase_)});
  scheduleRender(false);
}

void DevelopModel::writeLiveMask(const std::string& key, MaskRaster raster) {
  if (!liveMask_) liveMask_ = std::make_shared<LiveMask>();
  bool queued = false;
  {
    std::lock_guard lock(liveMask_->mutex);
    // Looking for a waiting raster and replacing it happen under one lock, so the task cannot take
    // the old one in between and leave the new one with no task to write it. Three moves before
    // the task runs end in one write, of the third raster.
    queued = liveMask_->next.has_value();
    liveMask_->next = std::pair{key, std::move(raster)};
  }
  if (queued) return;
  renderQueue_.async([live = liveMask_, engine = engine_, loaded = loaded_, writer = maskWriter_] {
    std::optional<std::pair<std::string, MaskRaster>> next;
    {
      std::lock_guard lock(live->mutex);
      // The swap empties the slot, so the next move queues a fresh task. The write itself comes
      // after the lock is released and does not hold up the GUI thread.
      next.swap(live->next);
    }
    if (!next) return;
    // A maskWriter_, when set, stands in for the engine's own setLayerMask, here and in
    // rasterizeAllBrushes.
    if (writer) {
      writer(*engine, *loaded, next->first, next->second);
    } else {
      engine->setLayerMask(*loaded, next->first, next->second);
    }
  });
}

void DevelopModel::brushEnd() {
  if (!liveStroke_) return;
  Stroke stroke = std::move(*liveStroke_);
  liveStroke_.reset();
  auto mask = activeBrush();
  if (!mask) return;
  brushBase_.reset();
  brushPainter_.reset();
  // A press that left no point adds no stroke, and so no change of the settings.
  if (!stroke.points.empty()) {
    mask->strokes.push_back(std::move(stroke));
    setActiveMask(*mask);
  }
  // Queued after the live writes, so the raster made from the saved strokes lands last, under the
  // key they now give.
  rasterizeAllBrushes();
}

void DevelopModel::clearBrush() {
  auto mask = activeBrush();
  if (!mask) return;
  mask->strokes.clear();
  // The settings must change first: rasterizeAllBrushes reads the strokes from edit_, not from
  // this copy.
  setActiveMask(*mask);
  rasterizeAllBrushes();
}

void DevelopModel::undoStroke() {
  auto mask = activeBrush();
  if (!mask || mask->strokes.empty()) return;
  // Stamped strokes cannot be lifted off a raster, so the mask is drawn again from the strokes
  // that remain.
  mask->strokes.pop_back();
  setActiveMask(*mask);
  rasterizeAllBrushes();
}

void DevelopModel::rasterizeAllBrushes() {
  const auto size = orientedSize();
  if (!size) return;
  std::vector<Layer> brushes;
  // The layers are moved out of what allMasks() returns, which must therefore be copies and not
  // the layers of edit_.
  for (Layer& mask : edit_.allMasks()) {
    if (mask.kind == Layer::Kind::brush) brushes.push_back(std::move(mask));
  }
  if (!brushes.empty()) {
    // Rasterised on the queue too: many strokes take a while, and the GUI thread goes on.
    renderQueue_.async([engine = engine_, loaded = loaded_, writer = maskWriter_,
                        brushes = std::move(brushes), W = size->first, H = size->second] {
      for (const Layer& mask : brushes) {
        const MaskRaster raster = BrushMask::rasterize(mask.strokes, W, H, kBrushSide);
        if (writer) {
          writer(*engine, *loaded, mask.maskKey(), raster);
        } else {
          engine->setLayerMask(*loaded, mask.maskKey(), raster);
        }
      }
    });
  }
  scheduleRender(false);
}
