#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "edit/DCPProfile.h"

namespace ZunCore {

// The look a camera file gets when no profile file of its own is installed: the default tone
// curve with a look table made for it. The curve works on each channel of the wide working
// space, which twists hues (an orange that is mostly red and a little green comes out yellower,
// since the curve lifts its green more than its red) and changes saturation with the tone
// (its steep toe deepens dark colours, its shoulder pales light ones). The table, applied just
// before the curve, undoes both as far as the look asks:
//  - every colour leaves the curve with the hue the camera matrix gave it: the curve acts on
//    the largest and smallest channel as it would on each, and the middle one keeps its place
//    between them (the hue-preserving tone of DNG renderers);
//  - saturation is scaled by `saturation`, and by the power `evenness` of what keeps a colour's
//    saturation through the curve: 0 leaves the curve's own way with saturation, 1 gives dark
//    and light colours the saturation they had before it.
// The numbers were fitted (bench_look --fit) on camera files against their makers' renderings
// and on synthetic colour charts of several bodies.
namespace DefaultLook {

struct Params {
  float saturation = 1;
  float evenness = 0;
  bool operator==(const Params&) const = default;
};

inline constexpr Params kFitted{0.97f, 0.47f};

// The table's divisions (hue, saturation, value); its value axis is sRGB-encoded, so that the
// shadows, where the curve bends most, get most of the rows.
inline constexpr std::array<int64_t, 3> kDivisions{48, 16, 16};

// The look table for the tone curve sampled as `tone` (n evenly spaced inputs on 0…1, n ≥ 2):
// kDivisions entries of (hue shift in degrees, saturation scale, value scale 1), laid out as
// a profile's look table.
std::vector<float> table(const std::vector<float>& tone, const Params& params = kFitted);

// Gives a matrix-only profile the default look on `curve`: the curve as its tone curve and the
// table as its look table.
void give(DCPProfile& profile, const DCPProfile::Curve& curve, const Params& params = kFitted);

}  // namespace DefaultLook
}  // namespace ZunCore
