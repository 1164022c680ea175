// The export run of a list of photos: one develop pass per photo at the largest size a recipe
// needs, then per recipe a scaled JPEG in its place on disk, never over a photo of the session.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "export/ExportJob.h"
#include "raw/ImageDecode.h"
#include "support/Fixtures.h"
#include "support/TestDng.h"
#include "support/TestLayers.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kJobDngW = 400, kJobDngH = 300;

// A flat mid-grey photo of the test camera.
CatalogImage jobPhoto(const fs::path& path) {
  zuntest::writeTestDng(path, std::vector<uint16_t>(size_t(kJobDngW * kJobDngH), 3000), kJobDngW,
                        kJobDngH);
  CatalogImage photo;
  photo.path = path.string();
  photo.name = path.filename().string();
  photo.meta.model = "Cámara de prueba";
  photo.meta.iso = 200;
  return photo;
}

ExportRecipe diskRecipe(int64_t maxPixel, std::string suffix = {}, std::string subfolder = {}) {
  return ExportRecipe("Disco", maxPixel, 0.9, std::move(suffix), std::move(subfolder),
                      ExportRecipe::Destination::disk, true);
}

struct JobDecoded {
  int width = 0;
  int height = 0;
  double mean = 0;  // of the red, green and blue bytes
};

std::optional<JobDecoded> decodedJpeg(const fs::path& file) {
  const std::vector<uint8_t> bytes = zuntest::readFile(file);
  const auto bitmap = ImageDecode::cgImage(bytes, 0, 1);
  if (!bitmap) return std::nullopt;
  double sum = 0;
  for (int y = 0; y < bitmap->height; ++y) {
    const uint8_t* row = bitmap->pixels.data() + size_t(y) * bitmap->stride;
    for (int x = 0; x < bitmap->width; ++x) sum += row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2];
  }
  return JobDecoded{bitmap->width, bitmap->height,
                    sum / (3.0 * bitmap->width * double(bitmap->height))};
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ExportJob::Input jobInput(const std::vector<CatalogImage>& photos, const fs::path& out,
                          std::vector<ExportRecipe> recipes, std::vector<std::string>* log) {
  ExportJob::Input in;
  in.photos = photos;
  in.folder = out;
  in.recipes = std::move(recipes);
  for (const CatalogImage& p : photos) in.sessionPaths.push_back(p.path);
  in.log = [log](const std::string& line) {
    if (log) log->push_back(line);
  };
  return in;
}

}  // namespace

TEST(ExportJob, RenderSizeIsTheLargestOrFull) {
  struct Case {
    std::vector<int64_t> sizes;
    int64_t render;
  };
  for (const Case& c : std::vector<Case>{
           {{2048, 0}, 0}, {{2048, 1200}, 2048}, {{1200}, 1200}, {{-1, 5000}, 0}, {{}, 0}}) {
    std::vector<ExportRecipe> recipes;
    for (int64_t s : c.sizes) recipes.push_back(diskRecipe(s));
    EXPECT_EQ(ExportJob::renderSize(recipes), c.render) << c.sizes.size();
  }
}

TEST(ExportJob, OneDevelopPassServesEveryRecipe) {
  zuntest::TempDir dir;
  const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
  const fs::path out = dir / "out";
  std::vector<std::string> log;
  ExportJob job(RenderEngine::shared(),
                jobInput({photo}, out, {diskRecipe(200, "-web", "web"), diskRecipe(0)}, &log));
  const auto& result = job.run();

  // Full size is developed once; the small file is scaled from it.
  EXPECT_EQ(result.renders, std::vector<int64_t>{0});
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(result.files, 2);
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{"IMG_1.jpg", "web/IMG_1-web.jpg"}));
  const auto full = decodedJpeg(out / "IMG_1.jpg");
  const auto web = decodedJpeg(out / "web" / "IMG_1-web.jpg");
  ASSERT_TRUE(full && web);
  EXPECT_EQ(std::pair(full->width, full->height), std::pair(int(kJobDngW), int(kJobDngH)));
  EXPECT_EQ(std::pair(web->width, web->height), std::pair(200, 150));
  EXPECT_NEAR(full->mean, web->mean, 3);
  EXPECT_EQ(job.summary(), "Se exportaron 1 fotos a out");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "export: 1 fotos · recetas [\"Disco[disk]\", \"Disco[disk]\"] · carpeta " +
                             out.string() + " · álbumes [] ");

  // Two recipes below full size are developed at the larger of them.
  ExportJob again(
      RenderEngine::shared(),
      jobInput({photo}, out, {diskRecipe(120), diskRecipe(200, "-web", "web")}, nullptr));
  EXPECT_EQ(again.run().renders, std::vector<int64_t>{200});
  // Written again over the files of the first run, and nothing else is left beside them.
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{"IMG_1.jpg", "web/IMG_1-web.jpg"}));
  EXPECT_EQ(decodedJpeg(out / "IMG_1.jpg")->width, 120);
}

TEST(ExportJob, NeverWritesOverAPhotoOfTheSession) {
  zuntest::TempDir dir;
  // A camera file and the camera's JPEG of one shot, as a card holds them.
  const CatalogImage raw = jobPhoto(dir / "A.dng");
  const std::vector<uint8_t> original{0xFF, 0xD8, 0xFF, 0xD9};
  zuntest::writeFile(dir / "A.JPG", original);
  const std::vector<uint8_t> rawBytes = zuntest::readFile(raw.path);
  CatalogImage jpeg;
  jpeg.path = (dir / "A.JPG").string();
  jpeg.name = "A.JPG";

  std::vector<std::string> log;
  ExportJob::Input in = jobInput({raw}, dir.path(), {diskRecipe(100)}, &log);
  in.sessionPaths = {raw.path, jpeg.path};
  ExportJob job(RenderEngine::shared(), std::move(in));
  const auto& result = job.run();

  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.files, 0);
  EXPECT_EQ(zuntest::readFile(dir / "A.JPG"), original);
  EXPECT_EQ(zuntest::readFile(raw.path), rawBytes);  // the source is only read
  EXPECT_FALSE(fs::exists(dir / "A.jpg"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "export: error en A.dng: no reemplazo el original «A.JPG»");
  EXPECT_EQ(job.summary(),
            "Se exportaron 0 fotos a " + dir.path().filename().string() + " · 1 con error");

  // With a suffix the export goes beside the original.
  ExportJob beside(RenderEngine::shared(),
                   jobInput({raw, jpeg}, dir.path(), {diskRecipe(100, "-web")}, nullptr));
  // The JPEG of four bytes does not decode: that photo fails, the other is written.
  const auto& next = beside.run();
  EXPECT_EQ(next.failed, 1);
  EXPECT_EQ(next.files, 1);
  EXPECT_TRUE(fs::exists(dir / "A-web.jpg"));
  EXPECT_EQ(zuntest::readFile(dir / "A.JPG"), original);
}

TEST(ExportJob, ARecipeThatWouldLeaveTheFolderFails) {
  zuntest::TempDir dir;
  const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
  for (const auto& [suffix, subfolder] : std::vector<std::pair<std::string, std::string>>{
           {"/../x", ""}, {"", "../arriba"}, {"", "/tmp"}}) {
    std::vector<std::string> log;
    const fs::path out = dir / "out";
    ExportJob job(RenderEngine::shared(),
                  jobInput({photo}, out, {diskRecipe(100, suffix, subfolder)}, &log));
    EXPECT_EQ(job.run().failed, 1) << suffix << subfolder;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1],
              "export: error en IMG_1.dng: " + *diskRecipe(100, suffix, subfolder).placeError());
    EXPECT_FALSE(fs::exists(dir / "x.jpg"));
    EXPECT_FALSE(fs::exists(dir / "arriba"));
  }
}

TEST(ExportJob, LiveSettingsWinOverTheSaved) {
  zuntest::TempDir dir;
  const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
  Edit saved;
  Edit live;
  live.exposure = 1.5;
  const auto exported = [&](bool withLive) {
    ExportJob::Input in =
        jobInput({photo}, dir / (withLive ? "live" : "saved"), {diskRecipe(100)}, nullptr);
    in.settings = [&](const std::string& path) -> std::optional<ExportJob::Settings> {
      if (path != photo.path) return std::nullopt;
      return ExportJob::Settings{saved, ""};
    };
    if (withLive) in.live = std::pair{photo.path, ExportJob::Settings{live, ""}};
    ExportJob job(RenderEngine::shared(), std::move(in));
    EXPECT_EQ(job.run().failed, 0);
    return decodedJpeg(dir / (withLive ? "live" : "saved") / "IMG_1.jpg");
  };
  const auto plain = exported(false);
  const auto brighter = exported(true);
  ASSERT_TRUE(plain && brighter);
  EXPECT_GT(brighter->mean, plain->mean + 20);
}

// A brush layer's mask is drawn for the export as the develop screen draws it: its
// adjustment shows where it was painted and nowhere else.
TEST(ExportJob, BrushLayersAreExportedWithTheirMask) {
  zuntest::TempDir dir;
  const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
  Edit edit;
  edit.layers.push_back(zuntest::leftBandBrush(2));
  ExportJob::Input in = jobInput({photo}, dir / "out", {diskRecipe(200)}, nullptr);
  in.settings = [&](const std::string&) -> std::optional<ExportJob::Settings> {
    return ExportJob::Settings{edit, ""};
  };
  ExportJob job(RenderEngine::shared(), std::move(in));
  ASSERT_EQ(job.run().failed, 0);
  const auto bytes = zuntest::readFile(dir / "out" / "IMG_1.jpg");
  const auto bitmap = ImageDecode::cgImage(bytes, 0, 1);
  ASSERT_TRUE(bitmap);
  const auto columnMean = [&](double u) {
    const int x = int(u * bitmap->width);
    double sum = 0;
    for (int y = 0; y < bitmap->height; ++y) {
      const uint8_t* p = bitmap->pixels.data() + size_t(y) * bitmap->stride + size_t(x) * 4;
      sum += p[0] + p[1] + p[2];
    }
    return sum / (3.0 * bitmap->height);
  };
  EXPECT_GT(columnMean(0.15), columnMean(0.85) + 30);
}

TEST(ExportJob, PeopleLeaveTheKeywordsByExactName) {
  ExportRecipe without = diskRecipe(0);
  without.includePeople = false;
  const std::vector<std::string> keywords{"Ana", "ana", "Ána", "ñandú"};
  EXPECT_EQ(ExportJob::keywordsFor(keywords, without, {"Ana"}),
            (std::vector<std::string>{"ana", "Ána", "ñandú"}));
  EXPECT_EQ(ExportJob::keywordsFor(keywords, diskRecipe(0), {"Ana"}), keywords);
}

TEST(ExportJob, StopsBetweenPhotosAndLeavesNoTemporaryFolder) {
  zuntest::TempDir dir;
  const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
  ExportJob::Input in = jobInput({photo, photo}, dir / "out", {diskRecipe(100)}, nullptr);
  in.temporaryRoot = dir / "tmp";
  ExportJob job(RenderEngine::shared(), std::move(in));
  job.prepare();
  struct stat st {};
  ASSERT_EQ(::stat(job.temporaryFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(job.temporaryFolder().filename().string().rfind("zunvera-export-", 0), 0u);

  std::atomic<bool> stop{false};
  int64_t reported = 0;
  const auto& result = job.run(
      [&](int64_t done, int64_t) {
        reported = done;
        stop = true;
      },
      &stop);
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(result.handled, 1);
  EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{"IMG_1.jpg"});
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}
