// The TIFF structure reader: every directory the bytes lead to (the IFD chain, SubIFDs, EXIF,
// GPS, interoperability and maker-note pointers, IFD-typed entries), every value reader on
// every entry, and the EXIF mapping on every directory. The reader reads one directory at a
// time and leaves walking to its callers, so guarding against loops is this harness's job.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "FuzzCommon.h"
#include "raw/ExifReader.h"
#include "raw/TIFF.h"

using namespace ZunCore;

namespace {

constexpr size_t kMaxDirectories = 64;
// Value lists are bounded by the buffer, not by the claimed count; this only keeps one input
// from reading every entry of 64 directories a few hundred thousand times.
constexpr size_t kValueBudget = 1 << 22;

bool isPointer(const TIFFEntry& e) {
  switch (e.tag) {
    case 330:    // SubIFDs
    case 34665:  // EXIF
    case 34853:  // GPS
    case 40965:  // interoperability
      return true;
    default:
      return e.type == 13;
  }
}

void readEntry(const TIFF& t, const TIFFEntry& e, size_t& budget) {
  ZUN_FUZZ_CHECK(e.size == e.count * TIFF::typeSize(e.type));
  (void)t.u32(&e);
  const auto u16 = t.u16s(&e);
  const auto i16 = t.i16s(&e);
  ZUN_FUZZ_CHECK(int64_t(u16.size()) <= e.count && i16.size() == u16.size());
  const auto i32 = t.i32s(&e);
  ZUN_FUZZ_CHECK(int64_t(i32.size()) <= e.size / 4);
  const auto u32 = t.u32s(&e);
  ZUN_FUZZ_CHECK(int64_t(u32.size()) <= e.count);
  const auto rationals = t.rationals(&e);
  ZUN_FUZZ_CHECK(int64_t(rationals.size()) <= e.count);
  const auto floats = t.floats(&e);
  ZUN_FUZZ_CHECK(int64_t(floats.size()) <= e.count);
  if (const auto raw = t.raw(&e)) ZUN_FUZZ_CHECK(int64_t(raw->size()) == e.size);
  if (const auto text = t.text(&e)) ZUN_FUZZ_CHECK(int64_t(text->size()) <= 3 * e.size);
  const size_t read =
      u16.size() + i32.size() + u32.size() + rationals.size() + floats.size() + size_t(e.size);
  budget = read >= budget ? 0 : budget - read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes bytes(data, size);
  const auto tiff = TIFF::make(bytes, 0, /*allowDCP=*/true);
  if (!tiff) return 0;
  const auto first = bytes.u32(4, tiff->le());
  if (!first) return 0;

  RawMeta meta;
  std::set<int64_t> seen;
  std::vector<int64_t> pending{*first};
  size_t budget = kValueBudget;
  while (!pending.empty() && seen.size() < kMaxDirectories) {
    const int64_t at = pending.back();
    pending.pop_back();
    if (!seen.insert(at).second) continue;

    const TIFF::Directory d = tiff->ifd(at);
    ZUN_FUZZ_CHECK(d.entries.size() <= 999);
    for (size_t i = 1; i < d.entries.size(); ++i) {
      ZUN_FUZZ_CHECK(d.entries[i - 1].tag < d.entries[i].tag);
    }
    for (const TIFFEntry& e : d.entries) {
      ZUN_FUZZ_CHECK(d.find(e.tag) == &e);
      if (budget > 0) readEntry(*tiff, e, budget);
      if (isPointer(e)) {
        for (uint32_t offset : tiff->u32s(&e)) {
          if (pending.size() >= 4 * kMaxDirectories) break;
          pending.push_back(offset);
        }
      }
      if (e.tag == 37500) pending.push_back(e.valueOffset);  // maker note
    }
    if (d.next) pending.push_back(*d.next);

    ExifReader::applyIFD0(*tiff, d, meta);
    ExifReader::applyExif(*tiff, d, meta);
  }
  zunfuzz::exercise(meta);
  return 0;
}
