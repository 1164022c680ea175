#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveVolume.h"

namespace ZunCore {

class ArchiveDB;
struct RawMeta;

// Catalogues a mounted disk, or a folder taken as one, into the archive so that its folders and
// photos can be browsed and searched while it is unplugged.
namespace ArchiveScanner {

inline constexpr int thumbPixels = 320;  // the longest side of every archive thumbnail

struct Progress {
  int64_t done = 0;
  int64_t total = 0;   // 0 while the tree is walked
  std::string phase;   // shown as it is
};

// What the archive keeps of a photo or video's capture.
struct Meta {
  std::optional<double> capture;  // seconds since 1970
  std::string camera;
  std::string lens;
  int64_t w = 0;
  int64_t h = 0;
  bool operator==(const Meta&) const = default;
};

// A cataloguing that could not be done and left the archive as it was: the root (or the folder
// `only`) missing, unreadable or unplugged before its walk was written, or an `only` that
// does not name a folder inside the root.
struct Failure : std::exception {
  explicit Failure(std::string text) : description(std::move(text)) {}
  std::string description;  // Spanish, for the photographer
  const char* what() const noexcept override { return description.c_str(); }
};

// Walks `root` (only the folder `only` below it when given: a relative path), reads the
// capture data and makes the thumbnail of every photo and video on four workers, and writes
// the walk as a new generation of the volume's rows, dropping the old one. `name` absent: the
// disk's label, else the folder's name (a volume already catalogued keeps its stored name).
// Symbolic links are catalogued as files and never followed; hidden names are left out.
// A root that is missing, unreadable or unplugged during the walk keeps the old generation and
// throws Failure; so does an unsafe `only`, before anything is written. Takes the archive's
// writer lock (ArchiveBusy). Throws CatalogError from the database.
ArchiveVolume run(const std::string& root, const std::optional<std::string>& name,
                  const std::optional<std::string>& only, ArchiveDB& into,
                  const std::function<void(const Progress&)>& progress = {});

// The capture data of one file; absent when nothing could be read. Never throws.
std::optional<Meta> readMeta(const std::string& path);
// A JPEG of at most thumbPixels on its longer side, turned upright; absent when the file gives
// none. An embedded thumbnail larger than the picture it belongs to is not used, and a camera
// file that names no embedded JPEG is rendered from its RAW data, as culling shows both. `raw`
// is the camera file's metadata when the caller has read it already. Never throws.
std::optional<std::vector<uint8_t>> thumbnail(const std::string& path, const RawMeta* raw = nullptr);

}  // namespace ArchiveScanner
}  // namespace ZunCore
