#include "support/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

std::string randomSuffix() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string s;
  uint64_t v = engine();
  for (int i = 0; i < 8; ++i, v >>= 4) s.push_back(digits[v & 15]);
  return s;
}

// A name holding a NUL would be cut there by the system, so the file written would be another
// one than the name says: "IMG_1.CR2\0.jpg" opens IMG_1.CR2. Such a name opens nothing.
void refuseCutName(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) fail("open", path, EILSEQ);
}

// Only a regular file is ever replaced: a rename over a device, a pipe or a folder would put
// a file where the system (or another program) expects something else. A link that leads to
// a regular file is replaced as the link; one that leads to anything else is refused.
void refuseOddTarget(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  fail("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

// Moves `from` to `to` unless a file is there; false when one is. Filesystems that cannot
// rename without replacing get a hard link and an unlink, which refuses the same way.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail("rename", to, errno);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail("link", to, errno);
  }
  ::unlink(from.c_str());
  return true;
}

void syncFolder(const fs::path& folder) {
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The flushed temporary beside `destination`, or `temporaryName` in its folder.
fs::path writeTemporary(const fs::path& destination, std::string_view bytes,
                        std::string_view temporaryName) {
  const fs::path folder =
      destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  fs::path temporary;
  int fd = -1;
  if (!temporaryName.empty()) {
    temporary = folder / fs::path(temporaryName);
    refuseCutName(temporary);
    // A pipe there would hold the open until some reader came.
    struct stat st {};
    if (::lstat(temporary.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      fail("open", temporary, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) fail("open", temporary, errno);
  }
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = folder / ("." + destination.filename().string() + "." + randomSuffix());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail("open", temporary, errno);
  }
  if (fd < 0) fail("open", temporary, EEXIST);

  auto abandon = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    fail(what, destination, err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) abandon("fsync");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    fail("close", destination, err);
  }
  return temporary;
}

fs::path folderOf(const fs::path& destination) {
  return destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
}

}  // namespace

void writeFileAtomically(const fs::path& destination, std::string_view bytes,
                         std::string_view temporaryName) {
  refuseCutName(destination);
  refuseOddTarget(destination);
  const fs::path temporary = writeTemporary(destination, bytes, temporaryName);
  // Checked again just before the rename: the bytes took a while to reach the disk.
  try {
    refuseOddTarget(destination);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    fail("rename", destination, err);
  }
  // The rename itself reaches the disk with the folder's entry.
  syncFolder(folderOf(destination));
}

fs::path writeNewFileAtomically(const std::function<fs::path(int attempt)>& candidate,
                                std::string_view bytes) {
  fs::path name = candidate(0);
  if (name.empty()) fail("rename", name, EEXIST);
  refuseCutName(name);
  const fs::path temporary = writeTemporary(name, bytes, {});
  try {
    for (int attempt = 1; !moveWithoutReplacing(temporary, name); ++attempt) {
      fs::path next = candidate(attempt);
      if (next.empty()) fail("rename", name, EEXIST);
      refuseCutName(next);
      name = std::move(next);
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncFolder(folderOf(name));
  return name;
}

}  // namespace ZunCore
