// The rendered-image reader (JPEG, PNG, TIFF, HEIC headers and their EXIF block), then the
// EXIF block the way the photo-file entry reads it: IFD0, the EXIF directory and the tags the
// record takes from them.

#include <cstddef>
#include <cstdint>

#include "FuzzCommon.h"
#include "raw/ExifReader.h"
#include "raw/RenderedMeta.h"
#include "raw/TIFF.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes bytes(data, size);
  const auto props = RenderedMeta::read(bytes);
  if (!props) return 0;
  ZUN_FUZZ_CHECK(props->width > 0 && props->height > 0);
  if (!props->exifBase) return 0;

  const Bytes exif =
      props->exifCopy.empty() ? bytes : Bytes(props->exifCopy.data(), props->exifCopy.size());
  ZUN_FUZZ_CHECK(exif.contains(*props->exifBase, 0));
  const auto tiff = TIFF::make(exif, *props->exifBase);
  if (!tiff) return 0;
  const auto first = exif.u32(*props->exifBase + 4, tiff->le());
  const TIFF::Directory ifd0 = first ? tiff->ifd(*first) : TIFF::Directory{};

  RawMeta meta;
  meta.format = RawFormat::jpeg;
  meta.width = props->width;
  meta.height = props->height;
  ExifReader::applyIFD0(*tiff, ifd0, meta);
  (void)tiff->text(ifd0.find(306));
  if (const auto exifOffset = tiff->u32(ifd0.find(34665))) {
    const TIFF::Directory dir = tiff->ifd(*exifOffset);
    (void)tiff->u32s(dir.find(34855));
    ExifReader::applyExif(*tiff, dir, meta);
  }
  zunfuzz::exercise(meta);
  return 0;
}
