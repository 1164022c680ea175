/*
 * Captures a folder's state as data or text, so that a test can compare it before and after.
 * treeSeal formats what treeState gathers, so both cover the same entries in path order. The other
 * helpers damage a file or change permissions beforehand.
 */
#include "TreeState.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string_view>

#include "support/Fixtures.h"

namespace zuntest {

namespace fs = std::filesystem;

std::map<std::string, EntryState> treeState(const fs::path& folder) {
  std::map<std::string, EntryState> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    // lstat describes a symlink itself, not its target; an entry it cannot read is left out.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    EntryState& state = out[entry.path().lexically_relative(folder).generic_string()];
    state.mode = st.st_mode;
    state.seconds = int64_t(st.st_mtim.tv_sec);
    state.nanoseconds = int64_t(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) state.bytes = readFile(entry.path());
  }
  return out;
}

std::string treeSeal(const fs::path& folder) {
  std::ostringstream seal;
  for (const auto& [path, state] : treeState(folder)) {
    const std::string_view bytes(reinterpret_cast<const char*>(state.bytes.data()),
                                 state.bytes.size());
    // Bases stick to the stream, so std::dec must return before the time and the next entry's
    // size.
    seal << path << ": " << bytes.size() << " bytes, digest " << std::hex
         << std::hash<std::string_view>{}(bytes) << ", mode " << std::oct << state.mode << std::dec
         << ", time " << state.seconds << "." << state.nanoseconds << "\n";
  }
  return seal.str();
}

void damageTail(const fs::path& file) {
  std::vector<uint8_t> bytes = readFile(file);
  // Integer division rounds the kept part down: 10 bytes keep 7, a single byte keeps none.
  std::fill(bytes.begin() + std::ptrdiff_t(bytes.size() * 7 / 10), bytes.end(), uint8_t(0xA5));
  writeFile(file, bytes);
}

void TakenPermissions::set(const fs::path& path, fs::perms perms) {
  kept_.emplace_back(path, fs::status(path).permissions());
  fs::permissions(path, perms);
}

void TakenPermissions::giveBack() {
  // Newest first, so a path set twice ends with its original mode.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    // The error code avoids a throw, since the destructor calls this.
    std::error_code ec;
    fs::permissions(it->first, it->second, ec);
  }
  kept_.clear();
}

}  // namespace zuntest
