// A photo rendered with its saved settings outside the develop screen: the sizes it comes out
// at, and which camera profile it is developed with when the stored one is not installed.
#include <gtest/gtest.h>

#include <QImage>
#include <map>

#include "AppTestSupport.h"
#include "model/AppModel.h"
#include "render/RenderEngine.h"

namespace fs = std::filesystem;
using namespace ZunCore;
using namespace zuntest;

namespace {

CatalogImage photoAt(const fs::path& file, const std::string& model) {
  CatalogImage image;
  image.path = file.string();
  image.name = file.filename().string();
  image.meta.model = model;
  return image;
}

std::vector<uint8_t> bytesOf(const QImage& image) {
  return {image.constBits(), image.constBits() + image.sizeInBytes()};
}

}  // namespace

TEST(AppModelRender, RenderEditedSizes) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;
  const fs::path file = home / "IMG_1.jpg";
  // 2048 × 1536, stored turned a quarter. The engine's half-size source of a rendered file
  // has the file's own size: 1536 × 2048 upright.
  linkFixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg", file);
  const CatalogImage image = photoAt(file, "Canon PowerShot SX60 HS");
  struct Case {
    const char* what;
    double cropW, cropH;
    int64_t quarterTurns;
    int maxPixel;
    QSize size;
  };
  const Case cases[] = {
      {"the photo's size gives the whole source, upright", 1, 1, 0, 2048, {1536, 2048}},
      {"scaled to the longer side", 1, 1, 0, 512, {384, 512}},
      {"never enlarged", 1, 1, 0, 6000, {1536, 2048}},
      {"a crop at its own size", 0.5, 0.25, 0, 6000, {768, 512}},
      {"a tiny crop is 16 on a side", 0.001, 0.001, 0, 1600, {16, 16}},
      {"a quarter turn of the settings", 1, 1, 1, 512, {512, 384}},
  };
  for (const Case& c : cases) {
    Edit edit;
    edit.cropW = c.cropW;
    edit.cropH = c.cropH;
    edit.quarterTurns = c.quarterTurns;
    const QImage picture =
        AppModel::renderEdited(image, edit, "", RenderEngine::shared(), c.maxPixel);
    EXPECT_EQ(picture.size(), c.size) << c.what;
  }
  // A file that is no picture gives nothing.
  writeFile(home / "roto.jpg", {0xFF, 0xD8, 0xFF});
  EXPECT_TRUE(AppModel::renderEdited(photoAt(home / "roto.jpg", ""), Edit(), "",
                                     RenderEngine::shared(), 512)
                  .isNull());
}

TEST(AppModelRender, RenderEditedProfileFallbacks) {
  ZUN_REQUIRE_FIXTURES();
  AppHome home;  // XDG_DATA_HOME: where the camera profiles are looked for
  const fs::path file = home / "IMG_5952.CR2";
  linkFixture("raw/canon-eos-30d_IMG_5952.CR2", file);
  const CatalogImage image = photoAt(file, "Canon EOS 30D");
  const fs::path profiles = home / "data/Adobe/CameraRaw/CameraProfiles";
  const std::string standard = "Canon EOS 30D Camera Standard.dcp";
  const std::string adobe = "Canon EOS 30D Adobe Standard.dcp";
  // Two profiles of other cameras under this one's names, so each develops differently.
  const auto install = [&](const std::vector<std::string>& names) {
    fs::remove_all(profiles);
    fs::create_directories(profiles);
    for (const std::string& name : names) {
      linkFixture(name == standard ? "dcp/Canon_EOS_6D.dcp" : "dcp/Canon_EOS_5D_Mark_II.dcp",
                  profiles / name);
    }
  };
  const auto render = [&](const std::string& profName) {
    return bytesOf(AppModel::renderEdited(image, Edit(), profName, RenderEngine::shared(), 256));
  };

  std::map<std::string, std::vector<uint8_t>> by;
  install({standard, adobe});
  by["standard"] = render(standard);
  by["adobe"] = render(adobe);
  install({});
  by["generic"] = render("");
  ASSERT_FALSE(by["generic"].empty());
  ASSERT_NE(by["standard"], by["adobe"]);
  ASSERT_NE(by["standard"], by["generic"]);
  ASSERT_NE(by["adobe"], by["generic"]);

  struct Case {
    const char* what;
    std::vector<std::string> installed;
    std::string profName;
    const char* developedAs;
  };
  const Case cases[] = {
      {"a name not installed: Camera Standard",
       {standard, adobe},
       "Canon EOS 30D Neutral.dcp",
       "standard"},
      {"no name: Camera Standard", {standard, adobe}, "", "standard"},
      {"no Camera Standard: the first installed", {adobe}, "Canon EOS 30D Neutral.dcp", "adobe"},
      {"nothing installed: the camera's own matrix", {}, standard, "generic"},
  };
  for (const Case& c : cases) {
    install(c.installed);
    EXPECT_EQ(render(c.profName), by[c.developedAs]) << c.what;
  }
}
