#pragma once

#include <string_view>

namespace ZunCore::Collation {

// The file manager's order for names and paths: letter case and accents only break ties,
// runs of digits compare by their value (IMG_9 before IMG_10). ICU's collator with numeric
// ordering; safe to call from any thread.
int finderCompare(std::string_view a, std::string_view b);
inline bool finderLess(std::string_view a, std::string_view b) { return finderCompare(a, b) < 0; }

}  // namespace ZunCore::Collation
