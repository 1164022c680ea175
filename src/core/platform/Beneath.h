#pragma once

#include <string_view>
#include <sys/types.h>

// Relative paths that come from a database or a catalogue name places under a root the
// photographer chose. They must never reach outside it, however they were written.
namespace ZunCore::Beneath {

// A path that can only name something under its root: not empty, not absolute, no NUL, no
// empty, "." or ".." component ("a//b" and "a/" are refused too).
bool isSafe(std::string_view rel);

// Opens `rel` under the directory `rootFd` with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS):
// neither "..", an absolute link nor any symbolic link on the way may lead out of the root.
// `rel` must pass isSafe. Gives the new descriptor, or -errno (-EINVAL for an unsafe path,
// -EXDEV/-ELOOP for a path that would leave the root).
int open(int rootFd, std::string_view rel, int flags, mode_t mode = 0);

}  // namespace ZunCore::Beneath
