// DNG camera profiles (".dcp"): the reader over the whole input, then what the develop
// pipeline does with a profile: its tone table, the white-balance conversions in both
// directions and the matrix to the working space, at a few camera neutrals.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzCommon.h"
#include "edit/DCPProfile.h"

using namespace ZunCore;

namespace {

bool tableDimsSane(const std::array<int64_t, 3>& dims) {
  int64_t product = 1;
  for (int64_t d : dims) {
    if (d < 0 || d > 1024) return false;
    product *= d;
  }
  return product <= (int64_t(1) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto profile = DCPProfile::parse(std::span(data, size), "fuzz");
  if (!profile) return 0;
  ZUN_FUZZ_CHECK(tableDimsSane(profile->hueSatDims));
  ZUN_FUZZ_CHECK(tableDimsSane(profile->lookDims));
  ZUN_FUZZ_CHECK(profile->toneCurve.empty() || profile->toneCurve.size() >= 2);

  const std::vector<float> lut = profile->toneLUT(257);
  ZUN_FUZZ_CHECK(lut.size() == (profile->toneCurve.size() >= 2 ? 257u : 0u));
  (void)profile->toneLUT(1);

  for (const Vec3& neutral :
       {Vec3{0.5f, 1, 0.7f}, Vec3{1, 1, 1}, Vec3{0, 0, 0}, Vec3{2, 1, 0.25f}}) {
    const float w = profile->illuminantWeight(neutral);
    ZUN_FUZZ_CHECK(w >= 0 && w <= 1);
    (void)profile->cameraToProPhoto(neutral, true);
    (void)profile->cameraToProPhoto(neutral, false);
    const auto [kelvin, tint] = profile->kelvinTint(neutral);
    (void)profile->cameraNeutral(kelvin, tint);
  }
  (void)profile->cameraNeutral(5000, 10);

  // A profile without its own curve gets the default given here, never an installed file's.
  const DCPProfile::Curve fallback = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  const auto [withCurve, added] = DCPProfile::withDefaultCurve(*profile, "", fallback);
  ZUN_FUZZ_CHECK(added == (profile->toneCurve.size() <= 1));
  ZUN_FUZZ_CHECK(withCurve.toneCurve.size() >= 2);
  return 0;
}
