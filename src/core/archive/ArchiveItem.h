#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/HashCombine.h"

namespace ZunCore {

// One catalogued file or folder of a volume. Ids are unique across the whole archive. Dates are
// seconds since 1970-01-01 00:00 UTC.
struct ArchiveItem {
  int64_t id = 0;
  int64_t volumeId = 0;
  int64_t parentId = 0;  // the folder item holding it; 0 at the volume's root
  std::string name;      // last path component
  bool isDir = false;
  std::optional<int64_t> size;  // a folder's: the files below it at any depth
  std::optional<double> mtime;
  std::optional<double> capture;  // from the file's metadata
  std::string camera;
  std::string lens;
  int64_t width = 0;
  int64_t height = 0;
  int64_t children = 0;  // a folder's items directly inside it
  int64_t coverId = 0;   // a folder's file whose thumbnail stands for it; 0 for none
  bool hasThumb = false;
  std::string relPath;  // components joined by "/", none leading or trailing
  std::string kind;     // "carpeta", "raw", "foto", "video" or "otro"

  // The date files are ordered and shown by: the capture, else the modification time.
  std::optional<double> date() const { return capture ? capture : mtime; }

  bool operator==(const ArchiveItem&) const = default;
};

}  // namespace ZunCore

template <>
struct std::hash<ZunCore::ArchiveItem> {
  size_t operator()(const ZunCore::ArchiveItem& i) const noexcept {
    return ZunCore::hashAll(i.id, i.volumeId, i.parentId, i.name, i.isDir, i.size, i.mtime,
                            i.capture, i.camera, i.lens, i.width, i.height, i.children, i.coverId,
                            i.hasThumb, i.relPath, i.kind);
  }
};
