// Camera Raw lens profiles (".lcp"): the sub-profile walk over the whole input and the choice
// of the nearest sub-profile; then the first line of the input as a lens name, as a camera
// file gives it, matched against a few profile file names.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzCommon.h"
#include "edit/LCPProfile.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto profile = LCPProfile::parse(text)) {
    ZUN_FUZZ_CHECK(!profile->subs.empty());
    ZUN_FUZZ_CHECK(profile->name.empty());
    for (const auto& [focal, fNumber, distance] :
         {std::tuple{24.0f, 4.0f, 1.0f}, std::tuple{0.0f, 0.0f, 0.0f},
          std::tuple{1e30f, 1e30f, 1e30f}, std::tuple{-5.0f, -1.0f, -1.0f}}) {
      const auto sub = profile->best(focal, fNumber, distance);
      ZUN_FUZZ_CHECK(sub.has_value());
      (void)sub->fNumber();
    }
    (void)profile->best(NAN, NAN, NAN);
  }

  const std::string_view lens = text.substr(0, std::min(text.find('\n'), text.size()));
  static const std::vector<std::filesystem::path> files = {
      "/p/Canon EF 24-105mm f4L IS USM - RAW.lcp", "/p/Canon RF 50mm F1.8 STM - RAW.lcp",
      "/p/SIGMA 35mm F1.4 DG HSM A013 - RAW.lcp", "/p/Canon EF 70-200mm f2.8L + 1.4x - RAW.lcp",
      "/p/Canon EF 50mm f1.8 II.lcp"};
  (void)LCPProfile::tokens(lens);
  for (const auto& file : files) (void)LCPProfile::score(lens, file);
  if (const auto found = LCPProfile::find(lens, files)) {
    ZUN_FUZZ_CHECK(LCPProfile::score(lens, *found).has_value());
  }
  return 0;
}
