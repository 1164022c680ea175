#include "raw/ColourProfile.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "raw/TIFF.h"
#include "support/Cpus.h"
#include "support/SRGB.h"

namespace ZunCore::ColourProfile {
namespace {

// Real profiles are a few hundred bytes (matrix and curves) to a few hundred kilobytes (tables);
// a compressed one that inflates past this is a bomb.
constexpr size_t kMaxProfileBytes = size_t(16) << 20;

// --- Embedded profiles ----------------------------------------------------------------------

// JPEG: APP2 segments of "ICC_PROFILE\0", a 1-based sequence number and the chunk count, then
// the chunk. The walk stops at the first scan, where the headers end.
std::vector<uint8_t> fromJPEG(const Bytes& b) {
  std::map<int, std::pair<int64_t, int64_t>> chunks;  // sequence → position, length
  int count = 0;
  int64_t pos = 2;
  while (b.contains(pos, 4)) {
    if (*b.u8(pos) != 0xFF) break;
    const uint8_t marker = *b.u8(pos + 1);
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    const int64_t length = *b.u16(pos + 2, false);
    if (length < 2) break;
    if (marker == 0xE2 && length >= 16 && b.contains(pos + 4, length - 2) &&
        std::memcmp(b.at(pos + 4), "ICC_PROFILE\0", 12) == 0) {
      const int seq = *b.u8(pos + 16), n = *b.u8(pos + 17);
      if (seq < 1 || n < 1 || seq > n || (count && n != count)) return {};
      count = n;
      chunks[seq] = {pos + 18, length - 16};
    }
    pos += 2 + length;
  }
  if (count == 0 || int(chunks.size()) != count) return {};
  std::vector<uint8_t> icc;
  for (const auto& [seq, at] : chunks)
    icc.insert(icc.end(), b.at(at.first), b.at(at.first) + at.second);
  return icc;
}

// The zlib stream of an iCCP chunk, inflated up to kMaxProfileBytes.
std::vector<uint8_t> inflated(const uint8_t* data, size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::vector<uint8_t> out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (out.size() >= kMaxProfileBytes) {
      rc = Z_MEM_ERROR;
      break;
    }
    const size_t before = out.size();
    out.resize(std::min(kMaxProfileBytes, before + (size_t(64) << 10)));
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(out.size() - before);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in > 0) rc = Z_OK;  // only the output was full
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  return out;
}

// PNG: iCCP is a profile name of 1 to 79 bytes, a zero, compression method 0, then the zlib
// stream. It must come before the image data.
std::vector<uint8_t> fromPNG(const Bytes& b) {
  int64_t pos = 8;
  while (b.contains(pos, 8)) {
    const int64_t length = *b.u32(pos, false);
    if (b.isFourcc(pos + 4, "IDAT") || b.isFourcc(pos + 4, "IEND")) break;
    if (b.isFourcc(pos + 4, "iCCP")) {
      if (!b.contains(pos + 8, length)) return {};
      const uint8_t* data = b.at(pos + 8);
      const void* zero = std::memchr(data, 0, size_t(std::min<int64_t>(length, 80)));
      if (!zero) return {};
      const int64_t nameEnd = static_cast<const uint8_t*>(zero) - data;
      if (nameEnd < 1 || nameEnd + 2 > length || data[nameEnd + 1] != 0) return {};
      return inflated(data + nameEnd + 2, size_t(length - nameEnd - 2));
    }
    pos += 12 + length;
  }
  return {};
}

std::vector<uint8_t> fromTIFF(const Bytes& b) {
  const auto tiff = TIFF::make(b, 0);
  if (!tiff) return {};
  const auto first = b.u32(4, tiff->le());
  if (!first) return {};
  const TIFF::Directory ifd0 = tiff->ifd(*first);
  const TIFFEntry* e = ifd0.find(34675);
  if (!e || e->size > int64_t(kMaxProfileBytes)) return {};
  return tiff->raw(e).value_or(std::vector<uint8_t>{});
}

// --- Profiles -------------------------------------------------------------------------------

struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFree {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

// HDR signals are shown as SDR: the reference white is 1 and brighter light rolls off into the
// top quarter instead of clipping, the way a phone shows such a photo on a plain screen.
double shoulder(double x) {
  return x <= 0.75 ? x : 0.75 + 0.25 * (1 - std::exp(-(x - 0.75) / 0.25));
}

// SMPTE ST 2084, relative to the 203 cd/m² reference white of ITU-R BT.2408.
double pq(double v) {
  const double m1 = 0.1593017578125, m2 = 78.84375;
  const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double p = std::pow(std::clamp(v, 0.0, 1.0), 1 / m2);
  const double nits = 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
  return shoulder(nits / 203);
}

// ITU-R BT.2100 HLG, its inverse OETF, relative to the scene light of a 75 % signal.
double hlg(double v) {
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  const auto scene = [&](double e) {
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
  };
  return shoulder(scene(std::clamp(v, 0.0, 1.0)) / scene(0.75));
}

Curve tabulated(double (*f)(double)) {
  std::vector<float> table(4096);
  for (size_t i = 0; i < table.size(); ++i) table[i] = float(f(double(i) / (table.size() - 1)));
  return Curve(
      cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(table.size()), table.data()));
}

// Type 4: Y = (aX + b)^g for X ≥ d, else cX.
Curve piecewise(double g, double a, double b, double c, double d) {
  const cmsFloat64Number params[5] = {g, a, b, c, d};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

Curve transferCurve(int transfer) {
  switch (transfer) {
    case 1:  // BT.709 and the standards that share its curve
    case 6:
    case 11:
    case 12:
    case 14:
    case 15:
      return piecewise(1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081);
    case 7:
      return piecewise(1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0913);
    case 4:
      return Curve(cmsBuildGamma(nullptr, 2.2));
    case 5:
      return Curve(cmsBuildGamma(nullptr, 2.8));
    case 8:
      return Curve(cmsBuildGamma(nullptr, 1.0));
    case 16:
      return tabulated(pq);
    case 18:
      return tabulated(hlg);
    default:  // 13 (sRGB), unspecified and the rare rest
      return piecewise(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045);
  }
}

Profile rgbProfile(const std::array<double, 8>& xy, cmsToneCurve* curve) {
  const cmsCIExyY white{xy[6], xy[7], 1.0};
  const cmsCIExyYTRIPLE primaries{{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

constexpr std::array<double, 8> kBT709 = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};

Profile codedProfile(const Coded& c) {
  std::array<double, 8> xy = kBT709;
  const bool known = c.primaries != 2 &&
                     std::all_of(c.xy.begin(), c.xy.end(), [](float v) { return v > 0 && v < 1; });
  if (known) std::copy(c.xy.begin(), c.xy.end(), xy.begin());
  const Curve curve = transferCurve(c.transfer);
  if (!curve) return nullptr;
  return rgbProfile(xy, curve.get());
}

Profile linearSRGB() {
  const Curve linear(cmsBuildGamma(nullptr, 1.0));
  if (!linear) return nullptr;
  return rgbProfile(kBT709, linear.get());
}

// Only RGB profiles describe the three channels the decoders deliver; a CMYK profile beside
// inverted-CMYK JPEG data or a grey one beside expanded grey is left unused.
Profile sourceProfile(const Description& d) {
  if (!d.icc.empty()) {
    Profile p(cmsOpenProfileFromMem(d.icc.data(), cmsUInt32Number(d.icc.size())));
    if (!p || cmsGetColorSpace(p.get()) != cmsSigRgbData) return nullptr;
    const auto cls = cmsGetDeviceClass(p.get());
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) {
      return nullptr;
    }
    return p;
  }
  if (d.coded) return codedProfile(*d.coded);
  return nullptr;
}

// --- Transforms -----------------------------------------------------------------------------

enum class Target : char { srgb8From8 = 'a', srgb8From16 = 'b', linear16 = 'c' };

// One conversion of one description. The 1-pixel cache is off, so threads may share it.
struct Conversion {
  cmsHTRANSFORM transform = nullptr;  // null: treat the source as sRGB
  ~Conversion() {
    if (transform) cmsDeleteTransform(transform);
  }
};

// Whether a profile's colours are sRGB's: a few greys and primaries through it must land
// within a third of an 8-bit step of where they started.
bool isSRGB(cmsHPROFILE source) {
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return true;
  cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_16, srgb.get(), TYPE_RGB_16,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  if (!t) return true;
  static constexpr uint16_t probes[][3] = {
      {0, 0, 0},         {8192, 8192, 8192}, {32768, 32768, 32768}, {65535, 65535, 65535},
      {65535, 0, 0},     {0, 65535, 0},      {0, 0, 65535},         {65535, 65535, 0},
      {0, 65535, 65535}, {65535, 0, 65535},  {32768, 8192, 8192},   {8192, 32768, 49152}};
  uint16_t out[std::size(probes)][3];
  cmsDoTransform(t, probes, out, cmsUInt32Number(std::size(probes)));
  cmsDeleteTransform(t);
  for (size_t i = 0; i < std::size(probes); ++i) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(out[i][c]) - int(probes[i][c])) > 86) return false;
    }
  }
  return true;
}

std::shared_ptr<const Conversion> make(const Description& d, Target target) {
  auto conversion = std::make_shared<Conversion>();
  const Profile source = sourceProfile(d);
  if (!source || isSRGB(source.get())) return conversion;
  const Profile dest = target == Target::linear16 ? linearSRGB() : Profile(cmsCreate_sRGBProfile());
  if (!dest) return conversion;
  const cmsUInt32Number in = target == Target::srgb8From8 ? TYPE_RGBA_8 : TYPE_RGBA_16;
  const cmsUInt32Number out = target == Target::linear16 ? TYPE_RGBA_16 : TYPE_RGBA_8;
  conversion->transform = cmsCreateTransform(source.get(), in, dest.get(), out,
                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  return conversion;
}

// Conversions are built once per description and kind: a photo shoot shares one profile, and
// building one costs more than converting a thumbnail.
std::shared_ptr<const Conversion> conversion(const Description& d, Target target) {
  static const auto none = std::make_shared<const Conversion>();
  if (d.empty()) return none;
  std::string key(1, char(target));
  if (!d.icc.empty()) {
    key.append(d.icc.begin(), d.icc.end());
  } else {
    key += "nclx" + std::to_string(d.coded->primaries) + "," + std::to_string(d.coded->transfer);
    key.append(reinterpret_cast<const char*>(d.coded->xy.data()), sizeof d.coded->xy);
  }
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const Conversion>> cache;
  {
    std::lock_guard guard(lock);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto made = make(d, target);
  std::lock_guard guard(lock);
  if (cache.size() >= 32) cache.clear();  // many profiles at once: a folder of odd files
  cache.emplace(std::move(key), made);
  return made;
}

const std::vector<uint16_t>& srgbToLinear() {
  static const std::vector<uint16_t> lut = [] {
    std::vector<uint16_t> t(65536);
    for (int v = 0; v < 65536; ++v) {
      const double s = v / 65535.0;
      const double l = SRGB::decode(s);
      t[size_t(v)] = static_cast<uint16_t>(std::lround(l * 65535.0));
    }
    return t;
  }();
  return lut;
}

}  // namespace

std::vector<uint8_t> embedded(const Bytes& file) {
  if (file.contains(0, 2) && *file.u8(0) == 0xFF && *file.u8(1) == 0xD8) return fromJPEG(file);
  if (file.isFourcc(0, "\x89PNG")) return fromPNG(file);
  if (file.isFourcc(0, "II*\0") || file.isFourcc(0, "MM\0*")) return fromTIFF(file);
  return {};
}

bool converts(const Description& from) {
  return conversion(from, Target::srgb8From8)->transform != nullptr;
}

void toSRGB(Bitmap& image, const Description& from) {
  const auto c = conversion(from, Target::srgb8From8);
  if (!c->transform || image.empty()) return;
  cmsDoTransformLineStride(c->transform, image.pixels.data(), image.pixels.data(),
                           cmsUInt32Number(image.width), cmsUInt32Number(image.height),
                           cmsUInt32Number(image.stride), cmsUInt32Number(image.stride), 0, 0);
}

Bitmap toSRGB8(const uint16_t* rgba, int width, int height, size_t strideBytes,
               const Description& from) {
  Bitmap out = Bitmap::rgba8(width, height);
  const auto c = conversion(from, Target::srgb8From16);
  for (int y = 0; y < height; ++y) {
    const auto* src =
        reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(rgba) + strideBytes * y);
    uint8_t* dst = out.row(y);
    if (c->transform) {
      cmsDoTransform(c->transform, src, dst, cmsUInt32Number(width));
      for (int x = 0; x < width; ++x) dst[4 * x + 3] = 255;
    } else {
      // Rounded, as a 16-bit value halfway between two 8-bit steps rounds.
      for (int x = 0; x < width; ++x) {
        for (int k = 0; k < 3; ++k)
          dst[4 * x + k] = uint8_t((uint32_t(src[4 * x + k]) + 128) / 257);
        dst[4 * x + 3] = 255;
      }
    }
  }
  return out;
}

void toLinearSRGB(uint16_t* rgba, int width, int height, size_t strideBytes,
                  const Description& from) {
  const auto c = conversion(from, Target::linear16);
  auto* base = reinterpret_cast<uint8_t*>(rgba);
  if (c->transform) {
#pragma omp parallel for schedule(static) num_threads(Cpus::workers())
    for (int y = 0; y < height; ++y) {
      void* row = base + strideBytes * size_t(y);
      cmsDoTransform(c->transform, row, row, cmsUInt32Number(width));
    }
    return;
  }
  const std::vector<uint16_t>& lut = srgbToLinear();
#pragma omp parallel for schedule(static) num_threads(Cpus::workers())
  for (int y = 0; y < height; ++y) {
    auto* p = reinterpret_cast<uint16_t*>(base + strideBytes * size_t(y));
    for (int x = 0; x < width; ++x, p += 4) {
      p[0] = lut[p[0]], p[1] = lut[p[1]], p[2] = lut[p[2]];
    }
  }
}

}  // namespace ZunCore::ColourProfile
