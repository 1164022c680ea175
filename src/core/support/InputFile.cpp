/*
 * Opens a file, checks it through the descriptor and not by its path again, so the file checked is
 * the file read, and then reads by explicit offset. The size taken at opening bounds the
 * whole-file reads: bytes added later are left out, and a file that shrank throws EIO. Failures
 * leave through fail(), which carries the errno value.
 */
#include "support/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ZunCore {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int err) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(err, std::generic_category()));
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  // O_NONBLOCK only for the open itself: opening a FIFO for reading would wait for a writer.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) fail("open", path, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // close() may overwrite errno, so it is saved first. The destructor does not run when a
    // constructor throws, hence the closing by hand here and below.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    fail("fstat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    fail("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  size_ = static_cast<uint64_t>(st.st_size);
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_) {
  // The descriptor has one owner; without this the moved-from object would close it under the new
  // one.
  other.fd_ = -1;
}

void InputFile::readAt(uint64_t offset, void* into, size_t n) const {
  auto* out = static_cast<uint8_t*>(into);
  size_t done = 0;
  while (done < n) {
    // pread may return fewer bytes than asked, so each round continues at offset + done. It leaves
    // the descriptor's own position alone.
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read", path_, errno);
    }
    if (got == 0) fail("read", path_, EIO);  // the file ended early: it shrank under us
    done += static_cast<size_t>(got);
  }
}

std::vector<uint8_t> InputFile::readAt(uint64_t offset, size_t n) const {
  std::vector<uint8_t> bytes(n);
  readAt(offset, bytes.data(), n);
  return bytes;
}

std::vector<uint8_t> InputFile::readAll(uint64_t maxBytes) const {
  if (size_ > maxBytes) fail("read", path_, EFBIG);
  return readAt(0, static_cast<size_t>(size_));
}

std::vector<uint8_t> InputFile::read(const std::filesystem::path& path, uint64_t maxBytes) {
  return InputFile(path).readAll(maxBytes);
}

std::string InputFile::readText(const std::filesystem::path& path, uint64_t maxBytes) {
  // Reads straight into the string, sparing the copy that going through read() would need.
  const InputFile file(path);
  if (file.size() > maxBytes) fail("read", path, EFBIG);
  std::string text(static_cast<size_t>(file.size()), '\0');
  file.readAt(0, text.data(), text.size());
  return text;
}

}  // namespace ZunCore
