#include "raw/ImageDecode.h"

#include <libheif/heif.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>  // the flags only
#include <opencv2/imgproc.hpp>
#include <string_view>

#include "raw/ImageCodecs.h"
#include "raw/JpegDecompressor.h"
#include "raw/RenderedMeta.h"
#include "support/Bytes.h"

namespace ZunCore::ImageDecode {
namespace {

// Images larger than this are refused before any allocation: no camera makes them, and a
// hostile header must not make us reserve gigabytes.
constexpr int64_t kMaxPixels = int64_t(1) << 28;
// Each scan of a JPEG is a pass over the whole image, whatever the output scale. Real files
// have one scan, or about ten when progressive; a damaged or hostile one can repeat scans
// (libjpeg only warns) until the product takes minutes.
constexpr int64_t kMaxScanPixels = int64_t(1) << 32;

cv::Mat wrap(Bitmap& b) { return cv::Mat(b.height, b.width, CV_8UC4, b.pixels.data(), b.stride); }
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

std::optional<Bitmap> decodeJPEG(std::span<const uint8_t> jpeg, int maxPixel) {
  JpegDecompressor& tj = JpegDecompressor::forThread();
  if (!tj.get()) return std::nullopt;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), jpeg.data(), jpeg.size(), &w, &h, &subsamp, &colorspace) != 0) {
    tj.reset();
    return std::nullopt;
  }
  if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPixels ||
      scanCount(jpeg) > kMaxScanPixels / (int64_t(w) * h)) {
    return std::nullopt;
  }
  // The smallest DCT scale whose result still covers the requested size; the rest of the
  // reduction is an area resample.
  int denom = 1;
  while (denom < 8 && maxPixel > 0 && std::max(w, h) / (denom * 2) >= maxPixel) denom *= 2;
  const int sw = (w + denom - 1) / denom, sh = (h + denom - 1) / denom;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  Bitmap b = Bitmap::rgba8(sw, sh);
  // A progressive stream can repeat scans endlessly (libjpeg only warns), each one a pass over
  // the whole image: TurboJPEG's scan limit makes such a file an error instead of minutes.
  const int rc = tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), b.pixels.data(), sw,
                               int(b.stride), sh, cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS);
  if (rc != 0) {
    // Warnings still give an image, except a stream that ends early: that is a truncated file.
    const bool failed =
        tjGetErrorCode(tj.get()) != TJERR_WARNING ||
        std::string_view(tjGetErrorStr2(tj.get())).find("Premature end") != std::string_view::npos;
    tj.reset();
    if (failed) return std::nullopt;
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
  // The target comes from the full size: the DCT scale rounds up, and its aspect would move
  // the short side by a pixel.
  return scaled(std::move(b), fitted(w, h, maxPixel));
}

struct HeifFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif_image_release(i); }
};

// HEIC pixels come with the container's rotation and mirroring applied (see RenderedMeta).
std::optional<Bitmap> decodeHEIF(std::span<const uint8_t> bytes, int maxPixel) {
  std::unique_ptr<heif_context, HeifFree> ctx(heif_context_alloc());
  if (!ctx || heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(),
                                                         nullptr).code != heif_error_Ok) {
    return std::nullopt;
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok) {
    return std::nullopt;
  }
  std::unique_ptr<heif_image_handle, HeifFree> handle(rawHandle);
  const int64_t w = heif_image_handle_get_width(handle.get());
  const int64_t h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0 || w * h > kMaxPixels) return std::nullopt;
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                        nullptr).code != heif_error_Ok) {
    return std::nullopt;
  }
  std::unique_ptr<heif_image, HeifFree> image(rawImage);
  int stride = 0;
  const uint8_t* src = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!src || iw <= 0 || ih <= 0) return std::nullopt;
  Bitmap b = Bitmap::rgba8(iw, ih);
  for (int y = 0; y < ih; ++y) {
    const uint8_t* s = src + size_t(stride) * y;
    uint8_t* d = b.row(y);
    std::memcpy(d, s, size_t(iw) * 4);
    for (int x = 0; x < iw; ++x) d[4 * x + 3] = 255;
  }
  return scaled(std::move(b), fitted(iw, ih, maxPixel));
}

// PNG and TIFF (8 or 16 bit) through OpenCV, which delivers BGR(A).
std::optional<Bitmap> decodeOther(std::span<const uint8_t> bytes, int maxPixel) {
  // OpenCV allocates the whole image from the header before it reads any pixel data.
  if (auto header = RenderedMeta::read(Bytes(bytes));
      header && (header->width > kMaxPixels || header->height > kMaxPixels ||
                 header->width * header->height > kMaxPixels)) {
    return std::nullopt;
  }
  const cv::Mat bgr = ImageCodecs::decode(bytes.data(), bytes.size(),
                                          cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  if (bgr.empty()) return std::nullopt;
  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  return scaled(fromMat(rgba), fitted(rgba.cols, rgba.rows, maxPixel));
}

}  // namespace

std::optional<Bitmap> cgImage(std::span<const uint8_t> jpeg, int maxPixel, int64_t orientation) {
  const Bytes bytes(jpeg);
  std::optional<Bitmap> image;
  switch (RenderedMeta::sniff(bytes)) {
    case RenderedMeta::Kind::jpeg: image = decodeJPEG(jpeg, maxPixel); break;
    case RenderedMeta::Kind::heif: image = decodeHEIF(jpeg, maxPixel); break;
    case RenderedMeta::Kind::png:
    case RenderedMeta::Kind::tiff: image = decodeOther(jpeg, maxPixel); break;
    case RenderedMeta::Kind::unknown: return std::nullopt;
  }
  if (!image || orientation == 1) return image;
  return rotate(*image, orientation);
}

Bitmap rotate(const Bitmap& image, int64_t orientation) {
  int code;
  switch (orientation) {
    case 3: code = cv::ROTATE_180; break;
    case 6: code = cv::ROTATE_90_CLOCKWISE; break;
    case 8: code = cv::ROTATE_90_COUNTERCLOCKWISE; break;
    default: return image;
  }
  if (image.empty()) return image;
  cv::Mat out;
  cv::rotate(wrapConst(image), out, code);
  return fromMat(out);
}

}  // namespace ZunCore::ImageDecode
