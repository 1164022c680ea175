// The image the develop kernel reads: the half-size camera image or the full-size demosaic,
// and their denoised copies, cached on the Loaded.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render/RenderEngine.h"
#include "render/kernels/Denoise.h"
#include "render/kernels/DenoiseLanes.h"
#include "render/kernels/Mosaic.h"
#include "render/kernels/MosaicLanes.h"

namespace ZunCore {

using Compute::TextureDescriptor;
using Compute::uint2;

namespace {

// Rows of a band of the separable colour denoise: each worker thread has a float band of its
// own, 64 rows and the 2r above and below them, about 9 MB for an 8192-pixel-wide photo; the
// rows computed twice at the seams (2r a band) add about a tenth to the first pass.
constexpr uint32_t kDenoiseBand = 64;

TextureDescriptor privateImage(int64_t width, int64_t height) {
  TextureDescriptor d =
      TextureDescriptor::texture2D(Compute::PixelFormat::rgba16Float, width, height);
  d.usage = Compute::shaderRead | Compute::shaderWrite;
  d.storageMode = Compute::StorageMode::gpuOnly;
  return d;
}

}  // namespace

Compute::TexturePtr RenderEngine::sourceTexture(Loaded& loaded, const Edit& edit, bool fullRes) {
  std::lock_guard lock(loaded.mutex_);
  TexturePtr base = fullRes ? fullResolution(loaded) : nullptr;
  if (!base) base = loaded.camTex;
  const double luma = edit.noiseLuma, color = edit.noiseColor;
  if (!(luma > 0) && !(color > 0)) return base;

  // A full-resolution request keeps its denoised image in the full slot even when it had to
  // fall back to the half-size image.
  TexturePtr& slot = fullRes ? loaded.denFullTex : loaded.denTex;
  NoiseKey& key = fullRes ? loaded.denFullKey : loaded.denKey;
  const bool hit = slot && key == NoiseKey{luma, color};
  if (std::getenv("ZUN_DEBUG")) {
    const std::string line = "[denoise] fullRes=" + std::string(fullRes ? "true" : "false") +
                             " L=" + Tone::shortestText(luma) + " C=" + Tone::shortestText(color) +
                             " iso=" + std::to_string(loaded.iso) +
                             " cacheHit=" + (hit ? "true" : "false") + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (hit) return slot;
  // Stored even when it failed: the key then has no texture, so the next render tries again.
  slot = denoised(base, luma, color, loaded.iso);
  key = {luma, color};
  return slot ? slot : base;
}

Compute::TexturePtr RenderEngine::fullResolution(Loaded& loaded) {
  std::lock_guard lock(loaded.mutex_);
  if (loaded.fullTex) return loaded.fullTex;
  if (!loaded.rawBuf) return nullptr;
  const RawImage& raw = *loaded.raw;
  TexturePtr out = makeTexture(privateImage(raw.width, raw.height));
  if (!out) return nullptr;

  const Kernels::SPParams p = mosaicParams(raw, raw.width, raw.height);

  auto cb = queue_->commandBuffer();
  const auto* mosaic = static_cast<const uint16_t*>(loaded.rawBuf->contents());
  cb->dispatchThreadgroups(demosaicPSO_, uint32_t(raw.width), uint32_t(raw.height),
                           [mosaic, p, out, keep = loaded.rawBuf](uint32_t x0, uint32_t y0) {
                             Kernels::demosaicLanes(mosaic, p, *out, x0, y0,
                                                    Compute::threadgroupSide,
                                                    Compute::threadgroupSide);
                           });
  cb->commit();
  cb->waitUntilCompleted();
  loaded.fullTex = out;
  return out;
}

void RenderEngine::releaseFullResolution(Loaded& loaded) {
  std::lock_guard lock(loaded.mutex_);
  loaded.fullTex.reset();
  loaded.denFullTex.reset();
  loaded.denFullKey = noNoiseKey;
}

Kernels::DenoiseParams RenderEngine::denoiseParams(double luma, double color, int64_t iso) {
  Kernels::DenoiseParams p;
  // The noise of a sensor grows with the square root of its gain.
  const double gain = std::sqrt(double(std::max<int64_t>(iso, 100)) / 20000.0);
  p.sigmaL = float(luma / 100 * 3 * 0.012 * gain + 0.00001);
  p.chroma = float(color / 100);
  p.radius = luma > 60 ? 4 : 3;
  p.pad = 0;
  return p;
}

Compute::TexturePtr RenderEngine::denoised(const TexturePtr& src, double luma, double color,
                                           int64_t iso) {
  if (!src || (!(luma > 0) && !(color > 0))) return nullptr;
  TexturePtr out = makeTexture(privateImage(src->width(), src->height()));
  if (!out) return nullptr;
  const Kernels::DenoiseParams p = denoiseParams(luma, color, iso);
  auto cb = queue_->commandBuffer();
  // Colour alone (the default): two 1D passes, a band of rows at a time, through a float band.
  // A band is one task, both passes on one thread with that thread's band: no wait between
  // the passes nor between bands.
  const uint32_t w = src->width(), h = src->height();
  const uint32_t band = std::min(h, kDenoiseBand);
  const uint32_t bands = (h + band - 1) / band;
  const Kernels::DenoiseTaps taps = Kernels::denoiseTaps(p);
  const uint32_t margin = 2 * uint32_t(taps.radius);
  std::vector<TexturePtr> rows;
  if (Kernels::denoiseKeepsLuminance(p)) {
    TextureDescriptor d = privateImage(w, band + margin);
    d.pixelFormat = Compute::PixelFormat::rgba32Float;
    const int workers = std::min(Compute::dispatchThreads(), int(bands));
    for (int i = 0; i < workers; ++i) {
      TexturePtr t = makeTexture(d);
      if (!t) {
        rows.clear();
        break;
      }
      rows.push_back(std::move(t));
    }
  }
  if (!rows.empty()) {
    // A pass over a whole band at a call, across vector lanes. No more threads than float
    // bands, even with a thread cap raised since they were made (the cap is read again at the
    // dispatch): two threads never share one.
    cb->dispatchTasks(
        denoisePSO_, bands, int(rows.size()),
        [src, rows, out, taps, chroma = p.chroma, w, band, margin](uint32_t index, int worker) {
          Compute::Texture& own = *rows[size_t(worker)];
          const uint32_t y0 = index * band;
          Kernels::denoiseColourRowsLanes(*src, own, taps, int64_t(y0) - taps.radius, 0, 0, w,
                                          band + margin);
          Kernels::denoiseColourColumnsLanes(*src, own, *out, taps, chroma, y0, 0, 0, w, band);
        });
  } else {
    // The luminance filter, or no room for the float band: the one-pass kernel, a threadgroup
    // a call, across vector lanes.
    constexpr uint32_t side = Compute::threadgroupSide;
    cb->dispatchThreadgroups(denoisePSO_, w, h, [src, out, p](uint32_t gx, uint32_t gy) {
      Kernels::denoiseLanes(*src, *out, p, gx, gy, side, side);
    });
  }
  cb->commit();
  cb->waitUntilCompleted();
  return out;
}

}  // namespace ZunCore
