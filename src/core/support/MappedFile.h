#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "support/InputFile.h"

namespace ZunCore {

// A whole file mapped read-only into memory. Camera files are read through the mapping so
// that only the pages a reader touches are loaded. Opening never blocks and refuses what is
// not a regular file, as InputFile does; it throws std::filesystem::filesystem_error with the
// system's reason.
//
// A mapped file can shrink while it is read (a card pulled, a copy rewriting it). Touching a
// page past its new end raises SIGBUS, which would end the program. While a MappedFile lives,
// a process-wide handler puts a page of zeros where such a page was and marks the mapping
// damaged, so the reader (or LibRaw) runs on over zeros; whoever parsed the bytes asks
// damaged() before trusting anything it read. A SIGBUS anywhere else keeps its usual action.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  size_t size() const { return size_; }
  const std::filesystem::path& path() const { return file_.path(); }

  // True when a page of the mapping was gone when it was read, or when the file is now
  // shorter than it was mapped (the rest of its last page then reads as zeros without a
  // fault): what was read from it cannot be trusted.
  bool damaged() const;

 private:
  InputFile file_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int slot_ = -1;  // its place in the handler's table, -1 for an empty file
};

}  // namespace ZunCore
