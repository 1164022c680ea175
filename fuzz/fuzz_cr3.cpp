// The CR3 reader over a whole file, and beyond what it follows: the box walk at every depth,
// with every box taken as a track, so damaged tracks are reached without a valid "moov".

#include <cstddef>
#include <cstdint>

#include "FuzzCommon.h"
#include "raw/CR3.h"

using namespace ZunCore;

namespace {

constexpr int kMaxDepth = 6;

void walk(const Bytes& b, int64_t from, int64_t to, int depth) {
  int64_t expected = from;
  for (const CR3Reader::Box& box : CR3Reader::boxes(b, from, to)) {
    ZUN_FUZZ_CHECK(box.offset == expected);
    const int64_t header = box.payload - box.offset;
    ZUN_FUZZ_CHECK(header == 8 || header == 16);
    ZUN_FUZZ_CHECK(box.size >= header);
    expected = box.end();

    if (const auto sample = CR3Reader::trackSample(b, box)) {
      ZUN_FUZZ_CHECK(sample->offset >= 0 && sample->size >= 0);
      ZUN_FUZZ_CHECK(sample->width >= 0 && sample->height >= 0);
    }
    if (depth < kMaxDepth) {
      walk(b, box.payload, box.end(), depth + 1);
      // Canon's "uuid" boxes keep their children after the 16 bytes of the UUID.
      if (box.type == "uuid") walk(b, box.payload + 16, box.end(), depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes bytes(data, size);
  const int64_t length = static_cast<int64_t>(size);
  if (const auto meta = CR3Reader::read(bytes, length)) {
    ZUN_FUZZ_CHECK(meta->format == RawFormat::cr3);
    zunfuzz::exercise(*meta);
  }
  walk(bytes, 0, length, 0);
  return 0;
}
