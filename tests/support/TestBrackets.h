#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "raw/RawImage.h"

// Merge inputs made from a real sensor mosaic: no bracket or panorama ships with the sample
// files, so tests and benchmarks cut them out of one decoded photo.
namespace zuntest {

// The decoded mosaic of the Canon EOS 30D sample, decoded once per process. Null when the
// sample files are not there.
std::shared_ptr<const ZunCore::RawImage> source30D();

// A margin-free mosaic of the w × h samples at (x, y) of `src`'s visible area (x, y even, so
// the colour pattern is src's), with its black-subtracted signal times `gain`, rounded and
// clipped at src's white. Everything else (blacks, white, colour, model) is src's. Throws
// std::out_of_range when the rectangle is not inside the visible area.
ZunCore::RawImage cropMosaic(const ZunCore::RawImage& src, int64_t x, int64_t y, int64_t w,
                             int64_t h, double gain = 1);

struct BracketShot {
  ZunCore::RawImage raw;
  double exposureTime = 0;  // seconds: 1/100 s times 2^ev
};

// One shot per entry of `evs`: the w × h crop at (x, y) of `src` exposed by 2^ev, moved by
// shifts[i] (multiples of 2) so that the shot's sample at (u + dx, v + dy) shows what the crop's
// sample at (u, v) shows; `shifts` may be shorter than `evs` (missing entries are (0, 0)). The
// source must reach max|shift| beyond the rectangle on every side.
std::vector<BracketShot> makeBracket(const ZunCore::RawImage& src, int64_t x, int64_t y, int64_t w,
                                     int64_t h, std::span<const double> evs,
                                     std::span<const std::pair<int64_t, int64_t>> shifts = {});

// Copies the w × h block at (fromX, fromY) of `raw`'s samples over the block at (toX, toY)
// (all even): a subject that moved between shots.
void moveBlock(ZunCore::RawImage& raw, int64_t fromX, int64_t fromY, int64_t toX, int64_t toY,
               int64_t w, int64_t h);

// Writes a margin-free mosaic as a DNG carrying the exposure time and ISO in its EXIF.
void writeShotDng(const std::filesystem::path& path, const ZunCore::RawImage& raw,
                  double exposureTime, int64_t iso = 100);

}  // namespace zuntest
