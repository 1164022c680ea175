#pragma once

#include <cstdint>
#include <vector>

namespace zuntest {

// A baseline JPEG stream of a flat grey picture, written byte by byte: one quantisation table,
// a DC and an AC Huffman table of one code each, a frame of `width` × `height` with three
// components sampled 1 × 1 (identifiers 1, 2 and 3), then one scan for each entry of `scans`,
// carrying the components it lists (by their place in the frame, in the order given). Each
// scan codes at most its first 64 units, every block as no change and no coefficient: a larger
// frame reads on as libjpeg reads a stream cut short (with a warning, as grey).
std::vector<uint8_t> scannedJpeg(int width, int height,
                                 const std::vector<std::vector<int>>& scans = {{0, 1, 2}});

}  // namespace zuntest
