#include "raw/CanonMakerNote.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace ZunCore::CanonMakerNote {
namespace {

bool noFocalLength(const RawMeta& m) { return !m.focalLength || *m.focalLength == 0; }

void applyCameraSettings(const std::vector<uint16_t>& cs, RawMeta& meta) {
  if (cs.size() >= 4) meta.cRaw = cs[3] == 7;  // quality 7 is C-RAW
  if (cs.size() < 25) return;
  meta.lensType = cs[22] == 0 || cs[22] == 65535 ? std::nullopt : std::optional<int64_t>(cs[22]);
  // Index 25 holds focal units per millimetre on bodies whose list is longer.
  const int64_t units = cs.size() == 25 || cs[25] < 2 ? 1 : cs[25];
  if (cs[23] != 0) meta.lensMaxFocal = cs[23] / units;
  if (cs[24] != 0) meta.lensMinFocal = cs[24] / units;
}

// Canon stores AF areas as centre offsets from the AF image centre with y up; the record
// wants top-left corners with y down.
void applyAFInfo(const std::vector<int16_t>& a, RawMeta& meta) {
  const int64_t m = static_cast<int64_t>(a.size());
  if (m <= 8) return;
  const int64_t n = a[2], W = a[6], H = a[7];
  if (n < 1 || n > 4999 || m < 8 + 4 * n || W <= 0 || H <= 0) return;
  const int64_t words = (n + 15) / 16;
  const bool haveFocusBits = m >= 8 + 4 * n + words;
  // A damaged note can claim a negative number of valid points: it lists none.
  const int64_t valid = a[3] < 0 ? 0 : a[3];
  AFInfo info{W, H, {}};
  for (int64_t i = 0; i < std::min(n, valid); ++i) {
    const double w = a[8 + i], h = a[8 + n + i], x = a[8 + 2 * n + i], y = a[8 + 3 * n + i];
    bool inFocus = false;
    if (haveFocusBits) {
      const auto word = static_cast<uint16_t>(a[8 + 4 * n + i / 16]);
      inFocus = (word >> (i % 16)) & 1;
    }
    info.points.push_back({W / 2.0 + x - w / 2, H / 2.0 - y - h / 2, w, h, inFocus});
  }
  meta.af = std::move(info);
}

}  // namespace

void apply(const TIFF& tiff, int64_t ifdOffset, RawMeta& meta) {
  const TIFF::Directory d = tiff.ifd(ifdOffset);

  applyCameraSettings(tiff.u16s(d.find(1)), meta);

  const auto fl = tiff.u16s(d.find(2));
  if (fl.size() >= 2 && fl[1] != 0 && noFocalLength(meta)) meta.focalLength = fl[1];

  const auto v = tiff.i32s(d.find(16473));
  if (v.size() >= 10 && v[7] > 0 && noFocalLength(meta)) {
    meta.focalLength = v[7] / 10.0;
    if (!meta.lensMinFocal && v[8] > 0) {
      meta.lensMinFocal = v[8] / 10;
      meta.lensMaxFocal = v[9] / 10;
    }
  }

  if (meta.bodySerial.empty()) {
    if (auto serial = tiff.u32(d.find(12)); serial && *serial != 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%010" PRIu32, *serial);
      meta.bodySerial = buf;
    }
  }

  applyAFInfo(tiff.i16s(d.find(38)), meta);
}

}  // namespace ZunCore::CanonMakerNote
