#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/IPTCTemplate.h"
#include "export/ExportRecipe.h"
#include "raw/RawMeta.h"
#include "render/RenderEngine.h"

// What every exported JPEG passes through: the recipe's size derived from the one developed
// picture of a photo, and the file with its Exif, TIFF and IPTC metadata. Pure functions of
// their inputs; any thread may call them.
namespace ZunCore::Exporter {

using Image = RenderEngine::Image;

// The size `scaled` gives a width × height picture: unchanged when maxPixel is 0 or less or
// not below the long side (pictures are never enlarged); otherwise both sides times
// maxPixel / long side, truncated, at least 1. In double precision, so the long side may come
// out one short: 8366 at 5120 gives 5119.
std::pair<int64_t, int64_t> scaledSize(int64_t width, int64_t height, int64_t maxPixel);

// The picture at scaledSize, by area averaging, in the input's byte order. A copy of the
// input when no reduction is needed, or when the smaller picture cannot be made.
Image scaled(const Image& image, int64_t maxPixel);

// The JPEG quality (1…100) of a recipe's 0…1 quality: round(100 · q).
int jpegQuality(double quality);

// Writes `image` as a JPEG at `url` through a temporary and a rename, replacing a file of
// that name; the folder must exist. The recipe gives the quality and whether metadata goes
// in: then the camera's exposure data (from `meta`), `lens`, the authorship of `iptc` and the
// keywords, unchanged and in order, as Exif, TIFF and IPTC; with or without it, the sRGB
// profile. Every file carries the mark isOwnExport reads. Throws RenderEngine::RenderError
// (texture) with the reason in Spanish when the picture cannot be encoded or the file cannot
// be written.
void writeJPEG(const Image& image, const std::filesystem::path& url, const ExportRecipe& recipe,
               const RawMeta& meta, const std::string& lens,
               const std::vector<std::string>& keywords, const std::optional<IPTCTemplate>& iptc);

// Whether `file` is a JPEG this writer made: its IFD0 Software is "Zunvera" (a file with
// metadata), or its JPEG comment is "Zunvera" (a file without: the comment names the program
// and nothing of the photo or the photographer). A camera never writes either, so an export
// may replace a file that has the mark and no other. False for anything unreadable.
bool isOwnExport(const std::filesystem::path& file);

}  // namespace ZunCore::Exporter
