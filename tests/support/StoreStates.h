#pragma once

#include <filesystem>
#include <string>

namespace zuntest {

// Stores as a stopped writer or a failing disk leaves them, for the tests of their readers.

// Runs `sql` on the database `file` in one transaction with a rollback journal, and leaves the
// file as a writer stopped right after writing it would: the change is in the file, and beside
// it the hot journal that takes it back, which whoever opens the file next must apply. What
// was last committed is the file as it was before. The file keeps the rollback journal's mode.
void writeLeavingHotJournal(const std::filesystem::path& file, const std::string& sql);

// The journal `file`-journal made to name a super-journal `name` (a transaction over several
// files): while that file is not there, the transaction is taken as committed and the journal
// undoes nothing.
void nameSuperJournal(const std::filesystem::path& file, const std::string& name);

// Gives the first entry of `index` (whose entries fit one page, of a closed database without
// a log) another row id, of a row its table does not have: the index then names that row and
// misses the one it has, while every page still reads as sound.
void misdirectIndexEntry(const std::filesystem::path& file, const std::string& index);

// How the database `file` keeps its changes, as its header says (bytes 18 and 19): "rollback"
// (a rollback journal), "wal" (a write-ahead log), or the two bytes.
std::string journalKind(const std::filesystem::path& file);

// Adds some 18 MB of settings after the photos' rows of the catalog `file` and leaves no free
// page: a catalog the opening of a folder below takes on its schema alone, its pages left to be
// read later. The file keeps its journal mode.
void growPastTheOpeningsLook(const std::filesystem::path& file);

}  // namespace zuntest
