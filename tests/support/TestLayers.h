#pragma once

#include "edit/Layer.h"

namespace zuntest {

// A brush layer raising exposure by `exposure` stops, painted as a hard-edged band down the
// left of the frame (x 0.15, radius 0.15): its effect shows there and nowhere on the right.
inline ZunCore::Layer leftBandBrush(double exposure) {
  ZunCore::Layer brush(ZunCore::Layer::Kind::brush);
  brush.exposure = exposure;
  ZunCore::Stroke stroke;
  stroke.radius = 0.15;
  stroke.feather = 0;
  for (double y = 0.1; y <= 0.9; y += 0.05) stroke.points.push_back({0.15, y});
  brush.strokes.push_back(stroke);
  return brush;
}

}  // namespace zuntest
