// The loupe: AF points placed on the upright photo, the fitted view and its overlays, the 1:1
// view's geometry and panning, the texture handed to it, the badge, and the staged loading
// that never shows an older photo after a newer one.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "ThumbTestSupport.h"
#include "model/LoupeZoom.h"
#include "model/ThumbnailService.h"
#include "theme/ZV.h"
#include "views/culling/AFMapper.h"
#include "views/culling/FitView.h"
#include "views/culling/LoupeView.h"
#include "views/culling/ZoomView.h"

namespace fs = std::filesystem;
using thumbtest::Gate;
using thumbtest::near;
using ZunCore::AFInfo;
using ZunCore::AFPoint;
using ZunCore::CatalogImage;
using ZunCore::RawMeta;

namespace {

RawMeta sized(int64_t width, int64_t height, int64_t orientation = 1) {
  RawMeta meta;
  meta.width = width;
  meta.height = height;
  meta.orientation = orientation;
  return meta;
}

CatalogImage photo(const std::string& path, RawMeta meta) {
  CatalogImage image;
  image.path = path;
  image.name = fs::path(path).filename().string();
  image.meta = std::move(meta);
  return image;
}

QImage filled(int width, int height, const QColor& colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

QImage quadrantImage(int width, int height) {
  const ZunCore::Bitmap b = zuntest::quadrants(width, height);
  return QImage(b.pixels.data(), b.width, b.height, qsizetype(b.stride), QImage::Format_RGBX8888)
      .copy();
}

// Mouse events as a pointer sends them, the button held across the moves.
void press(QWidget* w, QPointF at) {
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}
void moveTo(QWidget* w, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}
void release(QWidget* w, QPointF at) {
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}

bool uploaded(LoupeZoom& zoom, const std::string& key) {
  return zuntest::waitUntil([&] { return zoom.texKey() == key && zoom.loadingKey().empty(); });
}

}  // namespace

// --- AF points ------------------------------------------------------------------------------

TEST(AFMapper, AFPointsTurnWithTheOrientation) {
  // A 6000 × 4000 sensor image with AF points measured in a 600 × 400 grid: the point below
  // covers x 600…900, y 400…600 of the unturned photo.
  const AFPoint point{60, 40, 30, 20, true};
  struct Case {
    int64_t orientation;
    double w, h;  // upright size
    QRectF rect;
  };
  for (const Case& c :
       {Case{1, 6000, 4000, {600, 400, 300, 200}}, Case{3, 6000, 4000, {5100, 3400, 300, 200}},
        Case{6, 4000, 6000, {3400, 600, 200, 300}}, Case{8, 4000, 6000, {400, 5100, 200, 300}}}) {
    const auto r = AFMapper::uprightRect(point, 600, 400, c.w, c.h, c.orientation);
    ASSERT_TRUE(r) << c.orientation;
    EXPECT_EQ(*r, c.rect) << "orientation " << c.orientation;
  }
  // At the top of the sensor image, orientation 6 puts it at the photo's right edge; at its
  // left end, orientation 8 puts it at the bottom.
  EXPECT_EQ(AFMapper::uprightRect({0, 0, 600, 20, false}, 600, 400, 4000, 6000, 6)->right(), 4000);
  EXPECT_EQ(AFMapper::uprightRect({0, 0, 30, 400, false}, 600, 400, 4000, 6000, 8)->bottom(), 6000);
  // No sizes, no place.
  EXPECT_FALSE(AFMapper::uprightRect(point, 0, 400, 6000, 4000, 1));
  EXPECT_FALSE(AFMapper::uprightRect(point, 600, 0, 6000, 4000, 1));
  EXPECT_FALSE(AFMapper::uprightRect(point, 600, 400, 0, 4000, 1));
}

TEST(AFMapper, FocusCenterIsTheFirstPointInFocus) {
  RawMeta meta = sized(6000, 4000);
  EXPECT_EQ(AFMapper::focusCenter(meta, 6000, 4000), QPointF(3000, 2000));  // no AF data

  meta.af = AFInfo{600, 400, {}};
  EXPECT_EQ(AFMapper::focusCenter(meta, 6000, 4000), QPointF(3000, 2000));  // no points
  meta.af->points = {{10, 10, 20, 20, false}, {300, 100, 20, 20, true}, {500, 300, 20, 20, true}};
  EXPECT_EQ(AFMapper::focusCenter(meta, 6000, 4000), QPointF(3100, 1100));
  meta.af->points[1].inFocus = meta.af->points[2].inFocus = false;
  EXPECT_EQ(AFMapper::focusCenter(meta, 6000, 4000), QPointF(200, 200));  // the first one
  meta.orientation = 8;
  EXPECT_EQ(AFMapper::focusCenter(meta, 4000, 6000), QPointF(200, 5800));

  // Sizes of zero give the middle instead of a division by zero.
  meta.orientation = 1;
  meta.af->imageHeight = 0;
  EXPECT_EQ(AFMapper::focusCenter(meta, 6000, 4000), QPointF(3000, 2000));
  meta.af->imageHeight = 400;
  EXPECT_EQ(AFMapper::focusCenter(meta, 0, 0), QPointF(0, 0));
}

// --- Fitting ----------------------------------------------------------------------------------

TEST(FitView, FitsByTheMetadataUnlessTheBitmapHasAnotherShape) {
  // 1064 × 864 less the margin of 64: room for 1000 × 800.
  const QSizeF area(1064, 864);
  struct Case {
    const char* what;
    RawMeta meta;
    QSize bitmap;
    QRectF frame;
    bool overlays;
  };
  const double h3 = 1000.0 * 2 / 3;
  for (const Case& c : {
           Case{"no bitmap", sized(6000, 4000), {}, {32, (864 - h3) / 2, 1000, h3}, true},
           Case{"portrait by orientation 6",
                sized(6000, 4000, 6),
                {},
                {532 - 800.0 / 3, 32, 1600.0 / 3, 800},
                true},
           Case{
               "same shape", sized(6000, 4000), {1500, 1000}, {32, (864 - h3) / 2, 1000, h3}, true},
           Case{"0.9 % wider",
                sized(6000, 4000),
                {1514, 1000},
                {32, (864 - h3) / 2, 1000, h3},
                true},
           Case{"0.9 % narrower",
                sized(6000, 4000),
                {1486, 1000},
                {32, (864 - h3) / 2, 1000, h3},
                true},
           Case{"1.1 % wider",
                sized(6000, 4000),
                {1516, 1000},
                {32, 432 - 500000.0 / 1516, 1000, 1000000.0 / 1516},
                false},
           Case{"1.1 % narrower",
                sized(6000, 4000),
                {1484, 1000},
                {32, 432 - 500000.0 / 1484, 1000, 1000000.0 / 1484},
                false},
           Case{"square preview", sized(6000, 4000), {1000, 1000}, {132, 32, 800, 800}, false},
           Case{"turned before the bitmap",
                sized(6000, 4000, 6),
                {1500, 1000},
                {32, (864 - h3) / 2, 1000, h3},
                false},
           Case{
               "no size, a bitmap", sized(0, 0), {300, 200}, {32, (864 - h3) / 2, 1000, h3}, false},
           Case{"no size, no bitmap", sized(0, 4000), {}, {32, 32, 1000, 800}, false},
       }) {
    const FitView::Layout l = FitView::layout(c.meta, c.bitmap, area, 64);
    EXPECT_NEAR(l.frame.x(), c.frame.x(), 1e-9) << c.what;
    EXPECT_NEAR(l.frame.y(), c.frame.y(), 1e-9) << c.what;
    EXPECT_NEAR(l.frame.width(), c.frame.width(), 1e-9) << c.what;
    EXPECT_NEAR(l.frame.height(), c.frame.height(), 1e-9) << c.what;
    EXPECT_EQ(l.overlays, c.overlays) << c.what;
  }
}

TEST(FitView, AFBoxesAreScaledAndNeverSmallerThanSixPoints) {
  RawMeta meta = sized(6000, 4000);
  meta.af = AFInfo{600, 400, {{60, 40, 30, 20, true}, {300, 200, 0.1, 0.1, false}}};
  const auto boxes = FitView::afBoxes(meta, {6000, 4000}, 0.1);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (FitView::AFBox{{60, 40, 30, 20}, true}));
  EXPECT_EQ(boxes[1].rect.size(), QSizeF(6, 6));  // centred on the tiny point
  EXPECT_NEAR(boxes[1].rect.center().x(), 300.05, 1e-9);
  EXPECT_NEAR(boxes[1].rect.center().y(), 200.05, 1e-9);
  meta.af->imageWidth = 0;
  EXPECT_TRUE(FitView::afBoxes(meta, {6000, 4000}, 0.1).empty());
}

TEST(FitView, DrawsTheAFPointOfATurnedPhotoAtItsRightEdge) {
  // Orientation 6: a portrait 400 × 600 photo whose in-focus AF point lies at the top of the
  // sensor image, so on the upright photo it stands at the right edge: x 380…400, y 280…320.
  RawMeta meta = sized(600, 400, 6);
  meta.af = AFInfo{600, 400, {{280, 0, 40, 20, true}}};
  FitView view;
  view.setMargin(64);
  view.setImage(photo("/x/turned.jpg", meta));
  view.setBitmap(filled(400, 600, QColor(128, 128, 128)));
  thumbtest::showExposed(view, {464, 664});
  const QImage shot = thumbtest::shot(view, "loupe-fit-af");
  // The frame starts at (32, 32), the box's left edge at x 412, from y 312 to 352.
  const auto greenAt = [&](int y) {
    for (int x = 410; x <= 414; ++x) {
      if (near(shot.pixelColor(x, y), ZV::success(), 40)) return true;
    }
    return false;
  };
  EXPECT_TRUE(greenAt(330));
  EXPECT_FALSE(greenAt(300));
  EXPECT_TRUE(near(shot.pixelColor(300, 330), QColor(128, 128, 128), 2));

  // A square bitmap does not match the metadata: fitted by its own shape, no AF box.
  view.setBitmap(filled(500, 500, QColor(128, 128, 128)));
  const QImage square = thumbtest::shot(view, "loupe-fit-square");
  int green = 0;
  for (int y = 0; y < square.height(); ++y) {
    for (int x = 0; x < square.width(); ++x)
      green += near(square.pixelColor(x, y), ZV::success(), 40);
  }
  EXPECT_EQ(green, 0);
  EXPECT_FALSE(view.afApplies());
  EXPECT_FALSE(view.facesApply());
}

// --- 1:1 ------------------------------------------------------------------------------------

TEST(ZoomView, WindowAndViewportKeepThePhotoInside) {
  struct Case {
    const char* what;
    QPointF center;
    double dw, dh, imgW, imgH;
    QPointF origin;
    QSizeF size;
    QRectF viewport;
  };
  for (const Case& c : {
           // A 4000 × 3000 photo in a 1000 × 750 drawable: a quarter of it across and down.
           Case{"larger, middle",
                {0.5, 0.5},
                1000,
                750,
                4000,
                3000,
                {0.375, 0.375},
                {0.25, 0.25},
                {0, 0, 1000, 750}},
           Case{"larger, top left",
                {0, 0},
                1000,
                750,
                4000,
                3000,
                {0, 0},
                {0.25, 0.25},
                {0, 0, 1000, 750}},
           Case{"larger, bottom right",
                {1, 1},
                1000,
                750,
                4000,
                3000,
                {0.75, 0.75},
                {0.25, 0.25},
                {0, 0, 1000, 750}},
           // A 500 × 400 photo in a 1000 × 800 drawable: whole, at its own size, centred.
           Case{"smaller, middle",
                {0.5, 0.5},
                1000,
                800,
                500,
                400,
                {0, 0},
                {1, 1},
                {250, 200, 500, 400}},
           Case{"smaller, top left",
                {0, 0},
                1000,
                800,
                500,
                400,
                {0, 0},
                {1, 1},
                {250, 200, 500, 400}},
           Case{"smaller, bottom right",
                {1, 1},
                1000,
                800,
                500,
                400,
                {0, 0},
                {1, 1},
                {250, 200, 500, 400}},
           // Wider than the drawable, lower than it.
           Case{"mixed", {1, 1}, 1000, 800, 2000, 400, {0.5, 0}, {0.5, 1}, {0, 200, 1000, 400}},
       }) {
    const ZoomView::Geometry g = ZoomView::geometry(c.center, c.dw, c.dh, c.imgW, c.imgH);
    EXPECT_EQ(g.origin, c.origin) << c.what;
    EXPECT_EQ(g.size, c.size) << c.what;
    EXPECT_EQ(g.viewport, c.viewport) << c.what;
  }
}

TEST(ZoomView, CornersOfTheCentreShowTheCornersOfThePhoto) {
  LoupeZoom zoom;
  ZoomView view(zoom);
  view.setInteractive(false);
  const CatalogImage image = photo("/x/q.jpg", sized(800, 600));
  view.setPhoto(image, quadrantImage(800, 600), true);
  thumbtest::showExposed(view, {300, 200});
  ASSERT_TRUE(uploaded(zoom, "/x/q.jpg|true|800"));
  // One photo pixel per device pixel, whatever the screen's scale.
  const auto quadrant = [](int x, int y) -> QColor {
    if (y < 300) return x < 400 ? Qt::red : Qt::green;
    return x < 400 ? Qt::blue : Qt::white;
  };
  zoom.center = {0, 0};
  zoom.redraw();
  QImage shot = thumbtest::shot(view, "loupe-11-topleft");
  const int dw = shot.width(), dh = shot.height();
  EXPECT_TRUE(near(shot.pixelColor(2, 2), Qt::red));
  EXPECT_TRUE(near(shot.pixelColor(dw - 3, dh - 3), quadrant(dw - 3, dh - 3)));
  zoom.center = {1, 1};
  zoom.redraw();
  shot = thumbtest::shot(view, "loupe-11-bottomright");
  EXPECT_TRUE(near(shot.pixelColor(dw - 3, dh - 3), Qt::white));
  EXPECT_TRUE(near(shot.pixelColor(2, 2), quadrant(800 - dw + 2, 600 - dh + 2)));

  // Smaller than the view: at its own size in the middle, the window's grey around it, or
  // black on the second screen.
  view.resize(1000, 800);
  QImage small = thumbtest::shot(view, "loupe-11-small");
  const int left = (small.width() - 800) / 2, top = (small.height() - 600) / 2;
  EXPECT_TRUE(near(small.pixelColor(left - 5, top - 5), ZV::surface0(), 1));
  EXPECT_TRUE(near(small.pixelColor(left + 5, top + 5), Qt::red));
  EXPECT_TRUE(near(small.pixelColor(left + 795, top + 595), Qt::white));
  EXPECT_TRUE(near(small.pixelColor(left + 805, top + 605), ZV::surface0(), 1));
  view.setBlack(true);
  small = view.grab().toImage();
  EXPECT_TRUE(near(small.pixelColor(left - 5, top - 5), Qt::black, 1));
}

TEST(ZoomView, DragPansAndStopsAtTheEdgesAClickLeaves) {
  LoupeZoom zoom;
  ZoomView view(zoom);
  int exits = 0;
  view.setOnExit([&] { ++exits; });
  view.setScale(2);
  // Opens on the focus point: the middle of a photo without AF data.
  zoom.center = {0.2, 0.2};
  view.setPhoto(photo("/x/a.jpg", sized(1000, 800)), filled(500, 400, Qt::gray), false);
  thumbtest::showExposed(view, {400, 300});
  EXPECT_EQ(zoom.center, QPointF(0.5, 0.5));
  EXPECT_EQ(zoom.path, "/x/a.jpg");

  press(&view, {200, 150});
  moveTo(&view, {201, 150});  // under the 2-point threshold: no drag yet
  EXPECT_EQ(zoom.center, QPointF(0.5, 0.5));
  moveTo(&view, {300, 150});  // 100 points right: 200 photo pixels of 1000
  EXPECT_DOUBLE_EQ(zoom.center.x(), 0.3);
  moveTo(&view, {300, 110});  // 40 up: 80 of 800
  EXPECT_DOUBLE_EQ(zoom.center.y(), 0.6);
  moveTo(&view, {700, 150});  // far beyond the left edge
  EXPECT_EQ(zoom.center, QPointF(0, 0.5));
  release(&view, {700, 150});
  EXPECT_EQ(exits, 0);

  press(&view, {200, 150});
  moveTo(&view, {-400, -400});
  release(&view, {-400, -400});
  EXPECT_EQ(zoom.center, QPointF(1, 1));
  EXPECT_EQ(exits, 0);

  // A click without moving leaves 1:1.
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, {100, 100});
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(zoom.center, QPointF(1, 1));

  // Hidden, it forgets for which photo the centre was chosen.
  view.hide();
  EXPECT_EQ(zoom.path, "");
}

// --- The texture ------------------------------------------------------------------------------

TEST(LoupeZoom, OneUploadPerImageAndTheSamePhotosTextureStaysUntilTheBetterOne) {
  LoupeZoom zoom;
  const QImage preview = filled(300, 200, Qt::gray);
  const QImage full = filled(600, 400, Qt::gray);
  zoom.setImage(QImage(), "/x/a.jpg", false);  // nothing to upload
  EXPECT_EQ(zoom.uploads(), 0);
  zoom.setImage(preview, "/x/a.jpg", false);
  zoom.setImage(preview, "/x/a.jpg", false);  // already on its way
  EXPECT_EQ(zoom.uploads(), 1);
  EXPECT_EQ(zoom.loadingKey(), "/x/a.jpg|false|300");
  ASSERT_TRUE(uploaded(zoom, "/x/a.jpg|false|300"));
  EXPECT_EQ(zoom.texture().format(), QImage::Format_ARGB32_Premultiplied);
  zoom.setImage(preview, "/x/a.jpg", false);  // already shown
  EXPECT_EQ(zoom.uploads(), 1);

  // The full image of the same photo: the preview stays on screen meanwhile.
  zoom.setImage(full, "/x/a.jpg", true);
  EXPECT_EQ(zoom.uploads(), 2);
  EXPECT_EQ(zoom.texKey(), "/x/a.jpg|false|300");
  EXPECT_EQ(zoom.texture().width(), 300);
  ASSERT_TRUE(uploaded(zoom, "/x/a.jpg|true|600"));
  EXPECT_EQ(zoom.texture().width(), 600);

  // Another photo: the texture goes at once.
  zoom.setImage(preview, "/x/b.jpg", false);
  EXPECT_TRUE(zoom.texture().isNull());
  EXPECT_EQ(zoom.texKey(), "");
  ASSERT_TRUE(uploaded(zoom, "/x/b.jpg|false|300"));
}

TEST(LoupeZoom, AnOlderUploadFinishingLateIsDropped) {
  LoupeZoom zoom;
  std::vector<std::string> shown;
  QObject::connect(&zoom, &LoupeZoom::changed, [&] { shown.push_back(zoom.texKey()); });
  // A's upload is running when B is given: whatever finishes first, A is never shown.
  zoom.setImage(filled(2000, 1500, Qt::gray), "/x/a.jpg", true);
  zoom.setImage(filled(300, 200, Qt::gray), "/x/b.jpg", false);
  QThreadPool::globalInstance()->waitForDone();
  zuntest::processEvents();
  EXPECT_EQ(zoom.texKey(), "/x/b.jpg|false|300");
  EXPECT_EQ(zoom.loadingKey(), "");
  EXPECT_EQ(shown, std::vector<std::string>{"/x/b.jpg|false|300"});
  EXPECT_EQ(zoom.uploads(), 2);
}

// --- The badge --------------------------------------------------------------------------------

TEST(LoupeView, BadgeTextOfTheExposure) {
  RawMeta meta;
  EXPECT_EQ(LoupeView::hudInfo(meta), "");  // nothing known, an empty text
  meta.iso = 100;
  meta.exposureTime = 1.0 / 250;
  meta.fNumber = 2.8;
  meta.focalLength = 50;
  EXPECT_EQ(LoupeView::hudInfo(meta), QString::fromUtf8("ISO 100  1/250 s  ƒ/2,8  50 mm"));
  meta.iso.reset();
  meta.exposureTime.reset();
  EXPECT_EQ(LoupeView::hudInfo(meta), QString::fromUtf8("ƒ/2,8  50 mm"));
  // 0 is what a camera writes for a value it does not know: left out, never "ISO 0  ƒ/0".
  meta.iso = 0;
  meta.exposureTime = 1.0 / 60;
  meta.fNumber = 0.0;
  meta.focalLength = 0.0;
  EXPECT_EQ(LoupeView::hudInfo(meta), "1/60 s");
  struct Case {
    double f;
    const char* text;
  };
  for (const Case& c : {Case{8, "ƒ/8"}, Case{11, "ƒ/11"}, Case{2.8, "ƒ/2,8"}, Case{1.4, "ƒ/1,4"},
                        Case{10, "ƒ/10"}, Case{22.0, "ƒ/22"}}) {
    EXPECT_EQ(LoupeView::apertureText(c.f), QString::fromUtf8(c.text)) << c.f;
  }
}

// --- The loupe on a session -------------------------------------------------------------------

namespace {

// A folder of JPEGs, each of its own width so the picture on screen tells which photo it is,
// and a loupe with a loader and service of its own so the test controls the decodes.
struct Loupe {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  Gate gate;
  ZunCore::ThumbnailLoader loader{{}, gate.decode()};
  std::shared_ptr<ThumbnailService> service = std::make_shared<ThumbnailService>(loader);
  std::unique_ptr<AppModel> model;
  std::unique_ptr<LoupeView> view;

  explicit Loupe(bool open = true) : gate(open) {}
  ~Loupe() {
    gate.open();
    view.reset();
  }

  static int widthOf(int k) { return 400 + 8 * k; }
  void photos(int count) {
    for (int k = 0; k < count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "P%02d.jpg", k);
      zuntest::writeFile(dir / name, zuntest::encodeJpeg(zuntest::quadrants(widthOf(k), 300)));
    }
  }
  // The width of the picture of the photo at `path`.
  static int widthFor(const std::string& path) {
    return widthOf(std::stoi(fs::path(path).stem().string().substr(1)));
  }
  void start() {
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    hooks.prefetch = [] {};
    model = zuntest::startModel({QString::fromStdString(dir.path().string())}, std::move(hooks));
    ASSERT_TRUE(zuntest::settle(*model));
    model->setMode(AppModel::Mode::loupe);
    view = std::make_unique<LoupeView>(*model, service);
  }
  void show(QSize size = {800, 600}) {
    thumbtest::showExposed(*view, size);
    zuntest::processEvents();
  }
  int at(int position) const { return model->visible()[size_t(position)]; }
  // Every request answered.
  bool idle() {
    return zuntest::waitUntil([&] { return service->pending() == 0; });
  }
};

}  // namespace

TEST(LoupeView, WithoutAPhotoOnlyNingunaFoto) {
  zuntest::AppHome home;
  auto model = zuntest::startModel();
  LoupeView view(*model);
  thumbtest::showExposed(view, {600, 400});
  zuntest::processEvents();
  const QImage shot = thumbtest::shot(view, "loupe-none");
  EXPECT_EQ(view.hudTexts(), (std::pair<QString, QString>{}));
  EXPECT_FALSE(view.fitView()->isVisible());
  EXPECT_FALSE(view.zoomView()->isVisible());
  EXPECT_TRUE(near(shot.pixelColor(10, 10), ZV::canvasIron(), 1));
  // The text in the middle: some pixels there are not the background.
  int ink = 0;
  for (int x = 200; x < 400; ++x) ink += !near(shot.pixelColor(x, 200), ZV::canvasIron(), 4);
  EXPECT_GT(ink, 0);
}

TEST(LoupeView, FittedThenAt11TheBadgeFollowsTheFullImage) {
  Loupe l(false);
  l.photos(1);
  l.start();
  l.show();
  // The placeholder until the preview is decoded.
  EXPECT_TRUE(l.view->shownImage().isNull());
  EXPECT_TRUE(l.view->fitView()->isVisible());
  thumbtest::shot(*l.view, "loupe-placeholder");
  l.gate.pass();  // the preview
  l.gate.pass();  // the loupe size
  ASSERT_TRUE(l.idle());
  EXPECT_EQ(l.view->shownImage().width(), Loupe::widthOf(0));
  EXPECT_EQ(l.view->hudTexts(), (std::pair<QString, QString>{"", "Ajustar"}));
  EXPECT_EQ(l.gate.sizes(), (std::vector<int>{1620, l.model->loupeMaxPixel()}));
  const QImage fitted = thumbtest::shot(*l.view, "loupe-fitted");
  // The badge in the top right corner, 12 points in, 28 high.
  const QRect badge = l.view->hudRect();
  EXPECT_EQ(badge.right() + 1, 800 - 12);
  EXPECT_EQ(badge.top(), 12);
  EXPECT_EQ(badge.height(), 28);
  EXPECT_TRUE(near(fitted.pixelColor(badge.left() + 4, badge.center().y()), ZV::surface3(), 2));

  l.model->setZoom11(true);
  zuntest::processEvents();
  EXPECT_EQ(l.view->hudTexts().second, QString::fromUtf8("1:1 cargando…"));
  EXPECT_TRUE(l.view->zoomView()->isVisible());
  EXPECT_FALSE(l.view->fitView()->isVisible());
  l.gate.pass();  // the full image
  ASSERT_TRUE(zuntest::waitUntil([&] { return l.view->hudTexts().second == "1:1"; }));
  EXPECT_FALSE(l.view->fullImage().isNull());
  // Out of 1:1 and back on the same photo: the full image is not loaded again.
  l.model->setZoom11(false);
  zuntest::processEvents();
  EXPECT_EQ(l.view->hudTexts().second, "Ajustar");
  l.model->setZoom11(true);
  zuntest::processEvents();
  EXPECT_EQ(l.view->hudTexts().second, "1:1");
  ASSERT_TRUE(l.idle());
  EXPECT_EQ(l.gate.started(), 3);
}

TEST(LoupeView, SteppingAt11DecodesNoFullImageOfTheNextPhoto) {
  // Stepping moves the photo and then switches 1:1 off, in one operation: the loupe must not
  // start a full-resolution decode for the photo in between.
  Loupe l;
  l.photos(2);
  l.start();
  l.show();
  l.model->setZoom11(true);
  ASSERT_TRUE(zuntest::waitUntil([&] { return l.view->hudTexts().second == "1:1"; }));
  // The next photo's loupe image is in memory, as the prefetch leaves it.
  const CatalogImage& next = l.model->images()[size_t(l.at(1))];
  ASSERT_TRUE(l.loader.load(next, ZunCore::ThumbnailLoader::Kind::loupe(l.model->loupeMaxPixel())));
  l.service->waitForIdle();
  const int asked = l.service->loadsRun() + l.service->dropped();
  l.model->step(1, false);
  zuntest::processEvents();
  ASSERT_TRUE(l.idle());
  l.service->waitForIdle();
  EXPECT_FALSE(l.model->zoom11());
  EXPECT_EQ(l.view->hudTexts().second, "Ajustar");
  // Everything needed was in memory: not a single load was asked for, not even one dropped
  // before it began.
  EXPECT_EQ(l.service->loadsRun() + l.service->dropped(), asked);
  const std::vector<int> sizes = l.gate.sizes();
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 20000), 1);
}

TEST(LoupeView, AClickOnTheFittedPhotoOpens11ThereAndAClickLeaves) {
  Loupe l;
  l.photos(1);
  l.start();
  l.show({800, 600});
  ASSERT_TRUE(l.idle());
  LoupeZoom& zoom = l.model->loupeZoom();
  const QRectF frame = l.view->fitView()->currentLayout().frame;
  // The lower right corner of the photo.
  QTest::mouseClick(l.view->fitView(), Qt::LeftButton, Qt::NoModifier,
                    (frame.bottomRight() - QPointF(1, 1)).toPoint());
  EXPECT_TRUE(l.model->zoom11());
  EXPECT_GT(zoom.center.x(), 0.99);
  EXPECT_GT(zoom.center.y(), 0.99);
  EXPECT_EQ(zoom.path, l.model->currentImage()->path);
  ASSERT_TRUE(zuntest::waitUntil([&] { return !zoom.texture().isNull(); }));
  thumbtest::shot(*l.view, "loupe-11-corner");
  // Once the 1:1 view is on screen the clicked centre is kept, not replaced by the focus
  // point (the middle, for a photo without AF data).
  EXPECT_TRUE(l.view->zoomView()->isVisible());
  EXPECT_GT(zoom.center.x(), 0.99);
  EXPECT_GT(zoom.center.y(), 0.99);
  QTest::mouseClick(l.view->zoomView(), Qt::LeftButton, Qt::NoModifier, {400, 300});
  EXPECT_FALSE(l.model->zoom11());
  zuntest::processEvents();
  EXPECT_EQ(zoom.path, "");
}

TEST(LoupeView, AFlickThroughPhotosNeverShowsAnOlderOne) {
  Loupe l(false);
  l.photos(20);
  l.start();
  l.model->setCurrent(l.at(0));
  l.show();
  std::string shownFor;  // the photo current when a picture was put on screen
  int wrong = 0;
  QObject::connect(l.view.get(), &LoupeView::shownChanged, [&] {
    const QImage& cg = l.view->shownImage();
    const CatalogImage* current = l.model->currentImage();
    if (!cg.isNull() && current && cg.width() != Loupe::widthFor(current->path)) ++wrong;
  });
  // Each step lets one decode through, so answers for photos already left arrive while the
  // flick goes on.
  for (int k = 1; k < 20; ++k) {
    l.model->setCurrent(l.at(k));
    l.gate.pass();
    zuntest::processEvents();
  }
  l.gate.open();
  ASSERT_TRUE(l.idle());
  l.service->waitForIdle();
  zuntest::processEvents();
  const std::string last = l.model->currentImage()->path;
  EXPECT_EQ(l.view->loadedFor(), last);
  EXPECT_EQ(l.view->shownImage().width(), Loupe::widthFor(last));
  EXPECT_EQ(l.view->fitView()->bitmap().width(), Loupe::widthFor(last));
  EXPECT_EQ(wrong, 0);
  // Far fewer decodes than two per photo: those of photos left before they started were
  // dropped.
  EXPECT_LT(l.gate.started(), 40);
}

TEST(LoupeView, ARealCameraFileFittedAndAt11) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::AppHome home;
  zuntest::TempDir dir;
  const fs::path file = dir / "IMG_5952.CR2";
  std::error_code error;
  fs::create_hard_link(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"), file, error);
  if (error) fs::copy_file(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"), file);
  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};
  hooks.prefetch = [] {};
  auto model = zuntest::startModel({QString::fromStdString(dir.path().string())}, hooks);
  ASSERT_TRUE(zuntest::settle(*model));
  ASSERT_TRUE(model->currentImage());
  model->setMode(AppModel::Mode::loupe);
  {
    LoupeView view(*model);
    thumbtest::showExposed(view, {1000, 700});
    ASSERT_TRUE(zuntest::waitUntil([&] { return !view.shownImage().isNull(); }));
    const QString info = view.hudTexts().first;
    EXPECT_TRUE(info.startsWith(QString::fromUtf8("ISO 640  1/400 s  ƒ/22"))) << info.toStdString();
    EXPECT_EQ(view.hudTexts().second, "Ajustar");
    // The preview has the photo's 3:2 shape, so it is fitted by the metadata.
    EXPECT_TRUE(view.fitView()->currentLayout().overlays);
    thumbtest::shot(view, "loupe-cr2-fitted");

    model->setZoom11(true);
    ASSERT_TRUE(zuntest::waitUntil([&] { return view.hudTexts().second == "1:1"; }));
    LoupeZoom& zoom = model->loupeZoom();
    ASSERT_TRUE(
        zuntest::waitUntil([&] { return zoom.texKey().find("|true|") != std::string::npos; }));
    const QImage shot = thumbtest::shot(view, "loupe-cr2-11");
    // The photo fills the view at 1:1 (it is larger than the view): no grey surround.
    EXPECT_FALSE(near(shot.pixelColor(3, 3), ZV::surface0(), 1) &&
                 near(shot.pixelColor(996, 696), ZV::surface0(), 1));
  }
}
