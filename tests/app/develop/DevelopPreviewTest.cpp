// The develop model and the preview cache: the preview of a photo left behind, and the cached
// preview shown while a photo decodes. The cache's own files are tested with the cache.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "develop/DevelopTestSupport.h"
#include "render/PreviewCache.h"

using namespace zuntest;
using ZunCore::Edit;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> previewsIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder / ".zunvera" / "previews", error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(DevelopPreview, ThePreviewNameFollowsTheSettingsAndProfile) {
  Edit e;
  const auto a = DevelopModel::previewURL("/fotos/IMG_1.CR3", e, "perfil.dcp");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->parent_path(), fs::path("/fotos/.zunvera/previews"));
  EXPECT_EQ(a->filename().string().rfind("IMG_1.CR3-", 0), 0u);
  EXPECT_NE(DevelopModel::previewURL("/fotos/IMG_1.CR3", e, "otro.dcp"), a);
  e.exposure = 1;
  EXPECT_NE(DevelopModel::previewURL("/fotos/IMG_1.CR3", e, "perfil.dcp"), a);
  EXPECT_TRUE(DevelopModel::loadPreview("/fotos/IMG_1.CR3", e, "perfil.dcp").isNull());
}

TEST(DevelopPreview, LeavingADevelopedPhotoCachesItsPreviewOnce) {
  DevelopDesk desk;
  const auto a = desk.dng("A.DNG");
  const auto b = desk.dng("B.DNG");
  Edit crop;
  crop.cropW = 0.5;
  desk.catalog->saveEdit(a.path, crop, "");
  ASSERT_TRUE(desk.open(a));
  ASSERT_TRUE(desk.open(b));
  desk.model->flushPendingWork();
  ASSERT_TRUE(waitUntil([&] { return previewsIn(desk.folder).size() == 1; }));
  const auto url = DevelopModel::previewURL(a.path, crop, "");
  ASSERT_TRUE(url);
  EXPECT_EQ(previewsIn(desk.folder), std::vector<std::string>{url->filename().string()});
  const QImage preview = DevelopModel::loadPreview(a.path, crop, "");
  EXPECT_EQ(preview.size(), QSize(48, 64)) << "the cropped half-size frame";
  const auto written = fs::last_write_time(*url);

  // Back to it: the cached preview stands in while it decodes (B's is cached on the way);
  // leaving it unchanged renders nothing.
  desk.model->open(a, desk.catalog, positionImage(30, 20));
  EXPECT_EQ(desk.model->image().size(), QSize(48, 64));
  ASSERT_TRUE(desk.settled());
  ASSERT_TRUE(desk.open(b));
  ASSERT_TRUE(waitUntil([&] { return previewsIn(desk.folder).size() == 2; }));
  ASSERT_TRUE(desk.open(a));
  EXPECT_EQ(fs::last_write_time(*url), written);
  EXPECT_EQ(previewsIn(desk.folder).size(), 2u);
}

TEST(DevelopPreview, LeavingAPhotoStillLoadingCachesNothing) {
  DevelopDesk desk;
  const auto a = desk.dng("A.DNG");
  const auto b = desk.dng("B.DNG");
  desk.model->open(a, desk.catalog);
  desk.model->open(b, desk.catalog);
  ASSERT_TRUE(desk.settled());
  EXPECT_TRUE(previewsIn(desk.folder).empty());
}

// Opening a photo with erased spots and leaving it write beside it only as the worker asks
// about its place, at each write: a place that turns into an archive disk after the first
// spot is kept gets neither the second nor the preview left behind, and the GUI thread never
// asks, as the question may wait on the archive while a copy writes it.
TEST(DevelopPreview, OpeningAndLeavingAskAboutThePlaceAtEachWriteOffTheGuiThread) {
  const struct {
    const char* what;
    int allowed;  // how many times the photo's place may be written before it refuses
    size_t spots;
  } cases[] = {
      {"refused from the start", 0, 0},
      {"refused once the first spot is kept", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DevelopDesk desk;
    const auto a = desk.dng("A.DNG", 400, 300);
    const auto b = desk.dng("B.DNG");
    Edit spots;
    spots.retouch = {ZunCore::RetouchSpot({{0.3, 0.3}}, 0.03),
                     ZunCore::RetouchSpot({{0.7, 0.6}}, 0.03)};
    desk.catalog->saveEdit(a.path, spots, "");
    std::atomic<int> asked{0}, onGui{0};
    desk.model->setCacheCheck([&, allowed = c.allowed, photo = a.path](const std::string& at) {
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onGui;
      return at != photo || asked++ < allowed;
    });
    ASSERT_TRUE(desk.open(a));
    ASSERT_TRUE(desk.open(b));
    desk.model->flushPendingWork();
    // Two spots, then the preview left behind, refused before its render.
    ASSERT_TRUE(waitUntil([&] { return asked.load() == 3; }));
    EXPECT_EQ(onGui.load(), 0);
    size_t kept = 0;
    std::error_code none;
    for (auto it = fs::directory_iterator(desk.folder / ".zunvera" / "retouch", none);
         !none && it != fs::directory_iterator(); ++it) {
      ++kept;
    }
    EXPECT_EQ(kept, c.spots);
    EXPECT_EQ(fs::exists(desk.folder / ".zunvera" / "retouch"), c.spots > 0);
    EXPECT_TRUE(previewsIn(desk.folder).empty());
  }
}
