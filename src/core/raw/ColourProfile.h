#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/Bitmap.h"
#include "support/Bytes.h"

// The colours of a rendered file (JPEG, PNG, TIFF, HEIF) as its numbers mean them, turned into
// sRGB for the screen and into linear sRGB for the develop pipeline's mosaic. A file that says
// nothing about its colours is sRGB; so is one whose profile Little CMS cannot use.
namespace ZunCore::ColourProfile {

// A HEIF's coded colour description (its 'nclx' colour box): the ITU-T H.273 codes of the
// primaries and the transfer characteristics, with the primaries' chromaticities as libheif
// decodes them (red, green, blue and white x, y).
struct Coded {
  int primaries = 2;  // 2: unspecified
  int transfer = 2;
  std::array<float, 8> xy{};

  bool operator==(const Coded&) const = default;
};

// What an image says about its colours: an embedded ICC profile, else coded values, else
// nothing (sRGB).
struct Description {
  std::vector<uint8_t> icc;
  std::optional<Coded> coded;

  bool empty() const { return icc.empty() && !coded; }
};

// The ICC profile embedded in a JPEG (its APP2 "ICC_PROFILE" chunks joined in their sequence
// order), a PNG (the iCCP chunk, inflated) or a TIFF (tag 34675 of the first directory).
// Empty when there is none, or when it is incomplete or damaged.
std::vector<uint8_t> embedded(const Bytes& file);

// Whether a description needs converting at all: false for sRGB and everything taken for it
// (nothing said, a profile that cannot be used, one whose colours are sRGB's).
bool converts(const Description& from);

// 8-bit RGBA pixels converted in place to sRGB; the fourth byte is left as it is.
void toSRGB(Bitmap& image, const Description& from);

// 16-bit RGBA pixels (full range, alpha last) converted to 8-bit sRGB RGBA; alpha is opaque.
// Deeper sources (a 10-bit HEIF) keep their precision through the conversion.
Bitmap toSRGB8(const uint16_t* rgba, int width, int height, size_t strideBytes,
               const Description& from);

// 16-bit RGBA pixels converted in place to linear sRGB, alpha untouched. Values outside
// sRGB's gamut are clipped, as drawing into a 16-bit linear sRGB bitmap clips them. Also
// applies sRGB's own curve when `from` is sRGB, so every source ends up linear.
void toLinearSRGB(uint16_t* rgba, int width, int height, size_t strideBytes,
                  const Description& from);

}  // namespace ZunCore::ColourProfile
