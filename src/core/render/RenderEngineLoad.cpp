// Loading a photo into the engine: the mosaic, the half-size camera image, the camera's colour
// data, the blurred luminance images, and the lookup textures of profile, look and curve.

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "render/RenderEngine.h"
#include "render/kernels/LogLum.h"
#include "render/kernels/LogLumLanes.h"
#include "render/kernels/Mosaic.h"
#include "render/kernels/MosaicLanes.h"

namespace ZunCore {

using Compute::TextureDescriptor;
using Compute::uint2;

namespace {

constexpr uint32_t kReadWrite = Compute::shaderRead | Compute::shaderWrite;

TextureDescriptor privateImage(Compute::PixelFormat format, int64_t width, int64_t height) {
  TextureDescriptor d = TextureDescriptor::texture2D(format, width, height);
  d.usage = kReadWrite;
  d.storageMode = Compute::StorageMode::gpuOnly;
  return d;
}

bool fits32(int64_t v) {
  return v >= 0 && v <= INT32_MAX;
}

// The decoder promises a consistent mosaic; one that is not (a damaged merge, a bug) must not
// make a kernel read outside the samples, so it is refused like an allocation that failed.
bool usableMosaic(const RawImage& raw) {
  if (!fits32(raw.rawWidth) || !fits32(raw.rawHeight) || !fits32(raw.left) || !fits32(raw.top) ||
      !fits32(raw.width) || !fits32(raw.height)) {
    return false;
  }
  if (raw.left + raw.width > raw.rawWidth || raw.top + raw.height > raw.rawHeight) return false;
  if (uint64_t(raw.data.size()) < uint64_t(raw.rawWidth) * uint64_t(raw.rawHeight)) return false;
  return std::all_of(raw.cfa.begin(), raw.cfa.end(), [](int c) { return c >= 0 && c <= 3; });
}

}  // namespace

Kernels::SPParams RenderEngine::mosaicParams(const RawImage& raw, int64_t outW, int64_t outH) {
  Kernels::SPParams p;
  p.rawWidth = int32_t(raw.rawWidth);
  p.left = int32_t(raw.left);
  p.top = int32_t(raw.top);
  p.outW = int32_t(outW);
  p.outH = int32_t(outH);
  for (int i = 0; i < 4; ++i) {
    p.cfa[i] = raw.cfa[i];
    p.black[i] = raw.black[i];
  }
  p.white = raw.white;
  return p;
}

namespace {

// Camera RGB to linear sRGB: the camera's XYZ-to-camera matrix times sRGB-to-XYZ (D65) gives
// sRGB-to-camera; its rows are scaled to sum to 1 so that sRGB white is camera (1, 1, 1),
// then inverted.
Mat3 camToRGBOf(const DCPProfile::CamXYZ& camXYZ) {
  Mat3 xyzToCam;
  xyzToCam.m = camXYZ;
  const Mat3 srgbToXYZ = Mat3::rows({0.4124f, 0.3576f, 0.1805f,  //
                                     0.2126f, 0.7152f, 0.0722f,  //
                                     0.0193f, 0.1192f, 0.9505f});
  Mat3 srgbToCam = xyzToCam * srgbToXYZ;
  for (auto& row : srgbToCam.m) {
    const float sum = row[0] + row[1] + row[2];
    for (float& v : row) v /= sum;
  }
  return srgbToCam.inverse();
}

// The camera's multipliers normalised to green 1 (a missing green counts as 1).
Vec3 asShotMultipliers(const std::array<float, 4>& camMul) {
  const float g = camMul[1] > 0 ? camMul[1] : 1.0f;
  return {camMul[0] / g, 1.0f, camMul[2] / g};
}

std::pair<float, float> kelvinTintOf(const DCPProfile& profile, const Vec3& wb) {
  return profile.kelvinTint({1.0f / wb[0], 1.0f, 1.0f / wb[2]});
}

// Profile and look tables hold thousands of entries, not millions; anything beyond these
// bounds is a damaged or hostile file and gets no table (checked before any allocation).
constexpr int64_t kMaxTableTexels = int64_t(1) << 22;
constexpr int64_t kMaxLookDivisions = 128;

}  // namespace

std::shared_ptr<RenderEngine::Loaded> RenderEngine::load(std::shared_ptr<RawImage> raw) {
  if (!raw || !usableMosaic(*raw)) throw RenderError::texture();

  // 1. The mosaic goes to the device as it is: the buffer is a view of the decoder's samples,
  // which it keeps alive, so a 45-megapixel photo costs no second copy of its 90 MB.
  const size_t samples = size_t(raw->rawWidth) * size_t(raw->rawHeight);
  Compute::BufferPtr rawBuf =
      device_->makeBuffer(std::shared_ptr<const void>(raw, raw->data.data()), raw->data.data(),
                          samples * sizeof(uint16_t));
  if (!rawBuf) throw RenderError::texture();

  // 2. The half-size camera image.
  const int64_t w = raw->width / 2, h = raw->height / 2;
  TexturePtr camTex = makeTexture(privateImage(Compute::PixelFormat::rgba16Float, w, h));
  if (!camTex) throw RenderError::texture();

  // 3, 4. Bin the mosaic into it.
  const Kernels::SPParams params = mosaicParams(*raw, w, h);
  {
    auto cb = queue_->commandBuffer();
    const auto* mosaic = static_cast<const uint16_t*>(rawBuf->contents());
    cb->dispatchThreadgroups(
        superpixelPSO_, uint32_t(w), uint32_t(h),
        [mosaic, params, out = camTex, keep = rawBuf](uint32_t x0, uint32_t y0) {
          Kernels::superpixelLanes(mosaic, params, *out, x0, y0, Compute::threadgroupSide,
                                   Compute::threadgroupSide);
        });
    cb->commit();
    cb->waitUntilCompleted();
  }

  // 5–7. Colour data, and the Loaded.
  const Mat3 camToRGB = camToRGBOf(raw->camXYZ);
  const Vec3 wb = asShotMultipliers(raw->camMul);
  std::shared_ptr<Loaded> loaded(new Loaded(raw, camTex, camToRGB, wb, rawBuf));

  // 8, 9. Airlight and the blurred luminance images; a blur that cannot be made stays absent.
  loaded->airlight = airlight(*raw);
  auto [blurSmall, blurLarge, blurLocal] = loadBlurs(camTex);
  loaded->blurSmall = std::move(blurSmall);
  loaded->blurLarge = std::move(blurLarge);
  loaded->blurLocal = std::move(blurLocal);

  // 10. The as-shot temperature under the camera's own matrix.
  std::tie(loaded->asShotKelvin, loaded->asShotTint) =
      kelvinTintOf(DCPProfile::fromLibRaw(raw->camXYZ), wb);
  return loaded;
}

std::shared_ptr<RenderEngine::Loaded> RenderEngine::reload(Loaded& old,
                                                           std::shared_ptr<RawImage> raw) {
  std::shared_ptr<Loaded> fresh = load(std::move(raw));
  std::lock_guard lock(old.mutex_);
  fresh->profile = old.profile;
  fresh->useForward = old.useForward;
  fresh->toneTex = old.toneTex;
  fresh->lookTex = old.lookTex;
  fresh->hueSatTex = old.hueSatTex;
  // The white balance the photographer sees must not jump because the re-prepared mosaic's
  // multipliers came out slightly different.
  fresh->asShotKelvin = old.asShotKelvin;
  fresh->asShotTint = old.asShotTint;
  fresh->curveTex = old.curveTex;
  fresh->curveKey = old.curveKey;
  fresh->skinMask = old.skinMask;
  fresh->skinTex = old.skinTex;
  fresh->layerMasks = old.layerMasks;
  fresh->layerMaskTex = old.layerMaskTex;
  fresh->personCount = old.personCount;
  fresh->lens = old.lens;
  fresh->lensName = old.lensName;
  fresh->iso = old.iso;
  fresh->turns = old.turns;
  fresh->look = old.look;
  fresh->lookRGBTex = old.lookRGBTex;
  return fresh;
}

Compute::TexturePtr RenderEngine::blurredLogLum(const TexturePtr& source, int scale, float sigma,
                                                bool bilateral) {
  if (!source) return nullptr;
  scale = std::max(scale, 1);
  const int64_t w = std::max<int64_t>(8, source->width() / scale);
  const int64_t h = std::max<int64_t>(8, source->height() / scale);
  TexturePtr a = makeTexture(privateImage(Compute::PixelFormat::r16Float, w, h));
  TexturePtr b = makeTexture(privateImage(Compute::PixelFormat::r16Float, w, h));
  if (!a || !b) return nullptr;

  auto cb = queue_->commandBuffer();
  const Compute::Sampler s = sampler_;
  // Every pass runs a threadgroup a call, across vector lanes.
  constexpr uint32_t side = Compute::threadgroupSide;
  cb->dispatchThreadgroups(lumPSO_, uint32_t(w), uint32_t(h),
                           [source, a, s](uint32_t x0, uint32_t y0) {
                             Kernels::loglumLanes(*source, *a, s, x0, y0, side, side);
                           });
  TexturePtr result;
  if (bilateral) {
    const Compute::float2 p{sigma, 0.8f};
    cb->dispatchThreadgroups(bilatPSO_, uint32_t(w), uint32_t(h),
                             [a, b, p](uint32_t x0, uint32_t y0) {
                               Kernels::bilat2dLanes(*a, *b, p, x0, y0, side, side);
                             });
    result = b;
  } else {
    const Compute::float2 horizontal{sigma, 0}, vertical{sigma, 1};
    cb->dispatchThreadgroups(blurPSO_, uint32_t(w), uint32_t(h),
                             [a, b, horizontal](uint32_t x0, uint32_t y0) {
                               Kernels::blur1dLanes(*a, *b, horizontal, x0, y0, side, side);
                             });
    cb->dispatchThreadgroups(blurPSO_, uint32_t(w), uint32_t(h),
                             [a, b, vertical](uint32_t x0, uint32_t y0) {
                               Kernels::blur1dLanes(*b, *a, vertical, x0, y0, side, side);
                             });
    result = a;
  }
  cb->commit();
  cb->waitUntilCompleted();
  return result;
}

std::array<Compute::TexturePtr, 3> RenderEngine::loadBlurs(const TexturePtr& camTex) {
  if (!camTex) return {};
  const int64_t sw = std::max<int64_t>(8, camTex->width() / 2);
  const int64_t sh = std::max<int64_t>(8, camTex->height() / 2);
  const int64_t ew = std::max<int64_t>(8, camTex->width() / 8);
  const int64_t eh = std::max<int64_t>(8, camTex->height() / 8);
  // The small blur's two images; the log luminance at an eighth, which the large blur's second
  // pass then overwrites with its result once the bilateral filter has read it; the large
  // blur's first pass; the bilateral result.
  const TexturePtr smallA = makeTexture(privateImage(Compute::PixelFormat::r16Float, sw, sh));
  const TexturePtr smallB = makeTexture(privateImage(Compute::PixelFormat::r16Float, sw, sh));
  const TexturePtr eighth = makeTexture(privateImage(Compute::PixelFormat::r16Float, ew, eh));
  const TexturePtr largeB = makeTexture(privateImage(Compute::PixelFormat::r16Float, ew, eh));
  const TexturePtr local = makeTexture(privateImage(Compute::PixelFormat::r16Float, ew, eh));
  if (!smallA || !smallB || !eighth || !largeB || !local) {
    // Short of memory: one image at a time, each left absent when it cannot be made.
    return {blurredLogLum(camTex, 2, 2, false), blurredLogLum(camTex, 8, 6, false),
            blurredLogLum(camTex, 8, 10, true)};
  }
  constexpr uint32_t side = Compute::threadgroupSide;
  const auto groups = [](int64_t w, int64_t h) {
    return uint32_t((w + side - 1) / side * ((h + side - 1) / side));
  };
  // Threadgroup `g` of a w-wide image: its top-left corner.
  const auto corner = [](uint32_t g, int64_t w) {
    const uint32_t across = uint32_t((w + side - 1) / side);
    return std::pair<uint32_t, uint32_t>{g % across * side, g / across * side};
  };
  const uint32_t smallGroups = groups(sw, sh), eighthGroups = groups(ew, eh);
  const Compute::Sampler s = sampler_;
  const Compute::float2 smallH{2, 0}, smallV{2, 1}, largeH{6, 0}, largeV{6, 1}, bilat{10, 0.8f};
  const int threads = Compute::dispatchThreads();
  auto cb = queue_->commandBuffer();
  cb->dispatchTasks(lumPSO_, smallGroups + eighthGroups, threads, [=](uint32_t g, int) {
    if (g < smallGroups) {
      const auto [x0, y0] = corner(g, sw);
      Kernels::loglumLanes(*camTex, *smallA, s, x0, y0, side, side);
    } else {
      const auto [x0, y0] = corner(g - smallGroups, ew);
      Kernels::loglumLanes(*camTex, *eighth, s, x0, y0, side, side);
    }
  });
  cb->dispatchTasks(blurPSO_, smallGroups + 2 * eighthGroups, threads, [=](uint32_t g, int) {
    if (g < smallGroups) {
      const auto [x0, y0] = corner(g, sw);
      Kernels::blur1dLanes(*smallA, *smallB, smallH, x0, y0, side, side);
    } else if (g < smallGroups + eighthGroups) {
      const auto [x0, y0] = corner(g - smallGroups, ew);
      Kernels::blur1dLanes(*eighth, *largeB, largeH, x0, y0, side, side);
    } else {
      const auto [x0, y0] = corner(g - smallGroups - eighthGroups, ew);
      Kernels::bilat2dLanes(*eighth, *local, bilat, x0, y0, side, side);
    }
  });
  cb->dispatchTasks(blurPSO_, smallGroups + eighthGroups, threads, [=](uint32_t g, int) {
    if (g < smallGroups) {
      const auto [x0, y0] = corner(g, sw);
      Kernels::blur1dLanes(*smallB, *smallA, smallV, x0, y0, side, side);
    } else {
      const auto [x0, y0] = corner(g - smallGroups, ew);
      Kernels::blur1dLanes(*largeB, *eighth, largeV, x0, y0, side, side);
    }
  });
  cb->commit();
  cb->waitUntilCompleted();
  return {smallA, eighth, local};
}

void RenderEngine::setProfile(Loaded& loaded, std::optional<DCPProfile> profile, bool useForward) {
  std::lock_guard lock(loaded.mutex_);
  // A rendered file is already in sRGB; a camera profile would colour it twice.
  if (loaded.raw->isRendered) profile.reset();
  loaded.profile = std::move(profile);
  loaded.useForward = useForward;
  loaded.toneTex.reset();
  loaded.lookTex.reset();
  loaded.hueSatTex.reset();

  std::optional<DCPProfile> matrixOnly;
  if (!loaded.profile) matrixOnly = DCPProfile::fromLibRaw(loaded.raw->camXYZ);
  const DCPProfile& asked = loaded.profile ? *loaded.profile : *matrixOnly;
  std::tie(loaded.asShotKelvin, loaded.asShotTint) = kelvinTintOf(asked, loaded.wbAsShot);
  if (!loaded.profile) return;
  const DCPProfile& p = *loaded.profile;

  const std::vector<float> tone = p.toneLUT(1024);
  if (!tone.empty()) {
    TextureDescriptor d =
        TextureDescriptor::texture1D(Compute::PixelFormat::r32Float, int64_t(tone.size()));
    if (TexturePtr t = makeTexture(d)) {
      t->replaceRegion(t->bounds(), 0, tone.data(), tone.size() * sizeof(float));
      loaded.toneTex = t;
    }
  }
  loaded.lookTex = profileTable(p.lookDims, p.look);
  // The two maps are not blended by temperature: the first serves, or the second alone.
  loaded.hueSatTex = profileTable(p.hueSatDims, p.hueSat1.empty() ? p.hueSat2 : p.hueSat1);
}

// A profile table as a 3D texture: x hue, y saturation, z value; each texel (hue shift in
// degrees, saturation scale, value scale, 0). The file stores value outermost, then hue, then
// saturation.
Compute::TexturePtr RenderEngine::profileTable(const std::array<int64_t, 3>& dims,
                                               const std::vector<float>& data) {
  const int64_t hues = dims[0], sats = dims[1], vals = dims[2];
  if (hues <= 0 || sats <= 0 || vals <= 0) return nullptr;
  if (hues > kMaxTableTexels || sats > kMaxTableTexels / hues ||
      vals > kMaxTableTexels / (hues * sats)) {
    return nullptr;
  }
  const int64_t texels = hues * sats * vals;
  if (int64_t(data.size()) < 3 * texels) return nullptr;
  TexturePtr t = makeTexture(
      TextureDescriptor::texture3D(Compute::PixelFormat::rgba32Float, hues, sats, vals));
  if (!t) return nullptr;
  std::vector<float> texelData(size_t(texels) * 4, 0.0f);
  for (int64_t v = 0; v < vals; ++v) {
    for (int64_t h = 0; h < hues; ++h) {
      for (int64_t s = 0; s < sats; ++s) {
        const float* src = &data[size_t(3 * ((v * hues + h) * sats + s))];
        float* dst = &texelData[size_t(4 * ((v * sats + s) * hues + h))];
        std::copy(src, src + 3, dst);
      }
    }
  }
  t->replaceRegion(t->bounds(), 0, texelData.data(), size_t(hues) * 16, size_t(hues * sats) * 16);
  return t;
}

void RenderEngine::setLook(Loaded& loaded, std::optional<LookProfile> look) {
  std::lock_guard lock(loaded.mutex_);
  loaded.look = std::move(look);
  loaded.lookRGBTex.reset();
  if (!loaded.look || loaded.look->divisions <= 1) return;
  const int64_t n = loaded.look->divisions;
  const std::vector<float>& deltas = loaded.look->deltas;
  if (n > kMaxLookDivisions || int64_t(deltas.size()) < 3 * n * n * n) return;
  TexturePtr t =
      makeTexture(TextureDescriptor::texture3D(Compute::PixelFormat::rgba32Float, n, n, n));
  if (!t) return;
  // The deltas run with the first axis fastest, as the texture's texels do.
  std::vector<float> texelData(size_t(n * n * n) * 4, 0.0f);
  for (int64_t i = 0; i < n * n * n; ++i) {
    std::copy(&deltas[size_t(3 * i)], &deltas[size_t(3 * i + 3)], &texelData[size_t(4 * i)]);
  }
  t->replaceRegion(t->bounds(), 0, texelData.data(), size_t(n) * 16, size_t(n * n) * 16);
  loaded.lookRGBTex = t;
}

Compute::TexturePtr RenderEngine::curveTexture(const Edit& edit, Loaded& loaded) {
  if (edit.curve == std::vector<std::vector<double>>{{0, 0}, {1, 1}}) return nullptr;
  std::lock_guard lock(loaded.mutex_);
  if (loaded.curveTex && edit.curve == loaded.curveKey) return loaded.curveTex;
  const std::vector<float> lut = edit.curveLUT(256);
  TexturePtr t = makeTexture(TextureDescriptor::texture1D(Compute::PixelFormat::r32Float, 256));
  if (!t || lut.size() != 256) return nullptr;
  t->replaceRegion(t->bounds(), 0, lut.data(), 256 * sizeof(float));
  loaded.curveTex = t;
  loaded.curveKey = edit.curve;
  return t;
}

float RenderEngine::airlight(const RawImage& raw) {
  if (!usableMosaic(raw)) return 0.8f;
  const float black = raw.black[1];
  const float range = std::max(raw.white - black, 1.0f);
  auto isGreen = [&](int64_t x, int64_t y) {
    const int c = raw.colorAt(x, y);
    return c == 1 || c == 3;
  };
  std::array<int64_t, 256> bins{};
  int64_t total = 0;
  for (int64_t y = raw.top + 8; y < raw.top + raw.height - 8; y += 16) {
    for (int64_t x = raw.left + 8; x < raw.left + raw.width - 8; x += 16) {
      int64_t sx = x, sy = y;
      if (!isGreen(x, y)) {
        if (isGreen(x + 1, y)) {
          sx = x + 1;
        } else {
          sy = y + 1;
        }
      }
      const float v = (float(raw.data[size_t(sy * raw.rawWidth + sx)]) - black) / range * 255.0f;
      // Bounded before the conversion, so that odd levels can never overflow it.
      const int bin = int(std::trunc(std::fmin(std::fmax(v, 0.0f), 255.0f)));
      ++bins[size_t(bin)];
      ++total;
    }
  }
  if (total <= 100) return 0.8f;
  int64_t running = 0;
  for (int p = 255; p >= 1; --p) {
    running += bins[size_t(p)];
    if (running * 200 >= total) return std::max(std::min(float(p) / 255.0f, 1.0f), 0.25f);
  }
  return 0.25f;
}

}  // namespace ZunCore

namespace ZunCore {

namespace {

// The mask array's size: the camera image as displayed, long side 1024 (the brush's, the
// finest of the mask kinds), so that rasters of every kind share the array.
std::pair<int64_t, int64_t> maskArraySize(const RenderEngine::Loaded& loaded) {
  const auto [w, h] = RenderEngine::orientedSize(loaded);
  const double s = 1024.0 / double(std::max<int64_t>({w, h, 1}));
  return {std::max<int64_t>(8, int64_t(s * double(w))),
          std::max<int64_t>(8, int64_t(s * double(h)))};
}

constexpr int kMaskSlices = 8;

}  // namespace

void RenderEngine::setLayerMask(Loaded& loaded, const std::string& key, const MaskRaster& raster,
                                const Edit* inUse) {
  if (raster.width < 1 || raster.height < 1 || raster.width > 16384 || raster.height > 16384 ||
      int64_t(raster.bytes.size()) < raster.width * raster.height) {
    return;
  }
  // Renders on the render queue read the map and the array under the same lock.
  std::lock_guard lock(loaded.mutex());
  const auto [w, h] = maskArraySize(loaded);
  if (!loaded.layerMaskTex || loaded.layerMaskTex->width() != w ||
      loaded.layerMaskTex->height() != h) {
    // A quarter turn changes the array's proportions: the old masks no longer fit it.
    loaded.layerMasks.clear();
    loaded.layerMaskTex = makeTexture(Compute::TextureDescriptor::texture2DArray(
        Compute::PixelFormat::r8Unorm, w, h, kMaskSlices));
    if (!loaded.layerMaskTex) return;
  }
  int slice = -1;
  if (auto it = loaded.layerMasks.find(key); it != loaded.layerMasks.end()) slice = it->second;
  const auto firstFree = [&] {
    std::array<bool, kMaskSlices> taken{};
    for (const auto& [k, s] : loaded.layerMasks) {
      if (s >= 0 && s < kMaskSlices) taken[size_t(s)] = true;
    }
    for (int s = 0; s < kMaskSlices; ++s) {
      if (!taken[size_t(s)]) return s;
    }
    return -1;
  };
  if (slice < 0) slice = firstFree();
  if (slice < 0 && inUse) {
    // Slices of layers removed since are given back before a new key is refused.
    std::set<std::string> keys;
    for (const Layer& m : inUse->allMasks()) keys.insert(m.maskKey());
    std::erase_if(loaded.layerMasks,
                  [&](const auto& entry) { return !keys.contains(entry.first); });
    slice = firstFree();
  }
  if (slice < 0) return;
  const MaskRaster sized =
      raster.width == w && raster.height == h ? MaskRaster() : resampleMask(raster, w, h);
  const uint8_t* bytes = sized.bytes.empty() ? raster.bytes.data() : sized.bytes.data();
  const Compute::Region region{0, 0, uint32_t(slice), uint32_t(w), uint32_t(h), 1};
  ++loaded.generation_;
  if (!loaded.layerMaskTex->replaceRegion(region, 0, bytes, size_t(w), size_t(w * h))) return;
  loaded.layerMasks[key] = slice;
}

void RenderEngine::setSkinMask(Loaded& loaded, std::optional<MaskRaster> mask) {
  std::lock_guard lock(loaded.mutex());
  loaded.skinTex = nullptr;
  loaded.skinMask = std::move(mask);
  const auto& m = loaded.skinMask;
  if (!m || m->width < 1 || m->height < 1 || m->width > 16384 || m->height > 16384 ||
      int64_t(m->bytes.size()) < m->width * m->height) {
    return;
  }
  TexturePtr t = makeTexture(
      Compute::TextureDescriptor::texture2D(Compute::PixelFormat::r8Unorm, m->width, m->height));
  if (t && t->replaceRegion(t->bounds(), 0, m->bytes.data(), size_t(m->width))) loaded.skinTex = t;
}

}  // namespace ZunCore
