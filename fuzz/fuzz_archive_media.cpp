// The archive scanner's per-file readers on outside bytes: the input is written to a scratch
// file whose extension the first byte picks, so one input is read as a camera file, a photo,
// another maker's raw file, a GIF, BMP, WEBP or Photoshop file, or a video. Whatever comes out
// must be a JPEG of at most 320 pixels on its longer side.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCommon.h"
#include "archive/ArchiveScanner.h"
#include "raw/ImageDecode.h"

using namespace ZunCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[16] = {"cr3", "cr2", "dng", "jpg", "heic", "png",
                                              "tif", "nef", "raf", "gif", "bmp",  "webp",
                                              "psd", "mp4", "mov", "mkv"};
  const auto file =
      zunfuzz::scratchFile(std::string("input.") + kExtensions[data[0] & 15], data + 1, size - 1);
  const auto meta = ArchiveScanner::readMeta(file);
  if (meta) ZUN_FUZZ_CHECK(meta->w >= 0 && meta->h >= 0);
  const auto thumb = ArchiveScanner::thumbnail(file);
  if (!thumb) return 0;
  const auto image = ImageDecode::cgImage(*thumb, 0, 1);
  ZUN_FUZZ_CHECK(image.has_value());
  ZUN_FUZZ_CHECK(image->width > 0 && image->height > 0);
  ZUN_FUZZ_CHECK(image->width <= ArchiveScanner::thumbPixels &&
                 image->height <= ArchiveScanner::thumbPixels);
  return 0;
}
