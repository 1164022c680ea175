// The develop panels' control kit, offscreen: the slider's values from synthetic pointer
// events, the section's stored state, the looks of the small buttons from their pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "AppTestSupport.h"
#include "support/Fixtures.h"
#include "theme/ZV.h"
#include "views/kit/HueSwatch.h"
#include "views/kit/PanelSymbols.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVCheck.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSection.h"
#include "views/kit/ZVSlider.h"

namespace {

// The drawing tests read colours in three steps: kitShot captures the widget and hands the image
// to keepCapture, kitPixel picks one logical point of it, and kitDistance compares that colour
// with a theme colour under a tolerance. RGB32 carries no transparency, so the comparison rests on
// red, green and blue alone. The value tests go another way: they send pointer events to a control
// and read back its state and its signals.
QImage kitShot(QWidget& widget, const char* name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, QString("%1").arg(name));
  return image;
}

// The pixel under the logical point `at`, at whatever device pixel ratio the image has.
QColor kitPixel(const QImage& image, QPointF at) {
  // The half pixel aims at the middle of the logical pixel. For x = 150 this reads column 150 at
  // ratio 1 and column 301 at ratio 2.
  const qreal b = image.devicePixelRatio();
  return image.pixelColor(int(std::floor((at.x() + 0.5) * b)), int(std::floor((at.y() + 0.5) * b)));
}

// The largest difference among the three channels, so a tolerance bounds each channel by itself:
// (10, 20, 30) against (12, 20, 25) gives 5.
int kitDistance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

// A pointer move with the button held and `modifiers` down, which QTest cannot send.
void sliderDragTo(QWidget* w, QPointF at, Qt::KeyboardModifiers modifiers) {
  // A move changes no button, so the button argument is NoButton, and the held left button goes in
  // the set of buttons.
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                   modifiers);
  // sendEvent delivers before it returns, so the event may live on the stack and the next line of
  // a test already sees its effect.
  QApplication::sendEvent(w, &move);
}

// A slider 200 px wide, so one pixel of track is half a percent of the range.
struct SliderHost {
  // Without an origin the slider takes its neutral value from the range.
  explicit SliderHost(double value, double lo, double hi, double step,
                      std::optional<double> origin = std::nullopt, bool reversed = false)
      : slider("Exposición", value, lo, hi, step, origin, reversed) {
    // The pixel sums in the tests rest on this width: on 0…100, x = 94 is 47 %.
    slider.resize(200, ZVSlider::kHeight);
    slider.show();
    // The host plays the caller: each edit the slider reports is written back as its value. The
    // lambda may hold `this` because the slider is a member and goes away with the host.
    QObject::connect(&slider, &ZVSlider::edited, [this](double v) { slider.setValue(v); });
  }
  int trackY() const { return slider.trackRect().center().y(); }
  ZVSlider slider;
};

// A given origin wins, as 92 does in 50…100. Otherwise neutral is zero where the range contains it
// and the lower end where it does not, as with 2000…50000 and −5…−1.
TEST(ZVSliderTest, NeutralValueFollowsTheRangeUnlessAnOriginIsGiven) {
  struct Case {
    double lo, hi;
    std::optional<double> origin;
    double neutral;
  };
  const Case cases[] = {
      {-100, 100, std::nullopt, 0}, {0, 100, std::nullopt, 0}, {2000, 50000, std::nullopt, 2000},
      {-5, -1, std::nullopt, -5},   {50, 100, 92, 92},
  };
  for (const Case& c : cases) {
    // The value is 0 even where the range leaves zero out, so neutral has to come from the range
    // and the origin, not from the value.
    const ZVSlider s("x", 0, c.lo, c.hi, 1, c.origin);
    EXPECT_EQ(s.neutral(), c.neutral) << c.lo << "…" << c.hi;
  }
  // The tick of −100…100 sits in the middle, that of 0…100 at the left end.
  EXPECT_EQ(ZVSlider("x", 0, -100, 100, 1).xOf(0, 200), 100);
  EXPECT_EQ(ZVSlider("x", 0, 0, 100, 1).xOf(0, 200), 0);
}

// The sign is taken before rounding: −0.2 rounds to nothing yet keeps its minus, while an exact 0
// has no sign. The minus is U+2212, not the hyphen.
TEST(ZVSliderTest, DefaultTextSignsTheWholeNumber) {
  EXPECT_EQ(ZVSlider::defaultText(12.4), "+12");
  EXPECT_EQ(ZVSlider::defaultText(-3.6), QString::fromUtf8("\u22124"));
  EXPECT_EQ(ZVSlider::defaultText(-0.2), QString::fromUtf8("\u22120"));
  EXPECT_EQ(ZVSlider::defaultText(0), "0");
  // The range spans zero, so neutral is 0 and the value lies 1e−10 away from it.
  ZVSlider s("x", 1e-10, -1, 1, 0.1);
  EXPECT_FALSE(s.changed());  // within 1e−9 of neutral: the muted text
  s.setValue(0.5);
  EXPECT_TRUE(s.changed());
}

// Each slider starts at 20, which no case expects, so a press that did nothing would fail.
// Reversed, the share is counted from the right: x = 94 leaves 53 %, which is 10.6 steps of 5 and
// rounds to 55.
TEST(ZVSliderTest, AClickSetsTheSnappedValueUnderThePointer) {
  struct Case {
    bool reversed;
    double x;
    double expected;
  };
  // 0…100 step 5 on 200 px: 47 % gives 45 (9.4 steps), 49 % gives 50; the far right is hi,
  // or lo when reversed; beyond the ends stays at the ends.
  const Case cases[] = {
      {false, 94, 45},  {false, 98, 50}, {false, 199.9, 100},
      {true, 199.9, 0}, {true, 94, 55},  {false, 0, 0},
  };
  for (const Case& c : cases) {
    SliderHost host(20, 0, 100, 5, std::nullopt, c.reversed);
    QTest::mousePress(&host.slider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(c.x), host.trackY()));
    // QTest presses at whole pixels only, so 199.9 is pressed at 199 and then reached by a move.
    if (c.x != int(c.x)) sliderDragTo(&host.slider, QPointF(c.x, host.trackY()), Qt::NoModifier);
    EXPECT_EQ(host.slider.value(), c.expected) << c.x << (c.reversed ? " reversed" : "");
    // The press alone has set the value and opened the drag; the release only ends it.
    EXPECT_TRUE(host.slider.dragging());
    QTest::mouseRelease(&host.slider, Qt::LeftButton, Qt::NoModifier,
                        QPoint(int(c.x), host.trackY()));
    EXPECT_FALSE(host.slider.dragging());
  }
  SliderHost host(20, 0, 100, 5);
  QTest::mousePress(&host.slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, host.trackY()));
  // 400 px is twice the width and −50 px lies left of it. The event is sent to the slider
  // directly, so a point outside the widget still arrives.
  sliderDragTo(&host.slider, QPointF(400, host.trackY()), Qt::NoModifier);
  EXPECT_EQ(host.slider.value(), 100);
  sliderDragTo(&host.slider, QPointF(-50, host.trackY()), Qt::NoModifier);
  EXPECT_EQ(host.slider.value(), 0);
}

// A fine drag gives the starting value plus a tenth of the travel since the press. Alt and Shift
// must behave alike, so the whole sequence runs once for each.
TEST(ZVSliderTest, FineDragMovesATenthOfTheTravelFromTheDragStart) {
  for (Qt::KeyboardModifier fine : {Qt::AltModifier, Qt::ShiftModifier}) {
    SliderHost host(30, 0, 100, 1);
    QSignalSpy spy(&host.slider, &ZVSlider::edited);
    const int y = host.trackY();
    // Held from the start, the press does not jump to the pointer at 80 %.
    QTest::mousePress(&host.slider, Qt::LeftButton, fine, QPoint(160, y));
    EXPECT_EQ(host.slider.value(), 30);
    // 40 px is 20 % of the track: a tenth of that is 2.
    sliderDragTo(&host.slider, QPointF(200, y), fine);
    EXPECT_EQ(host.slider.value(), 32);
    // Letting go of the key follows the pointer again …
    sliderDragTo(&host.slider, QPointF(100, y), Qt::NoModifier);
    EXPECT_EQ(host.slider.value(), 50);
    // … and pressing it again measures from the value the drag started with, not from 50.
    sliderDragTo(&host.slider, QPointF(120, y), fine);
    // The pointer is 40 px left of the press at 160, which is −20 %, and a tenth of that is −2: 30
    // becomes 28. Measured from 50 at x = 100 it would be 51.
    EXPECT_EQ(host.slider.value(), 28);
    QTest::mouseRelease(&host.slider, Qt::LeftButton, fine, QPoint(120, y));
    // The three edits are 32, 50 and 28; neither the fine press nor the release reports one.
    EXPECT_EQ(spy.count(), 3);
  }
  // Reversed, moving right lowers the value.
  SliderHost host(30, 0, 100, 1, std::nullopt, true);
  QTest::mousePress(&host.slider, Qt::LeftButton, Qt::ShiftModifier, QPoint(100, host.trackY()));
  sliderDragTo(&host.slider, QPointF(140, host.trackY()), Qt::ShiftModifier);
  // 40 px to the right is again a tenth of 20 %, here taken away: 30 − 2.
  EXPECT_EQ(host.slider.value(), 28);
}

// The origin 50 is no multiple of the step 20, so a snapped result would be 40 or 60 and could not
// pass for it.
TEST(ZVSliderTest, DoubleClickRestoresTheNeutralValueUnsnapped) {
  SliderHost host(80, 0, 100, 20, 50);
  // 190 px is 95 %, far from the neutral value, so the result cannot come from the pointer's
  // position.
  const QPoint at(190, host.trackY());
  QTest::mouseDClick(&host.slider, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(host.slider.value(), 50);
  // A drag left open here would let the next pointer move replace the restored value.
  EXPECT_FALSE(host.slider.dragging());
}

// A slider whose numbers give no usable scale must ignore a press, a fine drag and a double click,
// and must still draw.
TEST(ZVSliderTest, DegenerateSlidersAreInert) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value, lo, hi, step;
  };
  // In order: an empty range, a range upside down, a step of zero, a step that is not a number, a
  // value that is not a number, an endless range and an infinite value.
  const Case cases[] = {
      {5, 10, 10, 1},  {5, 10, 0, 1},  {5, 0, 10, 0},   {5, 0, 10, nan},
      {nan, 0, 10, 1}, {5, 0, inf, 1}, {inf, 0, 10, 1},
  };
  for (const Case& c : cases) {
    SliderHost host(c.value, c.lo, c.hi, c.step);
    QSignalSpy spy(&host.slider, &ZVSlider::edited);
    EXPECT_FALSE(host.slider.usable());
    QTest::mousePress(&host.slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, host.trackY()));
    // Alt sends the move through the fine drag, which must be as inert as the plain press before
    // it.
    sliderDragTo(&host.slider, QPointF(20, host.trackY()), Qt::AltModifier);
    QTest::mouseRelease(&host.slider, Qt::LeftButton, Qt::NoModifier, QPoint(20, host.trackY()));
    QTest::mouseDClick(&host.slider, Qt::LeftButton, Qt::NoModifier, QPoint(20, host.trackY()));
    EXPECT_EQ(spy.count(), 0) << c.lo << "…" << c.hi << " step " << c.step;
    host.slider.grab();  // draws without a position
  }
}

// On −100…100 the value 50 sits at 150 px and the neutral tick at 100 px. The three samples are
// therefore the thumb, the middle of the fill at 125 and the bare track at 40.
TEST(ZVSliderTest, DrawsTrackFillTickAndThumb) {
  SliderHost host(50, -100, 100, 1);
  const QImage image = kitShot(host.slider, "zvslider");
  const int y = host.slider.trackRect().center().y();
  // The thumb at 75 % is the strong ink; the fill between the tick and the thumb is muted.
  EXPECT_LE(kitDistance(kitPixel(image, QPointF(150, y)), ZV::inkStrong()), 12);
  EXPECT_LE(kitDistance(kitPixel(image, QPointF(125, y)), ZV::inkMuted()), 40);
  // The fill starts at the tick and not at the left end, so left of 100 px the track keeps its own
  // colour.
  EXPECT_LE(kitDistance(kitPixel(image, QPointF(40, y)), ZV::surface3()), 40);
}

// Every section of a test shares one settings file in a temporary folder, which is how a state
// stored by one section reaches the next one built with the same key.
class ZVSectionTest : public ::testing::Test {
 protected:
  // Declared before `defaults`, whose path is made from it. Members are destroyed in reverse
  // order, so the settings are closed before the folder goes.
  zuntest::TempDir dir;
  QSettings defaults{QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat};
  // Counts the bodies made, so a test can tell a body that was never built from one that is merely
  // hidden.
  int built = 0;
  // Each call of the returned function makes a new label and adds one to `built`. It holds `this`,
  // so it must not outlive the fixture.
  ZVSection::Content content() {
    return [this] {
      ++built;
      return new QLabel("cuerpo");
    };
  }
};

TEST_F(ZVSectionTest, StoredStateBeatsDefaultOpen) {
  // Nothing is stored for "perfil" yet, so the `true` passed here decides.
  ZVSection fresh(defaults, "perfil", "camera", "Perfil", "", "", true, content());
  EXPECT_TRUE(fresh.isOpen());
  ASSERT_NE(fresh.body(), nullptr);
  fresh.resize(300, 200);
  fresh.show();
  QTest::mouseClick(fresh.titleButton(), Qt::LeftButton);
  EXPECT_FALSE(fresh.isOpen());
  EXPECT_EQ(fresh.body(), nullptr);  // a closed section has no body at all
  // The key is the section's own with "sec." in front, and the state reads as text.
  EXPECT_EQ(defaults.value("sec.perfil").toString(), "false");

  // A later launch keeps it closed although the caller now asks for it open; another key
  // keeps its own default.
  ZVSection again(defaults, "perfil", "camera", "Perfil", "", "", true, content());
  EXPECT_FALSE(again.isOpen());
  ZVSection other(defaults, "lente", "camera", "Lente", "", "", true, content());
  EXPECT_TRUE(other.isOpen());
  // Nothing is stored for "historial" either, so here the default alone keeps it closed.
  ZVSection closed(defaults, "historial", "clock", "Historial", "", "", false, content());
  EXPECT_FALSE(closed.isOpen());
  EXPECT_EQ(built, 2);  // `fresh` and `other`: closed sections never build their body
}

TEST_F(ZVSectionTest, OnlyTheTitleToggles) {
  auto* accessory = new ZVIconButton("plus", "Agregar");
  ZVSection section(defaults, "basicos", "sun", "Básicos", "3", "Ayuda", false, content(),
                    accessory);
  section.resize(320, 120);
  section.show();
  // The click below is placed from the title's geometry, which must be laid out first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
  QSignalSpy spy(&section, &ZVSection::toggled);
  QSignalSpy pressed(accessory, &QAbstractButton::clicked);
  // The free space between the title and the accessory, the accessory, the help symbol.
  const QPoint space(section.titleButton()->geometry().right() + 20, 17);
  // QTest hands a click to the widget it is given, so header, accessory and help symbol are each
  // named in turn.
  QTest::mouseClick(section.header(), Qt::LeftButton, Qt::NoModifier, space);
  QTest::mouseClick(accessory, Qt::LeftButton);
  QTest::mouseClick(section.helpSymbol(), Qt::LeftButton);
  EXPECT_EQ(spy.count(), 0);
  // The accessory keeps its own click: it was pressed once although the section did not toggle.
  EXPECT_EQ(pressed.count(), 1);
  EXPECT_FALSE(section.isOpen());
  QTest::mouseClick(section.titleButton(), Qt::LeftButton);
  EXPECT_TRUE(section.isOpen());
  ASSERT_NE(section.body(), nullptr);
  // Qt does not at once show a child added to a visible parent, so right after the click this
  // proves that the section shows its new body.
  EXPECT_TRUE(section.body()->isVisible());
  EXPECT_EQ(section.header()->height(), ZVSection::kHeaderHeight);
  kitShot(section, "zvsection");
}

// The help symbol is made on demand: an empty text makes none, the first real text creates it, a
// later one changes its tooltip, and an empty one then hides it.
TEST_F(ZVSectionTest, HelpChangesAfterwardsAndStaysLast) {
  ZVSection section(defaults, "lente", "camera", "Lente", "sin perfil", "", true, content());
  section.resize(320, 120);
  section.show();
  EXPECT_EQ(section.helpSymbol(), nullptr);
  section.setHelp("");
  EXPECT_EQ(section.helpSymbol(), nullptr);

  section.setHelp("Sigma 35mm");
  ASSERT_NE(section.helpSymbol(), nullptr);
  EXPECT_EQ(section.helpSymbol()->toolTip(), "Sigma 35mm");
  QApplication::processEvents();
  // The symbol has just joined a header already on screen. Activating the layout settles the
  // positions compared below.
  section.header()->layout()->activate();
  EXPECT_TRUE(section.helpSymbol()->isVisible());
  // Right of the trailing text, against the header's padding.
  const QLabel* trailing = section.header()->findChild<QLabel*>();
  ASSERT_NE(trailing, nullptr);
  EXPECT_GT(section.helpSymbol()->geometry().left(), trailing->geometry().right());
  // QRect::right() is the last pixel inside the rectangle, so one more gives the edge that should
  // meet the padding.
  EXPECT_EQ(section.helpSymbol()->geometry().right() + 1, 320 - ZVSection::kPadding);

  section.setHelp("Otra lente");
  EXPECT_EQ(section.helpSymbol()->toolTip(), "Otra lente");
  section.setHelp("");
  // The symbol is hidden, not taken away: the pointer is still there to be asked.
  EXPECT_FALSE(section.helpSymbol()->isVisible());
}

TEST_F(ZVSectionTest, LongTrailingTextGivesWayToTheTitle) {
  ZVSection section(defaults, "vector", "scope", "Vectorscopio",
                    QString::fromUtf8("línea de piel 123° y algo más largo todavía"), "Ayuda", true,
                    content());
  // The header never asks for more than the title, a short text and the help symbol.
  EXPECT_LT(section.minimumSizeHint().width(), 240);
  section.resize(240, 120);
  section.show();
  QApplication::processEvents();
  // The title keeps its full wish and the help symbol stays inside the padding, so the trailing
  // text is what has to shrink.
  EXPECT_GE(section.titleButton()->width(), section.titleButton()->sizeHint().width());
  EXPECT_LE(section.helpSymbol()->geometry().right() + 1, 240 - ZVSection::kPadding);
}

// The accent fill needs its own symbol colour, so `active` decides first and `dim` counts only
// when the button is not active.
TEST(PanelKitTest, ActiveBeatsDim) {
  struct Case {
    bool active, dim;
    QColor symbol;
  };
  const Case cases[] = {
      {true, true, ZV::onAccent()},
      {true, false, ZV::onAccent()},
      {false, true, ZV::inkFaint()},
      {false, false, ZV::ink()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZVIconButton::symbolColour(c.active, c.dim), c.symbol);
  }
  ZVIconButton both("chevron.down", "", true, true);
  both.resize(both.sizeHint());
  const QImage image = kitShot(both, "zviconbutton");
  // Measured in logical pixels, so the size is the same at every device pixel ratio.
  EXPECT_EQ(image.deviceIndependentSize(), QSizeF(26, 22));
  // Close to the left edge at half height the sample meets the button's fill, not the chevron.
  EXPECT_LE(kitDistance(kitPixel(image, QPointF(2, 11)), ZV::accent()), 2);
}

// A press is only reported. The box goes on drawing the value it was given until setOn changes it.
TEST(PanelKitTest, CheckReportsPressesAndDrawsTheCallersValue) {
  ZVCheck check(true);
  check.resize(check.sizeHint());
  check.show();
  QSignalSpy spy(&check, &QAbstractButton::clicked);
  // The reach around the box answers too.
  QTest::mouseClick(&check, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(check.on());  // the caller has not changed its value yet
  const QImage image = kitShot(check, "zvcheck");
  EXPECT_LE(kitDistance(kitPixel(image, QPointF(13, 13)), ZV::accent()), 2);
  check.setOn(false);
  // The same point as before, so the difference comes from setOn alone.
  EXPECT_GT(kitDistance(kitPixel(check.grab().toImage(), QPointF(13, 13)), ZV::accent()), 40);
}

// Hues a full turn apart are one colour: −330 + 360 = 30. A hue that is not a number gives an
// invalid colour rather than some default.
TEST(PanelKitTest, HueIsAnAngle) {
  EXPECT_EQ(HueSwatch::colour(0), HueSwatch::colour(360));
  EXPECT_EQ(HueSwatch::colour(30), HueSwatch::colour(-330));
  // Without this a function returning one colour for everything would pass the two lines above.
  EXPECT_NE(HueSwatch::colour(0), HueSwatch::colour(180));
  EXPECT_FALSE(HueSwatch::colour(std::nan("")).isValid());
  HueSwatch swatch(360);
  swatch.resize(swatch.sizeHint());
  const QImage image = kitShot(swatch, "hueswatch");
  EXPECT_LE(kitDistance(kitPixel(image, QPointF(7, 7)), HueSwatch::colour(0)), 1);
}

// The symbols are drawn side by side in one strip, one cell each, and the inked pixels of every
// cell are then counted against what `known` says of its name.
TEST(PanelKitTest, EverySectionSymbolDrawsAndAnUnknownNameDrawsNothing) {
  const QStringList names = {"camera.aperture",
                             "square.stack.3d.up",
                             "clock.arrow.circlepath",
                             "slider.horizontal.3",
                             "sparkles",
                             "crop",
                             "perspective",
                             "circle.grid.3x3",
                             "camera.metering.matrix",
                             "square.3.layers.3d.down.right",
                             "face.smiling",
                             "bandage",
                             "eyedropper.halffull",
                             "circle.hexagongrid",
                             "circle.lefthalf.filled.righthalf.striped.horizontal",
                             "point.topleft.down.to.point.bottomright.curvepath",
                             "scope",
                             "doc.on.doc",
                             "square.and.arrow.up",
                             "exclamationmark.triangle",
                             "chevron.down",
                             "chevron.right",
                             "info.circle",
                             "no.such.symbol"};
  constexpr int side = 40;
  QImage strip(side * names.size(), side, QImage::Format_RGB32);
  strip.fill(ZV::surface2());
  QPainter p(&strip);
  // The margin of 3 px keeps a symbol inside its cell: the second cell spans 40 to 80 and is drawn
  // from 43 to 77.
  for (int k = 0; k < names.size(); ++k) {
    PanelSymbols::draw(p, names[k], QRectF(k * side + 3, 3, side - 6, side - 6), ZV::inkStrong());
  }
  // Ended before the strip is kept and read, so no drawing is still under way.
  p.end();
  zuntest::keepCapture(strip, "panelsymbols");
  for (int k = 0; k < names.size(); ++k) {
    int inked = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = k * side; x < (k + 1) * side; ++x) {
        // The comparison adds 1 or 0. A pixel counts only when it is more than 60 from the
        // background, which leaves out faint edges.
        inked += kitDistance(strip.pixelColor(x, y), ZV::surface2()) > 60;
      }
    }
    // Checked both ways: a known name that leaves no ink fails, and so does an unknown one that
    // leaves some.
    EXPECT_EQ(inked > 12, PanelSymbols::known(names[k])) << names[k].toStdString();
  }
  // The loop only compares two answers with each other; this settles the unknown name by itself.
  EXPECT_FALSE(PanelSymbols::known("no.such.symbol"));
}

// `comma` chooses the function: decimalCommaFormat writes 1.5 as "1,5", formatValue keeps the
// point. Both turn "%%" into one percent sign and carry the text around the number through
// unchanged.
TEST(PanelKitTest, FormattersKeepToTheirPatterns) {
  struct Case {
    const char* format;
    double value;
    bool comma;
    const char* expected;
  };
  const Case cases[] = {
      {"%+.1f°", 1.5, true, "+1,5°"},     {"%.1f EV", 1.5, true, "1,5 EV"},
      {"%.2f %%", 0.8, true, "0,80 %"},   {"%.1f %%", 12.5, true, "12,5 %"},
      {"%+.2f", -0.3, true, "-0,30"},     {"%+.2f", -0.5, true, "-0,50"},
      {"%.0f %%", 100, false, "100 %"},   {"%.0f", 7.6, false, "8"},
      {"%.0f°", 15, false, "15°"},        {"±%.0f°", 20, false, "±20°"},
      {"%.1f", 1.25, false, "1.2"},        // as printf: an exact tie goes to the even digit
      {"%s %d %n", 3, false, "%s %d %n"},  // anything else is text, never read
  };
  for (const Case& c : cases) {
    const QString got =
        c.comma ? decimalCommaFormat(c.format, c.value) : formatValue(c.format, c.value);
    EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.format;
  }
}

}  // namespace
