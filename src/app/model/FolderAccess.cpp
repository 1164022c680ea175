#include "model/FolderAccess.h"

#include <unistd.h>

#include <cerrno>

#include "support/ErrorText.h"

namespace fs = std::filesystem;

namespace FolderAccess {

QString refusal(const fs::path& folder) {
  std::error_code code;
  // Listing the folder is what opening it needs first; nothing else is read.
  const fs::directory_iterator probe(folder, code);
  // Other failures (a folder that is not there) are said as the opening itself says them.
  const bool denied =
      code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
  return denied ? refusalText(folder, code) : QString();
}

namespace {

QString quotedName(const fs::path& folder) {
  fs::path shown = folder.lexically_normal();
  if (!shown.has_filename()) shown = shown.parent_path();
  return QString::fromUtf8("«") + QString::fromStdString(shown.filename().string()) +
         QString::fromUtf8("»");
}

bool writable(const fs::path& path) {
  return ::access(path.c_str(), W_OK) == 0 || errno != EACCES;
}

}  // namespace

QString writeRefusal(const fs::path& folder) {
  // The catalog lives in the folder's hidden ".zunvera", made at the first opening: whichever
  // of the three is there first must take writes.
  std::error_code code;
  const fs::path hidden = folder / ".zunvera";
  const fs::path catalog = hidden / "catalog.sqlite";
  if (fs::exists(catalog, code) && !writable(catalog)) {
    return "no tengo permiso para escribir el catálogo de " + quotedName(folder);
  }
  const bool there = fs::is_directory(hidden, code);
  if ((there && !writable(hidden)) || (!there && !writable(folder))) {
    return "no tengo permiso para escribir en " + quotedName(folder);
  }
  return {};
}

QString refusalText(const fs::path& folder, const std::error_code& code) {
  const QString name = quotedName(folder);
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return "no tengo permiso para leer " + name;
  }
  return name + ": " + QString::fromStdString(ZunCore::ErrorText::reason(code));
}

}  // namespace FolderAccess
