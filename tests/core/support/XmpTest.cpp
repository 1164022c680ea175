/*
 * Checks which star rating is found in XMP text, written as an attribute or as an element.
 */
#include "support/Xmp.h"

#include <gtest/gtest.h>

using namespace ZunCore;

TEST(XmpRating, AttributeFormWinsOverElementForm) {
  struct Case {
    std::string packet;
    std::optional<int64_t> rating;
  };
  // "12" and "2.5" give no rating rather than 1 or 2, while -1 counts. Bytes that are not UTF-8 do
  // not hide a rating after them.
  for (const Case& c : {
           Case{R"(<rdf:Description xmp:Rating="3"/>)", 3},
           Case{"<xmp:Rating>4</xmp:Rating>", 4},
           Case{R"(xmp:Rating="2" <xmp:Rating>4</xmp:Rating>)", 2},
           Case{R"(xmp:Rating="-1")", -1},
           Case{R"(xmp:Rating="12")", std::nullopt},
           Case{R"(xmp:Rating="2.5")", std::nullopt},
           Case{"no rating here", std::nullopt},
           Case{"\xFF\xFE xmp:Rating=\"5\"", 5},
       }) {
    EXPECT_EQ(Xmp::rating(c.packet), c.rating) << c.packet;
  }
}
