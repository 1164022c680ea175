#include "raw/LensResolver.h"

#include <cmath>

#include "support/Fmt.h"
#include "support/Utf8.h"

namespace ZunCore::LensResolver {

namespace {

// The longest focal length a lens can report, in millimetres: a range past it is a misread.
constexpr double kLongestFocal = 10000;

// A focal range the camera reported, shortest at least 1 mm and not past the longest.
bool hasRange(const RawMeta& m) {
  return m.lensMinFocal && m.lensMaxFocal && *m.lensMinFocal >= 1 &&
         *m.lensMaxFocal >= *m.lensMinFocal && *m.lensMaxFocal <= kLongestFocal;
}

// An end of the range as the camera gives it: the hundredths its units can hold, zeros at the
// end dropped, with the decimal comma ("3,8", "247").
std::string millimetres(double value) {
  std::string text = Fmt::decimal(value, 2);
  while (text.back() == '0') text.pop_back();
  if (text.back() == ',') text.pop_back();
  return text;
}

}  // namespace

std::string fmtFocal(const RawMeta& m) {
  if (hasRange(m)) {
    const std::string shortest = millimetres(*m.lensMinFocal);
    const std::string longest = millimetres(*m.lensMaxFocal);
    if (shortest == longest) return shortest + " mm";
    return shortest + "-" + longest + " mm";
  }
  if (m.focalLength && *m.focalLength > 0 && *m.focalLength < 9e18) {
    return std::to_string(static_cast<int64_t>(std::round(*m.focalLength))) + " mm";
  }
  return "?";
}

namespace {

// A camera with its lens built in: a Canon compact (PowerShot, IXUS), whose model does not
// name an interchangeable-lens system.
bool builtIn(const RawMeta& m) {
  const std::string& model = m.model;
  if (model.empty()) return false;
  for (const char* system : {"EOS", "Rebel", "Kiss"}) {
    if (model.find(system) != std::string::npos) return false;
  }
  return model.find("PowerShot") != std::string::npos || model.find("IXUS") != std::string::npos ||
         model.find("IXY") != std::string::npos || model.find("ELPH") != std::string::npos;
}

}  // namespace

std::string name(const RawMeta& m) {
  const std::string_view model = Utf8::trimmedSpaces(m.lensModel);
  if (!model.empty()) return std::string(model);
  const double f = m.focalLength.value_or(0);
  if (!m.lensType) {
    // A lens that tells the body its focal range is electronic, whatever its type code says
    // (older Canon bodies write "none" for many EF zooms): it is named by that range, and a
    // compact's own zoom as built in. Only a lens silent about its range can be a manual one.
    if (hasRange(m)) return (builtIn(m) ? "Lente integrada " : "Lente ") + fmtFocal(m);
    if (std::abs(f - 50) < 0.6) return "Canon FD 50mm f/1.4";
    if (std::abs(f - 10) < 0.6) return "Laowa 10mm Zero-D";
    if (!(f > 0)) return "Sin datos de lente";
    return "Manual " + fmtFocal(m);
  }
  const int64_t t = *m.lensType;
  if (t == 61182) return "Canon RF (sin nombre)";
  if (t == 169 && std::abs(f - 35) < 0.6) return "Sigma 35mm f/1.4 DG HSM Art";
  return "Lente Canon tipo " + std::to_string(t) + " (" + fmtFocal(m) + ")";
}

}  // namespace ZunCore::LensResolver
