// Developed copies of camera-rendered photos: where they go, and what of the photo's EXIF they
// keep, read back by exiftool from copies of real JPEG, HEIC and TIFF files.
#include "render/DevelopedCopy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/Fixtures.h"
#include "support/Json.h"

namespace fs = std::filesystem;
using namespace ZunCore;

namespace {

// Every tag exiftool reads from a file, by name, numbers as numbers.
json exifTags(const fs::path& file) {
  const json parsed = Json::parse(zuntest::exiftoolJson(file));
  return parsed.is_array() && !parsed.empty() ? parsed[0] : json::object();
}

ImageEncode::Pixels pixelsOf(const Bitmap& b) {
  return {b.pixels.data(), b.width, b.height, b.stride, ImageEncode::Order::rgbx, b.pixels.size()};
}

}  // namespace

TEST(DevelopedCopy, BesideThePhotoInAHiddenFolder) {
  EXPECT_EQ(DevelopedCopy::url("/fotos/boda/IMG_0042.HEIC"),
            fs::path("/fotos/boda/.zunvera/revelados/IMG_0042.HEIC.jpg"));
}

TEST(DevelopedCopy, KeepsThePhotosExifUprightAtItsOwnSize) {
  ZUN_REQUIRE_FIXTURES();
  if (zuntest::commandOutput("command -v exiftool").empty())
    GTEST_SKIP() << "exiftool is not installed";
  struct Case {
    const char* fixture;
    const char* name;
  };
  // Little-endian EXIF turned a quarter (JPEG), big-endian in an item (HEIC), and a TIFF's
  // own first directory with a GPS one; and a PNG that carries none.
  const Case cases[] = {
      {"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", "A.jpg"},
      {"heif/iphone-xr_IMG_3578.heic", "B.HEIC"},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif", "C.tif"},
      {"png/adobergb-xmp_example.png", "D.png"},
  };
  // What the copy says as the photo does; the pixel size and the orientation are its own.
  const char* const same[] = {
      "Make",      "Model",       "DateTimeOriginal", "ExposureTime",
      "FNumber",   "ISO",         "FocalLength",      "ExposureCompensation",
      "LensModel", "GPSLatitude", "GPSLongitude",     "Artist",
      "Copyright", "XResolution", "ExifVersion"};
  zuntest::TempDir dir;
  const Bitmap picture = zuntest::quadrants(48, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path photo = dir / c.name;
    zuntest::linkFixture(c.fixture, photo);
    ASSERT_TRUE(DevelopedCopy::write(photo, pixelsOf(picture)));
    const fs::path copy = DevelopedCopy::url(photo);
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(copy.parent_path() / (".tmp-" + copy.filename().string())));

    const json source = exifTags(photo);
    const json tags = exifTags(copy);
    EXPECT_EQ(tags.value("ImageWidth", 0), 48);
    EXPECT_EQ(tags.value("ImageHeight", 0), 64);
    if (!source.contains("Make")) {
      EXPECT_FALSE(tags.contains("Make"));  // nothing made up
      continue;
    }
    EXPECT_EQ(tags.value("Orientation", 0), 1);
    EXPECT_EQ(tags.value("ExifImageWidth", 0), 48);
    EXPECT_EQ(tags.value("ExifImageHeight", 0), 64);
    EXPECT_EQ(tags.value("ColorSpace", 0), 1);  // the copy is sRGB
    for (const char* tag : same) {
      if (source.contains(tag)) {
        EXPECT_EQ(tags.value(tag, json()), source[tag]) << tag;
      }
    }
    // The maker note's offsets point into the photo's file, not the copy's.
    EXPECT_FALSE(tags.contains("MakerNoteVersion"));
    EXPECT_FALSE(tags.contains("CanonModelID"));
  }
}

TEST(DevelopedCopy, ANewCopyReplacesTheOldAndRemoveDeletesIt) {
  if (zuntest::commandOutput("command -v exiftool").empty())
    GTEST_SKIP() << "exiftool is not installed";
  zuntest::TempDir dir;
  const fs::path photo = dir / "a.png";  // no file needed: a photo without EXIF
  ASSERT_TRUE(DevelopedCopy::write(photo, pixelsOf(zuntest::quadrants(16, 16))));
  // A temporary left by a write that never finished is taken over.
  const fs::path leftover = DevelopedCopy::url(photo).parent_path() / ".tmp-a.png.jpg";
  zuntest::writeFile(leftover, std::vector<uint8_t>(100000, 7));
  ASSERT_TRUE(DevelopedCopy::write(photo, pixelsOf(zuntest::quadrants(32, 16))));
  EXPECT_FALSE(fs::exists(leftover));
  const json tags = exifTags(DevelopedCopy::url(photo));
  EXPECT_EQ(tags.value("ImageWidth", 0), 32);
  DevelopedCopy::remove(photo);
  EXPECT_FALSE(fs::exists(DevelopedCopy::url(photo)));
  DevelopedCopy::remove(photo);  // nothing there: nothing happens
}
