#include "raw/ImageDecode.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "HeifBuilder.h"
#include "raw/ColourProfile.h"
#include "raw/RenderedMeta.h"
#include "support/Bytes.h"

namespace {

using ZunCore::Bitmap;
using ZunCore::ImageDecode::cgImage;
using ZunCore::ImageDecode::rotate;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// The colour at a fraction of the width and height, within a tolerance that JPEG and the
// resample leave away from the quadrant edges. Also checks the pixel is opaque.
::testing::AssertionResult colourAt(const Bitmap& b, double fx, double fy, Rgb want,
                                    int tolerance = 32) {
  const int x = std::min(b.width - 1, int(fx * b.width));
  const int y = std::min(b.height - 1, int(fy * b.height));
  const uint8_t* p = b.pixel(x, y);
  if (std::abs(p[0] - want.r) > tolerance || std::abs(p[1] - want.g) > tolerance ||
      std::abs(p[2] - want.b) > tolerance || p[3] != 255) {
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << ") got " << int(p[0]) << "," << int(p[1]) << ","
           << int(p[2]) << "," << int(p[3]) << ", want " << want.r << "," << want.g << "," << want.b
           << ",255";
  }
  return ::testing::AssertionSuccess();
}

struct Quadrants {
  Rgb tl, tr, bl, br;
};
// The colours zuntest::quadrants draws, and where each turn puts them.
constexpr Quadrants kUpright{kRed, kGreen, kBlue, kWhite};
constexpr Quadrants kHalfTurn{kWhite, kBlue, kGreen, kRed};
constexpr Quadrants kClockwise{kBlue, kRed, kWhite, kGreen};
constexpr Quadrants kCounterClockwise{kGreen, kWhite, kRed, kBlue};

void expectQuadrants(const Bitmap& b, const Quadrants& q) {
  EXPECT_TRUE(colourAt(b, 0.25, 0.25, q.tl)) << "top left";
  EXPECT_TRUE(colourAt(b, 0.75, 0.25, q.tr)) << "top right";
  EXPECT_TRUE(colourAt(b, 0.25, 0.75, q.bl)) << "bottom left";
  EXPECT_TRUE(colourAt(b, 0.75, 0.75, q.br)) << "bottom right";
}

std::vector<uint8_t> quadrantJpeg(int w, int h) {
  return zuntest::encodeJpeg(zuntest::quadrants(w, h));
}

// OpenCV writes BGR(A); the decoder must hand back RGBA.
std::vector<uint8_t> encodeWithOpenCV(const Bitmap& image, const std::string& ext, int depth) {
  cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.pixels.data()),
               image.stride);
  cv::Mat bgra;
  cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
  if (depth == 16) bgra.convertTo(bgra, CV_16UC4, 257.0);
  std::vector<uint8_t> out;
  if (!cv::imencode(ext, bgra, out)) ADD_FAILURE() << "cannot encode " << ext;
  return out;
}

// --- Size -------------------------------------------------------------------------------

struct SizeCase {
  const char* name;
  int width, height, maxPixel;
  int wantWidth, wantHeight;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class ImageDecodeSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageDecodeSize, LongerSideFitsMaxPixelWithTheOriginalAspect) {
  const SizeCase& c = GetParam();
  const auto image = cgImage(quadrantJpeg(c.width, c.height), c.maxPixel, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, c.wantWidth);
  EXPECT_EQ(image->height, c.wantHeight);
  EXPECT_EQ(image->stride, size_t(image->width) * 4);
  if (image->height >= 4) expectQuadrants(*image, kUpright);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageDecodeSize,
                         ::testing::Values(
                             // 750 × 500 after the 1/8 DCT scale, then resampled to 512 × 341.
                             SizeCase{"CameraSizedLandscape", 6000, 4000, 512, 512, 341},
                             SizeCase{"Portrait", 800, 1200, 512, 341, 512},
                             // The DCT scale rounds 2667 / 4 up to 667; the short side must still
                             // follow the original's aspect (341.4), not the rounded one (341.5).
                             SizeCase{"ShortSideFromTheOriginalAspect", 4000, 2667, 512, 512, 341},
                             SizeCase{"NoDCTScaleNeeded", 700, 500, 512, 512, 366},
                             SizeCase{"SmallerThanMaxStays", 160, 120, 1024, 160, 120},
                             SizeCase{"ExactlyMaxStays", 512, 384, 512, 512, 384},
                             SizeCase{"ZeroMeansNoLimit", 300, 200, 0, 300, 200},
                             SizeCase{"NegativeMeansNoLimit", 300, 200, -1, 300, 200},
                             SizeCase{"OddSizeNoLimit", 161, 97, 0, 161, 97},
                             // A sliver keeps at least one pixel on its short side.
                             SizeCase{"Sliver", 1600, 8, 100, 100, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Orientation ------------------------------------------------------------------------

struct OrientationCase {
  int64_t orientation;
  bool swapsSides;
  Quadrants colours;
};

void PrintTo(const OrientationCase& c, std::ostream* os) {
  *os << "orientation " << c.orientation;
}

class ImageDecodeOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(ImageDecodeOrientation, TurnsTheScaledImage) {
  static const std::vector<uint8_t> jpeg = quadrantJpeg(1200, 800);
  const OrientationCase& c = GetParam();
  const auto image = cgImage(jpeg, 512, c.orientation);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, c.swapsSides ? 341 : 512);
  EXPECT_EQ(image->height, c.swapsSides ? 512 : 341);
  expectQuadrants(*image, c.colours);
}

// Mirrored codes (2, 4, 5, 7) and unknown ones are left unrotated and unmirrored.
INSTANTIATE_TEST_SUITE_P(
    Codes, ImageDecodeOrientation,
    ::testing::Values(OrientationCase{1, false, kUpright}, OrientationCase{3, false, kHalfTurn},
                      OrientationCase{6, true, kClockwise},
                      OrientationCase{8, true, kCounterClockwise},
                      OrientationCase{2, false, kUpright}, OrientationCase{4, false, kUpright},
                      OrientationCase{5, false, kUpright}, OrientationCase{7, false, kUpright},
                      OrientationCase{0, false, kUpright}, OrientationCase{9, false, kUpright},
                      OrientationCase{-6, false, kUpright}),
    [](const auto& info) {
      const int64_t o = info.param.orientation;
      return o < 0 ? "Minus" + std::to_string(-o) : std::to_string(o);
    });

// Pixel-exact: a 3 × 2 image whose pixels are numbered, so an off-by-one in the turn shows.
TEST(ImageDecodeRotate, MovesEveryPixelWhereTheTurnPutsIt) {
  Bitmap b = Bitmap::rgba8(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = b.row(y) + 4 * x;
      p[0] = uint8_t(10 * y + x);
      p[3] = 255;
    }
  }
  auto ids = [](const Bitmap& img) {
    std::vector<std::vector<int>> rows(img.height);
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) rows[y].push_back(img.pixel(x, y)[0]);
    }
    return rows;
  };
  using Rows = std::vector<std::vector<int>>;
  EXPECT_EQ(ids(rotate(b, 3)), (Rows{{12, 11, 10}, {2, 1, 0}}));
  EXPECT_EQ(ids(rotate(b, 6)), (Rows{{10, 0}, {11, 1}, {12, 2}}));
  EXPECT_EQ(ids(rotate(b, 8)), (Rows{{2, 12}, {1, 11}, {0, 10}}));
  EXPECT_EQ(ids(rotate(b, 5)), (Rows{{0, 1, 2}, {10, 11, 12}}));
  EXPECT_TRUE(rotate(Bitmap{}, 6).empty());
}

// --- Other colour models ----------------------------------------------------------------

// Greyscale camera previews turn like colour ones: the bitmap is always RGBA.
TEST(ImageDecodeColour, GreyscaleIsTurnedAndComesBackAsOpaqueGrey) {
  const auto jpeg = zuntest::encodeJpeg(zuntest::quadrants(120, 80), /*grey=*/true);
  const auto image = cgImage(jpeg, 0, 6);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 80);
  EXPECT_EQ(image->height, 120);
  // The luma of blue, red, white and green in the quadrants a clockwise turn gives them.
  const int luma[4] = {29, 76, 255, 150};
  const double at[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(colourAt(*image, at[i][0], at[i][1], {luma[i], luma[i], luma[i]}, 6)) << i;
  }
}

// Photoshop writes CMYK JPEGs with inverted values (255 = no ink); TurboJPEG stores what it
// is given, so handing it inverted values makes such a file.
TEST(ImageDecodeColour, InvertedCmykDecodesToRgb) {
  const int w = 64, h = 48;
  std::vector<uint8_t> cmyk(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &cmyk[(size_t(y) * w + x) * 4];
      const bool right = x >= w / 2, bottom = y >= h / 2;
      // Red, green and blue from two inks each; bottom right a half-strength black only.
      const uint8_t inverted[4][4] = {
          {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};
      std::copy_n(inverted[(bottom ? 2 : 0) + (right ? 1 : 0)], 4, p);
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, cmyk.data(), w, w * 4, h, TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0),
            0);
  const std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);

  const auto image = cgImage(jpeg, 0, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->height, h);
  expectQuadrants(*image, {kRed, kGreen, kBlue, {128, 128, 128}});
}

// --- Other containers -------------------------------------------------------------------

struct OpenCVCase {
  const char* ext;
  int depth;
};

void PrintTo(const OpenCVCase& c, std::ostream* os) {
  *os << c.depth << "-bit " << c.ext;
}

class ImageDecodeOpenCV : public ::testing::TestWithParam<OpenCVCase> {};

TEST_P(ImageDecodeOpenCV, DecodesOpaqueRgbaScaledAndTurned) {
  const OpenCVCase& c = GetParam();
  if (!cv::haveImageWriter(c.ext)) GTEST_SKIP() << "OpenCV cannot write " << c.ext;
  Bitmap source = zuntest::quadrants(200, 100);
  // A transparent corner: the decoder drops alpha rather than passing it on.
  source.row(0)[3] = 0;
  const auto bytes = encodeWithOpenCV(source, c.ext, c.depth);

  const auto upright = cgImage(bytes, 0, 1);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->width, 200);
  EXPECT_EQ(upright->height, 100);
  EXPECT_EQ(upright->pixel(0, 0)[3], 255);
  expectQuadrants(*upright, kUpright);

  const auto turned = cgImage(bytes, 50, 6);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 25);
  EXPECT_EQ(turned->height, 50);
  expectQuadrants(*turned, kClockwise);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageDecodeOpenCV,
                         ::testing::Values(OpenCVCase{".png", 8}, OpenCVCase{".png", 16},
                                           OpenCVCase{".tiff", 8}),
                         [](const auto& info) {
                           return std::string(info.param.ext + 1) +
                                  std::to_string(info.param.depth);
                         });

TEST(ImageDecodeFixtures, HeicIsScaledWithItsAspect) {
  ZUN_REQUIRE_FIXTURES();
  const auto bytes = zuntest::readFile(zuntest::fixture("heif/iphone-xr_IMG_3578.heic"));
  ASSERT_FALSE(bytes.empty());
  const auto image = cgImage(bytes, 512, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 512);
  EXPECT_EQ(image->height, 384);
  for (int y = 0; y < image->height; y += 37) EXPECT_EQ(image->pixel(y, y)[3], 255);
}

TEST(ImageDecodeFixtures, CameraPreviewCutFromACR2) {
  ZUN_REQUIRE_FIXTURES();
  const auto file = zuntest::readFile(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  ASSERT_GE(file.size(), 83355u + 373174u);
  const std::vector<uint8_t> jpeg(file.begin() + 83355, file.begin() + 83355 + 373174);

  const auto full = cgImage(jpeg, 0, 1);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width, 1728);
  EXPECT_EQ(full->height, 1152);

  const auto thumb = cgImage(jpeg, 256, 8);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 171);
  EXPECT_EQ(thumb->height, 256);
}

// --- Refusals ---------------------------------------------------------------------------

std::vector<uint8_t> prefix(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(std::min(n, bytes.size()));
  return bytes;
}

// A valid JPEG whose frame header claims a size no camera makes.
std::vector<uint8_t> hugeFrameJpeg() {
  auto jpeg = quadrantJpeg(16, 16);
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = 0xFF;  // height and width 65 280 and more
      jpeg[i + 6] = jpeg[i + 8] = 0x00;
      return jpeg;
    }
  }
  ADD_FAILURE() << "no baseline frame header";
  return jpeg;
}

// A progressive JPEG whose last scan is repeated, optionally with a frame header that claims
// a larger size. libjpeg only warns about each repeat, and every scan is a pass over the whole
// image, so such a file can keep a decoder busy for minutes.
std::vector<uint8_t> repeatedScansJpeg(int repeats, int claimedSide = 0) {
  const Bitmap image = zuntest::quadrants(64, 64);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, image.pixels.data(), image.width, int(image.stride), image.height,
                             TJPF_RGBA, &out, &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE);
  std::vector<uint8_t> jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  if (rc != 0) {
    ADD_FAILURE() << "progressive encode failed";
    return jpeg;
  }
  size_t lastScan = 0;
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] != 0xFF) continue;
    if (jpeg[i + 1] == 0xDA) lastScan = i;
    if (jpeg[i + 1] == 0xC2 && claimedSide > 0) {
      jpeg[i + 5] = jpeg[i + 7] = uint8_t(claimedSide >> 8);
      jpeg[i + 6] = jpeg[i + 8] = uint8_t(claimedSide);
    }
  }
  const std::vector<uint8_t> scan(jpeg.begin() + lastScan, jpeg.end() - 2);
  jpeg.resize(jpeg.size() - 2);  // before the end-of-image marker
  for (int i = 0; i < repeats; ++i) jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

TEST(ImageDecodeProgressive, DecodesARealOneAndRefusesEndlessScans) {
  const auto image = cgImage(repeatedScansJpeg(0), 64, 6);
  ASSERT_TRUE(image);
  expectQuadrants(*image, kClockwise);
  // About ten scans is normal; TurboJPEG's own limit is 500.
  EXPECT_FALSE(cgImage(repeatedScansJpeg(1000), 0, 1));
  // Under that limit, but each scan a pass over 256 million claimed pixels.
  EXPECT_FALSE(cgImage(repeatedScansJpeg(100, 16000), 512, 1));
}

TEST(ImageDecodeRefuses, BytesThatDoNotDecode) {
  const auto jpeg = quadrantJpeg(64, 48);
  const auto png = encodeWithOpenCV(zuntest::quadrants(64, 48), ".png", 8);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"start-of-image only", {0xFF, 0xD8}},
      {"JPEG cut inside its header", prefix(jpeg, 100)},
      {"JPEG cut halfway through the scan", prefix(jpeg, jpeg.size() / 2)},
      {"JPEG frame claiming 65280 x 65280", hugeFrameJpeg()},
      {"PNG cut halfway", prefix(png, png.size() / 2)},
      {"PNG signature only", prefix(png, 8)},
      {"HEIF brand without boxes",
       {0, 0, 0, 16, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0}},
      {"text", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(cgImage(c.bytes, 512, 1)) << c.name;
    EXPECT_FALSE(cgImage(c.bytes, 512, 6)) << c.name;
  }
}

// --- A failed read and the ones after it --------------------------------------------------

// The position of a JPEG's first marker of a kind, found by walking the segments (an EXIF
// thumbnail inside APP1 has markers of its own).
size_t segment(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != marker) {
    i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  if (i + 4 > jpeg.size()) ADD_FAILURE() << "no marker " << int(marker);
  return i;
}

// Cut after the scan header's length and component count: libjpeg reads a component past
// the end of the stream.
std::vector<uint8_t> cutInScanHeader(const std::vector<uint8_t>& jpeg) {
  return prefix(jpeg, segment(jpeg, 0xDA) + 5);
}

// A Huffman table whose code counts add up to more codes than the table can hold.
std::vector<uint8_t> bogusHuffmanTable(std::vector<uint8_t> jpeg) {
  const size_t at = segment(jpeg, 0xC4);
  std::fill(jpeg.begin() + std::ptrdiff_t(at + 5), jpeg.begin() + std::ptrdiff_t(at + 21), 0xFF);
  return jpeg;
}

// Huffman code counts that still add up to the table's symbols but claim three codes of one
// bit: the headers read, and the decoder refuses the table only when the scan starts.
std::vector<uint8_t> impossibleHuffmanCodes(std::vector<uint8_t> jpeg) {
  const size_t counts = segment(jpeg, 0xC4) + 5;
  for (size_t k = counts + 1; k < counts + 16; ++k) {
    if (jpeg[k] >= 3) {
      jpeg[k] -= 3;
      jpeg[counts] += 3;
      return jpeg;
    }
  }
  ADD_FAILURE() << "no code length with three codes";
  return jpeg;
}

// A sequential scan whose spectral end is not 63: libjpeg warns when the scan starts, before it
// builds the Huffman decoders, and decodes on.
std::vector<uint8_t> oddScanParameters(std::vector<uint8_t> jpeg) {
  const size_t sos = segment(jpeg, 0xDA);
  jpeg[sos + 4 + 1 + 2 * size_t(jpeg[sos + 4]) + 1] = 62;
  return jpeg;
}

// TurboJPEG calls an error after a warning a warning too; a warning alone still gives the
// picture, an error after one gives nothing (not a transparent, undecoded bitmap).
TEST(ImageDecodeWarnings, AWarningGivesThePictureAnErrorAfterItNothing) {
  const auto jpeg = quadrantJpeg(64, 48);
  const auto warned = cgImage(oddScanParameters(jpeg), 0, 1);
  ASSERT_TRUE(warned);
  expectQuadrants(*warned, kUpright);
  for (const int maxPixel : {0, 32}) {
    EXPECT_FALSE(cgImage(impossibleHuffmanCodes(oddScanParameters(jpeg)), maxPixel, 1));
    EXPECT_FALSE(cgImage(impossibleHuffmanCodes(jpeg), maxPixel, 1));
  }
}

// A thread's JPEG decoder must come out of a failed read as it went in: an intact JPEG read
// before and after a damaged one on the same thread gives the same result both times.
void expectGoodBadGood(const std::vector<uint8_t>& bad) {
  const auto good = quadrantJpeg(64, 48);
  const ZunCore::Bytes goodBytes(good), badBytes(bad);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before" : "after");
    const auto props = ZunCore::RenderedMeta::read(goodBytes);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->width, 64);
    const auto image = cgImage(good, 32, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32);
    if (round == 0) {
      EXPECT_FALSE(ZunCore::RenderedMeta::read(badBytes));
      EXPECT_FALSE(cgImage(bad, 32, 1));
    }
  }
}

TEST(ImageDecodeAfterAFailure, TheNextJpegOnTheThreadStillReads) {
  const auto good = quadrantJpeg(64, 48);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"cut inside the scan header", cutInScanHeader(good)},
      {"bogus Huffman table", bogusHuffmanTable(good)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectGoodBadGood(c.bytes);
  }
}

TEST(ImageDecodeAfterAFailure, DamagedSampleFiles) {
  ZUN_REQUIRE_FIXTURES();
  for (const char* name : {"hostile/rendered-meta_jpeg-cut-in-sos-header.jpg",
                           "hostile/rendered-meta_jpeg-bogus-huffman-table.jpg"}) {
    SCOPED_TRACE(name);
    expectGoodBadGood(zuntest::readFile(zuntest::fixture(name)));
  }
}

// --- One thread, one picture after another ------------------------------------------------

// The decode on a thread that has decoded nothing before.
std::optional<Bitmap> onFreshThread(const std::vector<uint8_t>& jpeg, int maxPixel) {
  std::optional<Bitmap> out;
  std::thread([&] { out = cgImage(jpeg, maxPixel, 1); }).join();
  return out;
}

// A thread decodes into memory it keeps from one picture to the next: nothing of an earlier
// picture, larger, smaller or of the same size, may show in a later one.
TEST(ImageDecodeOnOneThread, EachPictureComesOutAsIfItWereTheFirst) {
  const auto large = quadrantJpeg(640, 480);
  const auto small = quadrantJpeg(64, 48);
  const auto smallTurned = zuntest::encodeJpeg(rotate(zuntest::quadrants(64, 48), 3));
  const auto smallGrey = zuntest::encodeJpeg(zuntest::quadrants(64, 48), true);
  const auto tall = zuntest::encodeJpeg(rotate(zuntest::quadrants(200, 150), 6));
  struct Step {
    const std::vector<uint8_t>* jpeg;
    int maxPixel;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a large picture, then a small one", {{&large, 0}, {&small, 0}}},
      {"a small picture, then a large one scaled", {{&small, 0}, {&large, 100}}},
      {"a large one at exactly half, then a small one", {{&large, 320}, {&small, 0}}},
      {"the same size, another picture", {{&small, 0}, {&smallTurned, 0}}},
      {"colour, then grey of the same size", {{&small, 0}, {&smallGrey, 0}}},
      {"wide, then tall", {{&large, 200}, {&tall, 0}, {&large, 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::optional<Bitmap>> got;
    std::thread([&] {
      for (const Step& step : c.steps) got.push_back(cgImage(*step.jpeg, step.maxPixel, 1));
    }).join();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto want = onFreshThread(*c.steps[i].jpeg, c.steps[i].maxPixel);
      ASSERT_TRUE(want);
      ASSERT_TRUE(got[i]);
      EXPECT_EQ(got[i]->width, want->width);
      EXPECT_EQ(got[i]->height, want->height);
      EXPECT_TRUE(got[i]->pixels == want->pixels);
    }
  }
}

// --- Colours --------------------------------------------------------------------------------

// Colour spaces by their primaries and white (x, y) and their curve, all with a D65 white, so
// a conversion between them is one matrix in linear light: expectations that do not come from
// Little CMS.
struct Space {
  std::array<double, 8> xy;
  double (*toLinear)(double);
};
double srgbCurve(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double srgbEncode(double l) {
  l = std::clamp(l, 0.0, 1.0);
  return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}
double adobeCurve(double v) {
  return std::pow(v, 563.0 / 256);
}
double bt709Curve(double v) {
  return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
}
double linearCurve(double v) {
  return v;
}

constexpr std::array<double, 8> kSRGBxy = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
const Space kSRGB{kSRGBxy, srgbCurve};
const Space kAdobeRGB{{0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290}, adobeCurve};
const Space kDisplayP3{{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, srgbCurve};
const Space kBT2020{{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290}, bt709Curve};

using M3 = std::array<std::array<double, 3>, 3>;

M3 inverse(const M3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  M3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
      r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
    }
  }
  return r;
}

// RGB to XYZ of a space: the columns are its primaries, scaled so that RGB 1, 1, 1 is white.
M3 toXYZ(const std::array<double, 8>& xy) {
  M3 p;
  for (int c = 0; c < 3; ++c) {
    const double x = xy[2 * c], y = xy[2 * c + 1];
    p[0][c] = x / y, p[1][c] = 1, p[2][c] = (1 - x - y) / y;
  }
  const double wx = xy[6], wy = xy[7];
  const std::array<double, 3> white = {wx / wy, 1, (1 - wx - wy) / wy};
  const M3 inv = inverse(p);
  for (int c = 0; c < 3; ++c) {
    const double s = inv[c][0] * white[0] + inv[c][1] * white[1] + inv[c][2] * white[2];
    for (int r = 0; r < 3; ++r) p[r][c] *= s;
  }
  return p;
}

// A colour of `from` (0…1 per channel) in linear sRGB, unclipped.
std::array<double, 3> linearSRGB(const Space& from, std::array<double, 3> rgb) {
  const M3 a = toXYZ(from.xy), b = inverse(toXYZ(kSRGBxy));
  std::array<double, 3> lin, xyz{}, out{};
  for (int c = 0; c < 3; ++c) lin[c] = from.toLinear(rgb[c]);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) xyz[r] += a[r][c] * lin[c];
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r] += b[r][c] * xyz[c];
  }
  return out;
}

// An 8-bit colour of `from` as 8-bit sRGB.
std::array<int, 3> srgb8(const Space& from, const uint8_t* rgb) {
  const auto l = linearSRGB(from, {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0});
  return {int(std::lround(255 * srgbEncode(l[0]))), int(std::lround(255 * srgbEncode(l[1]))),
          int(std::lround(255 * srgbEncode(l[2])))};
}

// Every pixel of `got` against the pixel of `raw` (the file's own numbers, unconverted) turned
// from `space` into sRGB. Also asks that some pixel moved, so the case shows a conversion.
void expectConverted(const Bitmap& raw, const Bitmap& got, const Space& space, int tolerance = 3) {
  ASSERT_EQ(got.width, raw.width);
  ASSERT_EQ(got.height, raw.height);
  int worst = 0, moved = 0;
  for (int y = 0; y < raw.height; ++y) {
    for (int x = 0; x < raw.width; ++x) {
      const auto want = srgb8(space, raw.pixel(x, y));
      int shift = 0;
      for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::abs(got.pixel(x, y)[c] - want[c]));
        shift = std::max(shift, std::abs(raw.pixel(x, y)[c] - want[c]));
      }
      if (shift >= 6) ++moved;
    }
  }
  EXPECT_LE(worst, tolerance);
  EXPECT_GT(moved, 0) << "no pixel whose colour must move";
}

// The file's numbers as OpenCV reads them: it knows nothing of colour profiles.
Bitmap rawNumbers(const std::vector<uint8_t>& bytes) {
  const cv::Mat bgr = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  Bitmap b = Bitmap::rgba8(bgr.cols, bgr.rows);
  cv::Mat rgba(b.height, b.width, CV_8UC4, b.pixels.data(), b.stride);
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  return b;
}

TEST(ImageDecodeColour, AdobeRgbSampleFilesAreDrawnInSRGB) {
  ZUN_REQUIRE_FIXTURES();
  for (const char* name :
       {"png/adobergb-xmp_example.png", "tiff/canon-eos-6d_photoshop-lzw_example.tif"}) {
    SCOPED_TRACE(name);
    const auto bytes = zuntest::readFile(zuntest::fixture(name));
    const auto image = cgImage(bytes, 0, 1);
    ASSERT_TRUE(image);
    expectConverted(rawNumbers(bytes), *image, kAdobeRGB);
  }
}

// A JPEG's profile comes in APP2 chunks numbered in their own order, which need not be the
// order in the file.
TEST(ImageDecodeColour, JpegProfileFromItsChunks) {
  ZUN_REQUIRE_FIXTURES();
  const auto icc = ZunCore::ColourProfile::embedded(ZunCore::Bytes(
      zuntest::readFile(zuntest::fixture("tiff/canon-eos-6d_photoshop-lzw_example.tif"))));
  ASSERT_GT(icc.size(), 100u);
  Bitmap picture = Bitmap::rgba8(32, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = picture.row(y) + 4 * x;
      p[0] = uint8_t(40 + 6 * x), p[1] = uint8_t(200 - 8 * y), p[2] = 70, p[3] = 255;
    }
  }
  const auto plain = zuntest::encodeJpeg(picture, false, 100);
  const size_t half = icc.size() / 2;
  auto chunk = [&](uint8_t seq, size_t from, size_t to) {
    std::vector<uint8_t> s = {0xFF, 0xE2, uint8_t((to - from + 16) >> 8), uint8_t(to - from + 16)};
    const char tag[] = "ICC_PROFILE";
    s.insert(s.end(), tag, tag + 12);
    s.push_back(seq);
    s.push_back(2);
    s.insert(s.end(), icc.begin() + std::ptrdiff_t(from), icc.begin() + std::ptrdiff_t(to));
    return s;
  };
  std::vector<uint8_t> tagged(plain.begin(), plain.begin() + 2);
  for (const auto& part : {chunk(2, half, icc.size()), chunk(1, 0, half)}) {
    tagged.insert(tagged.end(), part.begin(), part.end());
  }
  tagged.insert(tagged.end(), plain.begin() + 2, plain.end());

  const auto raw = cgImage(plain, 0, 1);
  const auto converted = cgImage(tagged, 0, 1);
  ASSERT_TRUE(raw && converted);
  expectConverted(*raw, *converted, kAdobeRGB);
}

// The thumbnail item's own numbers, as libheif decodes them without looking at the profile.
Bitmap heifThumbnailNumbers(const std::vector<uint8_t>& bytes) {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle *primary = nullptr, *thumb = nullptr;
  heif_image* image = nullptr;
  heif_item_id id = 0;
  Bitmap b;
  if (heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr).code ==
          heif_error_Ok &&
      heif_context_get_primary_image_handle(ctx, &primary).code == heif_error_Ok &&
      heif_image_handle_get_list_of_thumbnail_IDs(primary, &id, 1) == 1 &&
      heif_image_handle_get_thumbnail(primary, id, &thumb).code == heif_error_Ok &&
      heif_decode_image(thumb, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
              .code == heif_error_Ok) {
    int stride = 0;
    const uint8_t* p = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    b = Bitmap::rgba8(heif_image_get_width(image, heif_channel_interleaved),
                      heif_image_get_height(image, heif_channel_interleaved));
    for (int y = 0; y < b.height; ++y) std::memcpy(b.row(y), p + size_t(stride) * y, b.stride);
  }
  heif_image_release(image);
  heif_image_handle_release(thumb);
  heif_image_handle_release(primary);
  heif_context_free(ctx);
  return b;
}

TEST(ImageDecodeColour, PhoneHeicIsDrawnFromDisplayP3) {
  ZUN_REQUIRE_FIXTURES();
  const auto bytes = zuntest::readFile(zuntest::fixture("heif/iphone-xr_IMG_3578.heic"));
  const Bitmap raw = heifThumbnailNumbers(bytes);
  ASSERT_EQ(raw.width, 320);
  // 320 pixels: the thumbnail item itself.
  const auto image = cgImage(bytes, 320, 1);
  ASSERT_TRUE(image);
  expectConverted(raw, *image, kDisplayP3);
}

// A HEIF that describes its colours with coded values instead of a profile.
TEST(ImageDecodeColour, CodedHeifColoursAreConverted) {
  const struct {
    const char* name;
    int primaries, transfer;
    Space space;
  } cases[] = {
      {"Display P3", 12, 13, kDisplayP3},
      {"BT.2020", 9, 1, kBT2020},
      {"BT.709 primaries, linear", 1, 8, {kSRGBxy, linearCurve}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zuntest::HeifFile file;
    file.primary = zuntest::HeifPicture::solid(64, 64, 50, 190, 90);
    file.nclx = zuntest::HeifFile::Nclx{c.primaries, c.transfer};
    file.quality = 100;
    const auto image = cgImage(file.encode(), 0, 1);
    ASSERT_TRUE(image);
    Bitmap raw = Bitmap::rgba8(1, 1);
    raw.row(0)[0] = 50, raw.row(0)[1] = 190, raw.row(0)[2] = 90;
    Bitmap centre = Bitmap::rgba8(1, 1);
    std::memcpy(centre.row(0), image->pixel(32, 32), 4);
    // The coding itself moves a flat colour by a step or two.
    expectConverted(raw, centre, c.space, 4);
  }
}

// --- HEIF thumbnail items -------------------------------------------------------------------

bool isColour(const Bitmap& b, int r, int g, int bl) {
  const uint8_t* p = b.pixel(b.width / 2, b.height / 2);
  return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - bl) < 24;
}

// A red primary image with a blue thumbnail item, so a result tells which one was drawn.
std::vector<uint8_t> redWithBlueThumbnail() {
  zuntest::HeifFile file;
  file.primary = zuntest::HeifPicture::solid(640, 480, 220, 30, 30);
  file.thumbnail = zuntest::HeifPicture::solid(640, 480, 30, 30, 220);
  return file.encode();
}

TEST(ImageDecodeHeif, ThumbnailItemWhenItCoversTheSize) {
  const auto bytes = redWithBlueThumbnail();
  const struct {
    int maxPixel;
    int width, height;
    bool item;
  } cases[] = {{100, 100, 75, true},
               {160, 160, 120, true},
               {161, 161, 121, false},
               {400, 400, 300, false},
               {0, 640, 480, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxPixel);
    const auto image = cgImage(bytes, c.maxPixel, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_TRUE(c.item ? isColour(*image, 30, 30, 220) : isColour(*image, 220, 30, 30));
  }
}

TEST(ImageDecodeHeif, StandInIsTheItemWhenNoneCoversTheSize) {
  zuntest::TempDir dir;
  zuntest::writeFile(dir / "IMG_0001.HIF", redWithBlueThumbnail());
  zuntest::writeFile(dir / "plain.heic", [] {
    zuntest::HeifFile file;
    file.primary = zuntest::HeifPicture::solid(64, 48, 220, 30, 30);
    return file.encode();
  }());
  zuntest::writeFile(dir / "photo.jpg", quadrantJpeg(640, 480));

  // Never enlarged, turned like the image.
  const auto standIn = ZunCore::ImageDecode::standIn(dir / "IMG_0001.HIF", 400, 6);
  ASSERT_TRUE(standIn);
  EXPECT_EQ(standIn->width, 120);
  EXPECT_EQ(standIn->height, 160);
  EXPECT_TRUE(isColour(*standIn, 30, 30, 220));
  // The item covers the size: the image itself is as quick.
  EXPECT_FALSE(ZunCore::ImageDecode::standIn(dir / "IMG_0001.HIF", 100, 1));
  EXPECT_FALSE(ZunCore::ImageDecode::standIn(dir / "plain.heic", 400, 1));
  EXPECT_FALSE(ZunCore::ImageDecode::standIn(dir / "photo.jpg", 400, 1));
  EXPECT_FALSE(ZunCore::ImageDecode::standIn(dir / "missing.heic", 400, 1));
}

TEST(ImageDecodeHeif, PhoneHeicThumbnailItem) {
  ZUN_REQUIRE_FIXTURES();
  const auto file = zuntest::fixture("heif/iphone-xr_IMG_3578.heic");
  const auto standIn = ZunCore::ImageDecode::standIn(file, 360, 1);
  ASSERT_TRUE(standIn);
  EXPECT_EQ(standIn->width, 320);
  EXPECT_EQ(standIn->height, 240);
  const auto grid = cgImage(zuntest::readFile(file), 256, 1);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->width, 256);
  EXPECT_EQ(grid->height, 192);
}

// --- Files that are not what their names say --------------------------------------------

// A FIFO would block the open for a writer that never comes; a sparse file of 4 GiB would be
// read whole. Both are refused before any byte is read.
TEST(ImageDecodeFiles, RefusedBeforeAnythingIsRead) {
  zuntest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.heic").c_str(), 0600), 0);
  const auto heif = redWithBlueThumbnail();
  zuntest::writeFile(dir / "huge.heic", heif);
  std::filesystem::resize_file(dir / "huge.heic", uint64_t(4) << 30);
  for (const char* name : {"fifo.heic", "huge.heic"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ZunCore::ImageDecode::standIn(dir / name, 400, 1));
    EXPECT_FALSE(ZunCore::ImageDecode::linear(dir / name));
  }
}

// A rendered file decoded from its path is the picture of its bytes, turned by the orientation
// given; one past the largest file decoded, or one that is not a regular file, is refused
// before any of it is read, with the reason in the file system's terms.
TEST(ImageDecodeFiles, AFileIsDecodedFromItsPathOrRefusedUnread) {
  zuntest::TempDir dir;
  const auto jpeg = zuntest::encodeJpeg(zuntest::quadrants(64, 32));
  zuntest::writeFile(dir / "foto.jpg", jpeg);
  const auto decoded = ZunCore::ImageDecode::file(dir / "foto.jpg", 16, 6);
  ASSERT_TRUE(decoded);
  const auto fromBytes = cgImage(jpeg, 16, 6);
  ASSERT_TRUE(fromBytes);
  EXPECT_EQ(decoded->width, 8);
  EXPECT_EQ(decoded->height, 16);
  EXPECT_EQ(decoded->pixels, fromBytes->pixels);

  ASSERT_EQ(::mkfifo((dir / "tubo.jpg").c_str(), 0600), 0);
  zuntest::writeFile(dir / "grande.jpg", jpeg);
  zuntest::writeFile(dir / "grande.heic", redWithBlueThumbnail());
  for (const char* name : {"grande.jpg", "grande.heic"}) {
    std::filesystem::resize_file(dir / name, ZunCore::ImageDecode::kMaxFileBytes + 1);
  }
  const std::pair<const char*, std::errc> refused[] = {
      {"grande.jpg", std::errc::file_too_large},
      {"grande.heic", std::errc::file_too_large},
      {"tubo.jpg", std::errc::invalid_argument},
  };
  for (const auto& [name, reason] : refused) {
    SCOPED_TRACE(name);
    try {
      ZunCore::ImageDecode::file(dir / name, 64, 1);
      ADD_FAILURE() << "decoded";
    } catch (const std::filesystem::filesystem_error& e) {
      EXPECT_EQ(e.code(), reason);
    }
  }
}

}  // namespace
