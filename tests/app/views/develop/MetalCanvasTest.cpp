// The develop canvas: which texture, window and viewport a frame uses as pure geometry, and
// one offscreen paint of a rendered photo looked at by its pixels.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "views/develop/MetalCanvas.h"

namespace {

using CanvasRole = MetalCanvas::Role;
using CanvasWin = MetalCanvas::Window;

// A texture of w × h made by the engine from a flat grey picture.
MetalCanvas::TexturePtr canvasTexture(const ZunCore::RenderEngine& engine, int64_t w, int64_t h) {
  ZunCore::RenderEngine::Image image;
  image.width = w;
  image.height = h;
  // Four bytes per pixel, alpha included. The content doesn't matter, because the geometry tests
  // tell textures apart by pointer.
  image.bytes.assign(size_t(w * h * 4), 128);
  return engine.texture(image);
}

// The engine comes first because members are built in the order they are declared, and both
// textures are made by it. The frame tests give the photo's size separately in fullSize, so a
// texture of 80 × 60 can serve for 8000 × 6000.
struct CanvasTextures {
  ZunCore::RenderEngine engine{std::make_shared<ZunCore::Compute::Device>()};
  MetalCanvas::TexturePtr display = canvasTexture(engine, 60, 40);
  MetalCanvas::TexturePtr full = canvasTexture(engine, 80, 60);
};

CanvasTextures& canvasTextures() {
  // Built on the first call and shared by the tests, so that a texture compared by pointer is the
  // same object in the inputs and in the expectations.
  static CanvasTextures textures;
  return textures;
}

// A main canvas of 1000 × 750 points at b = 2, 1:1 over a current full texture of 8000 × 6000.
MetalCanvas::Inputs mainAtOneToOne() {
  MetalCanvas::Inputs in;
  in.role = CanvasRole::main;
  in.points = QSizeF(1000, 750);
  in.dw = 2000;
  in.dh = 1500;
  in.texture = canvasTextures().display;
  in.fullTexture = canvasTextures().full;
  // Equal generations mark the full texture as current; the cases that set fullGen to 2 make it
  // stale.
  in.fullGen = in.renderGen = 3;
  in.zoom11 = true;
  in.zoomCenter = QPointF(0.05, 0.5);
  in.fullSize = std::pair<int64_t, int64_t>{8000, 6000};
  return in;
}

TEST(MetalCanvasTest, OneToOneWindowIsCentredAndPushedInsideTheShownPart) {
  struct Case {
    const char* what;
    CanvasWin shown;
    QPointF centre;
    CanvasWin window;
  };
  const Case cases[] = {
      {"pushed inside the left edge", CanvasWin{}, {0.05, 0.5}, {{0, 0.375f}, {0.25f, 0.25f}}},
      {"centred where it fits", CanvasWin{}, {0.5, 0.5}, {{0.375f, 0.375f}, {0.25f, 0.25f}}},
      {"pushed inside the bottom right",
       CanvasWin{},
       {0.99, 0.99},
       {{0.75f, 0.75f}, {0.25f, 0.25f}}},
      {"a crop narrower than the picture",
       {{0.3f, 0.1f}, {0.2f, 0.8f}},
       {0.5, 0.5},
       {{0.3f, 0.375f}, {0.2f, 0.25f}}},
  };
  for (const Case& c : cases) {
    // The window is the canvas's share of the photo, 2000 / 8000 = 0.25 by 1500 / 6000 = 0.25, and
    // starts half a window before the centre: 0.5 - 0.125 = 0.375. For 0.05 that would be -0.075,
    // so it is pushed to 0; for 0.99 it would be 0.865, so it is pushed to 1 - 0.25 = 0.75. In the
    // narrow crop the width shrinks to the crop's 0.2.
    const auto w = MetalCanvas::oneToOne(2000, 1500, 8000, 6000, c.shown, c.centre);
    ASSERT_TRUE(w) << c.what;
    EXPECT_FLOAT_EQ(w->origin.x, c.window.origin.x) << c.what;
    EXPECT_FLOAT_EQ(w->origin.y, c.window.origin.y) << c.what;
    EXPECT_FLOAT_EQ(w->size.x, c.window.size.x) << c.what;
    EXPECT_FLOAT_EQ(w->size.y, c.window.size.y) << c.what;
  }
}

TEST(MetalCanvasTest, MainCanvasChoosesItsTexture) {
  const auto& t = canvasTextures();
  struct Case {
    const char* what;
    void (*change)(MetalCanvas::Inputs&);
    MetalCanvas::TexturePtr texture;
    std::optional<QPointF> origin;  // of the window; none: the whole texture
  };
  const Case cases[] = {
      {"1:1 around the zoom centre", [](MetalCanvas::Inputs&) {}, t.full, QPointF(0, 0.375)},
      {"the live centre of a pan wins",
       [](MetalCanvas::Inputs& in) { in.liveCenter = QPointF(0.5, 0.5); }, t.full,
       QPointF(0.375, 0.375)},
      {"a full texture of an older edit", [](MetalCanvas::Inputs& in) { in.fullGen = 2; },
       t.display, std::nullopt},
      {"fitted", [](MetalCanvas::Inputs& in) { in.zoom11 = false; }, t.display, std::nullopt},
      {"no centre", [](MetalCanvas::Inputs& in) { in.zoomCenter.reset(); }, t.display,
       std::nullopt},
      {"no loaded photo", [](MetalCanvas::Inputs& in) { in.fullSize.reset(); }, t.display,
       std::nullopt},
      {"no full texture", [](MetalCanvas::Inputs& in) { in.fullTexture.reset(); }, t.display,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh inputs and changes at most one field, so a failure points at
    // that field.
    MetalCanvas::Inputs in = mainAtOneToOne();
    c.change(in);
    const auto f = MetalCanvas::frame(in);
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->texture, c.texture) << c.what;
    EXPECT_FALSE(f->viewport) << c.what;
    EXPECT_FALSE(f->black) << c.what;
    ASSERT_EQ(f->window.has_value(), c.origin.has_value()) << c.what;
    if (c.origin) {
      EXPECT_FLOAT_EQ(f->window->origin.x, float(c.origin->x())) << c.what;
      EXPECT_FLOAT_EQ(f->window->origin.y, float(c.origin->y())) << c.what;
    }
  }
}

TEST(MetalCanvasTest, SecondScreenFitsOnBlackAndKeepsAStaleFullTexture) {
  const auto& t = canvasTextures();
  MetalCanvas::Inputs in = mainAtOneToOne();
  in.role = CanvasRole::second;
  in.points = QSizeF(500, 500);
  in.dw = in.dh = 1000;
  in.zoom2 = false;
  in.fullSize = std::pair<int64_t, int64_t>{3000, 2000};  // shape 1.5
  in.fullGen = 2;                                         // a newer render is pending

  // The canvas is 1000 pixels square, so a photo of shape 1.5 fits at 1000 / 1.5 = 666.667 high,
  // which leaves bars of (1000 - 666.667) / 2 = 166.667 above and below.
  auto f = MetalCanvas::frame(in);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->texture, t.full) << "the second screen has nothing sharper to show";
  EXPECT_TRUE(f->black);
  ASSERT_TRUE(f->viewport);
  EXPECT_NEAR(f->viewport->x, 0, 1e-9);
  EXPECT_NEAR(f->viewport->y, 166.667, 1e-3);
  EXPECT_NEAR(f->viewport->width, 1000, 1e-9);
  EXPECT_NEAR(f->viewport->height, 666.667, 1e-3);
  // The same inputs with just the role changed: generation 2 against 3 is enough for the main
  // canvas to fall back.
  in.role = CanvasRole::main;
  EXPECT_EQ(MetalCanvas::frame(in)->texture, t.display) << "the main canvas does not";

  // 1:1 on the second screen: one full pixel per device pixel, centred.
  in.role = CanvasRole::second;
  in.zoom2 = true;
  in.center2 = QPointF(0.5, 0.5);
  in.viewBounds = CanvasWin{{0.4f, 0}, {0.1f, 1}};  // 300 pixels of the photo wide
  f = MetalCanvas::frame(in);
  // 1000 pixels would cover a third of the photo's 3000, but the bounds allow only 0.1, so 0.1 *
  // 3000 = 300 pixels are drawn from (1000 - 300) / 2 = 350. In height, 1000 / 2000 = 0.5 is
  // within the bounds and fills the canvas.
  ASSERT_TRUE(f && f->window && f->viewport);
  EXPECT_FLOAT_EQ(f->window->size.x, 0.1f);
  EXPECT_FLOAT_EQ(f->window->size.y, 0.5f);
  EXPECT_NEAR(f->viewport->x, 350, 1e-3);
  EXPECT_NEAR(f->viewport->width, 300, 1e-3);
  EXPECT_NEAR(f->viewport->y, 0, 1e-3);
  EXPECT_NEAR(f->viewport->height, 1000, 1e-3);

  // Without a full texture, or without a loaded photo, the display texture (60 × 40) fitted.
  for (int variant = 0; variant < 2; ++variant) {
    // zoom2 and viewBounds stay set in the copy, yet no window is expected: 1:1 needs both the
    // full texture and the photo's size. The display texture has shape 60 / 40 = 1.5 as well,
    // hence the same height of 666.667.
    MetalCanvas::Inputs d = in;
    if (variant == 0) d.fullTexture.reset();
    if (variant == 1) d.fullSize.reset();
    f = MetalCanvas::frame(d);
    ASSERT_TRUE(f && f->viewport) << variant;
    EXPECT_EQ(f->texture, t.display) << variant;
    EXPECT_FALSE(f->window) << variant;
    EXPECT_TRUE(f->black) << variant;
    EXPECT_NEAR(f->viewport->height, 666.667, 1e-3) << variant;
  }
}

TEST(MetalCanvasTest, DegenerateInputGivesAnEmptyFrame) {
  struct Case {
    const char* what;
    CanvasRole role;
    void (*change)(MetalCanvas::Inputs&);
  };
  const Case cases[] = {
      {"31 points wide", CanvasRole::main, [](MetalCanvas::Inputs& in) { in.points.setWidth(31); }},
      {"no pixels", CanvasRole::main, [](MetalCanvas::Inputs& in) { in.dh = 0; }},
      {"zero full size", CanvasRole::main,
       [](MetalCanvas::Inputs& in) {
         in.fullSize = std::pair<int64_t, int64_t>{0, 6000};
       }},
      {"empty shown part", CanvasRole::main,
       [](MetalCanvas::Inputs& in) {
         in.viewBounds = CanvasWin{{0, 0}, {0, 1}};
       }},
      {"no texture at all", CanvasRole::main,
       [](MetalCanvas::Inputs& in) {
         // 1:1 is switched off as well, because otherwise the full texture could still supply the
         // frame.
         in.zoom11 = false;
         in.texture.reset();
       }},
      {"zero full size, second", CanvasRole::second,
       [](MetalCanvas::Inputs& in) {
         in.fullSize = std::pair<int64_t, int64_t>{8000, 0};
       }},
      {"empty fit window", CanvasRole::second,
       [](MetalCanvas::Inputs& in) {
         in.secondFit = CanvasWin{{0, 0}, {1, 0}};
       }},
      {"a non-finite centre", CanvasRole::second,
       [](MetalCanvas::Inputs& in) {
         in.zoom2 = true;
         // Comparisons with NaN are false, so it can slip through clamping and has to be refused
         // on its own. zoom2 is on so that this centre is used.
         in.center2 = QPointF(std::nan(""), 0.5);
       }},
  };
  for (const Case& c : cases) {
    MetalCanvas::Inputs in = mainAtOneToOne();
    in.role = c.role;
    c.change(in);
    EXPECT_FALSE(MetalCanvas::frame(in)) << c.what;
  }
  EXPECT_FALSE(MetalCanvas::fitted(100, 100, 0));
  EXPECT_FALSE(MetalCanvas::fitted(0, 100, 1.5));
  EXPECT_FALSE(MetalCanvas::oneToOne(100, 100, 8000, 0, CanvasWin{}, {0.5, 0.5}));
}

TEST(MetalCanvasTest, PaintsTheRenderedPhotoAndPassesPointerEventsOn) {
  zuntest::DevelopDesk desk;
  // 192 × 128 is 3:2, the shape of the 300 × 200 canvas below, so the photo fills it undistorted.
  ASSERT_TRUE(desk.open(desk.dng("lienzo.dng", 192, 128)));
  DevelopModel& m = *desk.model;
  ASSERT_TRUE(m.texture());

  QWidget host;
  host.resize(300, 200);
  auto* canvas = new MetalCanvas(&m, CanvasRole::main, &host);
  canvas->resize(300, 200);
  host.show();
  EXPECT_TRUE(canvas->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(m.canvases().contains(canvas));

  const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(shot, "metal-canvas-main");
  // The grabbed picture is in device pixels, so positions in points are multiplied by this ratio.
  const double b = shot.devicePixelRatio();
  EXPECT_EQ(shot.width(), int(300 * b));
  // The test photo is a gradient that brightens to the bottom right.
  const QColor topLeft = shot.pixelColor(int(10 * b), int(10 * b));
  const QColor bottomRight = shot.pixelColor(int(290 * b), int(190 * b));
  EXPECT_GT(bottomRight.green(), topLeft.green() + 20);

  // The second screen fits the 3:2 photo on black: bars left and right in a 400 × 200 canvas.
  host.resize(400, 200);
  canvas->resize(400, 200);
  canvas->setRole(CanvasRole::second);
  const QImage second = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(second, "metal-canvas-second");
  // At 200 high the photo is 300 wide, so the bars cover 0 to 50 and 350 to 400. Points 20 and 380
  // lie in them, while 340 is still on the bright right end of the photo.
  EXPECT_EQ(second.pixelColor(int(20 * b), int(100 * b)), QColor(0, 0, 0));
  EXPECT_EQ(second.pixelColor(int(380 * b), int(100 * b)), QColor(0, 0, 0));
  EXPECT_GT(second.pixelColor(int(340 * b), int(190 * b)).green(), 100);

  // Painted straight into the picture its window paints on, at its place there (no picture of
  // its own in between): the same pixels.
  host.resize(340, 230);
  canvas->setGeometry(20, 10, 300, 200);
  canvas->setRole(CanvasRole::main);
  QImage window(int(340 * b), int(230 * b), QImage::Format_RGB32);
  window.setDevicePixelRatio(b);
  host.render(&window);
  zuntest::keepCapture(window, "metal-canvas-window");
  // The canvas now sits at (20, 10), so the points sampled before, (10, 10) and (290, 190), are
  // found at (30, 20) and (310, 200). The colours must match exactly.
  EXPECT_EQ(window.pixelColor(int(30 * b), int(20 * b)), topLeft);
  EXPECT_EQ(window.pixelColor(int(310 * b), int(200 * b)), bottomRight);

  canvas->resize(300, 20);  // under 32 points: nothing drawn, no crash
  (void)canvas->grab();
  // The model keeps a list of its canvases, so a deleted one has to be out of it before
  // redrawCanvases runs.
  delete canvas;
  m.redrawCanvases();
  EXPECT_TRUE(m.canvases().isEmpty());
}

}  // namespace
