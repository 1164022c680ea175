#include "model/FolderAccess.h"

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

QString refusalText(const fs::path& folder, const std::error_code& code) {
  fs::path shown = folder.lexically_normal();
  if (!shown.has_filename()) shown = shown.parent_path();
  const QString name = QString::fromUtf8("«") + QString::fromStdString(shown.filename().string()) +
                       QString::fromUtf8("»");
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return "no tengo permiso para leer " + name;
  }
  return name + ": " + QString::fromStdString(ZunCore::ErrorText::reason(code));
}

}  // namespace FolderAccess
