#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "support/Sqlite.h"

namespace ZunCore {

// An error of the archive in the photographer's words: its text is the whole message, in
// Spanish, for what() and message() alike (never SQLite's English, never "sqlite(…)"). Caught
// as the CatalogError it is.
class ArchiveError : public CatalogError {
 public:
  explicit ArchiveError(std::string text) : CatalogError(std::move(text)) {}
  const char* what() const noexcept override { return message().c_str(); }
};

// A file system error of the archive said in Spanish; caught as the filesystem_error it is,
// with its path and code.
class ArchiveFileError : public std::filesystem::filesystem_error {
 public:
  ArchiveFileError(std::string text, const std::filesystem::filesystem_error& error)
      : std::filesystem::filesystem_error(error), text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace ZunCore
