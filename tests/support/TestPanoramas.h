#pragma once

#include <cstdint>
#include <memory>

#include "raw/RawImage.h"
#include "support/Bitmap.h"
#include "support/Mat3.h"

// Overlapping frames for the panorama tests, beside the plain crops of TestBrackets.h: crops
// seen through a known homography, warped plane by plane of the colour filter pattern so the
// result is still a mosaic the camera could have taken.
namespace zuntest {

// A w × h frame whose block (u, v) shows the source's block `toSource` · (u, v): each of the
// four colour planes is resampled by that homography (block coordinates, bilinear).
ZunCore::RawImage panoramaWarp(const ZunCore::RawImage& src, const ZunCore::Mat3& toSource,
                               int64_t w, int64_t h);

// The visible area of `src` with every 2 × 2 block repeated k × k times: the same scene, colour
// pattern, blacks, white and colour as a sensor with k times the pixels a side would record
// it, for frames larger than the sample's.
ZunCore::RawImage blockEnlarged(const ZunCore::RawImage& src, int64_t k);

// A gamma-encoded picture of a frame with one pixel per 2 × 2 block, as a preview would be.
ZunCore::Bitmap panoramaBlockPreview(const ZunCore::RawImage& frame);

}  // namespace zuntest
