#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ZunCore {

// The matcher gave up on a text: PCRE2 stopped at one of its limits (steps, depth, memory)
// before it could tell whether the pattern matches. The text was not searched, so reading it
// as "no match" would pass a guess on as a fact (a sidecar's long keyword list read as no
// keywords, then written back without them). The message is said in Spanish.
class RegexError : public std::runtime_error {
 public:
  explicit RegexError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

// A compiled PCRE2 pattern over bytes. Outside text (XMP packets, presets, profiles) is
// searched with PCRE2 rather than std::regex, whose matcher recurses per character and
// overflows the stack on large packets. A compiled pattern may be shared between threads.
class Regex {
 public:
  enum Options : unsigned { none = 0, dotAll = 1 };

  // Patterns are fixed texts of the program; a pattern that does not compile is a bug and
  // throws std::logic_error.
  explicit Regex(std::string_view pattern, unsigned options = none);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  struct Match {
    std::string_view subject;
    std::vector<std::pair<size_t, size_t>> spans;  // [0] the whole match; npos start = unset

    std::string_view group(size_t i) const;
    size_t start() const { return spans[0].first; }
    size_t end() const { return spans[0].second; }
  };

  // The first match at or after `from`, or absent when there is none. Throws RegexError when
  // the matcher gives up before it knows.
  std::optional<Match> find(std::string_view subject, size_t from = 0) const;
  // Every non-overlapping match in order; throws as find() does.
  std::vector<Match> findAll(std::string_view subject) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace ZunCore
