#include "raw/ImageEncode.h"

#include <turbojpeg.h>

#include <climits>
#include <memory>

namespace ZunCore::ImageEncode {
namespace {

bool usable(const Pixels& p) {
  if (!p.data || p.width <= 0 || p.height <= 0 || p.width > INT_MAX || p.height > INT_MAX) {
    return false;
  }
  const uint64_t w = uint64_t(p.width), h = uint64_t(p.height);
  // TurboJPEG takes the row pitch as an int.
  return p.stride >= 4 * w && p.stride <= INT_MAX && h - 1 <= (UINT64_MAX - 4 * w) / p.stride &&
         p.size >= p.stride * (h - 1) + 4 * w;
}

// The length of the segment at `at` (a marker, then its big-endian length), or 0 when there
// is none there.
size_t segmentLength(const std::vector<uint8_t>& jpeg, size_t at) {
  if (at + 4 > jpeg.size() || jpeg[at] != 0xFF) return 0;
  const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
  return at + 2 + length <= jpeg.size() ? 2 + length : 0;
}

// SOI, the Exif APP1, then everything after SOI but a JFIF APP0.
std::vector<uint8_t> withExif(const std::vector<uint8_t>& jpeg, std::span<const uint8_t> exif) {
  size_t rest = 2;
  if (jpeg.size() > 3 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) rest += segmentLength(jpeg, 2);
  const size_t length = 2 + 6 + exif.size();
  std::vector<uint8_t> out;
  out.reserve(jpeg.size() + 2 + length);
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
  for (char c : {'E', 'x', 'i', 'f', '\0', '\0'}) out.push_back(uint8_t(c));
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(rest), jpeg.end());
  return out;
}

}  // namespace

std::vector<uint8_t> jpeg(const Pixels& pixels, int quality, std::span<const uint8_t> exif) {
  if (!usable(pixels) || exif.size() > kMaxExifBytes) return {};
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return {};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(
      handle.get(), pixels.data, int(pixels.width), int(pixels.stride), int(pixels.height),
      pixels.order == Order::bgrx ? TJPF_BGRX : TJPF_RGBX, &buffer, &size, TJSAMP_420, quality, 0);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
  // A failed encoder may leave a partial stream behind; that is no picture.
  if (rc != 0 || !buffer || size < 4) return {};
  std::vector<uint8_t> out(buffer, buffer + size);
  if (!exif.empty()) return withExif(out, exif);
  return out;
}

}  // namespace ZunCore::ImageEncode
