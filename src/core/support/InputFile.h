#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ZunCore {

// A file from outside (a card, a disk, a folder someone else writes to) opened for reading.
// Opening never blocks: a FIFO, a device or a socket under a photo's or a sidecar's name is
// refused before any byte is read, so it cannot hang an import. Anything that is not a
// regular file is refused. Errors are std::filesystem::filesystem_error with the system's
// reason (EISDIR for a folder, EINVAL for a FIFO or device, EFBIG for a file over a cap),
// which ErrorText words in Spanish.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  // The size when it was opened; the file may change afterwards (a card pulled mid-read).
  uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

  // Reads exactly n bytes at offset; a file that ended early (it shrank while read) or a
  // failing disk throws.
  void readAt(uint64_t offset, void* into, size_t n) const;
  std::vector<uint8_t> readAt(uint64_t offset, size_t n) const;

  // The whole file, refused with EFBIG when it is larger than maxBytes, before anything is
  // allocated.
  std::vector<uint8_t> readAll(uint64_t maxBytes) const;

  // Convenience for the small text files read whole (sidecars, profiles, presets).
  static std::vector<uint8_t> read(const std::filesystem::path& path, uint64_t maxBytes);
  static std::string readText(const std::filesystem::path& path, uint64_t maxBytes);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace ZunCore
