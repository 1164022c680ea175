// The export recipe list (recetas.json, which the photographer may edit by hand): the strict
// reader of the whole input. What it reads must write and read back equal, and every recipe's
// placement check must answer without touching the disk.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCommon.h"
#include "export/ExportRecipes.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto list =
      ExportRecipes::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!list) return 0;
  // The parser takes only UTF-8 text and finite numbers, so whatever it read can be written.
  const auto text = ExportRecipes::encode(*list);
  ZUN_FUZZ_CHECK(text);
  const auto back = ExportRecipes::decode(*text);
  ZUN_FUZZ_CHECK(back && *back == *list);
  for (const auto& recipe : *list) (void)recipe.placeError();
  return 0;
}
