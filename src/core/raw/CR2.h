#pragma once

#include <optional>

#include "raw/RawMeta.h"
#include "support/Bytes.h"

namespace ZunCore::TIFFRawReader {

// Metadata of a TIFF-based raw file (CR2 or DNG) with the locations of its embedded JPEGs,
// without decoding pixels. `file` covers the whole file, so TIFF offsets are file offsets; a
// JPEG location that runs past its end is left out. Absent only when there is no TIFF header
// or no readable first-directory offset. Throws RegexError when the pattern matcher gives up
// on the embedded XMP packet.
std::optional<RawMeta> read(const Bytes& file, RawFormat format);

}  // namespace ZunCore::TIFFRawReader
