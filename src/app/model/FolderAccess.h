#pragma once

#include <QString>
#include <filesystem>
#include <system_error>

// Whether a folder the photographer asked to open can be read, said of that folder: a folder
// without read permission is refused before its catalog is looked for, so the refusal names
// the folder chosen, not the hidden ".zunvera" inside it.
namespace FolderAccess {

// Why `folder` cannot be read, in Spanish ("no tengo permiso para leer «Sin-permiso»"); empty
// when its list of files can be read, or fails for another reason (it is not there).
QString refusal(const std::filesystem::path& folder);
// The same text for a failure `code` met reading `folder`.
QString refusalText(const std::filesystem::path& folder, const std::error_code& code);

}  // namespace FolderAccess
