#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TiffBuilder.h"

namespace zuntest {

// A camera's DNG of `w` × `h` samples whose active area starts at (left, top), as bodies with
// masked margins write them: a 2×2 pattern RGGB counted from the active area's corner, red
// samples at `red`, the others at `other`, the margins at `margin`. The area ends at (right,
// bottom), the frame's edge unless set. Linear, it holds three samples a pixel instead (a red
// `red`, green and blue `other`), as a DNG whose mosaic was already interpolated.
struct MarginDng {
  uint32_t w = 64, h = 48, left = 1, top = 1;
  uint32_t right = 0, bottom = 0;
  bool linear = false;
  uint16_t red = 3000, other = 300, margin = 0;
  uint32_t blackLevel = 0;
  uint32_t whiteLevel = 16383;
  std::string model = "Canon EOS R5";

  std::vector<uint16_t> samples() const {
    std::vector<uint16_t> s(size_t(w) * h, margin);
    for (uint32_t y = top; y < h; ++y) {
      for (uint32_t x = left; x < w; ++x) {
        const bool isRed = (y - top) % 2 == 0 && (x - left) % 2 == 0;
        s[size_t(y) * w + x] = isRed ? red : other;
      }
    }
    return s;
  }

  std::vector<uint16_t> pixels() const {
    std::vector<uint16_t> s(size_t(w) * h * 3, margin);
    for (uint32_t y = top; y < h; ++y) {
      for (uint32_t x = left; x < w; ++x) {
        const size_t at = (size_t(y) * w + x) * 3;
        s[at] = red;
        s[at + 1] = s[at + 2] = other;
      }
    }
    return s;
  }

  std::vector<uint8_t> build() const {
    TiffBuilder b;
    auto ifd0 = b.addIfd();
    std::vector<uint8_t> strip;
    for (uint16_t v : linear ? pixels() : samples()) {
      strip.insert(strip.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    b.longs(ifd0, 254, {0});
    b.longs(ifd0, 256, {w});
    b.longs(ifd0, 257, {h});
    if (linear) {
      b.shorts(ifd0, 258, {16, 16, 16});
    } else {
      b.shorts(ifd0, 258, {16});
    }
    b.shorts(ifd0, 259, {1});
    b.shorts(ifd0, 262, {uint16_t(linear ? 34892 : 32803)});
    b.ascii(ifd0, 271, "Canon");
    b.ascii(ifd0, 272, model);
    b.blobPointer(ifd0, 273, b.blob(strip));
    b.shorts(ifd0, 277, {uint16_t(linear ? 3 : 1)});
    b.longs(ifd0, 278, {h});
    b.longs(ifd0, 279, {uint32_t(strip.size())});
    if (!linear) {
      b.shorts(ifd0, 33421, {2, 2});
      b.raw(ifd0, 33422, 1, 4, {0, 1, 1, 2});
    }
    b.raw(ifd0, 50706, 1, 4, {1, 4, 0, 0});
    b.ascii(ifd0, 50708, model);
    b.longs(ifd0, 50714, {blackLevel});
    b.longs(ifd0, 50717, {whiteLevel});
    // XYZ to camera: the identity is enough for the pattern to show.
    b.rationals(ifd0, 50721,
                {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}, 10);
    b.rationals(ifd0, 50728, {{1, 1}, {1, 1}, {1, 1}});
    // ActiveArea: top, left, bottom, right
    b.longs(ifd0, 50829, {top, left, bottom ? bottom : h, right ? right : w});
    return b.build();
  }
};

}  // namespace zuntest
