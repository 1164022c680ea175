#pragma once

#include <cstdint>
#include <optional>

#include "raw/RawMeta.h"
#include "raw/TIFF.h"

namespace ZunCore::CanonMakerNote {

// Reads the few Canon maker-note entries EXIF lacks: image quality (C-RAW), lens type and
// focal range, focal length, body serial, the lens name (when EXIF has none), AF points (the
// newer record, else the older one). `ifdOffset` is relative to the TIFF
// header, like every other offset in a Canon file. With the note's size (the EXIF entry's),
// a note that a program moved without mending its offsets is read where its values went.
void apply(const TIFF& tiff, int64_t ifdOffset, RawMeta& meta,
           std::optional<int64_t> noteSize = std::nullopt);

}  // namespace ZunCore::CanonMakerNote
