/*
 * Turns an override text into tone constants in two forms. withOverrides starts from the built-in
 * values and lays the parsed pieces over them in a sorted map; constants copies that map into a
 * struct for run time, and definesText prints it as macro lines through shortestText. Both
 * conversions between struct and map walk the one key-to-member table of entries(), so a key has
 * the same meaning in each direction.
 */
#include "render/ToneConstants.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ZunCore::Tone {

namespace {

// The pieces are views into `text` and last only as long as its characters do. ",a,,b" gives "a"
// and "b".
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The last piece sets start to size() + 1, which ends the loop; an empty text takes one turn and
  // adds nothing.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

template <class T>
std::string shortest(T value, T exponentialFrom) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  const T magnitude = std::fabs(value);
  // Zero is kept out of the exponent branch, so it prints as "0.0".
  if (magnitude != 0 && (magnitude < T(0.0001) || magnitude >= exponentialFrom)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return std::string(buf, r.ptr);
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, r.ptr);
  // Fixed notation writes 2 as "2"; the added ".0" keeps a macro value a floating literal, so that
  // divisions with it don't become integer ones.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

const std::array<Entry, 26>& entries() {
  static const std::array<Entry, 26> table = {{
      {"WPOS", &ToneConstants::WPOS},     {"WEXP", &ToneConstants::WEXP},
      {"WNEG", &ToneConstants::WNEG},     {"WLO", &ToneConstants::WLO},
      {"WHI", &ToneConstants::WHI},       {"WNLO", &ToneConstants::WNLO},
      {"WA", &ToneConstants::WA},         {"WB", &ToneConstants::WB},
      {"WNA", &ToneConstants::WNA},       {"WNB", &ToneConstants::WNB},
      {"BNEG", &ToneConstants::BNEG},     {"BEXP", &ToneConstants::BEXP},
      {"BPOS", &ToneConstants::BPOS},     {"SHAD", &ToneConstants::SHAD},
      {"CPOS", &ToneConstants::CPOS},     {"CNEG", &ToneConstants::CNEG},
      {"CPIV", &ToneConstants::CPIV},     {"CLNEG", &ToneConstants::CLNEG},
      {"CLLIFT", &ToneConstants::CLLIFT}, {"CLA", &ToneConstants::CLA},
      {"CLB", &ToneConstants::CLB},       {"DHZ", &ToneConstants::DHZ},
      {"DHN", &ToneConstants::DHN},       {"DHNE", &ToneConstants::DHNE},
      {"SATP", &ToneConstants::SATP},     {"SATLIM", &ToneConstants::SATLIM},
  }};
  return table;
}

std::optional<float> parseFloat(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    // The sign is taken by hand because from_chars refuses a leading "+". The test below then
    // looks at the character after it, so "+-2" fails.
    i = 1;
  }
  // from_chars also takes "inf" and "nan"; only digits or a point may start a number here.
  if (i >= text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) {
    return std::nullopt;
  }
  float value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data() + i, end, value, std::chars_format::general);
  // Both tests are needed: "1.5x" parses without an error but stops before the end, while "1e99"
  // is read whole and reported out of range.
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return negative ? -value : value;
}

std::map<std::string, float> withOverrides(std::string_view zunTone) {
  std::map<std::string, float> table;
  const ToneConstants builtIn;
  for (const Entry& e : entries()) table[e.key] = builtIn.*e.field;
  for (std::string_view piece : splitDroppingEmpty(zunTone, ',')) {
    const auto parts = splitDroppingEmpty(piece, '=');
    // "WPOS==2" still counts as two parts, since the empty one is dropped, but "WPOS=2=3" has
    // three and is skipped. When a key comes twice, the later value wins.
    if (parts.size() != 2) continue;
    if (const auto value = parseFloat(parts[1])) table[std::string(parts[0])] = *value;
  }
  return table;
}

std::string definesText(const std::map<std::string, float>& table) {
  std::string text;
  for (const auto& [key, value] : table)
    text += "#define " + key + " " + shortestText(value) + "\n";
  return text;
}

ToneConstants constants(const std::map<std::string, float>& table) {
  ToneConstants c;
  for (const Entry& e : entries()) {
    // A key absent from the table leaves the field at its built-in value.
    if (const auto it = table.find(e.key); it != table.end()) c.*e.field = it->second;
  }
  return c;
}

std::string environment() {
  const char* value = std::getenv("ZUN_TONE");
  // A std::string can't be built from a null pointer, which getenv returns for an unset variable.
  return value ? value : "";
}

std::string shortestText(float value) {
  return shortest(value, 16777216.0f);
}
std::string shortestText(double value) {
  return shortest(value, 9007199254740992.0);
}

}  // namespace ZunCore::Tone
