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

// For the runs that must leave the user's files alone (the test programs, the fuzz targets),
// called first thing: from then on a line whose file would lie outside `root` is not written,
// and the process ends at once with a message on its standard error. A run that would log
// into a real home fails loudly where it would have done so.
void confineTo(const std::filesystem::path& root);

}  // namespace ZunCore::Log
