#pragma once

namespace ZunCore {
// The core library's version text.
inline constexpr const char* version = "0.1.0";
}  // namespace ZunCore
