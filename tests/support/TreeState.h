#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zuntest {

// One entry of a folder as a reader must leave it: its bytes (none for a folder), its mode and
// its modification time to the nanosecond.
struct EntryState {
  std::vector<uint8_t> bytes;
  mode_t mode = 0;
  int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const EntryState&) const = default;
};

// Every entry below `folder`, by its path relative to it: two states compare equal when
// nothing was written, made, removed or given another mode in between.
std::map<std::string, EntryState> treeState(const std::filesystem::path& folder);

// The same as text, a line per entry with its bytes given by their size and a digest:
// what a test compares, and prints when it fails, of a folder that holds large files.
std::string treeSeal(const std::filesystem::path& folder);

// A file damaged as a failing disk leaves it: its last 30 % overwritten with 0xA5 bytes, its
// size kept. A database whose photo list comes first keeps it readable, the rest not.
void damageTail(const std::filesystem::path& file);

// Permissions taken from files and folders for a test and given back (at the latest when the
// object goes, whatever the test's outcome), so that its folder can be removed.
class TakenPermissions {
 public:
  TakenPermissions() = default;
  TakenPermissions(const TakenPermissions&) = delete;
  TakenPermissions& operator=(const TakenPermissions&) = delete;
  ~TakenPermissions() { giveBack(); }
  void set(const std::filesystem::path& path, std::filesystem::perms perms);
  void giveBack();

 private:
  std::vector<std::pair<std::filesystem::path, std::filesystem::perms>> kept_;
};

}  // namespace zuntest
