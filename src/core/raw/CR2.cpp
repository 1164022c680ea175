#include "raw/CR2.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "raw/CanonMakerNote.h"
#include "raw/ExifReader.h"
#include "raw/JpegStructure.h"
#include "raw/TIFF.h"

namespace ZunCore::TIFFRawReader {
namespace {

enum Tag : uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kCompression = 259,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSubIFDs = 330,
  kNewSubfileType = 254,
  kJPEGInterchangeFormat = 513,
  kJPEGInterchangeFormatLength = 514,
  kExifIFD = 34665,
  kMakerNote = 37500,
};

constexpr uint32_t kLossyJPEG = 34892;  // a DNG's Compression for lossy JPEG tiles
// The entry types of directory offsets.
constexpr uint16_t kLong = 4;
constexpr uint16_t kIFD = 13;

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

// The directories an image can sit in: IFD0 and those chained after it (a CR2's four), and
// the sub-directories of each, one level down. Real files have a handful.
constexpr size_t kMaxChained = 16;

// Each offset with its byte count inside the file; as many of one as of the other, and every
// value listed there (a list cut by the end of the file reads short).
bool partsInFile(const TIFF& t, const TIFFEntry* offsets, const TIFFEntry* counts) {
  if (!offsets && !counts) return true;
  if (!offsets || !counts || offsets->count != counts->count) return false;
  const std::vector<uint32_t> at = t.u32s(offsets), size = t.u32s(counts);
  if (int64_t(at.size()) != offsets->count || int64_t(size.size()) != counts->count) return false;
  for (size_t i = 0; i < at.size(); ++i) {
    if (!t.bytes().contains(at[i], size[i])) return false;
  }
  return true;
}

// A tiled image lists a tile for every part of it: LibRaw reads the offsets one after another
// for as many tiles as the image needs, past the end of a shorter list.
bool tilesCover(const TIFF& t, const TIFF::Directory& d) {
  const TIFFEntry* offsets = d.find(kTileOffsets);
  if (!offsets) return true;
  const int64_t w = t.u32(d.find(kImageWidth)).value_or(0);
  const int64_t h = t.u32(d.find(kImageLength)).value_or(0);
  const int64_t tw = t.u32(d.find(kTileWidth)).value_or(0);
  const int64_t th = t.u32(d.find(kTileLength)).value_or(0);
  if (tw <= 0 || th <= 0) return false;
  const int64_t across = (w + tw - 1) / tw, down = (h + th - 1) / th;
  // Listed as a count of at most 2^32 − 1, so the product is checked before it is formed.
  if (across > 0 && down > offsets->count / across) return false;
  const int64_t samples = std::clamp<int64_t>(t.u32(d.find(kSamplesPerPixel)).value_or(1), 1, 16);
  const int64_t planes = t.u32(d.find(kPlanarConfiguration)).value_or(1) == 2 ? samples : 1;
  return offsets->count >= across * down * planes;
}

// What libjpeg may hold of one lossy tile or strip at a time: its whole frame only when the
// stream's components come in separate scans (a camera's are one scan; 64 MB is a three-sample
// tile of 3,300 pixels a side). Held so, a frame costs its memory and the time to fill it
// before LibRaw reads a row, and before the decode's deadline is looked at again.
constexpr int64_t kMaxWholeFrameBytes = int64_t(64) << 20;

// A lossy DNG's tiles (or strips) are JPEG streams, which LibRaw hands to libjpeg reading on
// to the end of the file, and whose decoder it leaves behind when their headers are broken:
// each must hold together on its own, within its byte count, and give at most the three
// samples a pixel LibRaw makes room for. Each declares the frame of its part of the image:
// a tile's TileWidth × TileLength, a strip's ImageWidth × RowsPerStrip (the last one the rows
// left, or a whole strip); libjpeg decodes whatever frame a stream declares, however far past
// its part of the image. Called once the parts are known to lie in the file.
bool lossyPartsWhole(const TIFF& t, const TIFF::Directory& d) {
  if (t.u32(d.find(kCompression)) != kLossyJPEG) return true;
  const int64_t width = t.u32(d.find(kImageWidth)).value_or(0);
  const int64_t length = t.u32(d.find(kImageLength)).value_or(0);
  for (const auto& [offsetsTag, countsTag] :
       {std::pair{kTileOffsets, kTileByteCounts}, std::pair{kStripOffsets, kStripByteCounts}}) {
    const TIFFEntry* offsets = d.find(offsetsTag);
    const TIFFEntry* counts = d.find(countsTag);
    if (!offsets || !counts) continue;
    const bool tiled = offsetsTag == kTileOffsets;
    const std::vector<uint32_t> at = t.u32s(offsets), size = t.u32s(counts);
    // A camera's streams never share bytes, so together they fit in the file: a list that
    // names one stream over and over would cost a walk of it for every entry, the file's
    // size squared.
    int64_t listed = 0;
    for (size_t i = 0; i < at.size() && i < size.size(); ++i) listed += size[i];
    if (listed > int64_t(t.bytes().size())) return false;
    // A strip's rows: all of the image when the tag is missing (its default is 2^32 − 1).
    const int64_t rows = std::clamp<int64_t>(t.u32(d.find(kRowsPerStrip)).value_or(0xFFFFFFFF), 1,
                                             std::max<int64_t>(length, 1));
    for (size_t i = 0; i < at.size() && i < size.size(); ++i) {
      const auto frame = JpegStructure::wellFormed(t.bytes().data().subspan(at[i], size[i]));
      if (!frame || frame->components > 3 || frame->wholeFrameBytes > kMaxWholeFrameBytes) {
        return false;
      }
      if (tiled) {
        if (frame->width != t.u32(d.find(kTileWidth)) ||
            frame->height != t.u32(d.find(kTileLength))) {
          return false;
        }
      } else {
        const int64_t left = length - int64_t(i) * rows;
        if (frame->width != width || !(frame->height == rows || frame->height == left)) {
          return false;
        }
      }
    }
  }
  return true;
}

bool dataInFile(const TIFF& t, const TIFF::Directory& d) {
  return partsInFile(t, d.find(kStripOffsets), d.find(kStripByteCounts)) &&
         partsInFile(t, d.find(kTileOffsets), d.find(kTileByteCounts)) && tilesCover(t, d) &&
         lossyPartsWhole(t, d);
}

}  // namespace

bool imageDataInFile(const Bytes& file) {
  const auto tiff = TIFF::make(file, 0);
  // LibRaw takes a file that starts with a byte order for TIFF, whatever its magic number.
  if (!tiff) {
    const auto order = file.u16(0, true);
    return order != 0x4949 && order != 0x4D4D;  // "II", "MM"
  }
  std::optional<int64_t> next = file.u32(4, tiff->le());
  std::vector<int64_t> seen;
  for (size_t n = 0; next && n < kMaxChained; ++n) {
    if (std::find(seen.begin(), seen.end(), *next) != seen.end()) break;
    seen.push_back(*next);
    const TIFF::Directory d = tiff->ifd(*next);
    if (!dataInFile(*tiff, d)) return false;
    if (const TIFFEntry* e = d.find(kSubIFDs)) {
      // LibRaw follows the list whatever type the entry gives, reading offsets of four bytes
      // from where that type puts the values; a list of any type but the two for offsets is
      // refused here rather than read so.
      if (e->type != kLong && e->type != kIFD) return false;
      std::vector<uint32_t> subs = tiff->u32s(e);
      if (subs.size() > kMaxSubIFDs) subs.resize(kMaxSubIFDs);
      for (uint32_t sub : subs) {
        if (!dataInFile(*tiff, tiff->ifd(sub))) return false;
      }
    }
    next = d.next;
  }
  return true;
}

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
