// The export run of a list of photos: one develop pass per photo at the largest size a recipe
// needs (full size being the photo's own), then per recipe a scaled JPEG in its place on disk,
// never over a photo of the folder, with no capture date the camera did not record. The next
// photo is made ready while one renders, and yet each keeps its own pixels, failure and turn.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "edit/RetouchSpot.h"
#include "export/ExportJob.h"
#include "raw/ImageDecode.h"
#include "raw/RawFile.h"
#include "raw/RenderedMeta.h"
#include "render/device/Device.h"
#include "support/Fixtures.h"
#include "support/Json.h"
#include "support/TestDng.h"
#include "support/TestLayers.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kJobDngW = 400, kJobDngH = 300;

// A flat grey photo of the test camera, mid-grey unless told.
CatalogImage jobPhoto(const fs::path& path, uint16_t level = 3000) {
  zuntest::writeTestDng(path, std::vector<uint16_t>(size_t(kJobDngW * kJobDngH), level), kJobDngW,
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
  EXPECT_EQ(log.front(),
            "export: 1 foto · recetas «Disco» (a disco), «Disco» (a disco) · carpeta " +
                out.string() + " · sin álbumes");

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
      // What the run wrote, never the camera's file it refused to replace.
      std::vector<fs::path> wrote;
      if (!c.written.empty()) wrote.push_back(dir / c.subfolder / c.written);
      wrote.push_back(dir / c.subfolder / ("B" + c.suffix + ".jpg"));
      EXPECT_EQ(result.written, wrote);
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

// A folder or a FIFO that bears the name an export would take is not replaced either, and the
// refusal says what it is: calling it a photo would send the photographer looking for one.
TEST(ExportJob, AFolderOrAFifoInTheWayIsNamedForWhatItIs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string name, is;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "A.jpg", "una carpeta"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a.JPG",
       "un archivo especial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir dir;
    const CatalogImage photo = jobPhoto(dir / "A.dng");
    c.make(dir / c.name);
    std::vector<std::string> log;
    ExportJob job(RenderEngine::shared(), jobInput({photo}, dir.path(), {diskRecipe(64)}, &log));
    EXPECT_EQ(job.run().failed, 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "export: error en A.dng: «A.jpg» reemplazaría «" + c.name + "», que es " +
                          c.is + ": cambiá el sufijo de la receta o la carpeta");
    EXPECT_EQ(fs::is_directory(dir / c.name), std::string(c.what) == "a folder");
    EXPECT_EQ(fs::is_fifo(dir / c.name), std::string(c.what) == "a FIFO");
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

// A suffix that turns the name around as it shows ("IMG_1-\u202Egpj.exe.jpg" reads as a
// program's name) is refused like a control character: nothing is written.
TEST(ExportJob, ASuffixWithABidiOverrideWritesNothing) {
  zuntest::TempDir dir;
  const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
  std::vector<std::string> log;
  ExportJob job(RenderEngine::shared(),
                jobInput({photo}, dir / "out", {diskRecipe(100, "-\u202egpj.exe")}, &log));
  EXPECT_EQ(job.run().failed, 1);
  EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1],
            "export: error en IMG_1.dng: El sufijo de la receta «Disco» no puede llevar "
            "caracteres de control");
}

// A suffix that breaks the line or takes no room wrote "IMG_1-\u2028x.jpg", a name shown on
// two lines: nothing is written, and the log says why.
TEST(ExportJob, ASuffixWithAnInvisibleCharacterWritesNothing) {
  for (const char* suffix : {"-\u2028x", "-\u200Bx", "-\uFEFF"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(suffix)));
    zuntest::TempDir dir;
    const CatalogImage photo = jobPhoto(dir / "IMG_1.dng");
    std::vector<std::string> log;
    ExportJob job(RenderEngine::shared(),
                  jobInput({photo}, dir / "out", {diskRecipe(100, suffix)}, &log));
    EXPECT_EQ(job.run().failed, 1);
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1],
              "export: error en IMG_1.dng: El sufijo de la receta «Disco» no puede llevar "
              "caracteres invisibles");
  }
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
  for (const std::string& name :
       {std::string("IMG_1.dng\0.jpg", 14), std::string("a\nb.jpg"), std::string("a\x1f.jpg"),
        std::string("a\x7f.jpg"), std::string("a\u202egpj.exe.jpg"), std::string("a\xff.jpg")}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    std::vector<std::string> log;
    ExportJob::Input in = jobInput({photo}, out, {diskRecipe(100)}, &log);
    in.fileName = name;
    ExportJob job(RenderEngine::shared(), std::move(in));
    EXPECT_EQ(job.run().failed, 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("no sirve para un archivo"), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find('\0'), std::string::npos);
    EXPECT_EQ(log[1].find("\u202e"), std::string::npos);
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

// ---- Several photos in one run. The next photo is decoded and loaded while the one before
// renders; with or without that, each file carries its own photo's pixels, a photo that
// cannot be read fails in its own turn under its own name, and progress and files come in the
// photos' order.

namespace {

// `count` grey photos IMG_1…, each brighter than the one before.
std::vector<CatalogImage> rampPhotos(const zuntest::TempDir& dir, int count) {
  std::vector<CatalogImage> photos;
  for (int i = 1; i <= count; ++i) {
    photos.push_back(
        jobPhoto(dir / ("IMG_" + std::to_string(i) + ".dng"), uint16_t(1000 + 1000 * i)));
  }
  return photos;
}

std::string jpegOf(const CatalogImage& photo) {
  return fs::path(photo.path).stem().string() + ".jpg";
}

// The JPEGs of the first `count` photos, leaving out the one at `except`.
std::vector<std::string> jpegsOfFirst(const std::vector<CatalogImage>& photos, size_t count,
                                      size_t except = SIZE_MAX) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count && i < photos.size(); ++i) {
    if (i != except) names.push_back(jpegOf(photos[i]));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> filesInIfAny(const fs::path& folder) {
  return fs::exists(folder) ? filesIn(folder) : std::vector<std::string>{};
}

std::vector<std::string> errorLines(const std::vector<std::string>& log) {
  std::vector<std::string> errors;
  for (const std::string& line : log) {
    if (line.rfind("export: error en ", 0) == 0) errors.push_back(line);
  }
  return errors;
}

// The files of a folder opened from the moment this is made, by name, in the order of their
// first opening (the kernel's record of every open, so a decode nobody waits for shows too).
class OpenedFiles {
 public:
  explicit OpenedFiles(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) {
      throw std::runtime_error("inotify");
    }
  }
  ~OpenedFiles() { ::close(fd_); }
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;

  std::vector<std::string> names() {
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len ? std::string(event->name) : std::string();
        if (!name.empty() && std::find(names_.begin(), names_.end(), name) == names_.end()) {
          names_.push_back(name);
        }
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return names_;
  }

 private:
  int fd_;
  std::vector<std::string> names_;
};

// How a photo of a run can be beyond reading.
enum class Broken { notRaw, cut, missing, settings };

}  // namespace

TEST(ExportJob, APhotoThatCannotBeReadFailsInItsOwnTurn) {
  struct Case {
    const char* what;
    Broken broken;
    size_t at;  // which of the four photos
  };
  const Case cases[] = {
      {"no es una foto, la segunda", Broken::notRaw, 1},
      {"cortada, la tercera", Broken::cut, 2},
      {"borrada, la primera", Broken::missing, 0},
      {"ajustes ilegibles, la última", Broken::settings, 3},
  };
  for (const Case& c : cases) {
    for (const bool ahead : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ahead ? " · la siguiente adelantada" : " · de a una"));
      zuntest::TempDir dir;
      const std::vector<CatalogImage> photos = rampPhotos(dir, 4);
      const CatalogImage& bad = photos[c.at];
      if (c.broken == Broken::notRaw) zuntest::writeFile(bad.path, {'n', 'o', ' ', 'e', 's'});
      if (c.broken == Broken::cut) fs::resize_file(bad.path, 1024);
      if (c.broken == Broken::missing) fs::remove(bad.path);
      std::vector<std::string> log;
      ExportJob::Input in = jobInput(photos, dir / "out", {diskRecipe(0)}, &log);
      in.ahead = ahead;
      in.settings = [&](const std::string& path) -> std::optional<ExportJob::Settings> {
        if (c.broken == Broken::settings && path == bad.path) {
          throw std::runtime_error("ajustes ilegibles");
        }
        return std::nullopt;
      };
      ExportJob job(RenderEngine::shared(), std::move(in));
      std::vector<int64_t> reported;
      const auto& result = job.run([&](int64_t done, int64_t total) {
        reported.push_back(done);
        EXPECT_EQ(total, 4);
        // On disk: the photos handled so far, nothing of a photo whose turn has not come.
        EXPECT_EQ(filesInIfAny(dir / "out"), jpegsOfFirst(photos, size_t(done), c.at)) << done;
      });
      EXPECT_EQ(reported, (std::vector<int64_t>{1, 2, 3, 4}));
      EXPECT_FALSE(result.stopped);
      EXPECT_EQ(result.handled, 4);
      EXPECT_EQ(result.failed, 1);
      EXPECT_EQ(result.files, 3);
      const std::vector<std::string> errors = errorLines(log);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].rfind("export: error en " + bad.name + ": ", 0), 0u) << errors[0];
      // In words, never a reader's case form: unreadable("…"), libraw(-2, "…"), noRaw.
      EXPECT_EQ(errors[0].find("(\""), std::string::npos) << errors[0];
      EXPECT_EQ(errors[0].find("noRaw"), std::string::npos) << errors[0];
      // Each file is its own photo: brighter photo after photo.
      double previous = -1;
      for (size_t i = 0; i < photos.size(); ++i) {
        if (i == c.at) continue;
        const auto decoded = decodedJpeg(dir / "out" / jpegOf(photos[i]));
        ASSERT_TRUE(decoded) << photos[i].name;
        EXPECT_GT(decoded->mean, previous + 5) << photos[i].name;
        previous = decoded->mean;
      }
      EXPECT_EQ(job.summary(), "Se exportaron 3 fotos a out · 1 con error");
    }
  }
}

// The 30D's CR2 with one byte of its maker's name changed ("Canon" → "aanon") comes with no
// colour matrix and as-shot multipliers [0, 1, 0, 0]: its export was a black JPEG, counted as
// exported. It fails, in words, and writes nothing.
TEST(ExportJob, ACameraFileWithoutColoursToConvertFailsAndWritesNothing) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir dir;
  std::vector<uint8_t> bytes =
      zuntest::readFile(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  ASSERT_EQ(bytes.at(196), 'C');
  bytes[196] = 'a';
  const fs::path file = dir / "IMG_5952.CR2";
  zuntest::writeFile(file, bytes);
  CatalogImage photo;
  photo.path = file.string();
  photo.name = file.filename().string();
  photo.meta = RawFile::readMeta(file);
  std::vector<std::string> log;
  ExportJob job(RenderEngine::shared(), jobInput({photo}, dir / "out", {diskRecipe(256)}, &log));
  const auto& result = job.run({});
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.files, 0);
  EXPECT_EQ(filesInIfAny(dir / "out"), std::vector<std::string>{});
  EXPECT_EQ(errorLines(log), (std::vector<std::string>{
                                 "export: error en IMG_5952.CR2: el archivo no trae los datos de "
                                 "color de la cámara"}));
  EXPECT_EQ(job.summary(), "Se exportaron 0 fotos a out · 1 con error");
}

// A stop ends the run where it comes: no photo after it is made ready or written, progress
// tells no more than was written, and run() returns. A stop that comes while the next photo is
// made ready may still let the photo rendering meanwhile be written, and no other.
TEST(ExportJob, AStopEndsTheRunWhereverItComes) {
  enum class When { afterProgress, whileMakingReady };
  struct Case {
    const char* what;
    When when;
    size_t photo;  // the progress after it, or the reading of its settings
  };
  const Case cases[] = {
      {"tras el progreso de la segunda", When::afterProgress, 1},
      {"al leer los ajustes de la primera", When::whileMakingReady, 0},
      {"al leer los ajustes de la tercera", When::whileMakingReady, 2},
      {"al leer los ajustes de la última", When::whileMakingReady, 4},
  };
  for (const Case& c : cases) {
    for (const bool ahead : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ahead ? " · la siguiente adelantada" : " · de a una"));
      zuntest::TempDir dir;
      const std::vector<CatalogImage> photos = rampPhotos(dir, 5);
      std::atomic<bool> stop{false};
      std::vector<std::string> asked;  // read once run() has returned
      OpenedFiles opened(dir.path());
      ExportJob::Input in = jobInput(photos, dir / "out", {diskRecipe(0)}, nullptr);
      in.ahead = ahead;
      in.settings = [&](const std::string& path) -> std::optional<ExportJob::Settings> {
        asked.push_back(path);
        if (c.when == When::whileMakingReady && path == photos[c.photo].path) stop = true;
        return std::nullopt;
      };
      ExportJob job(RenderEngine::shared(), std::move(in));
      int64_t reported = 0;
      const auto& result = job.run(
          [&](int64_t done, int64_t) {
            reported = done;
            if (c.when == When::afterProgress && size_t(done) == c.photo + 1) stop = true;
          },
          &stop);
      EXPECT_TRUE(result.stopped);

      // The photos written: all of them before the stop; with the next photo made ready
      // ahead, the one rendering when the stop came may be missing.
      const size_t most = c.when == When::afterProgress ? c.photo + 1 : c.photo;
      const size_t least = c.when == When::whileMakingReady && ahead && most > 0 ? most - 1 : most;
      const std::vector<std::string> written = filesInIfAny(dir / "out");
      EXPECT_GE(written.size(), least);
      EXPECT_LE(written.size(), most);
      EXPECT_EQ(written, jpegsOfFirst(photos, written.size()));
      EXPECT_EQ(result.handled, int64_t(written.size()));
      EXPECT_EQ(reported, int64_t(written.size()));
      EXPECT_EQ(result.failed, 0);

      // No photo past the one of the stop is opened, nor its settings read (read once it is
      // decoded); stopped after a photo's progress, the one being made ready meanwhile may be.
      const size_t lastTouched = c.when == When::afterProgress && ahead ? c.photo + 1 : c.photo;
      std::vector<std::string> photoFiles;
      for (const std::string& name : opened.names()) {
        if (name != "out") photoFiles.push_back(name);
      }
      ASSERT_LE(photoFiles.size(), lastTouched + 1);
      for (size_t i = 0; i < photoFiles.size(); ++i) EXPECT_EQ(photoFiles[i], photos[i].name) << i;
      ASSERT_LE(asked.size(), photoFiles.size());
      for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], photos[i].path) << i;
      if (c.when == When::whileMakingReady) {
        EXPECT_EQ(photoFiles.size(), c.photo + 1);
        EXPECT_EQ(asked.size(), c.photo + 1);
      }
    }
  }
}

// The photo made ready ahead is developed under the run's own cap on threads: a run the
// application keeps to a few cores keeps to them ahead too.
TEST(ExportJob, APhotoMadeReadyAheadKeepsToTheRunsThreads) {
  zuntest::TempDir dir;
  const std::vector<CatalogImage> photos = rampPhotos(dir, 3);
  ExportJob::Input in = jobInput(photos, dir / "out", {diskRecipe(100)}, nullptr);
  std::vector<int> threads;
  in.settings = [&](const std::string&) -> std::optional<ExportJob::Settings> {
    threads.push_back(Compute::dispatchThreads());
    return std::nullopt;
  };
  std::atomic<int> cap{1};
  Compute::setThreadCap(&cap);
  ExportJob job(RenderEngine::shared(), std::move(in));
  const auto& result = job.run();
  Compute::setThreadCap(nullptr);
  EXPECT_EQ(result.files, 3);
  EXPECT_EQ(threads, std::vector<int>(3, 1));
}

// Real photos of several kinds, one of them cut short, exported with the next photo made ready
// ahead and one at a time: the same files, byte for byte, and the same failure.
TEST(ExportJob, MakingPhotosReadyAheadWritesTheSameFiles) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir dir;
  std::vector<CatalogImage> photos;
  const auto add = [&](const std::string& fixture, const std::string& name) {
    zuntest::linkFixture(fixture, dir / name);
    CatalogImage photo;
    photo.path = (dir / name).string();
    photo.name = name;
    photo.meta = RawFile::readMeta(photo.path);
    photos.push_back(photo);
  };
  add("raw/canon-eos-30d_IMG_5952.CR2", "A.CR2");
  add("raw/canon-eos-6d_acr-lossy-linear.dng", "B.dng");
  add("jpeg/canon-powershot-sx60hs_hdr_NO.jpg", "C.jpg");
  // Half a camera file: its reading fails in the middle of the decode.
  const std::vector<uint8_t> whole =
      zuntest::readFile(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  zuntest::writeFile(dir / "D.CR2",
                     std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
  CatalogImage cut;
  cut.path = (dir / "D.CR2").string();
  cut.name = "D.CR2";
  cut.meta = photos.front().meta;
  photos.insert(photos.begin() + 1, cut);
  add("raw/canon-eos-30d_IMG_5952.CR2", "E.CR2");

  std::map<bool, std::vector<std::string>> logs;
  for (const bool ahead : {true, false}) {
    const fs::path out = dir / (ahead ? "adelantada" : "de-a-una");
    ExportJob::Input in =
        jobInput(photos, out, {diskRecipe(0), diskRecipe(600, "-chica")}, &logs[ahead]);
    in.ahead = ahead;
    ExportJob job(RenderEngine::shared(), std::move(in));
    const auto& result = job.run();
    EXPECT_EQ(result.failed, 1) << ahead;
    EXPECT_EQ(result.files, 8) << ahead;
  }
  const std::vector<std::string> files = filesIn(dir / "adelantada");
  EXPECT_EQ(files, filesIn(dir / "de-a-una"));
  EXPECT_EQ(files.size(), 8u);
  for (const std::string& name : files) {
    EXPECT_TRUE(zuntest::readFile(dir / "adelantada" / name) ==
                zuntest::readFile(dir / "de-a-una" / name))
        << name;
  }
  EXPECT_EQ(errorLines(logs[true]), errorLines(logs[false]));
  ASSERT_EQ(errorLines(logs[true]).size(), 1u);
  EXPECT_EQ(errorLines(logs[true])[0].rfind("export: error en D.CR2: ", 0), 0u);
}

// The photo's folder is asked about as each filled spot is about to be kept beside it, not
// once before the spots are filled: a disk that became an archive disk meanwhile keeps nothing
// more, and the photo is still exported.
TEST(ExportJob, AFilledSpotIsKeptBesideThePhotoOnlyWhileItsFolderMayBeWritten) {
  const struct {
    const char* what;
    int allowed;  // how many times the photo's folder may be written before it is refused
    size_t kept;
  } cases[] = {
      {"refused from the start", 0, 0},
      {"refused once the first spot is kept", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir dir;
    const fs::path shoot = dir / "disco";
    fs::create_directories(shoot);
    const CatalogImage photo = jobPhoto(shoot / "IMG_1.dng");
    Edit edit;
    edit.retouch = {RetouchSpot({{0.3, 0.3}}, 0.03), RetouchSpot({{0.7, 0.6}}, 0.03)};
    ExportJob::Input in = jobInput({photo}, dir / "out", {diskRecipe(100)}, nullptr);
    in.live = std::pair{photo.path, ExportJob::Settings{edit, ""}};
    int asked = 0;
    in.refuse = [&](const fs::path& folder) -> std::optional<std::string> {
      if (folder != shoot || asked++ < c.allowed) return std::nullopt;
      return "«disco» es un disco del archivo";
    };
    ExportJob job(RenderEngine::shared(), std::move(in));
    const auto& result = job.run();
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.files, 1);
    std::vector<std::string> kept = filesIn(shoot);
    std::erase(kept, "IMG_1.dng");
    EXPECT_EQ(kept.size(), c.kept) << ::testing::PrintToString(kept);
    EXPECT_EQ(fs::exists(shoot / ".zunvera"), c.kept > 0);
  }
}
