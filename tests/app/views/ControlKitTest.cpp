// The control kit drawn offscreen: geometry from the widgets, colours from their pixels.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "AppTestSupport.h"
#include "theme/ZV.h"
#include "views/kit/SectionTitle.h"
#include "views/kit/Stars.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVToggle.h"

namespace {

// A host on a known background, so blended pixels have something definite under them.
class Host : public QWidget {
 public:
  // The fill takes its colour from the palette's Window role, so surface1 lies under every child.
  // The tests count on that colour wherever a control leaves its host showing, at rounded corners
  // and under half-transparent paint.
  explicit Host(QSize size) {
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, ZV::surface1());
    setPalette(palette);
    resize(size);
  }
  // ASSERT_TRUE works here because the function returns void. On failure it leaves only this
  // function: the calling test carries on, with the failure recorded.
  void showExposed() {
    show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(this));
  }
};

// The widget as drawn, also kept as a PNG for a person to look at.
QImage shot(QWidget& widget, const char* name = nullptr) {
  // RGB32 has no alpha channel, so every pixel reads back opaque and can be compared with ==
  // against an opaque theme colour.
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  if (name) {
    zuntest::keepCapture(image, QString("%1").arg(name));
  }
  return image;
}

// The point is in the image's own coordinates, so a position inside a child must have the child's
// pos() added when the host was drawn. Outside the image there is no valid colour to compare.
QColor at(const QImage& image, QPoint p) {
  return image.pixelColor(p);
}

// Source-over on an opaque background, channel by channel: a red of 200 at opacity 0.8 over a red
// of 100 gives 160 + 20 = 180. Rounding may differ from the painter's by one step, which is why
// callers allow a distance of 1.
QColor blend(const QColor& top, const QColor& under, double opacity) {
  return QColor::fromRgbF(top.redF() * opacity + under.redF() * (1 - opacity),
                          top.greenF() * opacity + under.greenF() * (1 - opacity),
                          top.blueF() * opacity + under.blueF() * (1 - opacity));
}

// The largest difference in any one channel, not a sum: (10, 20, 30) against (12, 25, 29) is 5.
// Alpha is ignored, and 0 means the same RGB colour.
int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

// The pixel of `area` nearest to `target`, and how near it is.
int nearest(const QImage& image, const QRect& area, const QColor& target) {
  // 255 is the largest distance there can be, so an empty area reports the worst match.
  int best = 255;
  // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in both loops.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      best = std::min(best, distance(image.pixelColor(x, y), target));
    }
  }
  return best;
}

// Reads the red channel alone, so the result only makes sense against another colour's red(), as
// every caller uses it. An empty area gives 0.
int brightest(const QImage& image, const QRect& area) {
  int best = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      best = std::max(best, image.pixelColor(x, y).red());
    }
  }
  return best;
}

}  // namespace

// --- Stars --------------------------------------------------------------------------------------

TEST(Stars, ATapReportsTheStarOrClearsTheRatingItShows) {
  zuntest::AppHome home;
  struct Case {
    int value;
    int star;
    int reported;
  };
  // A tap on the star equal to the value reports 0, and a tap on a different one reports that
  // star. Values outside 0 to 5 match no star, so with 7 even a tap on the fifth reports 5 and
  // does not clear.
  const Case cases[] = {{3, 3, 0}, {3, 5, 5}, {3, 1, 1}, {0, 1, 1}, {5, 5, 0},
                        {7, 1, 1}, {7, 3, 3}, {7, 5, 5}, {-1, 2, 2}};
  Host host({120, 40});
  // The host is the parent and deletes the control, so the raw pointer is valid for as long as the
  // host is.
  auto* stars = new Stars(0, 14, {}, &host);
  stars->move(10, 10);
  host.showExposed();
  for (const auto& c : cases) {
    std::vector<int> reports;
    stars->setValue(c.value);
    // The callback refers to this round's list, so it has to be replaced in each round before the
    // click.
    stars->setOnSet([&](int rating) { reports.push_back(rating); });
    // Both starRect and the click position are relative to the control, so its offset in the host
    // plays no part.
    QTest::mouseClick(stars, Qt::LeftButton, {}, stars->starRect(c.star).center());
    EXPECT_EQ(reports, std::vector<int>{c.reported}) << c.value << " tap " << c.star;
    // The control reports and leaves its value to the caller.
    EXPECT_EQ(stars->value(), c.value);
  }
}

TEST(Stars, ClicksOffTheStarsOrWithoutACallbackDoNothing) {
  zuntest::AppHome home;
  Host host({120, 40});
  auto* stars = new Stars(2, 14, {}, &host);
  stars->move(10, 10);
  host.showExposed();
  // Five stars of 14 px and four gaps of 1 px: 74 px wide.
  EXPECT_EQ(stars->size(), QSize(5 * 14 + 4, 14));
  // No callback is set yet: the click must neither crash nor change the value.
  QTest::mouseClick(stars, Qt::LeftButton, {}, stars->starRect(4).center());
  EXPECT_EQ(stars->value(), 2);

  std::vector<int> reports;
  stars->setOnSet([&](int rating) { reports.push_back(rating); });
  // The 1 px gap between stars 1 and 2, a right click, and a press on one star released on
  // another.
  QTest::mouseClick(stars, Qt::LeftButton, {}, QPoint(14, 7));
  QTest::mouseClick(stars, Qt::RightButton, {}, stars->starRect(4).center());
  QTest::mousePress(stars, Qt::LeftButton, {}, stars->starRect(1).center());
  QTest::mouseRelease(stars, Qt::LeftButton, {}, stars->starRect(4).center());
  // One check covers all three gestures above, since any of them would have left an entry in the
  // list.
  EXPECT_TRUE(reports.empty());
}

TEST(Stars, FilledUpToTheValueOutlinedAfterIt) {
  zuntest::AppHome home;
  for (const int size : {14, 28}) {
    // 7 is beyond the last star and must look like a full row, as every star from 1 to 5 is <= 7.
    for (const int value : {0, 3, 7}) {
      Host host({5 * size + 20, size + 20});
      auto* stars = new Stars(value, size, {}, &host);
      stars->move(10, 10);
      host.showExposed();
      const QImage image = shot(host, size == 28 && value == 3 ? "stars" : nullptr);
      for (int star = 1; star <= 5; ++star) {
        // The image is of the host while starRect is relative to the control, so the box is moved
        // by the control's position.
        const QRect box = stars->starRect(star).translated(stars->pos());
        // The sample sits a little below the middle of the box: integer division gives 1 px at
        // size 14 and 2 px at size 28.
        const QPoint centre = box.center() + QPoint(0, size / 10);
        SCOPED_TRACE(testing::Message()
                     << "size " << size << " value " << value << " star " << star);
        if (star <= value) {
          EXPECT_EQ(at(image, centre), ZV::inkStrong());
        } else {
          // An empty middle, an outline no brighter than its colour, and at a readable size
          // the colour itself.
          EXPECT_EQ(at(image, centre), ZV::surface1());
          EXPECT_LE(brightest(image, box), ZV::inkFaint().red());
          EXPECT_GT(brightest(image, box), ZV::surface1().red() + 40);
          if (size >= 28) {
            EXPECT_EQ(nearest(image, box, ZV::inkFaint()), 0);
          }
        }
      }
    }
  }
}

// --- SectionTitle -------------------------------------------------------------------------------

TEST(SectionTitle, KeepsItsHeightAndTopRuleWithOrWithoutTrailingText) {
  zuntest::AppHome home;
  for (const QString& trailing : {QString(), QString("1.234")}) {
    SCOPED_TRACE(trailing.toStdString());
    Host host({248, 120});
    auto* column = new QVBoxLayout(&host);
    // Without margins the title starts at (0, 0) and takes the full 248 px, which the fixed
    // coordinates below need.
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new SectionTitle("Cámaras", trailing);
    column->addWidget(title);
    // The stretch takes up the height left over, 120 - 34 = 86 px, so the title is not pulled
    // taller.
    column->addStretch();
    host.showExposed();
    // An assertion that stops the test, because every pixel position below assumes this exact
    // geometry.
    ASSERT_EQ(title->geometry(), QRect(0, 0, 248, 34));
    const QImage image =
        shot(*title, trailing.isEmpty() ? "section-title" : "section-title-trailing");

    // Stops at the first wrong pixel, so a missing rule gives one failure and not 248.
    for (int x = 0; x < 248; ++x) ASSERT_EQ(at(image, {x, 0}), ZV::line()) << x;
    EXPECT_EQ(at(image, {200, 33}), ZV::surface2());
    // The padding holds no text on either side; the title is drawn after the left one.
    const QRect left(0, 1, 12, 33), right(236, 1, 12, 33);
    // The areas start at row 1 to leave out the rule in row 0. A brightest pixel equal to the
    // background means nothing lighter was drawn there.
    EXPECT_EQ(brightest(image, left), ZV::surface2().red());
    EXPECT_EQ(brightest(image, right), ZV::surface2().red());
    EXPECT_GT(brightest(image, QRect(12, 1, 60, 33)), ZV::inkMuted().red());
    // The trailing text sits at the right end, in its muted colour.
    const QRect end(180, 1, 56, 33);
    // The area covers x 180 to 235 and ends where the right padding begins at 236. Left empty, it
    // also shows that the title does not reach that far.
    if (trailing.isEmpty()) {
      EXPECT_EQ(brightest(image, end), ZV::surface2().red());
    } else {
      EXPECT_GT(brightest(image, end), ZV::surface2().red() + 40);
      EXPECT_LE(brightest(image, end), ZV::inkMuted().red());
    }
  }
}

// --- ZVButton -----------------------------------------------------------------------------------

TEST(ZVButton, PrimaryAndOrdinaryLooks) {
  zuntest::AppHome home;
  struct Case {
    bool primary;
    QColor fill;
    QColor text;
  };
  for (const Case& c :
       {Case{true, ZV::accent(), ZV::onAccent()}, Case{false, ZV::surface2(), ZV::ink()}}) {
    SCOPED_TRACE(c.primary);
    Host host({200, 60});
    auto* button = new ZVButton("Aplicar", c.primary, &host);
    button->setFont(ZV::label());
    button->move(10, 10);
    host.showExposed();
    ASSERT_EQ(button->size(), button->sizeHint());
    const QImage image = shot(host, c.primary ? "button-primary" : "button");
    const QPoint origin = button->pos();
    // 5 px from the edge is inside the 10 px padding, and row 12 is the middle of the 24 px
    // height, so neither text nor a rounded corner can touch the sample.
    EXPECT_EQ(at(image, origin + QPoint(5, 12)), c.fill);
    EXPECT_EQ(at(image, origin + QPoint(button->width() - 5, 12)), c.fill);
    // Rounded corners show the background.
    EXPECT_EQ(at(image, origin), ZV::surface1());
    // The label in its colour, inside the padding.
    const QRect label = QRect(origin, button->size()).adjusted(10, 0, -10, 0);
    // Smoothed glyph edges mix ink and fill, so thin strokes may never reach the pure text colour;
    // 24 steps are allowed for that.
    EXPECT_LE(nearest(image, label, c.text), 24);
    // Looks at x 1 to 7 and y 4 to 19, clear of the corners. If only fill is there, the pixel
    // closest to the text colour is the fill itself, so the result equals the distance between the
    // two colours; any text in the padding would make it smaller.
    EXPECT_EQ(nearest(image, QRect(origin, QSize(8, 24)).adjusted(1, 4, 0, -4), c.text),
              distance(c.fill, c.text));
  }
}

TEST(ZVButton, WidthFollowsTheLabelHeightStays24) {
  zuntest::AppHome home;
  Host host({700, 100});
  auto* row = new QHBoxLayout(&host);
  auto* shortOne = new ZVButton("OK", true);
  auto* longOne = new ZVButton("Aplicar la plantilla IPTC a todas las fotos de la sesión", true);
  for (auto* b : {shortOne, longOne}) {
    // The same font as in the width measured below; with another one the exact comparison would
    // not hold.
    b->setFont(ZV::label());
    row->addWidget(b);
  }
  host.showExposed();
  shot(*longOne, "button-long");
  EXPECT_EQ(shortOne->height(), 24);
  EXPECT_EQ(longOne->height(), 24);
  // The ratio shows that the width really follows the text; the next check pins it down as the
  // text's advance plus 10 px of padding on each side.
  EXPECT_GT(longOne->width(), 4 * shortOne->width());
  EXPECT_EQ(longOne->width(),
            QFontMetrics(ZV::label()).horizontalAdvance(longOne->text()) + 2 * 10);
}

TEST(ZVButton, PressedShowsAt80Percent) {
  zuntest::AppHome home;
  Host host({200, 60});
  auto* button = new ZVButton("Abrir", true, &host);
  button->move(10, 10);
  host.showExposed();
  QSignalSpy clicks(button, &QAbstractButton::clicked);
  const QPoint fill = button->pos() + QPoint(5, 12);

  // Press and release are sent apart so that the picture is taken while the button is held down.
  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  ASSERT_TRUE(button->isDown());
  const QImage pressed = shot(host, "button-pressed");
  EXPECT_LE(distance(at(pressed, fill), blend(ZV::accent(), ZV::surface1(), 0.8)), 1);
  // Released inside the button, the press counts as one click, and the full accent must come back.
  QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(at(shot(host, "button-primary"), fill), ZV::accent());
}

// A disabled button, primary or not, shows the ordinary look at 40 % opacity (never the
// accent), ignores clicks, and looks itself again once enabled.
TEST(ZVButton, DisabledIsDimmedWithoutTheAccentAndIgnoresClicks) {
  zuntest::AppHome home;
  for (const bool primary : {true, false}) {
    SCOPED_TRACE(primary);
    Host host({200, 60});
    auto* button = new ZVButton("Archivar", primary, &host);
    button->setFont(ZV::label());
    button->move(10, 10);
    host.showExposed();
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    const QPoint fill = button->pos() + QPoint(5, 12);
    const QRect label = QRect(button->pos(), button->size()).adjusted(10, 0, -10, 0);

    button->setEnabled(false);
    const QImage disabled = shot(host, primary ? "button-primary-disabled" : "button-disabled");
    // The fill at 40 % over the host's background; 1 step is left for rounding.
    EXPECT_LE(distance(at(disabled, fill), blend(ZV::surface2(), ZV::surface1(), 0.4)), 1);
    // The label is there, dimmed; nothing of the accent, nothing as bright as the enabled ink.
    const QColor dimInk = blend(ZV::ink(), blend(ZV::surface2(), ZV::surface1(), 0.4), 0.4);
    EXPECT_LE(nearest(disabled, label, dimInk), 24);
    // The accent is looked for over the whole button, so a leftover edge or corner would be found
    // too; the full ink only where the label is.
    EXPECT_GT(nearest(disabled, QRect(button->pos(), button->size()), ZV::accent()), 60);
    EXPECT_GT(nearest(disabled, label, ZV::ink()), 60);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks.count(), 0);

    button->setEnabled(true);
    EXPECT_EQ(at(shot(host), fill), primary ? ZV::accent() : ZV::surface2());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    // The count is 1 and not 2 because the click made while disabled was never delivered.
    EXPECT_EQ(clicks.count(), 1);
  }
}

// --- ZVToggle -----------------------------------------------------------------------------------

TEST(ZVToggle, OutlineAloneWhenOffAccentSquareWhenOn) {
  zuntest::AppHome home;
  Host host({200, 40});
  auto* toggle = new ZVToggle("Recorte", &host);
  toggle->move(10, 10);
  host.showExposed();
  EXPECT_EQ(toggle->height(), 20);
  // The text's fractional advance rounded up, and a pixel so it is never elided at its hint.
  EXPECT_EQ(toggle->width(),
            14 + 8 + int(std::ceil(QFontMetricsF(ZV::label()).horizontalAdvance("Recorte"))) + 1);
  // (20 - 14) / 2 = 3 px above and below the box.
  const QPoint box = toggle->pos() + QPoint(0, 3);  // the 14 px box, centred in 20

  const QImage off = shot(host, "toggle-off");
  EXPECT_EQ(at(off, box + QPoint(0, 7)), ZV::lineControl());   // left side of the outline
  EXPECT_EQ(at(off, box + QPoint(13, 7)), ZV::lineControl());  // right side
  EXPECT_EQ(at(off, box + QPoint(7, 0)), ZV::lineControl());   // top
  EXPECT_EQ(at(off, box + QPoint(7, 7)), ZV::surface1());
  EXPECT_EQ(at(off, box + QPoint(3, 7)), ZV::surface1());
  // The label starts at x 22, after the 14 px box and the 8 px gap.
  EXPECT_GT(brightest(off, QRect(toggle->pos() + QPoint(22, 0), QSize(40, 20))),
            ZV::surface1().red() + 80);

  toggle->setChecked(true);
  const QImage on = shot(host, "toggle-on");
  EXPECT_EQ(at(on, box + QPoint(0, 7)), ZV::lineControl());
  // The accent square covers 3 to 10 in both directions, 8 px, and the samples touch each of its
  // sides and its middle.
  for (const QPoint p : {QPoint(3, 7), QPoint(7, 7), QPoint(10, 7), QPoint(7, 3), QPoint(7, 10)}) {
    EXPECT_EQ(at(on, box + p), ZV::accent()) << p.x() << "," << p.y();
  }
  // The pixels just outside that square, 2 and 11, still show the background, so the square stays
  // clear of the outline at 0 and 13.
  for (const QPoint p : {QPoint(2, 7), QPoint(11, 7), QPoint(7, 2), QPoint(7, 11)}) {
    EXPECT_EQ(at(on, box + p), ZV::surface1()) << p.x() << "," << p.y();
  }
}

TEST(ZVToggle, AClickOnTheBoxOrTheLabelFlipsOnce) {
  zuntest::AppHome home;
  Host host({200, 40});
  auto* toggle = new ZVToggle("Recorte", &host);
  toggle->move(10, 10);
  host.showExposed();
  QSignalSpy flips(toggle, &QAbstractButton::toggled);
  // 4 px from the right end is well inside the label, far from the box, so this shows that the
  // text is part of the click area.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(toggle->width() - 4, 10));  // label
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(flips.count(), 1);
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(7, 10));  // box
  EXPECT_FALSE(toggle->isChecked());
  // Must hold before the entries are read by index below. Each entry holds the signal's arguments,
  // here the new checked state.
  ASSERT_EQ(flips.count(), 2);
  EXPECT_EQ(flips.at(0).at(0).toBool(), true);
  EXPECT_EQ(flips.at(1).at(0).toBool(), false);
}
