// The develop screen: where the photo goes, what a click, a drag and a hover do, what the
// status pill says, and the overlays it places for the tools.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <filesystem>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "develop/DevelopTestSupport.h"
#include "theme/ZV.h"
#include "views/develop/BrushOverlay.h"
#include "views/develop/CropOverlay.h"
#include "views/develop/DevelopView.h"
#include "views/develop/LayerOverlay.h"
#include "views/develop/MetalCanvas.h"
#include "views/develop/RetouchOverlay.h"
#include "views/develop/UprightOverlay.h"

namespace {

using Tap = DevelopView::Tap;
using Tint = DevelopView::Tint;

TEST(DevelopViewTest, HarmonyPanelWidthKeepsWithinItsBounds) {
  const struct {
    bool on;
    double area;
    double width;
  } cases[] = {
      {false, 1000, 0}, {true, 1000, 460}, {true, 800, 400}, {true, 1500, 600}, {true, 0, 400}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DevelopView::harmonyWidth(c.on, c.area), c.width) << c.area;
  }
}

TEST(DevelopViewTest, PhotoFrameFitsTheFreeAreaAndNeverMagnifiesAtOneToOne) {
  // At 1:1 on a screen of two pixels per point a 1600 × 1000 picture is at most 800 × 500.
  const QRectF big = DevelopView::frameFor({3000, 2000}, {1600, 1000}, true, 2, 0);
  EXPECT_DOUBLE_EQ(big.width(), 800);
  EXPECT_DOUBLE_EQ(big.height(), 500);
  EXPECT_EQ(big.center(), QPointF(1500, 1000));
  // A smaller area: the picture shrinks to it, margin-free.
  const QRectF small = DevelopView::frameFor({400, 1000}, {1600, 1000}, true, 2, 0);
  EXPECT_DOUBLE_EQ(small.width(), 400);

  // Fitted with a 16-point margin, centred right of the harmony panel.
  const QRectF fitted = DevelopView::frameFor({1000, 600}, {3000, 2000}, false, 2, 400);
  EXPECT_DOUBLE_EQ(fitted.width(), 600 - 32);
  EXPECT_DOUBLE_EQ(fitted.center().x(), 400 + 300);
  EXPECT_DOUBLE_EQ(fitted.center().y(), 300);

  // Degenerate sizes give nothing to draw rather than a negative or infinite frame.
  EXPECT_TRUE(DevelopView::frameFor({20, 20}, {1600, 1000}, false, 2, 0).isEmpty());
  EXPECT_TRUE(DevelopView::frameFor({800, 600}, {0, 1000}, false, 2, 0).isEmpty());
  EXPECT_TRUE(DevelopView::frameFor({800, 600}, {1600, 1000}, false, 2, 900).isEmpty());
  EXPECT_TRUE(DevelopView::frameFor({0, 0}, {1600, 1000}, true, 2, 0).isEmpty());
}

TEST(DevelopViewTest, ClickGoesToTheFirstToolThatIsOn) {
  using M = DevelopView::TapModes;
  const struct {
    M modes;
    Tap tap;
  } cases[] = {
      {M{}, Tap::zoomIn},
      {M{.zoom11 = true}, Tap::zoomOut},
      {M{.crop = true, .colorPick = 1}, Tap::none},
      {M{.upright = true, .eyedropper = true}, Tap::none},
      {M{.colorPick = 2, .normalize = 1, .eyedropper = true}, Tap::colorPick},
      {M{.normalize = 2, .eyedropper = true, .zoom11 = true}, Tap::normalize},
      {M{.eyedropper = true, .zoom11 = true}, Tap::pickWhite},
  };
  for (const auto& c : cases) EXPECT_EQ(DevelopView::tapFor(c.modes), c.tap);
}

// What a photographer met: "decodificando RAW…" while a camera JPEG decoded.
TEST(DevelopViewTest, ThePillNamesTheFormatBeingDecoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"/s/IMG_0001.CR3", "RAW"},  {"/s/IMG_0002.cr2", "RAW"}, {"/s/pano.dng", "RAW"},
      {"/s/IMG_0003.JPG", "JPEG"}, {"/s/a.jpeg", "JPEG"},      {"/s/IMG_0004.HEIC", "HEIC"},
      {"/s/b.hif", "HEIC"},        {"/s/scan.tif", "TIFF"},    {"/s/c.png", "PNG"},
  };
  for (const auto& [path, format] : cases) {
    EXPECT_EQ(DevelopView::decodedFormat(path), format) << path;
    EXPECT_EQ(DevelopView::statusFor({.loading = true, .decoding = format}).text,
              QString("decodificando ") + format + QString::fromUtf8("…"));
  }
}

TEST(DevelopViewTest, StatusPillNamesTheToolOrWhatIsShown) {
  using S = DevelopView::StatusModes;
  const struct {
    S modes;
    QString icon;
    QString text;
    Tint tint;
  } cases[] = {
      {S{.loading = true, .placeholder = true}, "", "decodificando RAW…", Tint::muted},
      {S{.loading = true, .decoding = "RAW"}, "", "decodificando RAW…", Tint::muted},
      {S{.loading = true, .decoding = "JPEG"}, "", "decodificando JPEG…", Tint::muted},
      {S{.loading = true, .decoding = "HEIC", .retouch = true}, "", "decodificando HEIC…",
       Tint::muted},
      {S{.placeholder = true, .retouch = true}, "", "JPEG de cámara", Tint::muted},
      {S{.failed = true, .retouch = true}, "", "sin revelar", Tint::muted},
      {S{.retouch = true}, "bandage", "pintá para borrar", Tint::accent},
      {S{.retouch = true, .aiBusy = true}, "bandage", "borrando…", Tint::accent},
      {S{.colorPick = 1, .eyedropper = true}, "eyedropper.halffull", "tocá un color", Tint::accent},
      {S{.eyedropper = true}, "eyedropper", "", Tint::accent},
      // A click refused where it was made, not only in the panel's readout far below.
      {S{.eyedropper = true, .eyedropperRefused = true}, "eyedropper",
       "ese punto está recortado o es demasiado oscuro", Tint::warning},
      {S{.eyedropperRefused = true}, "", "revelado propio", Tint::muted},
      {S{.normalize = 1}, "scope", "tocá la referencia", Tint::info},
      {S{.normalize = 2}, "scope", "tocá el mismo punto", Tint::info},
      {S{.before = true, .zoom11 = true}, "", "ANTES", Tint::accent},
      {S{.zoom11 = true}, "", "1:1 · resolución completa", Tint::accent},
      {S{.retouch = true, .unreadable = true}, "bandage", "pintá para borrar", Tint::accent},
      {S{.before = true, .unreadable = true}, "", "ajustes ilegibles · no se guardan",
       Tint::warning},
      {S{.placeholder = true, .unreadable = true}, "", "JPEG de cámara", Tint::muted},
      {S{}, "", "revelado propio", Tint::muted},
  };
  for (const auto& c : cases) {
    const DevelopView::Status s = DevelopView::statusFor(c.modes);
    EXPECT_EQ(s.icon, c.icon) << c.text.toStdString();
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.tint, c.tint) << c.text.toStdString();
  }
  EXPECT_TRUE(DevelopView::statusFor({.loading = true}).spinner);
  EXPECT_TRUE(DevelopView::statusFor({.loading = true}).captionFont);
}

TEST(DevelopViewTest, PanFollowsThePointerAtOneFullPixelPerDevicePixel) {
  const auto c = DevelopView::panned({0.5, 0.5}, {100, -50}, 2, {8000, 4000});
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->x(), 0.5 - 200.0 / 8000);
  EXPECT_DOUBLE_EQ(c->y(), 0.5 + 100.0 / 4000);
  EXPECT_FALSE(DevelopView::panned({0.5, 0.5}, {1, 1}, 2, {0, 4000}));
  const DevelopView::Window w{{0.25f, 0.5f}, {0.5f, 0.25f}};
  EXPECT_EQ(DevelopView::toPhoto({0.5, 1}, w), QPointF(0.5, 0.75));
  EXPECT_EQ(DevelopView::toPhoto({0.5, 1}, std::nullopt), QPointF(0.5, 1));
}

// A develop screen of 600 × 400 points over a rendered test photo.
struct ScreenDesk {
  zuntest::DevelopDesk desk;
  DevelopView view{*desk.model};
  ScreenDesk() {
    view.resize(600, 400);
    view.show();
  }
  DevelopModel& dev() { return *desk.model; }
  QPoint inPhoto(double u, double v) const {
    const QRectF f = view.photoFrame();
    return QPointF(f.left() + u * f.width(), f.top() + v * f.height()).toPoint();
  }
};

TEST(DevelopViewTest, ClickTogglesOneToOneWhereItLandsAndToolsGetTheirPoint) {
  ScreenDesk s;
  ASSERT_TRUE(s.desk.open(s.desk.dng("clic.dng", 192, 128)));
  DevelopModel& dev = s.dev();
  // The canvas size reached the model, and the photo sits in the middle of the area.
  EXPECT_EQ(dev.canvasSize(), QSizeF(600, 400));
  ASSERT_FALSE(s.view.photoFrame().isEmpty());
  EXPECT_NEAR(s.view.photoFrame().center().x(), 300, 1);

  QTest::mouseClick(&s.view, Qt::LeftButton, {}, s.inPhoto(0.25, 0.75));
  EXPECT_TRUE(dev.zoom11());
  ASSERT_TRUE(dev.zoomCenter());
  EXPECT_NEAR(dev.zoomCenter()->x(), 0.25, 0.02);
  EXPECT_NEAR(dev.zoomCenter()->y(), 0.75, 0.02);
  ASSERT_TRUE(s.desk.settled());
  const QPointF centre = *dev.zoomCenter();
  QTest::mouseClick(&s.view, Qt::LeftButton, {}, s.inPhoto(0.5, 0.5));
  EXPECT_FALSE(dev.zoom11());
  EXPECT_EQ(dev.zoomCenter(), centre);
  ASSERT_TRUE(s.desk.settled());

  // A drag of one point is still a click.
  const QPoint at = s.inPhoto(0.5, 0.5);
  QTest::mousePress(&s.view, Qt::LeftButton, {}, at);
  QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(1, 0)), QPointF(at + QPoint(1, 0)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&s.view, &move);
  QTest::mouseRelease(&s.view, Qt::LeftButton, {}, at + QPoint(1, 0));
  EXPECT_TRUE(dev.zoom11());
  dev.setZoom11(false);
  ASSERT_TRUE(s.desk.settled());

  // Each picking tool gets the click, and nothing else happens.
  std::vector<std::pair<std::string, QPointF>> calls;
  s.view.setTools({[&](double u, double v) {
                     calls.push_back({"color", {u, v}});
                   },
                   [&](double u, double v) {
                     calls.push_back({"normalize", {u, v}});
                   },
                   [&](double u, double v) {
                     calls.push_back({"white", {u, v}});
                   }});
  dev.setColorPick(1);
  QTest::mouseClick(&s.view, Qt::LeftButton, {}, s.inPhoto(0.5, 0.5));
  dev.setColorPick(0);
  dev.setNormalizeMode(1);
  QTest::mouseClick(&s.view, Qt::LeftButton, {}, s.inPhoto(0.5, 0.5));
  dev.setNormalizeMode(0);
  dev.setEyedropper(true);
  QTest::mouseClick(&s.view, Qt::LeftButton, {}, s.inPhoto(0.5, 0.5));
  dev.setEyedropper(false);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, "color");
  EXPECT_EQ(calls[1].first, "normalize");
  EXPECT_EQ(calls[2].first, "white");
  for (const auto& [name, p] : calls) {
    EXPECT_NEAR(p.x(), 0.5, 0.02) << name;
    EXPECT_NEAR(p.y(), 0.5, 0.02) << name;
  }
  EXPECT_FALSE(dev.zoom11());

  // In crop mode a click neither picks nor zooms; outside the photo nothing counts.
  dev.setCropMode(true);
  QTest::mouseClick(&s.view, Qt::LeftButton, {}, s.inPhoto(0.5, 0.5));
  dev.setCropMode(false);
  QTest::mouseClick(&s.view, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(dev.zoom11());
  EXPECT_EQ(calls.size(), 3u);
}

TEST(DevelopViewTest, PanAtOneToOneDrawsFromTheFullTextureAndRendersOnceAtTheEnd) {
  ScreenDesk s;
  // Smaller than the photo at 1:1 even at two device pixels per point, so there is room to pan.
  s.view.resize(280, 200);
  ASSERT_TRUE(s.desk.open(s.desk.dng("paneo.dng", 1200, 800)));
  DevelopModel& dev = s.dev();
  // A pan with 1:1 off moves nothing and renders nothing.
  const int gen = dev.renderGen();
  const QPoint a = s.inPhoto(0.5, 0.5);
  QTest::mousePress(&s.view, Qt::LeftButton, {}, a);
  QTest::mouseMove(&s.view, a + QPoint(30, 10));
  QTest::mouseRelease(&s.view, Qt::LeftButton, {}, a + QPoint(30, 10));
  EXPECT_FALSE(dev.zoom11());
  EXPECT_FALSE(dev.rendering());
  EXPECT_FALSE(dev.pendingRender());

  dev.setZoomCenter(QPointF(0.5, 0.5));
  dev.setZoom11(true);
  ASSERT_TRUE(s.desk.advance(5));
  ASSERT_TRUE(dev.fullTexture());
  ASSERT_EQ(dev.fullGen(), dev.renderGen());
  EXPECT_EQ(dev.renderGen(), gen);

  const QPoint b = s.inPhoto(0.5, 0.5);
  QTest::mousePress(&s.view, Qt::LeftButton, {}, b);
  QTest::mouseMove(&s.view, b + QPoint(-40, 0));
  // While dragging: the live centre moved right by 40 points at the view's scale, no render.
  ASSERT_TRUE(dev.liveCenter());
  const double scale = s.view.scale();
  EXPECT_NEAR(dev.liveCenter()->x(), 0.5 + 40 * scale / 1200.0, 1e-6);
  EXPECT_FALSE(dev.rendering());
  EXPECT_EQ(dev.zoomCenter(), QPointF(0.5, 0.5));
  QTest::mouseRelease(&s.view, Qt::LeftButton, {}, b + QPoint(-40, 0));
  EXPECT_FALSE(dev.liveCenter());
  ASSERT_TRUE(dev.zoomCenter());
  EXPECT_NEAR(dev.zoomCenter()->x(), 0.5 + 40 * scale / 1200.0, 1e-6);
  ASSERT_TRUE(s.desk.settled());
}

TEST(DevelopViewTest, HoverFillsTheReadoutAndLeavingEmptiesIt) {
  ScreenDesk s;
  ASSERT_TRUE(s.desk.open(s.desk.dng("lectura.dng", 192, 128)));
  DevelopModel& dev = s.dev();
  QTest::mouseMove(&s.view, s.inPhoto(0.6, 0.6));
  EXPECT_TRUE(dev.cursorReadout().startsWith("RGB ")) << dev.cursorReadout().toStdString();
  QTest::mouseMove(&s.view, QPoint(2, 2));
  EXPECT_TRUE(dev.cursorReadout().isEmpty());

  // The eyedropper's crosshair shows over the photo only, and goes with the tool.
  dev.setEyedropper(true);
  QTest::mouseMove(&s.view, s.inPhoto(0.5, 0.5));
  EXPECT_EQ(s.view.cursor().shape(), Qt::CrossCursor);
  dev.setEyedropper(false);
  EXPECT_EQ(s.view.cursor().shape(), Qt::ArrowCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&s.view, &leave);
  EXPECT_TRUE(dev.cursorReadout().isEmpty());
}

// What a photographer met: at 1100 × 700 the "pintá para borrar" pill covered the end of the
// pointer's readout. The two stand side by side where they fit, the status a row lower where
// they would meet.
TEST(DevelopViewTest, TheStatusPillNeverCoversTheReadout) {
  const double pad = DevelopView::kPillPadding;
  const double row = DevelopView::kPillHeight + DevelopView::kPillGap;
  struct Case {
    double width, leading, readout, status;
    bool lower;
  };
  const Case cases[] = {
      {1200, 0, 360, 150, false},
      {548, 0, 400, 150, true},     // the develop area of a 1100-point window
      {548, 0, 0, 150, false},      // no readout: nothing to give way to
      {1000, 400, 460, 150, true},  // the harmony panel takes the left
      {518, 0, 336, 150, false},    // exactly the gap between them
      {518, 0, 337, 150, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.leading << " " << c.readout);
    const auto places = DevelopView::pillPlaces(c.width, c.leading, c.readout, c.status);
    EXPECT_FALSE(places.readout.intersects(places.status));
    EXPECT_EQ(places.status.right(), c.width - pad);
    EXPECT_EQ(places.status.top(), c.lower ? pad + row : pad);
    if (c.readout > 0) {
      EXPECT_EQ(places.readout.left(), pad + c.leading);
    }
  }

  // As drawn, with the readout of a photo under the pointer and the eraser on.
  ScreenDesk s;
  ASSERT_TRUE(s.desk.open(s.desk.dng("pildoras.dng", 192, 128)));
  s.view.resize(548, 560);
  s.dev().setRetouchMode(true);
  QTest::mouseMove(&s.view, s.inPhoto(0.6, 0.6));
  ASSERT_FALSE(s.dev().cursorReadout().isEmpty());
  const auto places = s.view.pillPlaces();
  EXPECT_GT(places.status.top(), DevelopView::kPillPadding) << "side by side they would meet";
  EXPECT_FALSE(places.readout.intersects(places.status));
  EXPECT_LE(places.status.right(), s.view.width());
  zuntest::keepCapture(s.view.grab(), "develop-pills-narrow");
}

TEST(DevelopViewTest, CameraJpegShowsDimmedWithItsPill) {
  // Without an engine the camera's picture stays the placeholder.
  zuntest::DevelopDesk desk(false);
  QImage jpeg(300, 200, QImage::Format_RGB32);
  jpeg.fill(QColor(200, 100, 50));
  desk.model->open(desk.dng("jpeg.dng"), desk.catalog, jpeg);
  ASSERT_TRUE(desk.model->isPlaceholder());
  DevelopView view(*desk.model);
  view.resize(400, 300);
  view.show();
  const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(shot, "develop-placeholder");
  const double b = shot.devicePixelRatio();
  const QColor iron = ZV::canvasIron();
  const QColor c = shot.pixelColor(int(200 * b), int(200 * b));
  EXPECT_NEAR(c.red(), 0.85 * 200 + 0.15 * iron.red(), 2);
  EXPECT_NEAR(c.green(), 0.85 * 100 + 0.15 * iron.green(), 2);
  EXPECT_FALSE(view.canvas()->isVisible());
  const auto status = DevelopView::statusFor(
      {.loading = desk.model->loading(), .placeholder = desk.model->isPlaceholder()});
  EXPECT_EQ(status.text, desk.model->loading() ? "decodificando RAW…" : "JPEG de cámara");
}

TEST(DevelopViewTest, ToolOverlaysComeAndGoWithTheirModes) {
  ScreenDesk s;
  ASSERT_TRUE(s.desk.open(s.desk.dng("capas.dng", 192, 128)));
  DevelopModel& dev = s.dev();
  const auto maker = [](QWidget* parent) { return new QWidget(parent); };
  s.view.setOverlays({maker, maker, maker, maker, maker, maker});

  dev.setCropMode(true);
  QWidget* crop = s.view.overlay("crop");
  ASSERT_TRUE(crop);
  const double m = DevelopView::kOverlayMargin;
  EXPECT_EQ(QRectF(crop->geometry()), s.view.photoFrame().adjusted(-m, -m, m, m).toAlignedRect());
  // The crop handles on the photo's edge can be grabbed from outside it.
  EXPECT_TRUE(s.view.hitArea().contains(s.view.photoFrame().topLeft() - QPointF(10, 10)));
  dev.setCropMode(false);
  EXPECT_FALSE(s.view.overlay("crop"));
  EXPECT_FALSE(s.view.hitArea().contains(s.view.photoFrame().topLeft() - QPointF(10, 10)));

  // A radial layer selected: its handles, but not at 1:1; a brush layer: the brush.
  ZunCore::Edit edit = dev.edit();
  edit.layers.push_back(ZunCore::Layer(ZunCore::Layer::Kind::radial));
  edit.layers.push_back(ZunCore::Layer(ZunCore::Layer::Kind::brush));
  dev.setEdit(edit);
  dev.setSelectedLayer(edit.layers[0].id);
  EXPECT_TRUE(s.view.overlay("layer"));
  EXPECT_FALSE(s.view.overlay("brush"));
  dev.setSelectedLayer(edit.layers[1].id);
  EXPECT_FALSE(s.view.overlay("layer"));
  EXPECT_TRUE(s.view.overlay("brush"));
  dev.setSelectedLayer(std::nullopt);
  EXPECT_FALSE(s.view.overlay("brush"));

  dev.setHarmonyOn(true);
  QWidget* harmony = s.view.overlay("harmony");
  ASSERT_TRUE(harmony);
  EXPECT_EQ(harmony->width(), 400);
  EXPECT_EQ(dev.canvasSize(), QSizeF(200, 400));
  dev.setHarmonyOn(false);
  EXPECT_EQ(dev.canvasSize(), QSizeF(600, 400));
  ASSERT_TRUE(s.desk.settled());
}

// A develop screen wired as the window wires it: the pick tools' clicks go to the model and
// every tool lays its own overlay over the photo.
struct WiredScreen : ScreenDesk {
  WiredScreen() {
    DevelopModel* m = &dev();
    DevelopView::Tools tools;
    tools.colorPickClick = [m](double u, double v) { m->colorPickClick(u, v); };
    tools.normalizeClick = [m](double u, double v) { m->normalizeClick(u, v); };
    tools.pickWhite = [m](double u, double v) { m->pickWhite(u, v); };
    view.setTools(std::move(tools));
    DevelopView::Overlays overlays;
    overlays.crop = [m](QWidget* parent) { return new CropOverlay(*m, parent); };
    overlays.upright = [m](QWidget* parent) { return new UprightOverlay(*m, parent); };
    overlays.retouch = [m](QWidget* parent) { return new RetouchOverlay(*m, parent); };
    overlays.layer = [m](QWidget* parent) { return new LayerOverlay(*m, parent); };
    overlays.brush = [m](QWidget* parent) { return new BrushOverlay(*m, parent); };
    view.setOverlays(std::move(overlays));
  }
  // A click as the window system delivers it: to whatever widget lies under the pointer.
  void click(QPoint at) { QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, at); }
};

TEST(DevelopViewTest, AnArmedPickTakesTheClickFromTheBrushTheEraserAndTheHandles) {
  enum class InTheWay { brush, eraser, handles };
  enum class Pick { colour, white, normalize };
  const struct {
    InTheWay way;
    Pick pick;
  } cases[] = {
      {InTheWay::brush, Pick::colour},      {InTheWay::brush, Pick::white},
      {InTheWay::brush, Pick::normalize},   {InTheWay::eraser, Pick::colour},
      {InTheWay::eraser, Pick::white},      {InTheWay::eraser, Pick::normalize},
      {InTheWay::handles, Pick::colour},    {InTheWay::handles, Pick::white},
      {InTheWay::handles, Pick::normalize},
  };
  // Greys lit by tungsten, as shot in daylight, and one red patch: the colour pick's point is
  // the red, the white balance's a grey.
  std::array<zuntest::ChartPatch, 6> patches = zuntest::kChartGreys;
  patches[1] = {{0.6, 0.06, 0.04}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.way)) + " / " + std::to_string(int(c.pick)));
    WiredScreen s;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.view));
    const std::filesystem::path file = s.desk.folder / "carta.dng";
    zuntest::writeChartDng(file, patches, 3200);
    ASSERT_TRUE(s.desk.open(zuntest::DevelopDesk::photoAt(file)));
    DevelopModel& dev = s.dev();
    const auto [u, v] = zuntest::chartPatchCentre(c.pick == Pick::colour ? 1 : 4);

    switch (c.way) {
      case InTheWay::brush:
        dev.addLayer(ZunCore::Layer::Kind::brush);
        break;
      case InTheWay::eraser:
        dev.setRetouchMode(true);
        break;
      case InTheWay::handles: {
        // The radial layer's centre handle right where the pick clicks.
        dev.addLayer(ZunCore::Layer::Kind::radial);
        ZunCore::Layer layer = *dev.activeMask();
        layer.cx = u;
        layer.cy = v;
        dev.setActiveMask(layer);
        break;
      }
    }
    ASSERT_TRUE(s.desk.advance(1));
    const ZunCore::Edit before = dev.edit();
    const size_t steps = dev.history().size();

    switch (c.pick) {
      case Pick::colour:
        dev.setColorPick(1);
        break;
      case Pick::white:
        dev.setEyedropper(true);
        break;
      case Pick::normalize:
        dev.normalizeToggle();
        break;
    }
    EXPECT_FALSE(dev.retouchMode());
    for (const char* name : {"brush", "retouch", "layer"}) {
      EXPECT_FALSE(s.view.overlay(name)) << name;
    }

    s.click(s.inPhoto(u, v));
    ASSERT_TRUE(zuntest::waitUntil([&] { return !dev.pickArmed() || dev.normalizeMode() == 2; }));
    ASSERT_TRUE(s.desk.advance(1));

    // The pick happened, and only the pick.
    ZunCore::Edit rest = dev.edit();
    switch (c.pick) {
      case Pick::colour:
        EXPECT_EQ(rest.colorRanges.size(), before.colorRanges.size() + 1);
        rest.colorRanges = before.colorRanges;
        break;
      case Pick::white:
        EXPECT_NEAR(rest.temperature, 3200, 100);
        rest.temperature = before.temperature;
        rest.tint = before.tint;
        break;
      case Pick::normalize:
        EXPECT_TRUE(dev.normalizeRef());
        break;
    }
    EXPECT_EQ(rest, before);  // no stroke, no spot, no moved handle
    EXPECT_TRUE(rest.retouch.empty());
    EXPECT_EQ(dev.history().size(), steps + (c.pick == Pick::normalize ? 0 : 1));
    // The tools in the way come back once the pick is done.
    dev.endPicks();
    EXPECT_EQ(bool(s.view.overlay("brush")), c.way == InTheWay::brush);
    EXPECT_EQ(bool(s.view.overlay("layer")), c.way == InTheWay::handles);
  }
}

TEST(DevelopViewTest, APhotoThatCannotBeDevelopedSaysWhyWhereThePhotoWouldBe) {
  const struct {
    const char* name;
    bool placeholder;  // the camera's picture stands in for the photo
    QSize area;
  } cases[] = {
      {"develop-failure-alone", false, {856, 672}},
      {"develop-failure-jpeg", true, {856, 672}},
      {"develop-failure-jpeg-small", true, {548, 470}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zuntest::DevelopDesk desk;
    zuntest::TestCr2{}.write(desk.folder / "IMG_0001.CR2");
    QImage jpeg(300, 200, QImage::Format_RGB32);
    jpeg.fill(QColor(60, 110, 160));
    ASSERT_TRUE(desk.open(zuntest::DevelopDesk::photoAt(desk.folder / "IMG_0001.CR2"),
                          c.placeholder ? jpeg : QImage()));
    ASSERT_FALSE(desk.model->failure().isEmpty());
    DevelopView view(*desk.model);
    view.resize(c.area);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(DevelopView::failureLines(desk.model->failure()),
              (QStringList{"No pude revelar esta foto", "Formato no compatible"}));
    const QRectF notice = view.failureRect();
    const QPointF centre = c.placeholder ? view.photoFrame().center()
                                         : QPointF(c.area.width() / 2.0, c.area.height() / 2.0);
    EXPECT_NEAR(notice.center().x(), centre.x(), 1);
    EXPECT_NEAR(notice.center().y(), centre.y(), 1);
    EXPECT_TRUE(QRectF(view.rect()).adjusted(16, 16, -16, -16).contains(notice));
    EXPECT_EQ(view.photoFrame().isEmpty(), !c.placeholder);
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    zuntest::keepCapture(shot, QString("%1").arg(c.name));
  }
  EXPECT_TRUE(DevelopView::failureLines("").isEmpty());
}

}  // namespace
