#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace ZunCore {

// Writes the whole file or nothing: the bytes go to a temporary file beside the destination,
// are flushed to the disk, and the temporary replaces the destination in one rename, so a
// reader sees the old file or the new one, never a mixture, and a crash leaves no half file
// under the final name. The new file gets the usual mode for new files (the umask applies).
// Throws std::filesystem::filesystem_error; the temporary is removed on failure. A name holding
// a NUL is refused before anything is opened (EILSEQ), and so is a destination that is there
// and is not a regular file: a folder (EISDIR), a device or a pipe (EINVAL) is never replaced.
// The temporary gets a hidden name of its own, or `temporaryName` (a file name in the
// destination's folder, replaced when it is there) for a writer whose readers know that name.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes,
                         std::string_view temporaryName = {});

// The same for a file that must not take the place of another: after the flush the temporary
// moves to candidate(0), or when a file is already there to candidate(1), and so on, never
// replacing anything, even a file that appeared a moment before; returns the name it took.
// The candidates lie in one folder; an empty candidate ends the search (EEXIST).
std::filesystem::path writeNewFileAtomically(
    const std::function<std::filesystem::path(int attempt)>& candidate, std::string_view bytes);

}  // namespace ZunCore
