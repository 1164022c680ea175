#include "edit/ColorNames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "support/SRGB.h"

namespace ZunCore::ColorNames {

namespace {

constexpr double kDegrees = 180 / std::numbers::pi;

// Any angle into 0 ≤ h < 360; fmod keeps the dividend's sign, hence the second pass.
double normalised(double hue) {
  return std::fmod(std::fmod(hue, 360) + 360, 360);
}

struct Band {
  double from, to;  // from ≤ h < to
  const char* word;
};

constexpr Band kBands[] = {
    {0, 15, "rosa"},       {15, 38, "rojo"},    {38, 75, "naranja"},
    {75, 118, "amarillo"}, {118, 155, "verde"}, {155, 185, "verde azulado"},
    {185, 225, "cian"},    {225, 280, "azul"},  {280, 312, "violeta"},
    {312, 345, "magenta"}, {345, 360, "rosa"},
};
}  // namespace

std::string name(double hue) {
  const double h = normalised(hue);
  for (const Band& band : kBands) {
    if (h >= band.from && h < band.to) return band.word;
  }
  // Only a hue that is not a number gets here; it sits with the start of the circle.
  return "rosa";
}

std::string describe(double hue, double chroma, double lightness) {
  const double h = normalised(hue);
  // Weak reds, oranges and yellows read as browns and beiges, not as faded hues.
  if (h >= 20 && h < 95 && chroma < 0.085) return lightness > 0.68 ? "beige" : "marrón";
  std::string word = name(h);
  if (chroma < 0.06) word += " apagado";
  return word;
}

namespace {
// The harmony analysis converts some hundred thousand pixels per render: a table of the 256
// byte values spares it three powers a pixel, with the very values the formula gives.
double linear(int v) {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = SRGB::decode(i / 255.0);
    return t;
  }();
  return v >= 0 && v <= 255 ? table[size_t(v)] : SRGB::decode(v / 255.0);
}
}  // namespace

// Björn Ottosson's OKLab, from linear sRGB through cone responses and their cube roots.
Lab oklab(int r, int g, int b) {
  const double lr = linear(r), lg = linear(g), lb = linear(b);
  const double l = std::cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const double m = std::cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const double s = std::cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double hueOf(double a, double b) {
  return std::fmod(std::atan2(b, a) * kDegrees + 360, 360);
}

LCh oklch(int r, int g, int b) {
  const Lab lab = oklab(r, g, b);
  return {lab.L, std::hypot(lab.a, lab.b), hueOf(lab.a, lab.b)};
}

RGB srgb(double L, double C, double h) {
  const double A = C * std::cos(h / kDegrees), B = C * std::sin(h / kDegrees);
  const double l = L + 0.3963377774 * A + 0.2158037573 * B;
  const double m = L - 0.1055613458 * A - 0.0638541728 * B;
  const double s = L - 0.0894841775 * A - 1.2914855480 * B;
  const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
  const double lr = 4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3;
  const double lg = -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3;
  const double lb = -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3;
  auto channel = [](double x) { return SRGB::encode(std::clamp(x, 0.0, 1.0)); };
  return {channel(lr), channel(lg), channel(lb)};
}

}  // namespace ZunCore::ColorNames
