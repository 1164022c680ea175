#include "edit/Edit.h"

#include <algorithm>
#include <cmath>

#include "edit/EditLimits.h"
#include "edit/RecordJson.h"

namespace ZunCore {

#define ZUN_EDIT_FIELDS(X)                                                                     \
  X(schema) X(temperature) X(tint) X(exposure) X(contrast) X(highlights) X(shadows) X(whites) \
  X(blacks) X(saturation) X(vibrance) X(clarity) X(texture) X(dehaze) X(curve) X(skinAmount) \
  X(skinTarget) X(skinUniformity) X(skinChroma) X(lensEnabled) X(lensDistortion)             \
  X(lensVignette) X(lensGainLimit) X(lensCA) X(noiseLuma) X(noiseColor) X(noiseAI)           \
  X(noiseGrain) X(look) X(lookAmount) X(cropX) X(cropY) X(cropW) X(cropH) X(rotation)        \
  X(quarterTurns) X(uprightLines) X(uprightAmount) X(uprightAspect) X(uprightAutoCrop)       \
  X(layers) X(colorRanges) X(gradeShadows) X(gradeMids) X(gradeHighs) X(gradeGlobal)         \
  X(gradeBalance) X(harmonyScheme) X(harmonyAmount) X(harmonyLocked) X(retouch)

ZUN_RECORD_JSON(Edit, ZUN_EDIT_FIELDS)

const std::vector<std::string>& Edit::fieldOrder() {
#define ZUN_NAME(f) #f,
  static const std::vector<std::string> names = {ZUN_EDIT_FIELDS(ZUN_NAME)};
#undef ZUN_NAME
  return names;
}

json toJson(const Edit& edit) {
  json j = edit;
  Json::requireFinite(j);
  return j;
}

// Predicates

bool Edit::hasGrade() const {
  return gradeShadows.isActive() || gradeMids.isActive() || gradeHighs.isActive() ||
         gradeGlobal.isActive();
}

bool Edit::curveIsIdentity() const {
  return curve == std::vector<std::vector<double>>{{0, 0}, {1, 1}};
}

bool Edit::hasCrop() const {
  return cropX != 0 || cropY != 0 || cropW != 1 || cropH != 1 || rotation != 0;
}

std::vector<Layer> Edit::allMasks() const {
  std::vector<Layer> all;
  for (const Layer& layer : layers) {
    all.push_back(layer);
    all.insert(all.end(), layer.parts.begin(), layer.parts.end());
  }
  return all;
}

// Tolerant reading

namespace {

// Defaults written from default values, so that they can never disagree with the records.
struct Defaults {
  json edit, layer, stroke, range, grade;

  Defaults() {
    edit = Edit();
    layer = Layer(Layer::Kind::radial);
    for (const char* k : {"id", "kind", "name"}) layer.erase(k);
    stroke = Stroke();
    range = ColorRange(0);
    for (const char* k : {"id", "hue"}) range.erase(k);
    grade = Grade();
  }
};

const Defaults& defaults() {
  static const Defaults d;
  return d;
}

bool allObjects(const json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_object(); });
}

// A layer's missing keys, and its strokes'; `withParts` fills its parts the same way, but
// never the parts of a part.
json filledLayer(const json& stored, bool withParts) {
  json layer = Json::overlaid(defaults().layer, stored);
  if (auto it = layer.find("strokes"); it != layer.end() && allObjects(*it)) {
    for (json& s : *it) s = Json::overlaid(defaults().stroke, s);
  }
  if (withParts) {
    if (auto it = layer.find("parts"); it != layer.end() && allObjects(*it)) {
      for (json& p : *it) p = filledLayer(p, false);
    }
  }
  return layer;
}

}  // namespace

json Edit::filled(const json& value) {
  if (!value.is_object()) return value;
  json edit = Json::overlaid(defaults().edit, value);
  if (auto it = edit.find("layers"); allObjects(*it)) {
    for (json& layer : *it) layer = filledLayer(layer, true);
  }
  if (auto it = edit.find("colorRanges"); allObjects(*it)) {
    for (json& range : *it) range = Json::overlaid(defaults().range, range);
  }
  for (const char* key : {"gradeShadows", "gradeMids", "gradeHighs", "gradeGlobal"}) {
    json& grade = edit[key];
    if (grade.is_object()) grade = Json::overlaid(defaults().grade, grade);
  }
  return edit;
}

std::optional<Edit> Edit::decode(std::string_view bytes) {
  EditLimits::Dropped dropped;
  return EditLimits::decode(bytes, dropped);
}

// Beside the reading it completes: every stored edit is held to what an edit may hold.
std::optional<Edit> EditLimits::decode(std::string_view bytes, Dropped& dropped) {
  dropped = {};
  const json parsed = Json::parse(bytes);
  if (parsed.is_discarded()) return std::nullopt;
  Edit edit;
  const bool read = fromJson(parsed, edit) || ((parsed.is_object() || parsed.is_array()) &&
                                               fromJson(Edit::filled(parsed), edit));
  if (!read) return std::nullopt;
  dropped = trim(edit);
  return edit;
}

// Orientation and quarter turns

int64_t Edit::orientation(int64_t exif, int64_t turns) {
  static const int64_t cycle[4] = {1, 6, 3, 8};
  int64_t position = 0;
  for (int64_t i = 0; i < 4; ++i) {
    if (cycle[i] == exif) position = i;
  }
  return cycle[((position + turns % 4) % 4 + 4) % 4];
}

namespace {

using Point = std::pair<double, double>;

Point turned(double x, double y, bool clockwise) {
  return clockwise ? Point{1 - y, x} : Point{y, 1 - x};
}

void turnMask(Layer& layer, bool clockwise) {
  std::tie(layer.cx, layer.cy) = turned(layer.cx, layer.cy, clockwise);
  std::tie(layer.x0, layer.y0) = turned(layer.x0, layer.y0, clockwise);
  std::tie(layer.x1, layer.y1) = turned(layer.x1, layer.y1, clockwise);
  std::swap(layer.rx, layer.ry);
  for (Stroke& stroke : layer.strokes) {
    for (auto& p : stroke.points) {
      if (p.size() < 2) continue;
      const auto [x, y] = turned(p[0], p[1], clockwise);
      p = {x, y};
    }
  }
  for (Layer& part : layer.parts) turnMask(part, clockwise);
}

}  // namespace

void Edit::turn(bool clockwise) {
  // The remainder keeps the sign of the sum. A non-negative value is reduced first so that a
  // damaged one near the integer limit cannot overflow; a negative one cannot overflow, and
  // reducing it first would change the sign of the sum (-4 + 1 must stay -3).
  const int64_t step = clockwise ? 1 : 3;
  quarterTurns = quarterTurns < 0 ? (quarterTurns + step) % 4 : (quarterTurns % 4 + step) % 4;
  const double x = cropX, y = cropY, w = cropW, h = cropH;
  if (clockwise) {
    cropX = 1 - (y + h);
    cropY = x;
  } else {
    cropX = y;
    cropY = 1 - (x + w);
  }
  cropW = h;
  cropH = w;
  for (auto& line : uprightLines) {
    if (line.size() < 4) continue;
    const auto [a, b] = turned(line[0], line[1], clockwise);
    const auto [c, d] = turned(line[2], line[3], clockwise);
    line = {a, b, c, d};
  }
  for (Layer& layer : layers) turnMask(layer, clockwise);
}

// Tone-curve table

std::vector<float> Edit::curveLUT(int count) const {
  if (count <= 0) return {};
  // A point needs x and y; a shorter one (the tolerant reader lets it through) is skipped.
  std::vector<Point> pts;
  for (const auto& p : curve) {
    if (p.size() >= 2) pts.emplace_back(p[0], p[1]);
  }
  // A damaged point's x may be NaN: it sorts after every number, so the order stays strict.
  std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) {
    if (std::isnan(a.first)) return false;
    return std::isnan(b.first) || a.first < b.first;
  });
  // Positions of the samples; a table of one entry samples the curve at 0.
  auto at = [count](int k) { return count == 1 ? 0.0 : double(k) / double(count - 1); };
  std::vector<float> table(static_cast<size_t>(count));
  const size_t n = pts.size();
  if (n < 2) {
    for (int k = 0; k < count; ++k) table[size_t(k)] = count == 1 ? 0.0f : float(k) / float(count - 1);
    return table;
  }
  std::vector<double> d(n - 1), m(n);
  for (size_t i = 0; i + 1 < n; ++i) {
    d[i] = (pts[i + 1].second - pts[i].second) / std::max(pts[i + 1].first - pts[i].first, 1e-6);
  }
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (size_t i = 1; i + 1 < n; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
  // Fritsch–Carlson: limit the tangents so that each segment stays monotone.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (d[i] == 0) continue;
    const double a = m[i] / d[i], b = m[i + 1] / d[i];
    if (a * a + b * b > 9) {
      const double tau = 3 / std::sqrt(a * a + b * b);
      m[i] = tau * a * d[i];
      m[i + 1] = tau * b * d[i];
    }
  }
  for (int k = 0; k < count; ++k) {
    const double x = at(k);
    double v;
    if (x <= pts[0].first) {
      v = pts[0].second;
    } else if (x >= pts[n - 1].first) {
      v = pts[n - 1].second;
    } else {
      size_t l = 0;
      while (l < n - 2 && pts[l + 1].first < x) ++l;
      const double h = std::max(pts[l + 1].first - pts[l].first, 1e-6);
      const double t = (x - pts[l].first) / h, t2 = t * t, t3 = t2 * t;
      v = (2 * t3 - 3 * t2 + 1) * pts[l].second + (t3 - 2 * t2 + t) * h * m[l] +
          (-2 * t3 + 3 * t2) * pts[l + 1].second + (t3 - t2) * h * m[l + 1];
      v = std::isnan(v) ? 1 : std::clamp(v, 0.0, 1.0);
    }
    table[size_t(k)] = static_cast<float>(v);
  }
  return table;
}

}  // namespace ZunCore
