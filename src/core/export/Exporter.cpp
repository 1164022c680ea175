#include "export/Exporter.h"

#include <lcms2.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <opencv2/imgproc.hpp>
#include <span>
#include <string_view>

#include "merge/DNGWriter.h"
#include "raw/ImageEncode.h"
#include "raw/TIFF.h"
#include "support/AtomicFile.h"
#include "support/ErrorText.h"
#include "support/InputFile.h"

namespace ZunCore::Exporter {

namespace fs = std::filesystem;
using namespace DNGWriter;

namespace {

using Bytes = std::vector<uint8_t>;

// A JPEG segment's length field counts itself: 65,535 bytes in all after the marker.
constexpr size_t kMaxSegmentPayload = 65535 - 2;

// The program's name: IFD0 Software with metadata, the JPEG comment without.
constexpr std::string_view kMark = "Zunvera";
// Our segments come first in the file: the Exif block (at most 64 KB), or the comment, lie in
// this much of its start.
constexpr uint64_t kMarkSearchBytes = 128 * 1024;

bool holdsPixels(const Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > INT_MAX || image.height > INT_MAX) {
    return false;
  }
  const uint64_t w = uint64_t(image.width), h = uint64_t(image.height);
  return w <= UINT64_MAX / 4 / h && image.bytes.size() >= w * h * 4;
}

[[noreturn]] void fail(const std::string& reason) {
  throw RenderEngine::RenderError::texture(reason);
}

std::string named(const fs::path& url) {
  return "«" + url.filename().string() + "»";
}

// ---- Exif: a little-endian TIFF of IFD0 (the camera and authorship) and its Exif IFD.

Encoded undefinedBytes(std::initializer_list<uint8_t> bytes) {
  return Encoded{7, bytes.size(), Bytes(bytes)};
}

// Shutter speeds are fractions of a second; written as 1/n when they are one, as the
// camera wrote them.
URational exposureRational(double seconds) {
  if (seconds > 0 && seconds < 1) {
    const double n = std::round(1 / seconds);
    if (n <= 1e6 && std::fabs(1 / n - seconds) <= 1e-9 * n) return {1, uint32_t(n)};
  }
  return rat(seconds, 1000000);
}

std::vector<Entry> exifEntries(const Image& image, const RawMeta& meta, const std::string& lens) {
  std::vector<Entry> e = {
      {36864, undefinedBytes({'0', '2', '3', '0'})},  // ExifVersion
      {37121, undefinedBytes({1, 2, 3, 0})},          // ComponentsConfiguration: Y Cb Cr
      {40960, undefinedBytes({'0', '1', '0', '0'})},  // FlashpixVersion
      {40961, shorts({1})},                           // ColorSpace: sRGB
      {40962, longs({uint32_t(image.width)})},        // PixelXDimension
      {40963, longs({uint32_t(image.height)})},
  };
  if (meta.iso) e.push_back({34855, shorts({uint16_t(std::clamp<int64_t>(*meta.iso, 0, 65535))})});
  if (meta.exposureTime) e.push_back({33434, rationals({exposureRational(*meta.exposureTime)})});
  if (meta.fNumber) e.push_back({33437, rationals({rat(*meta.fNumber, 100)})});
  if (meta.focalLength) e.push_back({37386, rationals({rat(*meta.focalLength, 100)})});
  if (!meta.dateTimeOriginal.empty()) {
    e.push_back({36867, ascii(meta.dateTimeOriginal)});
    if (!meta.subSec.empty()) e.push_back({37521, ascii(meta.subSec)});
  }
  if (!lens.empty()) e.push_back({42036, ascii(lens)});
  if (!meta.bodySerial.empty()) e.push_back({42033, ascii(meta.bodySerial)});
  return e;
}

std::vector<Entry> ifd0Entries(const RawMeta& meta, const std::optional<IPTCTemplate>& iptc,
                               uint32_t exifAt) {
  std::vector<Entry> e = {
      {271, ascii(meta.make)},     {272, ascii(meta.model)}, {282, rationals({{72, 1}})},
      {283, rationals({{72, 1}})}, {296, shorts({2})},       {305, ascii(std::string(kMark))},
      {531, shorts({1})},          {34665, longs({exifAt})},
  };
  if (iptc && !iptc->creator.empty()) e.push_back({315, ascii(iptc->creator)});
  if (iptc && !iptc->copyright.empty()) e.push_back({33432, ascii(iptc->copyright)});
  return e;
}

Bytes exifBlock(const Image& image, const RawMeta& meta, const std::string& lens,
                const std::optional<IPTCTemplate>& iptc) {
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // IFD0's size does not depend on where the Exif IFD lies: lay it out once to learn it.
  const size_t ifd0Size = ifd(ifd0Entries(meta, iptc, 0), 8).size();
  const uint64_t exifAt = 8 + ifd0Size;
  const Bytes ifd0 = ifd(ifd0Entries(meta, iptc, uint32_t(exifAt)), 8);
  const Bytes exif = ifd(exifEntries(image, meta, lens), exifAt);
  tiff.insert(tiff.end(), ifd0.begin(), ifd0.end());
  tiff.insert(tiff.end(), exif.begin(), exif.end());
  return tiff;
}

// ---- IPTC-IIM in a Photoshop image resource (8BIM 0x0404), the place readers look for it.

void appendDataset(Bytes& out, uint8_t record, uint8_t dataset, std::string_view value) {
  // The short form of the length: 15 bits. No field of ours is longer in earnest.
  if (value.size() > 0x7FFF) {
    fail("Una palabra clave o un dato de autoría supera los 32 KB que admite el IPTC de un JPEG");
  }
  out.insert(out.end(), {0x1C, record, dataset, uint8_t(value.size() >> 8), uint8_t(value.size())});
  out.insert(out.end(), value.begin(), value.end());
}

Bytes iptcRecords(const std::vector<std::string>& keywords,
                  const std::optional<IPTCTemplate>& iptc) {
  Bytes app;
  // Datasets in ascending number, as the IIM asks.
  for (const auto& k : keywords) appendDataset(app, 2, 25, k);
  if (iptc) {
    if (!iptc->creator.empty()) appendDataset(app, 2, 80, iptc->creator);
    if (!iptc->city.empty()) appendDataset(app, 2, 90, iptc->city);
    if (!iptc->country.empty()) appendDataset(app, 2, 101, iptc->country);
    if (!iptc->event.empty()) appendDataset(app, 2, 105, iptc->event);
    if (!iptc->copyright.empty()) appendDataset(app, 2, 116, iptc->copyright);
  }
  if (app.empty()) return {};
  // 1:90 ESC % G: the texts are UTF-8, so "ñandú" reads back as written.
  Bytes out;
  appendDataset(out, 1, 90, "\x1b%G");
  out.insert(out.end(), app.begin(), app.end());
  return out;
}

Bytes photoshopResource(const Bytes& iim) {
  Bytes out;
  for (char c : std::string_view("Photoshop 3.0\0", 14)) out.push_back(uint8_t(c));
  out.insert(out.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});  // id 0x0404, empty name
  const uint32_t n = uint32_t(iim.size());
  out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  out.insert(out.end(), iim.begin(), iim.end());
  if (n % 2) out.push_back(0);
  return out;
}

// ---- The sRGB profile, made once by Little CMS.

const Bytes& srgbProfile() {
  static const Bytes profile = [] {
    std::unique_ptr<void, int (*)(cmsHPROFILE)> h(cmsCreate_sRGBProfile(), cmsCloseProfile);
    cmsUInt32Number size = 0;
    if (!h || !cmsSaveProfileToMem(h.get(), nullptr, &size) || size == 0) return Bytes();
    Bytes bytes(size);
    if (!cmsSaveProfileToMem(h.get(), bytes.data(), &size)) return Bytes();
    bytes.resize(size);
    return bytes;
  }();
  return profile;
}

Bytes iccPayload() {
  Bytes out;
  for (char c : std::string_view("ICC_PROFILE\0", 12)) out.push_back(uint8_t(c));
  out.insert(out.end(), {1, 1});  // chunk 1 of 1
  const Bytes& profile = srgbProfile();
  out.insert(out.end(), profile.begin(), profile.end());
  return out;
}

// ---- The file: SOI, our segments, then the encoder's stream without its JFIF header.

void appendSegment(Bytes& out, uint8_t marker, const Bytes& payload, const std::string& what) {
  if (payload.size() > kMaxSegmentPayload) fail(what + " no entra en un JPEG (más de 64 KB)");
  const size_t length = payload.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), payload.begin(), payload.end());
}

Bytes assembled(const Bytes& stream, const std::vector<std::pair<uint8_t, Bytes>>& segments,
                const fs::path& url) {
  size_t rest = 2;
  if (stream.size() > 6 && stream[2] == 0xFF && stream[3] == 0xE0) {
    rest += 2 + (size_t(stream[4]) << 8 | stream[5]);
  }
  if (rest > stream.size()) rest = 2;
  Bytes out = {0xFF, 0xD8};
  for (const auto& [marker, payload] : segments) {
    const char* what = marker == 0xE1   ? "La información Exif"
                       : marker == 0xE2 ? "El perfil de color"
                       : marker == 0xFE ? "El comentario"
                                        : "La información IPTC";
    appendSegment(out, marker, payload, std::string(what) + " de " + named(url));
  }
  out.insert(out.end(), stream.begin() + std::ptrdiff_t(rest), stream.end());
  return out;
}

}  // namespace

std::pair<int64_t, int64_t> scaledSize(int64_t width, int64_t height, int64_t maxPixel) {
  const int64_t longSide = std::max(width, height);
  if (maxPixel <= 0 || maxPixel >= longSide) return {width, height};
  const double s = double(maxPixel) / double(longSide);
  return {std::max<int64_t>(1, int64_t(s * double(width))),
          std::max<int64_t>(1, int64_t(s * double(height)))};
}

Image scaled(const Image& image, int64_t maxPixel) {
  const auto [w, h] = scaledSize(image.width, image.height, maxPixel);
  if ((w == image.width && h == image.height) || !holdsPixels(image)) return image;
  try {
    Image out{w, h, image.order, Bytes(size_t(w) * size_t(h) * 4)};
    const cv::Mat from(int(image.height), int(image.width), CV_8UC4,
                       const_cast<uint8_t*>(image.bytes.data()));
    cv::Mat into(int(h), int(w), CV_8UC4, out.bytes.data());
    cv::resize(from, into, into.size(), 0, 0, cv::INTER_AREA);
    // resize writes into the given buffer only when it already has the output's size and type.
    if (into.data != out.bytes.data()) return image;
    return out;
  } catch (const cv::Exception&) {
    return image;
  } catch (const std::bad_alloc&) {
    return image;
  }
}

int jpegQuality(double quality) {
  if (!(quality >= 0)) return 1;  // NaN too
  return int(std::clamp<long>(std::lround(100 * std::min(quality, 1.0)), 1, 100));
}

void writeJPEG(const Image& image, const fs::path& url, const ExportRecipe& recipe,
               const RawMeta& meta, const std::string& lens,
               const std::vector<std::string>& keywords, const std::optional<IPTCTemplate>& iptc) {
  if (!holdsPixels(image)) fail("No hay imagen para guardar en " + named(url));
  const Bytes stream = ImageEncode::jpeg(
      {image.bytes.data(), image.width, image.height, size_t(image.width) * 4,
       image.order == Image::Order::bgrx ? ImageEncode::Order::bgrx : ImageEncode::Order::rgbx,
       image.bytes.size()},
      jpegQuality(recipe.quality));
  if (stream.empty()) fail("No pude codificar el JPEG " + named(url));

  // Exif first, right after the start of image, where its readers look.
  std::vector<std::pair<uint8_t, Bytes>> segments;
  if (recipe.includeMetadata) {
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    try {
      const Bytes tiff = exifBlock(image, meta, lens, iptc);
      exif.insert(exif.end(), tiff.begin(), tiff.end());
    } catch (const DNGWriter::Error&) {
      fail("La información Exif de " + named(url) + " no entra en un JPEG");
    }
    segments.emplace_back(0xE1, std::move(exif));
  }
  if (!recipe.includeMetadata) segments.emplace_back(0xFE, Bytes(kMark.begin(), kMark.end()));
  segments.emplace_back(0xE2, iccPayload());
  if (recipe.includeMetadata) {
    const Bytes iim = iptcRecords(keywords, iptc);
    if (!iim.empty()) segments.emplace_back(0xED, photoshopResource(iim));
  }
  const Bytes file = assembled(stream, segments, url);
  try {
    writeFileAtomically(url,
                        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  } catch (const fs::filesystem_error& e) {
    fail("No pude guardar el JPEG " + ErrorText::describe(e));
  }
}

namespace {

bool holdsMark(std::span<const uint8_t> payload) {
  return std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()) == kMark;
}

// The Software of IFD0 in an APP1 Exif payload ("Exif\0\0" and a TIFF block).
bool exifHoldsMark(std::span<const uint8_t> payload) {
  constexpr std::string_view kExif("Exif\0\0", 6);
  if (payload.size() < kExif.size() ||
      std::string_view(reinterpret_cast<const char*>(payload.data()), kExif.size()) != kExif) {
    return false;
  }
  const ZunCore::Bytes bytes(payload.data(), payload.size());
  const auto tiff = TIFF::make(bytes, int64_t(kExif.size()));
  if (!tiff) return false;
  const auto first = bytes.u32(int64_t(kExif.size()) + 4, tiff->le());
  if (!first) return false;
  return tiff->text(tiff->ifd(*first).find(305)) == std::string(kMark);
}

}  // namespace

bool isOwnExport(const fs::path& file) {
  Bytes head;
  try {
    const InputFile in(file);
    head = in.readAt(0, size_t(std::min<uint64_t>(in.size(), kMarkSearchBytes)));
  } catch (const std::exception&) {
    return false;
  }
  if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return false;
  // The segments before the picture's data: marker, length (counting itself), payload.
  size_t at = 2;
  while (at + 4 <= head.size() && head[at] == 0xFF) {
    const uint8_t marker = head[at + 1];
    if (marker == 0xDA || marker == 0xD9) return false;  // the picture's data, or the end
    const size_t length = size_t(head[at + 2]) << 8 | head[at + 3];
    if (length < 2 || at + 2 + length > head.size()) return false;
    const std::span<const uint8_t> payload(head.data() + at + 4, length - 2);
    if (marker == 0xFE && holdsMark(payload)) return true;
    if (marker == 0xE1 && exifHoldsMark(payload)) return true;
    at += 2 + length;
  }
  return false;
}

}  // namespace ZunCore::Exporter
