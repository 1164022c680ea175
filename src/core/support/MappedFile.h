#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace ZunCore {

// A whole file mapped read-only into memory. Camera files are read through the mapping so
// that only the pages a reader touches are loaded. Opening throws
// std::filesystem::filesystem_error with the system's reason.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ZunCore
