// Camera files without a usable embedded JPEG: the grid, the filmstrip and the loupe show
// them rendered from their RAW data; a file that cannot be decoded at all shows the still
// placeholder "Sin vista previa" and never a spinner; the RAW renders run a few at a time.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "DamagedRaws.h"
#include "TestPhotos.h"
#include "ThumbTestSupport.h"
#include "model/AppModel.h"
#include "model/ThumbnailService.h"
#include "theme/ZV.h"
#include "views/CellSymbols.h"
#include "views/culling/Filmstrip.h"
#include "views/culling/FitView.h"
#include "views/culling/GridView.h"
#include "views/culling/LoupeView.h"
#include "views/culling/ThumbnailCell.h"
#include "views/culling/ZoomView.h"

namespace fs = std::filesystem;
using thumbtest::near;
using ZunCore::Bitmap;
using ZunCore::CatalogImage;
using Kind = ZunCore::ThumbnailLoader::Kind;
using Priority = ThumbnailService::Priority;

namespace {

// The Canon EOS 30D file with the bytes of both its embedded JPEGs (the 160 × 120 thumbnail
// and the 1728 × 1152 preview) zeroed after their start-of-image marker: its record still
// lists them, none decodes, and its RAW data is whole.
void withoutPreview(const fs::path& to) {
  std::vector<uint8_t> bytes =
      zuntest::readFile(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  for (const auto& [offset, size] : {std::pair<size_t, size_t>{76800, 6555}, {83355, 373174}}) {
    ASSERT_LE(offset + size, bytes.size());
    ASSERT_EQ(bytes[offset], 0xFF);
    ASSERT_EQ(bytes[offset + 1], 0xD8);
    std::fill_n(bytes.begin() + std::ptrdiff_t(offset + 2), size - 2, uint8_t(0));
  }
  zuntest::writeFile(to, bytes);
}

double lumaOf(const QImage& image, QRect r) {
  double sum = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      sum += 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue();
    }
  }
  return sum / (r.width() * r.height());
}

// The landscape of the 30D: a bright sky over a dark forest.
void expectTheLandscape(const QImage& image) {
  ASSERT_FALSE(image.isNull());
  const int w = image.width(), h = image.height();
  EXPECT_GT(lumaOf(image, QRect(0, 0, w, h / 3)), 2 * lumaOf(image, QRect(0, 2 * h / 3, w, h / 3)));
}

// Pixels of a rectangle of a shot that are not the colour behind them: some ink was drawn.
int inked(const QImage& shot, QRectF r, const QColor& behind) {
  int n = 0;
  for (int y = int(r.top()) + 1; y < int(r.bottom()); y += 2) {
    for (int x = int(r.left()) + 1; x < int(r.right()); x += 2) {
      n += near(shot.pixelColor(x, y), behind, 8) ? 0 : 1;
    }
  }
  return n;
}

}  // namespace

TEST(RawPreviews, ACameraFileWithoutAPreviewShowsItsRawInGridFilmstripAndLoupe) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::AppHome home;
  zuntest::TempDir dir;
  withoutPreview(dir / "IMG_5952.CR2");
  zuntest::linkFixture("raw/canon-eos-6d_acr-lossy-linear.dng",
                       dir / "IMG_2533.dng");  // has its previews
  auto model = zuntest::startWithoutPasses(dir.path());
  const int raw = zuntest::indexOf(*model, "IMG_5952.CR2");
  const int dng = zuntest::indexOf(*model, "IMG_2533.dng");
  ASSERT_GE(raw, 0);
  const CatalogImage& photo = model->images()[size_t(raw)];
  ASSERT_TRUE(photo.meta.preview);  // listed, but its bytes are gone
  EXPECT_FALSE(model->thumbs().load(photo, Kind::grid(360)));

  {
    GridView grid(*model);
    thumbtest::showExposed(grid, {700, 400});
    ASSERT_TRUE(zuntest::waitUntil([&] { return !grid.lookOf(raw).image.isNull(); },
                                   std::chrono::seconds(120)));
    const ThumbnailCell::Look look = grid.lookOf(raw);
    EXPECT_FALSE(look.noPreview);
    // Rendered at the size asked, from the half-size camera image of 1761 × 1174.
    const int asked = model->gridMaxPixel();
    EXPECT_EQ(look.image.width(), std::min(asked, 1761));
    EXPECT_EQ(look.image.height(), std::min(asked, 1761) * 2 / 3);
    expectTheLandscape(look.image);
    ASSERT_TRUE(zuntest::waitUntil([&] { return !grid.lookOf(dng).image.isNull(); }));
    // Only the file without a preview was rendered.
    EXPECT_EQ(grid.thumbnails().rawRendersRun(), 1);
    thumbtest::shot(grid, "raw-previews-grid");
  }
  {
    Filmstrip strip(*model);
    thumbtest::showExposed(strip, {700, 100});
    ASSERT_TRUE(zuntest::waitUntil([&] { return !strip.cellImage(raw).isNull(); },
                                   std::chrono::seconds(120)));
    EXPECT_EQ(strip.cellImage(raw).size(), QSize(360, 240));
    expectTheLandscape(strip.cellImage(raw));
    thumbtest::shot(strip, "raw-previews-filmstrip");
  }
  {
    model->setCurrent(raw);
    model->setMode(AppModel::Mode::loupe);
    LoupeView loupe(*model);
    thumbtest::showExposed(loupe, {900, 600});
    ASSERT_TRUE(zuntest::waitUntil(
        [&] { return loupe.shownImage().width() == std::min(model->loupeMaxPixel(), 1761); },
        std::chrono::seconds(120)));
    expectTheLandscape(loupe.shownImage());
    EXPECT_FALSE(loupe.noPreview());
    EXPECT_FALSE(loupe.fitView()->spinning());
    thumbtest::shot(loupe, "raw-previews-loupe");
  }
}

TEST(RawPreviews, AFileThatCannotBeDecodedShowsTheStillPlaceholder) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::AppHome home;
  zuntest::TempDir dir;
  zuntest::linkFixture("raw-stripped/exiftool_canon-eos-350d_CanonRaw.cr2", dir / "A-350D.cr2");
  zuntest::linkFixture("hostile/image-decode_cr2-preview-cut-in-sos-header.CR2", dir / "C-cut.CR2");
  zuntest::TestCr2{}.write(dir / "D-bare.CR2");  // metadata only, no picture of any kind
  auto model = zuntest::startWithoutPasses(dir.path());
  ASSERT_EQ(model->visible().size(), 3u);
  const std::vector<int> photos = model->visible();

  {
    GridView grid(*model);
    thumbtest::showExposed(grid, {900, 400});
    ASSERT_TRUE(zuntest::waitUntil([&] {
      return std::all_of(photos.begin(), photos.end(),
                         [&](int i) { return grid.lookOf(i).noPreview; });
    }));
    for (int i : photos) EXPECT_TRUE(grid.lookOf(i).image.isNull()) << i;
    zuntest::processEvents();
    const QImage first = thumbtest::shot(grid, "raw-previews-grid-none");
    // Still: nothing turns.
    QTest::qWait(300);
    EXPECT_EQ(grid.grab().toImage().convertToFormat(QImage::Format_RGB32), first);
    // The words in the box.
    for (int i : photos) {
      const QRectF box =
          ThumbnailCell::box(model->thumbSize()).translated(grid.cellRect(i).topLeft());
      EXPECT_GT(inked(first, box.adjusted(8, 8, -8, -8), ZV::canvasDark()), 20) << i;
    }
  }
  {
    Filmstrip strip(*model);
    thumbtest::showExposed(strip, {700, 100});
    ASSERT_TRUE(zuntest::waitUntil([&] {
      return std::all_of(photos.begin(), photos.end(),
                         [&](int i) { return strip.cellHasNoPreview(i); });
    }));
    const QImage shot = thumbtest::shot(strip, "raw-previews-filmstrip-none");
    for (int i : photos) {
      EXPECT_GT(inked(shot, strip.cellRect(i).adjusted(4, 4, -4, -30), ZV::canvasDark()), 10) << i;
    }
  }
  {
    model->setCurrent(photos[0]);
    model->setMode(AppModel::Mode::loupe);
    LoupeView loupe(*model);
    thumbtest::showExposed(loupe, {900, 600});
    ASSERT_TRUE(zuntest::waitUntil([&] { return loupe.noPreview(); }));
    EXPECT_TRUE(loupe.fitView()->noPreview());
    EXPECT_FALSE(loupe.fitView()->spinning());
    const QImage fitted = thumbtest::shot(loupe, "raw-previews-loupe-none");
    EXPECT_GT(inked(fitted, loupe.fitView()->currentLayout().frame, ZV::canvasDark()), 50);
    // At 1:1 too, and the badge does not say it is loading.
    model->setZoom11(true);
    zuntest::processEvents();
    ASSERT_TRUE(zuntest::waitUntil([&] { return loupe.noPreview(); }));
    EXPECT_EQ(loupe.hudTexts().second, "1:1");
    const QImage at11 = thumbtest::shot(loupe, "raw-previews-loupe-none-11");
    EXPECT_GT(inked(at11, QRectF(300, 200, 300, 200), ZV::surface0()), 50);
  }
}

// A folder of damaged camera files among good ones: the grid fills, each damaged file with the
// still placeholder (or the embedded JPEG its record names, when one is whole), each good one
// with its picture (an embedded JPEG, the RAW data of a file without one, a camera JPEG).
// Nothing keeps a core busy: every answer comes.
TEST(RawPreviews, DamagedCameraFilesShowThePlaceholderWhileTheOthersLoad) {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  std::vector<std::string> damaged, good;
  for (const zuntest::DamagedRaw& d : zuntest::writeDamagedRaws(dir.path())) {
    (d.recordsAJpeg ? good : damaged).push_back(d.name);
  }
  if (zuntest::fixturesAvailable()) {
    withoutPreview(dir / "IMG_5952.CR2");
    zuntest::linkFixture("raw/canon-eos-6d_acr-lossy-linear.dng", dir / "IMG_2533.dng");
    good = {"IMG_5952.CR2", "IMG_2533.dng"};
  }
  zuntest::writeFile(dir / "IMG_0001.JPG", zuntest::encodeJpeg(zuntest::quadrants(300, 200)));
  good.push_back("IMG_0001.JPG");
  auto model = zuntest::startWithoutPasses(dir.path());
  model->setThumbSize(120);
  GridView grid(*model);
  thumbtest::showExposed(grid, {1400, 900});
  const auto indexes = [&](const std::vector<std::string>& names) {
    std::vector<int> out;
    for (const std::string& name : names) {
      out.push_back(zuntest::indexOf(*model, name));
      EXPECT_GE(out.back(), 0) << name;
      EXPECT_LT(grid.cellRect(out.back()).bottom(), grid.viewport()->height()) << name;
    }
    return out;
  };
  const std::vector<int> broken = indexes(damaged), whole = indexes(good);
  const auto answered = [&](int i) {
    return i < 0 || !grid.lookOf(i).image.isNull() || grid.lookOf(i).noPreview;
  };
  ASSERT_TRUE(zuntest::waitUntil(
      [&] {
        return std::all_of(broken.begin(), broken.end(), answered) &&
               std::all_of(whole.begin(), whole.end(), answered);
      },
      std::chrono::seconds(120)));
  for (size_t k = 0; k < broken.size(); ++k) {
    EXPECT_TRUE(grid.lookOf(broken[k]).noPreview) << damaged[k];
    EXPECT_TRUE(grid.lookOf(broken[k]).image.isNull()) << damaged[k];
  }
  for (size_t k = 0; k < whole.size(); ++k) {
    EXPECT_FALSE(grid.lookOf(whole[k]).image.isNull()) << good[k];
  }
  thumbtest::shot(grid, "raw-previews-grid-damaged");
}

namespace {

// A RAW render that holds every call until opened, counting how many run at once.
struct HeldRenders {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int running = 0, most = 0, calls = 0;
  std::vector<std::string> paths;  // in the order the renders began

  ZunCore::ThumbnailLoader::RawRender render() {
    return [this](const CatalogImage& image, int maxPixel,
                  const std::atomic<bool>*) -> std::optional<Bitmap> {
      std::unique_lock guard(lock);
      ++calls;
      paths.push_back(image.path);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(guard, [&] { return open; });
      --running;
      return Bitmap::rgba8(std::min(maxPixel, 30), std::min(maxPixel, 20));
    };
  }
  int callsNow() {
    std::lock_guard guard(lock);
    return calls;
  }
  bool began(const std::string& path) {
    std::lock_guard guard(lock);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

struct Answers : QObject {
  int delivered = 0, images = 0;
  ThumbnailService::Done done() {
    return [this](const QImage& image) {
      ++delivered;
      images += image.isNull() ? 0 : 1;
    };
  }
};

}  // namespace

TEST(RawPreviews, RawRendersRunAFewAtATimeAndNeverHoldUpTheJpegs) {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  HeldRenders renders;
  ZunCore::ThumbnailLoader loader;
  loader.setRawRender(renders.render());
  std::vector<CatalogImage> photos;
  for (int k = 0; k < 8; ++k) {
    CatalogImage image;
    image.path = (dir / ("IMG_" + std::to_string(k) + ".CR2")).string();
    zuntest::writeFile(image.path, {0, 0, 0, 0});
    photos.push_back(image);
  }
  thumbtest::jpegSession(dir.path(), 1);
  CatalogImage jpeg;
  jpeg.path = (dir / "IMG_0001.jpg").string();
  jpeg.meta.full = ZunCore::JPEGLocation{0, int64_t(fs::file_size(jpeg.path)), 600, 400};

  Answers answers;
  std::vector<ThumbnailService::Handle> handles;
  {
    ThumbnailService service(loader);
    for (const CatalogImage& image : photos) {
      handles.push_back(
          service.request(image, Kind::grid(360), Priority::onScreen, &answers, answers.done()));
    }
    ASSERT_TRUE(zuntest::waitUntil([&] { return renders.callsNow() == 2; }));
    // Three scroll away before their turn: dropped without a render.
    int cancelled = 0;
    for (size_t k = 0; k < photos.size() && cancelled < 3; ++k) {
      if (renders.began(photos[k].path)) continue;
      service.cancel(handles[k]);
      ++cancelled;
    }
    // A JPEG asked for now is answered while every RAW render is held.
    Answers jpegAnswer;
    service.request(jpeg, Kind::grid(360), Priority::onScreen, &jpegAnswer, jpegAnswer.done());
    ASSERT_TRUE(zuntest::waitUntil([&] { return jpegAnswer.delivered == 1; }));
    EXPECT_EQ(jpegAnswer.images, 1);
    EXPECT_EQ(answers.delivered, 0);

    renders.release();
    ASSERT_TRUE(zuntest::waitUntil([&] { return service.pending() == 0; }));
    service.waitForIdle();
    EXPECT_EQ(answers.delivered, 5);
    EXPECT_EQ(answers.images, 5);
    EXPECT_EQ(service.rawRendersRun(), 5);
  }
  EXPECT_EQ(renders.most, ThumbnailService::kRawRenders);
  EXPECT_EQ(renders.calls, 5);
  // What was rendered is served from memory from now on.
  const auto rendered = std::find_if(photos.begin(), photos.end(), [&](const CatalogImage& p) {
    return p.path == renders.paths.front();
  });
  ASSERT_NE(rendered, photos.end());
  EXPECT_TRUE(loader.cached(*rendered, Kind::grid(360)));
}
