#pragma once

#include <filesystem>
#include <string>

namespace ZunCore::Log {

// The application log: $XDG_STATE_HOME/Zunvera/Zunvera.log, never truncated or rotated.
std::filesystem::path file();

// Appends "yyyy-MM-dd HH:mm:ss", two spaces, the message and a line feed, in local time. Any
// thread may call it: each line is appended whole, in one write to a file opened for
// appending, under one lock of the process. A failure loses the line silently.
void append(const std::string& message);

}  // namespace ZunCore::Log
