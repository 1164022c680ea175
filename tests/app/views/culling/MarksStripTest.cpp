// The marks strip of the top bar over a session of four photos, drawn offscreen.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "theme/ZV.h"
#include "views/culling/MarksStrip.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

// Checks the star, pick and label strip by driving a real model and reading back pixels, sizes,
// help texts and ratings. Each test writes small CR2 files into a temporary home, starts a model
// on them with analysis replaced by an empty hook, and waits for it to settle. A shown host window
// then lays out the strip, which shares that model with the test. Changes go in through the model
// or as mouse clicks at the rectangles the strip reports, and come out through the model's images
// and the grabbed picture.
std::unique_ptr<AppModel> openShoot(const AppHome& home, int count) {
  const fs::path folder = home / "boda";
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32], date[32];
    std::snprintf(name, sizeof name, "IMG_%d.CR2", i);
    // The index becomes the minute, so photo 3 is taken at 10:03:00 and capture order matches name
    // order; past 59 it would no longer be a valid time.
    std::snprintf(date, sizeof date, "2024:03:09 10:%02d:00", i);
    TestCr2 photo;
    photo.date = date;
    photo.write(folder / name);
  }
  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};
  auto model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(settle(*model));
  return model;
}

// The strip in a host, as the top bar holds it.
struct Host {
  QWidget window;
  MarksStrip* strip;
  explicit Host(AppModel& model) {
    window.resize(240, 40);
    auto* layout = new QHBoxLayout(&window);
    // The window is the strip's parent and deletes it, so the pointer is valid only as long as the
    // host lives.
    strip = new MarksStrip(model, &window);
    layout->addWidget(strip);
    // The stretch takes the spare width of the 240 pixels, leaving the strip at its own width,
    // which the tests measure.
    layout->addStretch();
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

QImage shot(QWidget& widget, const char* name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, QString("%1").arg(name));
  return image;
}

// The tolerance is inclusive and applies to each channel separately: 100 against 112 matches, 100
// against 113 does not.
bool near(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether star n is drawn lit: its centre in the accent.
bool lit(const QImage& image, const MarksStrip& strip, int n) {
  // Widget coordinates index the image directly, which holds for a grab at a device pixel ratio of
  // 1.
  return near(image.pixelColor(strip.starRect(n).center()), ZV::accent());
}

void clickStar(MarksStrip& strip, int n) {
  QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.starRect(n).center());
}

}  // namespace

TEST(MarksStrip, StarsShowTheCurrentRatingAndRateTheTargets) {
  AppHome home;
  auto model = openShoot(home, 4);
  model->setCurrent(0);
  model->rate(3);
  Host host(*model);
  MarksStrip& strip = *host.strip;
  EXPECT_EQ(strip.size(), QSize(MarksStrip::kPadding * 2 + 5 * 18 + 4, 28));

  const QImage three = shot(strip, "marks-three");
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(lit(three, strip, n), n <= 3) << n;
  EXPECT_EQ(three.pixelColor(strip.width() / 2, 1), ZV::surface2());

  struct Click {
    int star;
    int64_t rating;
  };
  // The lit star of the rating clears it; any other star sets it.
  const Click clicks[] = {{3, 0}, {1, 1}, {5, 5}, {5, 0}};
  for (const Click& c : clicks) {
    clickStar(strip, c.star);
    EXPECT_EQ(model->images()[0].rating, c.rating) << "star " << c.star;
    const QImage now = strip.grab().toImage();
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(lit(now, strip, n), n <= c.rating) << n;
  }

  // With a selection, a star rates every target, the current photo included.
  model->setSelection({1, 2});
  clickStar(strip, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(model->images()[size_t(i)].rating, 4) << i;
  EXPECT_EQ(model->images()[3].rating, 0);
  EXPECT_EQ(strip.helpAt(strip.starRect(2).center()),
            "Estrellas de esta foto (teclas 1 a 5; 0 las quita)");
}

TEST(MarksStrip, SignsAndDotFollowPickAndLabelAndOnlyShow) {
  AppHome home;
  auto model = openShoot(home, 2);
  model->setCurrent(0);
  Host host(*model);
  MarksStrip& strip = *host.strip;
  // Measured before any pick or label is set, as the baseline for the widths below.
  const int bare = strip.width();

  struct Case {
    const char* what;
    std::optional<std::string> pick;
    std::optional<std::string> label;
    int width;  // beyond the bare strip
    QString pickHelp, rejectHelp, dotHelp;
  };
  // The extra widths add up to 20 and 40; a label without a colour adds none, and the last case
  // proves the strip shrinks back.
  const std::vector<Case> cases{
      {"chosen", "pick", std::nullopt, 8 + 12, "Elegida (P)", "", ""},
      {"rejected and blue", "reject", "Blue", 8 + 13 + 8 + 11, "", "Rechazada (X)",
       "Etiqueta: Azul"},
      {"a label without colour", std::nullopt, "Orange", 0, "", "", ""},
      {"nothing", std::nullopt, std::nullopt, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    model->update(0, [&](ZunCore::CatalogImage& r) {
      r.pick = c.pick;
      r.label = c.label;
    });
    // Qt applies layout changes through posted events, so these must run before the width is read.
    processEvents();
    EXPECT_EQ(strip.width() - bare, c.width) << c.what;
    EXPECT_EQ(strip.helpAt(strip.pickRect().center()), c.pickHelp) << c.what;
    EXPECT_EQ(strip.helpAt(strip.rejectRect().center()), c.rejectHelp) << c.what;
    EXPECT_EQ(strip.helpAt(strip.dotRect().center()), c.dotHelp) << c.what;
    if (c.pick == "reject") {
      const QImage image = shot(strip, "marks-reject");
      const QRect sign = strip.rejectRect();
      EXPECT_TRUE(near(image.pixelColor(sign.left() + 3, sign.center().y()), ZV::danger()));
      EXPECT_TRUE(near(image.pixelColor(strip.dotRect().center()), ZV::labelColors().at("Blue")));
    }

    // Clicking a sign or the dot changes nothing.
    const auto before = model->images()[0];
    for (const QRect& r : {strip.pickRect(), strip.rejectRect(), strip.dotRect()}) {
      // An absent sign has an empty rectangle, whose centre is no meaningful place to click.
      if (!r.isEmpty()) QTest::mouseClick(&strip, Qt::LeftButton, {}, r.center());
    }
    EXPECT_EQ(model->images()[0].pick, before.pick) << c.what;
    EXPECT_EQ(model->images()[0].label, before.label) << c.what;
  }

  // Chosen, rated 2 and labelled red: the strip as the top bar shows it.
  model->update(0, [](ZunCore::CatalogImage& r) {
    r.pick = "pick";
    r.label = "Red";
    r.rating = 2;
  });
  processEvents();
  shot(strip, "marks-pick-red");
}

TEST(MarksStrip, WithoutACurrentPhotoDrawsNothingAndIgnoresClicks) {
  AppHome home;
  auto model = openShoot(home, 2);
  model->setCurrent(1);
  Host host(*model);
  MarksStrip& strip = *host.strip;
  model->setCurrent(std::nullopt);
  QImage image(strip.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // DrawChildren alone leaves out the window background that render paints by default, so any
  // pixel that is not transparent was drawn by the strip itself.
  strip.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
  }
  EXPECT_EQ(strip.helpAt(strip.starRect(2).center()), "");
  // Selected photos would be targets of a rating; the strip has none to give without a photo.
  model->setSelection({0, 1});
  clickStar(strip, 3);
  EXPECT_EQ(model->images()[0].rating, 0);
  EXPECT_EQ(model->images()[1].rating, 0);
}
