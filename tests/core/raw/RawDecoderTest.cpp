#include "raw/RawDecoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BoxBuilder.h"
#include "DamagedRaws.h"
#include "Fixtures.h"
#include "HangGuard.h"
#include "HeifBuilder.h"
#include "MarginDng.h"
#include "TiffBuilder.h"
#include "edit/DCPProfile.h"
#include "raw/HotPixels.h"
#include "support/Fnv1a.h"
#include "support/MappedFile.h"

using namespace ZunCore;
using namespace zuntest;

namespace {

TEST(RawDecoderPattern, FilterWordsAndColourLetters) {
  struct Case {
    uint32_t filters;
    const char* cdesc;
    std::array<int, 4> cfa;
  };
  for (const Case& c : {
           Case{0x94949494, "RGBG", {0, 1, 1, 2}}, Case{0x16161616, "RGBG", {2, 1, 1, 0}},
           Case{0x61616161, "RGBG", {1, 0, 2, 1}}, Case{0x49494949, "RGBG", {1, 2, 0, 1}},
           Case{0xB4B4B4B4, "RGBG", {0, 1, 3, 2}},  // LibRaw's second green
           Case{9, "RGBG", {0, 1, 1, 2}},           // a 6×6 layout: the default pattern
           Case{0x94949494, "GRBG", {1, 0, 0, 2}},  // letters decide which index is which
           Case{0xB4B4B4B4, "RGB", {0, 1, 3, 2}},   // index 3 has no letter: kept
       }) {
    EXPECT_EQ(RawDecoder::cfaPattern(c.filters, c.cdesc), c.cfa) << std::hex << c.filters;
  }
}

class RawDecoderDng : public ::testing::Test {
 protected:
  void SetUp() override { HotPixels::setEnabled(false); }
  TempDir dir;
};

TEST_F(RawDecoderDng, RedStaysRedWhateverTheActiveAreaOrigin) {
  // LibRaw moves an odd active-area edge to the next even sample and gives the pattern from
  // there; the colours must still land on the samples that hold them.
  struct Case {
    uint32_t left, top;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{1, 0}, Case{0, 1}, Case{3, 3}, Case{5, 7}}) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
    MarginDng dng;
    dng.left = c.left;
    dng.top = c.top;
    const auto path = dir / "odd.dng";
    writeFile(path, dng.build());
    const auto image = RawDecoder::decode(path);
    ASSERT_EQ(image->data, dng.samples());
    for (int64_t y = image->top; y < image->top + image->height; ++y) {
      for (int64_t x = image->left; x < image->left + image->width; ++x) {
        const bool red = image->data[size_t(y * image->rawWidth + x)] == dng.red;
        ASSERT_EQ(image->colorAt(x, y) == 0, red) << x << "," << y;
      }
    }
    const auto rgb = image->cameraRGB(0.5, 0.5, 3);
    EXPECT_NEAR(rgb[0], 3000.0 / 16383, 1e-4);
    EXPECT_NEAR(rgb[1], 300.0 / 16383, 1e-4);
    EXPECT_NEAR(rgb[2], 300.0 / 16383, 1e-4);
  }
}

// An active area that ends where it starts (rows 3 to 3) is handed on by LibRaw as the frame's
// size from its corner: 49 rows from row 4 of a frame of 50. Develop then asked for memory no
// file of 7 KB needs, and the white-balance picker read past the samples. The full decode keeps
// the area within the frame, as the halved one does; red stays red up to the area's far corner.
TEST_F(RawDecoderDng, AnActiveAreaPastTheFrameIsKeptWithinIt) {
  struct Case {
    uint32_t top, left, bottom, right;
    int64_t areaLeft, areaTop, areaWidth, areaHeight;
  };
  for (const Case& c : {Case{3, 1, 3, 50, 2, 4, 48, 46}, Case{10, 10, 10, 10, 10, 10, 56, 40}}) {
    SCOPED_TRACE(testing::Message() << c.top << "," << c.left << "," << c.bottom << "," << c.right);
    MarginDng dng;
    dng.w = 66;
    dng.h = 50;
    dng.top = c.top;
    dng.left = c.left;
    dng.bottom = c.bottom;
    dng.right = c.right;
    writeFile(dir / "area.dng", dng.build());
    const auto image = RawDecoder::decode(dir / "area.dng");
    EXPECT_EQ(image->rawWidth, 66);
    EXPECT_EQ(image->rawHeight, 50);
    EXPECT_EQ(image->left, c.areaLeft);
    EXPECT_EQ(image->top, c.areaTop);
    EXPECT_EQ(image->width, c.areaWidth);
    EXPECT_EQ(image->height, c.areaHeight);
    for (const auto& [u, v] : {std::pair{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}}) {
      const auto rgb = image->cameraRGB(u, v, 3);
      EXPECT_NEAR(rgb[0], 3000.0 / 16383, 1e-4) << u << "," << v;
      EXPECT_NEAR(rgb[2], 300.0 / 16383, 1e-4) << u << "," << v;
    }
    const auto half = RawDecoder::decode(dir / "area.dng", RawDecoder::Size::half);
    EXPECT_EQ(half->width, image->width / 4 * 2);
    EXPECT_EQ(half->height, image->height / 4 * 2);
  }
}

TEST_F(RawDecoderDng, LevelsAndModelFromTheFile) {
  MarginDng dng;
  dng.blackLevel = 256;
  const auto path = dir / "black.dng";
  writeFile(path, dng.build());
  const auto image = RawDecoder::decode(path);
  EXPECT_EQ(image->black, (std::array<float, 4>{256, 256, 256, 256}));
  EXPECT_EQ(image->white, 16383);
  EXPECT_EQ(image->model, "EOS R5");
  EXPECT_EQ(image->rawWidth, 64);
  EXPECT_EQ(image->width, 62);  // the odd edge moved to column 2
  EXPECT_FALSE(image->isRendered);
  EXPECT_EQ(image->orientation(), 1);
  EXPECT_EQ(image->metaPlaceholder().model, "EOS R5");
  EXPECT_EQ(image->metaPlaceholder().width, 0);
}

TEST_F(RawDecoderDng, MosaicOverrideOfExactlyTheFrameSize) {
  MarginDng dng;
  const auto path = dir / "override.dng";
  writeFile(path, dng.build());
  const size_t count = size_t(dng.w) * dng.h;
  std::vector<uint8_t> replacement(count * 2);
  for (size_t i = 0; i < count; ++i) replacement[2 * i] = uint8_t(i % 251);
  struct Case {
    size_t bytes;
    bool replaced;
  };
  for (Case c : {Case{count * 2, true}, Case{count * 2 - 1, false}, Case{count * 2 + 2, false}}) {
    writeFile(dir / "mosaic.raw",
              std::vector<uint8_t>(replacement.begin(),
                                   replacement.begin() + std::min(c.bytes, replacement.size())));
    if (c.bytes > replacement.size()) {
      auto longer = replacement;
      longer.resize(c.bytes);
      writeFile(dir / "mosaic.raw", longer);
    }
    setenv("ZUN_MOSAIC_OVERRIDE", (dir / "mosaic.raw").c_str(), 1);
    const auto image = RawDecoder::decode(path);
    EXPECT_EQ(image->data[5], c.replaced ? 5 : dng.samples()[5]) << c.bytes;
  }
  setenv("ZUN_MOSAIC_OVERRIDE", (dir / "missing.raw").c_str(), 1);
  EXPECT_EQ(RawDecoder::decode(path)->data, dng.samples());
  unsetenv("ZUN_MOSAIC_OVERRIDE");
}

TEST_F(RawDecoderDng, DecodesOnSeveralThreadsAtOnce) {
  std::vector<std::filesystem::path> paths;
  std::vector<uint64_t> expected;
  for (int i = 0; i < 4; ++i) {
    MarginDng dng;
    dng.red = uint16_t(1000 + 500 * i);
    paths.push_back(dir / ("t" + std::to_string(i) + ".dng"));
    writeFile(paths.back(), dng.build());
    expected.push_back(Fnv1a::samples16(dng.samples()));
  }
  std::vector<uint64_t> got(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        got[t] = Fnv1a::samples16(RawDecoder::decode(paths[t % 4])->data);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], expected[t % 4]);
}

TEST(RawDecoderErrors, LibRawRefusalsCarryItsCode) {
  TempDir dir;
  writeFile(dir / "text.dng", std::vector<uint8_t>(100, 'x'));
  struct Case {
    std::filesystem::path path;
  };
  for (const auto& path : {dir / "missing.CR2", dir / "text.dng"}) {
    try {
      RawDecoder::decode(path);
      ADD_FAILURE() << "decoded " << path;
    } catch (const RawDecodeError& e) {
      EXPECT_EQ(e.kind(), RawDecodeError::Kind::libraw);
      EXPECT_LT(e.code(), 0);
      EXPECT_FALSE(e.message().empty());
      EXPECT_EQ(e.text(), "libraw(" + std::to_string(e.code()) + ", \"" + e.message() + "\")");
    }
  }
  try {
    RawDecoder::decode(dir / "missing.png");
    ADD_FAILURE();
  } catch (const RawDecodeError& e) {
    EXPECT_EQ(e.text(), "noRaw");
  }
}

// A FIFO named like a photo would block LibRaw's own open forever (bench_decode hung on
// one); the mosaic override is opened the same careful way.
TEST(RawDecoderErrors, NothingWaitsOnAFifo) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "IMG_1.CR2").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "IMG_1.png").c_str(), 0600), 0);
  try {
    RawDecoder::decode(dir / "IMG_1.CR2");
    ADD_FAILURE();
  } catch (const RawDecodeError& e) {
    EXPECT_EQ(e.text(), "libraw(-100009, \"Input/output error\")");
  }
  try {
    RawDecoder::decode(dir / "IMG_1.png");
    ADD_FAILURE();
  } catch (const RawDecodeError& e) {
    EXPECT_EQ(e.text(), "noRaw");
  }

  HotPixels::setEnabled(false);
  MarginDng dng;
  writeFile(dir / "a.dng", dng.build());
  ASSERT_EQ(::mkfifo((dir / "mosaic.raw").c_str(), 0600), 0);
  setenv("ZUN_MOSAIC_OVERRIDE", (dir / "mosaic.raw").c_str(), 1);
  EXPECT_EQ(RawDecoder::decode(dir / "a.dng")->data, dng.samples());
  unsetenv("ZUN_MOSAIC_OVERRIDE");
}

// Rendered files

cv::Mat bgr(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) m.at<cv::Vec3b>(y, x) = {uint8_t(x), uint8_t(y), uint8_t(200)};
  }
  return m;
}

uint16_t linear8(int v) {
  const double s = v / 255.0;
  const double l = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  return uint16_t(std::lround(l * 65535));
}

TEST(RawDecoderRendered, PngBecomesATwiceAsLargeLinearMosaic) {
  TempDir dir;
  cv::imwrite((dir / "a.png").string(), bgr(100, 50));
  const auto image = RawDecoder::decode(dir / "a.png");
  EXPECT_EQ(image->rawWidth, 200);
  EXPECT_EQ(image->rawHeight, 100);
  EXPECT_EQ(image->width, 200);
  EXPECT_EQ(image->left, 0);
  EXPECT_EQ(image->cfa, (std::array<int, 4>{0, 1, 3, 2}));
  EXPECT_EQ(image->white, 65535);
  EXPECT_EQ(image->black, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(image->camMul, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(image->camXYZ[0][0], 3.2406f);
  EXPECT_TRUE(image->isRendered);
  EXPECT_EQ(image->model, "");
  // The pixel at (7, 3) is R 200, G 3, B 7 (OpenCV writes B, G, R).
  const auto at = [&](int64_t x, int64_t y) { return image->data[size_t(y * 200 + x)]; };
  EXPECT_EQ(at(14, 6), linear8(200));
  EXPECT_EQ(at(15, 6), linear8(3));
  EXPECT_EQ(at(14, 7), linear8(3));
  EXPECT_EQ(at(15, 7), linear8(7));
  EXPECT_EQ(at(1, 1), linear8(0));  // the first pixel's blue
  EXPECT_EQ(at(0, 1), linear8(0));  // and its green
}

TEST(RawDecoderRendered, SixteenBitsAndAlphaAreKept) {
  TempDir dir;
  cv::Mat m(2, 2, CV_16UC4, cv::Scalar(65535, 32768, 1000, 65535));  // B, G, R, A
  m.at<cv::Vec4w>(1, 1) = {65535, 65535, 65535, 0};                  // transparent white
  cv::imwrite((dir / "a.png").string(), m);
  const auto image = RawDecoder::decode(dir / "a.png");
  ASSERT_EQ(image->rawWidth, 4);
  EXPECT_NEAR(image->data[0], 1000 / 12.92, 1);  // linear part of the curve, 16-bit precise
  EXPECT_EQ(image->data[3 * 4 + 3], 0);          // premultiplied: transparent is black
}

TEST(RawDecoderRendered, OrientationBecomesLibRawsFlip) {
  TempDir dir;
  struct Case {
    uint16_t exif;
    int flip;
    int64_t orientation;
  };
  for (Case c : {Case{1, 0, 1}, Case{3, 3, 3}, Case{6, 6, 6}, Case{8, 5, 8}, Case{5, 0, 1}}) {
    TiffBuilder t;
    auto ifd0 = t.addIfd();
    t.shorts(ifd0, 274, {c.exif});
    const ByteVec plain = encodeJpeg(quadrants(8, 4));
    const ByteVec exif = cat({text(std::string("Exif\0\0", 6)), t.build()});
    const ByteVec jpeg = cat({{0xFF, 0xD8, 0xFF, 0xE1},
                              be16(uint16_t(2 + exif.size())),
                              exif,
                              ByteVec(plain.begin() + 2, plain.end())});
    writeFile(dir / "o.jpg", jpeg);
    const auto image = RawDecoder::decode(dir / "o.jpg");
    EXPECT_EQ(image->flip, c.flip) << c.exif;
    EXPECT_EQ(image->orientation(), c.orientation) << c.exif;
    EXPECT_EQ(image->rawWidth, 16);  // pixels are not turned; the engine does that
  }
}

// The Adobe RGB sample's numbers in linear light, turned into linear sRGB by the published
// matrices (both spaces have a D65 white), clipped to sRGB's gamut as a 16-bit mosaic clips.
TEST(RawDecoderRendered, EmbeddedProfileGivesLinearSRGB) {
  ZUN_REQUIRE_FIXTURES();
  const auto file = fixture("png/adobergb-xmp_example.png");
  const cv::Mat raw = cv::imread(file.string(), cv::IMREAD_COLOR);  // B, G, R, no profile
  ASSERT_FALSE(raw.empty());
  const auto image = RawDecoder::decode(file);
  ASSERT_EQ(image->rawWidth, 2 * raw.cols);
  // Adobe RGB to XYZ, then XYZ to linear sRGB.
  constexpr double kAdobe[3][3] = {{0.5767309, 0.1855540, 0.1881852},
                                   {0.2973769, 0.6273491, 0.0752741},
                                   {0.0270343, 0.0706872, 0.9911085}};
  constexpr double kSRGB[3][3] = {
      {3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}};
  int worst = 0, moved = 0;
  for (int y = 0; y < raw.rows; y += 3) {
    for (int x = 0; x < raw.cols; x += 3) {
      const cv::Vec3b p = raw.at<cv::Vec3b>(y, x);
      const double lin[3] = {std::pow(p[2] / 255.0, 563.0 / 256),
                             std::pow(p[1] / 255.0, 563.0 / 256),
                             std::pow(p[0] / 255.0, 563.0 / 256)};
      double xyz[3] = {}, want[3] = {};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) xyz[r] += kAdobe[r][c] * lin[c];
      }
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) want[r] += kSRGB[r][c] * xyz[c];
      }
      const auto at = [&](int dx, int dy) {
        return int(image->data[size_t(2 * y + dy) * size_t(image->rawWidth) + size_t(2 * x + dx)]);
      };
      const int got[3] = {at(0, 0), at(1, 0), at(1, 1)};
      for (int c = 0; c < 3; ++c) {
        const int expected = int(std::lround(std::clamp(want[c], 0.0, 1.0) * 65535));
        worst = std::max(worst, std::abs(got[c] - expected));
        if (std::abs(expected - linear8(p[2 - c])) > 1000) ++moved;
      }
    }
  }
  EXPECT_LE(worst, 400);  // 0.6 % of full scale
  EXPECT_GT(moved, 0);
}

// A 10-bit HEIF keeps its depth until it is linear: a ramp over 1024 codes gives far more than
// the 256 values an 8-bit decode could.
TEST(RawDecoderRendered, TenBitHeifKeepsItsDepth) {
  TempDir dir;
  HeifFile file;
  file.primary = HeifPicture{1024, 8, 10, {}};
  for (int y = 0; y < 8; ++y) {
    for (uint16_t x = 0; x < 1024; ++x) file.primary.rgb.insert(file.primary.rgb.end(), {x, x, x});
  }
  file.nclx = HeifFile::Nclx{1, 13};
  file.quality = 100;
  writeFile(dir / "ramp.hif", file.encode());
  const auto image = RawDecoder::decode(dir / "ramp.hif");
  ASSERT_EQ(image->rawWidth, 2048);
  std::set<uint16_t> greens;
  for (int64_t x = 1; x < image->rawWidth; x += 2)
    greens.insert(image->data[size_t(8 * image->rawWidth + x)]);
  EXPECT_GT(greens.size(), 600u);
}

// A FIFO or a socket under a photo's name would block the open; a sparse file of 4 GiB would be
// read whole. Both are refused before any byte is read.
TEST(RawDecoderRendered, FilesThatAreNotPhotosAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.heic").c_str(), 0600), 0);
  writeFile(dir / "huge.jpg", encodeJpeg(quadrants(64, 48)));
  std::filesystem::resize_file(dir / "huge.jpg", uint64_t(4) << 30);
  for (const char* name : {"fifo.jpg", "fifo.heic", "huge.jpg"}) {
    try {
      RawDecoder::decode(dir / name);
      ADD_FAILURE() << "decoded " << name;
    } catch (const RawDecodeError& e) {
      EXPECT_EQ(e.text(), "noRaw") << name;
    }
  }
}

TEST(RawImageCameraRGB, WindowIsCutAtTheActiveArea) {
  RawImage image;
  image.rawWidth = 40;
  image.rawHeight = 30;
  // Odd margins: counting the pattern from the frame's corner would read the wrong colours.
  image.left = 3;
  image.top = 1;
  image.width = 33;
  image.height = 27;
  image.black = {100, 100, 100, 100};
  image.white = 1100;
  image.cfa = {0, 1, 3, 2};
  image.data.assign(40 * 30, 0);
  // Margins hold a value that must never be read.
  for (int64_t y = 0; y < 30; ++y) {
    for (int64_t x = 0; x < 40; ++x) {
      const bool active = x >= 3 && x < 36 && y >= 1 && y < 28;
      // Red on the active area's even rows and columns, as the pattern 0, 1, 3, 2 says.
      const int colour = image.cfa[((y - 1) & 1) * 2 + ((x - 3) & 1)];
      image.data[size_t(y * 40 + x)] = active ? uint16_t(100 + 100 * (colour + 1)) : 60000;
    }
  }
  for (double u : {0.0, 0.5, 0.999}) {
    const auto rgb = image.cameraRGB(u, 0.0, 3);
    EXPECT_FLOAT_EQ(rgb[0], 0.1f) << u;
    EXPECT_FLOAT_EQ(rgb[2], 0.3f) << u;
    EXPECT_GT(rgb[1], 0.2f - 1e-6f) << u;  // greens 0.2 and 0.4 pooled
    EXPECT_LT(rgb[1], 0.4f) << u;
  }
}

// Real files

TEST(RawDecoderFixtures, Canon30DMatchesLibRawsOwnTools) {
  ZUN_REQUIRE_FIXTURES();
  HotPixels::setEnabled(false);
  const auto image = RawDecoder::decode(fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  EXPECT_EQ(image->rawWidth, 3596);
  EXPECT_EQ(image->rawHeight, 2360);
  EXPECT_EQ(image->left, 74);
  EXPECT_EQ(image->top, 12);
  EXPECT_EQ(image->width, 3522);
  EXPECT_EQ(image->height, 2348);
  EXPECT_EQ(image->cfa, (std::array<int, 4>{0, 1, 3, 2}));
  EXPECT_EQ(image->white, 4095);
  EXPECT_EQ(image->camMul, (std::array<float, 4>{2226, 1024, 1485, 1024}));
  EXPECT_EQ(image->flip, 0);
  EXPECT_EQ(image->model, "EOS 30D");
  for (float b : image->black) EXPECT_NEAR(b, 128, 1);
  // The hash of the samples LibRaw's unprocessed_raw writes for this file.
  EXPECT_EQ(Fnv1a::samples16(image->data), 0x3ee0218629980008ull);
}

// LibRaw reads the file through its mapping; bytes that went away under it read as zeros
// and the decode fails as unreadable rather than ending the program or giving a picture of
// zeros.
TEST(RawDecoderFixtures, FileThatShrinksWhileDecodedIsUnreadable) {
  ZUN_REQUIRE_FIXTURES();
  HotPixels::setEnabled(false);
  for (uint64_t keep : {uint64_t(3'000'000), uint64_t(100'000)}) {
    SCOPED_TRACE(keep);
    TempDir dir;
    const auto copy = dir / "IMG_5952.CR2";
    std::filesystem::copy_file(fixture("raw/canon-eos-30d_IMG_5952.CR2"), copy);
    const MappedFile mapped(copy);
    std::filesystem::resize_file(copy, keep);
    try {
      RawDecoder::decode(mapped);
      ADD_FAILURE();
    } catch (const RawDecodeError& e) {
      EXPECT_EQ(e.kind(), RawDecodeError::Kind::libraw);
    }
  }
}

// Work beside LibRaw's unpack sees the file's sizes and model on the calling thread, and the
// decode gives what it gives without it; what the work throws comes out once the unpack is
// over.
TEST(RawDecoderFixtures, WorkBesideTheUnpackLeavesTheDecodeAsItWas) {
  ZUN_REQUIRE_FIXTURES();
  for (const char* name :
       {"raw/canon-eos-30d_IMG_5952.CR2", "raw/canon-eos-6d_acr-lossy-linear.dng"}) {
    SCOPED_TRACE(name);
    const auto plain = RawDecoder::decode(fixture(name));
    int calls = 0;
    RawImage seen;
    std::thread::id on;
    const auto beside = RawDecoder::decode(fixture(name), nullptr, [&](const RawImage& header) {
      ++calls;
      seen = header;
      on = std::this_thread::get_id();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(on, std::this_thread::get_id());
    EXPECT_TRUE(seen.data.empty());
    EXPECT_EQ(seen.model, plain->model);
    EXPECT_EQ(seen.flip, plain->flip);
    EXPECT_TRUE(beside->data == plain->data);
    EXPECT_EQ(beside->black, plain->black);
    EXPECT_EQ(beside->white, plain->white);
    EXPECT_EQ(beside->camMul, plain->camMul);
    EXPECT_EQ(beside->camXYZ, plain->camXYZ);
    EXPECT_EQ(beside->cfa, plain->cfa);
    EXPECT_EQ(std::tie(beside->rawWidth, beside->rawHeight, beside->left, beside->top,
                       beside->width, beside->height),
              std::tie(plain->rawWidth, plain->rawHeight, plain->left, plain->top, plain->width,
                       plain->height));
  }
  // The mosaic's sizes as LibRaw gives them on opening the 30D.
  RawImage header;
  RawDecoder::decode(fixture("raw/canon-eos-30d_IMG_5952.CR2"), nullptr,
                     [&](const RawImage& h) { header = h; });
  EXPECT_EQ(std::tie(header.rawWidth, header.rawHeight, header.left, header.top, header.width,
                     header.height),
            std::make_tuple(int64_t(3596), int64_t(2360), int64_t(74), int64_t(12), int64_t(3522),
                            int64_t(2348)));

  EXPECT_THROW(RawDecoder::decode(fixture("raw/canon-eos-30d_IMG_5952.CR2"), nullptr,
                                  [](const RawImage&) { throw std::runtime_error("beside"); }),
               std::runtime_error);
  // A file LibRaw refuses never gets as far.
  int calls = 0;
  EXPECT_THROW(RawDecoder::decode(fixture("raw-stripped/exiftool_canon-eos-350d_CanonRaw.cr2"),
                                  nullptr, [&](const RawImage&) { ++calls; }),
               RawDecodeError);
  EXPECT_EQ(calls, 0);
}

// The 6D DNG stores its samples times its AnalogBalance (2.16, 1, 1.41) and its
// CameraCalibration: the matrix handed over must take both in, or its as-shot neutral, almost
// (1, 1, 1) in stored values, reads as a 1900 K light with a strong magenta tint. With them
// it reads as Camera Raw's own as-shot balance of this file (6200 K, tint −1). The 30D's CR2
// has neither and keeps LibRaw's matrix as it is.
TEST(RawDecoderFixtures, DngMatrixTakesInAnalogBalanceAndCalibration) {
  ZUN_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    float kelvin;
    float tolerance;
  };
  for (const Case& c : {Case{"raw/canon-eos-6d_acr-lossy-linear.dng", 6200, 150},
                        Case{"raw/canon-eos-30d_IMG_5952.CR2", 5700, 150}}) {
    SCOPED_TRACE(c.file);
    const auto image = RawDecoder::decode(fixture(c.file));
    const auto& mul = image->camMul;
    const auto [kelvin, tint] =
        DCPProfile::fromLibRaw(image->camXYZ).kelvinTint({mul[1] / mul[0], 1, mul[1] / mul[2]});
    EXPECT_NEAR(kelvin, c.kelvin, c.tolerance);
    EXPECT_NEAR(tint, 0, 10);
  }
  // The 30D's matrix is LibRaw's table for the body (Adobe's D65 matrix), untouched.
  const auto cr2 = RawDecoder::decode(fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  EXPECT_FLOAT_EQ(cr2->camXYZ[0][0], 0.6257f);
  EXPECT_FLOAT_EQ(cr2->camXYZ[1][1], 1.5621f);
  EXPECT_FLOAT_EQ(cr2->camXYZ[2][2], 0.7046f);
}

TEST(RawDecoderFixtures, LinearDngTakesLibRawsOwnProcessing) {
  ZUN_REQUIRE_FIXTURES();
  const auto image = RawDecoder::decode(fixture("raw/canon-eos-6d_acr-lossy-linear.dng"));
  EXPECT_EQ(image->rawWidth, 2 * 1224);
  EXPECT_EQ(image->rawHeight, 2 * 816);
  EXPECT_EQ(image->cfa, (std::array<int, 4>{0, 1, 3, 2}));
  EXPECT_EQ(image->white, 65535);
  EXPECT_FALSE(image->isRendered);
  EXPECT_EQ(image->model, "EOS 6D");
  EXPECT_GT(image->camXYZ[0][0], 0.5f);
  // Real content: the blocks repeat one pixel and the scene is neither black nor flat.
  uint64_t sum = 0;
  uint16_t lo = 65535, hi = 0;
  for (int64_t y = 0; y < image->rawHeight; y += 2) {
    for (int64_t x = 0; x < image->rawWidth; x += 2) {
      const size_t i = size_t(y * image->rawWidth + x);
      ASSERT_EQ(image->data[i + 1], image->data[i + size_t(image->rawWidth)]);  // both greens
      sum += image->data[i];
      lo = std::min(lo, image->data[i]);
      hi = std::max(hi, image->data[i]);
    }
  }
  EXPECT_GT(sum / (1224 * 816), 500u);
  EXPECT_GT(hi - lo, 10000);
}

// ---------------------------------------------------------------------------------------------
// Damaged camera files

// What decoding a file ends with: "decoded" or the error's text form. A decode still running
// after the guard's limit fails the test.
std::string decodingOf(const std::filesystem::path& file) {
  const auto got = withinLimit([file]() -> std::string {
    try {
      RawDecoder::decode(file);
      return "decoded";
    } catch (const RawDecodeError& e) {
      return e.text();
    }
  });
  return got.value_or("still running");
}

// Each is refused as unreadable, in seconds, and leaves nothing behind (the sanitizers check):
// LibRaw would loop on some for good, leak on others, or make a picture of zeros of the rest.
TEST(RawDecoderDamaged, ADamagedCameraFileIsUnreadable) {
  TempDir dir;
  const std::vector<DamagedRaw> damaged = writeDamagedRaws(dir.path());
  ASSERT_GE(damaged.size(), 4u);
  for (const DamagedRaw& d : damaged) {
    EXPECT_EQ(decodingOf(dir / d.name), "libraw(-100009, \"Input/output error\")") << d.name;
  }
}

// Only a file our own readers walk reaches LibRaw: LibRaw reads one that starts with a TIFF
// byte order as TIFF whatever its magic number (the first faulted in its TIFF parser), and
// would read any other kind with a parser of its own, unchecked.
TEST(RawDecoderDamaged, OnlyWhatOurReadersWalkReachesLibRaw) {
  TempDir dir;
  std::vector<uint8_t> magic = byteOrderWithoutTiff();
  ASSERT_EQ(magic.size(), 64u);
  std::vector<uint8_t> bigEndian = magic;
  bigEndian[0] = bigEndian[1] = 'M';
  std::vector<uint8_t> tiffCut = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::vector<uint8_t> riff(100, 0);
  std::copy_n("RIFF", 4, riff.begin());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* decoding;
    const char* words;
  } cases[] = {
      {"magia.dng", magic, "libraw(-100009, \"Input/output error\")",
       "archivo incompleto o ilegible"},
      {"magia.CR2", bigEndian, "libraw(-100009, \"Input/output error\")",
       "archivo incompleto o ilegible"},
      {"cabecera-cortada.dng", tiffCut, "libraw(-100009, \"Input/output error\")",
       "archivo incompleto o ilegible"},
      {"vacio.dng", {}, "libraw(-100009, \"Input/output error\")", "archivo incompleto o ilegible"},
      {"otra-cosa.dng", riff, "libraw(-2, \"Unsupported file format or not RAW file\")",
       "formato no compatible"},
  };
  for (const auto& c : cases) {
    writeFile(dir / c.name, c.bytes);
    EXPECT_EQ(decodingOf(dir / c.name), c.decoding) << c.name;
    try {
      RawDecoder::decode(dir / c.name);
    } catch (const RawDecodeError& e) {
      EXPECT_EQ(e.words(), c.words) << c.name;
    }
  }
}

// The Canon EOS 30D's CR2 one byte short: the end of its RAW strip is gone. Whole, it decodes.
TEST(RawDecoderDamaged, ARawStripCutShortIsUnreadable) {
  ZUN_REQUIRE_FIXTURES();
  TempDir dir;
  std::vector<uint8_t> bytes = readFile(fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  writeFile(dir / "whole.CR2", bytes);
  bytes.pop_back();
  writeFile(dir / "cut.CR2", bytes);
  EXPECT_EQ(decodingOf(dir / "whole.CR2"), "decoded");
  EXPECT_EQ(decodingOf(dir / "cut.CR2"), "libraw(-100009, \"Input/output error\")");
}

// The 6D's lossy DNG with four bytes 0xFF over its second tile's first table length: libjpeg
// stops on that table, and LibRaw leaves the decoder's memory behind (which the leak check at
// the end of the run reports). The tile is refused before LibRaw sees it; whole, the file
// decodes (above).
TEST(RawDecoderDamaged, ALossyTileWithBrokenHeadersIsUnreadable) {
  ZUN_REQUIRE_FIXTURES();
  TempDir dir;
  std::vector<uint8_t> bytes = readFile(fixture("raw/canon-eos-6d_acr-lossy-linear.dng"));
  constexpr size_t kTile = 245646;  // the second tile, a JPEG stream from its start marker
  ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + kTile, bytes.begin() + kTile + 4),
            (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xDB}));
  std::fill_n(bytes.begin() + kTile + 4, 4, 0xFF);
  writeFile(dir / "broken.dng", bytes);
  EXPECT_EQ(decodingOf(dir / "broken.dng"), "libraw(-100009, \"Input/output error\")");
}

// A white level at or below the black level leaves no range for light: every picture of it
// came out flat, and was exported so; one above what a 16-bit sample holds, or a black level
// above every sample (the mosaic's are 300 and 3000), left every picture black. Each is refused
// saying so, in a mosaic and in a linear DNG alike (LibRaw interpolated the linear one at 300 /
// 255, darker); a range of one step serves.
TEST(RawDecoderDamaged, LevelsThatLeaveNoRangeForLightAreUnreadable) {
  TempDir dir;
  const std::string atOrBelow = "su nivel de blanco no supera al de negro";
  const std::string beyond = "su nivel de blanco está más allá de lo que sus muestras alcanzan";
  const std::string dark = "ninguna de sus muestras supera el nivel de negro";
  const struct {
    uint32_t black, white;
    bool linear;
    std::string words;  // empty: decoded
  } cases[] = {
      {1000, 1000, false, atOrBelow},
      {2000, 1000, false, atOrBelow},
      {1000, 1001, false, ""},
      {0, 4294967295u, false, beyond},
      {0, 65536, false, beyond},
      {0, 65535, false, ""},
      {3000, 16383, false, dark},
      {2999, 16383, false, ""},
      {300, 255, true, atOrBelow},
      {1000, 1000, true, atOrBelow},
      {0, 4294967295u, true, beyond},
      {0, 65535, true, ""},
      {1000, 1001, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.black) + " / " + std::to_string(c.white) +
                 (c.linear ? " linear" : " mosaic"));
    MarginDng dng;
    dng.linear = c.linear;
    dng.blackLevel = c.black;
    dng.whiteLevel = c.white;
    writeFile(dir / "levels.dng", dng.build());
    std::string words;
    try {
      RawDecoder::decode(dir / "levels.dng");
    } catch (const RawDecodeError& e) {
      EXPECT_EQ(e.text(), "noRange");
      words = e.words();
    }
    EXPECT_EQ(words, c.words);
  }
}

// The 30D's CR2 with one byte of its maker's name changed ("Canon" → "aanon"): LibRaw no
// longer knows the camera, and gives it no colour matrix (all zeros) and the multipliers
// [0, 1, 0, 0]; every picture of it came out black, and was exported so. It is refused as a
// file without the camera's colour data.
TEST(RawDecoderDamaged, AMakersNameDamagedLeavesNoColoursToConvert) {
  ZUN_REQUIRE_FIXTURES();
  TempDir dir;
  std::vector<uint8_t> bytes = readFile(fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  ASSERT_EQ(std::string(bytes.begin() + 196, bytes.begin() + 202), std::string("Canon\0", 6));
  bytes[196] = 'a';
  writeFile(dir / "maker.CR2", bytes);
  EXPECT_EQ(decodingOf(dir / "maker.CR2"), "noColour");
  EXPECT_EQ(RawDecodeError::noColour().words(),
            "el archivo no trae los datos de color de la cámara");
}

// ---------------------------------------------------------------------------------------------
// Colour data

// The Canon EOS 30D's matrix, as LibRaw has it for the body.
constexpr RawDecoder::Matrix k30D = {
    {{0.6257f, -0.0303f, -0.1f}, {-0.788f, 1.5621f, 0.2396f}, {-0.1714f, 0.1904f, 0.7046f}}};

TEST(RawDecoderColour, MultipliersThatCannotBalanceAPhotoCountAsMissing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Daylight under the 30D's matrix, green 1: LibRaw's own daylight for the body (its pre_mul
  // of 2.19526, 0.931087, 1.25837).
  const std::array<float, 4> daylight{2.19526f / 0.931087f, 1, 1.25837f / 0.931087f, 0};
  const RawDecoder::Matrix none{};
  struct Case {
    const char* what;
    std::array<float, 4> camMul;
    RawDecoder::Matrix camXYZ;
    std::array<float, 4> expected;
  };
  for (const Case& c : {
           Case{"the camera's own", {2226, 1024, 1485, 1024}, k30D, {2226, 1024, 1485, 1024}},
           Case{"a DNG's, with no second green",
                {1, 1.0034f, 1.0043f, 0},
                k30D,
                {1, 1.0034f, 1.0043f, 0}},
           Case{"a second green that is no number",
                {2226, 1024, 1485, nan},
                k30D,
                {2226, 1024, 1485, 0}},
           Case{"red and blue 0 (a damaged maker's name)", {0, 1, 0, 0}, k30D, daylight},
           Case{"green 0", {2226, 0, 1485, 1024}, k30D, daylight},
           Case{"a negative red", {-2226, 1024, 1485, 1024}, k30D, daylight},
           Case{"a blue that is no number", {2226, 1024, nan, 1024}, k30D, daylight},
           Case{"an infinite red", {inf, 1024, 1485, 1024}, k30D, daylight},
           Case{"a green so small that red over it is infinite",
                {2226, 1e-38f, 1485, 0},
                k30D,
                daylight},
           Case{"missing, and no matrix either", {0, 1, 0, 0}, none, {1, 1, 1, 0}},
       }) {
    const std::array<float, 4> got = RawDecoder::asShotMultipliers(c.camMul, c.camXYZ);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(got[i], c.expected[i], 1e-3f * std::max(1.0f, c.expected[i])) << c.what << i;
    }
  }
  // The stand-in reads as daylight: the as-shot temperature the develop screen shows.
  const auto m = RawDecoder::asShotMultipliers({0, 1, 0, 0}, k30D);
  const float kelvin = DCPProfile::fromLibRaw(k30D).kelvinTint({1 / m[0], 1, 1 / m[2]}).first;
  EXPECT_NEAR(kelvin, 6500, 150);
}

TEST(RawDecoderColour, AMatrixMustConvertColours) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RawDecoder::Matrix withNaN = k30D, withInf = k30D, twoRowsAlike = k30D, redNegated = k30D;
  withNaN[1][1] = nan;
  withInf[2][0] = std::numeric_limits<float>::infinity();
  twoRowsAlike[2] = twoRowsAlike[0];
  for (float& v : redNegated[0]) v = -v;  // daylight's white comes out negative in red
  struct Case {
    const char* what;
    RawDecoder::Matrix camXYZ;
    bool usable;
  };
  for (const Case& c : {
           Case{"a camera's", k30D, true},
           Case{"the identity", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, true},
           Case{"sRGB's, a rendered file's",
                {{{3.2406f, -1.5372f, -0.4986f},
                  {-0.9689f, 1.8758f, 0.0415f},
                  {0.0557f, -0.2040f, 1.0570f}}},
                true},
           Case{"zeros, as LibRaw gives for a camera it does not know", {}, false},
           Case{"a value that is no number", withNaN, false},
           Case{"an infinite value", withInf, false},
           Case{"two rows alike", twoRowsAlike, false},
           Case{"a row that makes daylight negative", redNegated, false},
       }) {
    EXPECT_EQ(RawDecoder::usableMatrix(c.camXYZ), c.usable) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// The half-size decode

// Every 2×2 block of the half mosaic is the mean of the four same-colour samples it stands for:
// a pattern of flat colours comes out the same, in the same places of the pattern, over an
// active area of every whole 4×4 block of the full one, wherever that starts: the thumbnail
// made from it has the full decode's shape.
TEST_F(RawDecoderDng, HalfSizeKeepsThePatternAndItsLevels) {
  struct Case {
    uint32_t left, top, w, h;  // the DNG's active area starts at (left, top) and runs to its end
  };
  // LibRaw moves an odd edge of the active area to the next even column or row. The last, an
  // active area of 64 × 48 two samples into the frame, lost a block each way when the blocks
  // were counted from the frame's corner.
  for (const Case& c : {Case{0, 0, 64, 48}, Case{1, 1, 64, 48}, Case{4, 2, 64, 48},
                        Case{6, 3, 64, 48}, Case{2, 2, 66, 50}}) {
    SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " " << c.w << "×" << c.h);
    MarginDng dng;
    dng.left = c.left;
    dng.top = c.top;
    dng.w = c.w;
    dng.h = c.h;
    dng.blackLevel = 200;
    writeFile(dir / "odd.dng", dng.build());
    const auto full = RawDecoder::decode(dir / "odd.dng");
    const auto half = RawDecoder::decode(dir / "odd.dng", RawDecoder::Size::half);
    EXPECT_EQ(half->width, full->width / 4 * 2);
    EXPECT_EQ(half->height, full->height / 4 * 2);
    EXPECT_LE(half->left + half->width, half->rawWidth);
    EXPECT_LE(half->top + half->height, half->rawHeight);
    ASSERT_EQ(half->data.size(), size_t(half->rawWidth * half->rawHeight));
    EXPECT_EQ(half->black, full->black);
    EXPECT_EQ(half->white, full->white);
    EXPECT_EQ(half->camXYZ, full->camXYZ);
    EXPECT_FALSE(half->fromPixels);
    for (int64_t y = half->top; y < half->top + half->height; ++y) {
      for (int64_t x = half->left; x < half->left + half->width; ++x) {
        const uint16_t v = half->data[size_t(y * half->rawWidth + x)];
        // Red where the pattern says red.
        ASSERT_EQ(v, half->colorAt(x, y) == 0 ? dng.red : dng.other) << x << "," << y;
      }
    }
  }
}

// A linear DNG's picture is halved as well: a mosaic of its own size instead of twice it, the
// same scene in it.
TEST(RawDecoderFixtures, HalfSizeOfALinearDng) {
  ZUN_REQUIRE_FIXTURES();
  const auto file = fixture("raw/canon-eos-6d_acr-lossy-linear.dng");
  const auto full = RawDecoder::decode(file);
  const auto half = RawDecoder::decode(file, RawDecoder::Size::half);
  EXPECT_EQ(half->rawWidth, 1224);
  EXPECT_EQ(half->rawHeight, 816);
  EXPECT_TRUE(half->fromPixels);
  EXPECT_EQ(half->cfa, full->cfa);
  for (const auto& [fx, fy] : {std::pair{0.25, 0.25}, {0.5, 0.5}, {0.75, 0.4}}) {
    const auto a = full->cameraRGB(fx, fy, 24), b = half->cameraRGB(fx, fy, 12);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[size_t(c)], a[size_t(c)], 0.01) << fx << "," << fy;
  }
}

}  // namespace
