#pragma once

#include <exception>
#include <string>
#include <utility>

namespace ZunCore::Fusion {

// Why a merge was refused, in words for the user; its text is the whole message.
class Failure : public std::exception {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace ZunCore::Fusion
