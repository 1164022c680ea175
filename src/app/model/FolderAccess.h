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
// Why the catalog of a folder that can be read cannot be written, said of that folder ("no
// tengo permiso para escribir en «Solo-lectura»", "… el catálogo de «Solo-lectura»"); empty
// when this user may write it, or its failure is another.
QString writeRefusal(const std::filesystem::path& folder);

}  // namespace FolderAccess
