#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveItem.h"

// The search text of the archive: every item row carries one, written once with the row, so
// the archive can be searched while its disks are unplugged.
namespace ZunCore::ArchiveSearch {

// The Spanish month names, lower case, January first.
const std::array<std::string, 12>& months();

// Folded for search: lower case (Argentine Spanish), without accents or other diacritics,
// full-width forms as their normal ones ("Día Único" → "dia unico"); spaces, slashes, digits and
// punctuation stay. Text that is not UTF-8 is folded as far as it decodes.
std::string fold(std::string_view text);

// A typed query as words: folded, split at spaces and tabs (runs give no empty words; a line
// break does not split), every "%" removed, empty words dropped; in order, duplicates kept.
std::vector<std::string> words(std::string_view query);

// The search text of an item: its relative path, its volume's name, camera, lens and, with a
// date (capture, else modification), the date words ("2024-03-05 5 marzo 2024" in the local
// time zone), joined by single spaces, folded.
std::string key(const ArchiveItem& item, std::string_view volumeName);

}  // namespace ZunCore::ArchiveSearch
