#include "support/AtomicFile.h"

#include <fcntl.h>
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

}  // namespace

void writeFileAtomically(const fs::path& destination, std::string_view bytes,
                         std::string_view temporaryName) {
  const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  fs::path temporary;
  int fd = -1;
  if (!temporaryName.empty()) {
    temporary = folder / fs::path(temporaryName);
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
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    fail("rename", destination, err);
  }
  // The rename itself reaches the disk with the folder's entry.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace ZunCore
