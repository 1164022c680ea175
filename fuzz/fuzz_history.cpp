// A photo's stored develop history: the input as the JSON text of a list of entries through
// the tolerant reader. What it reads must store and read back equal, and the labels the
// history panel would make from one step to the next must be made.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "FuzzCommon.h"
#include "edit/HistoryEntry.h"
#include "support/Json.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto history = HistoryEntry::decodeList(text);
  if (!history) return 0;

  json stored;
  try {
    stored = toJson(*history);
  } catch (const std::invalid_argument&) {
    return 0;  // a number past the double range: JSON cannot store it
  }
  const auto back = HistoryEntry::decodeList(stored.dump());
  ZUN_FUZZ_CHECK(back && *back == *history);

  for (size_t i = 1; i < history->size(); ++i) {
    (void)(*history)[i].edit.changeLabel((*history)[i - 1].edit);
  }
  return 0;
}
