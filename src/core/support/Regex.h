#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ZunCore {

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

  // The first match at or after `from`, or absent. A match that exceeds PCRE2's resource
  // limits counts as no match.
  std::optional<Match> find(std::string_view subject, size_t from = 0) const;
  // Every non-overlapping match in order.
  std::vector<Match> findAll(std::string_view subject) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace ZunCore
