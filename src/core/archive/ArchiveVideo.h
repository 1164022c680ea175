#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/Bitmap.h"

// Video files for the archive, through FFmpeg: when a video was made, and one frame of it.
namespace ZunCore::ArchiveVideo {

// The largest frame decoded: 8K video is a quarter of this.
inline constexpr int64_t kMaxFramePixels = int64_t(1) << 27;

// The container's creation time in seconds since 1970; absent when it records none or the file
// is no video. Safe from any thread, as everything here.
std::optional<double> creationTime(const std::filesystem::path& file);

// The frame shown at 1 second, else the first one, at most maxPixel on its longer side and
// turned as the video is meant to be shown. Absent when no frame decodes.
std::optional<Bitmap> frame(const std::filesystem::path& file, int maxPixel);

// An ISO 8601 date and time as containers write it ("2024-03-09T18:45:02.000000Z"; a space for
// the "T", an offset for the "Z"; none means UTC) in seconds since 1970; absent when it is not
// one.
std::optional<double> parseTime(std::string_view text);

}  // namespace ZunCore::ArchiveVideo
