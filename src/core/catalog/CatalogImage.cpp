/*
 * Shifts a photo's capture time by the clock offset listed for its body serial, zero when none is.
 */
#include "catalog/CatalogImage.h"

namespace ZunCore {

std::optional<double> CatalogImage::correctedTimestamp(
    const std::map<std::string, double>& offsets) const {
  const auto t = meta.timestamp();
  if (!t) return std::nullopt;
  auto it = offsets.find(meta.bodySerial);
  return *t + (it == offsets.end() ? 0.0 : it->second);
}

}  // namespace ZunCore
