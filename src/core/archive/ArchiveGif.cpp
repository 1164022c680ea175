#include "archive/ArchiveGif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "support/MappedFile.h"

namespace ZunCore::ArchiveGif {
namespace {

// Records before the first image: a real file has a few extensions (a loop count, comments,
// the frame's timing); every record consumes bytes, so this only cuts a long walk short.
constexpr int kMaxRecords = 4096;

struct Source {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

int readFromSource(GifFileType* gif, GifByteType* into, int n) {
  auto* s = static_cast<Source*>(gif->UserData);
  const size_t take = std::min(size_t(std::max(n, 0)), s->bytes.size() - s->at);
  std::memcpy(into, s->bytes.data() + s->at, take);
  s->at += take;
  return int(take);
}

struct Closer {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// The transparent index a graphic control extension names, -1 when none.
int transparentIndex(GifFileType* gif, int& error) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
    error = gif->Error;
    return -1;
  }
  int transparent = -1;
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
    GraphicsControlBlock gcb{};
    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
      transparent = gcb.TransparentColor;
    }
  }
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
      error = gif->Error;
      return -1;
    }
  }
  return transparent;
}

// Draws the image whose descriptor was just read; false on a damaged stream.
bool drawImage(GifFileType* gif, int transparent, Bitmap& canvas) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
  const GifImageDesc& d = gif->Image;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map || d.Width <= 0 || d.Height <= 0) return false;
  std::vector<GifPixelType> line(size_t(d.Width));
  // Interlaced images arrive in four passes: every 8th row from 0, every 8th from 4, every
  // 4th from 2, every 2nd from 1.
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
    for (int row = start; row < d.Height; row += step) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
      const int y = d.Top + row;
      if (y < 0 || y >= canvas.height) continue;
      uint8_t* out = canvas.row(y);
      for (int col = 0; col < d.Width; ++col) {
        const int x = d.Left + col;
        if (x < 0 || x >= canvas.width) continue;
        const int index = line[size_t(col)];
        if (index == transparent) continue;
        uint8_t* p = out + 4 * size_t(x);
        if (index < map->ColorCount) {
          const GifColorType& c = map->Colors[index];
          p[0] = c.Red;
          p[1] = c.Green;
          p[2] = c.Blue;
        } else {
          p[0] = p[1] = p[2] = 0;
        }
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Bitmap> firstFrame(const std::filesystem::path& file) {
  try {
    const MappedFile mapped(file);
    Source source{mapped.bytes()};
    int error = 0;
    std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&source, readFromSource, &error));
    if (!gif) return std::nullopt;
    const int64_t w = gif->SWidth, h = gif->SHeight;
    if (w <= 0 || h <= 0 || w * h > kMaxCanvasPixels) return std::nullopt;
    Bitmap canvas = Bitmap::rgba8(int(w), int(h));
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), uint8_t(255));
    int transparent = -1;
    for (int n = 0; n < kMaxRecords; ++n) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
      if (type == EXTENSION_RECORD_TYPE) {
        error = 0;
        const int t = transparentIndex(gif.get(), error);
        if (error) return std::nullopt;
        if (t >= 0) transparent = t;
      } else if (type == IMAGE_DESC_RECORD_TYPE) {
        if (!drawImage(gif.get(), transparent, canvas) || mapped.damaged()) return std::nullopt;
        return canvas;
      } else {
        return std::nullopt;  // the end, or damage, before any image
      }
    }
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ZunCore::ArchiveGif
