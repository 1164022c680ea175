// The background analysis pass and the loupe's prefetch, over sessions of small JPEGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "AppTestSupport.h"
#include "catalog/Analyzer.h"
#include "catalog/Catalog.h"
#include "raw/ImageDecode.h"

using namespace zuntest;
using namespace std::chrono_literals;
using ZunCore::Bitmap;
using ZunCore::Catalog;
using ZunCore::ThumbnailLoader;
namespace fs = std::filesystem;

namespace {

using Progress = std::optional<AppModel::Progress>;

std::string photoName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%02d.jpg", i);
  return name;
}

// A picture unlike `quadrants`: thin vertical stripes.
Bitmap stripes(int width, int height) {
  Bitmap b = Bitmap::rgba8(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = b.row(y) + 4 * x;
      p[0] = p[1] = p[2] = (x / 2) % 2 ? 230 : 20;
      p[3] = 255;
    }
  }
  return b;
}

// A JPEG without EXIF: its capture time is its modification time, to the second.
void writePhoto(const fs::path& file, const Bitmap& picture, fs::file_time_type when) {
  writeFile(file, encodeJpeg(picture));
  fs::last_write_time(file, when);
}

const fs::file_time_type kNoon = fs::file_time_type::clock::now() - 24h;

// `count` photos IMG_00.jpg … one minute apart, so none makes a burst with another. Each
// differs from the others in one pixel, so their bytes tell them apart.
fs::path makeFolder(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    Bitmap picture = quadrants(64, 48);
    picture.row(0)[0] = uint8_t(8 * i);
    writePhoto(folder / photoName(i), picture, kNoon + i * 1min);
  }
  return folder;
}

// The model's thumbnail decodes go through here: the photo whose bytes are held (a JPEG's
// loader decodes the whole file) waits until it is released, then gives no picture.
struct Hold {
  std::mutex lock;
  std::condition_variable released;
  std::vector<uint8_t> held;  // empty: none
  bool free = false;

  std::optional<Bitmap> decode(std::span<const uint8_t> bytes, int maxPixel, int64_t orientation) {
    {
      std::unique_lock guard(lock);
      if (!held.empty() && std::ranges::equal(bytes, held)) {
        released.wait(guard, [this] { return free; });
        return std::nullopt;
      }
    }
    return ZunCore::ImageDecode::cgImage(bytes, maxPixel, orientation);
  }
};

// Holds every reader of one photo's picture from now on until `release` (or the end of the
// scope); then every reader, present or to come, gets through and finds no picture. Lets a
// test hold a background job at a known photo.
class HeldPhoto {
 public:
  HeldPhoto(std::shared_ptr<Hold> hold, const fs::path& file) : hold_(std::move(hold)) {
    std::lock_guard guard(hold_->lock);
    hold_->held = readFile(file);
    hold_->free = false;
  }
  HeldPhoto(const HeldPhoto&) = delete;
  HeldPhoto& operator=(const HeldPhoto&) = delete;
  void release() {
    {
      std::lock_guard guard(hold_->lock);
      hold_->free = true;
    }
    hold_->released.notify_all();
  }
  ~HeldPhoto() { release(); }

 private:
  std::shared_ptr<Hold> hold_;
};

// A model of `folder` whose analysis runs only when the test calls it, decoding its
// thumbnails through `hold` when one is given.
std::unique_ptr<AppModel> startQuiet(const fs::path& folder,
                                     const std::shared_ptr<Hold>& hold = nullptr) {
  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};
  if (hold) {
    hooks.thumbnailDecode = [hold](std::span<const uint8_t> bytes, int maxPixel,
                                   int64_t orientation) {
      return hold->decode(bytes, maxPixel, orientation);
    };
  }
  auto model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
  EXPECT_TRUE(settle(*model));
  return model;
}

std::optional<std::string> storedVersion(Catalog& catalog) {
  return catalog.setting("analysis_version");
}

// Every value `analyzing` takes, with the catalog's stored version at that moment.
struct ProgressLog {
  std::vector<Progress> values;
  std::vector<std::optional<std::string>> versions;
  ProgressLog(AppModel& model, std::shared_ptr<Catalog> catalog) {
    QObject::connect(&model, &AppModel::analyzingChanged, [this, &model, catalog] {
      values.push_back(model.analyzing());
      versions.push_back(storedVersion(*catalog));
    });
  }
};

bool passEnded(const AppModel& model) {
  return !model.analyzing() && !model.analysisBusy();
}

}  // namespace

// --- Analysis ---------------------------------------------------------------------------------

TEST(AppModelAnalysis, TheImportStartsAPassThatAnalysesEveryPhotoAndMarksTheVersionLast) {
  AppHome home;
  const int n = 23;
  const fs::path folder = makeFolder(home / "boda", n);
  auto model = startModel({QString::fromStdString(folder.string())});
  ASSERT_TRUE(waitUntil([&] { return model->session() != nullptr; }));
  ProgressLog log(*model, model->session()->catalog());

  ASSERT_TRUE(
      waitUntil([&] { return model->analysis().size() == size_t(n) && passEnded(*model); }));
  ASSERT_TRUE(waitUntil([&] { return storedVersion(*model->session()->catalog()) == "2"; }));

  std::vector<Progress> expected;
  for (int done = 0; done <= n; ++done) expected.push_back(AppModel::Progress{done, n});
  expected.push_back(std::nullopt);
  EXPECT_EQ(log.values, expected);
  // Not at the start and not halfway: only the finished pass stores the version.
  for (size_t i = 0; i < log.values.size(); ++i) {
    if (log.values[i] && log.values[i]->done < n) {
      EXPECT_EQ(log.versions[i], std::nullopt) << "at " << log.values[i]->done;
    }
  }
  const auto stored = model->session()->catalog()->allAnalysis();
  EXPECT_EQ(stored.size(), size_t(n));
  for (const auto& image : model->images()) {
    ASSERT_TRUE(model->analysis().contains(image.path)) << image.name;
    EXPECT_TRUE(model->analysis().at(image.path).featurePrint) << image.name;
    EXPECT_EQ(stored.at(image.path), model->analysis().at(image.path)) << image.name;
  }
}

TEST(AppModelAnalysis, TheStoredVersionDecidesWhatIsAnalysedAgain) {
  AppHome home;
  const int n = 4;
  const fs::path folder = makeFolder(home / "boda", n);
  {
    auto first = startQuiet(folder);
    first->runAnalysis();
    ASSERT_TRUE(waitUntil([&] { return passEnded(*first); }));
    ASSERT_EQ(storedVersion(*first->session()->catalog()), "2");
  }

  struct Case {
    const char* what;
    std::string version;
    std::vector<Progress> progress;
  };
  const std::vector<Case> cases{
      {"current version: nothing to do", "2", {}},
      {"older version: everything again",
       "1",
       {AppModel::Progress{0, n}, AppModel::Progress{1, n}, AppModel::Progress{2, n},
        AppModel::Progress{3, n}, AppModel::Progress{4, n}, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto model = startQuiet(folder);
    const auto catalog = model->session()->catalog();
    catalog->setSetting("analysis_version", c.version);
    ASSERT_EQ(model->analysis().size(), size_t(n)) << c.what;
    ProgressLog log(*model, catalog);

    model->runAnalysis();
    ASSERT_TRUE(waitUntil([&] { return passEnded(*model); })) << c.what;
    EXPECT_EQ(log.values, c.progress) << c.what;
    EXPECT_EQ(model->analysis().size(), size_t(n)) << c.what;
    ASSERT_TRUE(waitUntil([&] { return storedVersion(*catalog) == "2"; })) << c.what;
  }
}

TEST(AppModelAnalysis, StacksAreRegroupedWithTheResults) {
  AppHome home;
  const fs::path folder = home / "rafaga";
  fs::create_directories(folder);
  // Two frames of one (serial-less) camera in the same second: a burst until their prints
  // say they are different pictures.
  writePhoto(folder / "A.jpg", quadrants(96, 64), kNoon);
  writePhoto(folder / "B.jpg", stripes(96, 64), kNoon);
  auto model = startQuiet(folder);
  ASSERT_EQ(model->images().size(), 2u);
  EXPECT_EQ(model->stackSize(), (std::map<int, int>{{0, 2}}));

  model->runAnalysis();
  ASSERT_TRUE(waitUntil([&] { return passEnded(*model); }));
  const auto& a = model->analysis().at(model->images()[0].path);
  const auto& b = model->analysis().at(model->images()[1].path);
  ASSERT_TRUE(a.featurePrint && b.featurePrint);
  const auto distance = ZunCore::Analyzer::distance(*a.featurePrint, *b.featurePrint);
  ASSERT_TRUE(distance && *distance >= 12) << "the two pictures must differ";
  EXPECT_TRUE(model->stackOf().empty());
  EXPECT_TRUE(model->stackSize().empty());
}

TEST(AppModelAnalysis, OpeningAnotherFolderCancelsThePassWithoutMarkingTheVersion) {
  AppHome home;
  const fs::path a = makeFolder(home / "a", 6);
  const fs::path b = makeFolder(home / "b", 2);
  const auto hold = std::make_shared<Hold>();
  auto model = startQuiet(a, hold);
  HeldPhoto held(hold, a / photoName(3));
  const auto catalogA = model->session()->catalog();

  model->runAnalysis();
  // Three photos done, the pass waits at the fourth.
  ASSERT_TRUE(waitUntil([&] { return model->analyzing() == AppModel::Progress{3, 6}; }));
  model->open(b);
  EXPECT_EQ(model->analyzing(), std::nullopt);
  held.release();
  ASSERT_TRUE(waitUntil([&] { return !model->analysisBusy(); }));
  ASSERT_TRUE(settle(*model));

  EXPECT_EQ(storedVersion(*catalogA), std::nullopt);
  EXPECT_EQ(catalogA->allAnalysis().size(), 3u)
      << "the photos after the held one stay as they were";
  EXPECT_EQ(model->analyzing(), std::nullopt);
  EXPECT_TRUE(model->analysis().empty()) << "nothing of folder a shows in folder b";
}

TEST(AppModelAnalysis, ASecondRunReplacesTheRunningPassAndSkipsAPhotoWithoutPicture) {
  AppHome home;
  const fs::path folder = makeFolder(home / "boda", 6);
  const auto hold = std::make_shared<Hold>();
  auto model = startQuiet(folder, hold);
  HeldPhoto held(hold, folder / photoName(3));
  const auto catalog = model->session()->catalog();
  // A session analysed by these rules before its six photos came in: the results of the
  // first pass count for the second.
  catalog->setSetting("analysis_version", "2");

  model->runAnalysis();
  ASSERT_TRUE(waitUntil([&] { return model->analyzing() == AppModel::Progress{3, 6}; }));
  ProgressLog log(*model, catalog);
  model->runAnalysis();
  // The new pass takes what is left: the held photo, which turns out empty, and two more.
  held.release();
  ASSERT_TRUE(waitUntil([&] { return passEnded(*model); }));

  const std::vector<Progress> expected{std::nullopt, AppModel::Progress{0, 3},
                                       AppModel::Progress{2, 3}, AppModel::Progress{3, 3},
                                       std::nullopt};
  EXPECT_EQ(log.values, expected);
  EXPECT_EQ(model->analysis().size(), 5u);
  EXPECT_FALSE(model->analysis().contains((folder / photoName(3)).string()));
}

// --- Prefetch ---------------------------------------------------------------------------------

namespace {

// The positions of `visible` whose picture of `kind` the loader holds.
std::set<int> cachedPositions(AppModel& model, const ThumbnailLoader::Kind& kind) {
  std::set<int> positions;
  for (size_t p = 0; p < model.visible().size(); ++p) {
    const auto& image = model.images()[size_t(model.visible()[p])];
    if (model.thumbs().cached(image, kind)) positions.insert(int(p));
  }
  return positions;
}

}  // namespace

TEST(AppModelAnalysis, PrefetchWarmsTheNeighboursOfTheCurrentPhotoInTheLoupeOnly) {
  struct Case {
    const char* what;
    int position;
    std::set<int> previews;
    std::set<int> loupe;
  };
  const std::vector<Case> cases{
      {"first photo", 0, {1, 2, 3, 4, 5}, {1, 2}},
      {"middle photo", 5, {3, 4, 6, 7, 8, 9}, {4, 6, 7}},
      {"last photo", 9, {7, 8}, {8}},
  };
  AppHome home;
  const fs::path folder = makeFolder(home / "boda", 10);
  for (const Case& c : cases) {
    auto model = startQuiet(folder);
    ASSERT_EQ(model->visible().size(), 10u);
    const auto preview = ThumbnailLoader::Kind::preview();
    const auto loupe = ThumbnailLoader::Kind::loupe(model->loupeMaxPixel());
    model->setCurrent(model->visible()[size_t(c.position)]);

    model->prefetch();  // in the grid: nothing
    EXPECT_FALSE(model->prefetchBusy()) << c.what;
    model->setMode(AppModel::Mode::loupe);
    model->prefetch();
    ASSERT_TRUE(waitUntil([&] { return !model->prefetchBusy(); })) << c.what;
    EXPECT_EQ(cachedPositions(*model, preview), c.previews) << c.what;
    EXPECT_EQ(cachedPositions(*model, loupe), c.loupe) << c.what;
  }

  // No current photo: nothing either.
  auto model = startQuiet(folder);
  model->setMode(AppModel::Mode::loupe);
  model->setCurrent(std::nullopt);
  model->prefetch();
  EXPECT_FALSE(model->prefetchBusy());
}

TEST(AppModelAnalysis, ANewPrefetchCancelsTheRunningOne) {
  AppHome home;
  const fs::path folder = makeFolder(home / "boda", 10);
  const auto hold = std::make_shared<Hold>();
  auto model = startQuiet(folder, hold);
  HeldPhoto held(hold, folder / photoName(1));
  model->setMode(AppModel::Mode::loupe);
  model->setCurrent(model->visible()[0]);
  model->prefetch();  // waits at position 1

  model->setCurrent(model->visible()[6]);
  model->prefetch();
  held.release();
  ASSERT_TRUE(waitUntil([&] { return !model->prefetchBusy(); }));

  // Positions 2 and 3 were only the first prefetch's to load.
  EXPECT_EQ(cachedPositions(*model, ThumbnailLoader::Kind::preview()),
            (std::set<int>{4, 5, 7, 8, 9}));
}

TEST(AppModelAnalysis, DecodeSizesFollowTheCellAndTheScreen) {
  const std::pair<double, int> grid[] = {{110, 360}, {190, 360},  {191, 810},
                                         {420, 810}, {421, 1620}, {520, 1620}};
  for (auto [size, pixels] : grid) EXPECT_EQ(AppModel::gridMaxPixelFor(size), pixels) << size;
  struct Screen {
    double width, scale;
    int pixels;
  };
  const Screen screens[] = {{1440, 2, 4096}, {1440, 1, 2048}, {2600, 1, 2048}, {1500, 2, 4096}};
  for (const Screen& s : screens) {
    EXPECT_EQ(AppModel::loupeMaxPixelFor(s.width, s.scale), s.pixels)
        << s.width << " × " << s.scale;
  }
}
