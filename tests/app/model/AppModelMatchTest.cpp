// Exposure matching through the application model: the selected photos get the reference's
// brightness in the catalog, the reference and the photos with nothing to measure keep their
// settings, progress counts up and ends, and a request it cannot take only says so.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "TestDng.h"
#include "catalog/Catalog.h"
#include "develop/DevelopModel.h"

using namespace zuntest;
using ZunCore::Edit;
namespace fs = std::filesystem;

namespace {

using MatchProgress = std::optional<AppModel::Progress>;

// A flat field of the test camera: every photosite at `level` of the way from black to white.
void writeFlatDng(const fs::path& path, double level) {
  const int64_t w = 96, h = 64;
  const auto value = uint16_t(std::lround(512 + level * (15000 - 512)));
  writeTestDng(path, std::vector<uint16_t>(size_t(w * h), value), w, h);
}

// A shoot of flat photos, named by what they show, with the model on it.
struct MatchShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::unique_ptr<AppModel> model;
  std::vector<MatchProgress> progress;
  std::map<std::string, std::string> paths;

  explicit MatchShoot(const std::vector<std::pair<std::string, double>>& photos) {
    fs::create_directories(folder);
    for (const auto& [name, level] : photos) writeFlatDng(folder / name, level);
    model = startWithoutPasses(folder);
    for (const auto& photo : photos)
      paths[photo.first] = model->images()[size_t(index(photo.first))].path;
    QObject::connect(model.get(), &AppModel::matchingChanged,
                     [this] { progress.push_back(model->matching()); });
  }
  int index(const std::string& name) const { return indexOf(*model, name); }
  // Known from the start: a photo whose file goes stays nameable.
  std::string path(const std::string& name) const { return paths.at(name); }
  std::optional<std::pair<Edit, std::string>> stored(const std::string& name) const {
    return model->session()->catalog()->edit(path(name));
  }
  void store(const std::string& name, const Edit& edit, const std::string& profile = "") {
    model->session()->catalog()->saveEdit(path(name), edit, profile);
  }
  // `current` is the reference; the selection is `selected`.
  void choose(const std::string& current, const std::set<std::string>& selected) {
    model->setCurrent(index(current));
    std::set<int> indices;
    for (const std::string& name : selected) indices.insert(index(name));
    model->setSelection(indices);
  }
  bool finished() {
    const bool done = waitUntil([&] { return !model->matching(); });
    processEvents();
    return done;
  }
  std::string status() const { return model->status().toStdString(); }
};

Edit matchEdit(double exposure, double contrast = 0) {
  Edit edit;
  edit.exposure = exposure;
  edit.contrast = contrast;
  return edit;
}

// Settings whose curve sends every tone to black: a picture without a single measurable pixel.
// (A sensor at its black level still develops to a faint grey, which the measure can read.)
Edit matchBlackedOut() {
  Edit edit;
  edit.curve = {{0, 0}, {1, 0}};
  return edit;
}

}  // namespace

TEST(AppModelMatch, TargetsGetTheReferenceBrightnessAndTheReferenceStaysAsItIs) {
  MatchShoot shoot({{"ref.dng", 0.18},
                    {"copia.dng", 0.18},
                    {"oscura.dng", 0.09},
                    {"negra.dng", 0.18},
                    {"quemada.dng", 1}});
  const Edit reference = matchEdit(0.35, 10);
  shoot.store("ref.dng", reference, "");
  // The same picture with other settings of its own, which are kept; noise reduction leaves
  // a flat field as bright as it was.
  Edit own = matchEdit(-1, 10);
  own.noiseLuma = 40;
  own.cropX = 0.1;
  shoot.store("copia.dng", own, "Propio.dcp");
  shoot.store("negra.dng", matchBlackedOut());
  shoot.choose("ref.dng", {"ref.dng", "copia.dng", "oscura.dng", "negra.dng", "quemada.dng"});

  shoot.model->matchExposure();
  ASSERT_TRUE(shoot.finished());

  // The reference counts as one step; four targets follow it.
  const std::vector<MatchProgress> expected{AppModel::Progress{0, 5},
                                            AppModel::Progress{1, 5},
                                            AppModel::Progress{2, 5},
                                            AppModel::Progress{3, 5},
                                            AppModel::Progress{4, 5},
                                            AppModel::Progress{5, 5},
                                            std::nullopt};
  EXPECT_EQ(shoot.progress, expected);
  // Skipped photos count too.
  EXPECT_EQ(shoot.status(), "Exposición igualada en 4 fotos a ref.dng");

  const auto ref = shoot.stored("ref.dng");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->first, reference);

  const auto copy = shoot.stored("copia.dng");
  ASSERT_TRUE(copy);
  Edit matched = own;
  matched.exposure = 0.35;
  EXPECT_EQ(copy->first, matched);
  EXPECT_EQ(copy->second, "Propio.dcp");

  // A stop less light reads darker by most of a stop once developed: it is brought up by
  // about that much over the reference's own exposure, in twentieths of a stop.
  const auto dark = shoot.stored("oscura.dng");
  ASSERT_TRUE(dark);
  EXPECT_GT(dark->first.exposure, 0.35 + 0.5);
  EXPECT_LT(dark->first.exposure, 0.35 + 1.5);
  EXPECT_DOUBLE_EQ(dark->first.exposure * 20, std::round(dark->first.exposure * 20));
  Edit darkRest = dark->first;
  darkRest.exposure = 0;
  EXPECT_TRUE(darkRest.isDefault());

  // Black and clipped pictures say nothing about their exposure: nothing is written.
  ASSERT_TRUE(shoot.stored("negra.dng"));
  EXPECT_EQ(shoot.stored("negra.dng")->first, matchBlackedOut());
  EXPECT_FALSE(shoot.stored("quemada.dng"));
}

TEST(AppModelMatch, AReferenceWithoutAReadingTouchesNoTarget) {
  struct Case {
    const char* name;
    double level;
    std::optional<Edit> settings;
    bool removeFile;
    const char* status;
  };
  const Case cases[] = {
      {"black", 0.18, matchBlackedOut(), false, "No pude medir la referencia"},
      {"clipped", 1, std::nullopt, false, "No pude medir la referencia"},
      {"gone from the disk", 0.18, std::nullopt, true, "No pude revelar la referencia"},
  };
  for (const Case& c : cases) {
    MatchShoot shoot({{"ref.dng", c.level}, {"otra.dng", 0.09}});
    shoot.store("otra.dng", matchEdit(0.7));
    if (c.settings) shoot.store("ref.dng", *c.settings);
    if (c.removeFile) fs::remove(shoot.path("ref.dng"));
    shoot.choose("ref.dng", {"ref.dng", "otra.dng"});

    shoot.model->matchExposure();
    ASSERT_TRUE(shoot.finished()) << c.name;
    const std::vector<MatchProgress> expected{AppModel::Progress{0, 2}, std::nullopt};
    EXPECT_EQ(shoot.progress, expected) << c.name;
    EXPECT_EQ(shoot.status(), c.status) << c.name;
    ASSERT_TRUE(shoot.stored("otra.dng")) << c.name;
    EXPECT_EQ(shoot.stored("otra.dng")->first, matchEdit(0.7)) << c.name;
    EXPECT_EQ(shoot.stored("ref.dng").has_value(), c.settings.has_value()) << c.name;
  }
}

TEST(AppModelMatch, ARequestItCannotTakeOnlyAsksForPhotos) {
  MatchShoot shoot({{"ref.dng", 0.18}, {"otra.dng", 0.09}, {"tercera.dng", 0.18}});
  const std::string ask = "Seleccioná varias fotos y abrí la de referencia en Revelar";

  // The reference alone.
  shoot.choose("ref.dng", {"ref.dng"});
  shoot.model->matchExposure();
  EXPECT_EQ(shoot.status(), ask);
  EXPECT_TRUE(shoot.progress.empty());

  // No current photo.
  shoot.choose("ref.dng", {"ref.dng", "otra.dng"});
  shoot.model->setCurrent(std::nullopt);
  shoot.model->matchExposure();
  EXPECT_EQ(shoot.status(), ask);
  EXPECT_TRUE(shoot.progress.empty());

  // A second request while one runs starts nothing.
  shoot.choose("ref.dng", {"otra.dng", "tercera.dng"});
  shoot.model->matchExposure();
  shoot.model->matchExposure();
  EXPECT_EQ(shoot.status(), ask);
  ASSERT_TRUE(shoot.finished());
  const std::vector<MatchProgress> once{AppModel::Progress{0, 3}, AppModel::Progress{1, 3},
                                        AppModel::Progress{2, 3}, AppModel::Progress{3, 3},
                                        std::nullopt};
  EXPECT_EQ(shoot.progress, once);
  EXPECT_EQ(shoot.status(), "Exposición igualada en 2 fotos a ref.dng");
  EXPECT_FALSE(shoot.stored("ref.dng"));
  ASSERT_TRUE(shoot.stored("tercera.dng"));
  EXPECT_EQ(shoot.stored("tercera.dng")->first, Edit());
}

TEST(AppModelMatch, TheReferenceOpenInDevelopIsMatchedWithItsLiveSettings) {
  MatchShoot shoot({{"ref.dng", 0.18}, {"copia.dng", 0.18}});
  shoot.store("ref.dng", matchEdit(-0.5));
  shoot.model->setCurrent(shoot.index("ref.dng"));
  shoot.model->enterDevelop();
  DevelopModel& develop = shoot.model->develop();
  ASSERT_TRUE(waitUntil([&] { return develop.loaded() && !develop.loading(); }));
  develop.setEdit(matchEdit(0.6));

  shoot.choose("ref.dng", {"ref.dng", "copia.dng"});
  shoot.model->matchExposure();
  ASSERT_TRUE(shoot.finished());
  ASSERT_TRUE(shoot.stored("copia.dng"));
  EXPECT_DOUBLE_EQ(shoot.stored("copia.dng")->first.exposure, 0.6);
}

TEST(AppModelMatch, AMatchingEndedAfterAnotherFolderOpenedWritesItsOwnCatalogOnly) {
  MatchShoot shoot({{"ref.dng", 0.18}, {"copia.dng", 0.18}});
  shoot.store("ref.dng", matchEdit(0.45));
  const std::shared_ptr<ZunCore::Catalog> first = shoot.model->session()->catalog();
  const std::string copy = shoot.path("copia.dng");
  shoot.choose("ref.dng", {"ref.dng", "copia.dng"});

  // The other folder opens before the matching can tell anything: its results arrive into
  // a session that is no longer shown.
  std::vector<std::string> said;
  QObject::connect(shoot.model.get(), &AppModel::statusChanged,
                   [&] { said.push_back(shoot.status()); });
  shoot.model->matchExposure();
  const fs::path other = shoot.dir / "otra-sesion";
  fs::create_directories(other);
  shoot.model->open(other);
  ASSERT_TRUE(settle(*shoot.model));
  ASSERT_TRUE(shoot.finished());

  for (const std::string& text : said) EXPECT_EQ(text.find("igualada"), std::string::npos) << text;
  ASSERT_TRUE(first->edit(copy));
  EXPECT_DOUBLE_EQ(first->edit(copy)->first.exposure, 0.45);
  EXPECT_FALSE(shoot.model->session()->catalog()->edit(copy));
}
