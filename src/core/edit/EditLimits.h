#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ZunCore {

struct Edit;

// How much one edit may hold. Every edit that comes from outside the develop panel (a stored
// edit, a Lightroom develop text, a preset, a reference) is trimmed to these counts where it
// is read, so that no single edit can keep the window waiting: each layer is a pass over the
// whole picture and every brush or retouch point a dab. The counts sit well above what a
// photographer builds by hand; what lies beyond them is dropped, the first ones kept.
namespace EditLimits {

inline constexpr size_t kLayers = 100;
inline constexpr size_t kPartsPerLayer = 32;
inline constexpr size_t kStrokesPerMask = 2000;
inline constexpr size_t kPointsPerStroke = 10000;
inline constexpr size_t kStrokePoints = 100000;  // every stroke of every layer and part
inline constexpr size_t kSpots = 200;
inline constexpr size_t kPointsPerSpot = 10000;
inline constexpr size_t kSpotPoints = 100000;  // every point of every spot
inline constexpr size_t kCurvePoints = 64;

// What a trim left out, counted by kind.
struct Dropped {
  int64_t layers = 0;
  int64_t parts = 0;
  int64_t strokes = 0;
  int64_t strokePoints = 0;
  int64_t spots = 0;
  int64_t spotPoints = 0;
  int64_t curvePoints = 0;

  bool any() const { return *this != Dropped(); }
  Dropped& operator+=(const Dropped& other);
  bool operator==(const Dropped&) const = default;
};

// Cuts `edit` down to the counts above, keeping the first of each list. An edit within them
// is left as it is, and trimming twice drops nothing the second time.
Dropped trim(Edit& edit);

// Edit::decode, which reads every stored edit trimmed, telling what the trim dropped.
std::optional<Edit> decode(std::string_view bytes, Dropped& dropped);

// What was dropped, in Spanish, one sentence per kind ("Se descartaron 22.594 capas de más:
// una edición admite hasta 100."); empty when nothing was.
std::string note(const Dropped& dropped);

}  // namespace EditLimits
}  // namespace ZunCore
