// Developed thumbnails and developed copies: a session pass that renders only the previews
// missing and reports as it goes, a refresh after a save, turning the mode off, and the copy
// of a camera JPEG written once after a burst of saves, upright with its EXIF.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "AppTestSupport.h"
#include "catalog/Catalog.h"
#include "model/AppModel.h"
#include "render/DevelopedCopy.h"
#include "render/PreviewCache.h"
#include "support/Fixtures.h"
#include "support/Json.h"

namespace fs = std::filesystem;
using namespace ZunCore;
using namespace zuntest;

namespace {

json exiftoolTags(const fs::path& file) {
  const json parsed = Json::parse(zuntest::exiftoolJson(file));
  return parsed.is_array() && !parsed.empty() ? parsed[0] : json::object();
}

uint64_t inodeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

Edit brighter(double exposure) {
  Edit edit;
  edit.exposure = exposure;
  return edit;
}

bool backgroundSettled(AppModel& model) {
  const bool done = waitUntil([&] { return !model.backgroundRendersBusy(); });
  processEvents();
  return done;
}

// A preview file of a few pixels where the cache looks for the photo's current settings.
fs::path placePreview(const CatalogImage& image, const Edit& edit) {
  const fs::path url = *PreviewCache::url(image.path, edit, "");
  RenderEngine::Image tiny;
  tiny.width = tiny.height = 16;
  tiny.bytes.assign(16 * 16 * 4, 128);
  EXPECT_TRUE(PreviewCache::write(tiny, url, fs::path(image.path).filename().string()));
  return url;
}

}  // namespace

TEST(AppModelDeveloped, SessionPassRendersOnlyMissingPreviewsAndReportsAsItGoes) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  const fs::path folder = home / "sesenta";
  fs::create_directories(folder);
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%02d.jpg", i);
    linkFixture("jpeg/canon-eos-20d_downscaled.jpg", folder / name);
  }
  auto model = startWithoutPasses(folder);
  ASSERT_EQ(model->images().size(), 60u);
  Catalog& catalog = *model->session()->catalog();

  // Every photo has settings; all but two (the 30th and the 45th) have their preview.
  const Edit edit = brighter(0.5);
  std::map<std::string, uint64_t> inodes;
  std::vector<fs::path> missing;
  for (size_t k = 0; k < 60; ++k) {
    const CatalogImage& image = model->images()[k];
    catalog.saveEdit(image.path, edit, "");
    if (k == 29 || k == 44) {
      missing.push_back(*PreviewCache::url(image.path, edit, ""));
    } else {
      inodes[image.path] = inodeOf(placePreview(image, edit));
    }
  }

  std::vector<std::optional<AppModel::Progress>> progress;
  QObject::connect(model.get(), &AppModel::renderingThumbsChanged,
                   [&] { progress.push_back(model->renderingThumbs()); });
  QSignalSpy refreshes(model.get(), &AppModel::thumbVersionChanged);
  model->renderThumbnails(false);
  ASSERT_TRUE(backgroundSettled(*model));

  // Before the first render only the 25th refreshes the views; from the 30th on, every photo
  // shows its progress, and the last ends it.
  std::vector<std::optional<AppModel::Progress>> expected;
  for (int64_t n = 30; n < 60; ++n) expected.push_back(AppModel::Progress{n, 60});
  expected.push_back(std::nullopt);
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(refreshes.count(), 1 + 31);
  EXPECT_EQ(model->status(), "Miniaturas con revelado: 60");
  for (const fs::path& url : missing) EXPECT_TRUE(fs::exists(url)) << url;
  for (const auto& [path, inode] : inodes) {
    EXPECT_EQ(inodeOf(*PreviewCache::url(path, edit, "")), inode) << path << " was rewritten";
  }
  EXPECT_EQ(model->thumbs().renderedCount(), 60u);
  EXPECT_TRUE(model->renderedThumbsOn());

  // Everything there: no progress, a refresh after photos 25, 50 and 60.
  progress.clear();
  refreshes.clear();
  model->setStatus("");
  model->renderThumbnails(false);
  ASSERT_TRUE(backgroundSettled(*model));
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(refreshes.count(), 3);
  EXPECT_EQ(model->status(), "Miniaturas con revelado: 60");

  // Started quietly (opening the folder), such a pass says nothing.
  model->setStatus("antes");
  model->renderThumbnails(true);
  ASSERT_TRUE(backgroundSettled(*model));
  EXPECT_EQ(model->status(), "antes");
}

TEST(AppModelDeveloped, RefreshAfterSaveAndTurningTheModeOff) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  const fs::path folder = home / "una";
  fs::create_directories(folder);
  linkFixture("jpeg/canon-eos-20d_downscaled.jpg", folder / "A.jpg");
  linkFixture("jpeg/canon-eos-20d_downscaled.jpg", folder / "B.jpg");
  auto model = startWithoutPasses(folder);
  ASSERT_EQ(model->images().size(), 2u);
  Catalog& catalog = *model->session()->catalog();
  const std::string a = model->images()[size_t(indexOf(*model, "A.jpg"))].path;

  // Nothing edited yet: the mode goes on and says so.
  model->renderThumbnails(false);
  EXPECT_EQ(model->status(),
            "Miniaturas con revelado activas: todavía no hay fotos con ajustes en esta carpeta");
  EXPECT_TRUE(model->renderedThumbsOn());

  // Two saves in a row: whatever the order the renders finish in, the later settings' preview
  // is the one left and registered.
  catalog.saveEdit(a, brighter(0.3), "");
  model->thumbnailAfterSave(a);
  catalog.saveEdit(a, brighter(0.6), "");
  model->thumbnailAfterSave(a);
  ASSERT_TRUE(backgroundSettled(*model));
  EXPECT_FALSE(fs::exists(*PreviewCache::url(a, brighter(0.3), "")));
  EXPECT_TRUE(fs::exists(*PreviewCache::url(a, brighter(0.6), "")));
  EXPECT_TRUE(model->thumbs().hasRendered(a));
  const auto shown = model->thumbs().rendered(a, 64);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 64);

  // Off: the registrations go, the files stay, the choice is remembered; a save then renders
  // nothing, and neither does a pass cut short by it.
  QSignalSpy refreshes(model.get(), &AppModel::thumbVersionChanged);
  catalog.saveEdit(model->images()[size_t(indexOf(*model, "B.jpg"))].path, brighter(1), "");
  model->setStatus("");
  model->renderThumbnails(false);
  model->clearRenderedThumbnails();
  model->thumbnailAfterSave(a);
  ASSERT_TRUE(backgroundSettled(*model));
  EXPECT_FALSE(model->renderedThumbsOn());
  EXPECT_EQ(model->thumbs().renderedCount(), 0u);
  EXPECT_FALSE(model->renderingThumbs());
  EXPECT_EQ(model->status(), "");
  EXPECT_EQ(refreshes.count(), 1);
  EXPECT_TRUE(fs::exists(*PreviewCache::url(a, brighter(0.6), "")));
  EXPECT_EQ(QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
                .value("renderedThumbs")
                .toString(),
            "false");
}

TEST(AppModelDeveloped, ACameraJpegGetsOneUprightCopyAfterABurstOfSaves) {
  ZUN_REQUIRE_FIXTURES();
  if (zuntest::commandOutput("command -v exiftool").empty())
    GTEST_SKIP() << "exiftool is not installed";
  AppHome home;
  const fs::path folder = home / "camara";
  fs::create_directories(folder);
  linkFixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg", folder / "IMG_1.jpg");
  linkFixture("raw/canon-eos-30d_IMG_5952.CR2", folder / "IMG_2.CR2");
  auto model = startWithoutPasses(folder);
  ASSERT_EQ(model->images().size(), 2u);
  model->setReveladoDelay(std::chrono::milliseconds(50));
  Catalog& catalog = *model->session()->catalog();
  const std::string jpeg = model->images()[size_t(indexOf(*model, "IMG_1.jpg"))].path;
  const std::string raw = model->images()[size_t(indexOf(*model, "IMG_2.CR2"))].path;
  const fs::path copy = DevelopedCopy::url(jpeg);

  // Three saves before the wait is over: one copy to write, from the last settings.
  for (double exposure : {0.2, 0.4, 0.7}) {
    catalog.saveEdit(jpeg, brighter(exposure), "");
    model->reveladoAfterSave(jpeg);
  }
  EXPECT_EQ(model->pendingCopies(), 1);
  EXPECT_FALSE(fs::exists(copy));
  ASSERT_TRUE(backgroundSettled(*model));
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(copy.parent_path() / ".tmp-IMG_1.jpg.jpg"));

  // Upright at the photo's own size (the engine binds a rendered file's pixels two by two
  // into its source, so its half-size image is the photo's size), with the photo's EXIF.
  const json source = exiftoolTags(jpeg);
  const json tags = exiftoolTags(copy);
  EXPECT_EQ(source.value("Orientation", 0), 6);
  EXPECT_EQ(tags.value("Orientation", 0), 1);
  EXPECT_EQ(tags.value("ImageWidth", 0), 1536);
  EXPECT_EQ(tags.value("ImageHeight", 0), 2048);
  for (const char* tag : {"Make", "Model", "DateTimeOriginal", "ExposureTime", "FNumber", "ISO"}) {
    EXPECT_EQ(tags.value(tag, json()), source.value(tag, json())) << tag;
  }

  // Back to the default settings: the copy goes.
  catalog.saveEdit(jpeg, Edit(), "");
  model->reveladoAfterSave(jpeg);
  ASSERT_TRUE(backgroundSettled(*model));
  EXPECT_FALSE(fs::exists(copy));

  // A RAW photo never gets one.
  catalog.saveEdit(raw, brighter(0.7), "");
  model->reveladoAfterSave(raw);
  EXPECT_EQ(model->pendingCopies(), 0);

  // The folder-wide pass writes what is missing, RAW files left out.
  catalog.saveEdit(jpeg, brighter(0.7), "");
  model->syncRevelados();
  ASSERT_TRUE(backgroundSettled(*model));
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(DevelopedCopy::url(raw)));
}

TEST(AppModelDeveloped, ACopyThatCannotBeRenderedIsLoggedAndTheOldOneStays) {
  AppHome home;
  const fs::path folder = home / "rota";
  fs::create_directories(folder);
  writeFile(folder / "roto.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0});
  CatalogImage image;
  image.path = (folder / "roto.jpg").string();
  image.name = "roto.jpg";
  const fs::path copy = DevelopedCopy::url(image.path);
  fs::create_directories(copy.parent_path());
  writeFile(copy, {1, 2, 3});

  AppModel::writeRevelado(image, std::pair{brighter(0.5), std::string()}, RenderEngine::shared(),
                          [] { return true; });
  EXPECT_EQ(readFile(copy), (std::vector<uint8_t>{1, 2, 3}));
  const std::vector<uint8_t> log = readFile(home / "state/Zunvera/Zunvera.log");
  EXPECT_NE(std::string(log.begin(), log.end()).find("no se pudo revelar roto.jpg"),
            std::string::npos);
}

namespace {

// A small camera JPEG in a folder of its own, and its settings kept in a catalog elsewhere,
// so the folder holds nothing but the photo and what is written beside it.
struct CopyShelf {
  AppHome home;
  fs::path folder = home / "disco";
  std::unique_ptr<Catalog> catalog;
  CatalogImage image;

  CopyShelf() {
    fs::create_directories(folder);
    fs::create_directories(home / "sesion");
    catalog = std::make_unique<Catalog>(home / "sesion" / "catalog.sqlite");
    writeFile(folder / "IMG_1.jpg", encodeJpeg(quadrants(96, 64)));
    image.path = (folder / "IMG_1.jpg").string();
    image.name = "IMG_1.jpg";
    image.meta.width = 96;
    image.meta.height = 64;
  }
};

}  // namespace

// A preview is asked about before it is rendered and again just before it is written: a
// folder that became an archive disk during the render gets nothing, not even the cache
// folder.
TEST(AppModelDeveloped, APreviewIsWrittenOnlyIfItsPlaceMayBeWrittenAsItIsWritten) {
  const struct {
    const char* what;
    int allowed;  // how many times the photo's place may be written before it refuses
    bool written;
    int asks;
  } cases[] = {
      {"refused before the render", 0, false, 1},
      {"refused as it is written", 1, false, 2},
      {"never refused", 100, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopyShelf shelf;
    shelf.catalog->saveEdit(shelf.image.path, brighter(0.5), "");
    const auto before = contentTree(shelf.folder);
    int asked = 0;
    bool rendered = false, unreadable = false;
    const auto url = AppModel::findOrMakePreview(
        shelf.image, *shelf.catalog, false, [&] { return asked++ < c.allowed; }, rendered,
        unreadable);
    EXPECT_EQ(asked, c.asks);
    EXPECT_EQ(url.has_value(), c.written);
    EXPECT_EQ(rendered, c.written);
    EXPECT_FALSE(unreadable);
    if (!c.written) {
      EXPECT_EQ(contentTree(shelf.folder), before);
    }
  }
}

// A developed copy is asked about before its render and again just before it is written or
// removed: a folder that became an archive disk meanwhile keeps exactly what it held.
TEST(AppModelDeveloped, ACopyIsWrittenOrRemovedOnlyIfItsPlaceMayBeWrittenAsItIsWritten) {
  const struct {
    const char* what;
    bool developed;  // settings to write a copy for; else the copy is to go
    bool copyBefore;
    int allowed;
    bool copyAfter;
  } cases[] = {
      {"a copy refused before the render", true, false, 0, false},
      {"a copy refused as it is written", true, false, 1, false},
      {"a copy never refused", true, false, 100, true},
      {"a copy to remove, refused", false, true, 0, true},
      {"a copy to remove, never refused", false, true, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopyShelf shelf;
    const fs::path copy = DevelopedCopy::url(shelf.image.path);
    if (c.copyBefore) {
      fs::create_directories(copy.parent_path());
      writeFile(copy, {1, 2, 3});
    }
    const auto before = contentTree(shelf.folder);
    int asked = 0;
    AppModel::writeRevelado(
        shelf.image,
        c.developed ? std::optional(std::pair{brighter(0.5), std::string()}) : std::nullopt,
        RenderEngine::shared(), [&] { return asked++ < c.allowed; });
    EXPECT_EQ(fs::exists(copy), c.copyAfter);
    if (c.copyAfter == c.copyBefore) {
      EXPECT_EQ(contentTree(shelf.folder), before);
    }
  }
}
