// NeoFinder catalogues: the whole input read as one. Whatever it holds, the items must be
// fit to write into the archive: paths that stay beneath the disk's root, parent chains that
// end, texts that are UTF-8 without zero bytes, sizes in the signed range and thumbnails that
// are JPEG starts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "FuzzCommon.h"
#include "archive/NeoFinderImport.h"
#include "platform/Beneath.h"
#include "support/Utf8.h"

using namespace ZunCore;

namespace {

bool cleanText(const std::string& text) {
  return Utf8::repaired(text) == text && text.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NeoFinderImport::Parsed parsed;
  try {
    parsed = NeoFinderImport::parse(std::span(data, size), "Disco.neofinder7");
  } catch (const NeoFinderImport::Failure& failure) {
    ZUN_FUZZ_CHECK(failure.fileName() == "Disco.neofinder7");
    return 0;
  }
  ZUN_FUZZ_CHECK(size > 200);
  ZUN_FUZZ_CHECK(parsed.volume.bytes >= 0 && parsed.volume.capacity >= 0);
  ZUN_FUZZ_CHECK(parsed.volume.files >= 0 && parsed.volume.folders >= 0);
  ZUN_FUZZ_CHECK(cleanText(parsed.volume.name) && !parsed.volume.name.empty());
  ZUN_FUZZ_CHECK(parsed.volume.name.find('/') == std::string::npos);
  ZUN_FUZZ_CHECK(parsed.items.empty() || !parsed.report.damaged);

  std::unordered_map<int64_t, int64_t> parentOf;
  int64_t thumbs = 0, last = 0;
  for (const auto& one : parsed.items) {
    const ArchiveItem& item = one.item;
    ZUN_FUZZ_CHECK(item.id > last);
    last = item.id;
    ZUN_FUZZ_CHECK(Beneath::isSafe(item.relPath));
    ZUN_FUZZ_CHECK(Beneath::isSafe(item.name) && item.name.find('/') == std::string::npos);
    ZUN_FUZZ_CHECK(cleanText(item.camera) && cleanText(item.lens));
    ZUN_FUZZ_CHECK(!item.size || *item.size >= 0);
    ZUN_FUZZ_CHECK(item.parentId != item.id && item.parentId >= 0 && item.coverId >= 0);
    ZUN_FUZZ_CHECK(item.hasThumb == one.thumb.has_value());
    if (one.thumb) {
      ++thumbs;
      ZUN_FUZZ_CHECK(one.thumb->size() >= 4 && (*one.thumb)[0] == 0xFF && (*one.thumb)[1] == 0xD8);
    }
    parentOf[item.id] = item.parentId;
  }
  ZUN_FUZZ_CHECK(thumbs == parsed.report.thumbs);

  // Every chain of parents ends: at the top, or at a number no item holds.
  std::unordered_map<int64_t, int> state;  // 1 on the walk, 2 known to end
  for (const auto& [start, unused] : parentOf) {
    std::vector<int64_t> walk;
    int64_t at = start;
    while (at != 0 && parentOf.contains(at) && state[at] == 0) {
      state[at] = 1;
      walk.push_back(at);
      at = parentOf[at];
    }
    ZUN_FUZZ_CHECK(at == 0 || !parentOf.contains(at) || state[at] == 2);
    for (int64_t w : walk) state[w] = 2;
  }
  return 0;
}
