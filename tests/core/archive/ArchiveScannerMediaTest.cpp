#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DamagedRaws.h"
#include "Fixtures.h"
#include "HangGuard.h"
#include "TestDng.h"
#include "TiffBuilder.h"
#include "archive/ArchiveScanner.h"
#include "archive/ArchiveVideo.h"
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

// A picture of one colour, as no photo of the tests is.
Bitmap mediaFlat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Bitmap out = Bitmap::rgba8(w, h);
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    out.pixels[i] = r;
    out.pixels[i + 1] = g;
    out.pixels[i + 2] = b;
    out.pixels[i + 3] = 255;
  }
  return out;
}

// A thumbnail larger than its photo was not made from it: a program that cut the photo down
// kept the camera's EXIF block, and with it the camera's thumbnail of another picture. The
// photo itself shows then, as culling shows it; a thumbnail that fits still serves. The EXIF
// thumbnail is green all over, the photo in quadrants.
TEST(ArchiveScannerMedia, AThumbnailLargerThanItsPhotoIsNotTrusted) {
  TempDir dir;
  struct Case {
    int w, h;         // the photo, as stored
    int tw, th;       // its EXIF thumbnail, as stored
    int orientation;  // of both
    int ew, eh;       // the archive's thumbnail
    const char* corners;
  };
  const Case cases[] = {
      {150, 91, 160, 120, 1, 150, 91, "RGWB"},    // a camera's JPEG resized, as the 20D sample
      {200, 150, 320, 240, 1, 200, 150, "RGWB"},  // larger both ways
      {240, 160, 250, 160, 1, 240, 160, "RGWB"},  // one side larger
      {180, 320, 320, 180, 1, 180, 320, "RGWB"},  // turned the other way
      {150, 91, 160, 120, 6, 91, 150, "BRGW"},    // the photo turned a quarter clockwise
      {640, 480, 160, 120, 1, 160, 120, "GGGG"},  // a real thumbnail
      {160, 120, 160, 120, 1, 160, 120, "GGGG"},  // as large as its photo
      {200, 150, 160, 120, 6, 120, 160, "GGGG"},  // a real one, both turned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " with " << c.tw << "x" << c.th
                                      << ", orientation " << c.orientation);
    const auto exif = mediaExif(c.orientation, mediaJpeg(mediaFlat(c.tw, c.th, 0, 255, 0)));
    const fs::path file = dir / "IMG_0001.JPG";
    zuntest::writeFile(file, mediaJpeg(zuntest::quadrants(c.w, c.h), exif));
    const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(file));
    EXPECT_EQ(b.width, c.ew);
    EXPECT_EQ(b.height, c.eh);
    EXPECT_EQ(mediaCorners(b), c.corners);
  }
}

// The 20D sample is 150 × 91 and keeps the camera's 160 × 120 thumbnail of the whole frame:
// the archive shows the sample's own picture, as culling does.
TEST(ArchiveScannerMedia, TheResizedCameraJpegShowsItsOwnPicture) {
  ZUN_REQUIRE_FIXTURES();
  const fs::path file = fixture("jpeg/canon-eos-20d_downscaled.jpg");
  const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(file));
  ASSERT_EQ(b.width, 150);
  ASSERT_EQ(b.height, 91);
  const auto own = ImageDecode::file(file, ArchiveScanner::thumbPixels, 1);
  ASSERT_TRUE(own.has_value());
  double difference = 0;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      for (int k = 0; k < 3; ++k) difference += std::abs(b.pixel(x, y)[k] - own->pixel(x, y)[k]);
    }
  }
  EXPECT_LT(difference / (150.0 * 91 * 3), 6);  // JPEG's loss only
}

double mediaLuma(const Bitmap& b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = b.pixel(x, y);
      sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  }
  return sum / (double(x1 - x0) * (y1 - y0));
}

// A camera file whose record names no embedded JPEG (a DNG written without a preview) is drawn
// from its RAW data as culling draws it: from the half-size camera image, at most 320 pixels,
// upright by its orientation. Its top half is bright, its bottom half dark.
TEST(ArchiveScannerMedia, ACameraFileWithoutAnEmbeddedJpegIsRenderedFromItsRaw) {
  TempDir dir;
  const int64_t w = 800, h = 600;
  std::vector<uint16_t> mosaic(size_t(w * h));
  for (int64_t y = 0; y < h; ++y) {
    std::fill_n(mosaic.begin() + y * w, w, uint16_t(y < h / 2 ? 9000 : 700));
  }
  struct Case {
    int orientation;
    int tw, th;
    const char* bright;  // where the bright half shows
  };
  const Case cases[] = {
      {1, 320, 240, "top"}, {3, 320, 240, "bottom"}, {6, 240, 320, "right"}, {8, 240, 320, "left"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    const fs::path file = dir / ("IMG_000" + std::to_string(c.orientation) + ".dng");
    zuntest::writeTestDng(file, mosaic, w, h, c.orientation);
    const RawMeta meta = RawFile::readMeta(file);
    ASSERT_FALSE(meta.preview || meta.full || meta.thumb);
    const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(file));
    ASSERT_EQ(b.width, c.tw);
    ASSERT_EQ(b.height, c.th);
    const int mw = b.width / 2, mh = b.height / 2;
    const double top = mediaLuma(b, 0, 0, b.width, mh),
                 bottom = mediaLuma(b, 0, mh, b.width, b.height);
    const double left = mediaLuma(b, 0, 0, mw, b.height),
                 right = mediaLuma(b, mw, 0, b.width, b.height);
    const std::string bright = top > bottom + 60   ? "top"
                               : bottom > top + 60 ? "bottom"
                               : left > right + 60 ? "left"
                               : right > left + 60 ? "right"
                                                   : "none";
    EXPECT_EQ(bright, c.bright);
  }
}

// A camera file whose structure is damaged is not rendered from its RAW data: without a whole
// embedded JPEG it gets no thumbnail (a picture of its zeros would be a black one), in seconds;
// with one it shows that picture.
TEST(ArchiveScannerMedia, ADamagedCameraFileIsNeverRendered) {
  TempDir dir;
  for (const zuntest::DamagedRaw& d : zuntest::writeDamagedRaws(dir.path())) {
    SCOPED_TRACE(d.name);
    const auto made =
        zuntest::withinLimit([file = dir / d.name] { return ArchiveScanner::thumbnail(file); });
    ASSERT_TRUE(made);
    EXPECT_EQ(made->has_value(), d.keepsAJpeg);
    if (made->has_value() && d.keepsAJpeg) {
      const Bitmap b = mediaDecoded(*made);
      EXPECT_GT(mediaLuma(b, 0, 0, b.width, b.height), 10);  // the 6D's dim scene, not black
    }
  }
}

// When the photo itself does not decode, the small thumbnail is better than none.
TEST(ArchiveScannerMedia, SmallThumbnailWhenThePhotoDoesNotDecode) {
  TempDir dir;
  const auto thumb = mediaJpeg(zuntest::quadrants(120, 90));
  std::vector<uint8_t> photo = mediaJpeg(zuntest::quadrants(640, 480), mediaExif(1, thumb));
  photo.resize(photo.size() - photo.size() / 4);
  zuntest::writeFile(dir / "cut.jpg", photo);
  const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(dir / "cut.jpg"));
  EXPECT_EQ(b.width, 120);
  EXPECT_EQ(b.height, 90);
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

// A Fujifilm raw file keeps a JPEG preview with the photo's EXIF data behind its header.
TEST(ArchiveScannerMedia, FujifilmRawFileReadFromItsPreview) {
  TempDir dir;
  const zuntest::ScopedTimeZone utc("UTC");
  const auto jpeg = mediaJpeg(zuntest::quadrants(640, 480), mediaExif(6));
  std::vector<uint8_t> raf(160, 0);
  std::memcpy(raf.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) raf[at + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
  };
  put32(84, 160);
  put32(88, uint32_t(jpeg.size()));
  raf.insert(raf.end(), jpeg.begin(), jpeg.end());
  raf.resize(raf.size() + 1000, 0);  // the sensor data would follow
  zuntest::writeFile(dir / "DSCF0001.RAF", raf);

  EXPECT_EQ(ArchiveScanner::readMeta(dir / "DSCF0001.RAF"),
            (ArchiveScanner::Meta{1690911005, "Test Body 1", "Test 35mm f/2", 640, 480}));
  const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(dir / "DSCF0001.RAF"));
  EXPECT_EQ(b.width, 240);
  EXPECT_EQ(b.height, 320);
  EXPECT_EQ(mediaCorners(b), "BRGW");

  put32(84, uint32_t(raf.size()));  // a preview past the end
  zuntest::writeFile(dir / "DSCF0002.RAF", raf);
  EXPECT_FALSE(ArchiveScanner::readMeta(dir / "DSCF0002.RAF").has_value());
  EXPECT_FALSE(ArchiveScanner::thumbnail(dir / "DSCF0002.RAF").has_value());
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

// --- GIF and WEBP --------------------------------------------------------------------------

int mediaGifWrite(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

// Quadrants in a four-colour palette: red, green, blue, white. `screenW`/`screenH` claim a
// canvas of their own; `transparent` makes one palette entry see-through.
std::vector<uint8_t> mediaGif(int w, int h, bool interlace, int transparent = -1, int screenW = 0,
                              int screenH = 0) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, mediaGifWrite, &error);
  EXPECT_NE(gif, nullptr);
  if (!gif) return out;
  EGifSetGifVersion(gif, true);
  const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EXPECT_EQ(EGifPutScreenDesc(gif, screenW ? screenW : w, screenH ? screenH : h, 2, 0, map),
            GIF_OK);
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext), GIF_OK);
  }
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, w, h, interlace, nullptr), GIF_OK);
  std::vector<int> order;
  if (interlace) {
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
      for (int y = start; y < h; y += step) order.push_back(y);
    }
  } else {
    for (int y = 0; y < h; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y : order) {
    for (int x = 0; x < w; ++x) line[size_t(x)] = GifPixelType((y >= h / 2) * 2 + (x >= w / 2));
    EXPECT_EQ(EGifPutLine(gif, line.data(), w), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

// A GIF has no capture data, only its size; its first frame is the thumbnail, interlaced or
// not, with what is see-through drawn white.
TEST(ArchiveScannerMedia, GifGivesItsSizeAndFirstFrame) {
  TempDir dir;
  struct Case {
    const char* name;
    int w, h;
    bool interlace;
    int transparent;
    int tw, th;
    const char* corners;
  };
  const Case cases[] = {
      {"large.gif", 640, 400, false, -1, 320, 200, "RGWB"},
      {"interlaced.gif", 100, 60, true, -1, 100, 60, "RGWB"},
      {"clear.GIF", 100, 60, false, 0, 100, 60, "WGWB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zuntest::writeFile(dir / c.name, mediaGif(c.w, c.h, c.interlace, c.transparent));
    EXPECT_EQ(ArchiveScanner::readMeta(dir / c.name),
              (ArchiveScanner::Meta{std::nullopt, "", "", c.w, c.h}));
    const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(dir / c.name));
    EXPECT_EQ(b.width, c.tw);
    EXPECT_EQ(b.height, c.th);
    EXPECT_EQ(mediaCorners(b), c.corners);
  }
}

// The rows of an interlaced GIF arrive in four passes; drawn in their places, the picture is
// the same as the plain one's.
TEST(ArchiveScannerMedia, InterlacedGifIsThePlainPicture) {
  TempDir dir;
  zuntest::writeFile(dir / "plain.gif", mediaGif(90, 61, false));
  zuntest::writeFile(dir / "interlaced.gif", mediaGif(90, 61, true));
  const auto plain = ArchiveScanner::thumbnail(dir / "plain.gif");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(ArchiveScanner::thumbnail(dir / "interlaced.gif"), plain);
}

// A canvas no real GIF has is not allocated, and a GIF cut inside its frame gives nothing.
TEST(ArchiveScannerMedia, HostileGifsGiveNoThumbnail) {
  TempDir dir;
  zuntest::writeFile(dir / "huge.gif", mediaGif(8, 8, false, -1, 65535, 65535));
  const auto huge = ArchiveScanner::readMeta(dir / "huge.gif");
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->w, 65535);
  EXPECT_FALSE(ArchiveScanner::thumbnail(dir / "huge.gif").has_value());

  std::vector<uint8_t> cut = mediaGif(200, 200, false);
  cut.resize(cut.size() - 40);
  zuntest::writeFile(dir / "cut.gif", cut);
  EXPECT_FALSE(ArchiveScanner::thumbnail(dir / "cut.gif").has_value());
}

TEST(ArchiveScannerMedia, WebpGivesItsSizeAndAThumbnail) {
  if (!cv::haveImageWriter("x.webp")) GTEST_SKIP() << "OpenCV writes no WEBP here";
  TempDir dir;
  const Bitmap q = zuntest::quadrants(500, 250);
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(q.height, q.width, CV_8UC4, const_cast<uint8_t*>(q.pixels.data()), q.stride),
               bgr, cv::COLOR_RGBA2BGR);
  for (int quality : {90, 101}) {  // lossy, and lossless (another chunk)
    SCOPED_TRACE(quality);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(".webp", bgr, bytes, {cv::IMWRITE_WEBP_QUALITY, quality}));
    zuntest::writeFile(dir / "a.webp", bytes);
    EXPECT_EQ(ArchiveScanner::readMeta(dir / "a.webp"),
              (ArchiveScanner::Meta{std::nullopt, "", "", 500, 250}));
    const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(dir / "a.webp"));
    EXPECT_EQ(b.width, 320);
    EXPECT_EQ(b.height, 160);
    EXPECT_EQ(mediaCorners(b), "RGWB");
  }
}

// A Photoshop file: its size from the header, its capture data from its EXIF resource and its
// thumbnail from the JPEG Photoshop keeps beside the layers.
TEST(ArchiveScannerMedia, PhotoshopFileGivesItsThumbnailAndExif) {
  TempDir dir;
  const zuntest::ScopedTimeZone utc("UTC");
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  auto put32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put32(psd, 2000);  // height
  put32(psd, 3000);  // width
  psd.insert(psd.end(), {0, 8, 0, 3});
  put32(psd, 0);  // no colour table
  std::vector<uint8_t> resources;
  auto resource = [&](uint16_t id, const std::vector<uint8_t>& data) {
    resources.insert(resources.end(), {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0});
    put32(resources, uint32_t(data.size()));
    resources.insert(resources.end(), data.begin(), data.end());
    if (data.size() % 2) resources.push_back(0);
  };
  resource(1005, {1, 2, 3});  // something else first, with an odd length
  std::vector<uint8_t> thumb(28, 0);
  const auto jpeg = mediaJpeg(zuntest::quadrants(240, 160));
  thumb.insert(thumb.end(), jpeg.begin(), jpeg.end());
  resource(1036, thumb);
  resource(1058, mediaExif(1));
  put32(psd, uint32_t(resources.size()));
  psd.insert(psd.end(), resources.begin(), resources.end());
  put32(psd, 0);  // no layers
  zuntest::writeFile(dir / "retouch.psd", psd);

  EXPECT_EQ(ArchiveScanner::readMeta(dir / "retouch.psd"),
            (ArchiveScanner::Meta{1690911005, "Test Body 1", "Test 35mm f/2", 3000, 2000}));
  const Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(dir / "retouch.psd"));
  EXPECT_EQ(b.width, 240);
  EXPECT_EQ(b.height, 160);
  EXPECT_EQ(mediaCorners(b), "RGWB");
}

// --- Video -----------------------------------------------------------------------------------

// A short MPEG-4 video written with FFmpeg's own encoder: 10 frames a second, the top half red
// before 1 second and green from then on, the bottom half blue, to be shown turned `clockwise`
// degrees (a phone held upright records 90: its display matrix reads -90, counter-clockwise).
// False when this FFmpeg has no such encoder.
bool mediaVideo(const fs::path& file, int seconds10, double clockwise, const char* creationTime) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return false;
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "mp4", file.c_str()) < 0) return false;
  AVStream* st = avformat_new_stream(oc, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = 640;
  ctx->height = 360;
  ctx->time_base = {1, 10};
  ctx->framerate = {10, 1};
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->gop_size = 5;
  ctx->bit_rate = 2000000;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  bool ok = avcodec_open2(ctx, codec, nullptr) == 0 &&
            avcodec_parameters_from_context(st->codecpar, ctx) >= 0;
  st->time_base = ctx->time_base;
  if (ok && clockwise != 0) {
    uint8_t* m = av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    av_display_rotation_set(reinterpret_cast<int32_t*>(m), clockwise);
  }
  if (creationTime) av_dict_set(&oc->metadata, "creation_time", creationTime, 0);
  ok = ok && avio_open(&oc->pb, file.c_str(), AVIO_FLAG_WRITE) >= 0 &&
       avformat_write_header(oc, nullptr) >= 0;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = ctx->width;
  frame->height = ctx->height;
  ok = ok && av_frame_get_buffer(frame, 0) >= 0;
  auto writePackets = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      av_packet_rescale_ts(packet, ctx->time_base, st->time_base);
      packet->stream_index = st->index;
      ok = ok && av_interleaved_write_frame(oc, packet) >= 0;
    }
  };
  for (int i = 0; ok && i < seconds10; ++i) {
    ok = av_frame_make_writable(frame) >= 0;
    const bool late = i >= 10;
    for (int y = 0; y < ctx->height; ++y) {
      const bool top = y < ctx->height / 2;
      std::memset(frame->data[0] + y * frame->linesize[0], top ? (late ? 145 : 81) : 41,
                  size_t(ctx->width));
    }
    for (int y = 0; y < ctx->height / 2; ++y) {
      const bool top = y < ctx->height / 4;
      std::memset(frame->data[1] + y * frame->linesize[1], top ? (late ? 54 : 90) : 240,
                  size_t(ctx->width / 2));
      std::memset(frame->data[2] + y * frame->linesize[2], top ? (late ? 34 : 240) : 110,
                  size_t(ctx->width / 2));
    }
    frame->pts = i;
    ok = ok && avcodec_send_frame(ctx, frame) >= 0;
    writePackets();
  }
  avcodec_send_frame(ctx, nullptr);
  writePackets();
  ok = ok && av_write_trailer(oc) >= 0;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  if (oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  EXPECT_TRUE(ok);
  return ok;
}

// The date the container records, no camera, lens or size; the frame at 1 second, else the
// first, shown as the video is meant to be seen.
TEST(ArchiveScannerMedia, VideoDateAndFrame) {
  TempDir dir;
  if (!mediaVideo(dir / "long.mp4", 20, 90, "2024-03-09T18:45:02.000000Z")) {
    GTEST_SKIP() << "FFmpeg has no MPEG-4 encoder here";
  }
  EXPECT_EQ(ArchiveScanner::readMeta(dir / "long.mp4"),
            (ArchiveScanner::Meta{1710009902, "", "", 0, 0}));
  Bitmap b = mediaDecoded(ArchiveScanner::thumbnail(dir / "long.mp4"));
  EXPECT_EQ(b.width, 180);
  EXPECT_EQ(b.height, 320);
  EXPECT_EQ(mediaCorners(b), "BGGB");  // turned a quarter clockwise, the frame at 1 s

  ASSERT_TRUE(mediaVideo(dir / "short.MOV", 5, 0, nullptr));
  EXPECT_EQ(ArchiveScanner::readMeta(dir / "short.MOV"),
            (ArchiveScanner::Meta{std::nullopt, "", "", 0, 0}));
  b = mediaDecoded(ArchiveScanner::thumbnail(dir / "short.MOV"));
  EXPECT_EQ(b.width, 320);
  EXPECT_EQ(b.height, 180);
  EXPECT_EQ(mediaCorners(b), "RRBB");  // no frame at 1 s: the first one

  // Undecodable: still a record, never a thumbnail.
  std::vector<uint8_t> cut = zuntest::readFile(dir / "long.mp4");
  cut.resize(cut.size() / 2);
  zuntest::writeFile(dir / "cut.mp4", cut);
  zuntest::writeFile(dir / "junk.mkv", {'n', 'o', 'p', 'e'});
  for (const char* name : {"cut.mp4", "junk.mkv", "missing.avi"}) {
    SCOPED_TRACE(name);
    const auto m = ArchiveScanner::readMeta(dir / name);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->w, 0);
    EXPECT_FALSE(ArchiveScanner::thumbnail(dir / name).has_value());
  }
}

// Containers write the time in more than one way; what is not a time gives none.
TEST(ArchiveScannerMedia, VideoCreationTimeText) {
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
      {"2024-03-09T18:45:02.000000Z", 1710009902},
      {"2024-03-09T18:45:02Z", 1710009902},
      {"2024-03-09 18:45:02", 1710009902},
      {"2024-03-09T18:45:02.5Z", 1710009902.5},
      {"2024-03-09T15:45:02-03:00", 1710009902},
      {"2024-03-09T20:45:02+0200", 1710009902},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-09", std::nullopt},
      {"2024-03-09T18:45:02Zjunk", std::nullopt},
      {"2024-03-0xT18:45:02Z", std::nullopt},
      {"", std::nullopt},
  };
  const zuntest::ScopedCommaLocale comma;
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto t = ArchiveVideo::parseTime(text);
    ASSERT_EQ(t.has_value(), expected.has_value());
    if (t) {
      EXPECT_DOUBLE_EQ(*t, *expected);
    }
  }
}

// Four workers read the same files at once and get what one alone gets.
TEST(ArchiveScannerMedia, FourWorkersAtOnce) {
  ZUN_REQUIRE_FIXTURES();
  TempDir dir;
  std::vector<fs::path> files = {
      fixture("raw-stripped/exiv2_canon-eos-r6_pruned.CR3"),
      fixture("raw/canon-eos-30d_IMG_5952.CR2"),
      fixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg"),
      fixture("heif/iphone-xr_IMG_3578.heic"),
      fixture("png/adobergb-xmp_example.png"),
      dir / "a.gif",
  };
  zuntest::writeFile(dir / "a.gif", mediaGif(300, 200, true));
  if (mediaVideo(dir / "a.mp4", 15, 90, nullptr)) files.push_back(dir / "a.mp4");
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
