#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/HashCombine.h"

namespace ZunCore {

// One catalogued volume: an external disk, an ordinary folder catalogued as if it were one, or
// a disk imported from a NeoFinder catalogue. Dates are seconds since 1970-01-01 00:00 UTC.
struct ArchiveVolume {
  int64_t id = 0;        // below 1: not stored yet
  std::string name;      // the volume's name, or the folder's last component
  std::string uuid;      // the file system's UUID when known
  std::string source;    // "disco", "carpeta" or "neofinder"
  std::string rootPath;  // where it was catalogued
  int64_t capacity = 0;  // bytes of the file system, 0 when missing
  int64_t free = 0;      // bytes available, 0 when missing
  int64_t files = 0;     // file items
  int64_t folders = 0;   // folder items
  int64_t bytes = 0;     // sum of the file items' sizes
  std::optional<double> catalogedAt;
  std::string mirrorGroup;  // volumes holding the same content; "" for none
  std::string note;         // a remark shown with the volume
  bool damaged = false;     // the catalogue is known to be incomplete
  std::string origin;       // the NeoFinder catalogue's file name, "" otherwise

  bool operator==(const ArchiveVolume&) const = default;
};

}  // namespace ZunCore

template <>
struct std::hash<ZunCore::ArchiveVolume> {
  size_t operator()(const ZunCore::ArchiveVolume& v) const noexcept {
    return ZunCore::hashAll(v.id, v.name, v.uuid, v.source, v.rootPath, v.capacity, v.free, v.files,
                            v.folders, v.bytes, v.catalogedAt, v.mirrorGroup, v.note, v.damaged,
                            v.origin);
  }
};
