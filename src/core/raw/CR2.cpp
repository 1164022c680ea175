#include "raw/CR2.h"

#include "raw/CanonMakerNote.h"
#include "raw/ExifReader.h"
#include "raw/TIFF.h"

namespace ZunCore::TIFFRawReader {
namespace {

enum Tag : uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kCompression = 259,
  kStripOffsets = 273,
  kStripByteCounts = 279,
  kSubIFDs = 330,
  kNewSubfileType = 254,
  kJPEGInterchangeFormat = 513,
  kJPEGInterchangeFormatLength = 514,
  kExifIFD = 34665,
  kMakerNote = 37500,
};

int64_t valueOr0(const TIFF& t, const TIFF::Directory& d, uint16_t tag) {
  return t.u32(d.find(tag)).value_or(0);
}

// Only an embedded JPEG whose bytes are all in the file is recorded: a DNG cut short still
// names its 2.6 MB preview, and that location would only fail later, when it is read.
bool inFile(const TIFF& t, int64_t offset, int64_t size) {
  return t.bytes().contains(offset, size);
}

// A strip that is really a JPEG: both tags read and the first byte opens a marker.
std::optional<JPEGLocation> jpegStrip(const TIFF& t, const TIFF::Directory& d) {
  auto offset = t.u32(d.find(kStripOffsets)), size = t.u32(d.find(kStripByteCounts));
  if (!offset || !size || t.bytes().u8(*offset) != 0xFF) return std::nullopt;
  if (!inFile(t, *offset, *size)) return std::nullopt;
  return JPEGLocation{*offset, *size, valueOr0(t, d, kImageWidth), valueOr0(t, d, kImageLength)};
}

std::optional<JPEGLocation> thumbnail(const TIFF& t, const TIFF::Directory& d) {
  auto offset = t.u32(d.find(kJPEGInterchangeFormat));
  auto size = t.u32(d.find(kJPEGInterchangeFormatLength));
  if (!offset || !size || !inFile(t, *offset, *size)) return std::nullopt;
  return JPEGLocation{*offset, *size, 0, 0};
}

void readCR2(const TIFF& t, const TIFF::Directory& ifd0, RawMeta& meta) {
  if (auto full = jpegStrip(t, ifd0)) {
    meta.full = full;
    meta.preview = full;
  }
  if (ifd0.next) {
    if (auto thumb = thumbnail(t, t.ifd(*ifd0.next))) meta.thumb = thumb;
  }
}

// DNGs list a handful of sub-directories. A damaged count can list one for every four bytes
// of the file, each read costing up to 999 entries: a 1 MB file took half a minute.
constexpr size_t kMaxSubIFDs = 64;

void readDNG(const TIFF& t, const TIFF::Directory& ifd0, RawMeta& meta) {
  std::vector<uint32_t> subIFDs;
  if (const TIFFEntry* e = ifd0.find(kSubIFDs); e && e->type == 4 && e->count > 0) {
    subIFDs = t.u32s(e);
    if (subIFDs.size() > kMaxSubIFDs) subIFDs.resize(kMaxSubIFDs);
  }
  for (uint32_t offset : subIFDs) {
    const TIFF::Directory d = t.ifd(offset);
    if (d.empty()) continue;
    const auto subfile = t.u32(d.find(kNewSubfileType));
    if (d.find(kNewSubfileType) && subfile == 0u) {
      auto w = t.u32(d.find(kImageWidth)), h = t.u32(d.find(kImageLength));
      if (w && h) {
        meta.width = *w;
        meta.height = *h;
      }
    }
    if (d.find(kCompression) && t.u32(d.find(kCompression)) == 7u && subfile == 1u) {
      auto candidate = jpegStrip(t, d);
      if (candidate && (!meta.preview || candidate->width > meta.preview->width)) {
        meta.preview = candidate;
      }
    }
  }
  if (auto thumb = thumbnail(t, ifd0)) meta.thumb = thumb;
}

}  // namespace

std::optional<RawMeta> read(const Bytes& file, RawFormat format) {
  const auto tiff = TIFF::make(file, 0);
  if (!tiff) return std::nullopt;
  const auto first = file.u32(4, tiff->le());
  if (!first) return std::nullopt;

  RawMeta meta;
  meta.format = format;
  const TIFF::Directory ifd0 = tiff->ifd(*first);
  ExifReader::applyIFD0(*tiff, ifd0, meta);

  if (auto exifOffset = tiff->u32(ifd0.find(kExifIFD))) {
    const TIFF::Directory exif = tiff->ifd(*exifOffset);
    ExifReader::applyExif(*tiff, exif, meta);
    const TIFFEntry* note = exif.find(kMakerNote);
    if (note && meta.make.starts_with("Canon")) {
      CanonMakerNote::apply(*tiff, note->valueOffset, meta, note->size);
    }
  }

  if (format == RawFormat::cr2)
    readCR2(*tiff, ifd0, meta);
  else
    readDNG(*tiff, ifd0, meta);
  return meta;
}

}  // namespace ZunCore::TIFFRawReader
