#pragma once

#include <string>
#include <string_view>

namespace ZunCore::Utf8 {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (as a decoder that
// repairs rather than fails would give it).
std::string repaired(std::string_view bytes);

// Trims tabs and the Unicode space separators at both ends; line breaks stay.
std::string_view trimmedSpaces(std::string_view text);

// Whether the text holds a control character (C0: NUL, line breaks, tabs…; DEL; C1
// U+0080–U+009F), a mark that reorders the text around it (LRM, RLM, ALM, U+202A–U+202E,
// U+2066–U+2069) or a byte sequence that is not UTF-8: never part of a file name this program
// builds. A NUL would cut the name where the system reads it; an override shows what follows
// it backwards, so a suffix "-\u202Egpj.exe" reads as "-exe.jpg".
bool holdsControlCharacter(std::string_view text);

// The text for a message, each such character (each malformed sequence) shown as "?": a NUL
// would end the message there, an override would turn the rest of it around.
std::string controlsShown(std::string text);

}  // namespace ZunCore::Utf8
