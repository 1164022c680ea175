// What the engine works out on the processor for one develop pass: the global parameter
// block, the white balance, the colour editor's list and the layer list. Everything here is
// rebuilt per pass from the Loaded, the settings and the view flags; nothing is cached.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>

#include "render/RenderEngine.h"

namespace ZunCore {

namespace {

// The block's float3x3 is three columns of four floats; Mat3 is stored row by row.
void putMatrix(float* dst, const Mat3& m) {
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) dst[col * 4 + row] = m[row][col];
    dst[col * 4 + 3] = 0;
  }
}

// Sliders are stored as percentages; the kernel takes hundredths.
float hundredths(double v) {
  return float(v / 100);
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The camera neutral a multiplier stands for. A multiplier of 0 (a camera that stored no
// balance for a channel) has no finite neutral, and an infinite one would turn the whole
// profile matrix into NaNs; that channel is black anyway, so it counts as neutral.
float neutralOf(float multiplier) {
  return multiplier > 0 && std::isfinite(multiplier) ? 1.0f / multiplier : 1.0f;
}

// The transfer code of the look lookup as the kernel reads it: codes 0…3 as they are, any
// other (including one too large for the block's integer) is gamma 2.2.
int32_t transferCode(int64_t code) {
  return code >= 0 && code <= 3 ? int32_t(code) : 3;
}

const Mat3& sRGBToProPhoto() {
  static const Mat3 m = DCPProfile::proPhotoToSRGB().inverse();
  return m;
}

// The corrected frame at scale s reads only inside the sensor image: the border of the frame,
// 33 points a side, mapped through the kernel's own lens formulas. A coordinate that is not a
// number counts as outside, so a damaged lens entry can only shrink the frame.
bool inside(const DevParams& p, float s) {
  const float D = std::max(p.sensorW, p.sensorH);
  auto within = [](float v) { return v >= 0.0f && v <= 1.0f; };
  auto poly = [](const float* c, float r2) {
    return c[0] * r2 + c[1] * r2 * r2 + c[2] * r2 * r2 * r2;
  };
  auto maps = [&](float x, float y) {
    const float xn = (x - p.cx) * p.sensorW / (p.fx * D) * s;
    const float yn = (y - p.cy) * p.sensorH / (p.fy * D) * s;
    const float r2 = xn * xn + yn * yn;
    const float f = 1.0f + p.distAmt * poly(p.k, r2);
    auto lands = [&](float g) {
      return within(p.cx + xn * g * p.fx * D / p.sensorW) &&
             within(p.cy + yn * g * p.fy * D / p.sensorH);
    };
    if (!lands(f)) return false;
    if (!p.caOn) return true;
    return lands(f * (1.0f + poly(p.caR, r2) * p.caR[3])) &&
           lands(f * (1.0f + poly(p.caB, r2) * p.caB[3]));
  };
  for (int i = 0; i <= 32; ++i) {
    const float t = float(i) / 32.0f;
    if (!maps(t, 0) || !maps(t, 1) || !maps(0, t) || !maps(1, t)) return false;
  }
  return true;
}

// One layer or part as the kernel reads it; `op` 0 for a layer, 1…3 for a part's operation.
LayerParams entry(const Layer& layer, int32_t op, const std::map<std::string, int>& slices) {
  LayerParams e;
  const auto kind = std::find(Layer::allKinds.begin(), Layer::allKinds.end(), layer.kind);
  e.kind = int32_t(kind - Layer::allKinds.begin());
  e.invert = layer.invert ? 1 : 0;
  e.slice = -1;
  if (layer.needsTexture()) {
    // A mask still being computed has no slice yet and renders as empty until it has one.
    const auto found = slices.find(layer.maskKey());
    if (found != slices.end()) e.slice = int32_t(found->second);
  }
  e.pad0 = op;
  e.opacity = hundredths(layer.opacity);
  e.feather = hundredths(layer.feather);
  e.cx = float(layer.cx);
  e.cy = float(layer.cy);
  e.rx = float(std::max(layer.rx, 0.005));
  e.ry = float(std::max(layer.ry, 0.005));
  e.x0 = float(layer.x0);
  e.y0 = float(layer.y0);
  e.x1 = float(layer.x1);
  e.y1 = float(layer.y1);
  e.lumLo = float(layer.lumLo);
  e.lumHi = float(layer.lumHi);
  e.lumSoft = float(std::max(layer.lumSoft, 0.005));
  e.exposure = float(layer.exposure);  // stops, like the global exposure
  e.contrast = hundredths(layer.contrast);
  e.highlights = hundredths(layer.highlights);
  e.shadows = hundredths(layer.shadows);
  e.whites = hundredths(layer.whites);
  e.blacks = hundredths(layer.blacks);
  e.temperature = hundredths(layer.temperature);
  e.tint = hundredths(layer.tint);
  e.saturation = hundredths(layer.saturation);
  e.clarity = hundredths(layer.clarity);
  e.hue = float(layer.hue);
  e.hueWidth = float(std::max(layer.hueWidth, 1.0));
  e.hueSoft = float(std::max(layer.hueSoft, 0.5));
  e.padH = hundredths(layer.dehaze);
  return e;
}

int32_t opCode(Layer::MaskOp op) {
  switch (op) {
    case Layer::MaskOp::add:
      return 1;
    case Layer::MaskOp::subtract:
      return 2;
    case Layer::MaskOp::intersect:
      return 3;
  }
  return 1;
}

// One colour-balance wheel: its tint as an (a, b) offset and its lightness change.
void putWheel(float* v, const Grade& g, double scale) {
  const double h = g.hue * std::numbers::pi / 180;
  const float a = float(scale * g.amount / 100);
  v[0] = a * std::cos(float(h));
  v[1] = a * std::sin(float(h));
  v[2] = float(0.1 * g.lum / 100);
  v[3] = 0;
}

constexpr size_t kMaxLayerEntries = 32;

}  // namespace

Vec3 RenderEngine::whiteBalance(const Loaded& loaded, const Edit& edit) const {
  std::lock_guard lock(loaded.mutex());
  if (!(edit.temperature > 0) && edit.tint == 0) return loaded.wbAsShot;
  std::optional<DCPProfile> matrixOnly;
  if (!loaded.profile) matrixOnly = DCPProfile::fromLibRaw(loaded.raw->camXYZ);
  return whiteBalance(loaded.profile ? *loaded.profile : *matrixOnly, loaded.asShotKelvin,
                      loaded.asShotTint, loaded.wbAsShot, edit);
}

Vec3 RenderEngine::whiteBalance(const DCPProfile& profile, float asShotKelvin, float asShotTint,
                                const Vec3& wbAsShot, const Edit& edit) {
  // Temperature 0 is the camera's own balance; the tint then still moves off the as-shot one.
  if (!(edit.temperature > 0) && edit.tint == 0) return wbAsShot;
  const float kelvin = edit.temperature > 0 ? float(edit.temperature) : asShotKelvin;
  const float tint = float(double(asShotTint) + edit.tint);
  const Vec3 n = profile.cameraNeutral(kelvin, tint);
  Vec3 multipliers;
  for (int i = 0; i < 3; ++i) multipliers[i] = 1.0f / std::max(n[i], 0.0001f);
  return multipliers;
}

DevParams RenderEngine::params(const Loaded& loaded, const Edit& edit) const {
  std::lock_guard lock(loaded.mutex());
  DevParams p;
  const std::optional<DCPProfile>& profile = loaded.profile;

  // 1. White balance.
  const Vec3 wb = whiteBalance(loaded, edit);
  for (int i = 0; i < 3; ++i) p.wb[i] = wb[i];
  p.wb[3] = 1;

  // 2. Matrices: a camera profile works in linear ProPhoto; without one the camera's own
  // matrix goes straight to linear sRGB.
  if (profile) {
    const Vec3 neutral{neutralOf(wb[0]), neutralOf(wb[1]), neutralOf(wb[2])};
    putMatrix(p.m, profile->cameraToProPhoto(neutral, loaded.useForward));
    putMatrix(p.outM, DCPProfile::proPhotoToSRGB());
  } else {
    putMatrix(p.m, loaded.camToRGB);
    putMatrix(p.outM, Mat3::identity());
  }

  // 3. Exposure, with the baseline a profile's rendering expects.
  double offset = 0;
  if (profile) offset = double(profile->baselineExposureOffset) + cameraBaseline(loaded.raw->model);
  p.exposure = float(edit.exposure + offset);

  // 4. Sliders, orientation, tables, curve and skin.
  p.contrast = hundredths(edit.contrast);
  p.highlights = hundredths(edit.highlights);
  p.shadows = hundredths(edit.shadows);
  p.whites = hundredths(edit.whites);
  p.blacks = hundredths(edit.blacks);
  p.saturation = hundredths(edit.saturation);
  p.vibrance = hundredths(edit.vibrance);
  p.orientation = int32_t(loaded.orientation());
  p.hasTone = loaded.toneTex ? 1 : 0;
  p.hasLook = loaded.lookTex ? 1 : 0;
  p.lookEnc = profile ? int32_t(profile->lookEncoding) : 0;
  p.hasHueSat = loaded.hueSatTex ? 1 : 0;
  p.hueSatEnc = profile ? int32_t(profile->hueSatEncoding) : 0;
  // The same test curveTexture makes, so the flag and the bound texture always agree.
  p.hasCurve = edit.curve == std::vector<std::vector<double>>{{0, 0}, {1, 1}} ? 0 : 1;
  p.clarity = hundredths(edit.clarity);
  p.texture = hundredths(edit.texture);
  const float meanHue = skinMeanHue.load(std::memory_order_relaxed);
  p.skinAmount = hundredths(edit.skinAmount);
  p.skinHueDelta = float(edit.skinTarget - double(meanHue));
  p.skinMeanHue = meanHue;
  p.skinUniformity = hundredths(edit.skinUniformity);
  p.skinChroma = hundredths(edit.skinChroma);
  p.isolate = isolateSkin.load(std::memory_order_relaxed) ? 1 : 0;
  p.hasSkin = loaded.skinTex ? 1 : 0;

  // 5. The block's defaults are lens correction off. 6. Lens correction.
  if (edit.lensEnabled && loaded.lens) {
    const LCPProfile::Sub& lens = *loaded.lens;
    const auto [distortion, gainLimit] = lensDefaults(edit, loaded.lensName, loaded.iso);
    p.lensOn = 1;
    p.caOn = edit.lensCA && lens.hasCA ? 1 : 0;
    p.distAmt = lens.hasDistortion ? float(distortion / 100) : 0.0f;
    p.vigAmt = lens.hasVignette ? hundredths(edit.lensVignette) : 0.0f;
    p.gainLimit = float(gainLimit);
    p.fx = lens.fx > 0 ? lens.fx : 1.0f;
    p.fy = lens.fy > 0 ? lens.fy : p.fx;
    p.cx = lens.cx;
    p.cy = lens.cy;
    p.k[0] = lens.k1;
    p.k[1] = lens.k2;
    p.k[2] = lens.k3;
    p.k[3] = 0;
    p.vig[0] = lens.v1;
    p.vig[1] = lens.v2;
    p.vig[2] = lens.v3;
    p.vig[3] = 0;
    std::copy(lens.caR.begin(), lens.caR.end(), p.caR);
    std::copy(lens.caB.begin(), lens.caB.end(), p.caB);
    p.sensorW = float(loaded.raw->width);
    p.sensorH = float(loaded.raw->height);
    p.padL = lensAutoScale(p);
  }

  // 7. The creative look, only over a camera profile (a photo from a rendered file takes none).
  if (loaded.lookRGBTex && profile) {
    p.hasLookRGB = 1;
    const std::optional<int32_t> gammaOverride = lookGammaOverride.load();
    if (gammaOverride) {
      p.lookGamma = *gammaOverride;
    } else {
      p.lookGamma = loaded.look ? transferCode(loaded.look->gamma) : 3;
    }
    p.lookAmount = hundredths(edit.lookAmount);
    std::optional<int64_t> primaries;
    if (const std::optional<int32_t> o = lookPrimariesOverride.load()) {
      primaries = *o;
    } else if (loaded.look) {
      primaries = loaded.look->primaries;
    }
    if (primaries == 0) {
      putMatrix(p.toAdobe, DCPProfile::proPhotoToSRGB());
      putMatrix(p.fromAdobe, sRGBToProPhoto());
    } else if (primaries == 2) {
      putMatrix(p.toAdobe, Mat3::identity());
      putMatrix(p.fromAdobe, Mat3::identity());
    } else {
      putMatrix(p.toAdobe, LookProfile::proPhotoToAdobe());
      putMatrix(p.fromAdobe, LookProfile::adobeToProPhoto());
    }
  }

  // 8. The pass's own fields keep the block's defaults; encodeDevelop fills them.
  return p;
}

ColorParams RenderEngine::colorParams(const Edit& edit, bool overlays) const {
  ColorParams cp;
  int32_t previewed = -1;
  if (overlays) {
    const int32_t i = showColorRange.load(std::memory_order_relaxed);
    if (i >= 0 && size_t(i) < edit.colorRanges.size() && edit.colorRanges[size_t(i)].enabled) {
      previewed = int32_t(std::count_if(edit.colorRanges.begin(), edit.colorRanges.begin() + i,
                                        [](const ColorRange& r) { return r.enabled; }));
    }
  }

  int n = 0;
  for (const ColorRange& r : edit.colorRanges) {
    if (!r.enabled) continue;
    if (n == maxColorRangesPublic) break;
    float* a = cp.v[6 + 2 * n];
    a[0] = float(r.hue);
    a[1] = float(std::max(r.width, 1.0));
    a[2] = float(std::max(r.soft, 0.5));
    a[3] = float(std::max(r.chromaMin, 0.002));
    float* b = cp.v[7 + 2 * n];
    b[0] = float(r.dHue);
    b[1] = hundredths(r.sat);
    b[2] = hundredths(r.lum);
    b[3] = hundredths(r.uniformity);
    ++n;
  }
  cp.v[0][0] = float(n);
  cp.v[0][1] = 0;
  cp.v[0][2] = float(previewed);
  cp.v[0][3] = hundredths(edit.gradeBalance);

  putWheel(cp.v[1], edit.gradeShadows, 0.08);
  putWheel(cp.v[2], edit.gradeMids, 0.08);
  putWheel(cp.v[3], edit.gradeHighs, 0.08);
  putWheel(cp.v[4], edit.gradeGlobal, 0.06);
  const bool anyWheel = edit.gradeShadows.isActive() || edit.gradeMids.isActive() ||
                        edit.gradeHighs.isActive() || edit.gradeGlobal.isActive();
  cp.v[5][0] = anyWheel ? 1.0f : 0.0f;
  return cp;
}

float RenderEngine::cameraBaseline(const std::string& model) {
  // Checked in order: "r5 mark ii" must win before the shorter "eos r5".
  static constexpr std::pair<std::string_view, float> kTable[] = {
      {"r5m2", 0.4f},       {"r5 mark ii", 0.4f}, {"r6m2", 0.5f},
      {"r6 mark ii", 0.5f}, {"eos r5", 0.5f},     {"5d mark iv", 0.5f},
  };
  const std::string name = lowercased(model);
  for (const auto& [text, ev] : kTable) {
    if (name.find(text) != std::string::npos) return ev;
  }
  return 0.45f;
}

std::pair<double, double> RenderEngine::lensDefaults(const Edit& edit, const std::string& lensName,
                                                     int64_t iso) {
  double distortion = edit.lensDistortion;
  if (!(distortion >= 0)) {
    // This lens's profile over-corrects the noisy high-ISO frames it is used for.
    const bool sigma35 = lowercased(lensName).find("sigma 35") != std::string::npos;
    distortion = iso > 3199 && sigma35 ? 0 : 100;
  }
  double gainLimit = edit.lensGainLimit;
  if (!(gainLimit >= 0)) {
    // Brightening the corners brightens their noise too: the noisier the frame, the less.
    gainLimit = iso > 6399 ? 1 : iso > 1599 ? 2 : 3;
  }
  return {distortion, gainLimit};
}

float RenderEngine::lensAutoScale(const DevParams& p) {
  if (inside(p, 1.0f)) return 1.0f;
  // The smallest scale is never tested: below it the photographer would rather see an edge.
  float lo = 0.7f, hi = 1.0f;
  for (int i = 0; i < 16; ++i) {
    const float mid = (lo + hi) / 2;
    if (inside(p, mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::vector<LayerParams> RenderEngine::layerParams(const Loaded& loaded, const Edit& edit) const {
  std::lock_guard lock(loaded.mutex());
  std::vector<LayerParams> list;
  list.reserve(kMaxLayerEntries);
  for (const Layer& layer : edit.layers) {
    if (!layer.enabled) continue;  // its parts go with it
    if (list.size() == kMaxLayerEntries) break;
    list.push_back(entry(layer, 0, loaded.layerMasks));
    for (const Layer& part : layer.parts) {
      if (!part.enabled) continue;
      if (list.size() == kMaxLayerEntries) break;
      list.push_back(entry(part, opCode(part.op), loaded.layerMasks));
    }
  }
  return list;
}

}  // namespace ZunCore
