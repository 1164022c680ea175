// Camera Raw creative looks: the look reader over the whole input (the RGB table's base-85
// text, its DEFLATE stream and the table inside), then the base-85 decoder and the element
// reader on the input directly.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCommon.h"
#include "edit/LookProfile.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto look = LookProfile::parse(text, "fuzz")) {
    const auto n = look->divisions;
    ZUN_FUZZ_CHECK(n >= 2 && n <= 64);
    ZUN_FUZZ_CHECK(look->deltas.size() == size_t(3 * n * n * n));
    ZUN_FUZZ_CHECK(std::isfinite(look->maxAmount) && look->maxAmount > 0);
    for (float d : look->deltas) ZUN_FUZZ_CHECK(d >= -1 && d <= 1);
  }

  const auto bytes = LookProfile::base85(text);
  ZUN_FUZZ_CHECK(bytes.size() <= size / 5 * 4 + 3);
  (void)LookProfile::alternative(text, "Name");
  (void)LookProfile::alternative(text, "Group");
  return 0;
}
