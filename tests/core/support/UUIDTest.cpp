/*
 * Tests the sixteen-byte id in its three forms: raw bytes, hyphenated text and JSON. Random ids
 * are checked bit by bit, and a fixed pattern ties the bytes to their text. parse answers with an
 * empty optional on bad text, while fromJson returns false and keeps its target, so callers have
 * to look at the result.
 */
#include "support/UUID.h"

#include <gtest/gtest.h>

#include <set>

#include "support/Json.h"

using namespace ZunCore;

TEST(UUID, RandomIdsAreVersionFourWithTheStandardVariantAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const UUID id = UUID::random();
    // The version is the upper half of byte 6. The variant is the top two bits of byte 8, binary
    // 10, which leaves 0x80 to 0xBF for that byte.
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] >> 6, 2);
    seen.insert(id.text());
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, TextIsUpperCaseHyphenatedAndParsesBackInEitherCase) {
  UUID id;
  // The bytes run 0x0F, 0x1F, up to 0xFF, so a lost or swapped byte changes the text. Byte 6 is
  // 0x6F, so parse must also take ids that are not version four.
  for (size_t i = 0; i < 16; ++i) id.bytes[i] = uint8_t(0x0F + i * 0x10);
  EXPECT_EQ(id.text(), "0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF");
  EXPECT_EQ(UUID::parse("0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF"), id);
  EXPECT_EQ(UUID::parse("0f1f2f3f-4f5f-6f7f-8f9f-afbfcfdfefff"), id);
  EXPECT_EQ(UUID::parse("0f1F2f3F-4f5f-6F7F-8f9f-AfBfCfDfEfFf"), id);

  const UUID random = UUID::random();
  const std::string text = random.text();
  ASSERT_EQ(text.size(), 36u);
  for (size_t i = 0; i < text.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(uint8_t(text[i])) || (text[i] >= 'A' && text[i] <= 'F')) << text;
    }
  }
  EXPECT_EQ(UUID::parse(text), random);
}

TEST(UUID, RefusesEverythingButTheHyphenatedText) {
  const std::string good = "0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF";
  std::string nul = good;
  // Position 20 lies inside the fourth group. The string keeps its 36 characters, so its length
  // alone does not give it away.
  nul[20] = '\0';
  // Many of these are 36 characters long on purpose: they pass a length check and have to fail on
  // a single character or its place.
  for (const std::string& text : {
           std::string(""),
           good.substr(0, 35),                                   // one digit short
           good + "0",                                           // one too many
           std::string("0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFFF"),      // no hyphens
           std::string("{0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEF}"),  // braces, 36 chars
           "{" + good + "}",
           std::string("0F1F2F3F-4F5F-6F7F-8F9F/AFBFCFDFEFFF"),  // slash where a hyphen goes
           std::string("0F1F2F3F-4F5F-6F7F-8F9F-AFBFCF/FEFFF"),  // slash among the digits
           std::string("0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFG"),  // not a hex digit
           std::string("0F1F2F3F-4F5F-6F7F-8F9F-AFBF CFDFEFF"),  // a space
           std::string("0F1F2F3-F4F5F-6F7F-8F9F-AFBFCFDFEFFF"),  // hyphen moved
           std::string("+F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF"),
           std::string("../../etc/passwd"),
           std::string("../../../../../../../../etc/passwd.."),        // 36 chars
           std::string("0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEF\xC3\x89"),  // non-ASCII
           nul,
       }) {
    EXPECT_FALSE(UUID::parse(text)) << text;
  }
}

TEST(UUID, JsonFormIsTheUpperCaseText) {
  const UUID id = *UUID::parse("0f1f2f3f-4f5f-6f7f-8f9f-afbfcfdfefff");
  json j = id;
  EXPECT_EQ(j, "0F1F2F3F-4F5F-6F7F-8F9F-AFBFCFDFEFFF");

  // Starting from a random id means the match below can only come from the value read.
  UUID read = UUID::random();
  EXPECT_TRUE(fromJson(json("0f1f2f3f-4f5f-6f7f-8f9f-afbfcfdfefff"), read));
  EXPECT_EQ(read, id);

  // A refused value leaves the target as it was.
  const UUID before = read;
  // One string that is no id, then a number, null and an array, so both bad text and wrong types
  // are refused.
  for (const json& v : {json("../../etc/passwd"), json(42), json(nullptr), json::array()}) {
    EXPECT_FALSE(fromJson(v, read)) << v.dump();
    EXPECT_EQ(read, before);
  }
}
