#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "support/Bitmap.h"

namespace ZunCore::ImageDecode {

// The largest rendered file decoded. JPEG, PNG and TIFF decoders take the whole file in memory,
// and libheif keeps all of a HEIF's boxes there, so a file is refused by its size before any of
// it is read: no camera writes a JPEG or HEIF near this, and it still holds a 16-bit
// uncompressed RGB TIFF of some 90 megapixels.
inline constexpr uint64_t kMaxFileBytes = uint64_t(512) << 20;

// Decodes the bytes of an embedded camera JPEG (or of a whole rendered file) into an upright
// RGBA bitmap whose longer side is at most maxPixel (maxPixel ≤ 0: no limit). Camera
// previews are stored as the sensor saw them, so the turn comes from the photo's record, not
// from the JPEG. JPEGs are decoded with TurboJPEG's DCT scaling, so a small thumbnail never
// decodes the whole image; a HEIF is drawn from the smallest thumbnail item that covers
// maxPixel, when it has one. Colours described by an embedded ICC profile or a HEIF's coded
// description are converted to sRGB. Absent when the bytes cannot be decoded (empty or
// truncated).
std::optional<Bitmap> cgImage(std::span<const uint8_t> jpeg, int maxPixel, int64_t orientation);

// A rendered file (JPEG, PNG, TIFF or HEIF) decoded from its path as cgImage decodes its
// bytes. The file is opened without blocking and refused above kMaxFileBytes with EFBIG before
// any of it is read; then the decoders read it through a mapping, so it is never copied into
// memory whole. Throws std::filesystem::filesystem_error when it cannot be opened or is too
// large; absent when it does not decode or shrinks while it is read.
std::optional<Bitmap> file(const std::filesystem::path& file, int maxPixel, int64_t orientation);

// What a HEIF file can show at once while cgImage decodes its whole image (a 12-megapixel HEVC
// image takes most of a second): its largest thumbnail item, upright and at most maxPixel on its
// long side. Absent when no item is stored, when one covers maxPixel (then cgImage draws that
// item and is quick itself), and for every other kind of file. The file is opened without
// blocking, must be a regular file of at most kMaxFileBytes, and is read by libheif through it.
std::optional<Bitmap> standIn(const std::filesystem::path& file, int maxPixel, int64_t orientation);

// A rendered file decoded whole at its own depth, for the develop pipeline: `rgba` holds rows
// of width × 4 samples (red, green, blue, alpha), the colours in linear sRGB. Opened and
// bounded as standIn's file; absent when it cannot be read or decoded.
struct Linear {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> rgba;
};
std::optional<Linear> linear(const std::filesystem::path& file);
// The same from a whole file already in memory (mapped), refused above kMaxFileBytes.
std::optional<Linear> linear(std::span<const uint8_t> bytes);

// The bitmap turned upright for an EXIF orientation: 3 a half turn, 6 a quarter turn
// clockwise, 8 counter-clockwise; every other code, mirrored ones included, leaves it as it is.
Bitmap rotate(const Bitmap& image, int64_t orientation);

}  // namespace ZunCore::ImageDecode
