// The histogram header: the exposure facts as text, and the clip-warning button driving the
// develop model's flag.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <limits>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "views/develop/DevelopHistogramHeader.h"
#include "views/develop/HistogramView.h"
#include "views/kit/ZVIconButton.h"

namespace {

// facts() returns one string per known fact, in the order ISO, shutter time, aperture, focal
// length. A fact that is not known leaves no empty entry behind, so the joined text never shows
// two bars in a row.
TEST(DevelopHistogramHeaderTest, FactsReadTheExposureInOrderAndDropTheUnknown) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<int64_t> iso;
    std::optional<double> time, fNumber, focal;
    const char* facts;  // joined by "|"
  };
  // Rounding differs by fact: a focal length of 50.4 reads as 50 mm, while an aperture of 5.6
  // keeps its decimal.
  const Case cases[] = {
      {800, 1.0 / 250, 8.0, 35.0, "ISO 800|1/250 s|ƒ/8|35 mm"},
      {100, 1.0 / 60, 10.0, {}, "ISO 100|1/60 s|ƒ/10"},
      {200, 1.0 / 125, 5.6, 50.4, "ISO 200|1/125 s|ƒ/5,6|50 mm"},
      {400, 2.0, 2.8, 24.0, "ISO 400|2 s|ƒ/2,8|24 mm"},
      {1600, 1.0 / 30, {}, {}, "ISO 1600|1/30 s"},  // a manual lens
      {0, 1.0 / 250, 0.0, 0.0, "1/250 s"},          // a DNG writer's zeros are unknown
      {{}, {}, nan, nan, ""},
  };
  for (const Case& c : cases) {
    ZunCore::RawMeta meta;
    meta.iso = c.iso;
    meta.exposureTime = c.time;
    meta.fNumber = c.fNumber;
    meta.focalLength = c.focal;
    EXPECT_EQ(DevelopHistogramHeader::facts(meta).join('|'), QString::fromUtf8(c.facts)) << c.facts;
  }
  // No metadata at all gives the same empty list as metadata whose fields hold nothing usable, the
  // last row above.
  EXPECT_TRUE(DevelopHistogramHeader::facts(std::nullopt).isEmpty());
}

// A negative aperture gives an empty text, not a number with a minus sign.
TEST(DevelopHistogramHeaderTest, ApertureKeepsOneDecimalWithACommaAndDropsAZeroOne) {
  struct Case {
    double f;
    const char* text;
  };
  const Case cases[] = {{2.8, "ƒ/2,8"}, {4.0, "ƒ/4"},   {11.0, "ƒ/11"},
                        {1.4, "ƒ/1,4"}, {22.0, "ƒ/22"}, {-2.0, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(DevelopHistogramHeader::apertureText(c.f), QString::fromUtf8(c.text)) << c.f;
  }
}

TEST(DevelopHistogramHeaderTest, ButtonTogglesTheClipWarningAndFollowsTheModel) {
  zuntest::DevelopDesk desk(false);
  // The header works on the desk's model by reference, so the desk is declared first and outlives
  // it.
  DevelopHistogramHeader header(nullptr, *desk.model);
  header.resize(320, 170);
  header.show();
  ZVIconButton* button = header.clipButton();
  EXPECT_FALSE(button->active());
  EXPECT_TRUE(header.histogramView()->facts().isEmpty());  // no current photo

  // Sits on the bottom trailing corner of the graph's column.
  EXPECT_EQ(button->geometry().right() + 1, 320 - DevelopHistogramHeader::kButtonTrailing);
  // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge that the
  // margin is measured from.
  EXPECT_EQ(button->geometry().bottom() + 1, 170 - DevelopHistogramHeader::kButtonBottom);

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(desk.model->clipWarning());
  EXPECT_TRUE(button->active());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(desk.model->clipWarning());
  EXPECT_FALSE(button->active());

  // The key J sets the flag through the model: the button follows.
  desk.model->setClipWarning(true);
  EXPECT_TRUE(button->active());

  // With no photo open the facts are set by hand, so that the capture has text in it.
  header.histogramView()->setFacts({"ISO 800", "1/250 s", QString::fromUtf8("ƒ/8"), "35 mm"});
  zuntest::keepCapture(header.grab(), "histogram-header");
}

}  // namespace
