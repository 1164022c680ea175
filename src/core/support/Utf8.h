#pragma once

#include <string>
#include <string_view>

namespace ZunCore::Utf8 {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (as a decoder that
// repairs rather than fails would give it).
std::string repaired(std::string_view bytes);

// Trims tabs and the Unicode space separators at both ends; line breaks stay.
std::string_view trimmedSpaces(std::string_view text);

}  // namespace ZunCore::Utf8
