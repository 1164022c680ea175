#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ZunCore::ImageEncode {

// How the four bytes of a pixel are ordered; the fourth is never read.
enum class Order { rgbx, bgrx };

// An 8-bit sRGB picture held by someone else: width × height pixels, rows `stride` bytes apart.
struct Pixels {
  const uint8_t* data = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  size_t stride = 0;
  Order order = Order::rgbx;
  // Bytes the caller holds from `data` on; rows that would reach past them are not read.
  size_t size = 0;
};

// The largest EXIF block an APP1 segment holds, after its "Exif\0\0" header.
inline constexpr size_t kMaxExifBytes = 65535 - 2 - 6;

// The picture as a baseline JPEG (TurboJPEG, 4:2:0) of `quality` (1…100). With `exif` (a TIFF
// header and its directories, at most kMaxExifBytes) the file opens with that block in an
// APP1 segment in place of the JFIF one, as Exif readers expect it right after the start of
// image. Empty when the picture does not hold its pixels, the block is too large, or the
// encoder fails.
std::vector<uint8_t> jpeg(const Pixels& pixels, int quality, std::span<const uint8_t> exif = {});

}  // namespace ZunCore::ImageEncode
