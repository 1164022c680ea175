#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZunCore {

enum class PixelFormat { rgba8 };

// An image in memory: rows of `stride` bytes, top row first. RGBA8 pixels are opaque unless a
// producer says otherwise.
struct Bitmap {
  int width = 0;
  int height = 0;
  size_t stride = 0;
  PixelFormat format = PixelFormat::rgba8;
  std::vector<uint8_t> pixels;

  static Bitmap rgba8(int width, int height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.stride = static_cast<size_t>(width) * 4;
    b.pixels.assign(b.stride * static_cast<size_t>(height), 0);
    return b;
  }

  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* row(int y) { return pixels.data() + stride * static_cast<size_t>(y); }
  const uint8_t* row(int y) const { return pixels.data() + stride * static_cast<size_t>(y); }
  const uint8_t* pixel(int x, int y) const { return row(y) + 4 * static_cast<size_t>(x); }
};

}  // namespace ZunCore
