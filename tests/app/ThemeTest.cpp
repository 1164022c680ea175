/*
 * Pins the theme's colours, label tables and fonts to exact values, so that a changed token fails
 * here.
 */
#include <gtest/gtest.h>

#include <QFontInfo>

#include "AppTestSupport.h"
#include "theme/ZV.h"

TEST(Theme, TokensAndLabels) {
  EXPECT_EQ(ZV::surface0(), QColor(36, 36, 34));
  EXPECT_EQ(ZV::accent(), QColor(239, 184, 124));
  EXPECT_EQ(ZV::canvasBlack(), QColor(0, 0, 0));
  // QColor keeps alpha as a 16-bit integer, so 0.7 comes back slightly off.
  EXPECT_NEAR(ZV::guide().alphaF(), 0.7, 0.01);
  EXPECT_EQ(ZV::labelNames().at("Purple"), "Violeta");
  EXPECT_EQ(ZV::labelColors().at("Red"), QColor(229, 76, 74));
  // Keys are case-sensitive: "Red" is in the tables, "red" is not.
  for (const char* none : {"", "red", "Orange"}) {
    EXPECT_EQ(ZV::labelNames().count(none), 0u) << none;
    EXPECT_EQ(ZV::labelColors().count(none), 0u) << none;
  }
}

TEST(Theme, FontsFallBackToTheSystemAtTheirSizes) {
  const std::tuple<QFont, int, QFont::Weight> fonts[] = {
      {ZV::display(), 28, QFont::DemiBold}, {ZV::title(), 15, QFont::DemiBold},
      {ZV::body(), 13, QFont::Normal},      {ZV::heading(), 12, QFont::DemiBold},
      {ZV::label(), 12, QFont::Normal},     {ZV::caption(), 11, QFont::Normal},
      {ZV::value(), 12, QFont::Normal},     {ZV::tag(), 11, QFont::Medium}};
  for (const auto& [font, size, weight] : fonts) {
    // pixelSize() is -1 for a font sized in points, so this also requires sizes in pixels.
    EXPECT_EQ(font.pixelSize(), size);
    EXPECT_EQ(font.weight(), weight);
  }
}
