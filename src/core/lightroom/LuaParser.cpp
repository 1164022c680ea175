/*
 * Turns Lightroom's develop text into a LuaTable in one forward pass and answers typed lookups on
 * the result. LuaParser::parse steps over an optional assignment name and hands over to table(),
 * which calls value() for each entry, which calls table() again for a nested brace. They share one
 * cursor, i_, and a failure in any of them ends the whole parse, so a caller gets a complete table
 * or none. The typed lookups come back empty both for a missing key and for a value of another
 * type.
 */
#include "lightroom/LuaParser.h"

#include <charconv>
#include <system_error>

#include "support/Utf8.h"

namespace ZunCore {

LuaTableBox::LuaTableBox(LuaTable table) : table_(std::make_unique<LuaTable>(std::move(table))) {}
LuaTableBox::LuaTableBox(const LuaTableBox& other)
    : table_(other.table_ ? std::make_unique<LuaTable>(*other.table_) : nullptr) {}
// The moves and the destructor are defined here, where LuaTable is complete: unique_ptr needs the
// full type to delete it.
LuaTableBox::LuaTableBox(LuaTableBox&& other) noexcept = default;
LuaTableBox& LuaTableBox::operator=(const LuaTableBox& other) {
  // The copy is finished before the old table is released, so a copy that throws leaves this box
  // as it was, and assigning a box found inside its own table still reads live data.
  if (this != &other) table_ = LuaTableBox(other).table_;
  return *this;
}
LuaTableBox& LuaTableBox::operator=(LuaTableBox&& other) noexcept = default;
LuaTableBox::~LuaTableBox() = default;

bool LuaTableBox::operator==(const LuaTableBox& other) const {
  // Only a moved-from box is empty.
  if (!table_ || !other.table_) return table_ == other.table_;
  return *table_ == *other.table_;
}

LuaValue::LuaValue(LuaTable table) : value(LuaTableBox(std::move(table))) {}

const LuaValue* LuaTable::find(std::string_view key) const {
  for (const auto& item : items) {
    if (item.key == key) return &item.value;
  }
  return nullptr;
}

std::optional<double> LuaTable::num(std::string_view key) const {
  const auto* v = find(key);
  if (!v || !v->number()) return std::nullopt;
  return *v->number();
}

std::optional<std::string> LuaTable::str(std::string_view key) const {
  const auto* v = find(key);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

std::optional<bool> LuaTable::boolean(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  // The parser stores nil as false, so a key written with nil gives false here, while an absent
  // key gives nothing.
  if (const auto* b = v->boolean()) return *b;
  if (const auto* n = v->number()) return *n != 0;
  return std::nullopt;
}

const LuaTable* LuaTable::table(std::string_view key) const {
  const auto* v = find(key);
  return v ? v->table() : nullptr;
}

namespace {

// True for "7", "-7" and "+7"; false for an empty key, a lone sign, "7a" and a value past 64 bits
// such as "9223372036854775808".
bool isWholeNumber(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes a minus but not a plus; either way the value must fit 64 bits.
  const std::string_view text = key[0] == '+' ? digits : key;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<const LuaValue*> LuaTable::list() const {
  std::vector<const LuaValue*> values;
  for (const auto& item : items) {
    // Keys are text, so ["3"] = x is listed just like a positional entry. The pointers lead into
    // items and hold only while this table is unchanged.
    if (isWholeNumber(item.key)) values.push_back(&item.value);
  }
  return values;
}

std::optional<std::vector<double>> LuaTable::numbers(std::string_view key) const {
  const auto* t = table(key);
  if (!t) return std::nullopt;
  std::vector<double> values;
  for (const auto* v : t->list()) {
    // Entries of another type are dropped and later numbers move up: { 1, "x", 3 } gives the two
    // values 1 and 3.
    if (const auto* n = v->number()) values.push_back(*n);
  }
  return values;
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isNumberByte(char c) {
  return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

std::optional<LuaTable> LuaParser::parse(std::string_view text) {
  if (text.size() > maxBytes) return std::nullopt;
  LuaParser p(text);
  p.skipBlanks();
  // The name the table is assigned to ("s = {…}") is optional and not kept.
  if (p.identifierStarts()) {
    const uint64_t start = p.i_;
    p.identifier();
    p.skipBlanks();
    if (!p.atEnd() && p.s_[p.i_] == '=') {
      ++p.i_;
    } else {
      // Without an equals sign the word was no assignment name. The cursor goes back to it, and
      // table() then refuses the text because it does not begin with a brace.
      p.i_ = start;
    }
  }
  p.skipBlanks();
  return p.table(1);
}

void LuaParser::skipBlanks() {
  while (!atEnd() && isBlank(s_[i_])) ++i_;
}

bool LuaParser::identifierStarts() const {
  return !atEnd() && isLetter(s_[i_]);
}

std::string_view LuaParser::identifier() {
  const uint64_t start = i_;
  while (!atEnd() && (isLetter(s_[i_]) || isDigit(s_[i_]))) ++i_;
  return s_.substr(start, i_ - start);
}

std::optional<LuaTable> LuaParser::table(int depth) {
  // parse() starts at depth 1 and value() passes depth + 1, so the 200th level is still read and
  // the 201st fails the parse.
  if (depth > maxDepth) return std::nullopt;
  if (atEnd() || s_[i_] != '{') return std::nullopt;
  ++i_;
  LuaTable result;
  // Counts the positional entries only: { 10, a = 2, 20 } gets the keys "1", "a" and "2".
  int64_t position = 1;
  for (;;) {
    skipBlanks();
    if (atEnd()) return std::nullopt;
    std::string key;
    bool positional = false;
    if (s_[i_] == '}') {
      ++i_;
      return result;
    } else if (s_[i_] == '[') {
      ++i_;
      skipBlanks();
      // Only a quoted key is taken in brackets, so [1] = x fails the parse.
      auto bracketed = string();
      if (!bracketed) return std::nullopt;
      skipBlanks();
      if (atEnd() || s_[i_] != ']') return std::nullopt;
      ++i_;
      skipBlanks();
      if (atEnd() || s_[i_] != '=') return std::nullopt;
      ++i_;
      key = std::move(*bracketed);
    } else if (identifierStarts()) {
      const uint64_t start = i_;
      const auto name = identifier();
      skipBlanks();
      if (!atEnd() && s_[i_] == '=') {
        ++i_;
        key = std::string(name);
      } else {
        // A bare word that is a value, not a key: read it again as one.
        i_ = start;
        positional = true;
      }
    } else {
      positional = true;
    }
    if (positional) {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, position).ptr;
      key.assign(digits, end);
      ++position;
    }
    skipBlanks();
    auto v = value(depth);
    if (!v) return std::nullopt;
    result.items.push_back({std::move(key), std::move(*v)});
    skipBlanks();
    // The comma may be missing, between entries as well as before the closing brace. A second one
    // in a row is taken for the start of a value, and number() fails on it.
    if (!atEnd() && s_[i_] == ',') ++i_;
  }
}

std::optional<std::string> LuaParser::string() {
  if (atEnd() || s_[i_] != '"') return std::nullopt;
  ++i_;
  std::string bytes;
  for (;;) {
    if (atEnd()) return std::nullopt;
    const char c = s_[i_++];
    if (c == '"') break;
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (atEnd()) return std::nullopt;
    const char e = s_[i_++];
    if (e == 't') {
      bytes.push_back('\t');
    } else if (e == 'r') {
      bytes.push_back('\r');
    } else if (e == 'n') {
      bytes.push_back('\n');
    } else if (isDigit(e)) {
      // Lua's \ddd: up to three digits; a value past 255 keeps its low byte.
      unsigned code = static_cast<unsigned>(e - '0');
      // Stops at three digits in all: \0651 is byte 65 followed by the character 1, and \300 keeps
      // 300 & 0xFF = 44.
      for (int more = 0; more < 2 && !atEnd() && isDigit(s_[i_]); ++more) {
        code = code * 10 + static_cast<unsigned>(s_[i_++] - '0');
      }
      bytes.push_back(static_cast<char>(code & 0xFF));
    } else {
      // Any other byte stands for itself: \" , \\ and a backslash before a line break.
      bytes.push_back(e);
    }
  }
  // Escapes such as \195\169 build one UTF-8 character from several bytes, so the repair has to
  // wait until the string is complete.
  return Utf8::repaired(bytes);
}

std::optional<double> LuaParser::number() {
  const uint64_t start = i_;
  while (!atEnd() && isNumberByte(s_[i_])) ++i_;
  std::string_view run = s_.substr(start, i_ - start);
  // from_chars reads what strtod reads in the C locale, except a leading plus.
  if (!run.empty() && run[0] == '+') {
    run.remove_prefix(1);
    // With the plus removed, +-5 would otherwise be read as -5.
    if (!run.empty() && (run[0] == '+' || run[0] == '-')) return std::nullopt;
  }
  if (run.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] =
      std::from_chars(run.data(), run.data() + run.size(), v, std::chars_format::general);
  // Out of range fails too: an infinite slider would poison the edit it lands in.
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return v;
}

std::optional<LuaValue> LuaParser::value(int depth) {
  if (atEnd()) return std::nullopt;
  const char c = s_[i_];
  if (c == '"') {
    auto text = string();
    if (!text) return std::nullopt;
    return LuaValue(std::move(*text));
  }
  if (isLetter(c)) {
    const auto word = identifier();
    if (word == "true") return LuaValue(true);
    if (word == "false" || word == "nil") return LuaValue(false);
    // Any other bare word is kept as text. In f(1) the word f is taken this way, and the
    // parenthesis then fails as the next entry.
    return LuaValue(std::string(word));
  }
  if (c == '{') {
    auto nested = table(depth + 1);
    if (!nested) return std::nullopt;
    return LuaValue(std::move(*nested));
  }
  auto n = number();
  if (!n) return std::nullopt;
  return LuaValue(*n);
}

}  // namespace ZunCore
