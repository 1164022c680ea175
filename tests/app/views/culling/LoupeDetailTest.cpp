// 1:1 of a camera file whose embedded JPEG is smaller than its sensor image: the magnified
// JPEG at once, then the RAW data rendered around the view, one image pixel per screen pixel;
// panning beyond it renders again, coming back to the photo shows it from memory, and another
// photo cancels a render under way without ever showing it.
#include <gtest/gtest.h>

#include <QTest>
#include <condition_variable>
#include <mutex>

#include "ThumbTestSupport.h"
#include "model/AppModel.h"
#include "model/LoupeDetail.h"
#include "model/LoupeZoom.h"
#include "views/culling/AFMapper.h"
#include "views/culling/LoupeView.h"
#include "views/culling/ZoomView.h"

namespace fs = std::filesystem;
using ZunCore::CatalogImage;
using ZunCore::JPEGLocation;
using ZunCore::RawMeta;
namespace EditedRender = ZunCore::EditedRender;

namespace {

std::unique_ptr<AppModel> start(const fs::path& folder) {
  auto model = zuntest::startWithoutPasses(folder);
  model->setMode(AppModel::Mode::loupe);
  return model;
}

// The row of the detail that a row of the view shows, found by the first offset (−1, 0 or 1
// pixel, for the rounding of the window's origin) at which `length` pixels agree exactly.
bool rowMatches(const QImage& shot, int sx, int sy, const QImage& detail, int dx, int dy,
                int length) {
  for (int ox = -1; ox <= 1; ++ox) {
    for (int oy = -1; oy <= 1; ++oy) {
      bool same = true;
      for (int k = 0; k < length && same; ++k) {
        const QRgb a = shot.pixel(sx + k, sy);
        const QRgb b = detail.pixel(dx + ox + k, dy + oy);
        same = qRed(a) == qRed(b) && qGreen(a) == qGreen(b) && qBlue(a) == qBlue(b);
      }
      if (same) return true;
    }
  }
  return false;
}

}  // namespace

TEST(LoupeDetail, WantedForCameraFilesWhoseJpegIsSmallerThanTheSensor) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<JPEGLocation> preview, full;
    int64_t width, height;
    QSize best;
    bool answered;  // the full-resolution load has answered: `best` is all there is
    bool wanted;
  };
  const JPEGLocation small{1, 1, 1728, 1152}, whole{1, 1, 3504, 2336}, unsized{1, 1, 0, 0};
  const Case cases[] = {
      {"a 30D: 1728 for 3504", "IMG.CR2", small, {}, 3504, 2336, {}, false, true},
      {"a full-size JPEG", "IMG.CR3", small, whole, 3504, 2336, {}, false, false},
      {"within 5 % of the sensor",
       "IMG.CR3",
       {},
       JPEGLocation{1, 1, 3400, 2267},
       3504,
       2336,
       {},
       false,
       false},
      {"a portrait record", "IMG.CR2", small, {}, 2336, 3504, {}, false, true},
      {"no embedded JPEG at all", "IMG.dng", {}, {}, 1224, 816, {}, false, true},
      {"a rendered file", "IMG.jpg", small, {}, 3504, 2336, {}, false, false},
      {"sizes unknown, nothing decoded yet", "IMG.CR2", unsized, {}, 3504, 2336, {}, false, false},
      {"sizes unknown, a small one decoded",
       "IMG.CR2",
       unsized,
       {},
       3504,
       2336,
       {1728, 1152},
       false,
       true},
      {"sizes unknown, a full one decoded",
       "IMG.CR2",
       unsized,
       {},
       3504,
       2336,
       {3504, 2336},
       false,
       false},
      {"a full-size JPEG that gave nothing",
       "IMG.CR3",
       small,
       whole,
       3504,
       2336,
       {1728, 1152},
       true,
       true},
      {"a full-size JPEG decoded", "IMG.CR3", small, whole, 3504, 2336, {3504, 2336}, true, false},
      {"sensor size unknown", "IMG.CR2", small, {}, 0, 0, {}, false, false},
  };
  for (const Case& c : cases) {
    CatalogImage image;
    image.path = "/fotos/" + c.name;
    image.meta.preview = c.preview;
    image.meta.full = c.full;
    image.meta.width = c.width;
    image.meta.height = c.height;
    EXPECT_EQ(LoupeDetail::wanted(image, c.best, c.answered), c.wanted) << c.what;
  }
}

TEST(LoupeDetail, At11TheRawReplacesTheMagnifiedJpegPixelForPixel) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::AppHome home;
  zuntest::TempDir dir;
  zuntest::linkFixture("raw/canon-eos-30d_IMG_5952.CR2", dir / "IMG_5952.CR2");
  zuntest::linkFixture("raw/canon-eos-6d_acr-lossy-linear.dng", dir / "IMG_2533.dng");
  auto model = start(dir.path());
  const int photo = zuntest::indexOf(*model, "IMG_5952.CR2");
  const int other = zuntest::indexOf(*model, "IMG_2533.dng");
  model->setCurrent(photo);
  LoupeView loupe(*model);
  thumbtest::showExposed(loupe, {900, 600});
  ASSERT_TRUE(zuntest::waitUntil([&] { return !loupe.shownImage().isNull(); }));
  LoupeZoom& zoom = model->loupeZoom();
  LoupeDetail& detail = loupe.detail();

  model->setZoom11(true);
  // The 1728-pixel JPEG, magnified to the sensor's geometry, comes first.
  ASSERT_TRUE(zuntest::waitUntil([&] { return !loupe.fullImage().isNull(); }));
  EXPECT_EQ(loupe.fullImage().width(), 1728);
  ASSERT_TRUE(zuntest::waitUntil([&] { return !zoom.texture().isNull(); }));
  if (!detail.covering()) {
    EXPECT_EQ(loupe.hudTexts().second, QString::fromUtf8("1:1 cargando…"));
    thumbtest::shot(loupe, "loupe-detail-magnified");
  }
  ASSERT_TRUE(zuntest::waitUntil([&] { return detail.covering(); }, std::chrono::seconds(180)));
  EXPECT_EQ(loupe.hudTexts().second, "1:1");
  EXPECT_EQ(detail.rendersStarted(), 1);

  // The view's geometry is now the sensor image's (LibRaw's active area of the 30D).
  const ZoomView& view = *loupe.zoomView();
  EXPECT_EQ(view.imageSize(), QSizeF(3522, 2348));
  const LoupeZoom::Detail& d = zoom.detail();
  EXPECT_EQ(d.path, model->currentImage()->path);
  EXPECT_EQ(d.frame, QSize(3522, 2348));
  EXPECT_EQ(d.image.size(), d.rect.size());
  // About twice the view across and down (the first render places it by the record's size,
  // 3504 × 2336), around the AF point in focus (the centre one, just off the middle).
  EXPECT_NEAR(d.rect.width(), 1800, 20);
  EXPECT_NEAR(d.rect.height(), 1200, 20);
  const ZunCore::RawMeta& meta = model->currentImage()->meta;
  const QSizeF upright = AFMapper::orientedSize(meta);
  const QPointF focus = AFMapper::focusCenter(meta, upright.width(), upright.height());
  EXPECT_NEAR(d.rect.center().x(), focus.x() / upright.width() * 3522, 2);
  EXPECT_NEAR(d.rect.center().y(), focus.y() / upright.height() * 2348, 2);
  EXPECT_TRUE(view.detailCoversView());

  // One pixel of the detail per pixel of the screen: a row of the view is a row of the detail.
  const QImage shot = thumbtest::shot(loupe, "loupe-detail-11");
  const QSizeF img = view.imageSize();
  const ZoomView::Geometry g = ZoomView::geometry(zoom.center, 900, 600, img.width(), img.height());
  for (const int y : {150, 300, 450}) {
    const int dx = int(std::lround(g.origin.x() * img.width())) - d.rect.x() + 200;
    const int dy = int(std::lround(g.origin.y() * img.height())) - d.rect.y() + y;
    EXPECT_TRUE(rowMatches(shot, 200, y, d.image, dx, dy, 400)) << y;
  }

  // Panned far beyond it: rendered again around the new view, with the photo still loaded.
  zoom.center = QPointF(0.1, 0.15);
  zoom.redraw();
  zuntest::processEvents();
  EXPECT_FALSE(detail.covering());
  EXPECT_EQ(loupe.hudTexts().second, QString::fromUtf8("1:1 cargando…"));
  ASSERT_TRUE(zuntest::waitUntil([&] { return detail.covering(); }, std::chrono::seconds(180)));
  EXPECT_EQ(detail.rendersStarted(), 2);
  EXPECT_EQ(zoom.detail().rect.topLeft(), QPoint(0, 0));  // clamped into the frame
  thumbtest::shot(loupe, "loupe-detail-11-panned");

  // Another photo (whose render starts) and back, which opens on the focus point again: the
  // first detail of this photo shows at once, without a render of its own.
  const int before = detail.rendersStarted();
  model->setCurrent(other);
  zuntest::processEvents();
  EXPECT_NE(zoom.detail().path, model->images()[size_t(photo)].path);
  model->setCurrent(photo);
  zuntest::processEvents();
  EXPECT_NEAR(zoom.center.x(), focus.x() / upright.width(), 1e-12);
  EXPECT_NEAR(zoom.center.y(), focus.y() / upright.height(), 1e-12);
  EXPECT_TRUE(detail.covering());
  EXPECT_EQ(zoom.detail().path, model->currentImage()->path);
  EXPECT_EQ(detail.rendersStarted(), before + 1);  // the other photo's, given up
  ASSERT_TRUE(zuntest::waitUntil([&] { return !detail.busy(); }, std::chrono::seconds(180)));
  EXPECT_EQ(detail.rendersDropped(), 1);
  EXPECT_EQ(zoom.detail().path, model->currentImage()->path);
}

TEST(LoupeDetail, AnotherPhotoCancelsTheRenderAndNeverShowsIt) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::AppHome home;
  zuntest::TempDir dir;
  zuntest::linkFixture("raw/canon-eos-30d_IMG_5952.CR2", dir / "A.CR2");
  zuntest::linkFixture("raw/canon-eos-30d_IMG_5952.CR2", dir / "B.CR2");
  auto model = start(dir.path());
  const int a = zuntest::indexOf(*model, "A.CR2");
  const int b = zuntest::indexOf(*model, "B.CR2");
  model->setCurrent(a);
  LoupeView loupe(*model);
  LoupeDetail& detail = loupe.detail();

  // The engine's render, held at its start until the test lets it go; it sees the flag that
  // cancels it.
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  std::vector<std::string> paths;
  std::vector<const std::atomic<bool>*> flags;
  detail.setRender([&](const EditedRender::Photo& photo, const EditedRender::Request& request,
                       EditedRender::Opened* keep, const std::atomic<bool>* cancelled) {
    {
      std::unique_lock guard(lock);
      paths.push_back(photo.path.string());
      flags.push_back(cancelled);
      changed.notify_all();
      changed.wait(guard, [&] { return open; });
    }
    return EditedRender::render(ZunCore::RenderEngine::shared(), photo, request, keep, cancelled);
  });
  const auto begun = [&] {
    std::lock_guard guard(lock);
    return paths.size();
  };

  thumbtest::showExposed(loupe, {800, 600});
  model->setZoom11(true);
  ASSERT_TRUE(zuntest::waitUntil([&] { return begun() == 1; }));
  const std::string pathA = model->images()[size_t(a)].path;
  const std::string pathB = model->images()[size_t(b)].path;
  // From now on the zoom must never show A's detail while B is current.
  int stale = 0;
  QObject::connect(&model->loupeZoom(), &LoupeZoom::changed, [&] {
    const CatalogImage* current = model->currentImage();
    if (current && current->path == pathB && model->loupeZoom().detail().path == pathA) ++stale;
  });
  model->setCurrent(b);
  zuntest::processEvents();
  {
    std::lock_guard guard(lock);
    ASSERT_EQ(paths.front(), pathA);
    EXPECT_TRUE(flags.front()->load());  // A's render is told to stop
    open = true;
    changed.notify_all();
  }
  // A's render gives up; B's runs and arrives.
  ASSERT_TRUE(zuntest::waitUntil([&] { return detail.covering(); }, std::chrono::seconds(180)));
  EXPECT_EQ(detail.rendersDropped(), 1);
  EXPECT_EQ(model->loupeZoom().detail().path, pathB);
  EXPECT_EQ(stale, 0);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(paths, (std::vector<std::string>{pathA, pathB}));
  }
}

TEST(LoupeDetail, AFileWhoseRawDoesNotDecodeKeepsItsJpegAt11) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::AppHome home;
  zuntest::TempDir dir;
  // Its 1620-pixel preview is whole; its full-size JPEG and its RAW data were cut away.
  zuntest::linkFixture("raw-stripped/exiv2_canon-eos-r6_pruned.CR3", dir / "IMG_0001.CR3");
  auto model = start(dir.path());
  ASSERT_TRUE(model->currentImage());
  LoupeView loupe(*model);
  thumbtest::showExposed(loupe, {800, 600});
  ASSERT_TRUE(zuntest::waitUntil([&] { return !loupe.shownImage().isNull(); }));
  model->setZoom11(true);
  // The badge stops saying it is loading once neither the full-size JPEG nor the RAW data
  // gave anything: the preview, magnified, is all there is.
  ASSERT_TRUE(zuntest::waitUntil([&] { return loupe.detail().gaveNothing(); }));
  ASSERT_TRUE(zuntest::waitUntil([&] { return loupe.hudTexts().second == "1:1"; }));
  EXPECT_FALSE(loupe.noPreview());
  // The largest picture there is stands in for the full-size one: the preview.
  EXPECT_EQ(loupe.shownImage().width(), 1620);
  EXPECT_TRUE(loupe.fullImage().isNull() || loupe.fullImage().width() == 1620);
  // The zoom converts its picture off the GUI thread.
  EXPECT_TRUE(zuntest::waitUntil([&] { return !model->loupeZoom().texture().isNull(); }));
  EXPECT_EQ(loupe.detail().rendersStarted(), 1);
  thumbtest::shot(loupe, "loupe-detail-none-11");
}
