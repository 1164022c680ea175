#include "support/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "support/Paths.h"

namespace ZunCore::Log {

namespace {

// One lock for the process: the writes of its threads, and the confinement.
std::mutex& lock() {
  static std::mutex m;
  return m;
}

// Where a confined run may log; empty when the run is not confined. Guarded by lock().
std::filesystem::path& confinement() {
  static std::filesystem::path root;
  return root;
}

bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::filesystem::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// In a confined run, a log outside its folder ends the run before anything is written.
// Called under lock().
void requireConfined(const std::filesystem::path& path) {
  if (confinement().empty()) return;
  std::error_code ec;
  if (within(std::filesystem::absolute(path, ec).lexically_normal(), confinement())) return;
  std::fprintf(stderr,
               "Zunvera: el registro iría a %s, fuera de %s: una prueba solo escribe en su "
               "carpeta temporal\n",
               path.c_str(), confinement().c_str());
  std::abort();
}

}  // namespace

std::filesystem::path file() {
  return Paths::stateHome() / "Zunvera" / "Zunvera.log";
}

void confineTo(const std::filesystem::path& root) {
  std::lock_guard guard(lock());
  confinement() = std::filesystem::absolute(root).lexically_normal();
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
  std::lock_guard guard(lock());
  const std::filesystem::path path = file();
  requireConfined(path);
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
