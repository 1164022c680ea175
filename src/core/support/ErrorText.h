#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace ZunCore::ErrorText {

// An error whose what() is the program's record of it (the case and its values, which its
// callers and tests compare), with words of its own for the photographer: describe() says
// those, so no log line or status reads like a debugger's output.
class Worded {
 public:
  virtual ~Worded() = default;
  virtual std::string words() const = 0;
};

// What the photographer reads after "No se pudo abrir: " and the like. The C++ library, the
// operating system and SQLite word their errors in English; these are said in Spanish, with
// the path the error is about: «/media/disco/boda/.zunvera»: permiso denegado. A Worded error
// says its words; other errors of the program's own (already in Spanish) keep their text.
std::string describe(const std::exception& error);
std::string describe(std::exception_ptr error);

// The reason alone, for an error code of the operating system: "permiso denegado". A code
// without a Spanish text of its own is named by its number, never by the system's English.
std::string reason(const std::error_code& code);

// The reason for a SQLite result code (primary or extended): "la base de datos está dañada".
// `message` is SQLite's own text of the failure, which tells apart what one code covers ("no
// such table: …" is a file of another kind); `systemErrno`, when not 0, the operating
// system's error behind an I/O failure, which says more than SQLite's code.
std::string sqliteReason(int code, std::string_view message = {}, int systemErrno = 0);

}  // namespace ZunCore::ErrorText
