#include "raw/LensResolver.h"

#include <cmath>

#include "support/Utf8.h"

namespace ZunCore::LensResolver {

std::string fmtFocal(const RawMeta& m) {
  if (m.lensMinFocal && m.lensMaxFocal && *m.lensMinFocal >= 1) {
    if (*m.lensMinFocal == *m.lensMaxFocal) return std::to_string(*m.lensMinFocal) + " mm";
    return std::to_string(*m.lensMinFocal) + "-" + std::to_string(*m.lensMaxFocal) + " mm";
  }
  if (m.focalLength && *m.focalLength > 0 && *m.focalLength < 9e18) {
    return std::to_string(static_cast<int64_t>(std::round(*m.focalLength))) + " mm";
  }
  return "?";
}

std::string name(const RawMeta& m) {
  const std::string_view model = Utf8::trimmedSpaces(m.lensModel);
  if (!model.empty()) return std::string(model);
  const double f = m.focalLength.value_or(0);
  if (!m.lensType) {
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
