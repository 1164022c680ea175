#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ZunCore {

struct LuaTable;

// A nested table, held through a pointer so that LuaValue and LuaTable can contain each
// other; copies are deep and comparison is by content.
class LuaTableBox {
 public:
  explicit LuaTableBox(LuaTable table);
  LuaTableBox(const LuaTableBox& other);
  LuaTableBox(LuaTableBox&& other) noexcept;
  LuaTableBox& operator=(const LuaTableBox& other);
  LuaTableBox& operator=(LuaTableBox&& other) noexcept;
  ~LuaTableBox();

  bool operator==(const LuaTableBox& other) const;
  const LuaTable& get() const { return *table_; }

 private:
  std::unique_ptr<LuaTable> table_;
};

// Lua's nil has no case of its own: the parser reads it as false.
struct LuaValue {
  std::variant<double, std::string, bool, LuaTableBox> value;

  LuaValue(double number) : value(number) {}
  LuaValue(std::string text) : value(std::move(text)) {}
  LuaValue(const char* text) : value(std::string(text)) {}
  LuaValue(bool flag) : value(flag) {}
  LuaValue(LuaTable table);

  bool operator==(const LuaValue&) const = default;

  const double* number() const { return std::get_if<double>(&value); }
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const bool* boolean() const { return std::get_if<bool>(&value); }
  const LuaTable* table() const {
    const auto* box = std::get_if<LuaTableBox>(&value);
    return box ? &box->get() : nullptr;
  }
};

// One table literal of Lightroom's develop text: its entries in the order written. Every key
// is text: a named entry keeps its name, a bracketed one its string, a positional one the
// decimal text of its position among the positional entries ("1", "2"…). Duplicate keys are
// all kept; every lookup sees the first.
struct LuaTable {
  struct Item {
    std::string key;
    LuaValue value;

    bool operator==(const Item&) const = default;
  };
  std::vector<Item> items;

  LuaTable() = default;
  LuaTable(std::vector<Item> entries) : items(std::move(entries)) {}

  bool operator==(const LuaTable&) const = default;

  const LuaValue* find(std::string_view key) const;
  std::optional<double> num(std::string_view key) const;
  std::optional<std::string> str(std::string_view key) const;
  // A Boolean as written; a number reads as true exactly when it is not zero.
  std::optional<bool> boolean(std::string_view key) const;
  const LuaTable* table(std::string_view key) const;
  // The values whose key reads as a whole number (optional sign, decimal digits, within the
  // signed 64-bit range), in entry order: the positional entries of parsed text.
  std::vector<const LuaValue*> list() const;
  // The numbers among the list of the table at `key`; absent unless `key` holds a table.
  std::optional<std::vector<double>> numbers(std::string_view key) const;
};

// A strict reader of the one Lua assignment Lightroom stores per photo ("s = { … }"), never
// an interpreter: only table literals of numbers, strings, Booleans and tables are accepted,
// and any other text (a comment, a function call, a long string) is a syntax error.
class LuaParser {
 public:
  // Texts above this are refused: no develop text comes near it.
  static constexpr uint64_t maxBytes = uint64_t{4} << 20;
  // Tables nested deeper than this are refused; the grammar recurses once per level.
  static constexpr int maxDepth = 200;

  // The table, or absent on any syntax error. Text after its closing brace is ignored.
  static std::optional<LuaTable> parse(std::string_view text);

 private:
  explicit LuaParser(std::string_view text) : s_(text) {}

  bool atEnd() const { return i_ >= s_.size(); }
  void skipBlanks();
  bool identifierStarts() const;
  std::string_view identifier();
  std::optional<LuaTable> table(int depth);
  std::optional<std::string> string();
  std::optional<double> number();
  std::optional<LuaValue> value(int depth);

  std::string_view s_;
  uint64_t i_ = 0;
};

}  // namespace ZunCore
