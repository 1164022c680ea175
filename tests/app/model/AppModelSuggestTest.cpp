// Proposals from the reference library for the photo open in develop: the status names the
// nearest references and says when they are far, a source without pictures or a photo not
// open says why, and a proposal keeps the photo's framing and white balance and undoes in one
// step.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "catalog/Analyzer.h"
#include "develop/DevelopModel.h"
#include "edit/EditLimits.h"
#include "lightroom/LightroomDevelop.h"
#include "lightroom/LightroomImport.h"
#include "lightroom/ReferenceLibrary.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::LightroomDevelop;
namespace fs = std::filesystem;

namespace {

// The 30D's file, which carries an embedded preview, in a session on a library of the test's
// own.
struct SuggestDesk {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  fs::path photo = folder / "IMG_5952.CR2";
  ZunCore::ReferenceLibrary library{home / "referencias.sqlite"};
  std::unique_ptr<AppModel> model;
  std::vector<float> own;  // the photo's print, as the model makes it

  SuggestDesk() {
    fs::create_directories(folder);
    linkFixture("raw/canon-eos-30d_IMG_5952.CR2", photo);
    AppModel::Hooks hooks;
    hooks.referenceLibrary = [this] { return &library; };
    model = startWithoutPasses(folder, std::move(hooks));
    if (const auto picture = ZunCore::LightroomImport::embeddedPicture(photo)) {
      own = ZunCore::Analyzer::featurePrint(*picture).value_or(std::vector<float>());
    }
  }
  ~SuggestDesk() { model.reset(); }

  DevelopModel& dev() { return model->develop(); }
  std::string status() const { return model->status().toStdString(); }

  bool develop() {
    model->setCurrent(indexOf(*model, "IMG_5952.CR2"));
    model->enterDevelop();
    return waitUntil([&] { return dev().loaded() && !dev().loading() && !dev().rendering(); });
  }
  bool historySettled() {
    return waitUntil([&] { return !dev().historyPending(); });
  }

  // A reference of `source` whose print lies `distance` from the photo's (none: no print).
  void reference(const std::string& source, const std::string& name, std::optional<float> distance,
                 const LightroomDevelop& develop) {
    ZunCore::LightroomImage image;
    image.uuid = source + "-" + name;
    image.name = name;
    image.path = "/fotos/" + name;
    std::optional<std::vector<float>> print;
    if (distance) {
      print = own;
      (*print)[0] += *distance;
    }
    library.upsert(source, image, develop, print);
  }
};

LightroomDevelop suggestDevelop(double exposure, double temperature = 0, double tint = 0) {
  LightroomDevelop develop;
  develop.edit.exposure = exposure;
  develop.edit.temperature = temperature;
  develop.edit.tint = tint;
  return develop;
}

}  // namespace

TEST(AppModelSuggest, WithoutAnOpenPhotoOrComparablePicturesNothingChanges) {
  ZUN_REQUIRE_FIXTURES();
  SuggestDesk desk;
  ASSERT_FALSE(desk.own.empty());
  desk.reference("Carla", "IMG_1.CR2", std::nullopt, suggestDevelop(1));

  desk.model->suggest("Carla");
  EXPECT_EQ(desk.status(), "Abrí una foto en Revelar para pedir una propuesta");

  ASSERT_TRUE(desk.develop());
  ASSERT_TRUE(desk.historySettled());
  const Edit before = desk.dev().edit();
  const size_t steps = desk.dev().history().size();
  for (const char* source : {"Carla", "Nadie"}) {
    desk.model->suggest(source);
    EXPECT_EQ(desk.status(),
              std::string("«") + source + "» no tiene fotos con imagen para comparar");
  }
  EXPECT_EQ(desk.dev().edit(), before);
  EXPECT_FALSE(desk.dev().historyPending());
  EXPECT_EQ(desk.dev().history().size(), steps);
}

TEST(AppModelSuggest, TheStatusNamesTheNearestAndSaysWhenTheyAreFar) {
  ZUN_REQUIRE_FIXTURES();
  SuggestDesk desk;
  ASSERT_FALSE(desk.own.empty());
  desk.reference("Ana", "D.CR2", 2.0f, suggestDevelop(1));
  desk.reference("Ana", "A.CR3", 1.3f, suggestDevelop(1));
  desk.reference("Ana", "C.NEF", 1.7f, suggestDevelop(1));
  desk.reference("Ana", "B.CR2", 1.5f, suggestDevelop(1));
  desk.reference("Bruno", "IMG_7.CR2", 0.8f, suggestDevelop(1));
  ASSERT_TRUE(desk.develop());

  desk.model->suggest("Ana");
  EXPECT_EQ(desk.status(),
            "Propuesta de «Ana» a partir de A, B, C.NEF (distancia 1.3, poco "
            "parecidas)");
  desk.model->suggest("Bruno");
  EXPECT_EQ(desk.status(), "Propuesta de «Bruno» a partir de IMG_7 (distancia 0.8)");
}

TEST(AppModelSuggest, AProposalKeepsFramingAndBalanceAndUndoesInOneStep) {
  ZUN_REQUIRE_FIXTURES();
  SuggestDesk desk;
  ASSERT_FALSE(desk.own.empty());
  desk.reference("Ana", "A.CR2", 0.5f, suggestDevelop(1.5));
  desk.reference("Ana", "B.CR2", 0.6f, suggestDevelop(1.5));
  desk.reference("Bruno", "C.CR2", 0.5f, suggestDevelop(-0.5, 5200, 10));
  ASSERT_TRUE(desk.develop());

  Edit start = desk.dev().edit();
  start.temperature = 4800;
  start.tint = 7;
  start.contrast = 20;
  start.cropX = 0.1;
  start.cropY = 0.05;
  start.cropW = 0.8;
  start.cropH = 0.7;
  start.rotation = 2.5;
  start.quarterTurns = 1;
  start.uprightLines = {{0.1, 0.1, 0.1, 0.9}, {0.9, 0.1, 0.85, 0.9}};
  start.uprightAmount = 60;
  desk.dev().setEdit(start);
  ASSERT_TRUE(desk.historySettled());
  const int index = desk.dev().historyIndex();

  // The references set no white balance: the photo's stays.
  desk.model->suggest("Ana");
  const Edit proposed = desk.dev().edit();
  EXPECT_DOUBLE_EQ(proposed.exposure, 1.5);
  EXPECT_EQ(proposed.contrast, 0);  // the rest is the references'
  EXPECT_EQ(proposed.temperature, 4800);
  EXPECT_EQ(proposed.tint, 7);
  for (const auto field : {&Edit::cropX, &Edit::cropY, &Edit::cropW, &Edit::cropH, &Edit::rotation,
                           &Edit::uprightAmount}) {
    EXPECT_EQ(proposed.*field, start.*field);
  }
  EXPECT_EQ(proposed.quarterTurns, 1);
  EXPECT_EQ(proposed.uprightLines, start.uprightLines);
  ASSERT_TRUE(desk.historySettled());
  EXPECT_EQ(desk.dev().historyIndex(), index + 1);

  desk.dev().undo();
  EXPECT_EQ(desk.dev().edit(), start);

  // A balance the references share replaces the photo's.
  desk.model->suggest("Bruno");
  EXPECT_EQ(desk.dev().edit().temperature, 5200);
  EXPECT_EQ(desk.dev().edit().tint, 10);
  EXPECT_EQ(desk.dev().edit().quarterTurns, 1);
}

// A reference stored before edits were bounded, thousands of layers in it, once held the
// window for minutes: the proposal brings the first layers up to the bound and says so.
TEST(AppModelSuggest, AReferencePastTheBoundIsProposedTrimmedWithANote) {
  ZUN_REQUIRE_FIXTURES();
  SuggestDesk desk;
  ASSERT_FALSE(desk.own.empty());
  LightroomDevelop many = suggestDevelop(0.5);
  ZunCore::Layer radial(ZunCore::Layer::Kind::radial);
  radial.exposure = 0.1;
  many.edit.layers.assign(ZunCore::EditLimits::kLayers + 150, radial);
  desk.reference("Ana", "A.CR2", 0.5f, many);
  ASSERT_TRUE(desk.develop());

  desk.model->suggest("Ana");
  EXPECT_EQ(desk.dev().edit().layers.size(), ZunCore::EditLimits::kLayers);
  EXPECT_EQ(desk.status(),
            "Propuesta de «Ana» a partir de A (distancia 0.5) · Se descartaron 150 capas de más: "
            "una edición admite hasta 100.");
}
