#pragma once

#include <optional>
#include <vector>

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
  float overlap = 0;
};

// The transform that lays `floating` (the next frame's preview) onto `reference` (the
// previous one's): a translation by correlation, refined by feature matching on the
// overlap, whichever of the candidates compares best. Nothing when the pair shows no clear
// translation or no candidate overlaps enough. Setting ZUN_DEBUG prints the candidates.
std::optional<Registration> registerPair(const Bitmap& reference, const Bitmap& floating);

}  // namespace ZunCore::Panorama
