#pragma once
// The colour-harmony assistant: what colours a photo holds, the simplest classic scheme that
// explains them, what to do with each colour, and those moves as colour ranges of the settings.
// Pure functions of their arguments, callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "edit/ColorRange.h"

namespace ZunCore::Harmony {

// One dominant colour of a photo. Hues are OKLCH hues in degrees, 0 up to 360.
struct Swatch {
  double hue = 0;
  double share = 0;  // of the photo's colour weight, 0…1
  double chroma = 0;
  double halfWidth = 8;  // degrees, 8…40
  double lightness = 0.6;
  bool isSkin = false;

  bool operator==(const Swatch&) const = default;
  // The hue rounded to a whole degree, halves away from zero.
  int64_t id() const;
  // A share of at least 0.12.
  bool isMajor() const;
  // The Spanish name shown to the user ("beige", "marrón", "azul apagado"…).
  std::string name() const;
};

struct Analysis {
  std::vector<double> histogram;  // 72 bins of 5°, the largest 1; empty in the empty analysis
  std::vector<Swatch> swatches;   // at most 6, largest share first
  double neutralShare = 1;

  bool operator==(const Analysis&) const = default;
};

enum class Scheme { automatic, mono, complementary, analogous, triad, split };

// Every scheme in the chooser's order.
const std::vector<Scheme>& allSchemes();
// "auto", "mono", "complementary", "analogous", "triad", "split".
std::string rawValue(Scheme scheme);
// None for a text that names no scheme.
std::optional<Scheme> schemeNamed(const std::string& raw);
std::string label(Scheme scheme);
std::string explain(Scheme scheme);

struct Fit {
  Scheme scheme = Scheme::mono;  // never automatic in a result of fit
  // One [centre, half width] pair per sector, in degrees, in template order.
  std::vector<std::vector<double>> sectors;
  double cost = 0;
  bool clear = true;

  bool operator==(const Fit&) const = default;
};

// What to do with one colour.
struct Action {
  enum class Kind { rotate, fits, mute, lockedOut, skin, mainOut };
  Kind kind = Kind::fits;
  double degrees = 0;  // the turn of a rotate; 0 otherwise

  static Action rotate(double degrees) { return {Kind::rotate, degrees}; }
  static Action of(Kind kind) { return {kind, 0}; }
  bool operator==(const Action&) const = default;
};

struct Move {
  Swatch swatch;
  Action action;
  double target = 0;  // the hue the colour should end at

  bool operator==(const Move&) const = default;
  int64_t id() const { return swatch.id(); }
};

struct Reading {
  std::string title;
  std::string detail;
};

// The signed circular difference a − b in degrees, above −180 up to 180.
double hueDiff(double a, double b);
// Whether a pixel of this OKLCH lightness and chroma counts as coloured in the analysis:
// chroma 0.035 and up, lightness strictly between 0.12 and 0.97.
bool isChromatic(double lightness, double chroma);

// The colour content of `width` × `height` RGBx pixels (the fourth byte ignored, rows packed).
// Short input stops at the first pixel it does not hold.
Analysis analyze(const std::vector<uint8_t>& bytes, int64_t width, int64_t height,
                 std::optional<double> skinHue);

Fit fit(const Analysis& analysis, Scheme scheme, const std::vector<double>& locked);
// One move per swatch, in the analysis's swatch order.
std::vector<Move> moves(const Analysis& analysis, const Fit& fit,
                        const std::vector<double>& locked);
// The corrections of the moves at `amount` percent, as colour ranges of origin "armonia".
std::vector<ColorRange> ranges(const std::vector<Move>& moves, double amount,
                               std::optional<double> skinHue);
Reading reading(const Analysis& analysis, const Fit& fit, const std::vector<Move>& moves);

}  // namespace ZunCore::Harmony
