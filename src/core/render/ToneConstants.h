#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The 26 constants of the develop kernel's tone functions (whites, blacks, shadows, contrast,
// clarity, dehaze, saturation), with their built-in values. The environment variable
// ZUN_TONE overrides them for experiments ("WPOS=2,CPIV=0.3"); the engine reads it once when
// it starts. Two forms come out of the same overrides: the definitions text a kernel source
// would be compiled with, and the run-time table the host kernels read.
namespace ZunCore {

struct ToneConstants {
  float WPOS = 1.5f;     // whites, positive: strength
  float WEXP = 2.4f;     // whites, positive: exponent on the slider
  float WNEG = 0.7f;     // whites, negative: strength
  float WLO = 0.4f;      // whites, positive: gain in the shadows
  float WHI = 1.5f;      // whites, positive: gain in the lights
  float WNLO = 0.15f;    // whites, negative: gain in the shadows
  float WA = 0.15f;      // whites, positive: start of the luminance ramp
  float WB = 0.6f;       // whites, positive: end of the luminance ramp
  float WNA = 0.3f;      // whites, negative: start of the luminance ramp
  float WNB = 0.8f;      // whites, negative: end of the luminance ramp
  float BNEG = 0.135f;   // blacks, negative: black-point shift
  float BEXP = 1.66f;    // blacks, negative: exponent on the slider
  float BPOS = 0.07f;    // blacks, positive: black-point shift
  float SHAD = 0.65f;    // shadows: gain factor
  float CPOS = 0.7f;     // contrast, positive: slope factor
  float CNEG = 0.33f;    // contrast, negative: slope factor
  float CPIV = 0.31f;    // contrast: pivot in gamma-2.2 space
  float CLNEG = 0.4f;    // clarity, negative: factor
  float CLLIFT = 0.45f;  // clarity, positive: midtone lift
  float CLA = 0.3f;      // clarity lift: start of the fade-out
  float CLB = 0.55f;     // clarity lift: end of the fade-out
  float DHZ = 0.75f;     // dehaze, positive: strength
  float DHN = 0.085f;    // dehaze, negative: veil strength
  float DHNE = 0.6f;     // dehaze, negative: curve exponent factor
  float SATP = 1.4f;     // saturation, positive: factor
  float SATLIM = 0.18f;  // saturation: chroma ceiling of the soft limit

  bool operator==(const ToneConstants&) const = default;
};

namespace Tone {

struct Entry {
  const char* key;
  float ToneConstants::*field;
};
// The constants in their stored order (the order of the fields above).
const std::array<Entry, 26>& entries();

// The built-in values with the overrides of a ZUN_TONE text applied: split at "," and at "="
// (empty pieces dropped); a piece of exactly a key and a value that reads completely as a
// 32-bit float sets that key, even one not in the table; anything else is ignored.
std::map<std::string, float> withOverrides(std::string_view zunTone);

// One "#define KEY VALUE\n" line per entry, keys in ascending byte order.
std::string definesText(const std::map<std::string, float>& table);
// The 26 constants of a table; other keys play no part at run time.
ToneConstants constants(const std::map<std::string, float>& table);

// The text of ZUN_TONE, empty when it is not set.
std::string environment();

// Decimal text that reads back as the same number, with the fewest digits, always with a
// fractional part: 1.5, 0.18, 2.0; exponent notation below 10^-4 and from 2^24 (2^53 for
// doubles) up: 1e-05. "nan", "inf", "-inf" for those.
std::string shortestText(float value);
std::string shortestText(double value);

// A float written as decimal or exponent notation with an optional sign and nothing else
// ("2", "-0.5", ".5", "1e-3"); nothing for blanks, hexadecimal, "inf", "nan" or a value
// beyond the float range.
std::optional<float> parseFloat(std::string_view text);

}  // namespace Tone
}  // namespace ZunCore
