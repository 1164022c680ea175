#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace ZunCore {

// Writes the whole file or nothing: the bytes go to a temporary file beside the destination,
// are flushed to the disk, and the temporary replaces the destination in one rename, so a
// reader sees the old file or the new one, never a mixture, and a crash leaves no half file
// under the final name. The new file gets the usual mode for new files (the umask applies).
// Throws std::filesystem::filesystem_error; the temporary is removed on failure.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes);

}  // namespace ZunCore
