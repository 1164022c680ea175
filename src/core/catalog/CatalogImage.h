#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "raw/RawMeta.h"

namespace ZunCore {

// One photo of the open session as the whole application sees it: its catalog row with the
// metadata record decoded. A plain value; the catalog is written through its own operations.
struct CatalogImage {
  int64_t id = 0;
  std::string path;
  std::string name;
  RawMeta meta;
  std::string lens;
  int64_t rating = 0;
  std::optional<std::string> label;  // "Red", "Yellow", "Green", "Blue", "Purple"
  std::optional<std::string> pick;   // "pick" or "reject"
  std::vector<std::string> keywords;
  int64_t fileSize = 0;
  double mtime = 0;

  bool operator==(const CatalogImage&) const = default;

  std::filesystem::path url() const { return path; }
  // The capture time moved by its camera's clock offset (seconds since 1970); absent without
  // a capture time.
  std::optional<double> correctedTimestamp(const std::map<std::string, double>& offsets) const;
};

}  // namespace ZunCore
