#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "raw/ImageEncode.h"

namespace ZunCore {

// The developed copy of a camera-rendered photo (JPEG, HEIC, PNG, TIFF): a JPEG of the photo
// as its settings develop it, kept in a hidden folder beside it for other programs; nothing
// here reads it back. The picture is upright, so the copy says orientation 1 and keeps the
// rest of what the photo's EXIF, TIFF and GPS fields say about it.
//
// Stateless; any thread. Writers of one photo's copy must take turns: the temporary has a
// fixed name.
namespace DevelopedCopy {

inline constexpr int kQuality = 95;

// <folder of the photo>/.zunvera/revelados/<file name of the photo>.jpg
std::filesystem::path url(const std::filesystem::path& photo);

// The photo's EXIF fields for a copy of width × height pixels, as an EXIF block (a
// little-endian TIFF header and its directories): from the photo's first directory the
// descriptive fields (make, model, date, artist, copyright, resolution…) with the orientation
// set to 1, its whole EXIF directory with the copy's pixel size and colour space (sRGB) and
// without the maker note (whose offsets only hold in the photo's own file), and its whole GPS
// directory. Empty when the
// photo cannot be read or carries no EXIF block, or when the fields would not fit an APP1
// segment.
std::vector<uint8_t> exif(const std::filesystem::path& photo, int64_t width, int64_t height);

// Writes the copy of `photo` from `picture`, with the photo's EXIF fields, through the
// temporary ".tmp-<copy's name>" renamed over the copy, making the folder when missing. False
// when nothing was written (the previous copy, if any, stays; no temporary is left).
bool write(const std::filesystem::path& photo, const ImageEncode::Pixels& picture);

// Removes the copy of `photo`; a missing copy or a failure is ignored.
void remove(const std::filesystem::path& photo);

}  // namespace DevelopedCopy
}  // namespace ZunCore
