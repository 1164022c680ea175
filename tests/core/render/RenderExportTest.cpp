// The export output of the engine: a develop pass written as a JPEG file, with the recipe
// given or a plain disk recipe of the asked quality, and the photo's placeholder record when
// no metadata is given.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "catalog/IPTCTemplate.h"
#include "export/ExportRecipe.h"
#include "raw/ImageDecode.h"
#include "render/RenderEngine.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

class ExportJPEGFixture : public ::testing::Test {
 protected:
  RenderEngine engine{std::make_shared<Compute::Device>()};
  zuntest::TempDir dir;

  std::shared_ptr<RenderEngine::Loaded> greyPhoto(int64_t w, int64_t h) {
    const auto s = zuntest::framed(w, h);
    auto raw = zuntest::flatMosaic(
        s, {0.18f * s.camMul[1] / s.camMul[0], 0.18f, 0.18f * s.camMul[1] / s.camMul[2], 0.18f});
    raw->model = "Canon EOS 30D";
    return engine.load(raw);
  }

  static std::string exportedBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static bool holds(const std::string& bytes, const std::string& text) {
    return bytes.find(text) != std::string::npos;
  }
};

}  // namespace

TEST_F(ExportJPEGFixture, WritesTheExportRenderWithThePlaceholderRecord) {
  auto photo = greyPhoto(96, 64);
  const fs::path file = dir / "IMG_0001.jpg";
  engine.exportJPEG(*photo, Edit(), file, 0.92, 48, nullptr, nullptr, "", {"ñandú"}, nullptr);
  const std::string bytes = exportedBytes(file);
  const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
  const auto decoded = ImageDecode::cgImage(raw, 0, 1);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 48);
  EXPECT_EQ(decoded->height, 32);
  // The default recipe carries metadata: the placeholder's model, the keywords.
  EXPECT_TRUE(holds(bytes, "Canon EOS 30D"));
  EXPECT_TRUE(holds(bytes, "Zunvera"));
  EXPECT_TRUE(holds(bytes, "ñandú"));
}

TEST_F(ExportJPEGFixture, TheGivenRecipeMetadataAndQualityRule) {
  auto photo = greyPhoto(96, 64);
  RawMeta meta;
  meta.model = "Canon EOS R5";
  const IPTCTemplate iptc{"Ana Pérez", "", "", "", ""};
  engine.exportJPEG(*photo, Edit(), dir / "given.jpg", 0.92, 0, nullptr, &meta, "", {}, &iptc);
  const std::string given = exportedBytes(dir / "given.jpg");
  EXPECT_TRUE(holds(given, "Canon EOS R5"));
  EXPECT_FALSE(holds(given, "Canon EOS 30D"));
  EXPECT_TRUE(holds(given, "Ana Pérez"));

  ExportRecipe bare;
  bare.includeMetadata = false;
  engine.exportJPEG(*photo, Edit(), dir / "bare.jpg", 0.92, 0, &bare, &meta, "", {"x"}, &iptc);
  const std::string plain = exportedBytes(dir / "bare.jpg");
  EXPECT_FALSE(holds(plain, "Canon"));
  EXPECT_FALSE(holds(plain, std::string("Exif\0\0", 6)));
  // The program's name only as the JPEG comment that marks the file as ours, nothing of the
  // photo or the photographer.
  EXPECT_TRUE(holds(plain, std::string("\xFF\xFE\x00\x09Zunvera", 11)));
  EXPECT_EQ(plain.find("Zunvera"), plain.rfind("Zunvera"));
  EXPECT_FALSE(holds(plain, "Ana Pérez"));
  EXPECT_TRUE(holds(plain, "ICC_PROFILE"));

  // Without a recipe the quality asked for is the one encoded.
  engine.exportJPEG(*photo, Edit(), dir / "low.jpg", 0.2, 0, nullptr, &meta, "", {}, nullptr);
  engine.exportJPEG(*photo, Edit(), dir / "high.jpg", 1.0, 0, nullptr, &meta, "", {}, nullptr);
  EXPECT_LT(fs::file_size(dir / "low.jpg"), fs::file_size(dir / "high.jpg"));
}

TEST_F(ExportJPEGFixture, AFileThatCannotBeWrittenIsATextureErrorWithItsReason) {
  auto photo = greyPhoto(96, 64);
  try {
    engine.exportJPEG(*photo, Edit(), dir / "falta" / "IMG_0001.jpg", 0.92, 0, nullptr, nullptr, "",
                      {}, nullptr);
    FAIL() << "written into a missing folder";
  } catch (const RenderEngine::RenderError& e) {
    EXPECT_EQ(e.kind(), RenderEngine::RenderError::Kind::texture);
    EXPECT_TRUE(holds(e.text(), "IMG_0001.jpg")) << e.text();
    EXPECT_TRUE(holds(e.text(), "No pude guardar")) << e.text();
  }
}
