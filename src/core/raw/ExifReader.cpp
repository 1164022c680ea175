/*
 * Copies tag values from parsed TIFF directories into a RawMeta record, through two helpers that
 * turn a tag into one optional number. An assignment runs only when its tag yields a value. The
 * two entry points may run in either order: IFD0's size is taken only while the width is still 0.
 */
#include "raw/ExifReader.h"

#include <cmath>
#include <string_view>

#include "support/Xmp.h"

namespace ZunCore::ExifReader {
namespace {

std::optional<int64_t> integer(const TIFF& tiff, const TIFF::Directory& d, uint16_t tag) {
  auto v = tiff.u32(d.find(tag));
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}

// Takes the first value of the tag's list; an empty list becomes nothing rather than zero.
std::optional<double> rational(const TIFF& tiff, const TIFF::Directory& d, uint16_t tag) {
  auto list = tiff.rationals(d.find(tag));
  return list.empty() ? std::nullopt : std::optional<double>(list.front());
}

}  // namespace

void applyIFD0(const TIFF& tiff, const TIFF::Directory& d, RawMeta& meta) {
  if (auto s = tiff.text(d.find(271))) meta.make = *s;
  if (auto s = tiff.text(d.find(272))) meta.model = *s;
  if (auto v = integer(tiff, d, 274)) meta.orientation = *v;
  auto w = integer(tiff, d, 256), h = integer(tiff, d, 257);
  if (w && h && meta.width == 0) {
    meta.width = *w;
    meta.height = *h;
  }
  if (auto xmp = tiff.raw(d.find(700))) {
    meta.cameraRating =
        Xmp::rating(std::string_view(reinterpret_cast<const char*>(xmp->data()), xmp->size()));
  }
}

void applyExif(const TIFF& tiff, const TIFF::Directory& d, RawMeta& meta) {
  if (auto v = rational(tiff, d, 33434)) meta.exposureTime = *v;
  if (auto v = rational(tiff, d, 33437)) meta.fNumber = *v;
  if (auto v = integer(tiff, d, 34855)) meta.iso = *v;
  if (auto s = tiff.text(d.find(36867))) meta.dateTimeOriginal = *s;
  if (auto s = tiff.text(d.find(37521))) meta.subSec = *s;
  if (auto v = rational(tiff, d, 37386)) meta.focalLength = *v;
  // An empty serial counts as missing, so it cannot erase one already in the record.
  if (auto s = tiff.text(d.find(42033)); s && !s->empty()) meta.bodySerial = *s;
  if (auto s = tiff.text(d.find(42036))) meta.lensModel = *s;
  auto x = integer(tiff, d, 40962), y = integer(tiff, d, 40963);
  if (x && *x != 0 && y) {
    meta.width = *x;
    meta.height = *y;
  }
  auto range = tiff.rationals(d.find(42034));
  // The list starts with the shortest and longest focal lengths: 24, 70, 2.8, 2.8 gives 24 and 70.
  // A range already in the record is kept.
  if (range.size() >= 2 && !meta.lensMinFocal && range[0] > 0) {
    meta.lensMinFocal = range[0];
    meta.lensMaxFocal = range[1];
  }
}

}  // namespace ZunCore::ExifReader
