#pragma once

#include <filesystem>
#include <optional>

#include "support/Bitmap.h"

// GIF pictures for the archive's thumbnails (OpenCV reads no GIF).
namespace ZunCore::ArchiveGif {

// The largest canvas drawn: a GIF is decoded at its full size before it is reduced, and no
// real one comes near this.
inline constexpr int64_t kMaxCanvasPixels = int64_t(1) << 25;

// The first frame of a GIF on its canvas, transparent pixels and what the frame does not cover
// white. Absent when the file is no GIF, is damaged before the frame ends, or its canvas is
// larger than kMaxCanvasPixels. Safe from any thread.
std::optional<Bitmap> firstFrame(const std::filesystem::path& file);

}  // namespace ZunCore::ArchiveGif
