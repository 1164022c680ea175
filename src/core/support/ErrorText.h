#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace ZunCore::ErrorText {

// What the photographer reads after "No se pudo abrir: " and the like. The C++ library words
// its file-system errors in English; these are said in Spanish, with the path the error is
// about: «/media/disco/boda/.zunvera»: permiso denegado. Other errors keep their own text.
std::string describe(const std::exception& error);
std::string describe(std::exception_ptr error);

// The reason alone, for an error code of the operating system: "permiso denegado".
std::string reason(const std::error_code& code);

}  // namespace ZunCore::ErrorText
