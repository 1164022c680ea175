#pragma once

#include <string>
#include <string_view>

namespace ZunCore::Utf8 {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (as a decoder that
// repairs rather than fails would give it).
std::string repaired(std::string_view bytes);

// Trims tabs and the Unicode space separators at both ends; line breaks stay.
std::string_view trimmedSpaces(std::string_view text);

// Whether the text holds a byte below 0x20 (NUL, line breaks, tabs…) or DEL: never part of a
// file name this program builds. A NUL would cut the name where the system reads it.
bool holdsControlCharacter(std::string_view text);

// The text for a message, each such byte shown as "?" (a NUL would end the message there).
std::string controlsShown(std::string text);

}  // namespace ZunCore::Utf8
