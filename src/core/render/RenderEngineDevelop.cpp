// The develop pass: the parameter block, layer list and colour parameters of one dispatch of
// the develop kernel, its bindings, and the dispatch itself.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "render/RenderEngine.h"
#include "render/Upright.h"
#include "render/kernels/Develop.h"
#include "render/kernels/DevelopLanes.h"

namespace ZunCore {

using Compute::uint2;

namespace {

// Everything one dispatch reads, in one place that does not move while the pass runs: the
// textures are kept alive here, and the kernel's bindings point into this object.
struct DevelopPass {
  Compute::TexturePtr source, out, toneLUT, look, hueSat, blurS, blurL, curve, skin, lookRGB, blurB,
      lmask;
  Compute::Sampler sampler, lutSampler;
  DevParams params;
  std::array<LayerParams, Kernels::kMaxLayerEntries> layers{};
  ColorParams colors;
  ToneConstants tone;
  Kernels::DevelopTextures bindings;
  std::vector<float> toneValues, curveValues;
  DevelopCache::Plan kept;

  // A 1D r32Float table copied out, so the kernel reads floats instead of going through the
  // texture's format for each of its three lookups per pixel (a few kilobytes per pass).
  static std::vector<float> values(const Compute::TexturePtr& t) {
    if (!t || t->textureType() != Compute::TextureType::type1D ||
        t->pixelFormat() != Compute::PixelFormat::r32Float) {
      return {};
    }
    std::vector<float> v(t->width());
    if (!t->getBytes(v.data(), v.size() * sizeof(float), t->bounds())) return {};
    return v;
  }

  void bind() {
    bindings.cam = source.get();
    bindings.o = out.get();
    bindings.s = &sampler;
    bindings.toneLUT = toneLUT.get();
    bindings.look = look.get();
    bindings.hueSat = hueSat.get();
    bindings.ls = &lutSampler;
    bindings.blurS = blurS.get();
    bindings.blurL = blurL.get();
    bindings.curve = curve.get();
    bindings.skin = skin.get();
    bindings.lookRGB = lookRGB.get();
    bindings.blurB = blurB.get();
    bindings.lmask = lmask.get();
    // The copies stand in for the textures only under the sampler they would be read with.
    if (lutSampler.magFilter == Compute::SamplerFilter::linear &&
        lutSampler.normalizedCoordinates) {
      if (params.hasTone != 0) toneValues = values(toneLUT);
      if (params.hasCurve != 0) curveValues = values(curve);
    }
    if (!toneValues.empty()) {
      bindings.toneValues = toneValues.data();
      bindings.toneCount = uint32_t(toneValues.size());
    }
    if (!curveValues.empty()) {
      bindings.curveValues = curveValues.data();
      bindings.curveCount = uint32_t(curveValues.size());
    }
  }
};

// One threadgroup of the develop kernel, pixel by pixel: the reference the vector kernel is
// held against.
void developGroup(const DevelopPass& d, uint32_t x0, uint32_t y0) {
  for (uint32_t j = 0; j < Compute::threadgroupSide; ++j) {
    for (uint32_t i = 0; i < Compute::threadgroupSide; ++i) {
      Kernels::develop(d.bindings, d.params, d.layers.data(), d.colors, d.tone,
                       uint2{x0 + i, y0 + j});
    }
  }
}

// The inverse of a 3 × 3 matrix in double precision, as the kernel's column-major float3x3;
// nothing for a singular or non-finite one.
std::optional<std::array<float, 12>> inverseColumns(const Upright::Matrix& h) {
  const auto r = Upright::inverse(h);
  if (!r) return std::nullopt;
  std::array<float, 12> out{};
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) {
      out[size_t(col * 4 + row)] = float((*r)[row][col]);
    }
  }
  return out;
}

}  // namespace

void RenderEngine::encodeDevelop(Compute::CommandBuffer& commands, Loaded& loaded, const Edit& edit,
                                 const TexturePtr& out, std::optional<Window> window, bool fullRes,
                                 bool display, const std::atomic<bool>* cancelled, bool keep) {
  if (!out || out->textureType() != Compute::TextureType::type2D) return;
  std::lock_guard lock(loaded.mutex_);
  auto pass = std::make_shared<DevelopPass>();
  DevParams& p = pass->params;

  // 1–4. The block of the photo and its settings; the view flags.
  p = params(loaded, edit);
  p.lookOrder = lookOrderRGBFast.load() ? 1 : 0;
  p.pedestal = loaded.profile ? shadowPedestal.load() : 0.0f;
  p.lookBefore = lookBeforeCurve.load() ? 1 : 0;
  const bool overlays = display || overlaysInCG.load();
  if (!overlays) p.isolate = 0;

  // 5. The layer list; an empty one still binds one entry, which the kernel never reads.
  const std::vector<LayerParams> layers = layerParams(loaded, edit);
  const size_t count = std::min(layers.size(), pass->layers.size());
  std::copy_n(layers.begin(), count, pass->layers.begin());
  p.layerCount = int32_t(count);

  // 6. The layer whose mask is shown, counted among the enabled layers.
  if (overlays) {
    const int32_t shown = showMaskIndex.load();
    if (shown >= 0 && size_t(shown) < edit.layers.size() && edit.layers[size_t(shown)].enabled) {
      p.showMask = int32_t(std::count_if(edit.layers.begin(), edit.layers.begin() + shown,
                                         [](const Layer& l) { return l.enabled; }));
    }
  }

  // 7–10. Window, aspect, straightening, dehaze.
  if (window) {
    p.uvOrigin[0] = window->origin.x;
    p.uvOrigin[1] = window->origin.y;
    p.uvScale[0] = window->size.x;
    p.uvScale[1] = window->size.y;
  }
  const auto [ow, oh] = orientedSize(loaded);
  const double aspect = double(ow) / double(std::max<int64_t>(oh, 1));
  p.aspect = float(aspect);
  p.rotation = float(edit.rotation * M_PI / 180);
  p.dehaze = float(edit.dehaze / 100);
  p.airA = loaded.airlight * std::exp2(p.exposure);

  // 11. Upright, unless the upright tool shows the photo unwarped.
  if (edit.uprightLines.size() >= 2 && edit.uprightAmount > 0 && !uprightPreview.load()) {
    if (auto h = Upright::homography(edit.uprightLines, aspect, edit.uprightAmount,
                                     edit.uprightAspect)) {
      if (auto inv = inverseColumns(*h)) {
        std::copy(inv->begin(), inv->end(), p.hinv);
        p.uprightOn = 1;
      }
    }
  }

  // 12. Source image and the edit's curve. A curve whose table could not be made is left
  // out rather than read from the placeholder, which would turn the picture black.
  pass->source = sourceTexture(loaded, edit, fullRes);
  pass->curve = curveTexture(edit, loaded);
  if (!pass->curve) p.hasCurve = 0;

  // 13. Bindings, placeholders for what the photo lacks.
  auto orDummy = [](const TexturePtr& t, const TexturePtr& dummy) { return t ? t : dummy; };
  pass->out = out;
  pass->toneLUT = orDummy(loaded.toneTex, dummy1D_);
  pass->look = orDummy(loaded.lookTex, dummy3D_);
  pass->hueSat = orDummy(loaded.hueSatTex, dummy3D_);
  pass->blurS = orDummy(loaded.blurSmall, dummy2D_);
  pass->blurL = orDummy(loaded.blurLarge, dummy2D_);
  pass->curve = orDummy(pass->curve, dummy1D_);
  pass->skin = orDummy(loaded.skinTex, dummySkin_);
  pass->lookRGB = orDummy(loaded.lookRGBTex, dummy3D_);
  pass->blurB = orDummy(loaded.blurLocal, dummy2D_);
  pass->lmask = orDummy(loaded.layerMaskTex, dummyArr_);
  pass->sampler = sampler_;
  pass->lutSampler = lutSampler_;
  pass->colors = colorParams(edit, overlays);
  pass->tone = tone_;
  pass->bind();

  // 14. What the pass takes up from the renders before it and keeps for the next ones. A pass
  // that may stop halfway would leave kept images half written; the per-pixel reference
  // neither reads nor keeps anything.
  if (keep && !cancelled && !perPixelDevelop.load()) {
    DevelopCache::Pass cachePass;
    cachePass.p = &pass->params;
    cachePass.layers = pass->layers.data();
    cachePass.cp = &pass->colors;
    cachePass.textures = {pass->source, pass->hueSat,  pass->blurS, pass->blurL,   pass->blurB,
                          pass->lmask,  pass->toneLUT, pass->look,  pass->lookRGB, pass->skin};
    cachePass.width = out->width();
    cachePass.height = out->height();
    cachePass.engine = uint64_t(reinterpret_cast<uintptr_t>(this));
    cachePass.generation = loaded.generation_;
    pass->kept = loaded.developCache_.plan(*device_, cachePass);
  }
  // 15. One thread per output pixel, a threadgroup per call: its rows in runs of as many
  // pixels as the processor's vectors have lanes, the build for this processor picked at run
  // time. A cancelled pass lets the threadgroups already running finish and starts no more:
  // one load per threadgroup, nothing per pixel.
  const auto stopped = [cancelled] {
    return cancelled && cancelled->load(std::memory_order_relaxed);
  };
  if (perPixelDevelop.load()) {
    commands.dispatchThreadgroups(developPSO_, out->width(), out->height(),
                                  [pass, stopped](uint32_t x0, uint32_t y0) {
                                    if (!stopped()) developGroup(*pass, x0, y0);
                                  });
    return;
  }
  const Kernels::DevelopArgs args{&pass->bindings, &pass->params, pass->layers.data(),
                                  &pass->colors,   &pass->tone,   &pass->kept.kept};
  commands.dispatchThreadgroups(
      developPSO_, out->width(), out->height(), [pass, args, stopped](uint32_t x0, uint32_t y0) {
        if (stopped()) return;
        Kernels::developLanes(args, x0, y0, Compute::threadgroupSide, Compute::threadgroupSide);
      });
}

}  // namespace ZunCore
