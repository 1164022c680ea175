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

// Whether every strip and tile of the file's images (the directories chained from IFD0 and
// their sub-directories: the RAW data and the embedded JPEGs) lies inside the file, each image
// listing as many offsets as byte counts and, when tiled, a tile for every part of it; and every
// tile or strip of a lossy DNG image a JPEG stream that holds together within its byte count
// (JpegStructure::wellFormed), of at most three components, declaring the tile's or strip's own
// size and, when its components come in separate scans, a whole frame of at most 64 MB. A file
// cut short or with damaged directories or tiles fails; so does one whose sub-directories are
// listed by an entry of a type other than LONG or IFD (LibRaw follows them as offsets whatever
// the type). A file without a TIFF header passes unless it starts with a byte order ("II" or
// "MM"): LibRaw reads that as TIFF whatever follows, and here it is no TIFF, so it fails.
bool imageDataInFile(const Bytes& file);

}  // namespace ZunCore::TIFFRawReader
