#include "render/EditedRender.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "edit/DCPProfile.h"
#include "edit/LCPProfile.h"
#include "edit/LookProfile.h"
#include "masks/Masks.h"
#include "masks/Segmenter.h"
#include "raw/RawDecoder.h"
#include "retouch/RawPrep.h"

namespace ZunCore::EditedRender {

namespace fs = std::filesystem;
using Loaded = RenderEngine::Loaded;
using Window = RenderEngine::Window;

namespace {

// The focus distance the lens profile is chosen for: far, as most photos are taken.
constexpr float kLensDistance = 10000;
constexpr int64_t kMinSide = 16;

bool stopped(const std::atomic<bool>* cancelled) {
  return cancelled && cancelled->load();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A look that is not installed is left out without a word.
void installLook(RenderEngine& engine, Loaded& loaded, const std::string& look) {
  if (auto profile = lookNamed(LookProfile::installed(), look)) {
    engine.setLook(loaded, std::move(*profile));
  }
}

// What a kept photo must share with a request to stand for it.
std::string keyOf(const Photo& photo, const Request& request) {
  std::string key =
      photo.path.string() + "\n" + request.profName + "\n" + request.edit.look + "\n" + photo.lens;
  if (decodesSmall(photo, request)) key += "\nsmall";
  // The settings that change the mosaic: a kept photo prepared for others cannot stand in.
  if (RawPrep::needed(request.edit)) {
    key += "\n" + RawPrep::tagFor(request.edit.noiseAI, request.edit.noiseGrain);
    for (const RetouchSpot& spot : request.edit.retouch) key += " " + spot.id.text();
  }
  return key;
}

std::shared_ptr<Loaded> open(RenderEngine& engine, const Photo& photo, const Request& request,
                             const std::atomic<bool>* cancelled) {
  // Decoded (camera files and rendered files alike) and loaded; a throw of either is the end.
  const std::shared_ptr<RawImage> raw = RawDecoder::decode(
      photo.path, decodesSmall(photo, request) ? RawDecoder::Size::half : RawDecoder::Size::full);
  if (stopped(cancelled)) return nullptr;
  const int64_t iso = photo.meta.iso.value_or(100);
  // Neural denoise and erased spots change the mosaic itself; their patches are cached beside
  // the photo, so this is cheap once the develop view has filled them.
  std::shared_ptr<RawImage> prepared = raw;
  if (RawPrep::needed(request.edit)) {
    prepared = RawPrep::prepare(
        raw, request.edit, iso, request.mayCachePatches ? photo.path : std::filesystem::path(),
        [cancelled] { return stopped(cancelled); }, nullptr, request.mayCachePatches);
    if (!prepared) return nullptr;
  }
  const std::shared_ptr<Loaded> loaded = engine.load(prepared);
  loaded->lensName = photo.lens;
  loaded->iso = iso;
  if (auto lens = lensFor(photo.lens, photo.meta)) loaded->lens = lens->sub;
  installProfile(engine, *loaded, profileFor(photo.meta.model, request.profName),
                 profileModel(photo.meta.model));
  installLook(engine, *loaded, request.edit.look);
  return loaded;
}

// The quarter turns that show a file of orientation `file` at `wanted`; `otherwise` when no
// turn does (a mirrored orientation).
int64_t turnsFor(int64_t file, int64_t wanted, int64_t otherwise) {
  for (int64_t q = 0; q < 4; ++q) {
    if (Edit::orientation(file, q) == wanted) return q;
  }
  return otherwise;
}

// The region inside the frame: origin in 0…1, a size above 0 that stays inside.
Window clampedRegion(Window r) {
  const auto origin = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
  r.origin = {origin(r.origin.x), origin(r.origin.y)};
  const auto size = [](float v, float o) {
    return std::isfinite(v) && v > 0 ? std::min(v, 1.0f - o) : 1.0f - o;
  };
  r.size = {size(r.size.x, r.origin.x), size(r.size.y, r.origin.y)};
  return r;
}

// A region moved onto whole pixels of a frame of `extent` pixels along one axis.
std::pair<double, double> snapped(double origin, double size, double extent) {
  if (!(extent >= 1)) return {origin, size};
  const double first = std::round(origin * extent);
  const double last = std::max(first + 1, std::min(std::round((origin + size) * extent), extent));
  return {first / extent, (last - first) / extent};
}

}  // namespace

bool decodesSmall(const Photo& photo, const Request& request) {
  if (!request.smallDecode || request.fullRes || request.region || request.maxPixel <= 0) {
    return false;
  }
  if (RawPrep::needed(request.edit)) return false;
  const Edit& edit = request.edit;
  // The crop's narrower side, whichever way the photo is turned: never less than it keeps.
  const double kept = std::min(edit.cropW, edit.cropH);
  const double longest = double(std::max(photo.meta.width, photo.meta.height));
  return kept > 0 && 4.0 * double(request.maxPixel) <= longest * std::min(kept, 1.0);
}

int64_t whole(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  return int64_t(std::floor(std::min(v, 1e12) + 1e-6));
}

std::string profileModel(std::string model) {
  replaceAll(model, "R5m2", "R5 Mark II");
  replaceAll(model, "R6m2", "R6 Mark II");
  return model;
}

std::optional<fs::path> profileIn(const std::vector<fs::path>& installed,
                                  const std::string& profName) {
  const auto first = [&](auto matches) {
    return std::find_if(installed.begin(), installed.end(),
                        [&](const fs::path& file) { return matches(file.filename().string()); });
  };
  auto chosen = first([&](const std::string& name) { return name == profName; });
  if (chosen == installed.end()) {
    chosen = first(
        [](const std::string& name) { return name.find("Camera Standard") != std::string::npos; });
  }
  if (chosen == installed.end() && !installed.empty()) chosen = installed.begin();
  if (chosen == installed.end()) return std::nullopt;
  return *chosen;
}

std::optional<fs::path> profileFor(const std::string& model, const std::string& profName) {
  return profileIn(DCPProfile::installed(profileModel(model)), profName);
}

bool installProfile(RenderEngine& engine, Loaded& loaded, const std::optional<fs::path>& file,
                    const std::string& model) {
  if (file) {
    if (auto profile = DCPProfile::load(*file)) {
      auto [withCurve, borrowed] = DCPProfile::withDefaultCurve(std::move(*profile), model);
      engine.setProfile(loaded, std::move(withCurve), true);
      return borrowed;
    }
  }
  engine.setProfile(loaded, DCPProfile::generic(loaded.raw->camXYZ), false);
  return false;
}

std::optional<LookProfile> lookNamed(const std::vector<fs::path>& installed,
                                     const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (const fs::path& file : installed) {
    if (file.filename().string() == name) return LookProfile::load(file);
  }
  return std::nullopt;
}

std::optional<Lens> lensFor(const std::string& lens, const RawMeta& meta) {
  const auto file = LCPProfile::find(lens);
  if (!file) return std::nullopt;
  const auto profile = LCPProfile::load(*file);
  if (!profile) return std::nullopt;
  const auto sub = profile->best(float(meta.focalLength.value_or(0)),
                                 float(meta.fNumber.value_or(2)), kLensDistance);
  if (!sub) return std::nullopt;
  return Lens{profile->lensPrettyName, *sub};
}

std::pair<int64_t, int64_t> outputSize(std::pair<int64_t, int64_t> oriented, const Edit& edit,
                                       const std::optional<Window>& region, int64_t maxPixel) {
  double w = double(oriented.first) * edit.cropW;
  double h = double(oriented.second) * edit.cropH;
  if (region) {
    w *= region->size.x;
    h *= region->size.y;
  }
  const double longer = std::max(w, h);
  const double s = maxPixel > 0 && longer > 0 ? std::min(double(maxPixel) / longer, 1.0) : 1.0;
  return {std::max(whole(w * s), kMinSide), std::max(whole(h * s), kMinSide)};
}

std::optional<Rendered> render(RenderEngine& engine, const Photo& photo, const Request& request,
                               Opened* keep, const std::atomic<bool>* cancelled) {
  if (stopped(cancelled)) return std::nullopt;
  try {
    const std::string key = keyOf(photo, request);
    std::shared_ptr<Loaded> loaded = keep && keep->key == key ? keep->loaded : nullptr;
    if (!loaded) {
      if (keep) *keep = Opened{};  // the photo it held goes before another is decoded
      loaded = open(engine, photo, request, cancelled);
      if (!loaded) return std::nullopt;
      if (keep) *keep = Opened{key, loaded};
    }
    if (stopped(cancelled)) return std::nullopt;

    const Edit& edit = request.edit;
    const int64_t turns = request.orientation ? turnsFor(loaded->raw->orientation(),
                                                         *request.orientation, edit.quarterTurns)
                                              : edit.quarterTurns;
    {
      std::lock_guard lock(loaded->mutex());
      // Masks are found on the photo as it stands: a kept photo shown another way needs them
      // found again.
      if (loaded->turns != turns) loaded->layerMasks.clear();
      loaded->turns = turns;
    }
    // The layers' masks and the skin mask, as the develop screen and the export find them.
    Masks::prepareForRender(engine, *loaded, edit, *Segmenter::standard(), cancelled);
    if (stopped(cancelled)) return std::nullopt;

    std::lock_guard lock(loaded->mutex());
    // A mosaic laid out from pixels (a rendered file, a linear DNG): its camera image is the
    // photo at its own size, and its full-size demosaic would only double it.
    const bool fullRes = request.fullRes && !loaded->raw->fromPixels;
    const auto oriented =
        fullRes ? RenderEngine::orientedFullSize(*loaded) : RenderEngine::orientedSize(*loaded);
    Rendered result;
    result.frame = {double(oriented.first) * edit.cropW, double(oriented.second) * edit.cropH};

    std::optional<Window> region;
    if (request.region) region = clampedRegion(*request.region);
    auto [outW, outH] = outputSize(oriented, edit, region, request.maxPixel);
    if (region && outputSize(oriented, edit, region, 0) == std::pair{outW, outH}) {
      // Not scaled: whole pixels of the source, one output pixel each.
      const auto [x, w] = snapped(region->origin.x, region->size.x, result.frame.first);
      const auto [y, h] = snapped(region->origin.y, region->size.y, result.frame.second);
      region = Window{{float(x), float(y)}, {float(w), float(h)}};
      outW = std::max(whole(w * result.frame.first), kMinSide);
      outH = std::max(whole(h * result.frame.second), kMinSide);
    }
    result.region = region.value_or(Window{});

    // The crop's window, and inside it the region's.
    std::optional<Window> window = RenderEngine::cropWindow(edit);
    if (region) {
      const Window base = window.value_or(Window{});
      window = Window{{base.origin.x + region->origin.x * base.size.x,
                       base.origin.y + region->origin.y * base.size.y},
                      {region->size.x * base.size.x, region->size.y * base.size.y}};
    }
    if (fullRes) {
      // The full-size demosaic and its noise reduction, the longest step, made and cached on
      // the photo first, so a call given up meanwhile stops before developing.
      engine.sourceTexture(*loaded, edit, true);
      if (stopped(cancelled)) return std::nullopt;
    }
    auto image = engine.render(*loaded, edit, outW, outH, window, fullRes);
    if (!image) return std::nullopt;
    result.image = std::move(*image);
    return result;
  } catch (const std::exception&) {
    // The decode threw, the engine could not load the mosaic, or memory ran out: no picture.
    return std::nullopt;
  }
}

}  // namespace ZunCore::EditedRender
