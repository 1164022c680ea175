#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "support/Bitmap.h"

namespace ZunCore::ImageDecode {

// Decodes the bytes of an embedded camera JPEG (or of a whole rendered file) into an upright
// RGBA bitmap whose longer side is at most maxPixel (maxPixel ≤ 0: no limit). Camera
// previews are stored as the sensor saw them, so the turn comes from the photo's record, not
// from the JPEG. JPEGs are decoded with TurboJPEG's DCT scaling, so a small thumbnail never
// decodes the whole image. Absent when the bytes cannot be decoded (empty or truncated).
std::optional<Bitmap> cgImage(std::span<const uint8_t> jpeg, int maxPixel, int64_t orientation);

// The bitmap turned upright for an EXIF orientation: 3 a half turn, 6 a quarter turn
// clockwise, 8 counter-clockwise; every other code, mirrored ones included, leaves it as it is.
Bitmap rotate(const Bitmap& image, int64_t orientation);

}  // namespace ZunCore::ImageDecode
