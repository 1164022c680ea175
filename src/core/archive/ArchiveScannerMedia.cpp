#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>  // the flags only
#include <opencv2/imgproc.hpp>
#include <semaphore>
#include <span>

#include "archive/ArchiveGif.h"
#include "archive/ArchiveKind.h"
#include "archive/ArchiveScanner.h"
#include "archive/ArchiveVideo.h"
#include "raw/ImageCodecs.h"
#include "raw/ImageDecode.h"
#include "raw/ImageEncode.h"
#include "raw/JpegDecompressor.h"
#include "raw/LensResolver.h"
#include "raw/RawFile.h"
#include "raw/RenderedMeta.h"
#include "raw/TIFF.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "support/Bytes.h"
#include "support/MappedFile.h"

// The scanner's two per-file readers. Camera files supported by RawFile are read through it,
// videos through FFmpeg; everything else (other cameras' raw files, GIF, BMP, WEBP, PSD, a file
// whose name lies) is read from its own bytes, much as an image-properties reader would: the
// pixel size from the format's header, capture data from an EXIF block, the thumbnail from an
// embedded JPEG when one of at least 160 pixels is there, else from the decoded picture.
// Raw files of other cameras are never demosaiced: what their embedded JPEGs show is all. A
// camera file RawFile reads that names no embedded JPEG is rendered from its RAW data, as
// culling shows it.
namespace ZunCore::ArchiveScanner {
namespace {

constexpr int kQuality = 72;
// An embedded thumbnail smaller than this on its longer side looks poor at the archive's size;
// the picture itself is decoded instead.
constexpr int kSmallestEmbedded = 160;
// PNG, TIFF, HEIF, BMP and WEBP are decoded whole before they are reduced, and OpenCV allocates
// the whole picture from its header before it reads a pixel: a header claiming more than this
// is refused first. No camera or screen makes such a picture; a hostile one would ask for
// gigabytes on each of four workers.
constexpr int64_t kMaxDecodePixels = int64_t(1) << 27;
// Walks over a file's directories and chunks stop here: real files have a handful.
constexpr int kMaxDirectories = 8;
constexpr int kMaxChunks = 64;
// RAW renders running at once across the four workers: each holds the file's decoded sensor
// image, a few hundred megabytes for a large body.
constexpr std::ptrdiff_t kRawRenders = 2;

enum class Kind { jpeg, png, tiff, heif, gif, bmp, webp, psd, raf, unknown };

Kind sniff(const Bytes& b) {
  switch (RenderedMeta::sniff(b)) {
    case RenderedMeta::Kind::jpeg:
      return Kind::jpeg;
    case RenderedMeta::Kind::png:
      return Kind::png;
    case RenderedMeta::Kind::tiff:
      return Kind::tiff;
    case RenderedMeta::Kind::heif:
      return Kind::heif;
    case RenderedMeta::Kind::unknown:
      break;
  }
  if (b.isFourcc(0, "GIF8")) return Kind::gif;
  if (b.contains(0, 2) && b.at(0)[0] == 'B' && b.at(0)[1] == 'M') return Kind::bmp;
  if (b.isFourcc(0, "RIFF") && b.isFourcc(8, "WEBP")) return Kind::webp;
  if (b.isFourcc(0, "8BPS")) return Kind::psd;
  if (b.contains(0, 16) && std::memcmp(b.at(0), "FUJIFILMCCD-RAW ", 16) == 0) return Kind::raf;
  return Kind::unknown;
}

// What a file tells about itself without decoding pixels. The EXIF data (a TIFF structure) is
// the file itself for TIFF-based files, a block inside it for the others, or a copy (HEIF).
struct ImageInfo {
  Kind kind = Kind::unknown;
  int64_t width = 0;
  int64_t height = 0;
  Bytes exifBytes;
  std::vector<uint8_t> exifCopy;  // HEIF: the EXIF item, copied out; then exifBytes is unused
  std::optional<int64_t> exifBase;
  bool upright = false;  // the decoder delivers the pixels turned already (HEIF)
  // A JPEG the file keeps outside any TIFF structure: Photoshop's thumbnail, the preview of a
  // Fujifilm raw file.
  std::span<const uint8_t> ownJpeg;

  // The bytes the EXIF offsets count in. Taken afresh each time, so that moving the record
  // cannot leave a view of the copy behind.
  Bytes exif() const {
    return exifCopy.empty() ? exifBytes : Bytes(exifCopy.data(), exifCopy.size());
  }
};

// The main image of a TIFF-based file is its largest: a camera's raw file opens with a small
// preview in IFD0 and keeps the sensor image in a SubIFD.
void tiffSize(const TIFF& t, const TIFF::Directory& ifd0, ImageInfo& info) {
  auto consider = [&](const TIFF::Directory& d) {
    const auto w = t.u32(d.find(256)), h = t.u32(d.find(257));
    // In floating point: two hostile 32-bit sides overflow a 64-bit product.
    if (w && h && double(*w) * *h > double(info.width) * double(info.height)) {
      info.width = *w;
      info.height = *h;
    }
  };
  consider(ifd0);
  const auto subs = t.u32s(ifd0.find(330));
  for (size_t i = 0; i < subs.size() && i < size_t(kMaxDirectories); ++i) consider(t.ifd(subs[i]));
}

// WEBP: a RIFF list of chunks; the size is in VP8X (extended), "VP8 " (lossy) or "VP8L"
// (lossless), the EXIF block in its own chunk.
bool webpInfo(const Bytes& b, ImageInfo& info) {
  int64_t pos = 12;
  for (int n = 0; n < kMaxChunks && b.contains(pos, 8); ++n) {
    const auto size = b.u32(pos + 4, true);
    const int64_t payload = pos + 8;
    if (!size || !b.contains(payload, *size)) break;
    auto u24 = [&](int64_t at) -> int64_t {
      return int64_t(*b.u8(at)) | int64_t(*b.u8(at + 1)) << 8 | int64_t(*b.u8(at + 2)) << 16;
    };
    if (b.isFourcc(pos, "VP8X") && *size >= 10) {
      info.width = u24(payload + 4) + 1;
      info.height = u24(payload + 7) + 1;
    } else if (b.isFourcc(pos, "VP8 ") && *size >= 10 && info.width == 0) {
      info.width = *b.u16(payload + 6, true) & 0x3FFF;
      info.height = *b.u16(payload + 8, true) & 0x3FFF;
    } else if (b.isFourcc(pos, "VP8L") && *size >= 5 && info.width == 0) {
      const uint32_t bits = *b.u32(payload + 1, true);
      info.width = int64_t(bits & 0x3FFF) + 1;
      info.height = int64_t((bits >> 14) & 0x3FFF) + 1;
    } else if (b.isFourcc(pos, "EXIF")) {
      // Some writers keep the JPEG APP1 header in front of the TIFF structure.
      const bool prefixed = *size >= 6 && b.isFourcc(payload, "Exif");
      info.exifBytes = b;
      info.exifBase = payload + (prefixed ? 6 : 0);
    }
    pos = payload + *size + (*size & 1);
  }
  return info.width > 0 && info.height > 0;
}

// The EXIF data's main directory and its EXIF directory.
struct Exif {
  std::optional<TIFF> tiff;
  TIFF::Directory ifd0;
  TIFF::Directory exif;
};

Exif exifOf(const ImageInfo& info) {
  Exif e;
  if (!info.exifBase) return e;
  e.tiff = TIFF::make(info.exif(), *info.exifBase);
  if (!e.tiff) return e;
  if (const auto first = info.exif().u32(*info.exifBase + 4, e.tiff->le())) {
    e.ifd0 = e.tiff->ifd(*first);
  }
  if (const auto at = e.tiff->u32(e.ifd0.find(34665))) e.exif = e.tiff->ifd(*at);
  return e;
}

// Photoshop (PSD, PSB): after the 26-byte header and the colour table, a list of "8BIM"
// resources, each an id, a padded name and its padded data. Resource 1036 is the JPEG
// thumbnail Photoshop saves (behind a 28-byte description), 1058 the EXIF block.
void psdResources(const Bytes& b, ImageInfo& info) {
  const auto colourBytes = b.u32(26, false);
  if (!colourBytes) return;
  const int64_t section = 30 + int64_t(*colourBytes);
  const auto length = b.u32(section, false);
  if (!length || !b.contains(section + 4, *length)) return;
  const int64_t end = section + 4 + *length;
  int64_t pos = section + 4;
  for (int n = 0; n < 1024 && pos + 8 <= end && b.isFourcc(pos, "8BIM"); ++n) {
    const uint16_t id = *b.u16(pos + 4, false);
    const auto nameBytes = b.u8(pos + 6);
    if (!nameBytes) return;
    const int64_t sizeAt = pos + 6 + ((1 + int64_t(*nameBytes) + 1) & ~int64_t(1));
    const auto size = b.u32(sizeAt, false);
    const int64_t data = sizeAt + 4;
    if (!size || data + *size > end) return;
    if (id == 1036 && *size > 28) {
      info.ownJpeg = b.data().subspan(size_t(data + 28), *size - 28);
    } else if (id == 1058) {
      info.exifBytes = b;
      info.exifBase = data;
    }
    pos = data + *size + (*size & 1);
  }
}

// Fujifilm's raw file: a 84-byte header, then the offset and length of a JPEG preview that
// carries the photo's EXIF data. The size is the one that EXIF gives the picture, else the
// preview's.
bool rafInfo(const Bytes& b, ImageInfo& info) {
  const auto offset = b.u32(84, false), length = b.u32(88, false);
  if (!offset || !length || !b.contains(*offset, *length)) return false;
  const Bytes jpeg(b.data().subspan(*offset, *length));
  const auto props = RenderedMeta::read(jpeg);
  if (!props || RenderedMeta::sniff(jpeg) != RenderedMeta::Kind::jpeg) return false;
  info.ownJpeg = jpeg.data();
  info.width = props->width;
  info.height = props->height;
  info.exifBytes = jpeg;
  info.exifBase = props->exifBase;
  const Exif e = exifOf(info);
  if (e.tiff) {
    const auto w = e.tiff->u32(e.exif.find(40962)), h = e.tiff->u32(e.exif.find(40963));
    if (w && h && *w > 0 && *h > 0) {
      info.width = *w;
      info.height = *h;
    }
  }
  return true;
}

std::optional<ImageInfo> inspect(const Bytes& b) {
  ImageInfo info;
  info.kind = sniff(b);
  switch (info.kind) {
    case Kind::tiff: {
      const auto t = TIFF::make(b, 0);
      const auto first = t ? b.u32(4, t->le()) : std::nullopt;
      if (!first) return std::nullopt;
      tiffSize(*t, t->ifd(*first), info);
      info.exifBytes = b;
      info.exifBase = 0;
      break;
    }
    case Kind::jpeg:
    case Kind::png:
    case Kind::heif: {
      auto props = RenderedMeta::read(b);
      if (!props) return std::nullopt;
      info.width = props->width;
      info.height = props->height;
      info.upright = props->upright;
      info.exifCopy = std::move(props->exifCopy);
      info.exifBytes = b;
      info.exifBase = props->exifBase;
      break;
    }
    case Kind::gif:
      if (!b.contains(6, 4)) return std::nullopt;
      info.width = *b.u16(6, true);
      info.height = *b.u16(8, true);
      break;
    case Kind::bmp: {
      // BITMAPCOREHEADER (12 bytes) has 16-bit sizes; the later headers signed 32-bit ones,
      // a negative height meaning rows stored top-down.
      const auto header = b.u32(14, true);
      if (!header) return std::nullopt;
      if (*header == 12) {
        if (!b.contains(18, 4)) return std::nullopt;
        info.width = *b.u16(18, true);
        info.height = *b.u16(20, true);
      } else {
        if (!b.contains(18, 8)) return std::nullopt;
        info.width = std::abs(int64_t(int32_t(*b.u32(18, true))));
        info.height = std::abs(int64_t(int32_t(*b.u32(22, true))));
      }
      break;
    }
    case Kind::webp:
      if (!webpInfo(b, info)) return std::nullopt;
      break;
    case Kind::psd:
      if (!b.contains(14, 8)) return std::nullopt;
      info.height = *b.u32(14, false);
      info.width = *b.u32(18, false);
      psdResources(b, info);
      break;
    case Kind::raf:
      if (!rafInfo(b, info)) return std::nullopt;
      break;
    case Kind::unknown:
      return std::nullopt;
  }
  if (info.width <= 0 || info.height <= 0) return std::nullopt;
  return info;
}

// Mirrored orientations are shown unmirrored, as everywhere in the system.
int64_t orientationOf(const ImageInfo& info, const Exif& e) {
  if (info.upright || !e.tiff) return 1;
  const auto o = e.tiff->u32(e.ifd0.find(274));
  return o && (*o == 3 || *o == 6 || *o == 8) ? *o : 1;
}

Meta metaOf(const ImageInfo& info) {
  Meta m;
  m.w = info.width;
  m.h = info.height;
  const Exif e = exifOf(info);
  if (!e.tiff) return m;
  m.camera = e.tiff->text(e.ifd0.find(272)).value_or("");
  m.lens = e.tiff->text(e.exif.find(42036)).value_or("");
  // The date as recorded, in this machine's time zone; sub-seconds and offsets are not read.
  RawMeta date;
  date.dateTimeOriginal = e.tiff->text(e.exif.find(36867)).value_or("");
  m.capture = date.timestamp();
  return m;
}

Meta metaOf(const RawMeta& raw) {
  Meta m;
  m.capture = raw.timestamp();
  m.camera = raw.model;
  // A rendered file's lens is its EXIF text as it stands; a camera file's is resolved, so a
  // manual lens still gets a name.
  m.lens = raw.format == RawFormat::jpeg ? raw.lensModel : LensResolver::name(raw);
  m.w = raw.width;
  m.h = raw.height;
  return m;
}

// --- Thumbnails ------------------------------------------------------------------------------

int longSide(const Bitmap& b) {
  return std::max(b.width, b.height);
}

// The picture reduced to at most thumbPixels on its longer side.
Bitmap fitted(Bitmap b) {
  if (longSide(b) <= thumbPixels) return b;
  const double s = double(thumbPixels) / longSide(b);
  const int w = b.width >= b.height ? thumbPixels : std::max(1, int(b.width * s + 0.5));
  const int h = b.height > b.width ? thumbPixels : std::max(1, int(b.height * s + 0.5));
  Bitmap out = Bitmap::rgba8(w, h);
  const cv::Mat src(b.height, b.width, CV_8UC4, b.pixels.data(), b.stride);
  cv::Mat dst(h, w, CV_8UC4, out.pixels.data(), out.stride);
  cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
  return out;
}

std::optional<std::vector<uint8_t>> encode(const Bitmap& image) {
  if (image.empty()) return std::nullopt;
  const Bitmap b = fitted(image);
  ImageEncode::Pixels pixels;
  pixels.data = b.pixels.data();
  pixels.width = b.width;
  pixels.height = b.height;
  pixels.stride = b.stride;
  pixels.size = b.pixels.size();
  auto jpeg = ImageEncode::jpeg(pixels, kQuality);
  if (jpeg.empty()) return std::nullopt;
  return jpeg;
}

// One embedded JPEG stream, with its size from the stream's own header.
struct Embedded {
  std::span<const uint8_t> bytes;
  int width = 0;
  int height = 0;
  int longSide() const { return std::max(width, height); }
};

// The JPEG streams of a TIFF structure's directories (IFD0, those chained after it, IFD0's
// SubIFDs): EXIF thumbnails and the previews of other cameras' raw files; and the file's own
// JPEG. A lossless JPEG (a sensor image) has no header TurboJPEG reads, so it drops out here.
std::vector<Embedded> embeddedJpegs(const ImageInfo& info) {
  std::vector<Embedded> found;
  auto addStream = [&](std::span<const uint8_t> bytes) {
    if (int64_t(bytes.size()) > RawFile::kMaxEmbeddedJPEGBytes) return;
    Embedded j;
    j.bytes = bytes;
    tjhandle tj = JpegDecompressor::forThread().get();
    int subsamp = 0, colorspace = 0;
    if (!tj || tjDecompressHeader3(tj, j.bytes.data(), j.bytes.size(), &j.width, &j.height,
                                   &subsamp, &colorspace) != 0) {
      JpegDecompressor::forThread().reset();
      return;
    }
    if (j.width > 0 && j.height > 0) found.push_back(j);
  };
  if (!info.ownJpeg.empty()) addStream(info.ownJpeg);
  const Exif e = exifOf(info);
  if (!e.tiff) return found;
  const TIFF& t = *e.tiff;
  const int64_t base = *info.exifBase;
  auto add = [&](std::optional<uint32_t> offset, std::optional<uint32_t> size) {
    if (!offset || !size) return;
    const Bytes exif = info.exif();
    if (!exif.contains(base + *offset, *size)) return;
    addStream(exif.data().subspan(size_t(base + *offset), *size));
  };
  auto fromDirectory = [&](const TIFF::Directory& d) {
    add(t.u32(d.find(513)), t.u32(d.find(514)));
    const auto compression = t.u32(d.find(259));
    const auto strips = t.u32s(d.find(273)), counts = t.u32s(d.find(279));
    if (compression && (*compression == 6 || *compression == 7) && strips.size() == 1 &&
        counts.size() == 1) {
      add(strips[0], counts[0]);
    }
  };
  TIFF::Directory d = e.ifd0;
  for (int n = 0; n < kMaxDirectories; ++n) {
    fromDirectory(d);
    if (!d.next || *d.next == 0) break;
    d = t.ifd(*d.next);
  }
  const auto subs = t.u32s(e.ifd0.find(330));
  for (size_t i = 0; i < subs.size() && i < size_t(kMaxDirectories); ++i) {
    fromDirectory(t.ifd(subs[i]));
  }
  return found;
}

// Whether a picture of w × h could have been made from the image: no side larger than the
// image's, both as stored (a HEIF's item and size are both upright). A thumbnail larger than
// its image, or turned the other way, was not made from it: a photo cut down or resized by a
// program that kept the camera's EXIF block keeps the camera's thumbnail of the whole frame
// too, and that shows another picture.
bool fitsInside(int64_t w, int64_t h, const ImageInfo& info) {
  return w <= info.width && h <= info.height;
}

// The embedded JPEG that makes the thumbnail: the smallest that still covers its size, else
// the largest there is; the next one when a stream does not decode.
std::optional<Bitmap> embeddedThumbnail(const ImageInfo& info, int64_t orientation) {
  std::vector<Embedded> all = embeddedJpegs(info);
  std::erase_if(all, [&](const Embedded& j) { return !fitsInside(j.width, j.height, info); });
  std::sort(all.begin(), all.end(), [](const Embedded& a, const Embedded& b) {
    const bool ac = a.longSide() >= thumbPixels, bc = b.longSide() >= thumbPixels;
    if (ac != bc) return ac;
    return ac ? a.longSide() < b.longSide() : a.longSide() > b.longSide();
  });
  for (const Embedded& j : all) {
    if (auto image = ImageDecode::cgImage(j.bytes, thumbPixels, orientation)) return image;
  }
  return std::nullopt;
}

// BMP and WEBP through OpenCV, turned by the EXIF orientation a WEBP may carry.
std::optional<Bitmap> decodedByOpenCV(const ImageInfo& info, std::span<const uint8_t> bytes,
                                      int64_t orientation) {
  if (info.width > kMaxDecodePixels / info.height) return std::nullopt;
  if (bytes.size() > ImageDecode::kMaxFileBytes) return std::nullopt;
  const cv::Mat bgr = ImageCodecs::decode(bytes.data(), bytes.size(),
                                          cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
  Bitmap b = Bitmap::rgba8(bgr.cols, bgr.rows);
  cv::Mat rgba(b.height, b.width, CV_8UC4, b.pixels.data(), b.stride);
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  return ImageDecode::rotate(fitted(std::move(b)), orientation);
}

// The whole picture decoded to the thumbnail's size. Other cameras' raw files are not
// demosaiced for the archive: only their embedded JPEGs serve.
std::optional<Bitmap> decoded(const std::string& path, const ImageInfo& info,
                              std::span<const uint8_t> bytes, int64_t orientation) {
  switch (info.kind) {
    case Kind::tiff:
      if (!RawFile::isRendered(path)) return std::nullopt;
      [[fallthrough]];
    case Kind::png:
    case Kind::heif:
      // Decoded whole before they are reduced (a JPEG is reduced while it is decoded).
      if (info.width > kMaxDecodePixels / info.height) return std::nullopt;
      [[fallthrough]];
    case Kind::jpeg:
      return ImageDecode::file(path, thumbPixels, orientation);
    case Kind::bmp:
    case Kind::webp:
      return decodedByOpenCV(info, bytes, orientation);
    case Kind::gif:
      if (auto frame = ArchiveGif::firstFrame(path)) return fitted(std::move(*frame));
      break;
    case Kind::psd:
    case Kind::raf:
    case Kind::unknown:
      break;
  }
  return std::nullopt;
}

// Any image file: an embedded thumbnail when it has one of at least 160 pixels, else the
// decoded picture, else whatever smaller thumbnail there was.
std::optional<Bitmap> imageThumbnail(const std::string& path) {
  const MappedFile mapped(path);
  const Bytes bytes(mapped.bytes());
  const auto info = inspect(bytes);
  if (!info) return std::nullopt;
  const int64_t orientation = orientationOf(*info, exifOf(*info));
  std::optional<Bitmap> small;
  if (info->kind == Kind::heif) {
    small = ImageDecode::standIn(path, thumbPixels, orientation);
    // The item is never enlarged, and it and the HEIF's size are both upright.
    if (small && !fitsInside(small->width, small->height, *info)) small.reset();
  } else {
    small = embeddedThumbnail(*info, orientation);
  }
  if (mapped.damaged()) return std::nullopt;
  if (small && longSide(*small) >= kSmallestEmbedded) return small;
  std::optional<Bitmap> whole;
  try {
    whole = decoded(path, *info, mapped.bytes(), orientation);
  } catch (const std::exception&) {
  }
  if (mapped.damaged()) return std::nullopt;
  return whole ? std::move(whole) : std::move(small);
}

std::optional<Meta> imageMeta(const std::string& path) {
  const MappedFile mapped(path);
  const auto info = inspect(Bytes(mapped.bytes()));
  if (!info) return std::nullopt;
  Meta m = metaOf(*info);
  if (mapped.damaged()) return std::nullopt;
  return m;
}

std::optional<RawMeta> rawMetaOf(const std::string& path) {
  try {
    return RawFile::readMeta(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A camera file's embedded JPEG: the preview, else the full-size one, else the small
// thumbnail. Absent (with `tried` false) when the file names none or its bytes cannot be read;
// a stream that is there but does not decode leaves the file without a thumbnail.
std::optional<Bitmap> rawPreview(const std::string& path, const RawMeta& meta, bool& tried) {
  tried = false;
  const auto& at = meta.preview ? meta.preview : meta.full ? meta.full : meta.thumb;
  if (!at) return std::nullopt;
  std::vector<uint8_t> jpeg;
  try {
    jpeg = RawFile::jpegData(path, *at);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  tried = true;
  return ImageDecode::cgImage(jpeg, thumbPixels, meta.orientation);
}

// A camera file's picture made from its RAW data as culling makes it for a file without a
// usable embedded JPEG: default settings, the camera's own profile, upright at the record's
// orientation. The disk being catalogued is never written (no retouch patches are cached).
std::optional<Bitmap> renderedRaw(const std::string& path, const RawMeta& meta) {
  static std::counting_semaphore<kRawRenders> slots(kRawRenders);
  slots.acquire();
  struct Slot {
    ~Slot() { slots.release(); }
  } slot;
  EditedRender::Request request;
  request.maxPixel = thumbPixels;
  request.orientation = meta.orientation;
  request.smallDecode = true;
  const EditedRender::Photo photo{path, meta, LensResolver::name(meta)};
  auto rendered = EditedRender::render(RenderEngine::shared(), photo, request);
  if (!rendered) return std::nullopt;
  RenderEngine::Image& picture = rendered->image;
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.order != RenderEngine::Image::Order::rgbx ||
      picture.bytes.size() != size_t(picture.width) * size_t(picture.height) * 4) {
    return std::nullopt;
  }
  Bitmap b;
  b.width = int(picture.width);
  b.height = int(picture.height);
  b.stride = size_t(picture.width) * 4;
  b.pixels = std::move(picture.bytes);
  return b;
}

}  // namespace

std::optional<Meta> readMeta(const std::string& path) {
  try {
    const std::string ext = RawFile::lowerExtension(path);
    if (RawFile::extensions.contains(ext) || RawFile::renderedExtensions.contains(ext)) {
      if (const auto raw = rawMetaOf(path)) return metaOf(*raw);
    }
    if (ArchiveKind::video().contains(ext)) {
      // A video always has a record, dated when its container says when it was made.
      Meta m;
      m.capture = ArchiveVideo::creationTime(path);
      return m;
    }
    return imageMeta(path);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> thumbnail(const std::string& path, const RawMeta* raw) {
  try {
    const std::string ext = RawFile::lowerExtension(path);
    if (RawFile::extensions.contains(ext)) {
      const std::optional<RawMeta> meta = raw ? std::optional<RawMeta>(*raw) : rawMetaOf(path);
      if (meta) {
        bool tried = false;
        auto image = rawPreview(path, *meta, tried);
        if (tried) return image ? encode(*image) : std::nullopt;
        if (auto rendered = renderedRaw(path, *meta)) return encode(*rendered);
      }
    }
    if (ArchiveKind::video().contains(ext)) {
      const auto frame = ArchiveVideo::frame(path, thumbPixels);
      return frame ? encode(*frame) : std::nullopt;
    }
    const auto image = imageThumbnail(path);
    return image ? encode(*image) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ZunCore::ArchiveScanner
