#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "edit/Edit.h"

namespace zuntest {

// Develop-settings rows as a catalog may hold them: written by this version, by a newer one
// with keys this one does not know, by an older one with fewer keys, or damaged. A reader of
// a photo's stored settings must take the readable ones as the photo's settings and never
// take an unreadable one for "never developed".
struct StoredRow {
  enum class State { absent, readable, unreadable };
  const char* label;
  std::optional<std::string> json;  // none: the photo has no row
  State state;
};

// The settings every readable row of the table holds: exposure 1.5 and a crop.
ZunCore::Edit storedEdit();
// The table: absent, readable (whole, with unknown keys, with missing keys) and unreadable
// (not JSON, a number where an object belongs, a whole row that is a number, text where a
// number belongs, a whole number beyond 64 bits).
const std::vector<StoredRow>& storedRows();

// Writes the row straight into the catalog file, with the profile "Mi perfil.dcp" and the
// time 1, as another program or a damaged disk would leave it; nothing for an absent row.
void writeStoredRow(const std::filesystem::path& catalog, const std::string& path,
                    const StoredRow& row);
// The photo's row byte for byte ("json|profile|updated_at"), or "<ninguna>".
std::string storedRowBytes(const std::filesystem::path& catalog, const std::string& path);

}  // namespace zuntest
