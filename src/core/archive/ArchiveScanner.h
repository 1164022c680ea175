#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// Walks `root` (only the folder `only` below it when given: a relative path), reads the
// capture data and makes the thumbnail of every photo and video on four workers, and writes
// the walk as a new generation of the volume's rows, dropping the old one. `name` absent: the
// disk's label, else the folder's name (a volume already catalogued keeps its stored name).
// A root that is missing, unreadable or unplugged during the walk keeps the old generation and
// throws. Takes the archive's writer lock (ArchiveBusy). Throws CatalogError from the database.
ArchiveVolume run(const std::string& root, const std::optional<std::string>& name,
                  const std::optional<std::string>& only, ArchiveDB& into,
                  const std::function<void(const Progress&)>& progress = {});

// The capture data of one file; absent when nothing could be read. Never throws.
std::optional<Meta> readMeta(const std::string& path);
// A JPEG of at most thumbPixels on its longer side, turned upright; absent when the file gives
// none. `raw` is the camera file's metadata when the caller has read it already. Never throws.
std::optional<std::vector<uint8_t>> thumbnail(const std::string& path, const RawMeta* raw = nullptr);

}  // namespace ArchiveScanner
}  // namespace ZunCore
