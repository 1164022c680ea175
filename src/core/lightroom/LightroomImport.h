#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lightroom/LightroomCatalog.h"
#include "lightroom/ReferenceLibrary.h"
#include "support/Bitmap.h"

namespace ZunCore {

// Fills the reference library from a Lightroom catalog: every developed image becomes one
// reference edit under a source name, with the feature print of a small picture of it when
// one can be made.
namespace LightroomImport {

struct Result {
  int64_t imported = 0;
  int64_t prints = 0;
  int64_t fromPreview = 0;
  int64_t fromSmart = 0;
  int64_t fromRaw = 0;
  int64_t locals = 0;
  int64_t parseFail = 0;
  int64_t skipped = 0;
  // References written with a setting that lay beyond its range (brought within it or left
  // at its default).
  int64_t outOfRange = 0;
  std::vector<std::string> failed;  // the first five names whose settings did not parse
  int64_t trimmed = 0;              // imported edits that held more than an edit may
  EditLimits::Dropped dropped;      // what those lost, summed

  bool operator==(const Result&) const = default;
};

// A picture of at most 512 pixels on its long side and where it came from: "preview",
// "smart" or "raw".
struct Thumbnail {
  Bitmap image;
  std::string label;
};

// The long side of the pictures prints are made from.
inline constexpr int kThumbnailSide = 512;

// Walks the catalog's images in its row order and writes the developed ones that pass `max`
// and `filter` (part of the path, case ignored) to the library; prints only with `withPrint`.
// `progress` is told the number written at every 500th, on the caller's thread. Writes are
// committed every 5000 and at the end, whatever the end; the source is noted with the
// catalog's path on every way out. A catalog walk or library write that fails throws after
// that. `stop`, when given and set, ends the walk before the next image, or inside the query
// SQLite is running, as if the catalog ended there (what was written stays).
Result run(const LightroomCatalog& catalog, const std::string& source, ReferenceLibrary& library,
           const std::string& filter, int64_t max, bool withPrint,
           const std::function<void(int64_t)>& progress = {},
           const std::atomic<bool>* stop = nullptr);

// The first picture that can be made of an image: Lightroom's preview (as stored, not
// turned), then its Smart Preview, then the photo's own file. Never throws.
std::optional<Thumbnail> thumbnail(const LightroomImage& image, const LightroomPreviews* previews,
                                   const std::optional<std::filesystem::path>& smart);

// A camera file's embedded JPEG (the preview, else the full-size one) decoded upright at most
// maxPixel on its long side, or a rendered file (JPEG, PNG, TIFF, HEIF) decoded by our readers;
// nothing for a file without one or that cannot be read. Opens regular files only.
std::optional<Bitmap> embeddedPicture(const std::filesystem::path& file,
                                      int maxPixel = kThumbnailSide);

// The same, saying why a file cannot be read: throws std::filesystem::filesystem_error (EFBIG
// for a rendered file over ImageDecode::kMaxFileBytes or an embedded JPEG over
// RawFile::kMaxEmbeddedJPEGBytes, refused before they are read) or RawFileError. Absent for a
// file without a picture or one that does not decode.
std::optional<Bitmap> readEmbeddedPicture(const std::filesystem::path& file,
                                          int maxPixel = kThumbnailSide);

// Any photo file as a picture at most maxPixel on its long side: the embedded JPEG of a
// camera file, else the file decoded by our readers. Regular files only.
std::optional<Bitmap> picture(const std::filesystem::path& file, int maxPixel = kThumbnailSide);

}  // namespace LightroomImport
}  // namespace ZunCore
