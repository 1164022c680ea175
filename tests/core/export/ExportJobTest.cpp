// The export run of a list of photos: one develop pass per photo at the largest size a recipe
// needs (full size being the photo's own), then per recipe a scaled JPEG in its place on disk,
// never over a photo of the folder, with no capture date the camera did not record.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/ExportJob.h"
#include "raw/ImageDecode.h"
#include "raw/RawFile.h"
#include "raw/RenderedMeta.h"
#include "support/Fixtures.h"
#include "support/Json.h"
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

// The pixel size a JPEG's header gives; none for what is not one.
std::optional<std::pair<int, int>> pixelSize(const fs::path& file) {
  const std::vector<uint8_t> bytes = zuntest::readFile(file);
  const auto props = RenderedMeta::read(Bytes(bytes.data(), bytes.size()));
  if (!props) return std::nullopt;
  return std::pair{int(props->width), int(props->height)};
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
  EXPECT_EQ(job.summary(), "Se exportó 1 foto a out");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "export: 1 foto · recetas [\"Disco[disk]\", \"Disco[disk]\"] · carpeta " +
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

// Full size is the photo's own pixel size, upright, whatever kind of file it is: a rendered
// file or a linear DNG is developed from a mosaic of twice its size, which must not reach the
// export. A recipe larger than the photo gives the photo's size; a smaller one scales down.
// (A recipe larger than the photo developed on its own: RenderOutputTest.)
TEST(ExportJob, FullSizeIsThePhotosOwnSize) {
  ZUN_REQUIRE_FIXTURES();
  using Size = std::pair<int, int>;
  struct Case {
    const char* file;
    Size own;
    int64_t small;
    Size smaller;
  };
  const Case cases[] = {
      {"raw/canon-eos-30d_IMG_5952.CR2", {3522, 2348}, 256, {256, 170}},
      {"raw/canon-eos-6d_acr-lossy-linear.dng", {1224, 816}, 256, {256, 170}},
      {"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", {1536, 2048}, 256, {192, 256}},  // turned
      {"heif/iphone-xr_IMG_3578.heic", {4032, 3024}, 256, {256, 192}},
      {"png/adobergb-xmp_example.png", {100, 67}, 50, {50, 33}},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif", {100, 67}, 50, {50, 33}},
  };
  zuntest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CatalogImage photo;
    photo.path = zuntest::fixture(c.file).string();
    photo.name = fs::path(c.file).filename().string();
    photo.meta = RawFile::readMeta(photo.path);
    const fs::path out = dir / photo.name;
    ExportJob job(RenderEngine::shared(), jobInput({photo}, out,
                                                   {diskRecipe(0), diskRecipe(6000, "-grande"),
                                                    diskRecipe(c.small, "-chica")},
                                                   nullptr));
    ASSERT_EQ(job.run().failed, 0);
    const std::string stem = fs::path(c.file).stem().string();
    EXPECT_EQ(pixelSize(out / (stem + ".jpg")), c.own);
    EXPECT_EQ(pixelSize(out / (stem + "-grande.jpg")), c.own);
    EXPECT_EQ(pixelSize(out / (stem + "-chica.jpg")), c.smaller);
  }
}

// The capture date an export writes is the one the camera recorded: a file without one gets
// none, rather than the date it was last changed.
TEST(ExportJob, WritesNoCaptureDateTheCameraDidNotRecord) {
  ZUN_REQUIRE_FIXTURES();
  if (zuntest::commandOutput("command -v exiftool").empty()) {
    if (zuntest::fixturesRequired()) FAIL() << "exiftool is missing (libimage-exiftool-perl)";
    GTEST_SKIP() << "exiftool is not installed";
  }
  struct Case {
    const char* file;
    std::string recorded;  // DateTimeOriginal as the camera wrote it; empty for none
  };
  const Case cases[] = {
      {"png/adobergb-xmp_example.png", ""},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif", "2015:11:20 05:20:30"},
      {"raw/canon-eos-30d_IMG_5952.CR2", "2009:07:21 13:03:20"},
  };
  zuntest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A copy changed today: its modification time is no capture date.
    const fs::path file = dir / fs::path(c.file).filename();
    zuntest::writeFile(file, zuntest::readFile(zuntest::fixture(c.file)));
    CatalogImage photo;
    photo.path = file.string();
    photo.name = file.filename().string();
    photo.meta = RawFile::readMeta(file);
    ASSERT_FALSE(photo.meta.dateTimeOriginal.empty());  // the record orders the session by it
    ExportJob job(RenderEngine::shared(),
                  jobInput({photo}, dir / "out", {diskRecipe(64)}, nullptr));
    ASSERT_EQ(job.run().failed, 0);
    const fs::path exported = dir / "out" / (file.stem().string() + ".jpg");
    const json tags =
        Json::parse(zuntest::commandOutput("exiftool -j -G1 -a '" + exported.string() + "'"));
    ASSERT_TRUE(tags.is_array() && tags.size() == 1) << tags.dump();
    std::set<std::string> dates;
    for (const auto& [key, value] : tags[0].items()) {
      const std::string group = key.substr(0, key.find(':'));
      if (group == "System" || group == "File" || group == "ExifTool" ||
          group.rfind("ICC", 0) == 0) {
        continue;
      }
      for (const char* word : {"Date", "TimeCreated", "SubSecTime", "OffsetTime"}) {
        if (key.find(word) != std::string::npos) dates.insert(key);
      }
    }
    if (c.recorded.empty()) {
      EXPECT_TRUE(dates.empty()) << tags.dump(1);
    } else {
      EXPECT_EQ(tags[0].value("ExifIFD:DateTimeOriginal", json()), c.recorded) << tags.dump(1);
    }
  }
}

// A camera's JPEG beside its RAW file, a photo of another name the suffix lands on, in any
// case of letters: never replaced, that photo is refused and the others go on. Our own
// earlier export of a photo is replaced, with or without metadata.
TEST(ExportJob, NeverWritesOverAPhotoOfTheFolder) {
  ZUN_REQUIRE_FIXTURES();
  struct Case {
    const char* what;
    std::vector<std::string> beside;  // camera JPEGs already in the folder
    std::string suffix, subfolder;
    bool metadata;
    int runs;
    std::string written;  // the file of A.CR2, relative to the folder; empty when refused
    std::string inTheWay;
  };
  const Case cases[] = {
      {"the camera's JPEG of the pair", {"A.JPG"}, "", "", true, 1, "", "A.JPG"},
      {"the same name in lower case", {"a.jpg"}, "", "", true, 1, "", "a.jpg"},
      {"a suffix onto another photo's name", {"A-2.JPG"}, "-2", "", true, 1, "", "A-2.JPG"},
      {"in a subfolder",
       {"web/A-web.jpeg", "web/A-web.JPG"},
       "-web",
       "web",
       true,
       1,
       "",
       "A-web.JPG"},
      {"another kind of the same shot", {"A.HEIC"}, "", "", true, 1, "A.jpg", ""},
      {"exported again", {}, "", "", true, 2, "A.jpg", ""},
      {"exported again without metadata", {}, "", "", false, 2, "A.jpg", ""},
  };
  const std::vector<uint8_t> camera =
      zuntest::readFile(zuntest::fixture("jpeg/canon-eos-20d_downscaled.jpg"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir dir;
    // The test camera's DNG under a CR2's name: only the names matter here, and the decoder
    // goes by what the file holds.
    const CatalogImage raw = jobPhoto(dir / "A.CR2");
    const CatalogImage other = jobPhoto(dir / "B.dng");
    for (const std::string& name : c.beside) {
      fs::create_directories((dir / name).parent_path());
      zuntest::writeFile(dir / name, camera);
    }
    ExportRecipe recipe = diskRecipe(64, c.suffix, c.subfolder);
    recipe.includeMetadata = c.metadata;
    // Again, the run finds the files of the one before.
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(run);
      std::vector<std::string> log;
      ExportJob job(RenderEngine::shared(), jobInput({raw, other}, dir.path(), {recipe}, &log));
      const auto& result = job.run();
      EXPECT_EQ(result.files, c.written.empty() ? 1 : 2);
      EXPECT_EQ(result.failed, c.written.empty() ? 1 : 0);
      EXPECT_TRUE(fs::exists(dir / c.subfolder / ("B" + c.suffix + ".jpg")));
      if (c.written.empty()) {
        const std::string why = "«A" + c.suffix + ".jpg» reemplazaría la foto «" + c.inTheWay +
                                "»: cambiá el sufijo de la receta o la carpeta";
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], "export: error en A.CR2: " + why);
        EXPECT_EQ(job.summary(), "Se exportó 1 foto a " + dir.path().filename().string() +
                                     " · 1 con error (" + why + ")");
      } else {
        EXPECT_TRUE(decodedJpeg(dir / c.subfolder / c.written)) << c.written;
      }
    }
    for (const std::string& name : c.beside) {
      EXPECT_EQ(zuntest::readFile(dir / name), camera) << name;
    }
    std::vector<std::string> expected = c.beside;
    for (const std::string& name : {std::string("A.CR2"), std::string("B.dng"),
                                    (fs::path(c.subfolder) / ("B" + c.suffix + ".jpg")).string()}) {
      expected.push_back(name);
    }
    if (!c.written.empty()) expected.push_back((fs::path(c.subfolder) / c.written).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(dir.path()), expected);
  }
}

// A photo of the run is only read: an earlier export of ours taken into the session as a
// photo is not replaced by its own export.
TEST(ExportJob, NeverWritesOverThePhotoItExports) {
  zuntest::TempDir dir;
  const CatalogImage raw = jobPhoto(dir / "A.dng");
  ExportJob first(RenderEngine::shared(), jobInput({raw}, dir.path(), {diskRecipe(64)}, nullptr));
  ASSERT_EQ(first.run().files, 1);
  CatalogImage exported;
  exported.path = (dir / "A.jpg").string();
  exported.name = "A.jpg";
  const std::vector<uint8_t> before = zuntest::readFile(exported.path);

  std::vector<std::string> log;
  ExportJob again(RenderEngine::shared(), jobInput({exported}, dir.path(), {diskRecipe(32)}, &log));
  const auto& result = again.run();
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.files, 0);
  EXPECT_EQ(zuntest::readFile(exported.path), before);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1],
            "export: error en A.jpg: «A.jpg» reemplazaría la foto «A.jpg»: cambiá el sufijo de "
            "la receta o la carpeta");
}

TEST(ExportJob, ASuffixWithANulNeverReachesThePhoto) {
  // "IMG_1" + ".dng\0" + ".jpg" reached the system as IMG_1.dng and replaced the photo.
  zuntest::TempDir dir;
  const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
  const std::vector<uint8_t> before = zuntest::readFile(photo.path);
  const std::string suffix(".dng\0", 5);
  std::vector<std::string> log;
  ExportJob job(RenderEngine::shared(),
                jobInput({photo}, dir.path(), {diskRecipe(100, suffix)}, &log));
  EXPECT_EQ(job.run().failed, 1);
  EXPECT_EQ(zuntest::readFile(photo.path), before);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1],
            "export: error en IMG_1.dng: El sufijo de la receta «Disco» no puede llevar "
            "caracteres de control");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ExportJob, AChosenNameWithAControlCharacterIsRefused) {
  zuntest::TempDir dir;
  const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
  const fs::path out = dir / "out";
  for (const std::string& name : {std::string("IMG_1.dng\0.jpg", 14), std::string("a\nb.jpg"),
                                  std::string("a\x1f.jpg"), std::string("a\x7f.jpg")}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    std::vector<std::string> log;
    ExportJob::Input in = jobInput({photo}, out, {diskRecipe(100)}, &log);
    in.fileName = name;
    ExportJob job(RenderEngine::shared(), std::move(in));
    EXPECT_EQ(job.run().failed, 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("no sirve para un archivo"), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find('\0'), std::string::npos);
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
  }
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
