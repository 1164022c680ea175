#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zuntest {

// A picture for the HEIF encoder: width × height RGB triples of `bits` bits (8 or 10).
struct HeifPicture {
  int width = 0, height = 0, bits = 8;
  std::vector<uint16_t> rgb;

  // Every pixel the same colour.
  static HeifPicture solid(int width, int height, uint16_t r, uint16_t g, uint16_t b, int bits = 8);
};

// A HEVC-coded HEIF file (libheif and x265) of a primary picture, optionally with a thumbnail
// item (`thumbnail` scaled by libheif to fit thumbnailSide), and with a coded colour
// description (ITU-T H.273 primaries and transfer codes, matrix BT.601, full range) when
// `nclx` is given.
struct HeifFile {
  HeifPicture primary;
  std::optional<HeifPicture> thumbnail;
  int thumbnailSide = 160;
  // The size the thumbnail item declares (its 'ispe' box), when it is to differ from the coded
  // picture: a camera's thumbnail declared 320 × 214 and coded 320 × 320, padding below. The
  // coded thumbnail's size must differ from the primary's.
  std::optional<std::pair<int, int>> thumbnailDeclared;
  struct Nclx {
    int primaries = 1, transfer = 13;
  };
  std::optional<Nclx> nclx;
  int quality = 90;

  std::vector<uint8_t> encode() const;
};

}  // namespace zuntest
