// The canvas renders: their size and source, one follow-up for any number of requests, the
// full-size render for 1:1, zoom and pan, the second screen's window and the colour readout.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "develop/DevelopTestSupport.h"

using namespace zuntest;
using ZunCore::Edit;
using Window = DevelopModel::Window;

namespace {

// Compares a planned window with the wanted x, y, width and height, all fractions of the frame. An
// absent window stands for the whole frame, so presence is compared first. A failed ASSERT leaves
// just this helper, and the calling test goes on to its next check. The tolerance of 1e-6 absorbs
// rounding in windows such as 4/6000.
void expectWindow(const std::optional<Window>& got, std::optional<std::array<double, 4>> want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_NEAR(got->origin.x, (*want)[0], 1e-6);
  EXPECT_NEAR(got->origin.y, (*want)[1], 1e-6);
  EXPECT_NEAR(got->size.x, (*want)[2], 1e-6);
  EXPECT_NEAR(got->size.y, (*want)[3], 1e-6);
}

// Takes the crop as fractions of the frame and leaves the other settings at their defaults, so a
// case built with it differs from Edit() in the crop alone.
Edit cropped(double x, double y, double w, double h) {
  Edit e;
  e.cropX = x;
  e.cropY = y;
  e.cropW = w;
  e.cropH = h;
  return e;
}

// An opened and rendered photo of the test camera.
struct RenderDesk {
  // Must stay declared before `photo`: members are initialised in the order of declaration, and
  // the photo is made by this desk.
  DevelopDesk desk;
  ZunCore::CatalogImage photo = desk.dng("IMG_0001.DNG");
  DevelopModel& model() { return *desk.model; }
  // EXPECT and not ASSERT, as gtest's fatal checks return from the function and can't be used in a
  // constructor. A failed opening is recorded and the test body still runs.
  RenderDesk() { EXPECT_TRUE(desk.open(photo)); }
};

}  // namespace

// Feeds viewPlan plain inputs, with no model, photo or engine, and checks the size of the render,
// the part of the frame it covers and whether it needs the full-size source.
TEST(DevelopRender, PreviewSizeWindowAndSource) {
  struct Case {
    const char* what;
    QSizeF canvas;
    Edit edit;
    bool wholeFrame;
    std::optional<QPointF> zoomCenter;
    // The size of the render in device pixels: canvas points times the scale of 2, before the
    // margins and least sizes are applied.
    int64_t width, height;
    std::optional<std::array<double, 4>> window;
    bool fullRes;
  };
  // At 1:1 the canvas holds 2400 × 1600 device pixels, which is 0.4 of 6000 × 4000, so a centre of
  // 0.5 starts the window at 0.3. A centre of 0.05 would start it at -0.15 and is moved to 0;
  // inside the crop, 0.3 is moved to the crop's edge at 0.5. For the fitted cases, 2304 pixels fit
  // in the half source's 3000, but half the frame has just 1500 there, so the crop needs the full
  // source. Tiny canvases stop at 64 pixels a side fitted and 16 at 1:1.
  const Case cases[] = {
      {"fit, uncropped: the preview is sharp enough",
       {1200, 800},
       Edit(),
       false,
       {},
       2304,
       1536,
       {},
       false},
      {"fit, cropped to a quarter: the full-size source",
       {1200, 800},
       cropped(0.25, 0.25, 0.5, 0.5),
       false,
       {},
       2304,
       1536,
       {{0.25, 0.25, 0.5, 0.5}},
       true},
      {"crop tool on: the whole frame",
       {1200, 800},
       cropped(0.25, 0.25, 0.5, 0.5),
       true,
       {},
       2304,
       1536,
       {},
       false},
      {"1:1 at the centre",
       {1200, 800},
       Edit(),
       false,
       QPointF(0.5, 0.5),
       2400,
       1600,
       {{0.3, 0.3, 0.4, 0.4}},
       true},
      {"1:1 near a corner is pushed inside",
       {1200, 800},
       Edit(),
       false,
       QPointF(0.05, 0.05),
       2400,
       1600,
       {{0, 0, 0.4, 0.4}},
       true},
      {"1:1 inside a crop",
       {1200, 800},
       cropped(0.5, 0.5, 0.5, 0.5),
       false,
       QPointF(0.5, 0.5),
       2400,
       1600,
       {{0.5, 0.5, 0.4, 0.4}},
       true},
      {"a tiny canvas, fit", {20, 20}, Edit(), false, {}, 64, 64, {}, false},
      {"a tiny canvas, 1:1",
       {2, 2},
       Edit(),
       false,
       QPointF(0.5, 0.5),
       16,
       16,
       {{0.5 - 2.0 / 6000, 0.5 - 2.0 / 4000, 4.0 / 6000, 4.0 / 4000}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DevelopModel::ViewInputs in;
    in.canvas = c.canvas;
    in.scale = 2;
    // The full and half sizes differ by a factor of two, which is what lets a case tell the two
    // sources apart.
    in.full = {6000, 4000};
    in.half = {3000, 2000};
    in.edit = c.edit;
    in.wholeFrame = c.wholeFrame;
    in.zoomCenter = c.zoomCenter;
    const auto plan = DevelopModel::viewPlan(in);
    EXPECT_EQ(plan.width, c.width);
    EXPECT_EQ(plan.height, c.height);
    expectWindow(plan.window, c.window);
    EXPECT_EQ(plan.fullRes, c.fullRes);
  }
}

// The desk's constructor has already opened the photo and waited for its render, so the test reads
// the state that this first render left.
TEST(DevelopRender, TheFirstRenderReplacesThePlaceholder) {
  RenderDesk d;
  DevelopModel& m = d.model();
  ASSERT_TRUE(m.loaded());
  EXPECT_FALSE(m.isPlaceholder());
  ASSERT_TRUE(m.texture());
  EXPECT_GT(m.texture()->width(), 0u);
  // A fresh model starts at 0, so 1 means that opening counted a single generation.
  EXPECT_EQ(m.renderGen(), 1);
  EXPECT_EQ(m.fullPixelSize(), (std::pair<int64_t, int64_t>{192, 128}));
  EXPECT_FALSE(m.lastWindow()) << "the whole frame";
  // Which bins fill depends on the picture; a sum above zero is enough to show that the render
  // filled the histogram.
  float total = 0;
  for (float bin : m.histogram().l) total += bin;
  EXPECT_GT(total, 0);
}

// The ten changes are made without returning to the event loop. The first starts a render; the
// other nine find it running and leave one pending request between them, so two textures arrive
// while the generation rises by ten.
TEST(DevelopRender, TenRequestsWhileOneRendersGiveOneFollowUp) {
  RenderDesk d;
  DevelopModel& m = d.model();
  // Connected after the opening has settled, so the texture of the first render is not counted.
  QSignalSpy textures(&m, &DevelopModel::textureChanged);
  const int gen = m.renderGen();
  for (int i = 0; i < 10; ++i) {
    Edit e = m.edit();
    // Runs from 0.1 to 1.0, a new value each time, so that every call is a real change of the
    // settings.
    e.exposure = 0.1 * (i + 1);
    m.setEdit(e);
  }
  // Has to be read before settled() runs the event loop, which would let both renders finish.
  EXPECT_TRUE(m.rendering());
  EXPECT_TRUE(m.pendingRender());
  ASSERT_TRUE(d.desk.settled());
  EXPECT_EQ(textures.count(), 2) << "the first request and one follow-up";
  EXPECT_EQ(m.renderGen(), gen + 10) << "every change of the settings counts";
  EXPECT_FALSE(m.pendingRender());
}

// Follows the full-size texture through its life: absent until the delay, kept through a pan, made
// stale by a change, interrupted, rendered again and dropped with the zoom. It counts as current
// while fullGen equals renderGen. The delays run on the desk's own clock, so waiting for the
// renders to settle does not make them pass.
TEST(DevelopRender, OneToOneRendersTheFullSizeOnceTheDelayHasPassed) {
  RenderDesk d;
  DevelopModel& m = d.model();
  m.setCanvasSize({40, 40});  // smaller than the photo, so 1:1 shows a part of it
  m.setZoom11(true);
  ASSERT_TRUE(m.zoomCenter());
  EXPECT_EQ(*m.zoomCenter(), QPointF(0.5, 0.5));
  ASSERT_TRUE(d.desk.settled());
  EXPECT_FALSE(m.fullTexture()) << "not before its delay";
  ASSERT_TRUE(d.desk.advance(0.05));
  ASSERT_TRUE(m.fullTexture());
  EXPECT_EQ(m.fullGen(), m.renderGen());
  // The whole photo's width, not the 40 points of the canvas: a pan can then move over the texture
  // without another render.
  EXPECT_EQ(m.fullTexture()->width(), 192u);

  // A pan over a current full-size texture moves the live centre and renders nothing until
  // the scrolling stops.
  QSignalSpy textures(&m, &DevelopModel::textureChanged);
  EXPECT_TRUE(m.scrollPan(-10, 0, 1, false));
  ASSERT_TRUE(m.liveCenter());
  EXPECT_FALSE(m.rendering());
  // Lets the pause after the last scroll pass. The live centre is then cleared and its place
  // becomes the zoom centre, which asks for the one render counted below.
  d.desk.clock->advance(0.12);
  EXPECT_FALSE(m.liveCenter());
  ASSERT_TRUE(m.zoomCenter());
  EXPECT_GT(m.zoomCenter()->x(), 0.5);
  ASSERT_TRUE(d.desk.settled());
  EXPECT_EQ(textures.count(), 1);
  EXPECT_EQ(m.fullGen(), m.renderGen()) << "a pan keeps the full-size texture current";

  // A change of the settings makes it stale. A preview asked for while the new one renders
  // stops it at its next row, and it comes again.
  Edit e = m.edit();
  e.exposure = 1;
  m.setEdit(e);
  ASSERT_TRUE(d.desk.settled());
  EXPECT_NE(m.fullGen(), m.renderGen());
  // Moves the clock alone and doesn't wait, so the full-size render has started but is still
  // running at the next check.
  d.desk.clock->advance(0.3);
  EXPECT_TRUE(m.fullRendering());
  m.scheduleRender(true);
  ASSERT_TRUE(d.desk.settled());
  // The interrupted render waits for its delay again, so the clock has to move a second time.
  ASSERT_TRUE(d.desk.advance(0.3));
  EXPECT_EQ(m.fullGen(), m.renderGen());

  m.setZoom11(false);
  EXPECT_FALSE(m.fullTexture());
  // No render generation is -1, so a dropped texture can't be taken for a current one.
  EXPECT_EQ(m.fullGen(), -1);
}

TEST(DevelopRender, ScrollingNeedsAZoomedViewAndACentre) {
  RenderDesk d;
  DevelopModel& m = d.model();
  EXPECT_FALSE(m.scrollPan(5, 5, 1, false)) << "not zoomed";
  EXPECT_FALSE(m.scrollPan(5, 5, 1, true)) << "second screen not zoomed";
  m.setZoom2(true);
  EXPECT_TRUE(m.scrollPan(19.2, 0, 1, true));
  // Scrolling 19.2 points at a scale of 1 over a photo 192 pixels wide is 0.1 of its width; a
  // positive scroll moves the centre left, from 0.5 to 0.4.
  EXPECT_NEAR(m.center2().x(), 0.4, 1e-9);
}

TEST(DevelopRender, SecondScreenPointsOutsideTheFittedPhotoAreNone) {
  RenderDesk d;
  DevelopModel& m = d.model();
  // A 3:2 photo in a 1000 × 1000 view: bars of 166.7 above and below.
  EXPECT_FALSE(m.secondImagePoint(QPointF(500, 100), QSizeF(1000, 1000)));
  const auto centre = m.secondImagePoint(QPointF(500, 500), QSizeF(1000, 1000));
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x(), 0.5, 1e-9);
  EXPECT_NEAR(centre->y(), 0.5, 1e-9);
  // A view without width has no fitted photo, so the answer is none and not a point from a
  // division by zero.
  EXPECT_FALSE(m.secondImagePoint(QPointF(500, 500), QSizeF(0, 100)));
}

// Needs no engine: the bounds come from the settings taken at opening, not from a render. The crop
// is saved first so that open() finds it.
TEST(DevelopRender, ViewBoundsFollowTheCropExceptWhileAToolsShowsTheWholeFrame) {
  DevelopDesk desk(false);
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  desk.catalog->saveEdit(photo.path, cropped(0.1, 0.2, 0.5, 0.6), "");
  desk.model->open(photo, desk.catalog);
  DevelopModel& m = *desk.model;
  EXPECT_NEAR(m.viewBounds().origin.y, 0.2, 1e-6);
  EXPECT_NEAR(m.secondFitWindow().size.x, 0.5, 1e-6);
  m.setUprightMode(true);
  EXPECT_EQ(m.viewBounds().size.x, 1);
  EXPECT_NEAR(m.secondFitWindow().size.x, 0.5, 1e-6) << "upright leaves the second screen";
  // Turned off first, so that the crop tool alone accounts for the whole frame below.
  m.setUprightMode(false);
  m.setCropMode(true);
  EXPECT_EQ(m.viewBounds().size.x, 1);
  EXPECT_EQ(m.secondFitWindow().size.x, 1);
}

// Without an engine the picture handed to open() stays on show, so the readout can be checked
// against known pixels.
TEST(DevelopRender, TheReadoutNamesTheColourUnderThePointer) {
  DevelopDesk desk(false);
  const auto photo = desk.dng("IMG_0001.DNG", 64, 48);
  QImage picture(4, 2, QImage::Format_RGB32);
  picture.fill(qRgb(128, 128, 128));
  picture.setPixel(3, 1, qRgb(200, 30, 30));
  desk.model->open(photo, desk.catalog, picture);
  DevelopModel& m = *desk.model;
  // Coordinates are fractions of the picture: 0.1 of 4 × 2 pixels falls in pixel (0, 0), which is
  // grey.
  m.readPixel(0.1, 0.1);
  const std::string grey = m.cursorReadout().toStdString();
  EXPECT_EQ(grey.rfind("RGB 128 128 128 · L 54 a ", 0), 0u) << grey;
  EXPECT_EQ(grey.substr(grey.size() - 6), "neutro") << grey;
  // The far corner itself belongs to the picture: 1 × 4 would be column 4, one past the end, and
  // the last pixel (3, 1) is read instead.
  m.readPixel(1, 1);
  const std::string red = m.cursorReadout().toStdString();
  EXPECT_EQ(red.rfind("RGB 200 30 30 · L 43 a +", 0), 0u) << red;
  EXPECT_NE(red.find(" b +"), std::string::npos) << red;
  EXPECT_EQ(red.find(','), std::string::npos) << "no decimal separator of the locale";
  // Beyond the edge the readout is emptied, so the colour of the last point doesn't linger.
  m.readPixel(1.2, 0.5);
  EXPECT_TRUE(m.cursorReadout().isEmpty());
}

TEST(DevelopRender, ATurnTurnsTheRenderAndSaysSo) {
  RenderDesk d;
  DevelopModel& m = d.model();
  m.turn(true);
  EXPECT_EQ(m.status().toStdString(), "Girada 90° a la derecha");
  EXPECT_EQ(m.edit().quarterTurns, 1);
  // The oriented size swaps as soon as the settings change; the texture follows once the render
  // has settled.
  EXPECT_EQ(m.fullPixelSize(), (std::pair<int64_t, int64_t>{128, 192}));
  ASSERT_TRUE(d.desk.settled());
  ASSERT_TRUE(m.texture());
  EXPECT_GT(m.texture()->height(), m.texture()->width());
  ASSERT_TRUE(m.previewCG());
  EXPECT_GT(m.previewCG()->height, m.previewCG()->width);
  m.turn(false);
  EXPECT_EQ(m.status().toStdString(), "Girada 90° a la izquierda");
  EXPECT_EQ(m.edit().quarterTurns, 0);
}

// A photo laid out from its pixels (a rendered file, a linear DNG) has no source larger than its
// camera image: neither 1:1 nor a fit asks for one, even where the fit's least size exceeds it.
TEST(DevelopRender, APhotoOfItsOwnPixelsHasNoLargerSource) {
  DevelopModel::ViewInputs in;
  in.canvas = {1200, 800};
  in.scale = 2;
  // Equal sizes are how the inputs say that no larger source exists.
  in.full = in.half = {1536, 864};
  in.zoomCenter = QPointF(0.5, 0.5);
  auto plan = DevelopModel::viewPlan(in);
  // The canvas could take 2400 device pixels, but the photo has 1536 and is not enlarged at 1:1.
  EXPECT_EQ(plan.width, 1536) << "one photo pixel per device pixel";
  EXPECT_FALSE(plan.fullRes);
  in.zoomCenter.reset();
  in.full = in.half = {40, 30};
  plan = DevelopModel::viewPlan(in);
  // The least fitted size of 64 exceeds the photo's 40 pixels, which would call for the larger
  // source if there were one.
  EXPECT_EQ(plan.width, 64);
  EXPECT_FALSE(plan.fullRes);
}

// Develop's full size is the photo's own: the crop readout, 1:1 and the second screen's picture
// follow it, as the export does. A CR2's mosaic is the contrast: twice its camera image.
TEST(DevelopRender, TheFullSizeIsThePhotosOwnPixelSize) {
  ZUN_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    std::pair<int64_t, int64_t> full;  // oriented
  };
  const Case cases[] = {
      {"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", {1536, 2048}},
      {"heif/iphone-xr_IMG_3578.heic", {4032, 3024}},
      {"png/adobergb-xmp_example.png", {100, 67}},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif", {100, 67}},
      {"raw/canon-eos-6d_acr-lossy-linear.dng", {1224, 816}},
      {"raw/canon-eos-30d_IMG_5952.CR2", {3522, 2348}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DevelopDesk desk;
    DevelopModel& m = *desk.model;
    // The phone's 12-megapixel picture takes a while to decode and develop under the sanitizers.
    const auto settled = [&] {
      // Also waits for the full-size render, as the checks below read its texture.
      return waitUntil([&] { return !m.loading() && !m.rendering() && !m.fullRendering(); },
                       std::chrono::minutes(2));
    };
    m.open(desk.sample(c.file, std::filesystem::path(c.file).filename()), desk.catalog);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(m.loaded());
    EXPECT_EQ(m.fullPixelSize(), c.full);

    DevelopPanel::Facts facts;
    facts.fullSize = *m.fullPixelSize();
    // Half the width and the full height, so a 4032 × 3024 photo reads "2016 × 3024". The widths
    // in the table are even, which keeps the halving exact.
    EXPECT_EQ(DevelopPanel::trailingText("recorte", cropped(0, 0, 0.5, 1), facts),
              QString::number(c.full.first / 2) + " × " + QString::number(c.full.second));

    // 1:1 shows the full-size picture, the one the second screen draws too.
    m.setCanvasSize({40, 40});
    m.setZoom11(true);
    ASSERT_TRUE(settled());
    desk.clock->advance(0.05);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(m.fullTexture());
    EXPECT_EQ(m.fullTexture()->width(), uint32_t(c.full.first));
    EXPECT_EQ(m.fullTexture()->height(), uint32_t(c.full.second));
  }
}
