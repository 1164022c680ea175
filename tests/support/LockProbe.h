#pragma once

#include <filesystem>

namespace zuntest {

// Whether another process sees a POSIX lock of this process on `file` (SQLite's shared lock on
// a database a connection has open in its write-ahead log, the locks on its shared-memory
// index): a process asking for a write lock over the whole file would meet it. Asked from a
// child process: a lock belongs to its process, so only another one sees it, and the child's
// closing of its own descriptor drops none of ours. Throws std::runtime_error when the child
// cannot open the file or ask.
bool lockedForOthers(const std::filesystem::path& file);

}  // namespace zuntest
