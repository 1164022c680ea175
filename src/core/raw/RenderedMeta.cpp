#include "raw/RenderedMeta.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "raw/JpegDecompressor.h"

namespace ZunCore::RenderedMeta {

Kind sniff(const Bytes& b) {
  if (b.u8(0) == 0xFF && b.u8(1) == 0xD8) return Kind::jpeg;
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.contains(0, 8) && std::memcmp(b.at(0), png, 8) == 0) return Kind::png;
  if (b.isFourcc(0, "II*\0") || b.isFourcc(0, "MM\0*")) return Kind::tiff;
  if (b.isFourcc(4, "ftyp")) {
    for (const char* brand :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"}) {
      if (b.contains(8, 4) && std::memcmp(b.at(8), brand, 4) == 0) return Kind::heif;
    }
  }
  return Kind::unknown;
}

namespace {

// The JPEG's first Exif APP1 segment: "Exif\0\0" then a TIFF header. The marker walk stops
// at the start of scan; the size comes from TurboJPEG's own header reader.
std::optional<Properties> readJPEG(const Bytes& b) {
  Properties p;
  int64_t pos = 2;
  while (b.contains(pos, 4)) {
    if (*b.u8(pos) != 0xFF) break;
    const uint8_t marker = *b.u8(pos + 1);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    const int64_t length = *b.u16(pos + 2, false);
    if (length < 2) break;
    if (marker == 0xE1 && !p.exifBase && length >= 8 && b.contains(pos + 4, 6) &&
        std::memcmp(b.at(pos + 4), "Exif\0\0", 6) == 0) {
      p.exifBase = pos + 10;
    }
    pos += 2 + length;
  }

  JpegDecompressor& tj = JpegDecompressor::forThread();
  if (!tj.get()) return std::nullopt;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), b.at(0), static_cast<unsigned long>(b.size()), &w, &h, &subsamp,
                          &colorspace) != 0) {
    tj.reset();
    return std::nullopt;
  }
  // A stream cut before its frame header still "succeeds", with a size of 0 x 0.
  if (w <= 0 || h <= 0) return std::nullopt;
  p.width = w;
  p.height = h;
  return p;
}

// PNG: the size from IHDR, the EXIF block from an eXIf chunk.
std::optional<Properties> readPNG(const Bytes& b) {
  if (!b.isFourcc(12, "IHDR")) return std::nullopt;
  Properties p;
  // A file cut inside IHDR has no size to report.
  p.width = b.u32(16, false).value_or(0);
  p.height = b.u32(20, false).value_or(0);
  if (p.width == 0 || p.height == 0) return std::nullopt;
  int64_t pos = 8;
  while (b.contains(pos, 8)) {
    const int64_t length = *b.u32(pos, false);
    if (b.isFourcc(pos + 4, "eXIf")) {
      if (b.contains(pos + 8, length)) p.exifBase = pos + 8;
      break;
    }
    if (b.isFourcc(pos + 4, "IEND")) break;
    pos += 12 + length;
  }
  return p;
}

// TIFF: the file is its own EXIF block; the size is the first directory's image size.
std::optional<Properties> readTIFF(const Bytes& b) {
  const bool le = *b.u8(0) == 'I';
  auto first = b.u32(4, le);
  if (!first) return std::nullopt;
  auto n = b.u16(*first, le);
  if (!n || *n > 999) return std::nullopt;
  Properties p;
  p.exifBase = 0;
  for (int64_t i = 0; i < *n; ++i) {
    const int64_t e = *first + 2 + 12 * i;
    auto tag = b.u16(e, le), type = b.u16(e + 2, le);
    if (!tag || !type) break;
    if (*tag != 256 && *tag != 257) continue;
    auto value = *type == 3 ? std::optional<uint32_t>(b.u16(e + 8, le)) : b.u32(e + 8, le);
    if (!value) continue;
    (*tag == 256 ? p.width : p.height) = *value;
  }
  if (p.width == 0 || p.height == 0) return std::nullopt;
  return p;
}

struct HeifDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// HEIC through libheif: the primary image's size with its transformations applied, and the
// first Exif item (4 bytes of offset to the TIFF header, then the block).
std::optional<Properties> readHEIF(const Bytes& b) {
  std::unique_ptr<heif_context, HeifDeleter> ctx(heif_context_alloc());
  if (!ctx) return std::nullopt;
  if (heif_context_read_from_memory_without_copy(ctx.get(), b.at(0), static_cast<size_t>(b.size()),
                                                 nullptr)
          .code != heif_error_Ok) {
    return std::nullopt;
  }
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok) {
    return std::nullopt;
  }
  std::unique_ptr<heif_image_handle, HeifDeleter> handle(raw);
  Properties p;
  p.width = heif_image_handle_get_width(handle.get());
  p.height = heif_image_handle_get_height(handle.get());
  p.upright = true;
  if (p.width <= 0 || p.height <= 0) return std::nullopt;

  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) == 1) {
    const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    if (size >= 4 && size <= static_cast<size_t>(b.size())) {
      std::vector<uint8_t> data(size);
      if (heif_image_handle_get_metadata(handle.get(), id, data.data()).code == heif_error_Ok) {
        const Bytes item(data.data(), data.size());
        const int64_t skip = 4 + int64_t(*item.u32(0, false));
        if (item.contains(skip, 8)) {
          p.exifCopy.assign(data.begin() + skip, data.end());
          p.exifBase = 0;
        }
      }
    }
  }
  return p;
}

}  // namespace

std::optional<Properties> read(const Bytes& file) {
  switch (sniff(file)) {
    case Kind::jpeg:
      return readJPEG(file);
    case Kind::png:
      return readPNG(file);
    case Kind::tiff:
      return readTIFF(file);
    case Kind::heif:
      return readHEIF(file);
    case Kind::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ZunCore::RenderedMeta
