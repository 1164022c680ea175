#include "raw/CanonMakerNote.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "support/Utf8.h"

namespace ZunCore::CanonMakerNote {
namespace {

bool noFocalLength(const RawMeta& m) {
  return !m.focalLength || *m.focalLength == 0;
}

void applyCameraSettings(const std::vector<uint16_t>& cs, RawMeta& meta) {
  if (cs.size() >= 4) meta.cRaw = cs[3] == 7;  // quality 7 is C-RAW
  if (cs.size() < 25) return;
  meta.lensType = cs[22] == 0 || cs[22] == 65535 ? std::nullopt : std::optional<int64_t>(cs[22]);
  // Index 25 holds focal units per millimetre on bodies whose list is longer.
  const double units = cs.size() == 25 || cs[25] < 2 ? 1 : cs[25];
  if (cs[23] != 0) meta.lensMaxFocal = cs[23] / units;
  if (cs[24] != 0) meta.lensMinFocal = cs[24] / units;
}

// Canon stores AF areas as centre offsets from the AF image centre; the record wants top-left
// corners with y down. Both layouts cap the count the same way: no body has thousands of points.
constexpr int64_t kMaxAFPoints = 4999;

// Point i's in-focus bit, from the words that follow the positions: 16 points a word, point i
// in bit i mod 16. All false when the list ends before them.
bool inFocusAt(const std::vector<int16_t>& a, int64_t bitsAt, int64_t n, int64_t i) {
  if (static_cast<int64_t>(a.size()) < bitsAt + (n + 15) / 16) return false;
  const auto word = static_cast<uint16_t>(a[bitsAt + i / 16]);
  return (word >> (i % 16)) & 1;
}

// AF information of newer bodies (tag 38): an area size per point, y up. False when the list
// does not hold a whole record.
bool applyAFInfo2(const std::vector<int16_t>& a, RawMeta& meta) {
  const int64_t m = static_cast<int64_t>(a.size());
  if (m <= 8) return false;
  const int64_t n = a[2], W = a[6], H = a[7];
  if (n < 1 || n > kMaxAFPoints || m < 8 + 4 * n || W <= 0 || H <= 0) return false;
  // A damaged note can claim a negative number of valid points: it lists none.
  const int64_t valid = a[3] < 0 ? 0 : a[3];
  AFInfo info{W, H, {}};
  for (int64_t i = 0; i < std::min(n, valid); ++i) {
    const double w = a[8 + i], h = a[8 + n + i], x = a[8 + 2 * n + i], y = a[8 + 3 * n + i];
    info.points.push_back(
        {W / 2.0 + x - w / 2, H / 2.0 - y - h / 2, w, h, inFocusAt(a, 8 + 4 * n, n, i)});
  }
  meta.af = std::move(info);
  return true;
}

// AF information of older bodies (tag 18, the 30D's generation): count, valid count, Canon
// image size, AF image size, one area size for every point, then the x and y positions and the
// in-focus words. EOS bodies count y upwards, PowerShots downwards.
bool applyAFInfo1(const std::vector<int16_t>& a, bool yUp, RawMeta& meta) {
  const int64_t m = static_cast<int64_t>(a.size());
  if (m < 8) return false;
  const int64_t n = a[0], W = a[4], H = a[5];
  if (n < 1 || n > kMaxAFPoints || m < 8 + 2 * n || W <= 0 || H <= 0) return false;
  const int64_t valid = a[1] < 0 ? 0 : a[1];
  const double w = a[6], h = a[7];
  AFInfo info{W, H, {}};
  for (int64_t i = 0; i < std::min(n, valid); ++i) {
    const double x = a[8 + i], y = a[8 + n + i];
    const double top = yUp ? H / 2.0 - y - h / 2 : H / 2.0 + y - h / 2;
    info.points.push_back({W / 2.0 + x - w / 2, top, w, h, inFocusAt(a, 8 + 2 * n, n, i)});
  }
  meta.af = std::move(info);
  return true;
}

// The lens name older bodies keep only here (EXIF's LensModel came later). Canon writes plain
// ASCII; a text with control characters or bytes that were not UTF-8 is damage, not a name.
std::optional<std::string> lensModel(const TIFF& tiff, const TIFF::Directory& d) {
  const std::optional<std::string> text = tiff.text(d.find(0x95));
  if (!text || text->empty()) return std::nullopt;
  if (text->find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;  // U+FFFD
  for (unsigned char c : *text) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return text;
}

// Programs that rewrite a file's EXIF often move the maker note without mending the offsets
// inside it. Canon ends its note with a TIFF-style footer, "II*\0" or "MM\0*" and the note's
// offset when the camera wrote it: how far the note has moved since. 0 without a footer.
int64_t movedBy(const TIFF& tiff, int64_t at, int64_t size) {
  if (size < 8) return 0;
  const Bytes& b = tiff.bytes();
  const int64_t footer = tiff.base() + at + size - 8;
  if (!b.contains(footer, 8)) return 0;
  const bool le =
      *b.u8(footer) == 'I' && *b.u8(footer + 1) == 'I' && *b.u16(footer + 2, true) == 42;
  const bool be =
      *b.u8(footer) == 'M' && *b.u8(footer + 1) == 'M' && *b.u16(footer + 2, false) == 42;
  if (!le && !be) return 0;
  return at - int64_t(*b.u32(footer + 4, le));
}

}  // namespace

void apply(const TIFF& tiff, int64_t ifdOffset, RawMeta& meta, std::optional<int64_t> noteSize) {
  TIFF::Directory d = tiff.ifd(ifdOffset);
  // Values kept outside their entries moved with the note; those inside an entry are read
  // where the entry is.
  if (const int64_t delta = noteSize ? movedBy(tiff, ifdOffset, *noteSize) : 0; delta != 0) {
    for (TIFFEntry& e : d.entries) {
      if (e.size > 4) e.valueOffset += delta;
    }
  }

  applyCameraSettings(tiff.u16s(d.find(1)), meta);

  const auto fl = tiff.u16s(d.find(2));
  if (fl.size() >= 2 && fl[1] != 0 && noFocalLength(meta)) meta.focalLength = fl[1];

  const auto v = tiff.i32s(d.find(16473));
  if (v.size() >= 10 && v[7] > 0 && noFocalLength(meta)) {
    meta.focalLength = v[7] / 10.0;
    if (!meta.lensMinFocal && v[8] > 0) {
      meta.lensMinFocal = v[8] / 10.0;
      meta.lensMaxFocal = v[9] / 10.0;
    }
  }

  if (meta.bodySerial.empty()) {
    if (auto serial = tiff.u32(d.find(12)); serial && *serial != 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%010" PRIu32, *serial);
      meta.bodySerial = buf;
    }
  }

  if (Utf8::trimmedSpaces(meta.lensModel).empty()) {
    if (auto lens = lensModel(tiff, d)) meta.lensModel = *lens;
  }

  if (!applyAFInfo2(tiff.i16s(d.find(38)), meta)) {
    const bool yUp = meta.model.find("PowerShot") == std::string::npos;
    applyAFInfo1(tiff.i16s(d.find(18)), yUp, meta);
  }
}

}  // namespace ZunCore::CanonMakerNote
