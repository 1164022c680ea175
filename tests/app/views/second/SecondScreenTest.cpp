// The second screen: where its window opens on one display and on two, its frame kept between
// openings, the key and the button that toggle it, closing it by hand, and the photo it shows
// loaded in stages that never put an older photo on screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "../culling/ThumbTestSupport.h"
#include "AppTestSupport.h"
#include "model/LoupeZoom.h"
#include "model/ThumbnailService.h"
#include "theme/ZV.h"
#include "views/TopBar.h"
#include "views/culling/FitView.h"
#include "views/culling/ZoomView.h"
#include "views/second/SecondScreenView.h"
#include "views/second/SecondWindow.h"

namespace fs = std::filesystem;
using thumbtest::Gate;
using ZunCore::CatalogImage;

namespace {

SecondWindow* openSecond(AppModel& model) {
  return qobject_cast<SecondWindow*>(model.secondWindow());
}

// Deletes what closing left for later: a closed second window among it.
void dropClosed() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  zuntest::processEvents();
}

// A window standing in for the main window, on the display at `at`.
std::unique_ptr<QWidget> mainWindowAt(QPoint at) {
  auto main = std::make_unique<QWidget>();
  main->setGeometry(QRect(at, QSize(800, 600)));
  main->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(main.get()));
  return main;
}

KeyPress letter(const char* chars) {
  KeyPress key;
  key.chars = chars;
  return key;
}

// Photos P00.jpg … each of its own width, so a picture on screen tells which photo it is.
int widthOfPhoto(int k) {
  return 400 + 8 * k;
}
void writePhotos(const fs::path& folder, int count) {
  for (int k = 0; k < count; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "P%02d.jpg", k);
    zuntest::writeFile(folder / name,
                       zuntest::encodeJpeg(zuntest::quadrants(widthOfPhoto(k), 300)));
  }
}
int widthForPath(const std::string& path) {
  return widthOfPhoto(std::stoi(fs::path(path).stem().string().substr(1)));
}

}  // namespace

// --- The window ---------------------------------------------------------------------------------

TEST(SecondWindow, DecodeSizeFollowsTheDevicePixelsOfTheDisplay) {
  struct Case {
    double width, scale;
    int maxPixel;
  };
  for (const Case& c : {Case{1440, 2, 4096},  // 2880 device pixels
                        Case{1280, 2, 2048},  // 2560
                        Case{1300, 2, 2048},  // 2600 exactly
                        Case{1301, 2, 4096}, Case{2880, 1, 4096}, Case{1500, 2, 4096}}) {
    EXPECT_EQ(SecondWindow::maxPixelFor(c.width, c.scale), c.maxPixel)
        << c.width << " points at " << c.scale;
  }
}

TEST(SecondScreenTwoScreens, BorderlessOverTheDisplayBesideTheMainWindow) {
  zuntest::AppHome home;
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2) << "runs with the configuration of two displays";
  // The displays in the system's order, whichever that is: the main one and the client's
  // monitor, 1440 points wide at two device pixels per point.
  const int mainAt = screens[0]->name() == "Principal" ? 0 : 1;
  QScreen* principal = screens[mainAt];
  QScreen* client = screens[1 - mainAt];
  ASSERT_EQ(client->name(), "Monitor cliente");
  auto model = zuntest::startModel();
  auto main = mainWindowAt(principal->geometry().topLeft() + QPoint(100, 100));
  ASSERT_EQ(main->windowHandle()->screen(), principal);

  model->toggleSecondScreen();
  SecondWindow* second = openSecond(*model);
  ASSERT_TRUE(second);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  EXPECT_TRUE(model->secondScreenOn());
  EXPECT_EQ(second->form(), SecondWindow::Form::borderless);
  EXPECT_TRUE(second->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(second->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(second->windowHandle()->screen(), client);
  EXPECT_EQ(second->geometry(), client->geometry());
  EXPECT_EQ(model->status(), "Segunda pantalla: Monitor cliente");
  EXPECT_EQ(client->devicePixelRatio(), 2);
  EXPECT_EQ(client->geometry().width(), 1440);
  EXPECT_EQ(second->maxPixel(), 4096);
  EXPECT_EQ(second->view()->maxPixel(), 4096);
  // It does not keep the program running once the main window has closed.
  EXPECT_FALSE(second->testAttribute(Qt::WA_QuitOnClose));

  // The toggle closes it again.
  QPointer<SecondWindow> gone(second);
  model->toggleSecondScreen();
  EXPECT_FALSE(model->secondScreenOn());
  EXPECT_FALSE(model->secondWindow());
  dropClosed();
  EXPECT_FALSE(gone);

  // With the main window moved to the client's monitor, the other display is the target.
  main->move(client->geometry().topLeft() + QPoint(100, 100));
  ASSERT_TRUE(zuntest::waitUntil([&] { return main->windowHandle()->screen() == client; }));
  model->toggleSecondScreen();
  ASSERT_TRUE(openSecond(*model));
  EXPECT_EQ(openSecond(*model)->geometry(), principal->geometry());
  EXPECT_EQ(model->status(), "Segunda pantalla: Principal");
  EXPECT_EQ(openSecond(*model)->maxPixel(), 2048);  // 1440 points at one pixel each
  model->toggleSecondScreen();

  // Without a visible main window: the first display.
  main->hide();
  model->toggleSecondScreen();
  ASSERT_TRUE(openSecond(*model));
  EXPECT_EQ(openSecond(*model)->form(), SecondWindow::Form::borderless);
  EXPECT_EQ(openSecond(*model)->geometry(), screens[0]->geometry());
  model->toggleSecondScreen();
  dropClosed();
}

TEST(SecondScreen, OnTheOnlyDisplayATitledWindowThatKeepsItsFrame) {
  zuntest::AppHome home;
  ASSERT_EQ(QGuiApplication::screens().size(), 1);
  {
    auto model = zuntest::startModel();
    model->setStatus("antes");
    // No main window is visible: still the ordinary window, not one over the only display.
    model->toggleSecondScreen();
    SecondWindow* second = openSecond(*model);
    ASSERT_TRUE(second);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    EXPECT_EQ(second->form(), SecondWindow::Form::titled);
    EXPECT_FALSE(second->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(second->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(second->windowTitle(), QString::fromUtf8("Zunvera · segunda pantalla"));
    EXPECT_EQ(second->geometry(), QRect(80, 80, 960, 640));
    EXPECT_EQ(model->status(), "antes");  // no status for the ordinary window
    EXPECT_EQ(second->maxPixel(), 2048);  // 1440 points at one pixel each

    // The photographer moves and sizes it; the next opening finds it there.
    second->setGeometry(200, 150, 700, 500);
    zuntest::processEvents();
    model->toggleSecondScreen();
    dropClosed();
    model->toggleSecondScreen();
    ASSERT_TRUE(openSecond(*model));
    EXPECT_EQ(openSecond(*model)->geometry(), QRect(200, 150, 700, 500));
    openSecond(*model)->setGeometry(240, 160, 720, 480);
    zuntest::processEvents();
  }
  // Also in the next run of the program, from the user defaults: the frame as it was left,
  // although the window was still open when the program ended.
  QSettings stored(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
  EXPECT_FALSE(stored.value(SecondWindow::kFrameKey).toByteArray().isEmpty());
  auto model = zuntest::startModel();
  model->toggleSecondScreen();
  ASSERT_TRUE(openSecond(*model));
  EXPECT_EQ(openSecond(*model)->geometry(), QRect(240, 160, 720, 480));
}

TEST(SecondScreen, TheKeyDAndTheTopBarButtonToggleItAndClosingItByHandClearsTheFlag) {
  zuntest::AppHome home;
  auto model = zuntest::startModel();
  TopBar bar(*model);
  thumbtest::showExposed(bar, {1440, 60});
  auto* button = bar.findChild<QAbstractButton*>("segundaPantalla");
  ASSERT_TRUE(button);
  const auto lit = [&] { return button->grab().toImage().pixelColor(2, 2) == ZV::accent(); };
  EXPECT_FALSE(lit());

  EXPECT_TRUE(model->handleKey(letter("d")));
  EXPECT_TRUE(model->secondScreenOn());
  ASSERT_TRUE(openSecond(*model));
  EXPECT_TRUE(lit());
  EXPECT_TRUE(model->handleKey(letter("d")));
  EXPECT_FALSE(model->secondScreenOn());
  EXPECT_FALSE(lit());

  button->click();
  ASSERT_TRUE(openSecond(*model));
  EXPECT_TRUE(lit());
  // The window's own close button.
  QPointer<SecondWindow> second(openSecond(*model));
  second->close();
  EXPECT_FALSE(model->secondScreenOn());
  EXPECT_FALSE(model->secondWindow());
  EXPECT_FALSE(lit());
  dropClosed();
  EXPECT_FALSE(second);
  // The next press opens a new one.
  button->click();
  EXPECT_TRUE(model->secondScreenOn());
  ASSERT_TRUE(openSecond(*model));
}

// --- The photo on it
// ------------------------------------------------------------------------------

namespace {

// A session of generated photos and a second screen's view with a loader and service of its
// own, so the test holds the decodes.
struct SecondDesk {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  Gate gate;
  ZunCore::ThumbnailLoader loader{{}, gate.decode()};
  std::shared_ptr<ThumbnailService> service = std::make_shared<ThumbnailService>(loader);
  std::unique_ptr<AppModel> model;
  std::unique_ptr<SecondScreenView> view;

  explicit SecondDesk(bool open = true) : gate(open) {}
  ~SecondDesk() {
    gate.open();
    view.reset();
  }
  void start(int photos) {
    writePhotos(dir.path(), photos);
    model = zuntest::startWithoutPasses(dir.path());
    view = std::make_unique<SecondScreenView>(*model, 2048, service);
    thumbtest::showExposed(*view, {800, 600});
    zuntest::processEvents();
  }
  int at(int position) const { return model->visible()[size_t(position)]; }
  bool idle() {
    return zuntest::waitUntil([&] { return service->pending() == 0; });
  }
};

}  // namespace

TEST(SecondScreenView, AFlickThroughPhotosNeverShowsAnOlderOneFittedOrAt11) {
  for (const bool at11 : {false, true}) {
    SecondDesk d(false);
    d.start(16);
    int wrong = 0;
    QObject::connect(d.view.get(), &SecondScreenView::shownChanged, [&] {
      const CatalogImage* current = d.model->currentImage();
      if (!current) return;
      const int expected = widthForPath(current->path);
      const QImage& cg = d.view->shownImage();
      const QImage& full = d.view->fullImage();
      if (!cg.isNull() && cg.width() != expected) ++wrong;
      if (!full.isNull() && full.width() != expected) ++wrong;
    });
    // Each photo lets one decode through, so answers for photos already left arrive while
    // the flick goes on.
    for (int k = 0; k < 16; ++k) {
      d.model->setCurrent(d.at(k));
      d.model->setZoom2(at11);
      d.gate.pass();
      zuntest::processEvents();
    }
    d.gate.open();
    ASSERT_TRUE(d.idle());
    d.service->waitForIdle();
    zuntest::processEvents();
    const std::string last = d.model->currentImage()->path;
    EXPECT_EQ(d.view->loadedFor(), last) << at11;
    EXPECT_EQ(d.view->shownImage().width(), widthForPath(last)) << at11;
    EXPECT_EQ(wrong, 0) << at11;
    if (at11) {
      EXPECT_EQ(d.view->fullImage().width(), widthForPath(last));
      EXPECT_TRUE(d.view->zoomView()->isVisible());
    } else {
      EXPECT_TRUE(d.view->fullImage().isNull());  // decoded only at 1:1
      EXPECT_EQ(d.view->fitView()->bitmap().width(), widthForPath(last));
    }
  }
}

TEST(SecondScreenView, AClickOnTheFittedPhotoOpens11ThereApartFromTheLoupe) {
  SecondDesk d;
  d.start(1);
  d.model->setCurrent(d.at(0));
  ASSERT_TRUE(zuntest::waitUntil([&] { return !d.view->shownImage().isNull(); }));
  zuntest::processEvents();
  ASSERT_TRUE(d.view->fitView()->isVisible());
  // Fitted with no margin: the 400 × 300 photo fills the height of an 800 × 400 view.
  d.view->resize(800, 400);
  zuntest::processEvents();
  const QRectF frame = d.view->fitView()->currentLayout().frame;
  EXPECT_DOUBLE_EQ(frame.height(), 400);
  EXPECT_DOUBLE_EQ(frame.left(), 400 - 800.0 / 3);
  const QImage fitted = thumbtest::shot(*d.view, "second-fitted");
  EXPECT_EQ(fitted.pixelColor(50, 200), QColor(0, 0, 0));  // black beside the photo
  EXPECT_EQ(fitted.pixelColor(750, 200), QColor(0, 0, 0));

  QTest::mouseClick(d.view->fitView(), Qt::LeftButton, Qt::NoModifier,
                    (frame.topLeft() + QPointF(2, 2)).toPoint());
  EXPECT_TRUE(d.model->zoom2());
  EXPECT_FALSE(d.model->zoom11());
  const LoupeZoom& zoom = d.model->loupeZoom2();
  EXPECT_LT(zoom.center.x(), 0.01);
  EXPECT_LT(zoom.center.y(), 0.02);
  EXPECT_EQ(zoom.path, d.model->currentImage()->path);
  EXPECT_EQ(d.model->loupeZoom().path, "");  // the loupe's own 1:1 state is untouched
  ASSERT_TRUE(zuntest::waitUntil([&] { return !d.view->fullImage().isNull(); }));
  zuntest::processEvents();
  EXPECT_TRUE(d.view->zoomView()->isVisible());
  EXPECT_LT(d.model->loupeZoom2().center.x(), 0.01);  // not moved to the focus point
  QTest::mouseClick(d.view->zoomView(), Qt::LeftButton, Qt::NoModifier, {400, 300});
  EXPECT_FALSE(d.model->zoom2());
}

TEST(SecondScreen, AFullImageThatArrivesAfterTheWindowClosedIsDropped) {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  writePhotos(dir.path(), 2);
  Gate gate(false);
  AppModel::Hooks hooks;
  hooks.thumbnailDecode = gate.decode();
  auto model = zuntest::startWithoutPasses(dir.path(), hooks);
  thumbtest::OpenAtExit openAtExit(gate);
  // Held here so that the decodes outlive the window's view.
  std::shared_ptr<ThumbnailService> service = ThumbnailService::shared(*model);
  model->setCurrent(model->visible()[0]);
  model->setZoom2(true);
  model->toggleSecondScreen();
  ASSERT_TRUE(openSecond(*model));
  ASSERT_TRUE(zuntest::waitUntil([&] { return gate.started() >= 1; }));
  QPointer<SecondScreenView> view(openSecond(*model)->view());
  openSecond(*model)->close();
  EXPECT_FALSE(model->secondScreenOn());
  dropClosed();
  ASSERT_FALSE(view);
  // The decodes finish now, the full-resolution one among them: nobody is there to take it.
  gate.open();
  service->waitForIdle();
  ASSERT_TRUE(zuntest::waitUntil([&] { return service->pending() == 0; }));
  zuntest::processEvents();
  EXPECT_FALSE(model->secondWindow());
  EXPECT_FALSE(model->secondScreenOn());
  // The loader kept the full image for the next time.
  EXPECT_TRUE(
      model->thumbs().cached(*model->currentImage(), ZunCore::ThumbnailLoader::Kind::full()));
}

TEST(SecondScreen, PictureOfAPhotoOnTheSecondScreen) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::AppHome home;
  zuntest::TempDir dir;
  // A camera JPEG of 2048 × 1536 that its orientation stands upright.
  zuntest::linkFixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg", dir / "foto.jpg");
  auto model = zuntest::startWithoutPasses(dir.path());
  model->setCurrent(model->visible()[0]);
  model->toggleSecondScreen();
  SecondWindow* second = openSecond(*model);
  ASSERT_TRUE(second);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  // Every stage of the loading answered.
  const std::shared_ptr<ThumbnailService> service = ThumbnailService::shared(*model);
  ASSERT_TRUE(zuntest::waitUntil(
      [&] { return !second->view()->shownImage().isNull() && service->pending() == 0; }));
  // At the loupe size of the window's display: 2048 on its long side.
  EXPECT_EQ(second->view()->shownImage().size(), QSize(1536, 2048));
  zuntest::processEvents();
  const QImage shot = second->grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(shot, "segunda-pantalla");
  // In the 960 × 640 window the upright photo is 480 points wide and centred, on black.
  const double b = shot.devicePixelRatio();
  EXPECT_EQ(shot.width(), int(960 * b));
  EXPECT_EQ(shot.pixelColor(int(20 * b), int(320 * b)), QColor(0, 0, 0));
  EXPECT_EQ(shot.pixelColor(int(940 * b), int(320 * b)), QColor(0, 0, 0));
  for (int x = 250; x <= 710; x += 20) {
    EXPECT_NE(shot.pixelColor(int(x * b), int(320 * b)), QColor(0, 0, 0)) << x;
  }
}
