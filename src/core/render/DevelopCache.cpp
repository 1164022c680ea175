#include "render/DevelopCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace ZunCore {

using Compute::TexturePtr;

namespace {

// A key as the current pass has it: its textures alive.
struct Now {
  std::vector<uint8_t> bytes;
  std::vector<TexturePtr> textures;
};

template <class T>
void put(std::vector<uint8_t>& bytes, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* b = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), b, b + sizeof(T));
}

// The parameters read only downstream of `cut` put back to their defaults, so that they take
// no part in its key. Anything not named here counts: a field added later costs a needless
// recomputation at worst, never a stale picture.
DevParams upTo(DevParams p, int32_t cut) {
  const DevParams none;
  // The edit's curve.
  p.hasCurve = none.hasCurve;
  if (cut >= Kernels::kCutCurve) return p;
  // Skin; the colour editor's block is left out of the key, or its grading half.
  p.skinAmount = none.skinAmount;
  p.skinHueDelta = none.skinHueDelta;
  p.skinMeanHue = none.skinMeanHue;
  p.skinUniformity = none.skinUniformity;
  p.skinChroma = none.skinChroma;
  p.isolate = none.isolate;
  p.hasSkin = none.hasSkin;
  if (cut >= Kernels::kCutColour) return p;
  // Looks, the profile's tone curve and look table, saturation and vibrance.
  p.hasTone = none.hasTone;
  p.hasLook = none.hasLook;
  p.lookEnc = none.lookEnc;
  p.hasLookRGB = none.hasLookRGB;
  p.lookGamma = none.lookGamma;
  p.lookAmount = none.lookAmount;
  std::copy(std::begin(none.toAdobe), std::end(none.toAdobe), p.toAdobe);
  std::copy(std::begin(none.fromAdobe), std::end(none.fromAdobe), p.fromAdobe);
  p.lookOrder = none.lookOrder;
  p.lookBefore = none.lookBefore;
  p.saturation = none.saturation;
  p.vibrance = none.vibrance;
  if (cut >= Kernels::kCutTone) return p;
  // Exposure, the tone sliders, local contrast, dehaze and the layers (whose colour masks read
  // the output matrix).
  p.exposure = none.exposure;
  p.pedestal = none.pedestal;
  p.contrast = none.contrast;
  p.highlights = none.highlights;
  p.shadows = none.shadows;
  p.whites = none.whites;
  p.blacks = none.blacks;
  p.clarity = none.clarity;
  p.texture = none.texture;
  p.dehaze = none.dehaze;
  p.airA = none.airA;
  p.layerCount = none.layerCount;
  p.showMask = none.showMask;
  std::copy(std::begin(none.outM), std::end(none.outM), p.outM);
  return p;
}

// The colour editor's block without its grading half: the count of ranges, the range shown,
// and the ranges.
ColorParams rangesOf(ColorParams cp) {
  cp.v[0][3] = 0;
  for (int i = 1; i <= 5; ++i) std::fill(std::begin(cp.v[i]), std::end(cp.v[i]), 0.0f);
  return cp;
}

Now keyAt(const DevelopCache::Pass& pass, int32_t cut) {
  Now k;
  const DevelopCache::Textures& t = pass.textures;
  put(k.bytes, pass.width);
  put(k.bytes, pass.height);
  put(k.bytes, pass.engine);
  put(k.bytes, upTo(*pass.p, cut));
  k.textures = {t.source, t.hueSat, t.blurSmall, t.blurLarge, t.blurLocal};
  if (cut >= Kernels::kCutTone) {
    put(k.bytes, pass.generation);
    const int32_t count = std::clamp(pass.p->layerCount, 0, Kernels::kMaxLayerEntries);
    for (int32_t i = 0; pass.layers && i < count; ++i) put(k.bytes, pass.layers[i]);
    k.textures.push_back(t.layerMasks);
  }
  if (cut >= Kernels::kCutColour) {
    k.textures.insert(k.textures.end(), {t.toneLUT, t.look, t.lookRGB});
  }
  if (cut == Kernels::kCutGrade) put(k.bytes, rangesOf(*pass.cp));
  if (cut >= Kernels::kCutCurve) {
    put(k.bytes, *pass.cp);
    k.textures.push_back(t.skin);
  }
  return k;
}

// Whether a pass may keep the colour between the colour editor's ranges and its grading: it
// has ranges (so the pass that keeps it runs them) and shows neither a range's nor a layer's
// mask (whose weights it has no room for).
bool gradeCut(const DevelopCache::Pass& pass) {
  const ColorParams& cp = *pass.cp;
  const float shown = cp.v[0][2];
  const bool rangeShown = std::fabs(shown) < 64 && shown >= 0;
  return cp.v[0][0] > 0 && !rangeShown && pass.p->showMask < 0;
}

bool matches(const DevelopCache::Key& kept, const Now& now) {
  if (!kept.valid || kept.bytes != now.bytes || kept.textures.size() != now.textures.size()) {
    return false;
  }
  for (size_t i = 0; i < now.textures.size(); ++i) {
    // An expired texture matches nothing, so a new one at the old address is never taken
    // for it.
    if (kept.textures[i].lock() != now.textures[i]) return false;
  }
  return true;
}

DevelopCache::Key keyOf(const Now& now) {
  DevelopCache::Key k;
  k.bytes = now.bytes;
  k.textures.assign(now.textures.begin(), now.textures.end());
  k.valid = true;
  return k;
}

// `image` at the pass's size and in `format`, made anew when it is not.
bool ensure(TexturePtr& image, const Compute::Device& device, Compute::PixelFormat format,
            uint32_t width, uint32_t height) {
  if (image && image->width() == width && image->height() == height &&
      image->pixelFormat() == format) {
    return true;
  }
  image.reset();
  Compute::TextureDescriptor d = Compute::TextureDescriptor::texture2D(format, width, height);
  d.usage = Compute::shaderRead | Compute::shaderWrite;
  d.storageMode = Compute::StorageMode::gpuOnly;
  image = device.makeTexture(d);
  return image != nullptr;
}

size_t bytesOf(const TexturePtr& t) {
  return t ? size_t(t->width()) * t->height() * Compute::bytesPerPixel(t->pixelFormat()) : 0;
}

}  // namespace

DevelopCache::Plan DevelopCache::plan(const Compute::Device& device, const Pass& pass) {
  Plan plan;
  if (!pass.p || !pass.cp || pass.width == 0 || pass.height == 0) return plan;
  std::array<Now, kLevels> now;
  for (int32_t cut = 0; cut < kLevels; ++cut) now[size_t(cut)] = keyAt(pass, cut);

  // The deepest stage whose inputs held still since the render before: what a drag of the
  // setting that did move will keep reading.
  int32_t still = Kernels::kCutNone;
  for (int32_t cut = Kernels::kCutCurve; cut >= Kernels::kCutTone; --cut) {
    if (cut == Kernels::kCutGrade && !gradeCut(pass)) continue;
    if (matches(previous_[size_t(cut)], now[size_t(cut)])) {
      still = cut;
      break;
    }
  }
  const bool headStill = matches(previous_[Kernels::kCutHead], now[Kernels::kCutHead]);
  for (int32_t cut = 0; cut < kLevels; ++cut) previous_[size_t(cut)] = keyOf(now[size_t(cut)]);

  Kernels::DevelopKept& kept = plan.kept;
  // A later stage kept with the same inputs: nothing before it runs. When a deeper stage held
  // still (a drag moved on to a later setting), the pass keeps that one in its place: each of
  // its threads reads its texels before it writes them.
  if (late_ && lateCut_ != Kernels::kCutNone && matches(lateKey_, now[size_t(lateCut_)])) {
    kept.late = late_.get();
    kept.lateCut = lateCut_;
    kept.lateRead = true;
    plan.images.push_back(late_);
    ++counts_.lateReads;
    if (still > lateCut_) {
      lateKey_ = keyOf(now[size_t(still)]);
      lateCut_ = still;
      kept.keepCut = still;
      kept.lateWrite = true;
      ++counts_.lateWrites;
    }
    return plan;
  }

  const uint32_t needed = Kernels::developSensorReads(*pass.p, pass.layers);
  if (head_ && matches(headKey_, now[Kernels::kCutHead]) && (headSensors_ & needed) == needed) {
    kept.head = head_.get();
    kept.headLarge = headLarge_.get();
    kept.headSmall = headSmall_.get();
    kept.sensors = headSensors_;
    kept.headRead = true;
    ++counts_.headReads;
  } else if (headStill) {
    // Kept only once it held still over two renders, so a drag of a head setting (white
    // balance, crop, lens) pays nothing for images it would never read.
    headKey_.valid = false;
    bool made = ensure(head_, device, Compute::PixelFormat::rgba32Float, pass.width, pass.height);
    if (needed & Kernels::kSensorLarge) {
      made = made &&
             ensure(headLarge_, device, Compute::PixelFormat::r16Float, pass.width, pass.height);
    } else {
      headLarge_.reset();
    }
    if (needed & Kernels::kSensorSmall) {
      made = made &&
             ensure(headSmall_, device, Compute::PixelFormat::r16Float, pass.width, pass.height);
    } else {
      headSmall_.reset();
    }
    if (made) {
      headKey_ = keyOf(now[Kernels::kCutHead]);
      headSensors_ = needed;
      kept.head = head_.get();
      kept.headLarge = headLarge_.get();
      kept.headSmall = headSmall_.get();
      kept.sensors = needed;
      kept.headWrite = true;
      ++counts_.headWrites;
    } else {
      head_.reset();
      headLarge_.reset();
      headSmall_.reset();
    }
  }
  if (kept.head) {
    plan.images.insert(plan.images.end(), {head_, headLarge_, headSmall_});
  }

  if (still != Kernels::kCutNone) {
    lateKey_.valid = false;
    lateCut_ = Kernels::kCutNone;
    if (ensure(late_, device, Compute::PixelFormat::rgba32Float, pass.width, pass.height)) {
      lateKey_ = keyOf(now[size_t(still)]);
      lateCut_ = still;
      kept.late = late_.get();
      kept.keepCut = still;
      kept.lateWrite = true;
      plan.images.push_back(late_);
      ++counts_.lateWrites;
    }
  }
  return plan;
}

void DevelopCache::clear() {
  head_.reset();
  headLarge_.reset();
  headSmall_.reset();
  late_.reset();
  headKey_ = {};
  lateKey_ = {};
  headSensors_ = 0;
  lateCut_ = Kernels::kCutNone;
  previous_ = {};
}

size_t DevelopCache::bytes() const {
  return bytesOf(head_) + bytesOf(headLarge_) + bytesOf(headSmall_) + bytesOf(late_);
}

}  // namespace ZunCore
