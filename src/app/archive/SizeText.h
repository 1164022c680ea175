#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The byte sizes of the archive window: decimal units (1000, not 1024) and a decimal comma,
// "sin medir" for a size nobody measured. The number and its unit are joined by a no-break
// space, so a wrapped line never leaves the unit alone at the start of the next. Any thread.
namespace SizeText {

inline constexpr char16_t kNoBreakSpace = u'\u00A0';

QString text(std::optional<int64_t> bytes);

}  // namespace SizeText
