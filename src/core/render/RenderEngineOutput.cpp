// The ways a develop pass comes out of the engine: 8-bit pictures for views and exports, the
// two alternating display textures with their histogram, the mipmapped full-size textures,
// drawing a texture into a picture with the clipping warning, and a few geometric and pixel
// queries.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <tuple>

#include "render/RenderEngine.h"
#include "render/Upright.h"
#include "render/device/Memory.h"
#include "render/kernels/Blit.h"
#include "render/kernels/BlitLanes.h"
#include "render/kernels/Hist.h"
#include "support/HugePages.h"

namespace ZunCore {

using Compute::TextureDescriptor;
using Compute::uint2;

namespace {

// The whole part of a size computed in doubles; NaN counts as 0 and the range is bounded so
// the conversion is always defined (no picture comes near the bound).
int64_t wholePart(double v) {
  if (!(v == v)) return 0;
  return int64_t(std::clamp(v, -1e15, 1e15));
}

// Bytes of a w × h picture of four-byte pixels; 0 when it would not fit memory's sizes.
size_t pictureBytes(int64_t w, int64_t h) {
  if (w < 1 || h < 1 || uint64_t(w) > SIZE_MAX / 4 / uint64_t(h)) return 0;
  return size_t(w) * size_t(h) * 4;
}

// The texture's level 0 (rgba8Unorm) as an rgbx picture; nothing without the memory.
std::optional<RenderEngine::Image> readBack(const Compute::Texture& t) {
  RenderEngine::Image image;
  image.width = t.width();
  image.height = t.height();
  try {
    HugePages::reserve(image.bytes, size_t(t.width()) * t.height() * 4);
    Compute::HostMemory::faultIn(image.bytes.data(), image.bytes.capacity());
    image.bytes.resize(size_t(t.width()) * t.height() * 4);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!t.getBytes(image.bytes.data(), size_t(t.width()) * 4, t.bounds())) return std::nullopt;
  return image;
}

Kernels::BlitParams blitParams(bool patterns, const std::optional<RenderEngine::Window>& window) {
  Kernels::BlitParams p;
  p.options.x = patterns ? 1 : 0;
  if (window) p.window = {window->origin.x, window->origin.y, window->size.x, window->size.y};
  return p;
}

// Rasterises the target-covering triangle into `target`: the pixels whose centres lie in
// the viewport get the texture, the others the clear colour. Runs on the device's threads.
void paint(const Compute::TexturePtr& texture, const Compute::Sampler& sampler,
           const Kernels::BlitParams& p, const Kernels::BlitTarget& target,
           std::optional<RenderEngine::Viewport> viewport, Compute::float4 clear) {
  Kernels::BlitRaster r;
  r.clear = clear;
  const RenderEngine::Viewport v =
      viewport.value_or(RenderEngine::Viewport{0, 0, double(target.width), double(target.height)});
  const bool usable = texture && std::isfinite(v.x) && std::isfinite(v.y) &&
                      std::isfinite(v.width) && std::isfinite(v.height) && v.width > 0 &&
                      v.height > 0;
  if (usable) {
    // A pixel is covered when its centre lies inside: x ≤ px + 0.5 < x + width.
    auto first = [](double edge, uint32_t n) {
      return uint32_t(std::clamp(std::ceil(edge - 0.5), 0.0, double(n)));
    };
    r.vx = float(v.x);
    r.vy = float(v.y);
    r.vw = float(v.width);
    r.vh = float(v.height);
    r.x0 = first(v.x, target.width);
    r.y0 = first(v.y, target.height);
    r.x1 = std::max(r.x0, first(v.x + v.width, target.width));
    r.y1 = std::max(r.y0, first(v.y + v.height, target.height));
    // The texture coordinate is affine in the pixel position, so the level of detail a GPU
    // derives from its derivatives is one number for the whole draw.
    const double texelsX = double(p.window.z) * texture->width() / v.width;
    const double texelsY = double(p.window.w) * texture->height() / v.height;
    // A GPU keeps eight fractional bits of it: a draw at one texel per pixel whose sizes are
    // off by a float's rounding reads level 0 alone, as it does there.
    const double lod = std::log2(std::max(std::fabs(texelsX), std::fabs(texelsY)));
    r.lod = float(std::round(lod * 256) / 256);
  }
  const Compute::Texture* tex = texture.get();
  if (!tex) {
    Compute::dispatch2D(target.width, target.height, [&](uint2 gid) {
      if (gid.x < target.width && gid.y < target.height) Kernels::storePixel(target, gid, clear);
    });
    return;
  }
  struct Blit {
    const Compute::Texture& tex;
    const Compute::Sampler& sampler;
    const Kernels::BlitParams& p;
    const Kernels::BlitTarget& target;
    const Kernels::BlitRaster& r;
  } const blit{*tex, sampler, p, target, r};
  Compute::runThreadgroups(
      target.width, target.height,
      [](const void* context, uint32_t x0, uint32_t y0) {
        const Blit& b = *static_cast<const Blit*>(context);
        Kernels::blitLanes(b.tex, b.sampler, b.p, b.target, b.r, x0, y0, Compute::threadgroupSide,
                           Compute::threadgroupSide);
      },
      &blit);
}

}  // namespace

// --- Pictures ---

std::optional<RenderEngine::Image> RenderEngine::developImage(Loaded& loaded, const Edit& edit,
                                                              int64_t outW, int64_t outH,
                                                              std::optional<Window> window,
                                                              bool fullRes) {
  std::lock_guard lock(loaded.mutex());
  TextureDescriptor d = TextureDescriptor::texture2D(Compute::PixelFormat::rgba8Unorm, outW, outH);
  d.usage = Compute::shaderRead | Compute::shaderWrite;
  TexturePtr out = makeTexture(d);
  if (!out) return std::nullopt;
  auto commands = queue_->commandBuffer();
  if (!commands) return std::nullopt;
  encodeDevelop(*commands, loaded, edit, out, window, fullRes, false);
  commands->commit();
  commands->waitUntilCompleted();
  return readBack(*out);
}

std::optional<RenderEngine::Image> RenderEngine::render(Loaded& loaded, const Edit& edit,
                                                        int64_t outW, int64_t outH,
                                                        std::optional<Window> window,
                                                        bool fullRes) {
  return developImage(loaded, edit, outW, outH, window, fullRes);
}

std::optional<RenderEngine::ImageWithHistogram> RenderEngine::renderWithHistogram(
    Loaded& loaded, const Edit& edit, int64_t outW, int64_t outH, std::optional<Window> window,
    bool fullRes) {
  auto image = developImage(loaded, edit, outW, outH, window, fullRes);
  if (!image) return std::nullopt;
  Histogram h = histogram(image->bytes, image->width, image->height);
  return ImageWithHistogram{std::move(*image), std::move(h)};
}

RenderEngine::ExportPlan RenderEngine::exportPlan(std::pair<int64_t, int64_t> fullSize,
                                                  std::pair<int64_t, int64_t> halfSize,
                                                  const Edit& edit, int64_t maxPixel) {
  int64_t cw = wholePart(edit.cropW * double(fullSize.first));
  int64_t ch = wholePart(edit.cropH * double(fullSize.second));
  const int64_t longer = std::max(cw, ch);
  if (maxPixel >= 1 && maxPixel < longer) {
    // The longer side becomes maxPixel exactly: k × side in doubles can land a hair below it
    // (512 / 561 × 561 is 511.99…), and an export asked for at 512 must not come out at 511.
    const double k = double(maxPixel) / double(longer);
    const int64_t shorter = wholePart(k * double(std::min(cw, ch)));
    if (cw >= ch) {
      cw = maxPixel;
      ch = shorter;
    } else {
      ch = maxPixel;
      cw = shorter;
    }
  }
  ExportPlan plan;
  // Larger than the crop of the camera image: developed from the full-size demosaic.
  const int64_t halfLong = std::max(wholePart(edit.cropW * double(halfSize.first)),
                                    wholePart(edit.cropH * double(halfSize.second)));
  plan.fullRes = halfLong < std::max(cw, ch);
  plan.width = std::max<int64_t>(cw, 16);
  plan.height = std::max<int64_t>(ch, 16);
  plan.window = cropWindow(edit);
  return plan;
}

std::optional<RenderEngine::Image> RenderEngine::renderForExport(Loaded& loaded, const Edit& edit,
                                                                 int64_t maxPixel) {
  std::lock_guard lock(loaded.mutex());
  const auto half = orientedSize(loaded);
  // The full size of a mosaic laid out from pixels is its camera image: its demosaic would double
  // the photo, and no recipe enlarges a photo.
  const auto full = loaded.raw->fromPixels ? half : orientedFullSize(loaded);
  const ExportPlan plan = exportPlan(full, half, edit, maxPixel);
  return developImage(loaded, edit, plan.width, plan.height, plan.window, plan.fullRes);
}

// --- Textures ---

bool RenderEngine::remakePool(std::vector<TexturePtr>& pool, const TextureDescriptor& d) const {
  TexturePtr a = makeTexture(d);
  if (!a) return false;
  TexturePtr b = makeTexture(d);
  if (!b) return false;
  pool = {std::move(a), std::move(b)};
  return true;
}

std::optional<RenderEngine::TextureWithHistogram> RenderEngine::renderTexture(
    Loaded& loaded, const Edit& edit, int64_t outW, int64_t outH, std::optional<Window> window,
    bool fullRes) {
  std::lock_guard lock(loaded.mutex());
  // One counter block per worker thread of the device, plus one shared block that a worker
  // beyond them (the thread count raised since) adds into atomically.
  const uint32_t lanes = uint32_t(std::max(1, omp_get_max_threads()));
  if (!histLanes_ || histLaneCount_ < lanes) {
    histLanes_ = device_->makeBuffer(size_t(lanes + 1) * Kernels::kHistCounters * 4);
    histLaneCount_ = histLanes_ ? lanes : 0;
  }
  if (!histLanes_ || !histBuf_) return std::nullopt;

  const bool reuse = displayPool_.size() == 2 && displayPool_[0]->width() == outW &&
                     displayPool_[0]->height() == outH;
  if (!reuse) {
    TextureDescriptor d =
        TextureDescriptor::texture2D(Compute::PixelFormat::rgba8Unorm, outW, outH);
    d.usage = Compute::shaderRead | Compute::shaderWrite;
    if (!remakePool(displayPool_, d)) return std::nullopt;
    displayIndex_ = 0;
  }

  TexturePtr tex = displayPool_[size_t(displayIndex_)];
  displayIndex_ = 1 - displayIndex_;

  auto commands = queue_->commandBuffer();
  if (!commands) return std::nullopt;
  encodeDevelop(*commands, loaded, edit, tex, window, fullRes, true, nullptr, true);
  commands->fill(histBuf_, 0);
  commands->fill(histLanes_, 0);
  // About 300,000 samples at most: a square grid with the same step on both axes.
  const int64_t ratio = (outW * outH) / 300000;
  int64_t s = std::max<int64_t>(1, int64_t(std::sqrt(double(ratio))));
  while (s * s > ratio && s > 1) --s;  // the whole part of the root, whatever the rounding
  while ((s + 1) * (s + 1) <= ratio) ++s;
  const Kernels::HistStep step{uint32_t(s), uint32_t(s)};
  auto* blocks = static_cast<uint32_t*>(histLanes_->mutableContents());
  const uint32_t laneCount = histLaneCount_;
  commands->dispatch(
      histPSO_, uint32_t((outW + s - 1) / s), uint32_t((outH + s - 1) / s),
      [tex, blocks, laneCount, step, keep = histLanes_](uint2 gid) {
        const int worker = omp_get_thread_num();
        if (worker >= 0 && uint32_t(worker) < laneCount) {
          Kernels::hist(*tex, Kernels::PlainAdd{blocks + size_t(worker) * Kernels::kHistCounters},
                        step, gid);
        } else {
          Kernels::hist(*tex,
                        Kernels::AtomicAdd{blocks + size_t(laneCount) * Kernels::kHistCounters},
                        step, gid);
        }
      });
  auto* total = static_cast<uint32_t*>(histBuf_->mutableContents());
  commands->dispatch(histPSO_, Kernels::kHistCounters, 1,
                     [blocks, laneCount, total, keep = histLanes_, sum = histBuf_](uint2 gid) {
                       Kernels::histSum(blocks, laneCount + 1, total, gid);
                     });
  commands->commit();
  commands->waitUntilCompleted();
  return TextureWithHistogram{
      tex, Histogram::fromCounters(
               {static_cast<const uint32_t*>(histBuf_->contents()), Kernels::kHistCounters})};
}

Compute::TexturePtr RenderEngine::renderFullTexture(Loaded& loaded, const Edit& edit,
                                                    const std::atomic<bool>* cancelled) {
  const auto stopped = [cancelled] { return cancelled && cancelled->load(); };
  if (stopped()) return nullptr;
  std::lock_guard lock(loaded.mutex());
  // A mosaic laid out from pixels (a rendered file, a linear DNG) is shown at its own size: its
  // camera image is the photo, and a demosaic would only double it.
  const bool fullRes = !loaded.raw->fromPixels;
  const auto [w, h] = fullRes ? orientedFullSize(loaded) : orientedSize(loaded);
  const bool reuse =
      fullPool_.size() == 2 && fullPool_[0]->width() == w && fullPool_[0]->height() == h;
  if (!reuse) {
    TextureDescriptor d =
        TextureDescriptor::texture2D(Compute::PixelFormat::rgba8Unorm, w, h, true);
    d.usage = Compute::shaderRead | Compute::shaderWrite | Compute::renderTarget;
    d.storageMode = Compute::StorageMode::gpuOnly;
    if (!remakePool(fullPool_, d)) return nullptr;
    fullPoolIndex_ = 0;
  }
  TexturePtr tex = fullPool_[size_t(fullPoolIndex_)];
  fullPoolIndex_ = 1 - fullPoolIndex_;
  auto commands = queue_->commandBuffer();
  if (!commands) return nullptr;
  // Encoding makes the full-size demosaic when the photo has none yet, which is kept either
  // way; a render cancelled meanwhile develops nothing.
  encodeDevelop(*commands, loaded, edit, tex, std::nullopt, fullRes, true, cancelled);
  if (stopped()) return nullptr;
  commands->commit();
  commands->waitUntilCompleted();
  // A pass stopped halfway left the texture partly written: no mipmaps for it, and no texture.
  if (stopped()) return nullptr;
  auto mipmaps = queue_->commandBuffer();
  if (!mipmaps) return nullptr;
  mipmaps->generateMipmaps(tex);
  mipmaps->commit();
  mipmaps->waitUntilCompleted();
  return tex;
}

void RenderEngine::releaseFullTextures() {
  fullPool_.clear();
}

Compute::TexturePtr RenderEngine::texture(const Image& from) const {
  if (from.width < 1 || from.height < 1) return nullptr;
  TextureDescriptor d =
      TextureDescriptor::texture2D(Compute::PixelFormat::rgba8Unorm, from.width, from.height, true);
  d.usage = Compute::shaderRead | Compute::renderTarget;
  d.storageMode = Compute::StorageMode::managed;
  TexturePtr t = makeTexture(d);
  if (!t) return nullptr;
  std::vector<uint8_t> rgbx = bytes(from);
  if (rgbx.empty()) return nullptr;
  // The fourth byte is ignored by the picture; opaque in the texture.
  for (size_t i = 3; i < rgbx.size(); i += 4) rgbx[i] = 255;
  if (!t->replaceRegion(t->bounds(), 0, rgbx.data(), size_t(from.width) * 4)) return nullptr;
  auto commands = queue_->commandBuffer();
  if (commands) {
    commands->generateMipmaps(t);
    commands->commit();
    commands->waitUntilCompleted();
  }
  return t;
}

std::vector<uint8_t> RenderEngine::bytes(const Image& image) {
  const size_t n = pictureBytes(image.width, image.height);
  if (n == 0) return {};
  if (image.order == Image::Order::rgbx && image.bytes.size() == n) return image.bytes;
  std::vector<uint8_t> out;
  try {
    out.assign(n, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  // Redrawn: what the picture has, in red-first order; zeros where it has nothing.
  const size_t have = std::min(n, image.bytes.size()) / 4 * 4;
  const bool swap = image.order == Image::Order::bgrx;
  for (size_t i = 0; i < have; i += 4) {
    out[i] = image.bytes[i + (swap ? 2 : 0)];
    out[i + 1] = image.bytes[i + 1];
    out[i + 2] = image.bytes[i + (swap ? 0 : 2)];
    out[i + 3] = 255;
  }
  return out;
}

// --- Drawing ---

void RenderEngine::draw(const TexturePtr& texture, const DrawTarget& target,
                        std::optional<Window> window, std::optional<Viewport> viewport, bool black,
                        bool overlays) const {
  if (!target.pixels || target.width < 1 || target.height < 1 || target.width > UINT32_MAX ||
      target.height > UINT32_MAX || target.bytesPerRow / 4 < uint64_t(target.width)) {
    return;
  }
  const Kernels::BlitTarget t{target.pixels, target.bytesPerRow, uint32_t(target.width),
                              uint32_t(target.height), target.order == Image::Order::bgrx};
  const Compute::float4 clear =
      black ? Compute::float4{0, 0, 0, 1} : Compute::float4{0.141f, 0.141f, 0.133f, 1};
  paint(texture, mipSampler_, blitParams(overlays && clipWarning.load(), window), t, viewport,
        clear);
}

std::optional<RenderEngine::Image> RenderEngine::drawOffscreen(const TexturePtr& texture,
                                                               int64_t width, int64_t height,
                                                               std::optional<Window> window) const {
  // The picture stands for a bgra8Unorm texture: the device's limits apply to it.
  if (width < 1 || height < 1 || width > UINT32_MAX || height > UINT32_MAX ||
      width > device_->limits().maxTexels / height) {
    return std::nullopt;
  }
  Image image;
  image.width = width;
  image.height = height;
  image.order = Image::Order::bgrx;
  try {
    image.bytes.resize(pictureBytes(width, height));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const Kernels::BlitTarget t{image.bytes.data(), size_t(width) * 4, uint32_t(width),
                              uint32_t(height), true};
  paint(texture, mipSampler_, blitParams(clipWarning.load(), window), t, std::nullopt,
        {0, 0, 0, 1});
  return image;
}

// --- Queries ---

std::array<uint8_t, 3> RenderEngine::readPixel(const TexturePtr& texture, int64_t x, int64_t y) {
  if (!texture) return {0, 0, 0};
  const uint32_t cx = uint32_t(Compute::clampIndex(x, texture->width()));
  const uint32_t cy = uint32_t(Compute::clampIndex(y, texture->height()));
  uint8_t texel[16] = {};
  texture->getBytes(texel, sizeof(texel), {cx, cy, 0, 1, 1, 1});
  return {texel[0], texel[1], texel[2]};
}

std::optional<RenderEngine::Window> RenderEngine::cropWindow(const Edit& edit) {
  if (!edit.hasCrop()) return std::nullopt;
  return Window{{float(edit.cropX), float(edit.cropY)}, {float(edit.cropW), float(edit.cropH)}};
}

std::pair<int64_t, int64_t> RenderEngine::orientedSize(const Loaded& loaded) {
  const int64_t w = loaded.width(), h = loaded.height();
  const int64_t o = loaded.orientation();
  return o == 6 || o == 8 ? std::pair{h, w} : std::pair{w, h};
}

std::pair<int64_t, int64_t> RenderEngine::orientedFullSize(const Loaded& loaded) {
  const int64_t w = loaded.raw->width, h = loaded.raw->height;
  const int64_t o = loaded.orientation();
  return o == 6 || o == 8 ? std::pair{h, w} : std::pair{w, h};
}

std::optional<std::pair<double, double>> RenderEngine::sensorPoint(
    const Loaded& loaded, const Edit& edit, std::pair<double, double> uvw) const {
  std::lock_guard lock(loaded.mutex());
  const auto [ow, oh] = orientedSize(loaded);
  const double a = double(ow) / double(std::max<int64_t>(1, oh));
  double x = uvw.first, y = uvw.second;

  // The kernel's chain, step by step: upright, straightening, orientation, lens.
  if (edit.uprightLines.size() > 1 && edit.uprightAmount > 0 && !uprightPreview.load()) {
    const auto h =
        Upright::homography(edit.uprightLines, a, edit.uprightAmount, edit.uprightAspect);
    if (const auto inv = h ? Upright::inverse(*h) : std::nullopt) {
      const auto q = Upright::unwarp(*inv, x, y, a);
      if (!q) return std::nullopt;
      std::tie(x, y) = *q;
    }
  }
  if (edit.rotation != 0) {
    const double t = edit.rotation * std::numbers::pi / 180;
    const double dx = (x - 0.5) * a, dy = y - 0.5;
    x = 0.5 + (dx * std::cos(t) - dy * std::sin(t)) / a;
    y = 0.5 + dx * std::sin(t) + dy * std::cos(t);
  }
  switch (loaded.orientation()) {
    case 3:
      std::tie(x, y) = std::pair{1 - x, 1 - y};
      break;
    case 6:
      std::tie(x, y) = std::pair{y, 1 - x};
      break;
    case 8:
      std::tie(x, y) = std::pair{1 - y, x};
      break;
    default:
      break;
  }
  const DevParams p = params(loaded, edit);
  if (p.lensOn) {
    const double sw = p.sensorW, sh = p.sensorH, d = std::max(sw, sh);
    const double s = p.padL > 0 ? p.padL : 1;
    const double xn = (x - p.cx) * sw / (p.fx * d) * s;
    const double yn = (y - p.cy) * sh / (p.fy * d) * s;
    const double r2 = xn * xn + yn * yn;
    const double f = 1 + p.distAmt * (p.k[0] * r2 + p.k[1] * r2 * r2 + p.k[2] * r2 * r2 * r2);
    x = p.cx + xn * f * p.fx * d / sw;
    y = p.cy + yn * f * p.fy * d / sh;
  }
  if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return std::nullopt;
  return std::pair{x, y};
}

}  // namespace ZunCore
