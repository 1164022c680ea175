#include "support/ErrorText.h"

#include <cerrno>
#include <filesystem>

namespace ZunCore::ErrorText {

std::string reason(const std::error_code& code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    switch (code.value()) {
      case EACCES:
      case EPERM:
        return "permiso denegado";
      case EROFS:
        return "el disco es de solo lectura";
      case ENOENT:
        return "no existe";
      case ENOTDIR:
        return "no es una carpeta";
      case EISDIR:
        return "es una carpeta";
      case EEXIST:
        return "ya existe";
      case ENOTEMPTY:
        return "la carpeta no está vacía";
      case ENOSPC:
        return "no queda espacio en el disco";
      case EDQUOT:
        return "se agotó la cuota del disco";
      case EIO:
        return "error de entrada o salida del disco";
      case ENXIO:
      case ENODEV:
        return "el disco no está disponible";
      case EXDEV:
        return "está en otro disco";
      case ENAMETOOLONG:
        return "el nombre es demasiado largo";
      case ELOOP:
        return "demasiados enlaces simbólicos";
      case EBUSY:
        return "está en uso";
      case EMFILE:
      case ENFILE:
        return "demasiados archivos abiertos";
      case ENOMEM:
        return "no hay memoria suficiente";
      case ESTALE:
        return "el disco de red dejó de responder";
      case EFBIG:
        return "es demasiado grande";
      case EINVAL:
        return "no es un archivo común";
      default:
        break;
    }
  }
  return "error " + std::to_string(code.value()) + " (" + code.message() + ")";
}

std::string describe(const std::exception& error) {
  if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    const std::string why = reason(fs->code());
    return fs->path1().empty() ? why : "«" + fs->path1().string() + "»: " + why;
  }
  if (const auto* sys = dynamic_cast<const std::system_error*>(&error)) return reason(sys->code());
  return error.what();
}

std::string describe(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describe(e);
  } catch (...) {
    return "error desconocido";
  }
}

}  // namespace ZunCore::ErrorText
