// Merges through the application model: the selected frames go in shooting order, the new DNG
// joins the session with its first settings and becomes the current and only selected photo,
// failures are told with the kind's prefix, and requests it cannot take change nothing.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "TestBrackets.h"
#include "TestDng.h"
#include "catalog/Catalog.h"
#include "merge/Fusion.h"
#include "raw/RawDecoder.h"

using namespace zuntest;
using ZunCore::CatalogImage;
using ZunCore::Edit;
using Kind = AppModel::FusionKind;
namespace fs = std::filesystem;

namespace {

CatalogImage fuseShot(const std::string& name, const std::string& date, const std::string& sub) {
  CatalogImage image;
  image.name = name;
  image.path = "/fotos/" + name;
  image.meta.dateTimeOriginal = date;
  image.meta.subSec = sub;
  return image;
}

std::vector<std::string> fuseNames(const std::vector<CatalogImage>& images) {
  std::vector<std::string> names;
  for (const CatalogImage& image : images) names.push_back(image.name);
  return names;
}

// A bracket of the 30D's mosaic at 0, -2 and +2 EV, the first and last moved, with the model
// on its folder; `extra` flat photos beside it.
struct FuseShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::unique_ptr<AppModel> model;

  explicit FuseShoot(bool extra = false) {
    fs::create_directories(folder);
    const auto src = source30D();
    const double evs[] = {0, -2, 2};
    const std::pair<int64_t, int64_t> moves[] = {{8, 0}, {0, 0}, {-12, 16}};
    const auto shots = makeBracket(*src, 1200, 800, 256, 192, evs, moves);
    for (size_t i = 0; i < shots.size(); ++i) {
      writeShotDng(folder / ("IMG_000" + std::to_string(i + 1) + ".dng"), shots[i].raw,
                   shots[i].exposureTime);
    }
    if (extra) writeTestDng(folder / "PLANO.dng", std::vector<uint16_t>(96 * 64, 4000), 96, 64);
    model = startWithoutPasses(folder);
  }
  int index(const std::string& name) const { return indexOf(*model, name); }
  void select(const std::vector<std::string>& names) {
    std::set<int> indices;
    for (const std::string& name : names) indices.insert(index(name));
    model->setSelection(indices);
  }
  bool finished() {
    const bool done = waitUntil([&] { return !model->fusing(); }, std::chrono::seconds(60));
    processEvents();
    return done;
  }
  std::string status() const { return model->status().toStdString(); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name[0] != '.') names.push_back(name);  // the session's own folder
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST(AppModelFuseOrder, ShootingOrderByDateThenSubSecondThenName) {
  struct Case {
    const char* what;
    std::vector<CatalogImage> list;  // in the session's order
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"dates",
       {fuseShot("C", "2024:05:01 10:00:03", ""), fuseShot("A", "2024:05:01 10:00:01", ""),
        fuseShot("B", "2024:05:01 10:00:02", "")},
       {"A", "B", "C"}},
      {"same second: sub-second text",
       {fuseShot("IMG_3", "2024:05:01 10:00:00", "07"),
        fuseShot("IMG_1", "2024:05:01 10:00:00", "31"),
        fuseShot("IMG_2", "2024:05:01 10:00:00", "12")},
       {"IMG_3", "IMG_2", "IMG_1"}},
      {"no sub-second: file name",
       {fuseShot("B.CR2", "2024:05:01 10:00:00", ""), fuseShot("A.CR2", "2024:05:01 10:00:00", "")},
       {"A.CR2", "B.CR2"}},
      {"no date sorts first",
       {fuseShot("X", "2024:05:01 10:00:00", ""), fuseShot("Y", "", "")},
       {"Y", "X"}},
  };
  for (const Case& c : cases) {
    std::vector<CatalogImage> list = c.list;
    std::stable_sort(list.begin(), list.end(), AppModel::shotBefore);
    EXPECT_EQ(fuseNames(list), c.expected) << c.what;
  }
  // Full ties keep the session's order.
  const CatalogImage a = fuseShot("A", "2024:05:01 10:00:00", "");
  EXPECT_FALSE(AppModel::shotBefore(a, a));
}

TEST(AppModelFuseOrder, FirstSettingsOfTheMergedPhoto) {
  struct Case {
    Kind kind;
    double evOffset;
    std::optional<std::array<double, 4>> crop;
    std::optional<double> exposure;  // the stored exposure; none: no settings stored
  };
  const std::vector<Case> cases{
      {Kind::hdr, 0.013, std::nullopt, std::nullopt},
      {Kind::hdr, -0.024, std::nullopt, std::nullopt},  // rounds to no change
      {Kind::hdr, 0.01, std::nullopt, std::nullopt},
      {Kind::hdr, -0.68, std::nullopt, -0.7},
      {Kind::hdr, 2, std::nullopt, 2.0},
      {Kind::hdr, 0.025, std::nullopt, 0.05},  // halves away from zero
      {Kind::hdr, -0.025, std::nullopt, -0.05},
      {Kind::panorama, 1, std::nullopt, std::nullopt},  // only a merge of exposures gets one
  };
  for (const Case& c : cases) {
    ZunCore::Fusion::Output out;
    out.evOffset = c.evOffset;
    out.crop = c.crop;
    const auto edit = AppModel::fusionStartEdit(c.kind, out);
    ASSERT_EQ(edit.has_value(), c.exposure.has_value()) << c.evOffset;
    if (edit) {
      Edit expected;
      expected.exposure = *c.exposure;
      EXPECT_EQ(*edit, expected) << c.evOffset;
    }
  }
  ZunCore::Fusion::Output pano;
  pano.crop = std::array<double, 4>{0.1, 0.05, 0.8, 0.9};
  const auto cropped = AppModel::fusionStartEdit(Kind::panorama, pano);
  ASSERT_TRUE(cropped);
  Edit expected;
  expected.cropX = 0.1;
  expected.cropY = 0.05;
  expected.cropW = 0.8;
  expected.cropH = 0.9;
  EXPECT_EQ(*cropped, expected);
}

TEST(AppModelFuse, RequestsItCannotTakeStartNothing) {
  ZUN_REQUIRE_FIXTURES();
  FuseShoot shoot;
  AppModel& model = *shoot.model;
  // The current photo counts only when it is selected.
  model.setCurrent(shoot.index("IMG_0001"));
  shoot.select({"IMG_0002"});
  model.fuse(Kind::hdr);
  EXPECT_FALSE(model.fusing());
  EXPECT_EQ(shoot.status(),
            "HDR: seleccioná en la grilla las tomas del bracket (Ctrl+clic o ⇧ clic)");
  model.fuse(Kind::panorama);
  EXPECT_EQ(shoot.status(), "Panorámica: seleccioná en la grilla las tomas, en orden y solapadas");

  // Pressed twice: one merge, one new file.
  shoot.select({"IMG_0001", "IMG_0002", "IMG_0003"});
  model.fuse(Kind::hdr);
  EXPECT_TRUE(model.fusing());
  EXPECT_EQ(shoot.status(), "HDR: empezando…");
  model.fuse(Kind::hdr);
  model.fuse(Kind::panorama);
  ASSERT_TRUE(shoot.finished());
  EXPECT_EQ(shoot.files(), (std::vector<std::string>{"IMG_0001-HDR.dng", "IMG_0001.dng",
                                                     "IMG_0002.dng", "IMG_0003.dng"}));

  // Without a session nothing happens, not even a hint.
  model.closeSession();
  model.setStatus("");
  model.fuse(Kind::hdr);
  EXPECT_FALSE(model.fusing());
  EXPECT_EQ(shoot.status(), "");
}

TEST(AppModelFuse, BracketBecomesTheSelectedPhotoWithItsExposure) {
  ZUN_REQUIRE_FIXTURES();
  FuseShoot shoot;
  AppModel& model = *shoot.model;
  // A filter that hides the unrated new photo gives way to it.
  shoot.select({"IMG_0003", "IMG_0002", "IMG_0001"});
  model.rate(3);
  Filter stars;
  stars.minStars = 3;
  model.setFilter(stars);
  shoot.select({"IMG_0003", "IMG_0002", "IMG_0001"});
  std::vector<std::string> statuses;
  QObject::connect(&model, &AppModel::statusChanged, [&] { statuses.push_back(shoot.status()); });
  model.fuse(Kind::hdr);
  ASSERT_TRUE(shoot.finished());

  const fs::path out = shoot.folder / "IMG_0001-HDR.dng";
  ASSERT_TRUE(fs::exists(out)) << shoot.status();
  const int index = shoot.index("IMG_0001-HDR.dng");
  ASSERT_GE(index, 0);
  EXPECT_EQ(model.current(), index);
  EXPECT_EQ(model.selection(), std::set<int>{index});
  EXPECT_EQ(model.filter(), Filter{});
  EXPECT_NE(std::find(model.visible().begin(), model.visible().end(), index),
            model.visible().end());
  EXPECT_EQ(model.mode(), AppModel::Mode::grid);

  // (Frames this small are too small for the alignment's search: the moves are not measured.)
  const std::string head = "IMG_0001-HDR.dng · 3 tomas · rango 4,0 EV · desplazamientos ";
  EXPECT_EQ(shoot.status().rfind(head, 0), 0u) << shoot.status();
  // The merge's own steps passed through the status on the way.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Alineando y fusionando…"), statuses.end());

  // The least exposed frame is the base: the new photo starts two stops brighter.
  const auto stored = model.session()->catalog()->edit(out.string());
  ASSERT_TRUE(stored);
  Edit expected;
  expected.exposure = 2;
  EXPECT_EQ(stored->first, expected);
  EXPECT_EQ(stored->second, "");

  const std::vector<uint8_t> log = readFile(shoot.home / "state/Zunvera/Zunvera.log");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("fusión HDR: IMG_0001-HDR.dng · 3 tomas"), std::string::npos) << text;
}

TEST(AppModelFuse, FailureIsToldWithTheKindAndWritesNothing) {
  ZUN_REQUIRE_FIXTURES();
  FuseShoot shoot(true);
  AppModel& model = *shoot.model;
  shoot.select({"IMG_0001", "PLANO"});
  const int current = shoot.index("PLANO");
  model.setCurrent(current);
  model.fuse(Kind::panorama);
  ASSERT_TRUE(shoot.finished());
  EXPECT_EQ(shoot.status().rfind("Panorámica: ", 0), 0u) << shoot.status();
  EXPECT_GT(shoot.status().size(), std::string("Panorámica: ").size());
  EXPECT_EQ(shoot.files(), (std::vector<std::string>{"IMG_0001.dng", "IMG_0002.dng", "IMG_0003.dng",
                                                     "PLANO.dng"}));
  EXPECT_EQ(model.current(), current);
  const std::vector<uint8_t> log = readFile(shoot.home / "state/Zunvera/Zunvera.log");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("fusión falló: "), std::string::npos) << text;
}

// The system's English ("Permission denied") never reaches the status line.
TEST(AppModelFuse, AFolderThatCannotBeWrittenIsToldInSpanish) {
  ZUN_REQUIRE_FIXTURES();
  FuseShoot shoot;
  AppModel& model = *shoot.model;
  if (!withoutRoot({shoot.home.path(), shoot.dir.path()})) GTEST_SKIP() << "cannot give up root";
  fs::permissions(shoot.folder,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  shoot.select({"IMG_0001", "IMG_0002", "IMG_0003"});
  model.fuse(Kind::hdr);
  ASSERT_TRUE(shoot.finished());
  fs::permissions(shoot.folder, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(shoot.status(), "HDR: No se pudo escribir «IMG_0001-HDR.dng»: permiso denegado");
  EXPECT_EQ(shoot.files(),
            (std::vector<std::string>{"IMG_0001.dng", "IMG_0002.dng", "IMG_0003.dng"}));
}

TEST(AppModelFuse, RenderedPhotosAreRefusedByNameAndNothingIsWritten) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  TempDir dir;
  const fs::path folder = dir / "sesion";
  fs::create_directories(folder);
  // Shot in 2006 and 2015: the 20D's comes first.
  linkFixture("jpeg/canon-eos-20d_downscaled.jpg", folder / "A.jpg");
  linkFixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg", folder / "B.jpg");
  const auto model = startWithoutPasses(folder);
  model->setSelection({indexOf(*model, "A.jpg"), indexOf(*model, "B.jpg")});
  const size_t photos = model->images().size();
  model->fuse(Kind::hdr);
  ASSERT_TRUE(waitUntil([&] { return !model->fusing(); }, std::chrono::seconds(60)));
  processEvents();
  EXPECT_EQ(model->status().toStdString(),
            "HDR: «A.jpg» es una imagen ya revelada, no un RAW: solo se fusionan RAW con el "
            "mosaico del sensor");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".zunvera", "A.jpg", "B.jpg"}));
  EXPECT_EQ(model->images().size(), photos);
}

TEST(AppModelFuse, AMergeTellsNothingToAnotherSession) {
  ZUN_REQUIRE_FIXTURES();
  FuseShoot shoot;
  AppModel& model = *shoot.model;
  const std::shared_ptr<ZunCore::Session> begun = model.session();
  shoot.select({"IMG_0001", "IMG_0002", "IMG_0003"});
  model.fuse(Kind::hdr);
  model.closeSession();
  ASSERT_TRUE(shoot.finished());
  EXPECT_FALSE(model.session());
  EXPECT_TRUE(model.images().empty());
  EXPECT_EQ(model.status().toStdString().find("IMG_0001-HDR"), std::string::npos);
  // The file landed and the session it began in knows it, with its settings.
  const std::string out = (shoot.folder / "IMG_0001-HDR.dng").string();
  const auto all = begun->catalog()->all();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [&](const CatalogImage& image) { return image.path == out; }));
  EXPECT_TRUE(begun->catalog()->edit(out));
}

TEST(AppModelFuse, PanoramaStartsCroppedToWhatItCovers) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  TempDir dir;
  const fs::path folder = dir / "sesion";
  fs::create_directories(folder);
  const auto src = source30D();
  writeShotDng(folder / "IMG_0001.dng", cropMosaic(*src, 400, 1080, 1280, 854), 0.01);
  writeShotDng(folder / "IMG_0002.dng", cropMosaic(*src, 1200, 1100, 1280, 854), 0.01);
  const auto model = startWithoutPasses(folder);
  model->setSelection({indexOf(*model, "IMG_0001"), indexOf(*model, "IMG_0002")});
  model->fuse(Kind::panorama);
  EXPECT_EQ(model->status().toStdString(), "Panorámica: empezando…");
  ASSERT_TRUE(waitUntil([&] { return !model->fusing(); }, std::chrono::seconds(60)));
  processEvents();

  const std::string status = model->status().toStdString();
  const std::string tail = " · recortada al borde";
  ASSERT_GT(status.size(), tail.size()) << status;
  EXPECT_EQ(status.rfind("IMG_0001-PANO.dng · ", 0), 0u) << status;
  EXPECT_EQ(status.substr(status.size() - tail.size()), tail);
  const int index = indexOf(*model, "IMG_0001-PANO.dng");
  EXPECT_EQ(model->current(), index);
  const auto stored = model->session()->catalog()->edit((folder / "IMG_0001-PANO.dng").string());
  ASSERT_TRUE(stored);
  // Only the crop is set; the exposure of a panorama is its frames'.
  Edit expected;
  expected.cropX = stored->first.cropX;
  expected.cropY = stored->first.cropY;
  expected.cropW = stored->first.cropW;
  expected.cropH = stored->first.cropH;
  EXPECT_EQ(stored->first, expected);
  // The second frame starts 10 rows below the first: the two empty corners go, and with them
  // the rows above and below the band both frames reach, all of its width kept.
  EXPECT_LT(stored->first.cropW * stored->first.cropH, 0.99);
  EXPECT_GT(stored->first.cropW * stored->first.cropH, 0.9);
}

TEST(AppModelFuse, QuittingMidMergeLeavesNoPartialFile) {
  ZUN_REQUIRE_FIXTURES();
  FuseShoot shoot;
  shoot.select({"IMG_0001", "IMG_0002", "IMG_0003"});
  shoot.model->fuse(Kind::hdr);
  shoot.model.reset();  // waits for the merge, which stops at its next step
  // Either the merge stopped before writing or its file landed whole: never a temporary.
  const std::vector<std::string> files = shoot.files();
  for (const std::string& name : files) {
    EXPECT_TRUE(name == "IMG_0001-HDR.dng" || name.rfind("IMG_000", 0) == 0) << name;
  }
  if (std::find(files.begin(), files.end(), "IMG_0001-HDR.dng") != files.end()) {
    EXPECT_TRUE(ZunCore::RawDecoder::decode(shoot.folder / "IMG_0001-HDR.dng"));
  }
  std::size_t hidden = 0;
  for (const auto& entry : fs::directory_iterator(shoot.folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && name != ".zunvera") ++hidden;
  }
  EXPECT_EQ(hidden, 0u);
}
