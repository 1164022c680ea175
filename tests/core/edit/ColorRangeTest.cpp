/*
 * Pins down three small values of an edit, colour ranges, grades and retouch spots: their starting
 * state, when a range or a grade counts as doing something, and their JSON form. Each value is
 * written to JSON and read back with fromJson, which must give an equal value, id included where
 * there is one. The refusal cases then start from JSON that reads well and spoil one thing at a
 * time, so a failure points at a single key.
 */
#include "edit/ColorRange.h"

#include <gtest/gtest.h>

#include <optional>

#include "edit/Grade.h"
#include "edit/RetouchSpot.h"
#include "support/Json.h"

using namespace ZunCore;

TEST(ColorRange, NewRangeDefaults) {
  const ColorRange range(210);
  EXPECT_TRUE(range.enabled);
  EXPECT_EQ(range.hue, 210);
  EXPECT_EQ(range.width, 20);
  EXPECT_EQ(range.soft, 15);
  EXPECT_EQ(range.chromaMin, 0.02);
  EXPECT_EQ(range.dHue, 0);
  EXPECT_EQ(range.sat, 0);
  EXPECT_EQ(range.lum, 0);
  EXPECT_EQ(range.uniformity, 0);
  EXPECT_EQ(range.origin, "");
  EXPECT_NE(ColorRange(30), ColorRange(30));  // each has its own id
}

TEST(ColorRange, OnlyTheFourCorrectionsCountAsAdjustments) {
  ColorRange band(210);
  band.width = 40;
  band.soft = 5;
  band.chromaMin = 0.1;
  band.enabled = false;
  band.origin = "armonia";
  EXPECT_FALSE(band.hasAdjustments());

  // Pointers to members let one loop set a single correction on a fresh range, so each of the four
  // has to be enough by itself.
  for (double ColorRange::*field :
       {&ColorRange::dHue, &ColorRange::sat, &ColorRange::lum, &ColorRange::uniformity}) {
    ColorRange range(210);
    range.*field = 0.3;
    EXPECT_TRUE(range.hasAdjustments());
  }
}

TEST(ColorRange, JsonRoundTripAndStrictReading) {
  ColorRange range(123.5);
  range.enabled = false;
  range.dHue = -4;
  range.origin = "armonia";
  const json j = range;
  // One key for each field, the id among them: a field added to the JSON has to be counted here
  // too.
  EXPECT_EQ(j.size(), 11u);
  EXPECT_EQ(j["id"], range.id.text());
  ColorRange read;
  ASSERT_TRUE(fromJson(json::parse(j.dump()), read));
  EXPECT_EQ(read, range);

  for (const char* key : {"id", "hue", "width", "origin"}) {
    json missing = j;
    missing.erase(key);
    EXPECT_FALSE(fromJson(missing, read)) << key;
  }
  json badId = j;
  badId["id"] = "not-a-uuid";
  EXPECT_FALSE(fromJson(badId, read));
  json textHue = j;
  // A number written as text is refused, not converted.
  textHue["hue"] = "123.5";
  EXPECT_FALSE(fromJson(textHue, read));
}

TEST(Grade, ActiveWhenItTintsOrLightens) {
  struct Case {
    Grade grade;
    bool active;
  };
  // A hue of 200 with no amount tints nothing, so it stays inactive. Negative zeros compare equal
  // to zero and must not switch the grade on.
  for (const Case& c : {Case{{}, false}, Case{{200, 0, 0}, false}, Case{{0, 0, -5}, true},
                        Case{{0, 12, 0}, true}, Case{{-0.0, -0.0, -0.0}, false}}) {
    EXPECT_EQ(c.grade.isActive(), c.active)
        << c.grade.hue << " " << c.grade.amount << " " << c.grade.lum;
  }
}

TEST(Grade, JsonHasItsThreeKeys) {
  const Grade grade{10, 20, -3};
  const json j = grade;
  EXPECT_EQ(j, json::parse(R"({"hue": 10, "amount": 20, "lum": -3})"));
  Grade read;
  ASSERT_TRUE(fromJson(j, read));
  EXPECT_EQ(read, grade);
  EXPECT_FALSE(fromJson(json::parse(R"({"hue": 10, "amount": 20})"), read));
  // The same three numbers without their keys are no grade.
  EXPECT_FALSE(fromJson(json::array({10, 20, -3}), read));
}

TEST(RetouchSpot, JsonRoundTrip) {
  const RetouchSpot spot({{0.25, 0.5}, {0.3, 0.55}}, 0.01);
  const json j = spot;
  EXPECT_EQ(j.size(), 3u);
  EXPECT_EQ(j["id"], spot.id.text());
  EXPECT_EQ(j["points"], json::parse("[[0.25, 0.5], [0.3, 0.55]]"));
  EXPECT_EQ(j["radius"], 0.01);
  RetouchSpot read;
  ASSERT_TRUE(fromJson(json::parse(j.dump()), read));
  EXPECT_EQ(read, spot);
  EXPECT_NE(RetouchSpot(), RetouchSpot());
}

TEST(RetouchSpot, NeedsAllThreeKeysAndAWellFormedId) {
  const json good = json::parse(R"({"id": "0f1f2f3f-4f5f-4f7f-8f9f-afbfcfdfefff",
                                    "points": [[0.1, 0.2]], "radius": 0.02})");
  RetouchSpot read;
  ASSERT_TRUE(fromJson(good, read));
  // The id was given in lower case: it is accepted, and text() returns it in capitals.
  EXPECT_EQ(read.id.text(), "0F1F2F3F-4F5F-4F7F-8F9F-AFBFCFDFEFFF");

  struct Case {
    const char* key;
    std::optional<json> value;  // absent: the key is removed
  };
  const Case cases[] = {
      {"id", std::nullopt},
      {"points", std::nullopt},
      {"radius", std::nullopt},
      // The id names cached patch files: nothing that could steer a path may pass.
      {"id", "../../etc/passwd"},
      {"id", "0F1F2F3F-4F5F-4F7F-8F9F-AFBFCFDFEF/F"},
      {"id", "0F1F2F3F-4F5F-4F7F-8F9F-../../x/y/z"},
      {"id", "0F1F2F3F4F5F4F7F8F9FAFBFCFDFEFFF"},
      {"id", "{0F1F2F3F-4F5F-4F7F-8F9F-AFBFCFDFEFFF}"},
      {"id", ""},
      {"id", 7},
      {"radius", "0.02"},
      {"radius", json(nullptr)},
      {"points", json::parse("[0.1, 0.2]")},
      {"points", json::parse(R"([["x", 0.2]])")},
  };
  for (const Case& c : cases) {
    json j = good;
    if (c.value) {
      // A JSON null is still a value: the key stays and holds null, unlike std::nullopt, which
      // removes the key.
      j[c.key] = *c.value;
    } else {
      j.erase(c.key);
    }
    EXPECT_FALSE(fromJson(j, read)) << j.dump();
  }
}
