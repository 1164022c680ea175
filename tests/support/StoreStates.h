#pragma once

#include <filesystem>
#include <string>

namespace zuntest {

// Stores as a stopped writer or a failing disk leaves them, for the tests of their readers.

// Gives the first entry of `index` (whose entries fit one page, of a closed database without
// a log) another row id, of a row its table does not have: the index then names that row and
// misses the one it has, while every page still reads as sound.
void misdirectIndexEntry(const std::filesystem::path& file, const std::string& index);

}  // namespace zuntest
