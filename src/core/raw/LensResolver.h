#pragma once

#include <string>

#include "raw/RawMeta.h"

namespace ZunCore::LensResolver {

// The lens name shown everywhere and stored in the catalog: the camera's lens model when it
// recorded one, else a fallback for the photographer's manual and unrecognised lenses: a lens
// that reports its focal range is named by it ("Lente 28-135 mm", "Lente integrada 3,8-247 mm"
// on a compact), never "Manual".
std::string name(const RawMeta& meta);

// The focal-length part of fallback names: "24-105 mm", "3,8-247 mm" (the range with the
// decimals the camera gives), "50 mm" (a focal length alone, rounded) or "?".
std::string fmtFocal(const RawMeta& meta);

}  // namespace ZunCore::LensResolver
