// The lens name a photo is imported with is the one its exported JPEG carries: for a body that
// names its lens only in the maker note, that name, not a fallback made of the focal range.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/Catalog.h"
#include "catalog/Session.h"
#include "export/Exporter.h"
#include "raw/RawFile.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace ZunCore;

namespace {

TEST(ExportedLensName, TheOlderBodysMakerNoteNameReachesTheCatalogAndTheJpeg) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir dir;
  zuntest::linkFixture("raw/canon-eos-30d_IMG_5952.CR2", dir / "IMG_5952.CR2");
  Session session(dir.path());
  ASSERT_EQ(session.importNew(false), 1);
  const std::vector<CatalogImage> images = session.catalog()->all();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].lens, "EF-S18-55mm f/3.5-5.6");

  const fs::path out = dir / "IMG_5952.jpg";
  const RenderEngine::Image picture{16, 12, RenderEngine::Image::Order::rgbx,
                                    std::vector<uint8_t>(16 * 12 * 4, 128)};
  Exporter::writeJPEG(picture, out, ExportRecipe(), images[0].meta, images[0].lens, {},
                      std::nullopt);
  EXPECT_EQ(RawFile::readMeta(out).lensModel, "EF-S18-55mm f/3.5-5.6");
}

}  // namespace
