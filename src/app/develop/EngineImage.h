/*
 * Converts pictures both ways between the engine and Qt, with four bytes per pixel in RGBX order
 * on either side.
 */
#pragma once

#include <QImage>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "render/RenderEngine.h"

// The engine's 8-bit pictures and Qt's images, across the boundary; each call copies.
namespace EngineImage {

// Null for an empty picture.
inline QImage toQImage(const ZunCore::RenderEngine::Image& image) {
  const std::vector<uint8_t> rgbx = ZunCore::RenderEngine::bytes(image);
  if (rgbx.empty()) return {};
  // This constructor only borrows the buffer, which dies on return; copy() gives the image its own
  // pixels.
  return QImage(rgbx.data(), int(image.width), int(image.height), qsizetype(image.width * 4),
                QImage::Format_RGBX8888)
      .copy();
}

inline ZunCore::RenderEngine::Image fromQImage(const QImage& image) {
  const QImage rgbx = image.convertToFormat(QImage::Format_RGBX8888);
  ZunCore::RenderEngine::Image picture;
  picture.width = rgbx.width();
  picture.height = rgbx.height();
  const size_t row = size_t(picture.width) * 4;
  picture.bytes.resize(row * size_t(picture.height));
  for (int y = 0; y < rgbx.height(); ++y) {
    const uchar* line = rgbx.constScanLine(y);
    // Row by row, because Qt may pad its scan lines while the engine's rows are packed.
    std::copy(line, line + row, picture.bytes.begin() + ptrdiff_t(size_t(y) * row));
  }
  return picture;
}

}  // namespace EngineImage
