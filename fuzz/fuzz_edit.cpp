// Stored develop settings (the catalog's edits, presets, the reference library): the input as
// the JSON text of one edit through the tolerant reader. What it reads must store and read
// back equal, and the operations that walk every field (the curve table, the change label
// against the defaults and against itself, the turns, the mask list) must hold on it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "FuzzCommon.h"
#include "edit/Edit.h"
#include "support/Json.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto edit = Edit::decode(text);
  if (!edit) return 0;

  // A number past the double range reads as infinite, which JSON cannot store: refused.
  json stored;
  try {
    stored = toJson(*edit);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const auto back = Edit::decode(stored.dump());
  ZUN_FUZZ_CHECK(back && *back == *edit);

  (void)edit->curveLUT(256);
  (void)edit->changeLabel(Edit());
  ZUN_FUZZ_CHECK(edit->changeLabel(*edit) == Edit().changeLabel(Edit()));
  (void)edit->allMasks();
  Edit turned = *edit;
  for (int i = 0; i < 4; ++i) turned.turn(i % 2 == 0);
  ZUN_FUZZ_CHECK(turned.quarterTurns >= -3 && turned.quarterTurns <= 3);
  return 0;
}
