// Lightroom's develop text as its catalogs hold it: the strict Lua table parser, then the
// develop settings decoded from the table, which must store and read back like any edit. The
// looks are matched against a fixed list, never against what the machine has installed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "FuzzCommon.h"
#include "lightroom/LightroomDevelop.h"
#include "lightroom/LuaParser.h"
#include "support/Json.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::filesystem::path> looks = {"Vintage 07.xmp", "Modern 01.xmp"};

  const auto table = LuaParser::parse(text);
  const auto develop = LightroomDevelop::fromLua(text, looks);
  ZUN_FUZZ_CHECK(table.has_value() == develop.has_value());
  if (!develop) return 0;
  ZUN_FUZZ_CHECK(develop->raw == *table);
  ZUN_FUZZ_CHECK(develop->locals >= 0 &&
                 uint64_t(develop->locals) >= uint64_t(develop->edit.layers.size()));

  json stored;
  bool finite = true;
  try {
    stored = toJson(develop->edit);
  } catch (const std::invalid_argument&) {
    finite = false;
  }
  ZUN_FUZZ_CHECK(finite);
  const auto back = Edit::decode(stored.dump());
  ZUN_FUZZ_CHECK(back && *back == develop->edit);
  return 0;
}
