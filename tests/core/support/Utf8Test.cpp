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

// What may not be part of a name the program builds, and how a message shows it: one "?" per
// character, one per malformed sequence as a repairing decoder would cut it.
TEST(Utf8, ControlsAndReorderingMarksAreFoundAndShownAsQuestionMarks) {
  struct Case {
    std::string in;
    bool holds;
    std::string shown;
  };
  for (const Case& c : {
           Case{"IMG_1-web.jpg", false, "IMG_1-web.jpg"},
           Case{"a\xC3\xB1o \xC2\xB7 \xE2\x80\x8D \xF0\x9F\x98\x80", false,
                "a\xC3\xB1o \xC2\xB7 \xE2\x80\x8D \xF0\x9F\x98\x80"},
           Case{std::string("a\0b", 3), true, "a?b"},
           Case{"a\tb\x7f", true, "a?b?"},
           Case{"a\xC2\x80z\xC2\x9F", true, "a?z?"},                 // C1
           Case{"-\xE2\x80\xAEgpj.exe.jpg", true, "-?gpj.exe.jpg"},  // U+202E
           Case{"\xE2\x80\xAA\xE2\x80\xAC", true, "??"},             // U+202A, U+202C
           Case{"\xE2\x81\xA6x\xE2\x81\xA9", true, "?x?"},           // U+2066, U+2069
           Case{"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", true, "???"},    // LRM, RLM, ALM
           Case{"a\xFF", true, "a?"},
           Case{"a\xE2\x82", true, "a?"},
           Case{"\xC0\xAF", true, "??"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(Utf8::holdsControlCharacter(c.in), c.holds);
    EXPECT_EQ(Utf8::controlsShown(c.in), c.shown);
  }
}
