/*
 * Feeds small Lua-like texts to a parser and compares the outcome with a tree written by hand, or
 * with no result where the text is malformed. The accepted form is one table, optionally led by a
 * word and an equals sign. The tree keeps its entries in order as pairs of key and value, with
 * positional entries keyed by their number as text. Further tests try typed lookups on such trees,
 * a fixture file, and the limits on nesting and size.
 */
#include "lightroom/LuaParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures.h"

using ZunCore::LuaParser;
using ZunCore::LuaTable;
using ZunCore::LuaValue;

TEST(LuaParser, SyntaxErrorsGiveNothing) {
  // The last text states its length, 7, because a plain C string would end at the NUL: the parser
  // would then see only an unclosed brace and fail for a different reason.
  const std::vector<std::string> texts = {
      "",
      " \t\r\n",
      "return {}",  // a leading word not followed by =
      "s =",
      "s = [1]",
      "s = {",
      "s = {1, 2",
      "s = {a = }",
      "s = {a = 1",
      "-- comment\ns = {}",
      "s = {1 -- comment\n}",
      "s = {[1] = 2}",  // bracketed keys must be strings
      "s = {[\"a\" = 2}",
      "s = {[\"a\"] 2}",
      "s = {1; 2}",  // a semicolon is no separator
      "s = {+-1}",
      "s = {--1}",
      "s = {1..2}",
      "s = {1.2.3}",
      "s = {1e}",
      "s = {1e999}",  // would be infinite
      "s = {\"open}",
      "s = {\"ends in escape\\",
      "s = {'single'}",
      "s = {[[long]]}",
      "s = {print(1)}",
      "s = {\f}",  // form feed, vertical tab and NUL are not blanks
      "s = {\v}",
      std::string("s = {\0}", 7),
  };
  for (const auto& text : texts) {
    EXPECT_FALSE(LuaParser::parse(text)) << text;
  }
}

TEST(LuaParser, Trees) {
  using Items = std::vector<LuaTable::Item>;
  struct Case {
    std::string text;
    LuaTable tree;
  };
  // In the escape case \300 wraps modulo 256 to 44, a comma; \65 is A; \0657 takes three digits at
  // most, giving A and a plain 7; and the unknown \q just loses its backslash. Elsewhere a bare
  // word becomes a string, nil is stored as false, and a byte that is not UTF-8 turns into U+FFFD.
  const std::vector<Case> cases = {
      {"s = {}", {}},
      {"{}", {}},
      {"\r\n\ts\t=\t{\r\n} trailing text is ignored }", {}},
      // Positions count positional entries only.
      {"s = {10, a = 1, 20}", Items{{"1", 10.0}, {"a", 1.0}, {"2", 20.0}}},
      {"s = {1 2, 3,}", Items{{"1", 1.0}, {"2", 2.0}, {"3", 3.0}}},
      {"s = {-1.5e2, +3, .5, 5., 1E2}",
       Items{{"1", -150.0}, {"2", 3.0}, {"3", 0.5}, {"4", 5.0}, {"5", 100.0}}},
      {"s = {[\"a\\\"b\"] = 1, [ \"\" ] = 2}", Items{{"a\"b", 1.0}, {"", 2.0}}},
      {"s = {Adobe, true, false, nil, x = nil}",
       Items{{"1", "Adobe"}, {"2", true}, {"3", false}, {"4", false}, {"x", false}}},
      // A hexadecimal literal stops at the x, which then reads as a word.
      {"s = {0x10}", Items{{"1", 0.0}, {"2", "x10"}}},
      {"s = {\"\\300\\65\\0657\\t\\r\\n\\q\\\\\"}", Items{{"1", ",AA7\t\r\nq\\"}}},
      {"s = {\"a\\\nb\"}", Items{{"1", "a\nb"}}},
      {"s = {\"\xff\", \"año\"}", Items{{"1", "\xEF\xBF\xBD"}, {"2", "año"}}},
      {"s = {a = 1, a = 2}", Items{{"a", 1.0}, {"a", 2.0}}},
      {"s = {{}, {x = {1}}}",
       Items{{"1", LuaTable()}, {"2", LuaTable(Items{{"x", LuaTable(Items{{"1", 1.0}})}})}}},
  };
  for (const auto& c : cases) {
    const auto tree = LuaParser::parse(c.text);
    ASSERT_TRUE(tree) << c.text;
    EXPECT_EQ(*tree, c.tree) << c.text;
  }
}

TEST(LuaParser, Lookups) {
  const auto t = LuaParser::parse(
      "s = { n = 2, zero = 0, s = \"text\", yes = true, no = nil, t = {1, \"x\", 2, k = 3, {}},"
      " n = 5 }");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->num("n"), 2);  // the first of duplicate keys
  EXPECT_EQ(t->num("s"), std::nullopt);
  EXPECT_EQ(t->str("s"), "text");
  EXPECT_EQ(t->str("n"), std::nullopt);
  EXPECT_EQ(t->boolean("yes"), true);
  EXPECT_EQ(t->boolean("no"), false);
  // Numbers read as truth values, but not as in Lua, where 0 counts as true: here 2 is true and 0
  // is false.
  EXPECT_EQ(t->boolean("n"), true);
  EXPECT_EQ(t->boolean("zero"), false);
  EXPECT_EQ(t->boolean("s"), std::nullopt);
  EXPECT_EQ(t->boolean("missing"), std::nullopt);
  EXPECT_EQ(t->find("N"), nullptr);  // keys are case-sensitive
  EXPECT_EQ(t->table("s"), nullptr);
  ASSERT_NE(t->table("t"), nullptr);
  // Four entries are positional: 1, x, 2 and the empty table. The one keyed k is left out, and
  // numbers() below also skips the two that are not numbers.
  EXPECT_EQ(t->table("t")->list().size(), 4u);
  EXPECT_EQ(t->numbers("t"), (std::vector<double>{1, 2}));
  EXPECT_EQ(t->numbers("n"), std::nullopt);

  // Keys that read as whole numbers, as a table built by hand may hold them.
  const LuaTable hand(std::vector<LuaTable::Item>{{"+3", 1.0},
                                                  {"-2", 2.0},
                                                  {"x", 3.0},
                                                  {"", 4.0},
                                                  {"+", 5.0},
                                                  {"+-1", 6.0},
                                                  {"1.0", 7.0},
                                                  {"9223372036854775807", 8.0},
                                                  {"9223372036854775808", 9.0},
                                                  {"-9223372036854775808", 10.0}});
  std::vector<double> listed;
  for (const auto* v : hand.list()) listed.push_back(*v->number());
  // A listed key fits a signed 64-bit integer and has one sign at most: 9223372036854775807
  // passes, one more does not. Values come in stored order, so +3 precedes -2.
  EXPECT_EQ(listed, (std::vector<double>{1, 2, 8, 10}));
}

TEST(LuaParser, TextLightroomWrote) {
  ZUN_REQUIRE_FIXTURES();
  // Binary mode hands over the line endings untouched. A file that fails to open leaves the text
  // empty, which parses to nothing and stops at the assertion.
  std::ifstream in(zuntest::fixture("lightroom/lron_smart_collection_rules.txt"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto tree = LuaParser::parse(text.str());
  ASSERT_TRUE(tree);
  using Items = std::vector<LuaTable::Item>;
  // The last value holds Lua source with its own line breaks; it stays a string and is not parsed
  // as a nested table.
  const LuaTable rule(Items{{"criteria", "rating"},
                            {"operation", ">"},
                            {"value", 0.0},
                            {"value2", 0.0},
                            {"someOther", "anObject = {\nkey = \"lr\",\n}\n"}});
  EXPECT_EQ(*tree, LuaTable(Items{{"1", rule}, {"combine", "intersect"}}));
}

TEST(LuaParser, SizeAndDepthBounds) {
  const auto nested = [](int depth) {
    return "s = " + std::string(static_cast<size_t>(depth), '{') +
           std::string(static_cast<size_t>(depth), '}');
  };
  EXPECT_TRUE(LuaParser::parse(nested(LuaParser::maxDepth)));
  EXPECT_FALSE(LuaParser::parse(nested(LuaParser::maxDepth + 1)));
  // Far past the bound the answer must still be a plain refusal, not a stack exhausted by
  // recursion.
  EXPECT_FALSE(LuaParser::parse(nested(100'000)));
  EXPECT_FALSE(LuaParser::parse("s = " + std::string(100'000, '{')));

  // One string filling the bound exactly, then a byte more.
  const auto filled = [](uint64_t size) {
    // The four characters taken off are two braces and two quotes: filled(10) holds six letters
    // and is 10 bytes long. A size below 4 would wrap around, being unsigned.
    return "{\"" + std::string(static_cast<size_t>(size - 4), 'a') + "\"}";
  };
  EXPECT_TRUE(LuaParser::parse(filled(LuaParser::maxBytes)));
  EXPECT_FALSE(LuaParser::parse(filled(LuaParser::maxBytes + 1)));
  EXPECT_FALSE(LuaParser::parse(filled(uint64_t{8} << 20)));
}
