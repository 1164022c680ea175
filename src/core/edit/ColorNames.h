#pragma once

#include <string>

namespace ZunCore::ColorNames {

// OKLCH: lightness, chroma and hue in degrees (0 ≤ h < 360).
struct LCh {
  double L = 0;
  double C = 0;
  double h = 0;
};

// OKLab: lightness and the two opponent axes.
struct Lab {
  double L = 0;
  double a = 0;
  double b = 0;
};

// Gamma-encoded sRGB, each channel 0…1.
struct RGB {
  double r = 0;
  double g = 0;
  double b = 0;
};

// The Spanish colour word of an OKLCH hue in degrees; any angle, a hue that is not a number
// is "rosa".
std::string name(double hue);
// Like `name`, but weak warm colours are "beige" or "marrón" and weak others are "… apagado".
std::string describe(double hue, double chroma, double lightness);
// The OKLCH of an 8-bit sRGB colour; values outside 0…255 go through the same formulas.
LCh oklch(int r, int g, int b);
// The two halves of oklch, for a caller that needs the hue of only some colours: the OKLab of
// an 8-bit sRGB colour, and the hue in degrees of its a and b, exactly as oklch gives them.
Lab oklab(int r, int g, int b);
double hueOf(double a, double b);
// The sRGB of an OKLCH colour, clipped channel by channel (no gamut mapping, so a colour
// outside the gamut may change hue).
RGB srgb(double L, double C, double h);

}  // namespace ZunCore::ColorNames
