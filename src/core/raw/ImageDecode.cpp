#include "raw/ImageDecode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>  // the flags only
#include <opencv2/imgproc.hpp>
#include <string_view>

#include "raw/ColourProfile.h"
#include "raw/HeifImage.h"
#include "raw/ImageCodecs.h"
#include "raw/JpegDecompressor.h"
#include "raw/RenderedMeta.h"
#include "support/Bytes.h"
#include "support/FreshPages.h"
#include "support/InputFile.h"
#include "support/MappedFile.h"
#include "support/Scratch.h"

namespace ZunCore::ImageDecode {
namespace {

// Images larger than this are refused before any allocation: no camera makes them, and a
// hostile header must not make us reserve gigabytes.
constexpr int64_t kMaxPixels = int64_t(1) << 28;
// Each scan of a JPEG is a pass over the whole image, whatever the output scale. Real files
// have one scan, or about ten when progressive; a damaged or hostile one can repeat scans
// (libjpeg only warns) until the product takes minutes.
constexpr int64_t kMaxScanPixels = int64_t(1) << 32;

cv::Mat wrap(Bitmap& b) {
  return cv::Mat(b.height, b.width, CV_8UC4, b.pixels.data(), b.stride);
}
// For OpenCV calls that only read their source.
cv::Mat wrapConst(const Bitmap& b) {
  return cv::Mat(b.height, b.width, CV_8UC4, const_cast<uint8_t*>(b.pixels.data()), b.stride);
}

Bitmap fromMat(const cv::Mat& rgba) {
  Bitmap b = Bitmap::rgba8(rgba.cols, rgba.rows);
  rgba.copyTo(wrap(b));
  return b;
}

// The output size for a longer side of at most maxPixel, aspect kept.
cv::Size fitted(int w, int h, int maxPixel) {
  if (maxPixel <= 0 || std::max(w, h) <= maxPixel) return {w, h};
  const double s = double(maxPixel) / std::max(w, h);
  const int sw = w >= h ? maxPixel : std::max(1, int(std::lround(w * s)));
  const int sh = h > w ? maxPixel : std::max(1, int(std::lround(h * s)));
  return {sw, sh};
}

Bitmap scaled(Bitmap b, cv::Size target) {
  if (target.width == b.width && target.height == b.height) return b;
  Bitmap out = Bitmap::rgba8(target.width, target.height);
  cv::Mat dst = wrap(out);
  cv::resize(wrapConst(b), dst, target, 0, 0, cv::INTER_AREA);
  return out;
}

// A new bitmap of `b` at the target size (a copy when it has it already), its pages mapped
// in one go: a thumbnail kept in a cache is fresh memory every time, and 85 page faults cost
// more than a tenth of its decode on a virtual machine.
Bitmap resized(const Bitmap& b, cv::Size target) {
  Bitmap out;
  out.width = target.width;
  out.height = target.height;
  out.stride = size_t(target.width) * 4;
  FreshPages::reserve(out.pixels, out.stride * size_t(target.height));
  out.pixels.resize(out.stride * size_t(target.height));
  cv::Mat dst = wrap(out);
  if (target.width == b.width && target.height == b.height) {
    wrapConst(b).copyTo(dst);
  } else {
    cv::resize(wrapConst(b), dst, target, 0, 0, cv::INTER_AREA);
  }
  return out;
}

// The start-of-scan markers of a JPEG stream, found by walking its markers: segments are
// skipped by their length, entropy-coded data up to the next marker (0xFF followed by
// neither a stuffed zero nor a restart), so bytes inside an EXIF block never count.
int64_t scanCount(std::span<const uint8_t> jpeg) {
  int64_t scans = 0;
  size_t i = 2;
  while (i + 1 < jpeg.size()) {
    const void* ff = std::memchr(jpeg.data() + i, 0xFF, jpeg.size() - i);
    if (!ff) break;
    i = size_t(static_cast<const uint8_t*>(ff) - jpeg.data());
    if (i + 1 >= jpeg.size()) break;
    const uint8_t marker = jpeg[i + 1];
    if (marker == 0xD9) break;
    if (marker == 0x00 || marker == 0x01 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
      i += marker == 0xFF ? 1 : 2;
      continue;
    }
    if (i + 3 >= jpeg.size()) break;
    if (marker == 0xDA) ++scans;
    i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return scans;
}

// The JPEG's pixels at the smallest DCT scale whose result still covers maxPixel, as the
// stream codes them (no colour conversion), into `b`, which is resized to them and whose
// earlier pixels may be anything (a thread's buffer reused from photo to photo): every pixel
// is written when this succeeds. `w` and `h` get the full size.
bool jpegPixels(std::span<const uint8_t> jpeg, int maxPixel, int& w, int& h, Bitmap& b) {
  JpegDecompressor& tj = JpegDecompressor::forThread();
  if (!tj.get()) return false;
  int subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), jpeg.data(), jpeg.size(), &w, &h, &subsamp, &colorspace) != 0) {
    tj.reset();
    return false;
  }
  if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPixels ||
      scanCount(jpeg) > kMaxScanPixels / (int64_t(w) * h)) {
    return false;
  }
  // The rest of the reduction is an area resample.
  int denom = 1;
  while (denom < 8 && maxPixel > 0 && std::max(w, h) / (denom * 2) >= maxPixel) denom *= 2;
  const int sw = (w + denom - 1) / denom, sh = (h + denom - 1) / denom;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  b.width = sw;
  b.height = sh;
  b.stride = size_t(sw) * 4;
  b.pixels.resize(b.stride * size_t(sh));
  // The check of a decode that warned looks at this pixel's alpha: it must not be left over
  // from an earlier picture.
  b.row(sh - 1)[4 * size_t(sw - 1) + 3] = 0;
  // A progressive stream can repeat scans endlessly (libjpeg only warns), each one a pass over
  // the whole image: TurboJPEG's scan limit makes such a file an error instead of minutes.
  const int rc = tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), b.pixels.data(), sw,
                               int(b.stride), sh, cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS);
  if (rc != 0) {
    // Warnings still give an image, except a stream that ends early: that is a truncated file.
    // TurboJPEG also reports a fatal error as a warning when a warning came before it; the
    // decode then stopped where the error struck. RGBA rows leave the decoder opaque and the
    // bitmap starts transparent, so only one decoded to its last pixel counts.
    const bool complete = !cmyk && b.row(sh - 1)[4 * size_t(sw - 1) + 3] == 255;
    const bool failed =
        tjGetErrorCode(tj.get()) != TJERR_WARNING || !complete ||
        std::string_view(tjGetErrorStr2(tj.get())).find("Premature end") != std::string_view::npos;
    tj.reset();
    if (failed) return false;
  }
  if (cmyk) {
    // Adobe writes CMYK JPEGs inverted; that is how they leave the decoder.
    for (int y = 0; y < sh; ++y) {
      uint8_t* p = b.row(y);
      for (int x = 0; x < sw; ++x, p += 4) {
        const int k = p[3];
        p[0] = uint8_t(p[0] * k / 255);
        p[1] = uint8_t(p[1] * k / 255);
        p[2] = uint8_t(p[2] * k / 255);
        p[3] = 255;
      }
    }
  }
  return true;
}

std::optional<Bitmap> jpegPixels(std::span<const uint8_t> jpeg, int maxPixel, int& w, int& h) {
  Bitmap b;
  if (!jpegPixels(jpeg, maxPixel, w, h, b)) return std::nullopt;
  return b;
}

ColourProfile::Description embeddedColour(std::span<const uint8_t> bytes) {
  ColourProfile::Description d;
  d.icc = ColourProfile::embedded(Bytes(bytes));
  return d;
}

std::optional<Bitmap> decodeJPEG(std::span<const uint8_t> jpeg, int maxPixel) {
  // The DCT-scaled pixels only pass through on their way to the result: each thread decodes
  // into a buffer of its own, kept from one photo to the next.
  thread_local std::vector<uint8_t> kept;
  Bitmap pixels;
  const ScratchLoan loan(kept, pixels.pixels);
  int w = 0, h = 0;
  if (!jpegPixels(jpeg, maxPixel, w, h, pixels)) return std::nullopt;
  // The target comes from the full size: the DCT scale rounds up, and its aspect would move
  // the short side by a pixel.
  const cv::Size target = fitted(w, h, maxPixel);
  // Decoded at the size asked (a full-size decode, a picture smaller than the size): the
  // buffer itself is the result, unless it is a kept one larger than the picture.
  const bool asDecoded = target == cv::Size(pixels.width, pixels.height) &&
                         pixels.pixels.capacity() == pixels.pixels.size();
  Bitmap b = asDecoded ? std::move(pixels) : resized(pixels, target);
  ColourProfile::toSRGB(b, embeddedColour(jpeg));
  return b;
}

// HEIF: the smallest thumbnail item that covers the size asked; none for no limit.
const HeifImage::Item* coveringItem(const HeifImage& heif, int maxPixel) {
  if (maxPixel <= 0) return nullptr;
  for (const auto& item : heif.thumbnails()) {
    if (item.longSide() >= maxPixel) return &item;
  }
  return nullptr;
}

// One item of a HEIF scaled to maxPixel and converted to sRGB. A deep (10-bit) image is
// scaled and converted in 16 bits and only then reduced to 8.
std::optional<Bitmap> heifBitmap(const HeifImage& heif, const HeifImage::Item& item, int maxPixel) {
  auto pixels = heif.decode(item, kMaxPixels);
  if (!pixels) return std::nullopt;
  cv::Mat& rgba = pixels->rgba;
  const cv::Size target = fitted(rgba.cols, rgba.rows, maxPixel);
  if (rgba.depth() == CV_16U) {
    if (target != rgba.size()) {
      cv::Mat small;
      cv::resize(rgba, small, target, 0, 0, cv::INTER_AREA);
      rgba = small;
    }
    return ColourProfile::toSRGB8(rgba.ptr<uint16_t>(), rgba.cols, rgba.rows, rgba.step,
                                  pixels->colour);
  }
  Bitmap b = scaled(fromMat(rgba), target);
  for (size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = 255;
  ColourProfile::toSRGB(b, pixels->colour);
  return b;
}

// HEIC pixels come with the container's rotation and mirroring applied (see RenderedMeta).
std::optional<Bitmap> decodeHEIF(const HeifImage& heif, int maxPixel) {
  const HeifImage::Item* item = coveringItem(heif, maxPixel);
  return heifBitmap(heif, item ? *item : heif.primary(), maxPixel);
}

// OpenCV allocates the whole image from the header before it reads any pixel data.
bool headerFits(std::span<const uint8_t> bytes) {
  const auto header = RenderedMeta::read(Bytes(bytes));
  return !header || (header->width <= kMaxPixels && header->height <= kMaxPixels &&
                     header->width * header->height <= kMaxPixels);
}

// PNG and TIFF (8 or 16 bit) through OpenCV, which delivers BGR(A).
std::optional<Bitmap> decodeOther(std::span<const uint8_t> bytes, int maxPixel) {
  if (!headerFits(bytes)) return std::nullopt;
  const cv::Mat bgr = ImageCodecs::decode(bytes.data(), bytes.size(),
                                          cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  if (bgr.empty()) return std::nullopt;
  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  Bitmap b = scaled(fromMat(rgba), fitted(rgba.cols, rgba.rows, maxPixel));
  ColourProfile::toSRGB(b, embeddedColour(bytes));
  return b;
}

std::optional<Bitmap> decodeBytes(std::span<const uint8_t> bytes, int maxPixel) {
  switch (RenderedMeta::sniff(Bytes(bytes))) {
    case RenderedMeta::Kind::jpeg:
      return decodeJPEG(bytes, maxPixel);
    case RenderedMeta::Kind::heif: {
      const auto heif = HeifImage::open(bytes);
      if (!heif) return std::nullopt;
      return decodeHEIF(*heif, maxPixel);
    }
    case RenderedMeta::Kind::png:
    case RenderedMeta::Kind::tiff:
      return decodeOther(bytes, maxPixel);
    case RenderedMeta::Kind::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Bitmap> upright(std::optional<Bitmap> image, int64_t orientation) {
  if (!image || orientation == 1) return image;
  return rotate(*image, orientation);
}

// The kind of an opened file, from its first bytes.
RenderedMeta::Kind kindOf(const InputFile& file) {
  const auto head = file.readAt(0, size_t(std::min<uint64_t>(file.size(), 16)));
  return RenderedMeta::sniff(Bytes(head));
}

// --- The develop pipeline's input -----------------------------------------------------------

// A Linear image whose samples `wrap16` lets OpenCV write in place.
Linear linearOf(int w, int h) {
  Linear out;
  out.width = w;
  out.height = h;
  out.rgba.resize(size_t(w) * size_t(h) * 4);
  return out;
}
cv::Mat wrap16(Linear& l) {
  return cv::Mat(l.height, l.width, CV_16UC4, l.rgba.data());
}

void toLinear(Linear& l, const ColourProfile::Description& colour) {
  ColourProfile::toLinearSRGB(l.rgba.data(), l.width, l.height, size_t(l.width) * 8, colour);
}

std::optional<Linear> linearHEIF(const std::optional<HeifImage>& heif) {
  if (!heif) return std::nullopt;
  const auto pixels = heif->decode(heif->primary(), kMaxPixels);
  if (!pixels) return std::nullopt;
  Linear out = linearOf(pixels->rgba.cols, pixels->rgba.rows);
  cv::Mat into = wrap16(out);
  pixels->rgba.convertTo(into, CV_16UC4, pixels->rgba.depth() == CV_8U ? 257.0 : 1.0);
  toLinear(out, pixels->colour);
  return out;
}

std::optional<Linear> linearJPEG(std::span<const uint8_t> bytes) {
  int w = 0, h = 0;
  const auto pixels = jpegPixels(bytes, 0, w, h);
  if (!pixels) return std::nullopt;
  Linear out = linearOf(pixels->width, pixels->height);
  cv::Mat into = wrap16(out);
  wrapConst(*pixels).convertTo(into, CV_16UC4, 257.0);
  toLinear(out, embeddedColour(bytes));
  return out;
}

std::optional<Linear> linearOther(std::span<const uint8_t> bytes) {
  if (!headerFits(bytes)) return std::nullopt;
  const cv::Mat decoded = ImageCodecs::decode(bytes.data(), bytes.size(),
                                              cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
  if (decoded.empty() || (decoded.depth() != CV_8U && decoded.depth() != CV_16U)) {
    return std::nullopt;
  }
  cv::Mat rgba;
  switch (decoded.channels()) {
    case 1:
      cv::cvtColor(decoded, rgba, cv::COLOR_GRAY2RGBA);
      break;
    case 3:
      cv::cvtColor(decoded, rgba, cv::COLOR_BGR2RGBA);
      break;
    case 4:
      cv::cvtColor(decoded, rgba, cv::COLOR_BGRA2RGBA);
      break;
    default:
      return std::nullopt;
  }
  Linear out = linearOf(rgba.cols, rgba.rows);
  cv::Mat into = wrap16(out);
  rgba.convertTo(into, CV_16UC4, rgba.depth() == CV_8U ? 257.0 : 1.0);
  toLinear(out, embeddedColour(bytes));
  return out;
}

}  // namespace

std::optional<Bitmap> cgImage(std::span<const uint8_t> jpeg, int maxPixel, int64_t orientation) {
  return upright(decodeBytes(jpeg, maxPixel), orientation);
}

std::optional<Bitmap> file(const std::filesystem::path& path, int maxPixel, int64_t orientation) {
  const MappedFile mapped(path);
  if (mapped.size() > kMaxFileBytes) {
    throw std::filesystem::filesystem_error("read", path,
                                            std::make_error_code(std::errc::file_too_large));
  }
  auto image = decodeBytes(mapped.bytes(), maxPixel);
  if (mapped.damaged()) return std::nullopt;
  return upright(std::move(image), orientation);
}

std::optional<Bitmap> standIn(const std::filesystem::path& path, int maxPixel,
                              int64_t orientation) {
  try {
    const InputFile in(path);
    if (kindOf(in) != RenderedMeta::Kind::heif) return std::nullopt;
    const auto heif = HeifImage::open(in, kMaxFileBytes);
    if (!heif || heif->thumbnails().empty() || coveringItem(*heif, maxPixel)) return std::nullopt;
    return upright(heifBitmap(*heif, heif->thumbnails().back(), maxPixel), orientation);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Linear> linear(const std::filesystem::path& path) {
  try {
    const InputFile in(path);
    const RenderedMeta::Kind kind = kindOf(in);
    if (kind == RenderedMeta::Kind::heif) return linearHEIF(HeifImage::open(in, kMaxFileBytes));
    if (kind == RenderedMeta::Kind::unknown) return std::nullopt;
    const std::vector<uint8_t> bytes = in.readAll(kMaxFileBytes);
    if (kind == RenderedMeta::Kind::jpeg) return linearJPEG(bytes);
    return linearOther(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Linear> linear(std::span<const uint8_t> bytes) {
  try {
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
    const RenderedMeta::Kind kind =
        RenderedMeta::sniff(Bytes(bytes.first(std::min<size_t>(bytes.size(), 16))));
    if (kind == RenderedMeta::Kind::heif) return linearHEIF(HeifImage::open(bytes));
    if (kind == RenderedMeta::Kind::unknown) return std::nullopt;
    if (kind == RenderedMeta::Kind::jpeg) return linearJPEG(bytes);
    return linearOther(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Bitmap rotate(const Bitmap& image, int64_t orientation) {
  int code;
  switch (orientation) {
    case 3:
      code = cv::ROTATE_180;
      break;
    case 6:
      code = cv::ROTATE_90_CLOCKWISE;
      break;
    case 8:
      code = cv::ROTATE_90_COUNTERCLOCKWISE;
      break;
    default:
      return image;
  }
  if (image.empty()) return image;
  cv::Mat out;
  cv::rotate(wrapConst(image), out, code);
  return fromMat(out);
}

}  // namespace ZunCore::ImageDecode
