#include "support/Utf8.h"

#include <gtest/gtest.h>

using namespace ZunCore;

TEST(Utf8, RepairReplacesEachMalformedSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  for (const Case& c : {Case{"plain", "plain"}, Case{"a\xC3\xB1o", "a\xC3\xB1o"},
                        Case{"\xFF", fffd}, Case{"\xC3", fffd}, Case{"\xE2\x82", fffd},
                        Case{"\xE2\x82x", fffd + "x"}, Case{"\xC0\xAF", fffd + fffd},
                        Case{"\xED\xA0\x80", fffd + fffd + fffd},
                        Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}}) {
    EXPECT_EQ(Utf8::repaired(c.in), c.out) << c.in;
  }
}

TEST(Utf8, TrimsTabsAndUnicodeSpacesButKeepsLineBreaks) {
  EXPECT_EQ(Utf8::trimmedSpaces(" \t\xC2\xA0x y\xE3\x80\x80 "), "x y");
  EXPECT_EQ(Utf8::trimmedSpaces("\nx\n"), "\nx\n");
  EXPECT_EQ(Utf8::trimmedSpaces("   "), "");
}
