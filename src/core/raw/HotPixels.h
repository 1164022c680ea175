#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ZunCore::HotPixels {

// One replaced sample of the mosaic.
struct Found {
  int64_t x = 0;
  int64_t y = 0;
  uint16_t value = 0;     // before cleaning
  uint16_t replaced = 0;  // written in its place
  bool operator==(const Found&) const = default;
};

// The process-wide switch, read once from ZUN_HOT: off only when it is exactly "0".
bool enabled();
void setEnabled(bool on);

// Finds isolated stuck-bright and stuck-dark samples of a Bayer mosaic and replaces each
// with the mean of the middle four of its eight same-colour neighbours. Small bright
// features (a star lights its direct neighbours too) are left alone. Rows and columns within
// four samples of an edge are never examined. Returns what it replaced.
std::vector<Found> clean(std::span<uint16_t> data, int64_t width, int64_t height, float black,
                         float white);

}  // namespace ZunCore::HotPixels
