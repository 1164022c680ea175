#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

// The kind of a catalogued file, from its name: "carpeta", "raw", "foto", "video" or "otro".
namespace ZunCore::ArchiveKind {

// Lowercase file-name extensions of each kind; the sets do not overlap.
const std::unordered_set<std::string>& raw();
const std::unordered_set<std::string>& photo();
const std::unordered_set<std::string>& video();

// "carpeta" for a folder whatever its name; otherwise by the lowercased text after the name's
// last "." (none without a dot). Safe from any thread.
std::string of(std::string_view name, bool isDir);

}  // namespace ZunCore::ArchiveKind
