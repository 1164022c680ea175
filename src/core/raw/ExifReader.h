#pragma once

#include "raw/RawMeta.h"
#include "raw/TIFF.h"

namespace ZunCore::ExifReader {

// Maps the standard tags of a main image directory (IFD0) onto the record. Only fills: a
// missing tag never clears a field, except the rating of an embedded XMP packet without one.
void applyIFD0(const TIFF& tiff, const TIFF::Directory& entries, RawMeta& meta);

// Maps the EXIF directory's tags. Its pixel dimensions win over IFD0's image size.
void applyExif(const TIFF& tiff, const TIFF::Directory& entries, RawMeta& meta);

}  // namespace ZunCore::ExifReader
