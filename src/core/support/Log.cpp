#include "support/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "support/Paths.h"

namespace ZunCore::Log {

std::filesystem::path file() {
  return Paths::stateHome() / "Zunvera" / "Zunvera.log";
}

void append(const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0) return;
  const std::string line = std::string(stamp) + "  " + message + "\n";

  // O_APPEND puts every write at the end even when another process appends too; the lock
  // keeps the folder creation and the writes of this process's threads apart.
  static std::mutex lock;
  std::lock_guard guard(lock);
  const std::filesystem::path path = file();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data += n;
    left -= size_t(n);
  }
  ::close(fd);
}

}  // namespace ZunCore::Log
