/*
 * Finds out whether this process holds a record lock that would stop another from write-locking
 * the file. A process never conflicts with its own record locks, so a forked child asks and sends
 * back one byte: y, n, or e when it could not ask.
 */
#include "LockProbe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace zuntest {

bool lockedForOthers(const std::filesystem::path& file) {
  // Both are taken before the fork: after it, getpid would name the child, and building a string
  // could allocate.
  const std::string path = file.string();
  const pid_t self = ::getpid();
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(answer[0]);
    ::close(answer[1]);
    throw std::runtime_error("fork");
  }
  if (child == 0) {
    // Only calls that are safe in the child of a process with threads.
    char said = 'e';
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0) {
      said = lock.l_type != F_UNLCK && lock.l_pid == self ? 'y' : 'n';
    }
    if (::write(answer[1], &said, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  ::close(answer[1]);
  char said = 'e';
  ssize_t n;
  do {
    n = ::read(answer[0], &said, 1);
  } while (n < 0 && errno == EINTR);
  ::close(answer[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (n != 1 || said == 'e') throw std::runtime_error("no se pudo preguntar por " + path);
  return said == 'y';
}

}  // namespace zuntest
