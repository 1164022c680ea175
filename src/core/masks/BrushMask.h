#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "edit/Layer.h"
#include "render/MaskRaster.h"

namespace ZunCore {

// Brush strokes of a layer drawn into an 8-bit raster of the photo.
namespace BrushMask {

// The strokes over a photo of imageW × imageH (display orientation), the longer side of the
// result at most maxSide; never under 8 × 8.
MaskRaster rasterize(const std::vector<Stroke>& strokes, int64_t imageW, int64_t imageH,
                     int64_t maxSide);
// One stroke painted (or erased) into a float mask of w × h, in place.
void stamp(const Stroke& stroke, std::vector<float>& mask, int64_t w, int64_t h);

// A stroke painted point by point while it is drawn: each point stamps only the dabs it adds
// (the same dabs, in the same order, as `stamp` of the whole stroke), so a long stroke costs
// no more per move than a short one.
class Painter {
 public:
  // The brush of `stroke` (radius, feather, flow, erase) over a mask of w × h; its points are
  // not read.
  Painter(const Stroke& stroke, int64_t w, int64_t h);
  // The next point of the stroke, [x, y] normalised; an unusable point is left out.
  void add(const std::vector<double>& point, std::vector<float>& mask);

 private:
  void dab(double a, double b, std::vector<float>& mask);

  int64_t w_ = 0, h_ = 0;
  bool usable_ = false;
  bool erase_ = false;
  double r_ = 1, inner_ = 0, band_ = 1, spacing_ = 1;
  float a0_ = 0;
  int64_t dabs_ = 0;
  std::optional<std::pair<double, double>> anchor_;
};

}  // namespace BrushMask

}  // namespace ZunCore
