#include "edit/EditLimits.h"

#include <algorithm>

#include "edit/Edit.h"
#include "support/Fmt.h"

namespace ZunCore::EditLimits {

namespace {

// Keeps the first `limit` elements; returns how many went.
template <typename T>
int64_t keepFirst(std::vector<T>& list, size_t limit) {
  if (list.size() <= limit) return 0;
  const auto gone = int64_t(list.size() - limit);
  list.resize(limit);
  return gone;
}

// Points left of an edit-wide budget shared by a list of point lists, each also held to
// `perList`.
void trimPoints(std::vector<std::vector<double>>& points, size_t perList, size_t& budget,
                int64_t& dropped) {
  const size_t keep = std::min(std::min(points.size(), perList), budget);
  dropped += keepFirst(points, keep);
  budget -= keep;
}

// A mask's strokes, then its parts the same way, depth first. Only a layer's own parts are
// ever combined, but the parts of a part are kept as read and held to the same counts.
void trimMask(Layer& mask, size_t& budget, Dropped& out) {
  out.strokes += keepFirst(mask.strokes, kStrokesPerMask);
  for (Stroke& stroke : mask.strokes) {
    trimPoints(stroke.points, kPointsPerStroke, budget, out.strokePoints);
  }
  out.parts += keepFirst(mask.parts, kPartsPerLayer);
  for (Layer& part : mask.parts) trimMask(part, budget, out);
}

}  // namespace

Dropped& Dropped::operator+=(const Dropped& other) {
  layers += other.layers;
  parts += other.parts;
  strokes += other.strokes;
  strokePoints += other.strokePoints;
  spots += other.spots;
  spotPoints += other.spotPoints;
  curvePoints += other.curvePoints;
  return *this;
}

Dropped trim(Edit& edit) {
  Dropped out;
  out.layers = keepFirst(edit.layers, kLayers);
  size_t strokeBudget = kStrokePoints;
  for (Layer& layer : edit.layers) trimMask(layer, strokeBudget, out);
  out.spots = keepFirst(edit.retouch, kSpots);
  size_t spotBudget = kSpotPoints;
  for (RetouchSpot& spot : edit.retouch) {
    trimPoints(spot.points, kPointsPerSpot, spotBudget, out.spotPoints);
  }
  out.curvePoints = keepFirst(edit.curve, kCurvePoints);
  return out;
}

namespace {

void sentence(std::string& text, int64_t n, const char* singular, const char* plural,
              const char* holder, size_t limit) {
  if (n <= 0) return;
  if (!text.empty()) text += ' ';
  text += n == 1 ? "Se descartó " : "Se descartaron ";
  text += Fmt::count(n, singular, plural);
  text += " de más: ";
  text += holder;
  text += " admite hasta " + Fmt::count(int64_t(limit)) + ".";
}

}  // namespace

std::string note(const Dropped& d) {
  std::string text;
  sentence(text, d.layers, "capa", "capas", "una edición", kLayers);
  sentence(text, d.parts, "parte de máscara", "partes de máscara", "una capa", kPartsPerLayer);
  sentence(text, d.strokes, "trazo de pincel", "trazos de pincel", "una máscara", kStrokesPerMask);
  sentence(
      text, d.strokePoints, "punto de pincel", "puntos de pincel",
      ("un trazo admite hasta " + Fmt::count(int64_t(kPointsPerStroke)) + " y una edición").c_str(),
      kStrokePoints);
  sentence(text, d.spots, "retoque", "retoques", "una edición", kSpots);
  sentence(
      text, d.spotPoints, "punto de retoque", "puntos de retoque",
      ("un retoque admite hasta " + Fmt::count(int64_t(kPointsPerSpot)) + " y una edición").c_str(),
      kSpotPoints);
  sentence(text, d.curvePoints, "punto de curva", "puntos de curva", "una curva", kCurvePoints);
  return text;
}

}  // namespace ZunCore::EditLimits
