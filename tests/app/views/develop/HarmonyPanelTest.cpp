// The colour-harmony views: the wrapping layout of the scheme buttons, the wheel's geometry,
// the panel over the photo in its states, and the "armonia" section of the inspector.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QLineF>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "edit/ColorNames.h"
#include "theme/ZV.h"
#include "views/develop/HarmonyOverlay.h"
#include "views/develop/HarmonyWheel.h"
#include "views/develop/sections/HarmonySection.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"

using namespace zuntest;
using ZunCore::Edit;
namespace Harmony = ZunCore::Harmony;
using Kind = Harmony::Action::Kind;

namespace {

// For the cases where a hue, share or angle is not a number and the geometry or text has to fall
// back to something drawable.
const double kPanelNaN = std::numeric_limits<double>::quiet_NaN();

// Only hue, share and skin vary between tests. The fixed lightness 0.62 and chroma 0.12 are relied
// on by the drawing test, which compares a dot's pixel with that very colour.
Harmony::Swatch panelSwatch(double hue, double share, bool skin = false) {
  Harmony::Swatch s;
  s.hue = hue;
  s.share = share;
  s.chroma = 0.12;
  s.halfWidth = 15;
  s.lightness = 0.62;
  s.isSkin = skin;
  return s;
}

Harmony::Move panelMove(double hue, double share, Harmony::Action action, bool skin = false) {
  Harmony::Move m;
  m.swatch = panelSwatch(hue, share, skin);
  m.action = action;
  // Adding 360 before the remainder keeps the target in 0 to 360, because std::fmod keeps the sign
  // of its argument: hue 5 turned by -11 gives 354, and 350 turned by 20 gives 10. Other actions
  // leave the colour where it is, so the target is its own hue.
  m.target = action.kind == Kind::rotate ? std::fmod(hue + action.degrees + 360, 360) : hue;
  return m;
}

// A synthetic photo of a few colour patches on grey, as RGBx bytes.
std::vector<uint8_t> panelPatches(int64_t w, int64_t h) {
  struct Patch {
    double x0, x1;
    std::array<uint8_t, 3> rgb;
  };
  // Shares of the width, each closed on the left and open on the right and meeting without gaps,
  // so a column belongs to exactly one patch.
  const Patch patches[] = {{0.0, 0.45, {214, 120, 40}},  // orange
                           {0.45, 0.65, {40, 90, 190}},  // blue
                           {0.65, 0.75, {60, 150, 70}},  // green
                           {0.75, 0.82, {200, 50, 70}},  // red
                           {0.82, 1.0, {128, 128, 128}}};
  // Filling with 255 also settles the fourth byte of each pixel, which the loop below does not
  // write.
  std::vector<uint8_t> bytes(size_t(w * h * 4), 255);
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const double u = double(x) / double(w);
      for (const Patch& p : patches) {
        if (u >= p.x0 && u < p.x1) {
          // A little light falloff down the frame, so each patch is not a single value.
          const double shade = 0.85 + 0.15 * double(y) / double(h);
          for (int c = 0; c < 3; ++c) {
            // The shade runs from 0.85 at the top to just under 1 at the bottom, so the orange's
            // red goes from 182 towards 214 and cannot overflow a byte.
            bytes[size_t((y * w + x) * 4 + c)] = uint8_t(std::lround(p.rgb[size_t(c)] * shade));
          }
        }
      }
    }
  }
  return bytes;
}

// A develop model on a small photo whose harmony analysis is the one the test chooses.
struct HarmonyPanelDesk {
  // Declared first, so it is destroyed last: the analyzer given to the model reads it through this
  // object and must not outlive it. The desk comes next because the photo and the model reference
  // are both initialised from it.
  Harmony::Analysis answer;
  DevelopDesk desk;
  ZunCore::CatalogImage photo = desk.dng("IMG_0400.DNG", 192, 128);
  DevelopModel& m = *desk.model;

  explicit HarmonyPanelDesk(Harmony::Analysis a) : answer(std::move(a)) {
    // Installed before the harmony is switched on, so the first analysis already gets the chosen
    // answer. Capturing this also means the desk must not be copied or moved.
    m.setHarmonyAnalyzer(
        [this](auto&, auto&, const Edit&, const auto&, std::optional<double>) { return answer; });
    // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(desk.open(photo));
    m.setHarmonyOn(true);
    // Lets work that is due now start without moving the time on. The wait after it ends when the
    // analysis has arrived, so tests begin with a settled model.
    desk.clock->advance(0);
    EXPECT_TRUE(waitUntil([&] { return !m.harmonyBusy(); }));
  }
  void setLocked(std::vector<double> locked) {
    // Changes a copy and hands it back whole, so the model goes through its usual path for an
    // edit.
    Edit e = m.edit();
    e.harmonyLocked = std::move(locked);
    m.setEdit(e);
  }
};

Harmony::Analysis panelAnalysis(std::vector<Harmony::Swatch> swatches) {
  Harmony::Analysis a;
  // Seventy-two bins of 5° each.
  a.histogram.assign(72, 0.0);
  for (const Harmony::Swatch& s : swatches) {
    // Hue 258 falls in bin 51, and the remainder sends 360 back to bin 0. A share of 0.6 or more
    // fills the bar, so 0.5 gives 0.83. Hues must be finite and not negative to stay inside the
    // vector, and two swatches in one bin leave the later one's height.
    a.histogram[size_t(std::fmod(s.hue, 360) / 5)] = std::min(1.0, s.share / 0.6);
  }
  // Moved only after the loop, which still reads the swatches.
  a.swatches = std::move(swatches);
  a.neutralShare = 0.25;
  return a;
}

void savePanelGrab(QWidget& w, const QString& name) {
  processEvents();  // the layouts settle first
  zuntest::keepCapture(w.grab(), QString("%1").arg(name));
}

}  // namespace

// --- FlowLayout ---

TEST(FlowLayoutTest, ItemsWrapOnlyWhenTheirOwnEndPassesTheEdge) {
  struct Case {
    const char* name;
    std::vector<double> widths;
    std::optional<double> width;
    std::vector<QPointF> corners;
    QSizeF size;
  };
  // Items are 32 high with gaps of 6. 47 + 6 + 47 is exactly 100 and stays on the row; with 48 it
  // is 101 and wraps to y = 32 + 6 = 38. An item wider than the row takes one for itself, with no
  // empty row before it. The size reports the proposed width, not the width used, and 400 when
  // none is proposed.
  const Case cases[] = {
      {"47 + 6 + 47 fits", {47, 47}, 100, {{0, 0}, {53, 0}}, {100, 32}},
      {"48 wraps", {47, 48}, 100, {{0, 0}, {0, 38}}, {100, 70}},
      {"overwide first sits alone", {150, 20}, 100, {{0, 0}, {0, 38}}, {100, 70}},
      {"overwide later starts a row", {20, 150, 10}, 100, {{0, 0}, {0, 38}, {0, 76}}, {100, 108}},
      {"empty", {}, 100, {}, {100, 0}},
      {"no width proposed", {47, 47}, std::nullopt, {{0, 0}, {53, 0}}, {400, 32}},
      {"empty without a width", {}, std::nullopt, {}, {400, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QSizeF> items;
    for (double w : c.widths) items.emplace_back(w, 32);
    EXPECT_EQ(FlowLayout::sizeThatFits(items, c.width, 6), c.size);
    // The fallback of 400 matches the one in sizeThatFits, so measuring and placing are checked
    // against the same width.
    EXPECT_EQ(FlowLayout::place(items, QRectF(0, 0, c.width.value_or(400), 200), 6), c.corners);
  }
  // Placing starts at the bounds' corner.
  EXPECT_EQ(FlowLayout::place({QSizeF(47, 32), QSizeF(48, 32)}, QRectF(10, 20, 100, 80), 6),
            (std::vector<QPointF>{{10, 20}, {10, 58}}));
}

// Runs the same arithmetic through Qt's layout interface. At 100 the 48 wraps and the 30 follows
// it at x = 48 + 6 = 54; at 200 the three need 137 and share one row.
TEST(FlowLayoutTest, AsAQtLayoutItsHeightFollowsTheWidth) {
  QWidget box;
  auto* flow = new FlowLayout(6, &box);
  for (int w : {47, 48, 30}) {
    // Created without a parent: adding it to the layout hands it to the box, which deletes it at
    // the end of the test.
    auto* item = new QWidget;
    item->setFixedSize(w, 32);
    flow->addWidget(item);
  }
  EXPECT_TRUE(flow->hasHeightForWidth());
  EXPECT_EQ(flow->heightForWidth(100), 70);
  EXPECT_EQ(flow->heightForWidth(200), 32);
  EXPECT_EQ(flow->sizeHint(), QSize(400, 32));
  // The box is not shown, so the layout pass is triggered by hand.
  flow->setGeometry(QRect(0, 0, 100, 70));
  EXPECT_EQ(flow->itemAt(0)->geometry(), QRect(0, 0, 47, 32));
  EXPECT_EQ(flow->itemAt(1)->geometry(), QRect(0, 38, 48, 32));
  EXPECT_EQ(flow->itemAt(2)->geometry(), QRect(54, 38, 30, 32));
}

// --- HarmonyWheel ---

TEST(HarmonyWheelTest, AnglesRadiiAndArcs) {
  const QSizeF panel(352, 330);
  // Half the shorter side, 165, less a margin of 4.
  EXPECT_DOUBLE_EQ(HarmonyWheel::radius(panel), 161);
  const QPointF c(176, 165);
  const QPointF right = HarmonyWheel::at(c, 0, 100);
  EXPECT_NEAR(right.x(), 276, 1e-9);
  EXPECT_NEAR(right.y(), 165, 1e-9);
  const QPointF up = HarmonyWheel::at(c, 90, 100);  // counter-clockwise on the screen
  EXPECT_NEAR(up.x(), 176, 1e-9);
  EXPECT_NEAR(up.y(), 65, 1e-9);

  struct Case {
    double from, to;
    size_t points;
  };
  // An arc takes one step for every 2°, with at least two steps and at most 360. So 10° gives 5
  // steps and 6 points, 1° still gives 3 points, and an end of 1e300 stops at 361 instead of
  // exhausting memory. An end that is not finite gives no points at all.
  for (const Case& a : {Case{0, 3.4, 3}, Case{100, 90, 6}, Case{0, 10, 6}, Case{0, 1, 3},
                        Case{0, 360, 181}, Case{0, 1e300, 361}, Case{kPanelNaN, 10, 0},
                        Case{0, std::numeric_limits<double>::infinity(), 0}}) {
    const std::vector<QPointF> points = HarmonyWheel::arc(c, a.from, a.to, 111);
    ASSERT_EQ(points.size(), a.points) << a.from << " " << a.to;
    // An empty arc has no ends to read, and an angle of 1e300 degrees is too coarse for its
    // position to mean anything.
    if (points.empty() || a.to > 1e6) continue;
    EXPECT_NEAR(QLineF(points.front(), HarmonyWheel::at(c, a.from, 111)).length(), 0, 1e-9);
    EXPECT_NEAR(QLineF(points.back(), HarmonyWheel::at(c, a.to, 111)).length(), 0, 1e-9);
  }
  // A turn of −10 from 100 runs clockwise; its head's back points are at 97°.
  const std::vector<QPointF> shaft = HarmonyWheel::arc(c, 100, 90, 111);
  EXPECT_NEAR(QLineF(shaft[1], HarmonyWheel::at(c, 98, 111)).length(), 0, 1e-9);
  // The shaft lies 50 points inside the ring's radius, 161 - 50 = 111. The head's tip is at the
  // end of the turn, and its two back points are 7° behind it and 7 points to either side of the
  // shaft: 90 + 7 = 97 here, 110 - 7 = 103 for the forward turn.
  const auto head = HarmonyWheel::arrowHead(c, 100, -10, 161);
  EXPECT_NEAR(QLineF(head[0], HarmonyWheel::at(c, 97, 118)).length(), 0, 1e-9);
  EXPECT_NEAR(QLineF(head[1], HarmonyWheel::at(c, 90, 111)).length(), 0, 1e-9);
  EXPECT_NEAR(QLineF(head[2], HarmonyWheel::at(c, 97, 104)).length(), 0, 1e-9);
  const auto forward = HarmonyWheel::arrowHead(c, 100, 10, 161);
  EXPECT_NEAR(QLineF(forward[0], HarmonyWheel::at(c, 103, 118)).length(), 0, 1e-9);
}

TEST(HarmonyWheelTest, DotsBarsAndMarkers) {
  struct Dot {
    double share, diameter;
  };
  // The diameter grows with the square root of the share, from 22 up to 44 at a share of 0.6. A
  // quarter of that, 0.15, gives half the growth: 33. Larger shares are capped, and negative or
  // non-numeric ones count as zero.
  for (const Dot& d :
       {Dot{0, 22}, Dot{0.15, 33}, Dot{0.6, 44}, Dot{0.9, 44}, Dot{-1, 22}, Dot{kPanelNaN, 22}}) {
    EXPECT_DOUBLE_EQ(HarmonyWheel::dotDiameter(d.share), d.diameter) << d.share;
  }

  // A bin of exactly 0.01 or less gets no bar, and neither does one that is not a number. Just
  // above the limit the bar already ends beyond 26 points from the centre, and a full bin reaches
  // 77.
  EXPECT_FALSE(HarmonyWheel::barEnd(0.01, 161));
  EXPECT_FALSE(HarmonyWheel::barEnd(kPanelNaN, 161));
  ASSERT_TRUE(HarmonyWheel::barEnd(0.0101, 161));
  EXPECT_GT(*HarmonyWheel::barEnd(0.0101, 161), 26);
  EXPECT_DOUBLE_EQ(*HarmonyWheel::barEnd(1, 161), 161 - 84);

  struct Marker {
    double hue;
    std::vector<double> locked;
    bool skin;
    const char* symbol;
  };
  // Hue distance is taken around the circle: 350 and 2 are 12° apart and match in both directions,
  // while 350 and 5 are 15° apart and do not. Skin outranks a lock on the same colour, and a lock
  // that is not a number matches nothing.
  for (const Marker& m :
       {Marker{350, {2}, false, "lock.fill"}, Marker{350, {5}, false, ""},
        Marker{2, {350}, false, "lock.fill"}, Marker{100, {}, true, "person.fill"},
        Marker{100, {100}, true, "person.fill"}, Marker{100, {}, false, ""},
        Marker{100, {kPanelNaN}, false, ""}}) {
    EXPECT_EQ(HarmonyWheel::marker(panelSwatch(m.hue, 0.2, m.skin), m.locked), m.symbol) << m.hue;
  }
  // The box sits over the dot's upper right: the dot spans 78 to 122 on both axes, the box 118 to
  // 130 across and 70 to 83 down.
  EXPECT_EQ(HarmonyWheel::markerBox(QPointF(100, 100), 44), QRectF(118, 70, 12, 13));
}

TEST(HarmonyWheelTest, DrawsTheRingTheSectorsTheDotsAndTheArrows) {
  HarmonyWheel wheel;
  wheel.resize(400, 330);
  QPalette palette = wheel.palette();
  palette.setColor(QPalette::WindowText, ZV::inkStrong());
  wheel.setPalette(palette);
  Harmony::Fit fit;
  fit.scheme = Harmony::Scheme::complementary;
  fit.sectors = {{40, 18}, {220, 18}};
  // One move for each of five different actions, with the last one's hue also in the locked list.
  const std::vector<Harmony::Move> moves = {
      panelMove(40, 0.5, Harmony::Action::of(Kind::fits)),
      panelMove(245, 0.2, Harmony::Action::rotate(-11)),
      panelMove(150, 0.08, Harmony::Action::of(Kind::mute)),
      panelMove(60, 0.15, Harmony::Action::of(Kind::skin), true),
      panelMove(300, 0.05, Harmony::Action::of(Kind::lockedOut))};
  std::vector<Harmony::Swatch> swatches;
  for (const auto& m : moves) swatches.push_back(m.swatch);
  wheel.setValues(panelAnalysis(swatches), fit, moves, {300});
  QImage image(wheel.size(), QImage::Format_ARGB32);
  image.fill(ZV::surface0());
  // Only the wheel's own painting is wanted. Without the window background flag, the fill from the
  // line before remains wherever nothing is drawn, and the last check below compares against it.
  wheel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  zuntest::keepCapture(image, "harmony-wheel");
  // Hue h lies at angle h, counter-clockwise from three o'clock: the ring's first segment in
  // its band, a dot of the rotated colour, and the background between the sectors.
  const QPointF c(200, 165);
  const auto near = [&](QPointF p, const QColor& expected, double tolerance) {
    const QColor got = image.pixelColor(p.toPoint());
    EXPECT_NEAR(got.redF(), expected.redF(), tolerance) << p.x() << "," << p.y();
    EXPECT_NEAR(got.greenF(), expected.greenF(), tolerance) << p.x() << "," << p.y();
    EXPECT_NEAR(got.blueF(), expected.blueF(), tolerance) << p.x() << "," << p.y();
  };
  // At 1.7° the sample falls inside the first segment and not on its edge; radius 151 is 10 points
  // inside the rim.
  near(HarmonyWheel::at(c, 1.7, 151), HarmonyWheel::hueColour(0.72, 0.14, 0), 0.02);
  near(HarmonyWheel::at(c, 150, 120), HarmonyWheel::hueColour(0.62, 0.12, 150), 0.02);
  // 130° is a quarter turn from both sector centres, 40 and 220.
  near(HarmonyWheel::at(c, 130, 60), ZV::surface0(), 0.01);
}

// --- The panel's texts ---

TEST(HarmonyPanelTest, ActionTextsAndColours) {
  // The minus sign proper, not the hyphen on the keyboard; the text has to use the same character.
  const QString minus = QString::fromUtf8("\u2212");
  struct Case {
    Harmony::Move move;
    QString text;
    QColor colour;
  };
  const auto rot = [](double hue, double d) {
    return panelMove(hue, 0.1, Harmony::Action::rotate(d));
  };
  const QString to200 =
      QString::fromUtf8("° → ") + QString::fromStdString(ZunCore::ColorNames::name(200));
  // Halves round away from zero, so 12.5 reads +13 and -7.5 reads −8. The three turns all land on
  // 200, so they share the ending. The accent colour marks the actions that change the photo,
  // turning and muting; colours that fit are faint, and those left out of the scheme are muted.
  const Case cases[] = {
      {rot(187.5, 12.5), "girar +13" + to200, ZV::accent()},
      {rot(207.5, -7.5), "girar " + minus + "8" + to200, ZV::accent()},
      {rot(195.6, 4.4), "girar +4" + to200, ZV::accent()},
      {panelMove(30, 0.1, Harmony::Action::of(Kind::fits)), "encaja", ZV::inkFaint()},
      {panelMove(30, 0.1, Harmony::Action::of(Kind::fits), true),
       QString::fromUtf8("piel · encaja"), ZV::inkFaint()},
      {panelMove(30, 0.1, Harmony::Action::of(Kind::mute)),
       QString::fromUtf8("desentona → apagarlo"), ZV::accent()},
      {panelMove(30, 0.1, Harmony::Action::of(Kind::lockedOut)),
       QString::fromUtf8("no encaja · fijado"), ZV::inkMuted()},
      {panelMove(30, 0.1, Harmony::Action::of(Kind::skin), true),
       QString::fromUtf8("piel · no se toca"), ZV::inkMuted()},
      {panelMove(30, 0.3, Harmony::Action::of(Kind::mainOut)),
       QString::fromUtf8("no encaja · color principal"), ZV::inkMuted()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HarmonyRow::actionText(c.move), c.text);
    EXPECT_EQ(HarmonyRow::actionColour(c.move.action.kind), c.colour) << c.text.toStdString();
  }

  struct Number {
    double value;
    const char* hue;
    const char* share;
  };
  // Each number is formatted both as a hue and as a share, where the share is first multiplied by
  // 100. A hue of 359.6 rounds to 360 and is not wrapped to 0. Not-a-number becomes 0, and huge
  // values stop at 1000000000 so that they still fit an integer.
  for (const Number& n :
       {Number{359.6, "360°", "35960 %"}, Number{0.234, "0°", "23 %"},
        Number{kPanelNaN, "0°", "0 %"}, Number{1e300, "1000000000°", "1000000000 %"}}) {
    EXPECT_EQ(HarmonyRow::hueText(n.value), QString::fromUtf8(n.hue));
    EXPECT_EQ(HarmonyRow::shareText(n.value), QString::fromUtf8(n.share));
  }
  Harmony::Swatch grey = panelSwatch(250, 0.2);
  grey.chroma = 0.02;
  const QString name = HarmonyRow::nameText(grey);
  const QString word = QString::fromStdString(grey.name());
  // Only the first letter is raised; the rest of the name has to come through unchanged.
  EXPECT_EQ(name.front(), word.front().toUpper());
  EXPECT_EQ(name.mid(1), word.mid(1));
}

// With the automatic choice the line names the scheme found by the fit. With a scheme picked by
// hand the fit is ignored, which is why the triad case is given a complementary one.
TEST(HarmonyPanelTest, TheExplanationLine) {
  Harmony::Fit complementary;
  complementary.scheme = Harmony::Scheme::complementary;
  EXPECT_EQ(HarmonyOverlay::explanation(Harmony::Scheme::automatic, complementary),
            QString::fromUtf8(
                "Elijo yo: complementarios. Dos colores opuestos en la rueda: el contraste más "
                "fuerte."));
  EXPECT_EQ(HarmonyOverlay::explanation(Harmony::Scheme::automatic, Harmony::Fit()),
            "Elijo yo: monocromo. Un solo color, con sus claros y oscuros.");
  EXPECT_EQ(HarmonyOverlay::explanation(Harmony::Scheme::triad, complementary),
            "Tres colores repartidos en la rueda.");
  // A stored word that names no scheme falls back to automatic, so an edit with an unknown value
  // can still be opened.
  EXPECT_EQ(HarmonyOverlay::chosenScheme("pastel"), Harmony::Scheme::automatic);
  EXPECT_EQ(HarmonyOverlay::chosenScheme("split"), Harmony::Scheme::split);

  using A = Harmony::Action;
  // Only turning or muting counts as something to apply. The other actions leave the colour as it
  // is, so a list made up of them enables nothing.
  EXPECT_FALSE(HarmonyOverlay::hasProposal({}));
  EXPECT_FALSE(HarmonyOverlay::hasProposal(
      {panelMove(1, 0.1, A::of(Kind::fits)), panelMove(1, 0.1, A::of(Kind::skin)),
       panelMove(1, 0.1, A::of(Kind::lockedOut)), panelMove(1, 0.1, A::of(Kind::mainOut))}));
  EXPECT_TRUE(HarmonyOverlay::hasProposal({panelMove(1, 0.1, A::of(Kind::mute))}));
  EXPECT_TRUE(HarmonyOverlay::hasProposal({panelMove(1, 0.1, A::rotate(-3))}));
}

// --- The panel in its states ---

TEST(HarmonyPanelTest, AnEmptyAnalysisShowsTheNeutralReadingAndNothingToApply) {
  Harmony::Analysis empty;
  empty.neutralShare = 0.99;
  HarmonyPanelDesk d(empty);
  HarmonyOverlay panel(d.m);
  panel.resize(460, 1200);
  panel.show();
  EXPECT_EQ(panel.title()->text(), "Casi no hay color en esta foto");
  EXPECT_TRUE(panel.rows().empty());
  EXPECT_FALSE(panel.applyButton()->isEnabled());
  // With nothing to apply the button is greyed but kept. It is hidden only once a correction is in
  // place, when the remove button takes over.
  EXPECT_FALSE(panel.applyButton()->isHidden());
  EXPECT_EQ(panel.applyButton()->fillColour(), ZV::surface2());
  EXPECT_EQ(panel.applyButton()->textColour(), ZV::inkFaint());
  EXPECT_TRUE(panel.removeButton()->isHidden());
  EXPECT_EQ(panel.correctionNote()->text(), "No hay nada para corregir.");
  EXPECT_TRUE(panel.amountSlider()->isHidden());
  EXPECT_EQ(panel.explanationLabel()->text(),
            "Elijo yo: monocromo. Un solo color, con sus claros y oscuros.");
  ASSERT_EQ(panel.schemeButtons().size(), 6u);
  EXPECT_EQ(panel.schemeButtons()[0]->fillColour(), ZV::accent());
  EXPECT_EQ(panel.schemeButtons()[1]->fillColour(), ZV::surface2());
  EXPECT_EQ(panel.schemeButtons()[0]->text(), QString::fromUtf8("Automático"));
  EXPECT_FALSE(panel.busyShown());
  savePanelGrab(panel, "harmony-overlay-empty");

  // A correction in the settings (written before, the panel closed since) is applied even
  // without a proposal: the remove button, its note and the slider.
  d.m.setHarmonyOn(false);
  Edit e = d.m.edit();
  ZunCore::ColorRange mine(200);
  // The origin is what marks a range as this tool's correction. The panel looks for it in the
  // edit, so no analysis or proposal is needed to offer the removal.
  mine.origin = "armonia";
  mine.dHue = 6;
  e.colorRanges = {mine};
  d.m.setEdit(e);
  EXPECT_TRUE(panel.applyButton()->isHidden());
  EXPECT_FALSE(panel.removeButton()->isHidden());
  EXPECT_EQ(panel.correctionNote()->text(),
            QString::fromUtf8("Aplicada. Con \\ ves el antes y el después."));
  EXPECT_FALSE(panel.amountSlider()->isHidden());
}

TEST(HarmonyPanelTest, ARowShowsItsHueWholeAtEveryPanelWidth) {
  // Muted colours carry the longest names ("Azul apagado"); the hue beside the name stays whole
  // and the name gives way to it, never the other way round.
  std::vector<Harmony::Swatch> swatches;
  // The first colour does not have the largest share, 0.25 against 0.4, yet the check at the end
  // expects it in the first row: rows keep the order of the analysis.
  for (const auto& [hue, share] :
       {std::pair{258.0, 0.25}, {300.0, 0.4}, {130.0, 0.1}, {185.0, 0.05}}) {
    Harmony::Swatch s = panelSwatch(hue, share);
    // Lowers the helper's 0.12 so that the names gain the word for muted and become long.
    s.chroma = 0.05;
    swatches.push_back(s);
  }
  HarmonyPanelDesk d(panelAnalysis(swatches));
  HarmonyOverlay panel(d.m);
  // The panel's narrowest and widest over the photo.
  for (const int width : {400, 600}) {
    SCOPED_TRACE(width);
    panel.resize(width, 1400);
    panel.show();
    processEvents();
    ASSERT_EQ(panel.rows().size(), swatches.size());
    for (HarmonyRow* row : panel.rows()) {
      const Harmony::Swatch& s = row->move().swatch;
      SCOPED_TRACE(HarmonyRow::nameText(s).toStdString());
      const HarmonyRow::Title t = row->title();
      const QString hue = HarmonyRow::hueText(s.hue);
      // The hue's box holds its whole text in the row's mono font, right of the name.
      QFont mono = ZV::value();
      mono.setPixelSize(13);
      // Measured with the same family and size the row draws with; a change of font in the row has
      // to be repeated here.
      EXPECT_GE(t.hueRect.width(), QFontMetricsF(mono).horizontalAdvance(hue));
      EXPECT_GE(t.hueRect.left(), t.nameRect.right());
      // And short of the share, which stands against the lock.
      mono.setPixelSize(17);
      mono.setWeight(QFont::Medium);
      // Counted from the right edge: a margin of 12, the lock's 36, a gap of 12, then the width of
      // the share's text.
      const double shareLeft =
          row->width() - 12 - 36 - 12 -
          QFontMetricsF(mono).horizontalAdvance(HarmonyRow::shareText(s.share));
      EXPECT_LE(t.hueRect.right(), shareLeft);
      // Maps the row's right edge into the panel, to catch a row that has grown wider than the
      // panel and would be cut off.
      EXPECT_LE(row->mapTo(&panel, QPoint(row->width(), 0)).x(), panel.width());
      if (width == 600) {
        EXPECT_EQ(t.name, HarmonyRow::nameText(s)) << "room for the whole name";
      }
    }
    EXPECT_EQ(HarmonyRow::nameText(panel.rows()[0]->move().swatch) + " " + HarmonyRow::hueText(258),
              QString::fromUtf8("Azul apagado 258°"));
    savePanelGrab(panel, QString("harmony-overlay-muted-%1").arg(width));
  }
}

TEST(HarmonyPanelTest, WithoutAProposalTheNoteAgreesWithTheRows) {
  // Off-scheme colours that get no correction are not "nothing to correct": the note names
  // why they stay, in the rows' words.
  struct Case {
    const char* name;
    std::vector<Harmony::Move> moves;
    const char* note;
  };
  // The reasons come out in a fixed order, main colour, locked, skin, whatever the order of the
  // moves: the last case lists the skin first and still reads it last. Skin that fits is no reason
  // and is not mentioned.
  const Case cases[] = {
      {"no colours", {}, "No hay nada para corregir."},
      {"every colour fits",
       {panelMove(40, 0.5, {Kind::fits}), panelMove(60, 0.2, {Kind::fits}, true)},
       "No hay nada para corregir."},
      {"a main colour out",
       {panelMove(40, 0.5, {Kind::fits}), panelMove(220, 0.3, {Kind::mainOut})},
       "Sin propuesta: lo que no encaja queda como está (color principal)."},
      {"a locked colour and the skin out",
       {panelMove(40, 0.5, {Kind::fits}), panelMove(150, 0.1, {Kind::lockedOut}),
        panelMove(20, 0.1, {Kind::skin}, true)},
       "Sin propuesta: lo que no encaja queda como está (fijado · piel)."},
      {"all three",
       {panelMove(20, 0.1, {Kind::skin}, true), panelMove(150, 0.1, {Kind::lockedOut}),
        panelMove(220, 0.3, {Kind::mainOut})},
       "Sin propuesta: lo que no encaja queda como está (color principal · fijado · piel)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The note is only meaningful without a proposal, so a case that has one would be a mistake in
    // the table.
    ASSERT_FALSE(HarmonyOverlay::hasProposal(c.moves));
    EXPECT_EQ(HarmonyOverlay::noProposalNote(c.moves), QString::fromUtf8(c.note));
  }

  // A scheme chosen by hand that leaves the blue out: its row says it does not fit, and so does
  // the note.
  HarmonyPanelDesk d(panelAnalysis({panelSwatch(40, 0.5), panelSwatch(220, 0.3)}));
  HarmonyOverlay panel(d.m);
  panel.resize(460, 1400);
  panel.show();
  // The blue is 180° away from the orange, so a single-hue scheme leaves it out, and its share of
  // 0.3 makes it a main colour that is not corrected. The new rows are expected straight after the
  // click, with no wait.
  panel.schemeButtons()[1]->click();  // monocromo
  ASSERT_EQ(d.m.edit().harmonyScheme, "mono");
  // Stops here if a row is missing, since the next line indexes the second one.
  ASSERT_EQ(panel.rows().size(), 2u);
  EXPECT_EQ(HarmonyRow::actionText(panel.rows()[1]->move()),
            QString::fromUtf8("no encaja · color principal"));
  EXPECT_FALSE(panel.applyButton()->isEnabled());
  EXPECT_EQ(
      panel.correctionNote()->text(),
      QString::fromUtf8("Sin propuesta: lo que no encaja queda como está (color principal)."));
  EXPECT_FALSE(panel.correctionNote()->text().contains("nada para corregir"));
  savePanelGrab(panel, "harmony-overlay-by-hand");
}

TEST(HarmonyPanelTest, AProposalCanBeAppliedAndRemoved) {
  HarmonyPanelDesk d(
      panelAnalysis({panelSwatch(40, 0.6), panelSwatch(100, 0.1), panelSwatch(10, 0.1)}));
  HarmonyOverlay panel(d.m);
  panel.resize(460, 1400);
  panel.show();
  // The rest of the test depends on the automatic scheme finding something to correct in these
  // three colours.
  ASSERT_TRUE(HarmonyOverlay::hasProposal(d.m.harmonyMoves()));
  EXPECT_TRUE(panel.applyButton()->isEnabled());
  EXPECT_EQ(panel.applyButton()->fillColour(), ZV::accent());
  EXPECT_EQ(panel.applyButton()->textColour(), ZV::onAccent());
  EXPECT_TRUE(panel.correctionNote()->isHidden());
  EXPECT_FALSE(panel.amountSlider()->isHidden());
  ASSERT_EQ(panel.rows().size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    // Rows are numbered from 1 for the reader, while the moves are indexed from 0. Both the rows
    // and the wheel must show the model's list in the same order.
    EXPECT_EQ(panel.rows()[k]->index(), int(k) + 1);
    EXPECT_EQ(panel.rows()[k]->move(), d.m.harmonyMoves()[k]);
  }
  EXPECT_EQ(panel.wheel()->moves(), d.m.harmonyMoves());

  panel.applyButton()->click();
  ASSERT_TRUE(d.m.harmonyApplied());
  EXPECT_TRUE(panel.applyButton()->isHidden());
  EXPECT_FALSE(panel.removeButton()->isHidden());
  EXPECT_EQ(panel.removeButton()->text(), QString::fromUtf8("Quitar la corrección"));
  EXPECT_EQ(panel.correctionNote()->text(),
            QString::fromUtf8("Aplicada. Con \\ ves el antes y el después."));
  EXPECT_FALSE(panel.amountSlider()->isHidden());
  savePanelGrab(panel, "harmony-overlay-applied");

  // The amount slider writes through the model; a double click puts back 100.
  emit panel.amountSlider()->edited(40);
  // The signal is emitted directly in place of a drag, so what is tested is the connection to the
  // model and not the slider's handling of the pointer.
  EXPECT_EQ(d.m.edit().harmonyAmount, 40);
  QTest::mouseDClick(panel.amountSlider(), Qt::LeftButton, {},
                     panel.amountSlider()->trackRect().center());
  EXPECT_EQ(d.m.edit().harmonyAmount, 100);

  panel.removeButton()->click();
  // Removing brings the panel back to its earlier state, with the apply button on show again.
  EXPECT_FALSE(d.m.harmonyApplied());
  EXPECT_FALSE(panel.applyButton()->isHidden());
}

TEST(HarmonyPanelTest, SchemeButtonsLocksAndClose) {
  HarmonyPanelDesk d(
      panelAnalysis({panelSwatch(40, 0.5), panelSwatch(100, 0.2), panelSwatch(60, 0.15, true)}));
  // A lock need not equal a swatch's hue: 95 is 5° from the second colour, 100, and marks that row
  // as locked. It is set before the panel exists, so the rows have to start out with it.
  d.setLocked({95});
  HarmonyOverlay panel(d.m);
  panel.resize(460, 1400);
  panel.show();
  ASSERT_EQ(panel.rows().size(), 3u);

  // The locked colour.
  HarmonyButton* lock = panel.rows()[1]->lockButton();
  EXPECT_EQ(lock->symbolName(), "lock.fill");
  EXPECT_EQ(lock->fillColour(), ZV::accent());
  EXPECT_EQ(lock->textColour(), ZV::onAccent());
  EXPECT_EQ(lock->toolTip(), "Fijado: la herramienta no lo toca. Clic para soltarlo");
  // The skin colour, whose lock cannot be used.
  HarmonyButton* skin = panel.rows()[2]->lockButton();
  EXPECT_EQ(skin->symbolName(), "person.fill");
  EXPECT_FALSE(skin->isEnabled());
  EXPECT_EQ(skin->toolTip(), "Es la piel: no se toca");
  // A free colour.
  HarmonyButton* free = panel.rows()[0]->lockButton();
  EXPECT_EQ(free->symbolName(), "lock.open");
  EXPECT_EQ(free->fillColour(), ZV::surface2());
  EXPECT_EQ(free->toolTip(), "Fijar este color para que no se toque");
  savePanelGrab(panel, "harmony-overlay-locks");

  lock->click();
  // Releasing works by nearness as well. The stored 95 has to go although the row's hue is 100;
  // removing only an equal value would leave the colour locked.
  EXPECT_TRUE(d.m.edit().harmonyLocked.empty());
  EXPECT_EQ(panel.rows()[1]->lockButton()->symbolName(), "lock.open");
  // This pointer was fetched before the other lock was clicked, so rows have to be updated in
  // place after an edit. Deleting and rebuilding them would leave it dangling. A new lock stores
  // the swatch's own hue, 40.
  free->click();
  EXPECT_EQ(d.m.edit().harmonyLocked, std::vector<double>{40});

  panel.schemeButtons()[4]->click();  // the triad
  EXPECT_EQ(d.m.edit().harmonyScheme, "triad");
  EXPECT_EQ(panel.schemeButtons()[4]->fillColour(), ZV::accent());
  // Choosing a scheme must also clear the accent from the one chosen before, here the automatic.
  EXPECT_EQ(panel.schemeButtons()[0]->fillColour(), ZV::surface2());
  EXPECT_EQ(panel.explanationLabel()->text(), "Tres colores repartidos en la rueda.");
  EXPECT_EQ(panel.schemeButtons()[4]->toolTip(), "Tres colores repartidos en la rueda.");

  EXPECT_EQ(panel.closeButton()->toolTip(), "Cerrar (H o Esc)");
  panel.closeButton()->click();
  EXPECT_FALSE(d.m.harmonyOn());
}

TEST(HarmonyPanelTest, TheBusyIndicatorFollowsTheModel) {
  HarmonyPanelDesk d(panelAnalysis({panelSwatch(40, 0.5)}));
  HarmonyOverlay panel(d.m);
  panel.show();
  EXPECT_FALSE(panel.busyShown());
  Edit e = d.m.edit();
  // A change to the photo's look makes the harmony out of date, so a new analysis is due.
  e.exposure = 0.2;
  d.m.setEdit(e);
  // The analysis starts after a pause that runs on the desk's own clock. Moving it by 0.45 gets
  // past the pause without sleeping; the analysis itself is then waited for in real time.
  d.desk.clock->advance(0.45);
  EXPECT_TRUE(d.m.harmonyBusy());
  EXPECT_TRUE(panel.busyShown());
  ASSERT_TRUE(waitUntil([&] { return !d.m.harmonyBusy(); }));
  EXPECT_FALSE(panel.busyShown());
}

TEST(HarmonyPanelTest, TheAnalysisOfAFewColoursDrawn) {
  const std::vector<uint8_t> bytes = panelPatches(420, 280);
  // The one panel test here that uses the real analysis. It runs once on the patches, and the desk
  // then returns that result as its fixed answer. The size passed must match the buffer, four
  // bytes for each of the 420 by 280 pixels.
  HarmonyPanelDesk d(Harmony::analyze(bytes, 420, 280, std::nullopt));
  HarmonyOverlay panel(d.m);
  panel.resize(460, 1500);
  panel.show();
  processEvents();
  EXPECT_EQ(panel.rows().size(), d.m.harmony().swatches.size());
  // The expected title is computed from the same analysis, fit and moves the panel reads, so the
  // test holds if the wording changes.
  EXPECT_EQ(panel.title()->text().toStdString(),
            Harmony::reading(d.m.harmony(), d.m.harmonyFit(), d.m.harmonyMoves()).title);
  savePanelGrab(panel, "harmony-overlay");
}

// --- The "armonia" section ---

TEST(HarmonySectionTest, TheButtonsFollowThePanelAndTheCorrection) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  HarmonySection section(m);
  // The accessory comes back without an owner, so the test holds it. Declared after the desk, it
  // is destroyed first, while the model it listens to still exists.
  std::unique_ptr<QWidget> accessory(HarmonySection::accessory(m));
  auto* icon = qobject_cast<ZVIconButton*>(accessory.get());
  ASSERT_TRUE(icon);
  section.resize(280, section.sizeHint().height());
  section.show();

  EXPECT_FALSE(icon->active());
  EXPECT_EQ(icon->toolTip(), QString::fromUtf8("Abrir Armonía sobre la foto (H)"));
  EXPECT_EQ(section.toggle()->text(), "Abrir sobre la foto  H");
  EXPECT_FALSE(section.toggle()->primary());
  EXPECT_TRUE(section.remove()->isHidden());

  // The panel is opened with the section's button and closed with the header icon. Each has to
  // follow the model's state and not its own clicks, or the two would disagree after the second
  // step.
  section.toggle()->click();
  EXPECT_TRUE(m.harmonyOn());
  EXPECT_TRUE(icon->active());
  EXPECT_EQ(section.toggle()->text(), "Cerrar el panel  H");
  EXPECT_TRUE(section.toggle()->primary());
  savePanelGrab(section, "harmony-section-open");
  icon->click();
  EXPECT_FALSE(m.harmonyOn());
  EXPECT_EQ(section.toggle()->text(), "Abrir sobre la foto  H");

  Edit e = m.edit();
  ZunCore::ColorRange own(30);
  ZunCore::ColorRange mine(200);
  mine.origin = "armonia";
  mine.dHue = 5;
  // Two ranges that differ in origin: one made by the user and one by the harmony tool.
  e.colorRanges = {own, mine};
  m.setEdit(e);
  EXPECT_FALSE(section.remove()->isHidden());
  EXPECT_EQ(section.remove()->text(), QString::fromUtf8("Quitar la corrección"));
  savePanelGrab(section, "harmony-section-applied");
  section.remove()->click();
  // Removing the correction takes out only the range with the tool's origin and must leave the
  // user's own range exactly as it was.
  EXPECT_EQ(m.edit().colorRanges, std::vector<ZunCore::ColorRange>{own});
  EXPECT_TRUE(section.remove()->isHidden());
}
