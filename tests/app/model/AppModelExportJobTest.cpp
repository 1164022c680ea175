// Exporting through the application model: the targets with the active recipes into the folder
// the panel gives, the current photo into the file the save panel names, with the live settings
// of the photo open in develop, and the requests it refuses with a word in the status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QClipboard>
#include <QGuiApplication>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "SmugMugMock.h"
#include "TestDng.h"
#include "catalog/Catalog.h"
#include "develop/DevelopModel.h"
#include "export/SmugMugCredentials.h"
#include "raw/ImageDecode.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::ExportRecipe;
namespace fs = std::filesystem;

namespace {

using ExportProgress = std::optional<AppModel::Progress>;

// Each frame is 160 by 120 and every sample has the same value, so two exports can differ in
// brightness only through their settings. The width also makes limits easy to check: a recipe of
// 80 halves it, and one of 0 leaves it at 160.
void writeExportDng(const fs::path& path) {
  const int64_t w = 160, h = 120;
  writeTestDng(path, std::vector<uint16_t>(size_t(w * h), 3000), w, h);
}

// Every recipe gets the same name, so only the suffix and the subfolder keep the files of two disk
// recipes apart. With both left empty, two active recipes would aim at the same file name.
ExportRecipe exportJobRecipe(int64_t maxPixel, ExportRecipe::Destination destination, bool enabled,
                             std::string suffix = {}, std::string subfolder = {}) {
  return ExportRecipe("Receta", maxPixel, 0.9, std::move(suffix), std::move(subfolder), destination,
                      enabled);
}

// The mean of a JPEG's red, green and blue bytes and its size; none when it does not decode.
struct ExportedPicture {
  int width = 0;
  int height = 0;
  double mean = 0;
};
std::optional<ExportedPicture> exportedPicture(const fs::path& file) {
  const auto bitmap = ZunCore::ImageDecode::cgImage(readFile(file), 0, 1);
  if (!bitmap) return std::nullopt;
  double sum = 0;
  for (int y = 0; y < bitmap->height; ++y) {
    // Rows are found through the stride rather than the width, since a row may take more bytes
    // than its pixels need.
    const uint8_t* row = bitmap->pixels.data() + size_t(y) * bitmap->stride;
    // Pixels are four bytes apart; the first three are summed and the fourth is left out.
    for (int x = 0; x < bitmap->width * 4; x += 4) sum += row[x] + row[x + 1] + row[x + 2];
  }
  // Three samples per pixel: a 160 by 120 picture divides the sum by 57600, giving a mean between
  // 0 and 255. The 3.0 keeps the division in floating point.
  return ExportedPicture{bitmap->width, bitmap->height,
                         sum / (3.0 * bitmap->width * double(bitmap->height))};
}

// A session of generated DNG files, with the model's folder panel replaced by one that answers at
// once and records what it was asked. The signal handler and the hook hold this object's address,
// so it must stay where it was built. The model is declared after the folders, and so is destroyed
// before them.
struct ExportShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  // Not created here: the export makes it when it writes, and a refused request leaves it absent.
  fs::path out = dir / "salida";
  std::unique_ptr<AppModel> model;
  // One entry for each change signal, holding the value read at that moment; an empty entry means
  // no export was running.
  std::vector<ExportProgress> progress;
  std::vector<std::pair<QString, QString>> panels;  // prompt, message
  bool cancelPanel = false;

  explicit ExportShoot(const std::vector<std::string>& names) {
    fs::create_directories(folder);
    for (const std::string& name : names) writeExportDng(folder / name);
    model = startWithoutPasses(folder);
    QObject::connect(model.get(), &AppModel::exportingChanged,
                     [this] { progress.push_back(model->exporting()); });
    model->hooks().chooseFolderPanel = [this](const QString& prompt, const QString& message) {
      panels.emplace_back(prompt, message);
      return cancelPanel ? std::nullopt : std::optional<fs::path>(out);
    };
  }
  int index(const std::string& name) const { return indexOf(*model, name); }
  // The lowest index among the names becomes the current photo. The set must not be empty, because
  // its first element is read without a check.
  void select(const std::set<std::string>& names) {
    std::set<int> indices;
    for (const std::string& name : names) indices.insert(index(name));
    model->setCurrent(*indices.begin());
    model->setSelection(indices);
  }
  // An absent progress alone could also mean that the export has not started, so at least one
  // recorded change is required too. A test that exports twice must therefore clear the recorded
  // progress first, or the entries of the earlier export would satisfy that half of the condition.
  bool finished() {
    const bool done = waitUntil([&] { return !progress.empty() && !model->exporting(); });
    processEvents();
    return done;
  }
  std::string status() const { return model->status().toStdString(); }
};

// Paths are relative to the folder, so a file in a subfolder reads as web/IMG_1-web.jpg. They are
// sorted because directory iteration has no fixed order. A folder that does not exist counts as
// empty, where the iterator would throw.
std::vector<std::string> exportedFiles(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Two photos through two active disk recipes make four files. The two inactive recipes must leave
// no trace: no "-off" file, no upload, and no place in the count the panel shows.
TEST(AppModelExportJob, TheTargetsGoThroughEveryActiveRecipe) {
  ExportShoot shoot({"IMG_1.dng", "IMG_2.dng", "IMG_3.dng"});
  shoot.model->setRecipes(
      {exportJobRecipe(0, ExportRecipe::Destination::disk, true),
       exportJobRecipe(80, ExportRecipe::Destination::disk, true, "-web", "web"),
       exportJobRecipe(0, ExportRecipe::Destination::smugmug, false),
       exportJobRecipe(50, ExportRecipe::Destination::disk, false, "-off")});
  const std::vector<uint8_t> source = readFile(shoot.folder / "IMG_1.dng");
  shoot.select({"IMG_1.dng", "IMG_3.dng"});
  shoot.model->exportSelected();
  ASSERT_TRUE(shoot.finished());

  ASSERT_EQ(shoot.panels.size(), 1u);
  EXPECT_EQ(shoot.panels[0].first, "Exportar acá");
  EXPECT_EQ(shoot.panels[0].second, "Carpeta de destino para 2 fotos (2 recetas a disco)");
  EXPECT_EQ(exportedFiles(shoot.out),
            (std::vector<std::string>{"IMG_1.jpg", "IMG_3.jpg", "web/IMG_1-web.jpg",
                                      "web/IMG_3-web.jpg"}));
  EXPECT_EQ(exportedPicture(shoot.out / "web" / "IMG_3-web.jpg")->width, 80);
  EXPECT_EQ(shoot.status(), "Se exportaron 2 fotos a salida");
  // The entry before the last is read below, which needs at least two.
  ASSERT_GE(shoot.progress.size(), 2u);
  EXPECT_EQ(shoot.progress.front(), (AppModel::Progress{0, 2}));
  // Progress counts photos, not files: the total is 2 although four files are written.
  EXPECT_EQ(shoot.progress[shoot.progress.size() - 2], (AppModel::Progress{2, 2}));
  EXPECT_EQ(shoot.progress.back(), std::nullopt);
  // The sources are only read.
  EXPECT_EQ(readFile(shoot.folder / "IMG_1.dng"), source);
}

// The folder panel counts the photos and the disk recipes, one of either in the singular.
TEST(AppModelExportJob, ThePanelCountsInTheSingularForOne) {
  ExportShoot shoot({"IMG_1.dng", "IMG_2.dng"});
  // Only the message matters here, so the panel is refused and nothing is exported. That also
  // makes it harmless that the two-recipe case repeats one recipe with the same file name.
  shoot.cancelPanel = true;
  struct Case {
    std::set<std::string> photos;
    int diskRecipes;
    QString message;
  };
  const Case cases[] = {
      {{"IMG_1.dng"}, 1, "Carpeta de destino para 1 foto (1 receta a disco)"},
      {{"IMG_1.dng", "IMG_2.dng"}, 1, "Carpeta de destino para 2 fotos (1 receta a disco)"},
      {{"IMG_1.dng"}, 2, "Carpeta de destino para 1 foto (2 recetas a disco)"},
  };
  for (const Case& c : cases) {
    shoot.panels.clear();
    shoot.model->setRecipes(std::vector<ExportRecipe>(
        size_t(c.diskRecipes), exportJobRecipe(0, ExportRecipe::Destination::disk, true)));
    shoot.select(c.photos);
    shoot.model->exportSelected();
    ASSERT_EQ(shoot.panels.size(), 1u);
    EXPECT_EQ(shoot.panels[0].second, c.message);
  }
}

TEST(AppModelExportJob, RequestsItCannotRunOnlySaySo) {
  ExportShoot shoot({"IMG_1.dng"});
  shoot.select({"IMG_1.dng"});
  const fs::path credentials = ZunCore::SmugMugCredentials::fileURL();
  // The stream is a temporary, closed at the end of its statement, so the content is complete
  // before the mode changes. Setting the mode with chmod gives exactly the bits asked for,
  // whatever the umask.
  const auto writeCredentials = [&](mode_t mode) {
    fs::create_directories(credentials.parent_path());
    std::ofstream(credentials) << R"({"apiKey":"k","apiSecret":"s","accessToken":"t",)"
                                  R"("accessTokenSecret":"ts","username":"u"})";
    ::chmod(credentials.c_str(), mode);
  };
  const std::string missing =
      "Falta smugmug.json en " + credentials.parent_path().string() + " (credenciales de SmugMug)";
  struct Case {
    const char* what;
    std::vector<ExportRecipe> recipes;
    // The mode to write the credentials file with; none leaves the file absent.
    std::optional<mode_t> credentials;
    bool cancel;
    size_t panels;
    std::string status;
  };
  const auto disk = exportJobRecipe(0, ExportRecipe::Destination::disk, true);
  const auto smug = exportJobRecipe(0, ExportRecipe::Destination::smugmug, true);
  const Case cases[] = {
      {"no active recipe",
       {exportJobRecipe(0, ExportRecipe::Destination::disk, false)},
       std::nullopt,
       false,
       0,
       "No hay recetas activas: marcá al menos una en Recetas de exportación"},
      {"the panel cancelled", {disk}, std::nullopt, true, 1, ""},
      {"SmugMug without credentials: the panel, then not even the disk",
       {disk, smug},
       std::nullopt,
       false,
       1,
       missing},
      {"credentials others may read",
       {smug},
       mode_t(0644),
       false,
       0,
       ZunCore::SmugMugCredentials::kTooOpenText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the file the one before may have left; removing an absent file is
    // not an error.
    fs::remove(credentials);
    if (c.credentials) writeCredentials(*c.credentials);
    // Cleared so that the empty status expected after a cancelled panel means that nothing was
    // said, not that an old message was missed.
    shoot.model->setStatus("");
    shoot.panels.clear();
    shoot.cancelPanel = c.cancel;
    shoot.model->setRecipes(c.recipes);
    shoot.model->exportSelected();
    processEvents();
    EXPECT_EQ(shoot.panels.size(), c.panels);
    EXPECT_EQ(shoot.status(), c.status);
    // Never cleared in this loop, so an export started by any case so far would show here.
    EXPECT_TRUE(shoot.progress.empty());
    EXPECT_TRUE(exportedFiles(shoot.out).empty());
  }
}

TEST(AppModelExportJob, UploadsGiveTheAlbumAndFailuresAnAlert) {
  // Declared before the shoot because the client hook keeps a reference to it, so it outlives the
  // model.
  SmugMugMock mock;
  ExportShoot shoot({"IMG_1.dng", "IMG_2.dng"});
  shoot.select({"IMG_1.dng", "IMG_2.dng"});
  const fs::path credentials = ZunCore::SmugMugCredentials::fileURL();
  fs::create_directories(credentials.parent_path());
  std::ofstream(credentials) << ZunCore::json{
      {"apiKey", kMockCredentials.apiKey},
      {"apiSecret", kMockCredentials.apiSecret},
      {"accessToken", kMockCredentials.accessToken},
      {"accessTokenSecret", kMockCredentials.accessTokenSecret},
      {"username",
       kMockCredentials.username}}.dump();
  ::chmod(credentials.c_str(), 0600);
  // The model's credentials go to a real client, pointed at the mock's addresses and certificate.
  shoot.model->hooks().smugMugClient = [&mock](ZunCore::SmugMugCredentials c) {
    return std::make_unique<ZunCore::SmugMug>(std::move(c), mock.apiBase(), mock.uploadUrl(),
                                              mock.cert());
  };
  std::vector<std::pair<QString, QString>> alerts;
  shoot.model->hooks().alert = [&](const QString& message, const QString& informative) {
    alerts.emplace_back(message, informative);
  };
  auto smug = exportJobRecipe(0, ExportRecipe::Destination::smugmug, true);
  smug.smugFolder = "2026";
  smug.smugAlbum = "cumple ana";
  shoot.model->setRecipes({smug});
  shoot.model->exportSelected();
  ASSERT_TRUE(shoot.finished());
  // Nothing goes to disk, so no folder is asked for.
  EXPECT_TRUE(shoot.panels.empty());
  EXPECT_EQ(shoot.status(), "Se exportaron 2 fotos · SmugMug «Cumple Ana»: 1 nueva, 1 reemplazada");
  ASSERT_TRUE(shoot.model->lastSmugAlbum());
  EXPECT_EQ(shoot.model->lastSmugAlbum()->name, "Cumple Ana");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://example.smugmug.com/c1");
  EXPECT_TRUE(alerts.empty());

  smug.smugFolder = "roto";
  shoot.model->setRecipes({smug});
  // Without this, the entries of the first upload would let the wait end early.
  shoot.progress.clear();
  shoot.model->exportSelected();
  ASSERT_TRUE(shoot.finished());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "La subida a SmugMug no se hizo");
  EXPECT_EQ(alerts[0].second, "SmugMug HTTP 500: Internal Server Error");
  // The album of the last upload that worked stays.
  EXPECT_EQ(shoot.model->lastSmugAlbum()->name, "Cumple Ana");
}

TEST(AppModelExportJob, TheCurrentPhotoGoesToTheNamedFileWithItsLiveSettings) {
  ExportShoot shoot({"IMG_1.dng", "IMG_2.dng"});
  // The suffix shows in the name proposed to the save panel, while the subfolder does not.
  ExportRecipe recipe = exportJobRecipe(0, ExportRecipe::Destination::disk, true, "-web", "web");
  shoot.model->setRecipes({recipe});
  std::vector<QString> proposed;
  // The hook reads this by reference, so assigning it later changes what the next panel answers,
  // and resetting it cancels.
  std::optional<fs::path> chosen = shoot.out / "Final.jpg";
  shoot.model->hooks().chooseSaveFile = [&](const QString& prompt, const QString& name) {
    EXPECT_EQ(prompt, "Exportar");
    proposed.push_back(name);
    return chosen;
  };
  fs::create_directories(shoot.out);

  shoot.model->setCurrent(shoot.index("IMG_1.dng"));
  shoot.model->enterDevelop();
  DevelopModel& develop = shoot.model->develop();
  // The change below has to be made on the opened photo's settings, so its loading must have
  // ended.
  ASSERT_TRUE(waitUntil([&] { return develop.loaded() && !develop.loading(); }));
  Edit brighter;
  brighter.exposure = 1.5;
  develop.setEdit(brighter);
  // Requested right after the change, without waiting for a save.
  shoot.model->exportCurrentJPEG();
  ASSERT_TRUE(shoot.finished());

  // The same photo with nothing changed, for comparison.
  shoot.progress.clear();
  chosen = shoot.out / "Plain.jpg";
  shoot.model->setCurrent(shoot.index("IMG_2.dng"));
  shoot.model->setMode(AppModel::Mode::grid);
  shoot.model->exportCurrentJPEG();
  ASSERT_TRUE(shoot.finished());

  EXPECT_EQ(proposed, (std::vector<QString>{"IMG_1-web.jpg", "IMG_2-web.jpg"}));
  // Exactly the files named: no suffix, no subfolder.
  EXPECT_EQ(exportedFiles(shoot.out), (std::vector<std::string>{"Final.jpg", "Plain.jpg"}));
  const auto live = exportedPicture(shoot.out / "Final.jpg");
  const auto plain = exportedPicture(shoot.out / "Plain.jpg");
  ASSERT_TRUE(live && plain);
  EXPECT_EQ(live->width, 160);
  // Both sources hold the same pixels, so the gap in the means comes from the exposure.
  EXPECT_GT(live->mean, plain->mean + 20);

  // A cancelled panel exports nothing.
  chosen.reset();
  shoot.progress.clear();
  shoot.model->exportCurrentJPEG();
  processEvents();
  EXPECT_TRUE(shoot.progress.empty());
}

// Two exports side by side: the progress is their sum and goes only when both have ended.
TEST(AppModelExportJob, ExportsSideBySideShowTheirSummedProgressUntilTheLastEnds) {
  ExportShoot shoot({"IMG_1.dng", "IMG_2.dng", "IMG_3.dng"});
  shoot.model->setRecipes({exportJobRecipe(0, ExportRecipe::Destination::disk, true)});
  shoot.select({"IMG_1.dng", "IMG_2.dng"});
  shoot.model->exportSelected();
  shoot.select({"IMG_3.dng"});
  // Requested without waiting for the first export. The totals add up, 2 and 1 making 3, with no
  // photo finished yet, which gives the second entry checked below.
  shoot.model->exportSelected();
  ASSERT_TRUE(shoot.finished());
  ASSERT_GE(shoot.progress.size(), 3u);
  EXPECT_EQ(shoot.progress[0], (AppModel::Progress{0, 2}));
  EXPECT_EQ(shoot.progress[1], (AppModel::Progress{0, 3}));
  // Absent only once, at the very end, after all three photos.
  for (size_t i = 0; i + 1 < shoot.progress.size(); ++i) EXPECT_TRUE(shoot.progress[i]) << i;
  EXPECT_FALSE(shoot.progress.back());
  EXPECT_EQ(exportedFiles(shoot.out),
            (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"}));
}
