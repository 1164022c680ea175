#include "ScannedJpeg.h"

#include <algorithm>
#include <cstddef>

namespace zuntest {
namespace {

void segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& payload) {
  const size_t length = payload.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

std::vector<uint8_t> scannedJpeg(int width, int height,
                                 const std::vector<std::vector<int>>& scans) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  std::vector<uint8_t> quant = {0x00};  // 8-bit table 0, every step 1
  quant.resize(1 + 64, 1);
  segment(out, 0xDB, quant);
  // DC table 0 and AC table 0, each one code of one bit: a difference of category 0, and the
  // end of the block.
  std::vector<uint8_t> huffman;
  for (uint8_t tableClass : {0x00, 0x10}) {
    huffman.push_back(tableClass);
    huffman.push_back(1);
    huffman.insert(huffman.end(), 15, 0);
    huffman.push_back(0x00);
  }
  segment(out, 0xC4, huffman);
  segment(out, 0xC0,
          {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), 3, 1,
           0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  const int64_t units = int64_t(width + 7) / 8 * ((height + 7) / 8);
  for (const std::vector<int>& components : scans) {
    std::vector<uint8_t> header = {uint8_t(components.size())};
    for (int c : components) header.insert(header.end(), {uint8_t(c + 1), 0x00});
    header.insert(header.end(), {0, 63, 0});
    segment(out, 0xDA, header);
    // Two bits of zeros a block, the last byte padded with ones.
    const int64_t bits = 2 * int64_t(components.size()) * std::min<int64_t>(units, 64);
    std::vector<uint8_t> data(size_t((bits + 7) / 8), 0);
    if (bits % 8) data.back() = uint8_t(0xFF >> (bits % 8));
    out.insert(out.end(), data.begin(), data.end());
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace zuntest
