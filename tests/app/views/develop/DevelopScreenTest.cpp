// The develop screen in the window, end to end on a real camera file: R shows the developed
// photo and its histogram, \ the photo before its settings, J the clipping patterns.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <array>
#include <filesystem>
#include <functional>
#include <vector>

#include "AppTestSupport.h"
#include "Fixtures.h"
#include "TestPhotos.h"
#include "develop/DevelopModel.h"
#include "develop/DevelopTestSupport.h"
#include "model/KeyPress.h"
#include "theme/ZV.h"
#include "views/ContentView.h"
#include "views/develop/DevelopHistogramHeader.h"
#include "views/develop/DevelopView.h"
#include "views/develop/HistogramView.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

KeyPress screenKey(const char* chars) {
  KeyPress k;
  k.chars = QString::fromUtf8(chars);
  return k;
}

// A camera file whose left half is blown out (every photosite at the white level) and whose
// right half is a dim grey.
void writeBlownDng(const fs::path& path) {
  const int64_t w = 240, h = 160;
  std::vector<uint16_t> mosaic(size_t(w * h));
  for (int64_t y = 0; y < h; ++y) {
    // The right half a midtone of the default look: at 3000 the default curve lifted one of its
    // channels to white, and the warning striped it too.
    for (int64_t x = 0; x < w; ++x) mosaic[size_t(y * w + x)] = x < w / 2 ? 15000 : 1500;
  }
  writeTestDng(path, mosaic, w, h);
}

struct ScreenShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ContentView> view;

  // `more` writes further photos into the shoot before it is opened.
  explicit ScreenShoot(bool withFixture, const std::function<void(const fs::path&)>& more = {}) {
    fs::create_directories(folder);
    if (withFixture) linkFixture("raw/canon-eos-30d_IMG_5952.CR2", folder / "IMG_5952.CR2");
    writeBlownDng(folder / "quemada.dng");
    if (more) more(folder);
    model = startWithoutPasses(folder);
    view = std::make_unique<ContentView>(*model);
    view->resize(1440, 900);
    view->show();
  }
  DevelopModel& dev() { return model->develop(); }
  // The photo of `name` open in develop and rendered.
  bool develop(const std::string& name) {
    model->setCurrent(indexOf(*model, name));
    if (!model->handleKey(screenKey("r"))) return false;
    return rendered();
  }
  bool rendered() {
    return waitUntil([&] {
      return dev().texture() && !dev().loading() && !dev().rendering() && !dev().isPlaceholder();
    });
  }
  QImage shot(QWidget* w, const char* name) {
    processEvents();
    QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    zuntest::keepCapture(image, QString("%1").arg(name));
    return image;
  }
};

double meanLevel(const QImage& image, const QRect& r) {
  double sum = 0;
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      sum += qGray(image.pixel(x, y));
      ++n;
    }
  }
  return n ? sum / n : 0;
}

}  // namespace

TEST(DevelopScreen, ShowsTheDevelopedPhotoCentredWithItsHistogramAndTheBeforeView) {
  ZUN_REQUIRE_FIXTURES();
  ScreenShoot s(true);
  ASSERT_TRUE(s.develop("IMG_5952.CR2"));
  DevelopView* screen = s.view->photoArea();
  ASSERT_TRUE(screen->isVisible());
  EXPECT_TRUE(s.view->developColumn()->isVisible());

  const QImage shot = s.shot(screen, "develop-screen");
  const double b = shot.devicePixelRatio();
  const QRectF frame = screen->photoFrame();
  // Centred in the free area, the canvas grey around it, the photo inside.
  EXPECT_NEAR(frame.center().x(), screen->width() / 2.0, 1);
  EXPECT_NEAR(frame.center().y(), screen->height() / 2.0, 1);
  EXPECT_EQ(QColor(shot.pixel(2, 2)), ZV::canvasIron());
  const QPoint middle = (frame.center() * b).toPoint();
  EXPECT_NE(QColor(shot.pixel(middle)), ZV::canvasIron());

  // The histogram's fills are coloured: the photo has red, green and blue in it.
  const QImage histogram = s.shot(s.view->histogramHeader(), "develop-histogram");
  int coloured = 0;
  for (int y = 0; y < histogram.height(); ++y) {
    for (int x = 0; x < histogram.width(); ++x) {
      const QColor c(histogram.pixel(x, y));
      if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60)
        ++coloured;
    }
  }
  EXPECT_GT(coloured, 200);

  // Two stops up, then \: the photo before its settings is darker; \ again brings it back.
  ZunCore::Edit e = s.dev().edit();
  e.exposure = 2;
  s.dev().setEdit(e);
  ASSERT_TRUE(s.rendered());
  const QRect probe = QRectF(frame.center() * b - QPointF(40, 40), QSizeF(80, 80)).toRect();
  const double after = meanLevel(s.shot(screen, "develop-after"), probe);
  ASSERT_TRUE(s.model->handleKey(screenKey("\\")));
  ASSERT_TRUE(s.dev().showBefore());
  ASSERT_TRUE(s.rendered());
  const double before = meanLevel(s.shot(screen, "develop-before"), probe);
  EXPECT_LT(before + 20, after);
  ASSERT_TRUE(s.model->handleKey(screenKey("\\")));
  ASSERT_TRUE(s.rendered());
  EXPECT_NEAR(meanLevel(s.shot(screen, "develop-after-again"), probe), after, 2);

  // Z: 1:1 around the centre; once the full-size render is there a drag pans it without
  // rendering, and its end renders the view once.
  ASSERT_TRUE(s.model->handleKey(screenKey("z")));
  ASSERT_TRUE(s.dev().zoom11());
  ASSERT_TRUE(waitUntil([&] {
    return s.dev().fullTexture() && s.dev().fullGen() == s.dev().renderGen() &&
           !s.dev().rendering();
  }));
  const QRectF oneToOne = screen->photoFrame();
  EXPECT_LE(oneToOne.width() * b, double(s.dev().texture()->width()) + 1);
  const QPoint from = oneToOne.center().toPoint();
  const QPointF centre = *s.dev().zoomCenter();
  QTest::mousePress(screen, Qt::LeftButton, {}, from);
  QTest::mouseMove(screen, from + QPoint(60, 30));
  EXPECT_TRUE(s.dev().liveCenter());
  EXPECT_FALSE(s.dev().rendering());
  const QImage panned = s.shot(screen, "develop-pan");
  EXPECT_NE(QColor(panned.pixel((oneToOne.center() * b).toPoint())), ZV::canvasIron());
  QTest::mouseRelease(screen, Qt::LeftButton, {}, from + QPoint(60, 30));
  EXPECT_FALSE(s.dev().liveCenter());
  EXPECT_LT(s.dev().zoomCenter()->x(), centre.x());
  EXPECT_LT(s.dev().zoomCenter()->y(), centre.y());
  ASSERT_TRUE(s.rendered());
  s.model->flushDevelop();
}

TEST(DevelopScreen, JLaysStripesOverBlownHighlightsOnly) {
  ScreenShoot s(false);
  ASSERT_TRUE(s.develop("quemada.dng"));
  DevelopView* screen = s.view->photoArea();
  const QRectF frame = screen->photoFrame();
  ASSERT_FALSE(frame.isEmpty());

  // The spread of levels along a row through the blown half and through the grey half.
  const auto spread = [&](const QImage& shot, double u) {
    const double b = shot.devicePixelRatio();
    const int y = int((frame.top() + frame.height() / 2) * b);
    const int x0 = int((frame.left() + frame.width() * (u - 0.15)) * b);
    const int x1 = int((frame.left() + frame.width() * (u + 0.15)) * b);
    int lo = 255, hi = 0;
    for (int x = x0; x <= x1; ++x) {
      lo = std::min(lo, qGray(shot.pixel(x, y)));
      hi = std::max(hi, qGray(shot.pixel(x, y)));
    }
    return hi - lo;
  };
  const QImage plain = s.shot(screen, "develop-clip-off");
  EXPECT_LT(spread(plain, 0.25), 6);
  EXPECT_LT(spread(plain, 0.75), 6);

  ASSERT_TRUE(s.model->handleKey(screenKey("j")));
  ASSERT_TRUE(s.dev().clipWarning());
  ASSERT_TRUE(s.rendered());
  const QImage striped = s.shot(screen, "develop-clip-on");
  EXPECT_GT(spread(striped, 0.25), 60);
  EXPECT_LT(spread(striped, 0.75), 6);
  ASSERT_TRUE(s.model->handleKey(screenKey("j")));
  s.model->flushDevelop();
}

TEST(DevelopScreen, TheCropAndUprightOverlaysLieOnThePhoto) {
  ScreenShoot s(false);
  ASSERT_TRUE(s.develop("quemada.dng"));
  DevelopView* screen = s.view->photoArea();

  // T: the crop overlay over the whole frame; a crop of the middle leaves the blown half
  // outside it shaded and inside it as bright as before.
  ASSERT_TRUE(s.model->handleKey(screenKey("t")));
  ASSERT_TRUE(s.dev().cropMode());
  ASSERT_TRUE(s.rendered());
  ZunCore::Edit e = s.dev().edit();
  e.cropX = e.cropY = 0.25;
  e.cropW = e.cropH = 0.5;
  s.dev().setEdit(e);
  ASSERT_TRUE(s.rendered());
  ASSERT_NE(screen->overlay("crop"), nullptr);
  const QImage crop = s.shot(screen, "develop-crop-overlay");
  const QRectF frame = screen->photoFrame();
  const auto level = [&](const QImage& shot, double u, double v) {
    const double b = shot.devicePixelRatio();
    const QPoint at =
        (QPointF(frame.left() + u * frame.width(), frame.top() + v * frame.height()) * b).toPoint();
    return qGray(shot.pixel(at));
  };
  EXPECT_GT(level(crop, 0.4, 0.5) - level(crop, 0.1, 0.5), 60);
  ASSERT_TRUE(s.model->handleKey(screenKey("t")));
  ASSERT_FALSE(s.dev().cropMode());
  ASSERT_TRUE(s.rendered());
  processEvents();
  EXPECT_EQ(screen->overlay("crop"), nullptr);
  s.shot(screen, "develop-cropped");

  // U: the guides drawn over the photo, a vertical one in the grey half in the accent.
  e = s.dev().edit();
  e.uprightLines = {{0.7, 0.1, 0.72, 0.9}, {0.55, 0.2, 0.95, 0.25}};
  s.dev().setEdit(e);
  ASSERT_TRUE(s.model->handleKey(screenKey("u")));
  ASSERT_TRUE(s.dev().uprightMode());
  ASSERT_TRUE(s.rendered());
  ASSERT_NE(screen->overlay("upright"), nullptr);
  const QImage guides = s.shot(screen, "develop-upright-overlay");
  const QRectF photo = screen->photoFrame();
  const double b = guides.devicePixelRatio();
  int accent = 0;
  for (int x = int((photo.left() + 0.65 * photo.width()) * b);
       x <= int((photo.left() + 0.75 * photo.width()) * b); ++x) {
    const QColor c(guides.pixel(x, int((photo.top() + 0.5 * photo.height()) * b)));
    if (std::abs(c.red() - ZV::accent().red()) < 40 &&
        std::abs(c.blue() - ZV::accent().blue()) < 40 && c.red() - c.blue() > 60)
      ++accent;
  }
  EXPECT_GT(accent, 0);
  s.dev().setUprightMode(false);
  s.model->flushDevelop();
}

TEST(DevelopScreen, WhatTheScreenSaysOfAPhotoFollowsEachPhotoOpened) {
  // Between photos that develop, a camera file no decoder reads (the header of a CR2 and
  // nothing behind it).
  ScreenShoot s(false, [](const fs::path& folder) {
    TestCr2{.date = "2024:03:09 10:00:01"}.write(folder / "IMG_0002.CR2");
    std::array<ChartPatch, 6> patches = kChartGreys;
    patches[4] = {{0.5, 0.08, 0.05}};
    writeChartDng(folder / "zcarta.dng", patches, 5000);
  });
  DevelopView* screen = s.view->photoArea();
  HistogramView* histogram = s.view->histogramHeader()->findChild<HistogramView*>();
  ASSERT_TRUE(histogram);
  const struct {
    const char* name;
    bool develops;
  } photos[] = {
      {"quemada.dng", true},
      {"IMG_0002.CR2", false},
      {"zcarta.dng", true},
      {"IMG_0002.CR2", false},
  };
  // The pointer comes to rest on the middle of the photo area once, and stays there.
  const QPoint rest = screen->rect().center();
  bool moved = false;
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.name);
    s.model->setCurrent(indexOf(*s.model, photo.name));
    ASSERT_TRUE(s.model->handleKey(screenKey("r")));
    ASSERT_TRUE(photo.develops ? s.rendered() : waitUntil([&] {
      return !s.dev().loading() && !s.dev().failure().isEmpty();
    }));
    processEvents();
    if (!moved) {
      QTest::mouseMove(screen, rest);
      moved = true;
    }
    if (photo.develops) {
      EXPECT_EQ(s.dev().status(), "");
      EXPECT_EQ(s.dev().failure(), "");
      EXPECT_TRUE(screen->failureRect().isEmpty());
      EXPECT_TRUE(HistogramView::counted(histogram->histogram()));
      EXPECT_TRUE(histogram->showsBadges());
    } else {
      EXPECT_TRUE(s.dev().status().startsWith("No pude decodificar: "))
          << s.dev().status().toStdString();
      EXPECT_FALSE(HistogramView::counted(histogram->histogram()));
      EXPECT_FALSE(histogram->showsBadges());
      // The reason lies where the photo would be, centred.
      const QRectF notice = screen->failureRect();
      ASSERT_FALSE(notice.isEmpty());
      const QRectF frame = screen->photoFrame();
      const QPointF centre = frame.isEmpty() ? QPointF(screen->rect().center()) : frame.center();
      EXPECT_NEAR(notice.center().x(), centre.x(), 1);
      EXPECT_NEAR(notice.center().y(), centre.y(), 1);
      EXPECT_TRUE(QRectF(screen->rect()).contains(notice));
    }
    // The colour under the pointer is this photo's, read without the pointer moving.
    const QRectF frame = screen->photoFrame();
    const auto shown = frame.isEmpty() || !frame.contains(rest)
                           ? std::nullopt
                           : s.dev().pixelRGB((rest.x() - frame.left()) / frame.width(),
                                              (rest.y() - frame.top()) / frame.height());
    const QString expected =
        shown ? QString("RGB %1 %2 %3 ").arg((*shown)[0]).arg((*shown)[1]).arg((*shown)[2])
              : QString();
    EXPECT_TRUE(expected.isEmpty() ? s.dev().cursorReadout().isEmpty()
                                   : s.dev().cursorReadout().startsWith(expected))
        << s.dev().cursorReadout().toStdString() << " / " << expected.toStdString();
  }
  // What the window shows of the photo that cannot be developed, large and small.
  for (const QSize size : {QSize(1440, 900), QSize(1100, 700)}) {
    s.view->resize(size);
    processEvents();
    const QRectF notice = screen->failureRect();
    EXPECT_TRUE(QRectF(screen->rect()).contains(notice)) << size.width();
    s.shot(s.view.get(), size.width() == 1440 ? "develop-failure-1440" : "develop-failure-1100");
  }
  s.model->flushDevelop();
}
