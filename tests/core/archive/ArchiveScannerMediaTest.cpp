#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "TiffBuilder.h"
#include "archive/ArchiveScanner.h"
#include "raw/ImageDecode.h"
#include "raw/ImageEncode.h"
#include "raw/RawFile.h"
#include "raw/RenderedMeta.h"

namespace fs = std::filesystem;
using namespace ZunCore;
using zuntest::fixture;
using zuntest::TempDir;

namespace {

// A thumbnail as it must always be: a JPEG that decodes, at most 320 pixels on its longer side.
Bitmap mediaDecoded(const std::optional<std::vector<uint8_t>>& jpeg) {
  EXPECT_TRUE(jpeg.has_value());
  if (!jpeg) return {};
  EXPECT_EQ(RenderedMeta::sniff(Bytes(*jpeg)), RenderedMeta::Kind::jpeg);
  auto image = ImageDecode::cgImage(*jpeg, 0, 1);
  EXPECT_TRUE(image.has_value());
  if (!image) return {};
  EXPECT_LE(std::max(image->width, image->height), ArchiveScanner::thumbPixels);
  return *image;
}

// Which of the quadrant colours a pixel shows (JPEG leaves them a little off).
char mediaColour(const Bitmap& b, int x, int y) {
  const uint8_t* p = b.pixel(x, y);
  const bool r = p[0] > 160, g = p[1] > 160, bl = p[2] > 160;
  if (r && g && bl) return 'W';
  if (r && !g && !bl) return 'R';
  if (!r && g && !bl) return 'G';
  if (!r && !g && bl) return 'B';
  return '?';
}

// The four corners, clockwise from the top left.
std::string mediaCorners(const Bitmap& b) {
  const int x1 = b.width - 3, y1 = b.height - 3;
  return {mediaColour(b, 2, 2), mediaColour(b, x1, 2), mediaColour(b, x1, y1),
          mediaColour(b, 2, y1)};
}

std::vector<uint8_t> mediaJpeg(const Bitmap& b, std::span<const uint8_t> exif = {}) {
  ImageEncode::Pixels p;
  p.data = b.pixels.data();
  p.width = b.width;
  p.height = b.height;
  p.stride = b.stride;
  p.size = b.pixels.size();
  return ImageEncode::jpeg(p, 92, exif);
}

// An EXIF block: model, orientation, capture date and lens, and an IFD1 thumbnail when given.
std::vector<uint8_t> mediaExif(int orientation, const std::vector<uint8_t>& thumb = {}) {
  zuntest::TiffBuilder t;
  const auto ifd0 = t.addIfd();
  t.ascii(ifd0, 272, "Test Body 1");
  t.shorts(ifd0, 274, {uint16_t(orientation)});
  const auto exif = t.addIfd();
  t.ascii(exif, 36867, "2023:08:01 17:30:05");
  t.ascii(exif, 42036, "Test 35mm f/2");
  t.pointers(ifd0, 34665, {exif});
  if (!thumb.empty()) {
    const auto ifd1 = t.addIfd();
    t.chain(ifd0, ifd1);
    t.blobPointer(ifd1, 513, t.blob(thumb));
    t.longs(ifd1, 514, {uint32_t(thumb.size())});
  }
  return t.build();
}

struct MediaRealMeta {
  const char* file;
  const char* camera;
  const char* lens;
  int64_t w, h;
  double capture;  // read in UTC
};

// Camera files give the resolved lens name, rendered ones their EXIF text unchanged; both
// dates carry the recorded sub-seconds.
TEST(ArchiveScannerMedia, CaptureDataOfRealFiles) {
  ZUN_REQUIRE_FIXTURES();
  const zuntest::ScopedTimeZone utc("UTC");
  const MediaRealMeta cases[] = {
      {"raw-stripped/exiv2_canon-eos-r6_pruned.CR3", "Canon EOS R6", "RF70-200mm F2.8 L IS USM",
       3408, 2272, 1620822081.92},
      {"raw/canon-eos-30d_IMG_5952.CR2", "Canon EOS 30D", "EF-S18-55mm f/3.5-5.6", 3504, 2336,
       1248181400},
      {"raw/canon-eos-6d_acr-lossy-linear.dng", "Canon EOS 6D", "EF24-105mm f/4L IS USM", 1224, 816,
       1559806191},
      {"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", "Canon PowerShot SX60 HS", "", 2048, 1536,
       1423522064},
      {"heif/iphone-xr_IMG_3578.heic", "iPhone XR", "iPhone XR back camera 4.25mm f/1.8", 4032,
       3024, 1587117820.031},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif", "Canon EOS 6D", "EF24-105mm f/4L IS USM", 100,
       67, 1447996830},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto m = ArchiveScanner::readMeta(fixture(c.file));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->camera, c.camera);
    EXPECT_EQ(m->lens, c.lens);
    EXPECT_EQ(m->w, c.w);
    EXPECT_EQ(m->h, c.h);
    ASSERT_TRUE(m->capture.has_value());
    EXPECT_NEAR(*m->capture, c.capture, 1e-3);
  }
}

// A camera file's preview is turned as the camera recorded it; a photo's own 160-pixel EXIF
// thumbnail is used as it is; a HEIF is drawn from its thumbnail item.
TEST(ArchiveScannerMedia, ThumbnailsOfRealFiles) {
  ZUN_REQUIRE_FIXTURES();
  const std::vector<std::tuple<const char*, int, int>> cases = {
      {"raw-stripped/exiv2_canon-eos-r6_pruned.CR3", 320, 213},  // its 1620 × 1080 preview
      {"raw/canon-eos-30d_IMG_5952.CR2", 320, 213},
      {"raw/canon-eos-6d_acr-lossy-linear.dng", 320, 213},
      {"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", 120, 160},  // 160 × 120, orientation 6
      {"heif/iphone-xr_IMG_3578.heic", 320, 240},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif", 100, 67},
      {"png/adobergb-xmp_example.png", 100, 67},
  };
  for (const auto& [file, w, h] : cases) {
    SCOPED_TRACE(file);
    const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(fixture(file)));
    EXPECT_EQ(b.width, w);
    EXPECT_EQ(b.height, h);
  }
}

// The metadata the caller already read decides where the preview is: a record pointing only
// at the small thumbnail gives that one.
TEST(ArchiveScannerMedia, GivenRawMetadataChoosesTheEmbeddedJpeg) {
  ZUN_REQUIRE_FIXTURES();
  const fs::path cr3 = fixture("raw-stripped/exiv2_canon-eos-r6_pruned.CR3");
  RawMeta meta = RawFile::readMeta(cr3);
  meta.preview.reset();
  meta.full.reset();
  Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(cr3, &meta));
  EXPECT_EQ(b.width, 160);
  EXPECT_EQ(b.height, 120);

  meta.orientation = 8;
  b = mediaDecoded(ArchiveScanner::thumbnail(cr3, &meta));
  EXPECT_EQ(b.width, 120);
  EXPECT_EQ(b.height, 160);
}

// An embedded preview that is there but cannot be decoded leaves the file without a
// thumbnail, though its metadata still reads.
TEST(ArchiveScannerMedia, DamagedRawPreviewGivesNoThumbnail) {
  ZUN_REQUIRE_FIXTURES();
  const fs::path cr2 = fixture("hostile/image-decode_cr2-preview-cut-in-sos-header.CR2");
  EXPECT_FALSE(ArchiveScanner::thumbnail(cr2).has_value());
  const auto m = ArchiveScanner::readMeta(cr2);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->camera, "Canon EOS 30D");
}

// A photo's EXIF thumbnail serves from 160 pixels on; a smaller one gives way to the photo.
// The two are told apart by their size, and both come out upright.
TEST(ArchiveScannerMedia, EmbeddedThumbnailOfAtLeast160Pixels) {
  TempDir dir;
  struct Case {
    int tw, th, w, h;
  };
  for (const Case c : {Case{160, 120, 160, 120}, Case{120, 90, 320, 240}}) {
    SCOPED_TRACE(c.tw);
    const auto thumb = mediaJpeg(zuntest::quadrants(c.tw, c.th));
    const auto exif = mediaExif(3, thumb);
    const fs::path file = dir / ("t" + std::to_string(c.tw) + ".jpg");
    zuntest::writeFile(file, mediaJpeg(zuntest::quadrants(640, 480), exif));
    const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(file));
    EXPECT_EQ(b.width, c.w);
    EXPECT_EQ(b.height, c.h);
    EXPECT_EQ(mediaCorners(b), "WBRG");  // a half turn
  }
}

// A photo stored on its side is turned upright, and its record's data are read as written.
TEST(ArchiveScannerMedia, RotatedPhotoIsUpright) {
  TempDir dir;
  const zuntest::ScopedTimeZone utc("UTC");
  const fs::path file = dir / "IMG_1.JPG";
  zuntest::writeFile(file, mediaJpeg(zuntest::quadrants(400, 200), mediaExif(6)));
  const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(file));
  EXPECT_EQ(b.width, 160);
  EXPECT_EQ(b.height, 320);
  EXPECT_EQ(mediaCorners(b), "BRGW");  // a quarter turn clockwise
  const auto m = ArchiveScanner::readMeta(file);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (ArchiveScanner::Meta{1690911005, "Test Body 1", "Test 35mm f/2", 400, 200}));
}

// Another maker's raw file: the largest image of its directories is its size, its embedded
// JPEG preview its thumbnail, turned by its orientation.
TEST(ArchiveScannerMedia, OtherRawFileReadFromItsOwnDirectories) {
  TempDir dir;
  const zuntest::ScopedTimeZone utc("UTC");
  zuntest::TiffBuilder t;
  const auto ifd0 = t.addIfd();
  t.longs(ifd0, 256, {160});
  t.longs(ifd0, 257, {120});
  t.ascii(ifd0, 272, "NIKON D850");
  t.shorts(ifd0, 274, {8});
  const auto preview = mediaJpeg(zuntest::quadrants(640, 480));
  const auto sensor = t.addIfd();
  t.longs(sensor, 256, {8288});
  t.longs(sensor, 257, {5520});
  const auto jpegIfd = t.addIfd();
  t.shorts(jpegIfd, 259, {6});
  t.blobPointer(jpegIfd, 513, t.blob(preview));
  t.longs(jpegIfd, 514, {uint32_t(preview.size())});
  t.pointers(ifd0, 330, {jpegIfd, sensor});
  const auto exif = t.addIfd();
  t.ascii(exif, 36867, "2022:01:02 03:04:05");
  t.ascii(exif, 42036, "24-70mm f/2.8");
  t.pointers(ifd0, 34665, {exif});
  const fs::path file = dir / "DSC_0001.NEF";
  zuntest::writeFile(file, t.build());

  const auto m = ArchiveScanner::readMeta(file);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (ArchiveScanner::Meta{1641092645, "NIKON D850", "24-70mm f/2.8", 8288, 5520}));
  const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(file));
  EXPECT_EQ(b.width, 240);
  EXPECT_EQ(b.height, 320);
  EXPECT_EQ(mediaCorners(b), "GWBR");  // a quarter turn counter-clockwise
}

// A BMP has no capture data, only its size. Rows are stored bottom-up.
std::vector<uint8_t> mediaBmp(const Bitmap& b, int32_t claimedW = 0, int32_t claimedH = 0) {
  const int rowBytes = (b.width * 3 + 3) & ~3;
  std::vector<uint8_t> out(54 + size_t(rowBytes) * b.height, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, uint32_t(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(claimedW ? claimedW : b.width));
  put32(22, uint32_t(claimedH ? claimedH : b.height));
  out[26] = 1;
  out[28] = 24;
  for (int y = 0; y < b.height; ++y) {
    uint8_t* row = out.data() + 54 + size_t(rowBytes) * (b.height - 1 - y);
    for (int x = 0; x < b.width; ++x) {
      const uint8_t* p = b.pixel(x, y);
      row[3 * x] = p[2];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[0];
    }
  }
  return out;
}

TEST(ArchiveScannerMedia, BmpGivesItsSizeAndAThumbnail) {
  TempDir dir;
  const fs::path file = dir / "scan.bmp";
  zuntest::writeFile(file, mediaBmp(zuntest::quadrants(640, 400)));
  EXPECT_EQ(ArchiveScanner::readMeta(file), (ArchiveScanner::Meta{std::nullopt, "", "", 640, 400}));
  const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(file));
  EXPECT_EQ(b.width, 320);
  EXPECT_EQ(b.height, 200);
  EXPECT_EQ(mediaCorners(b), "RGWB");
}

// Files that cannot be read give nothing and throw nothing; a picture claiming more pixels
// than any camera makes is not decoded at all.
TEST(ArchiveScannerMedia, UnreadableFilesGiveNothing) {
  TempDir dir;
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  std::vector<uint8_t> cutJpeg = mediaJpeg(zuntest::quadrants(64, 64));
  cutJpeg.resize(cutJpeg.size() / 3);
  for (const char* name : {"a.jpg", "a.cr3", "a.cr2", "a.dng", "a.nef", "a.png", "a.bmp", "a.webp",
                           "a.gif", "a.heic", "a.psd"}) {
    SCOPED_TRACE(name);
    zuntest::writeFile(dir / name, junk);
    EXPECT_FALSE(ArchiveScanner::readMeta(dir / name).has_value());
    EXPECT_FALSE(ArchiveScanner::thumbnail(dir / name).has_value());
  }
  for (const char* name : {"empty.jpg", "empty.cr3", "empty.gif"}) {
    SCOPED_TRACE(name);
    zuntest::writeFile(dir / name, {});
    EXPECT_FALSE(ArchiveScanner::thumbnail(dir / name).has_value());
    EXPECT_FALSE(ArchiveScanner::readMeta(dir / name).has_value());
  }
  zuntest::writeFile(dir / "cut.jpg", cutJpeg);
  EXPECT_FALSE(ArchiveScanner::thumbnail(dir / "cut.jpg").has_value());
  fs::create_directory(dir / "folder.jpg");
  EXPECT_FALSE(ArchiveScanner::readMeta(dir / "folder.jpg").has_value());
  EXPECT_FALSE(ArchiveScanner::thumbnail(dir / "folder.jpg").has_value());
  EXPECT_FALSE(ArchiveScanner::thumbnail(dir / "missing.cr3").has_value());
  // A FIFO under a photo's name is refused, never waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_FALSE(ArchiveScanner::readMeta(dir / "pipe.jpg").has_value());
  EXPECT_FALSE(ArchiveScanner::thumbnail(dir / "pipe.jpg").has_value());

  // 60000 × 60000 claimed by a file of a few bytes: its size is what it says, nothing more.
  zuntest::writeFile(dir / "huge.bmp", mediaBmp(zuntest::quadrants(4, 4), 60000, 60000));
  const auto huge = ArchiveScanner::readMeta(dir / "huge.bmp");
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->w, 60000);
  EXPECT_FALSE(ArchiveScanner::thumbnail(dir / "huge.bmp").has_value());
}

// Four workers read the same files at once and get what one alone gets.
TEST(ArchiveScannerMedia, FourWorkersAtOnce) {
  ZUN_REQUIRE_FIXTURES();
  const std::vector<fs::path> files = {
      fixture("raw-stripped/exiv2_canon-eos-r6_pruned.CR3"),
      fixture("raw/canon-eos-30d_IMG_5952.CR2"),
      fixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg"),
      fixture("heif/iphone-xr_IMG_3578.heic"),
      fixture("png/adobergb-xmp_example.png"),
  };
  std::vector<std::optional<std::vector<uint8_t>>> alone;
  for (const auto& f : files) alone.push_back(ArchiveScanner::thumbnail(f));
  std::vector<std::vector<std::optional<std::vector<uint8_t>>>> got(4);
  std::vector<std::thread> workers;
  for (int k = 0; k < 4; ++k) {
    workers.emplace_back([&, k] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
          const auto& f = files[(i + size_t(k)) % files.size()];
          ArchiveScanner::readMeta(f);
          if (round == 0) got[size_t(k)].push_back(ArchiveScanner::thumbnail(f));
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int k = 0; k < 4; ++k) {
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(got[size_t(k)][i], alone[(i + size_t(k)) % files.size()]) << k << " " << i;
    }
  }
}

}  // namespace
