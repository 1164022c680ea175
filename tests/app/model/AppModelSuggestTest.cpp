// Proposals from the reference library for the photo open in develop: the status names the
// nearest references and says when they are far, a source without pictures or a photo not
// open says why, and a proposal keeps the photo's framing and white balance and undoes in one
// step.
#include <gtest/gtest.h>

#include <algorithm>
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
  // Asks for a proposal and waits until it has landed.
  void suggest(const QString& source) {
    model->suggest(source);
    EXPECT_TRUE(waitUntil([&] { return !model->proposing(); }));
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

// The 30D's file whose IFD0 names its embedded JPEG `claimed` bytes long, grown (sparse) to
// hold them: the photo still develops, and only that record is beyond what a camera writes.
void writeClaimingCopy(const fs::path& from, const fs::path& to, uint32_t claimed) {
  std::vector<uint8_t> bytes = readFile(from);
  const auto u16 = [&](size_t at) { return uint32_t(bytes.at(at) | bytes.at(at + 1) << 8); };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  const size_t ifd0 = u32(4);
  uint32_t stripOffset = 0;
  for (size_t i = 0, n = u16(ifd0); i < n; ++i) {
    const size_t entry = ifd0 + 2 + 12 * i;
    if (u16(entry) == 273) stripOffset = u32(entry + 8);
    if (u16(entry) == 279) {
      for (int b = 0; b < 4; ++b) bytes.at(entry + 8 + b) = uint8_t(claimed >> (8 * b));
    }
  }
  ASSERT_NE(stripOffset, 0u);
  writeFile(to, bytes);
  fs::resize_file(to, std::max<uint64_t>(bytes.size(), uint64_t(stripOffset) + claimed));
}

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

  desk.suggest("Carla");
  EXPECT_EQ(desk.status(), "Abrí una foto en Revelar para pedir una propuesta");

  ASSERT_TRUE(desk.develop());
  ASSERT_TRUE(desk.historySettled());
  const Edit before = desk.dev().edit();
  const size_t steps = desk.dev().history().size();
  for (const char* source : {"Carla", "Nadie"}) {
    desk.suggest(source);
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

  desk.suggest("Ana");
  EXPECT_EQ(desk.status(),
            "Propuesta de «Ana» a partir de A, B, C.NEF (distancia 1,3, poco "
            "parecidas)");
  desk.suggest("Bruno");
  EXPECT_EQ(desk.status(), "Propuesta de «Bruno» a partir de IMG_7 (distancia 0,8)");
}

// The photo is read and its print made in the background: asking returns at once, and the
// proposal lands afterwards, only on the photo it was asked for and only the last one asked.
TEST(AppModelSuggest, TheProposalLandsLaterAndOnlyOnThePhotoItWasAskedFor) {
  ZUN_REQUIRE_FIXTURES();
  SuggestDesk desk;
  ASSERT_FALSE(desk.own.empty());
  desk.reference("Ana", "A.CR2", 0.5f, suggestDevelop(1.5));
  desk.reference("Bruno", "B.CR2", 0.5f, suggestDevelop(-0.5));
  ASSERT_TRUE(desk.develop());
  ASSERT_TRUE(desk.historySettled());
  const Edit before = desk.dev().edit();
  desk.model->setStatus("antes");

  desk.model->suggest("Ana");
  EXPECT_TRUE(desk.model->proposing());
  EXPECT_EQ(desk.status(), "antes");
  EXPECT_EQ(desk.dev().edit(), before);
  desk.model->suggest("Bruno");
  ASSERT_TRUE(waitUntil([&] { return !desk.model->proposing(); }));
  EXPECT_EQ(desk.status(), "Propuesta de «Bruno» a partir de B (distancia 0,5)");
  const Edit proposed = desk.dev().edit();
  EXPECT_DOUBLE_EQ(proposed.exposure, -0.5);

  // The photo left develop before its picture was read (leaving, develop's status goes with it:
  // what culling says next stays).
  desk.model->suggest("Ana");
  desk.model->setMode(AppModel::Mode::grid);
  desk.model->setStatus("antes");
  ASSERT_TRUE(waitUntil([&] { return !desk.model->proposing(); }));
  EXPECT_EQ(desk.status(), "antes");
  EXPECT_EQ(desk.dev().edit(), proposed);
}

// An embedded JPEG longer than a camera writes is refused unread, and the status says why.
TEST(AppModelSuggest, AnEmbeddedJpegBeyondWhatACameraWritesIsRefusedWithItsReason) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  TempDir dir;
  const fs::path folder = dir / "sesion";
  fs::create_directories(folder);
  writeClaimingCopy(fixture("raw/canon-eos-30d_IMG_5952.CR2"), folder / "IMG_5952.CR2",
                    uint32_t(1) << 30);
  ZunCore::ReferenceLibrary library(home / "referencias.sqlite");
  AppModel::Hooks hooks;
  hooks.referenceLibrary = [&] { return &library; };
  auto model = startWithoutPasses(folder, std::move(hooks));
  model->setCurrent(indexOf(*model, "IMG_5952.CR2"));
  model->enterDevelop();
  DevelopModel& dev = model->develop();
  ASSERT_TRUE(waitUntil([&] { return dev.loaded() && !dev.loading() && !dev.rendering(); }));

  model->suggest("Ana");
  ASSERT_TRUE(waitUntil([&] { return !model->proposing(); }));
  EXPECT_EQ(model->status().toStdString(),
            "No pude leer la imagen embebida de esta foto: es demasiado grande");
  model.reset();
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
  desk.suggest("Ana");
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
  desk.suggest("Bruno");
  EXPECT_EQ(desk.dev().edit().temperature, 5200);
  EXPECT_EQ(desk.dev().edit().tint, 10);
  EXPECT_EQ(desk.dev().edit().quarterTurns, 1);
}

// References an earlier import stored beyond their settings' ranges: what the blend averages
// comes in within the ranges, and a proposal that still holds a value the photo cannot take
// is not applied and says which.
TEST(AppModelSuggest, AProposalThePhotoCannotTakeIsNotApplied) {
  ZUN_REQUIRE_FIXTURES();
  SuggestDesk desk;
  ASSERT_FALSE(desk.own.empty());
  LightroomDevelop curve = suggestDevelop(1);
  curve.edit.curve = {{0, 0}, {0.5, 1e300}, {1, 1}};
  LightroomDevelop layered = suggestDevelop(1);
  ZunCore::Layer layer(ZunCore::Layer::Kind::radial);
  layer.exposure = 1e300;
  layered.edit.layers.push_back(layer);
  desk.reference("Ana", "A.CR2", 0.5f, curve);
  desk.reference("Bruno", "B.CR2", 0.5f, layered);
  for (int i = 0; i < 5; ++i) {
    desk.reference("Carla", "C" + std::to_string(i) + ".CR2", 0.5f + 0.1f * float(i),
                   suggestDevelop(1.7976931348623157e308));
  }
  ASSERT_TRUE(desk.develop());
  ASSERT_TRUE(desk.historySettled());
  const Edit before = desk.dev().edit();
  const size_t steps = desk.dev().history().size();

  struct Case {
    const char* source;
    const char* status;
  };
  const Case cases[] = {
      {"Ana", "No apliqué la propuesta de «Ana»: el valor de Curva de tono no es válido"},
      {"Bruno", "No apliqué la propuesta de «Bruno»: el valor de Capas no es válido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    desk.suggest(c.source);
    EXPECT_EQ(desk.status(), c.status);
    EXPECT_EQ(desk.dev().edit(), before);
    EXPECT_FALSE(desk.dev().historyPending());
    EXPECT_EQ(desk.dev().history().size(), steps);
  }

  desk.suggest("Carla");
  EXPECT_EQ(desk.status().rfind("Propuesta de «Carla»", 0), 0u) << desk.status();
  EXPECT_DOUBLE_EQ(desk.dev().edit().exposure, 5);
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

  desk.suggest("Ana");
  EXPECT_EQ(desk.dev().edit().layers.size(), ZunCore::EditLimits::kLayers);
  EXPECT_EQ(desk.status(),
            "Propuesta de «Ana» a partir de A (distancia 0,5) · Se descartaron 150 capas de más: "
            "una edición admite hasta 100.");
}
