#pragma once

#include <cstdint>
#include <memory>

#include "raw/RawImage.h"
#include "support/Bitmap.h"
#include "support/Mat3.h"

// Overlapping frames cut from one real sensor mosaic, for the panorama tests: plain crops, and
// crops seen through a known homography, warped plane by plane of the colour filter pattern
// so the result is still a mosaic the camera could have taken.
namespace zuntest {

// The 30D's CR2 decoded once per process; null when the sample files are absent.
std::shared_ptr<const ZunCore::RawImage> panoramaSource();

// The w × h samples of `src`'s active area from (x, y), as a frame without margins. x, y, w
// and h are even so the colour pattern stays that of the source.
ZunCore::RawImage panoramaCrop(const ZunCore::RawImage& src, int64_t x, int64_t y, int64_t w,
                               int64_t h);

// A w × h frame whose block (u, v) shows the source's block `toSource` · (u, v): each of the
// four colour planes is resampled by that homography (block coordinates, bilinear).
ZunCore::RawImage panoramaWarp(const ZunCore::RawImage& src, const ZunCore::Mat3& toSource,
                               int64_t w, int64_t h);

// A gamma-encoded picture of a frame with one pixel per 2 × 2 block, as a preview would be.
ZunCore::Bitmap panoramaBlockPreview(const ZunCore::RawImage& frame);

}  // namespace zuntest
