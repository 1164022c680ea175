#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/Bytes.h"

namespace ZunCore::RenderedMeta {

// What a rendered image (JPEG, HEIC, PNG, TIFF) says about itself without decoding pixels:
// its pixel size from the decoder's header, and the TIFF-structured EXIF block it carries.
struct Properties {
  int64_t width = 0;
  int64_t height = 0;
  // The EXIF block: a TIFF header and its directories. For JPEG, PNG and TIFF it lies inside
  // the file (`exifBase` into the file's bytes); HEIC keeps it in an item that is copied out.
  std::optional<int64_t> exifBase;
  std::vector<uint8_t> exifCopy;
  // HEIC pixels are delivered with the container's rotation and mirroring applied, so the
  // size is the upright one and the EXIF orientation must not turn them again.
  bool upright = false;
};

enum class Kind { jpeg, png, tiff, heif, unknown };

// The image kind from the first bytes, not from the name.
Kind sniff(const Bytes& file);

// Absent when the bytes are not an image whose pixel size can be read.
std::optional<Properties> read(const Bytes& file);

}  // namespace ZunCore::RenderedMeta
