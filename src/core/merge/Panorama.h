#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "merge/FusionFailure.h"
#include "raw/RawImage.h"
#include "support/Bitmap.h"
#include "support/Mat3.h"

// Relates neighbouring frames of a panorama by plane projective transforms, working on their
// small previews. Homographies act on column vectors (x, y, 1) of pixel coordinates with the
// origin at the top-left pixel, x to the right and y downwards; the point is (X ÷ Z, Y ÷ Z).
// Stateless; any thread may call it.
namespace ZunCore::Panorama {

// A small grayscale image: w × h values 0…255, row by row, top row first.
struct Gray {
  int w = 0;
  int h = 0;
  std::vector<float> v;

  float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// `image` scaled down (never up) to fit `maxSide`, at least 8 × 8. An image whose buffer does
// not hold its stated size gives an all-zero gray of the same dimensions.
Gray gray(const Bitmap& image, int maxSide);

struct Shift {
  int dx = 0;
  int dy = 0;
  double ncc = -2;
};

// The whole-pixel offset under which b best correlates with a: b's pixel (u, v) lies on a's
// pixel (u + dx, v + dy). Without a centre the search spans ±90 % of a's size; with one, the
// square of `radius` around it. Offsets that overlap too little or meet a flat area are
// skipped; when none is left the answer is (0, 0) with ncc −2.
Shift shift(const Gray& a, const Gray& b, std::optional<std::pair<int, int>> around = {},
            int radius = 0);

struct Score {
  float err = 0;
  float overlap = 0;
};

// How well b, mapped onto a by m (b's coordinates to a's), matches a on a 64 × 96 grid:
// the mean absolute difference of the standardised values (0 = identical up to brightness
// and contrast) and the share of the grid that lands inside b. Too few samples, or a matrix
// that cannot be inverted, give the largest float.
Score error(const Gray& a, const Gray& b, const Mat3& m);

struct Registration {
  Mat3 m;  // floating preview pixels to reference preview pixels
  float err = 0;
  // The smaller of the share of the floating frame that m lays on the reference and the
  // share of the reference that the floating frame covers.
  float overlap = 0;
};

// The transform that lays `floating` (the next frame's preview) onto `reference` (the
// previous one's): a translation by correlation, refined by feature matching on the
// overlap, whichever of the candidates compares best. Nothing when the pair shows no clear
// translation or no candidate overlaps enough. Setting ZUN_DEBUG prints the candidates.
std::optional<Registration> registerPair(const Bitmap& reference, const Bitmap& floating);

// One weighted sum of red, green and blue and the sum of the weights, per canvas pixel.
using Accumulator = std::array<float, 4>;

// The largest fully covered rectangle of a W × H accumulator, shrunk by one cell on each side,
// as x, y, width and height in fractions of the canvas; [0, 0, 1, 1] when there is none. A
// pixel is covered when any weight reached it, however small: a frame's footprint, not its
// feather.
std::array<double, 4> coverRect(std::span<const Accumulator> acc, int64_t W, int64_t H);

// A block's linear camera RGB with clipped highlights eased towards the camera's white:
// untouched up to 0.9 in its brightest channel, wholly neutral × brightness from 0.98.
std::array<float, 3> easeHighlight(std::array<float, 3> rgb, const std::array<float, 3>& neutral);

struct Result {
  RawImage raw;               // the stitched mosaic, black 256, white 60000
  int refIndex = 0;           // the middle frame, whose geometry the canvas keeps
  std::vector<float> errors;  // each frame's registration score; 0 for the first
  double scale = 1;           // canvas pixels per block of the middle frame
  std::array<double, 4> cover{0, 0, 1, 1};
};

using Progress = std::function<void(const std::string&)>;
// A small sRGB picture of a frame in its own orientation (at most 1400 pixels a side), or
// nothing when the frame cannot be shown.
using PreviewMaker = std::function<std::optional<Bitmap>(const RawImage&)>;

// Lays the frames (in shooting order, each sharing at least a quarter of itself with the
// previous one and adding a twentieth of new scene to it) onto a plane in the middle frame's
// geometry, at most `maxMegapixels` million pixels, blends them with weights that fade towards
// each frame's edges and re-mosaics the blend on the middle frame's colour pattern.
// `exposures` holds each frame's relative exposure. Throws Fusion::Failure with the reason in
// Spanish, before any output exists: a pair that shares less, or so much that nothing is left
// to stitch, or matches badly where it overlaps, is one; a canvas that cannot be allocated is
// one too.
Result stitch(std::span<const RawImage* const> frames, std::span<const double> exposures,
              double maxMegapixels, const PreviewMaker& preview, const Progress& progress);

}  // namespace ZunCore::Panorama
