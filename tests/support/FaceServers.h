#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Json.h"

namespace zuntest {

// The planned stand-in for the face server (fake_face_server.py) set up in `dir`: the plan
// written beside it, and a starter script that runs it with that plan, to be given to the
// engine as its script. The requests it received are the lines of fakeFaceServerLog(dir).
std::filesystem::path fakeFaceServer(const std::filesystem::path& dir, const ZunCore::json& plan);
std::vector<std::string> fakeFaceServerLog(const std::filesystem::path& dir);

// A child process spoken to line by line over pipes, its standard error discarded: the real
// face server driven with requests the engine would never write.
class LineChild {
 public:
  explicit LineChild(const std::vector<std::string>& argv);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  // Writes the bytes as they are (the caller adds the newline).
  bool write(std::string_view bytes);
  // The next line without its newline; nothing when the child closed its output or did not
  // answer within the time.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace zuntest
