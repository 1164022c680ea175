/*
 * Pins how numbers, dates and sizes are written for a Spanish-speaking user: a dot between
 * thousands in counts, a comma before decimals, and an empty or zero text where there is no usable
 * value. The functions under test return text, so rounding and sign are checked through the exact
 * characters.
 */
#include "support/Fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/Fixtures.h"

using namespace ZunCore;

TEST(Fmt, CountGroupsThousandsWithADot) {
  const std::pair<int64_t, const char*> cases[] = {{0, "0"},          {999, "999"},
                                                   {1234, "1.234"},   {12345, "12.345"},
                                                   {-1500, "-1.500"}, {1234567, "1.234.567"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(Fmt::count(n), text) << n;
}

TEST(Fmt, ACountTakesTheSingularForExactlyOne) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 fotos marcadas"},   {1, "1 foto marcada"},     {2, "2 fotos marcadas"},
      {11, "11 fotos marcadas"}, {21, "21 fotos marcadas"}, {12345, "12.345 fotos marcadas"}};
  for (const auto& [n, text] : cases) {
    EXPECT_EQ(Fmt::count(n, "foto marcada", "fotos marcadas"), text) << n;
    EXPECT_EQ(Fmt::plural(n, "cara", "caras"), n == 1 ? "cara" : "caras") << n;
  }
}

TEST(Fmt, FocalLengthsRoundToWholeMillimetres) {
  // Whether there is a focal length is decided before rounding: 0.4 gives "0 mm" but 0 gives
  // nothing. Halves go up, as 17.5 to 18.
  const std::pair<std::optional<double>, const char*> cases[] = {
      {50.4, "50 mm"},    {17.5, "18 mm"},
      {0.4, "0 mm"},      {0, ""},
      {-5, ""},           {std::nullopt, ""},
      {std::nan(""), ""}, {std::numeric_limits<double>::infinity(), ""}};
  for (const auto& [mm, text] : cases) EXPECT_EQ(Fmt::focal(mm), text);
}

TEST(Fmt, DateInSpanishAndTheUsersZone) {
  zuntest::ScopedTimeZone tz("America/Argentina/Buenos_Aires");
  EXPECT_EQ(Fmt::date(std::nullopt), "");
  // 2024-03-09 13:05:07 UTC is 10:05:07 in Buenos Aires.
  const std::string text = Fmt::date(1709989507.0);
  // rfind from position 0 is a starts-with test. What may stand between "mar" and " 2024" is left
  // open.
  EXPECT_EQ(text.rfind("9 mar", 0), 0u) << text;
  EXPECT_NE(text.find(" 2024 10:05:07"), std::string::npos) << text;
}

TEST(Fmt, DecimalCommaOnlyOnTheNumber) {
  EXPECT_EQ(Fmt::decimalComma("+3.26"), "+3,26");
  EXPECT_EQ(Fmt::decimalComma("12"), "12");
  EXPECT_EQ(Fmt::decimalComma("-1.50"), "-1,50");
}

TEST(Fmt, DecimalsWithTheCommaWhateverTheLocale) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // A negative value that rounds to zero loses its sign, so -0.001 gives "0,00". NaN and infinity
  // are written as zero with the decimals asked for, and thousands are not grouped here, unlike in
  // count.
  const Case cases[] = {
      {1.6, 1, "1,6"},          {0.0, 2, "0,00"},   {0.004, 2, "0,00"}, {-0.001, 2, "0,00"},
      {4.0, 1, "4,0"},          {12.25, 0, "12"},   {-3.5, 1, "-3,5"},  {1234.5, 1, "1234,5"},
      {std::nan(""), 1, "0,0"}, {HUGE_VAL, 0, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fmt::decimal(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
  }
}

TEST(Fmt, BytesInDecimalUnitsWithTheComma) {
  // The unit is chosen after rounding: 999'499 is 999 KB, but 999'500 would round to 1000 KB and
  // so becomes 1 MB. Decimals that would be zero are dropped.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1, "1 byte"},           {999, "999 bytes"},
      {1000, "1 KB"},          {12'345, "12 KB"},       {999'499, "999 KB"},
      {999'500, "1 MB"},       {3'500'000, "3,5 MB"},   {200'000'000, "200 MB"},
      {999'960'000, "1 GB"},   {1'234'567'890, "1,23 GB"}, {4'000'000'000'000, "4 TB"},
      {-2'500'000, "-2,5 MB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(Fmt::bytes(n), text) << n;
}
