// The wordmark, the arcs, the empty state and the key sheet drawn offscreen.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "theme/ZV.h"
#include "views/BrandArcs.h"
#include "views/BrandWordmark.h"
#include "views/EmptyState.h"
#include "views/KeyboardCheatSheet.h"
#include "views/kit/ZVButton.h"

namespace fs = std::filesystem;

namespace {

// Checks four small widgets twice over: by the geometry, text and fonts they report, and by the
// pixels of a grab. Host supplies a window of one known colour; a test adds its widget as a child,
// shows the host and reads the picture that shot returns, with isAccent and coverage telling ink
// from background. The child has to exist before showExposed, since Qt shows a parent's present
// children with it but leaves later ones hidden. The empty state is its own window, and its
// fixture replaces the folder panel with a counted, preset answer.
class Host : public QWidget {
 public:
  Host(QSize size, const QColor& background) {
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
    resize(size);
  }
  // A fatal assertion returns only from the function it stands in and needs that function to be
  // void, so after a failure here the calling test still runs on.
  void showExposed() {
    show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(this));
  }
};

// RGB32 drops the alpha channel, so a pixel compares equal to an opaque theme colour. Tests index
// the image with widget coordinates, which holds at a device pixel ratio of 1.
QImage shot(QWidget& widget, const char* name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, QString("%1").arg(name));
  return image;
}

bool isAccent(const QColor& c) {
  // Greys have red and blue nearly equal: (200, 200, 195) differs by 5 and fails, while a warm
  // (200, 120, 60) differs by 140 and passes.
  return c.red() - c.blue() > 40;
}

// How much of a pixel a stroke of `ink` covers over `under`, 0 to 1, from its red channel.
double coverage(const QColor& pixel, const QColor& ink, const QColor& under) {
  // Linear between the two colours: with under 30 and ink 50, a pixel of 40 gives 0.5. The two
  // reds must differ, or this divides by zero.
  return double(pixel.red() - under.red()) / (ink.red() - under.red());
}

}  // namespace

// --- Wordmark -------------------------------------------------------------------------------

TEST(BrandWordmark, NameBegins82InCentredWithTheSquareAtItsTopRight) {
  zuntest::AppHome home;
  const QFont font = BrandWordmark::nameFont();
  EXPECT_EQ(font.pixelSize(), 19);
  EXPECT_EQ(font.weight(), QFont::DemiBold);
  // -0.3 is -19.2 steps of 1/64, so the value read back is a neighbouring whole step, less than
  // one step away.
  EXPECT_NEAR(font.letterSpacing(), -0.3, 1.0 / 64);  // kept in 1/64 px
  EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
  if (!QFontDatabase::families().contains("Geist")) {
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  }

  Host host({196, 60}, ZV::surface0());
  auto* mark = new BrandWordmark(&host);
  host.showExposed();
  ASSERT_EQ(mark->size(), QSize(196, 60));
  const QImage image = shot(host, "wordmark");

  // Bounds of the name's ink and of the square's pure accent.
  QRect ink, square;
  // Uniting with a null rectangle gives the other one, so the first matching pixel starts the
  // bounds and later ones stretch them.
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 196; ++x) {
      const QColor c = image.pixelColor(x, y);
      // Exact equality takes only fully covered pixels. A square off the pixel grid would have
      // blended edges and fail the 6 by 6 check below.
      if (c == ZV::accent()) square |= QRect(x, y, 1, 1);
      // The margin of 60 leaves out faint antialiased edges, and the accent test keeps the square
      // from widening the name's bounds.
      if (!isAccent(c) && c.red() > ZV::surface0().red() + 60) ink |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_GE(ink.left(), 82);
  EXPECT_LE(ink.left(), 84);
  EXPECT_NEAR((ink.top() + ink.bottom()) / 2.0, 30, 4);
  EXPECT_EQ(mark->nameRect().left(), 82);
  EXPECT_NEAR(mark->nameRect().center().y(), 30, 0.5);
  EXPECT_LE(ink.right(), std::ceil(mark->nameRect().right()));

  // A whole 6 px square 3 to 9 px past the name's box and 2 to 8 px below its top.
  EXPECT_EQ(square.size(), QSize(6, 6));
  EXPECT_EQ(QRectF(square), mark->squareRect());
  // The name's box may end on a fraction while the square sits on whole pixels: an end at 150.3
  // asks for 153.3, and 153 passes.
  EXPECT_NEAR(square.left(), mark->nameRect().right() + 3, 0.5);
  EXPECT_NEAR(square.top(), mark->nameRect().top() + 2, 0.5);
  EXPECT_GT(square.left(), ink.right());
}

// --- Arcs -----------------------------------------------------------------------------------

TEST(BrandArcs, CentredAt184AndTwoBelowTheBottomInAnyHeight) {
  zuntest::AppHome home;
  // The colour of a fully covered arc pixel: surface2 at 55% over surface0. Only red is filled in,
  // as coverage reads nothing else; reds of 60 over 20 would give 42.
  const QColor ink = [] {
    QColor c = ZV::surface2();
    const QColor under = ZV::surface0();
    return QColor::fromRgbF(c.redF() * 0.55 + under.redF() * 0.45, 0, 0);
  }();
  // Two heights show that the centre follows the bottom edge: y is 62 in the first and 102 in the
  // second.
  for (const int height : {60, 100}) {
    SCOPED_TRACE(height);
    Host host({600, height}, ZV::surface0());
    auto* arcs = new BrandArcs(&host);
    arcs->resize(host.size());
    host.showExposed();
    EXPECT_EQ(arcs->centre(), QPointF(184, height + 2));
    const QImage image = shot(host, height == 60 ? "arcs" : "arcs-tall");

    // Straight above the centre only the smallest arc crosses: a 1 px stroke whose middle
    // lies 34 px above the centre.
    double total = 0, weighted = 0;
    // Summed coverage gives the stroke's thickness, and the mean of the pixel middles weighted by
    // it gives its position finer than a pixel. At height 60, rows 27 and 28 half covered give a
    // total of 1 and a middle of 28, which is 62 - 34.
    for (int y = 0; y < height; ++y) {
      const double c = coverage(image.pixelColor(184, y), ink, ZV::surface0());
      total += c;
      weighted += c * (y + 0.5);
    }
    EXPECT_NEAR(total, 1.0, 0.15);
    EXPECT_NEAR(weighted / total, height + 2 - 34, 0.2);

    // Mirror images about x = 184, every arc and every row.
    for (int y = 0; y < height; ++y) {
      // The axis x = 184 is the border between columns 183 and 184, so k = 0 pairs those two and k
      // = 183 pairs 0 with 367. A difference of 1 allows for rounding.
      for (int k = 0; k < 184; ++k) {
        ASSERT_LE(std::abs(image.pixelColor(183 - k, y).red() - image.pixelColor(184 + k, y).red()),
                  1)
            << k << "," << y;
      }
    }
  }
}

// The range follows from a radius of 110 about (184, 62). The middle of row 0 is 61.5 above the
// centre, so the arc is 91.2 to the left, at 92.8; row 59 is 2.5 above, which puts it at 74.0.
TEST(BrandArcs, InA60PxBarTheSecondArcCrossesNear74To93) {
  zuntest::AppHome home;
  Host host({400, 60}, ZV::surface0());
  auto* arcs = new BrandArcs(&host);
  arcs->resize(host.size());
  host.showExposed();
  EXPECT_TRUE(arcs->testAttribute(Qt::WA_TransparentForMouseEvents));
  const QImage image = arcs->grab().toImage();
  // Where a row is touched left of the smallest arc: the 110 px arc, between 74 and 94.
  for (const int y : {0, 59}) {
    std::vector<int> touched;
    // Stopping at 140 keeps the smallest arc out: with its radius of 34 it comes no further left
    // than 150.
    for (int x = 0; x < 140; ++x) {
      if (image.pixelColor(x, y).red() > ZV::surface0().red()) touched.push_back(x);
    }
    // Must be fatal, because front and back of an empty vector are undefined.
    ASSERT_FALSE(touched.empty()) << y;
    EXPECT_GE(touched.front(), 73) << y;
    EXPECT_LE(touched.back(), 94) << y;
  }
}

// --- Empty state ----------------------------------------------------------------------------

class EmptyStateTest : public testing::Test {
 protected:
  zuntest::AppHome home;
  int panels = 0;
  // Empty stands for a cancelled panel.
  std::optional<fs::path> answer;

  std::unique_ptr<AppModel> start() {
    AppModel::Hooks hooks;
    // The hook reads answer when the panel is asked for, not when the model starts. It captures
    // the fixture, which outlives the model held by each test body.
    hooks.chooseFolderPanel = [this](const QString&, const QString&) {
      ++panels;
      return answer;
    };
    return zuntest::startModel({}, hooks);
  }
};

TEST_F(EmptyStateTest, TitleLineAndPrimaryButtonCentredOnIron) {
  auto model = start();
  EmptyState view(*model);
  view.resize(800, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage image = shot(view, "empty-state");

  EXPECT_EQ(view.titleLabel()->text(), "Sin fotos abiertas");
  EXPECT_EQ(view.titleLabel()->font(), ZV::display());
  EXPECT_EQ(view.messageLabel()->text(), "Abrí la carpeta de una sesión para empezar a elegir.");
  EXPECT_EQ(view.messageLabel()->font(), ZV::body());
  EXPECT_EQ(view.openButton()->text(), "Abrir carpeta…  Ctrl+O");
  EXPECT_EQ(view.openButton()->font(), ZV::label());
  EXPECT_TRUE(view.openButton()->primary());
  // The label only names Ctrl+O. If the button also owned the key, a second binding elsewhere
  // would make it ambiguous to Qt.
  EXPECT_TRUE(view.openButton()->shortcut().isEmpty());
  EXPECT_EQ(view.findChildren<QAbstractButton*>().size(), 1);

  // One centred column, 16 px between its items, in the middle of the space.
  const QRect title = view.titleLabel()->geometry();
  const QRect message = view.messageLabel()->geometry();
  const QRect button = view.openButton()->geometry();
  for (const QRect& r : {title, message, button}) EXPECT_NEAR(r.center().x(), 400, 1);
  // QRect::bottom is the last row inside, hence the extra 1: a title ending on row 99 and a
  // message starting on row 116 are 16 px apart.
  EXPECT_EQ(message.top() - title.bottom() - 1, 16);
  EXPECT_EQ(button.top() - message.bottom() - 1, 16);
  EXPECT_NEAR((title.top() + button.bottom()) / 2.0, 300, 1);
  EXPECT_EQ(button.height(), 24);

  EXPECT_EQ(image.pixelColor(5, 5), ZV::canvasIron());
  EXPECT_EQ(image.pixelColor(795, 595), ZV::canvasIron());
  EXPECT_EQ(image.pixelColor(button.left() + 4, button.center().y()), ZV::accent());
}

TEST_F(EmptyStateTest, ACancelledPanelChangesNothing) {
  auto model = start();
  const QString status = model->status();
  EmptyState view(*model);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTest::mouseClick(view.openButton(), Qt::LeftButton);
  // Lets queued events run first, so a change that arrives late would be caught too.
  zuntest::processEvents();
  EXPECT_EQ(panels, 1);
  EXPECT_FALSE(model->session());
  EXPECT_EQ(model->status(), status);
  EXPECT_TRUE(model->images().empty());
}

TEST_F(EmptyStateTest, AChosenFolderOpensAsTheSession) {
  const fs::path folder = home / "Boda Pérez";
  fs::create_directories(folder);
  zuntest::TestCr2{}.write(folder / "IMG_0001.CR2");
  answer = folder;
  auto model = start();
  EmptyState view(*model);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTest::mouseClick(view.openButton(), Qt::LeftButton);
  EXPECT_EQ(panels, 1);
  // The session must exist as soon as the click returns; the name and the photo count are read
  // only after settle.
  ASSERT_TRUE(model->session());
  ASSERT_TRUE(zuntest::settle(*model));
  EXPECT_EQ(model->folderName(), "Boda Pérez");
  EXPECT_EQ(model->images().size(), 1u);
}

// --- Keyboard cheat sheet -------------------------------------------------------------------

TEST(KeyboardCheatSheet, SixteenRowsInOrderWithTheirTwoSpaceGaps) {
  const std::pair<const char16_t*, const char16_t*> expected[] = {
      {u"1\u20135  0", u"estrellas \u00b7 borrar"},
      {u"P  X  U", u"elegir \u00b7 rechazar \u00b7 quitar"},
      {u"6\u20139", u"rojo \u00b7 amarillo \u00b7 verde \u00b7 azul"},
      {u"\u2190 \u2192 \u2191 \u2193", u"moverse"},
      {u"E  G  espacio", u"lupa \u00b7 grilla \u00b7 alternar"},
      {u"C", u"comparar 2\u20134 (\u2190\u2192 principal, \u232b saca)"},
      {u"K", u"keyword grupo"},
      {u"N", u"cajas de caras"},
      {u"R  \\", u"revelar \u00b7 antes/despu\u00e9s"},
      {u"Z", u"zoom 1:1 en el foco"},
      {u"A", u"punto de foco"},
      {u"D", u"segunda pantalla"},
      {u"S  \u21e7S", u"referencia \u00b7 igualar hora"},
      {u"Ctrl+clic \u21e7clic Ctrl+A", u"seleccionar varias"},
      {u"Ctrl++  Ctrl+\u2212", u"tama\u00f1o de miniaturas"},
      {u"Tab", u"paneles"},
  };
  const auto& rows = KeyboardCheatSheet::rows();
  // Fatal because the loop indexes expected by the size of rows, and a seventeenth row would read
  // past the array.
  ASSERT_EQ(rows.size(), 16u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].key, QString::fromUtf16(expected[i].first)) << i + 1;
    EXPECT_EQ(rows[i].description, QString::fromUtf16(expected[i].second)) << i + 1;
  }
}

TEST(KeyboardCheatSheet, KeysIn96PxColumnDescriptionsAllStartAtOneX) {
  zuntest::AppHome home;
  Host host({248, 600}, ZV::surface1());
  auto* sheet = new KeyboardCheatSheet(&host);
  sheet->setFixedWidth(248);
  // heightForWidth is -1 for a widget whose layout doesn't depend on width; the size hint then
  // serves instead.
  sheet->resize(248, sheet->heightForWidth(248) > 0 ? sheet->heightForWidth(248)
                                                    : sheet->sizeHint().height());
  // The host takes the sheet's height before it is shown, so no row is clipped in the capture.
  host.resize(248, sheet->height());
  host.showExposed();
  shot(host, "cheat-sheet");

  const auto& rows = KeyboardCheatSheet::rows();
  // Chosen so that the first row passes the same check as the rest: 8 + 1 + 3 demands a top of at
  // least 12, the upper margin.
  int lastBottom = 12 - 3 - 1;
  for (int i = 0; i < int(rows.size()); ++i) {
    SCOPED_TRACE(i + 1);
    const QLabel* key = sheet->keyLabel(i);
    const QLabel* description = sheet->descriptionLabel(i);
    EXPECT_EQ(key->text(), rows[i].key);
    EXPECT_EQ(description->text(), rows[i].description);
    EXPECT_EQ(key->font(), ZV::tag());
    EXPECT_EQ(description->font(), ZV::caption());
    EXPECT_EQ(key->palette().color(QPalette::WindowText), ZV::inkStrong());
    EXPECT_EQ(description->palette().color(QPalette::WindowText), ZV::inkMuted());
    EXPECT_EQ(key->geometry().left(), 12);
    EXPECT_EQ(key->width(), 96);
    EXPECT_EQ(description->geometry().left(), 12 + 96 + 8);
    EXPECT_LE(description->geometry().right(), 248 - 12 - 1);
    // Rows in order, 3 px apart at the least (a wrapped text makes its row taller).
    const int top = std::min(key->geometry().top(), description->geometry().top());
    // With the previous row ending at 30, this one may start at 34 at the earliest, leaving 31 to
    // 33 free. The higher top and the lower bottom of the two labels count, as their heights can
    // differ.
    EXPECT_GE(top, lastBottom + 1 + 3);
    lastBottom = std::max(key->geometry().bottom(), description->geometry().bottom());
  }
}
