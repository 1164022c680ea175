#include "edit/DCPProfile.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <exception>
#include <iterator>
#include <memory>

#include "edit/DefaultLook.h"
#include "raw/TIFF.h"
#include "support/Bytes.h"
#include "support/InputFile.h"
#include "support/Json.h"
#include "support/Paths.h"

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

// DNG camera-profile tags.
enum : uint16_t {
  kUniqueCameraModel = 50708,
  kColorMatrix1 = 50721,
  kColorMatrix2 = 50722,
  kCalibrationIlluminant1 = 50778,
  kCalibrationIlluminant2 = 50779,
  kProfileName = 50936,
  kHueSatMapDims = 50937,
  kHueSatMapData1 = 50938,
  kHueSatMapData2 = 50939,
  kToneCurve = 50940,
  kForwardMatrix1 = 50964,
  kForwardMatrix2 = 50965,
  kLookTableDims = 50981,
  kLookTableData = 50982,
  kHueSatMapEncoding = 51107,
  kLookTableEncoding = 51108,
  kBaselineExposureOffset = 51109,
  kDefaultBlackRender = 51110,
};

// Table dimensions beyond these are damage, not a profile: the render engine allocates a 3D
// table of dims product × 3 floats from them, so a hostile file must not choose its size.
constexpr int64_t kMaxTableDivisions = 1024;
constexpr int64_t kMaxTableEntries = int64_t(1) << 24;

// The curve resource is a short list of points; anything much larger is not it.
constexpr uint64_t kMaxCurveFileBytes = 1 << 20;
// A profile with a 90 × 30 × 30 look table is about a megabyte; one far larger is no profile
// and is not read into memory.
constexpr uint64_t kMaxProfileBytes = 64u << 20;

const char* const kCurveFileName = "curva-adobe-color-aprox.json";

std::optional<Mat3> matrixFrom(const TIFF& tiff, const TIFFEntry* e) {
  // Pairs with a zero denominator are already dropped, so a damaged matrix comes out short.
  const std::vector<double> v = tiff.rationals(e);
  if (v.size() != 9) return std::nullopt;
  std::array<float, 9> values{};
  for (size_t k = 0; k < 9; ++k) values[k] = static_cast<float>(v[k]);
  return Mat3::rows(values);
}

std::array<int64_t, 3> dimsFrom(const TIFF& tiff, const TIFFEntry* e) {
  if (!e || (e->type != 3 && e->type != 4)) return {};
  const std::vector<uint32_t> v = tiff.u32s(e);
  if (v.size() != 3) return {};
  int64_t product = 1;
  for (uint32_t d : v) {
    if (d > kMaxTableDivisions) return {};
    product *= d;  // at most 1024³, well inside 64 bits
  }
  if (product > kMaxTableEntries) return {};
  return {v[0], v[1], v[2]};
}

int64_t firstValue(const TIFF& tiff, const TIFFEntry* e) {
  const auto v = tiff.u32(e);
  return v ? int64_t(*v) : 0;
}

DCPProfile::Curve curveFrom(const std::vector<float>& v) {
  DCPProfile::Curve curve;
  if (v.size() < 4) return curve;
  curve.reserve(v.size() / 2);
  for (size_t i = 0; i + 1 < v.size(); i += 2) curve.push_back({v[i], v[i + 1]});
  return curve;
}

void asciiLower(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
}

std::string trimmed(const std::string& s) {
  const char* space = " \t\n\r\v\f";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Whether a file named for `model` is one of its own profiles rather than a longer model's:
// for "Canon EOS R5", "… R5 Adobe Standard" is, "… R50 Adobe Standard" and "… R5 Mark II …"
// are not. Only what follows the model decides; the vendors' profile names start with these.
bool isBestMatch(const std::string& stem, const std::string& lowerModel) {
  std::string lowerStem = stem;
  asciiLower(lowerStem);
  const size_t at = lowerStem.find(lowerModel);
  if (at == std::string::npos) return false;
  const std::string rest = trimmed(stem.substr(at + lowerModel.size()));
  for (const char* prefix : {"Adobe", "Camera", "Monochrome"}) {
    if (rest.starts_with(prefix)) return true;
  }
  return rest.empty();
}

std::optional<DCPProfile::Curve> curveFromText(const std::string& text) {
  const json doc = Json::parse(text);
  if (!doc.is_array() || doc.size() <= 3) return std::nullopt;
  DCPProfile::Curve curve;
  curve.reserve(doc.size());
  for (const json& entry : doc) {
    // A point needs both coordinates: a file with a shorter entry is not a curve.
    if (!entry.is_array() || entry.size() < 2) return std::nullopt;
    for (const json& number : entry) {
      if (!number.is_number()) return std::nullopt;
    }
    // Converting a double beyond the float range is undefined; such a file is no curve.
    const double x = entry[0].get<double>(), y = entry[1].get<double>();
    if (!(std::abs(x) <= FLT_MAX) || !(std::abs(y) <= FLT_MAX)) return std::nullopt;
    curve.push_back({static_cast<float>(x), static_cast<float>(y)});
  }
  return curve;
}

std::optional<DCPProfile::Curve> curveFromFile(const fs::path& path) {
  std::string text;
  try {
    text = InputFile::readText(path, kMaxCurveFileBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return curveFromText(text);
}

// The generic profile's exposure is the body's baseline alone: the curve carries the lift a
// camera file needs, on the same input a profile file without a curve of its own gets it on
// (withDefaultCurve), so the two render a photo equally bright.
std::atomic<float> gGenericBaseline{0};

// --- Colour maths helpers ---

// Weight of calibration 2 for a scene at temperature t: linear in inverse temperature from 0
// at t1 to 1 at t2, held at the ends. With t1 = t2 the quotient is ±∞ or NaN, which gives a
// step: 1 up to and including t1, 0 above.
float weightAt(float t, float t1, float t2) {
  const float tt = t <= 1000 ? 1000.0f : t;
  const float q = (1 / tt - 1 / t1) / (1 / t2 - 1 / t1);
  if (std::isnan(q)) return 1;
  const float w = std::min(q, 1.0f);
  return w < 0 ? 0 : w;
}

// McCamy's cubic estimate of a correlated colour temperature from CIE 1931 (x, y).
float mcCamy(float x, float y) {
  const float n = (x - 0.3320f) / (0.1858f - y);
  return 449 * n * n * n + 3525 * n * n + 6823.3f * n + 5520.33f;
}

struct UV {
  float u, v;
};

UV uvOf(float x, float y) {
  const float d = -2 * x + 12 * y + 3;
  return {4 * x / d, 6 * y / d};
}

std::pair<float, float> xyOf(UV p) {
  const float d = 2 * p.u - 8 * p.v + 4;
  return {3 * p.u / d, 2 * p.v / d};
}

// A point of the Planckian locus in (u, v) and the unit normal there, pointing to larger v
// (towards green) along the locus' own orientation.
struct LocusFrame {
  UV p;
  UV normal;
};

LocusFrame locusFrame(float kelvin) {
  const auto [x0, y0] = DCPProfile::planckXY(kelvin);
  const auto [x1, y1] = DCPProfile::planckXY(kelvin + 1);
  const UV p = uvOf(x0, y0);
  const UV q = uvOf(x1, y1);
  const UV d{q.u - p.u, q.v - p.v};
  float length = std::sqrt(d.u * d.u + d.v * d.v);
  if (length <= 1e-6f) length = 1e-6f;
  return {p, {d.v / length, -d.u / length}};
}

}  // namespace

// --- Reading ---

std::optional<DCPProfile> DCPProfile::load(const fs::path& path) {
  // Read whole with pread rather than mapped: a profile is small, and a file that shrinks
  // while it is read then gives an error instead of a fault.
  std::vector<uint8_t> bytes;
  try {
    bytes = InputFile::read(path, kMaxProfileBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return parse(bytes, path.stem().string());
}

std::optional<DCPProfile> DCPProfile::parse(std::span<const uint8_t> data,
                                            const std::string& fallbackName) {
  const Bytes bytes(data);
  const auto tiff = TIFF::make(bytes, 0, /*allowDCP*/ true);
  if (!tiff) return std::nullopt;
  const auto firstIfd = bytes.u32(4, tiff->le());
  if (!firstIfd) return std::nullopt;
  const TIFF::Directory dir = tiff->ifd(*firstIfd);
  auto entry = [&](uint16_t tag) { return dir.find(tag); };

  DCPProfile p;
  // A present but blank name stays blank; only a missing or unreadable one falls back.
  p.name = tiff->text(entry(kProfileName)).value_or(fallbackName);
  p.cameraModel = tiff->text(entry(kUniqueCameraModel)).value_or("");
  p.colorMatrix1 = matrixFrom(*tiff, entry(kColorMatrix1));
  p.colorMatrix2 = matrixFrom(*tiff, entry(kColorMatrix2));
  p.forwardMatrix1 = matrixFrom(*tiff, entry(kForwardMatrix1));
  p.forwardMatrix2 = matrixFrom(*tiff, entry(kForwardMatrix2));
  p.illuminant1 = firstValue(*tiff, entry(kCalibrationIlluminant1));
  p.illuminant2 = firstValue(*tiff, entry(kCalibrationIlluminant2));
  p.toneCurve = curveFrom(tiff->floats(entry(kToneCurve)));
  p.hueSatDims = dimsFrom(*tiff, entry(kHueSatMapDims));
  p.hueSat1 = tiff->floats(entry(kHueSatMapData1));
  p.hueSat2 = tiff->floats(entry(kHueSatMapData2));
  p.lookDims = dimsFrom(*tiff, entry(kLookTableDims));
  p.look = tiff->floats(entry(kLookTableData));
  p.hueSatEncoding = firstValue(*tiff, entry(kHueSatMapEncoding));
  p.lookEncoding = firstValue(*tiff, entry(kLookTableEncoding));
  if (const auto offset = tiff->rationals(entry(kBaselineExposureOffset)); !offset.empty()) {
    p.baselineExposureOffset = static_cast<float>(offset.front());
  }
  p.defaultBlackRender = firstValue(*tiff, entry(kDefaultBlackRender));
  return p;
}

std::vector<fs::path> DCPProfile::installed(const std::string& model) {
  std::string lowerModel = model;
  asciiLower(lowerModel);
  std::vector<fs::path> candidates, best;
  for (const fs::path& folder : Paths::cameraRawFolders("CameraProfiles")) {
    for (const fs::path& file : Paths::filesBelow(folder)) {
      if (Paths::lowerExtension(file) != "dcp") continue;
      std::string lowerName = file.filename().string();
      asciiLower(lowerName);
      if (lowerName.find(lowerModel) == std::string::npos) continue;
      candidates.push_back(file);
      if (isBestMatch(file.stem().string(), lowerModel)) best.push_back(file);
    }
  }
  std::vector<fs::path> result = best.empty() ? std::move(candidates) : std::move(best);
  // Stable, so that of two files with the same name the user's folder's comes first.
  std::stable_sort(result.begin(), result.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return result;
}

std::pair<DCPProfile, bool> DCPProfile::withDefaultCurve(DCPProfile profile,
                                                         const std::string& model) {
  return withDefaultCurve(std::move(profile), model, adobeColorCurve());
}

std::pair<DCPProfile, bool> DCPProfile::withDefaultCurve(DCPProfile profile,
                                                         const std::string& model,
                                                         const std::optional<Curve>& resource) {
  if (profile.toneCurve.size() > 1) return {std::move(profile), false};
  if (resource) {
    profile.toneCurve = *resource;
    return {std::move(profile), true};
  }
  // Without the resource, borrow the camera's own "Camera Standard" look; only the first
  // such file is tried, so the choice does not depend on which of several happens to load.
  for (const fs::path& file : installed(model)) {
    if (file.filename().string().find("Camera Standard") == std::string::npos) continue;
    if (auto standard = load(file); standard && standard->toneCurve.size() > 1) {
      profile.toneCurve = std::move(standard->toneCurve);
      return {std::move(profile), true};
    }
    break;
  }
  return {std::move(profile), false};
}

// The shipped curve is our own, fitted, not taken from any product. It works on linear values
// (the working space after the exposure and the body's baseline), and its 33 points, on
// x = (i/32)² so that the shadows get most of them, sample
//   y = (1 + kᶜ)·uᶜ / (uᶜ + kᶜ),  u = max(0, x − d) / (1 − d),
// with d = 0.00582, k = 0.2819 and c = 1.681: a black point that takes back the engine's
// neutral shadow pedestal (0.0045), then a log-logistic rise, the shape of a film's or a
// camera's own rendering: c stops out per stop in at the bottom, half of that at k, easing
// into a shoulder that rolls into white instead of clipping. Linear 0.05 comes out at 0.048,
// 0.17 at 0.32, 0.5 at 0.81. The three numbers were fitted (bench_look --fit) so that the
// default development of the two camera files we have with their makers' renderings, a Canon
// EOS 30D CR2 with its camera JPEG and a 6D DNG with Camera Raw's preview, matches those
// renderings; refitted with the look table made for the curve (DefaultLook) and synthetic
// colour charts of three more bodies, they moved by less than 1 % and were kept. Three numbers
// shared by every camera rather than points shaped to two pictures. The curve before it was a
// gentle S drawn as if on encoded values: on linear ones it sat below the diagonal up to 0.45, so
// it darkened every midtone (the 30D came out 9.7 L* darker than its JPEG, and flat).
const std::optional<DCPProfile::Curve>& DCPProfile::adobeColorCurve() {
  static const std::optional<Curve> curve = []() -> std::optional<Curve> {
    // The program's own copy first, as an application bundle's resource would be; the files
    // serve a build made without it.
    if (auto own = curveFromText(kBuiltInCurve)) return own;
    std::vector<fs::path> candidates{fs::path("assets") / kCurveFileName};
#ifdef ZUN_SOURCE_ASSETS
    candidates.push_back(fs::path(ZUN_SOURCE_ASSETS) / kCurveFileName);
#endif
    return readCurve(candidates);
  }();
  return curve;
}

std::optional<DCPProfile::Curve> DCPProfile::readCurve(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (auto curve = curveFromFile(candidate)) return curve;
  }
  return std::nullopt;
}

DCPProfile DCPProfile::fromLibRaw(const CamXYZ& camXYZ) {
  DCPProfile p;
  p.name = "Matriz LibRaw";
  Mat3 m;
  m.m = camXYZ;
  p.colorMatrix1 = m;
  p.colorMatrix2 = m;
  p.illuminant1 = 17;
  p.illuminant2 = 21;
  return p;
}

DCPProfile DCPProfile::generic(const CamXYZ& camXYZ) {
  return generic(camXYZ, adobeColorCurve());
}

DCPProfile DCPProfile::generic(const CamXYZ& camXYZ, const std::optional<Curve>& resource) {
  DCPProfile p = fromLibRaw(camXYZ);
  p.name = "Genérico";
  // Without the curve there is nothing for the look table to correct.
  if (resource) DefaultLook::give(p, *resource);
  p.baselineExposureOffset = genericBaseline();
  return p;
}

float DCPProfile::genericBaseline() {
  return gGenericBaseline.load(std::memory_order_relaxed);
}

void DCPProfile::setGenericBaseline(float stops) {
  gGenericBaseline.store(stops, std::memory_order_relaxed);
}

std::vector<float> DCPProfile::toneLUT(int n) const {
  std::vector<float> lut;
  if (toneCurve.size() < 2 || n <= 0) return lut;
  lut.reserve(size_t(n));
  const size_t lastSegment = toneCurve.size() - 2;
  size_t k = 0;
  for (int i = 0; i < n; ++i) {
    // A single sample is taken at the curve's start rather than at 0/0.
    const float x = n == 1 ? 0.0f : float(i) / float(n - 1);
    // Inputs only grow, so the segment pointer only moves forward.
    while (k < lastSegment && toneCurve[k + 1].x < x) ++k;
    const CurvePoint& a = toneCurve[k];
    const CurvePoint& b = toneCurve[k + 1];
    float t = 0;
    if (b.x > a.x) t = std::clamp((x - a.x) / (b.x - a.x), 0.0f, 1.0f);
    lut.push_back(a.y + t * (b.y - a.y));
  }
  return lut;
}

// --- Colour maths ---

const Mat3& DCPProfile::bradfordD50toD65() {
  static const Mat3 m = Mat3::rows({0.9555766f, -0.0230393f, 0.0631636f,  //
                                    -0.0282895f, 1.0099416f, 0.0210077f,  //
                                    0.0122982f, -0.0204830f, 1.3299098f});
  return m;
}

const Mat3& DCPProfile::xyzD65ToSRGB() {
  static const Mat3 m = Mat3::rows({3.2404542f, -1.5371385f, -0.4985314f,  //
                                    -0.9692660f, 1.8760108f, 0.0415560f,   //
                                    0.0556434f, -0.2040259f, 1.0572252f});
  return m;
}

const Mat3& DCPProfile::xyzD50ToProPhoto() {
  static const Mat3 m = Mat3::rows({1.3459433f, -0.2556075f, -0.0511118f,  //
                                    -0.5445989f, 1.5081673f, 0.0205351f,   //
                                    0.0f, 0.0f, 1.2118128f});
  return m;
}

const Mat3& DCPProfile::proPhotoToXYZD50() {
  static const Mat3 m = Mat3::rows({0.7976749f, 0.1351917f, 0.0313534f,  //
                                    0.2880402f, 0.7118741f, 0.0000857f,  //
                                    0.0f, 0.0f, 0.8252100f});
  return m;
}

const Mat3& DCPProfile::proPhotoToSRGB() {
  static const Mat3 m = xyzD65ToSRGB() * bradfordD50toD65() * proPhotoToXYZD50();
  return m;
}

float DCPProfile::illuminantCCT(int64_t code) {
  switch (code) {
    case 17:
      return 2856;  // standard light A
    case 18:
      return 4874;  // standard light B
    case 20:
      return 5503;  // D55
    case 23:
      return 5003;  // D50
    default:
      return 6504;  // D65 (21), and what we cannot place
  }
}

std::pair<float, float> DCPProfile::planckXY(float kelvin) {
  // Kim et al.'s cubic-spline fit of the locus, valid from 1667 to 25000 K.
  const float t = std::clamp(kelvin, 1667.0f, 25000.0f);
  const float t2 = t * t, t3 = t2 * t;
  const float x = t <= 4000 ? -0.2661239e9f / t3 - 0.2343589e6f / t2 + 0.8776956e3f / t + 0.179910f
                            : -3.0258469e9f / t3 + 2.1070379e6f / t2 + 0.2226347e3f / t + 0.240390f;
  const float x2 = x * x, x3 = x2 * x;
  float y;
  if (t <= 2222) {
    y = -1.1063814f * x3 - 1.34811020f * x2 + 2.18555832f * x - 0.20219683f;
  } else if (t <= 4000) {
    y = -0.9549476f * x3 - 1.37418593f * x2 + 2.09137015f * x - 0.16748867f;
  } else {
    y = 3.0817580f * x3 - 5.87338670f * x2 + 3.75112997f * x - 0.37001483f;
  }
  return {x, y};
}

Vec3 DCPProfile::whiteXYZ(float kelvin, float tint) {
  const LocusFrame f = locusFrame(kelvin);
  const float shift = tint / -150 * 0.03f;
  const auto [x, y] = xyOf({f.p.u + f.normal.u * shift, f.p.v + f.normal.v * shift});
  return {x / y, 1, (1 - x - y) / y};
}

float DCPProfile::illuminantWeight(const Vec3& cameraNeutral) const {
  if (!colorMatrix1 || !colorMatrix2) return 1;
  const float t1 = illuminantCCT(illuminant1), t2 = illuminantCCT(illuminant2);
  // A fixed four passes: each estimate of the scene's temperature refines the blend it was
  // made with. The result is continuous in the neutral, which a convergence test would break.
  float w = 0.5f;
  for (int pass = 0; pass < 4; ++pass) {
    const Vec3 xyz = Mat3::blend(*colorMatrix1, *colorMatrix2, w).inverse() * cameraNeutral;
    const float s = xyz[0] + xyz[1] + xyz[2];
    if (!(s > 0)) break;
    w = weightAt(mcCamy(xyz[0] / s, xyz[1] / s), t1, t2);
  }
  return w;
}

Mat3 DCPProfile::cameraToProPhoto(const Vec3& cameraNeutral, bool useForward) const {
  const float w = illuminantWeight(cameraNeutral);
  if (useForward && (forwardMatrix1 || forwardMatrix2)) {
    const Mat3& f1 = forwardMatrix1 ? *forwardMatrix1 : *forwardMatrix2;
    const Mat3& f2 = forwardMatrix2 ? *forwardMatrix2 : *forwardMatrix1;
    return xyzD50ToProPhoto() * Mat3::blend(f1, f2, w);
  }
  if (!colorMatrix1 && !colorMatrix2) return Mat3::identity();
  const Mat3& c1 = colorMatrix1 ? *colorMatrix1 : *colorMatrix2;
  const Mat3& c2 = colorMatrix2 ? *colorMatrix2 : *colorMatrix1;
  // White-balanced camera RGB to XYZ, then the scene white carried onto D50 by Bradford's
  // adaptation, the one the output takes back from D50 to the sRGB white. A plain scaling of
  // XYZ here would take a daylight scene's colours to D50 by one rule and back by another:
  // its neutrals come through, its blues come out towards magenta, its yellows towards green.
  const Mat3 a = Mat3::blend(c1, c2, w).inverse() * Mat3::diag(cameraNeutral);
  const Vec3 white = a * Vec3{1, 1, 1};
  static const Mat3 cone = Mat3::rows({0.8951f, 0.2664f, -0.1614f,  //
                                       -0.7502f, 1.7135f, 0.0367f,  //
                                       0.0389f, -0.0685f, 1.0296f});
  static const Vec3 d50 = cone * Vec3{0.9642f, 1, 0.8249f};
  const Vec3 src = cone * white;
  const Mat3 s =
      cone.inverse() * Mat3::diag({d50[0] / src[0], d50[1] / src[1], d50[2] / src[2]}) * cone;
  return xyzD50ToProPhoto() * s * a;
}

namespace {

// The colour-matrix pair the white-balance conversions blend: one matrix serves as both when
// the other is missing, the identity when both are.
std::pair<Mat3, Mat3> colorPair(const DCPProfile& p) {
  if (!p.colorMatrix1 && !p.colorMatrix2) return {Mat3::identity(), Mat3::identity()};
  const Mat3& c1 = p.colorMatrix1 ? *p.colorMatrix1 : *p.colorMatrix2;
  const Mat3& c2 = p.colorMatrix2 ? *p.colorMatrix2 : *p.colorMatrix1;
  return {c1, c2};
}

}  // namespace

std::pair<float, float> DCPProfile::kelvinTint(const Vec3& cameraNeutral) const {
  const auto [c1, c2] = colorPair(*this);
  const float t1 = illuminantCCT(illuminant1), t2 = illuminantCCT(illuminant2);
  float kelvin = 5000, offset = 0, w = 0.5f;
  for (int pass = 0; pass < 5; ++pass) {
    const Vec3 xyz = Mat3::blend(c1, c2, w).inverse() * cameraNeutral;
    const float s = xyz[0] + xyz[1] + xyz[2];
    if (!(s > 0)) break;
    const float x = xyz[0] / s, y = xyz[1] / s;
    kelvin = std::clamp(mcCamy(x, y), 1667.0f, 25000.0f);
    const LocusFrame f = locusFrame(kelvin);
    const UV uv = uvOf(x, y);
    offset = (uv.u - f.p.u) * f.normal.u + (uv.v - f.p.v) * f.normal.v;
    w = weightAt(kelvin, t1, t2);
  }
  return {kelvin, offset / -0.03f * 150};
}

Vec3 DCPProfile::cameraNeutral(float kelvin, float tint) const {
  const Vec3 xyz = whiteXYZ(kelvin, tint);
  const float w = weightAt(kelvin, illuminantCCT(illuminant1), illuminantCCT(illuminant2));
  const auto [c1, c2] = colorPair(*this);
  const Vec3 n = Mat3::blend(c1, c2, w) * xyz;
  const float g = n[1] <= 1e-6f ? 1e-6f : n[1];
  return {n[0] / g, n[1] / g, n[2] / g};
}

}  // namespace ZunCore
