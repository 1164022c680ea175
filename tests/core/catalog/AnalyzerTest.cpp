/*
 * Exercises the photo analysis on pictures drawn in memory and on decoded fixture files. The early
 * tests pin single rules: the closed-eye ratio, which detected faces count, the sharpness measure,
 * the archived print format and the mapping of cascade hits. The later ones run whole analyses,
 * also from several threads at once, and check that print distances keep burst frames below 12 and
 * different pictures above it. Cases sit in tables whose label or input is printed on failure. The
 * last test reads analysis records from JSON and writes them back.
 */
#include "catalog/Analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "catalog/PhotoAnalysis.h"
#include "raw/ImageDecode.h"
#include "raw/RawFile.h"
#include "support/Fixtures.h"
#include "support/Json.h"

using namespace ZunCore;
using namespace zuntest;
namespace A = ZunCore::Analyzer;

namespace {

Bitmap filled(int width, int height, uint8_t grey) {
  Bitmap b = Bitmap::rgba8(width, height);
  // The fourth byte of a pixel is alpha and stays at 255, so only the three colour bytes take the
  // grey.
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = (i % 4 == 3) ? 255 : grey;
  return b;
}

// Fine black and white stripes one pixel wide: as sharp as a picture gets.
Bitmap stripes(int width, int height) {
  Bitmap b = Bitmap::rgba8(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = b.row(y) + 4 * x;
      // Integer division groups pixels by four, which gives a checkerboard of 4 × 4 squares: (3,
      // 0) is black, (4, 0) white and (4, 4) black again.
      p[0] = p[1] = p[2] = ((x / 4 + y / 4) % 2) ? 255 : 0;
      p[3] = 255;
    }
  }
  return b;
}

// The points span 0.3 across and 0.01 up, a ratio of about 0.03, well under the 0.15 that counts
// as closed. openEye spans 0.3 by 0.2, about 0.67, and is clearly open.
std::vector<A::Point> flatEye() {
  return {{0.1, 0.5}, {0.2, 0.5}, {0.3, 0.51}, {0.4, 0.5}};
}
std::vector<A::Point> openEye() {
  return {{0.1, 0.4}, {0.4, 0.4}, {0.4, 0.6}, {0.1, 0.6}};
}

// The box is square and its bottom edge is fixed at 0.2, so a test varies only position, width and
// eyes. An eye left out stays absent, which is not the same as a closed one.
A::DetectedFace face(double x, double width, std::optional<std::vector<A::Point>> left = {},
                     std::optional<std::vector<A::Point>> right = {}) {
  return {x, 0.2, width, width, std::move(left), std::move(right)};
}

}  // namespace

TEST(Analyzer, EyeClosedRule) {
  struct Case {
    const char* what;
    std::vector<A::Point> points;
    bool closed;
  };
  // Closed means height divided by width is strictly below 0.15, given at least four points and
  // some width. Three points in a flat line would pass the ratio, yet they read as not closed, as
  // does a shape with no width to divide by.
  const Case cases[] = {
      {"a flat line of four points", flatEye(), true},
      {"an open eye", openEye(), false},
      {"three points are never enough", {{0, 0.5}, {0.5, 0.5}, {1, 0.5}}, false},
      {"all points on one x (no width)", {{0.3, 0.5}, {0.3, 0.5}, {0.3, 0.5}, {0.3, 0.5}}, false},
      {"height just under 0.15 of the width", {{0, 0}, {1, 0}, {0.5, 0.149}, {0.2, 0}}, true},
      {"height exactly 0.15 of the width", {{0, 0}, {1, 0}, {0.5, 0.15}, {0.2, 0}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(A::eyeClosed(c.points), c.closed) << c.what;
}

TEST(Analyzer, CountingRulesOverDetectedFaces) {
  const Bitmap image = stripes(200, 100);
  struct Case {
    const char* what;
    std::vector<A::DetectedFace> faces;
    // The trailing underscore keeps the expected count apart from the list of input faces above
    // it.
    int64_t faces_, eyesClosed;
    double largest;
  };
  // Two width limits are at work: 0.029 is dropped and 0.04 counts as a face, but closed eyes
  // count only from somewhere above 0.04 up to 0.05. Both eyes must be present and closed. In the
  // row of three, 0.1 and 0.3 count and 0.02 does not, giving two faces, one of them with closed
  // eyes, and 0.3 as the widest.
  const Case cases[] = {
      {"no faces", {}, 0, 0, 0},
      {"0.029 wide counts nowhere", {face(0.1, 0.029, flatEye(), flatEye())}, 0, 0, 0},
      {"0.04 wide with closed eyes counts as a face only",
       {face(0.1, 0.04, flatEye(), flatEye())},
       1,
       0,
       0.04},
      {"0.05 wide with closed eyes", {face(0.1, 0.05, flatEye(), flatEye())}, 1, 1, 0.05},
      {"left closed, right open", {face(0.1, 0.2, flatEye(), openEye())}, 1, 0, 0.2},
      {"left open, right closed", {face(0.1, 0.2, openEye(), flatEye())}, 1, 0, 0.2},
      {"no landmarks", {face(0.1, 0.2)}, 1, 0, 0.2},
      {"only one eye region", {face(0.1, 0.2, flatEye())}, 1, 0, 0.2},
      {"widest of three, one too narrow",
       {face(0.0, 0.1), face(0.3, 0.02), face(0.5, 0.3, flatEye(), flatEye())},
       2,
       1,
       0.3},
      {"a NaN width is skipped", {face(0.1, std::nan(""), flatEye(), flatEye())}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const PhotoAnalysis a = A::analyze(image, c.faces);
    EXPECT_EQ(a.faces, c.faces_) << c.what;
    EXPECT_EQ(a.eyesClosed, c.eyesClosed) << c.what;
    EXPECT_DOUBLE_EQ(a.largestFace, c.largest) << c.what;
    // Sharpness is measured on the widest counted face, so with no counted face it must be absent
    // rather than 0.
    EXPECT_EQ(a.faceSharpness.has_value(), c.largest > 0) << c.what;
    EXPECT_TRUE(a.featurePrint.has_value()) << c.what;
  }
}

TEST(Analyzer, WidestFaceIsTheFirstOfEqualWidthsAndItsCropIsMeasured) {
  // Left half uniform grey, right half stripes; two faces of equal width, one in each half.
  Bitmap image = stripes(400, 200);
  for (int y = 0; y < 200; ++y) {
    // Three bytes are filled per pixel, which leaves alpha as it was.
    for (int x = 0; x < 200; ++x) std::fill_n(image.row(y) + 4 * x, 3, uint8_t(128));
  }
  // On 400 columns the boxes cover 40 to 140 and 240 to 340, both well away from the border at
  // 200, so neither crop mixes the two halves.
  const A::DetectedFace grey = face(0.1, 0.25), sharp = face(0.6, 0.25);
  const std::vector<A::DetectedFace> greyFirst{grey, sharp}, sharpFirst{sharp, grey};
  const PhotoAnalysis a = A::analyze(image, greyFirst);
  ASSERT_TRUE(a.faceSharpness);
  EXPECT_EQ(*a.faceSharpness, 0);  // the uniform grey crop
  const PhotoAnalysis b = A::analyze(image, sharpFirst);
  ASSERT_TRUE(b.faceSharpness);
  EXPECT_GT(*b.faceSharpness, 10);
  // A box wholly outside the picture has no crop, so no sharpness, but still counts.
  const std::vector<A::DetectedFace> outside{{1.5, 1.5, 0.2, 0.2, {}, {}}};
  const PhotoAnalysis c = A::analyze(image, outside);
  EXPECT_EQ(c.faces, 1);
  EXPECT_FALSE(c.faceSharpness);
}

TEST(Analyzer, LaplacianVariance) {
  struct Size {
    int w, h, gw, gh;
  };
  // The width becomes 160 and the height follows the proportions, but not below 16: 2000 × 100
  // would give 8 and is raised to 16. A width of 0 is taken as 1, hence 160 × 50 = 8000.
  const Size sizes[] = {{2000, 100, 160, 16},
                        {320, 240, 160, 120},
                        {100, 1000, 160, 1600},
                        {0, 50, 160, 8000},
                        {50, 0, 160, 16}};
  for (const Size& s : sizes) {
    const A::GreySize g = A::laplacianSize(s.w, s.h);
    EXPECT_EQ(g.width, s.gw) << s.w << "x" << s.h;
    EXPECT_EQ(g.height, s.gh) << s.w << "x" << s.h;
  }
  EXPECT_EQ(A::laplacianVariance(filled(300, 200, 77)), 0);
  EXPECT_EQ(A::laplacianVariance(Bitmap{}), 0);
  // A bitmap that claims more rows than its buffer holds is not read.
  Bitmap broken = filled(10, 10, 1);
  broken.height = 1000;
  EXPECT_EQ(A::laplacianVariance(broken), 0);
  // Sharp detail measures high; the same detail blurred by a 4× downscale-upscale, lower.
  const double sharp = A::laplacianVariance(stripes(160, 120));
  EXPECT_GT(sharp, 100);
  // The 40 × 30 picture is also measured at 160 × 120, so its 4-pixel squares grow to 16 pixels
  // and leave fewer edges in the same area.
  EXPECT_LT(A::laplacianVariance(stripes(40, 30)), sharp);
}

TEST(Analyzer, PrintsArchiveAndCompare) {
  const auto print = A::featurePrint(stripes(120, 80));
  ASSERT_TRUE(print);
  ASSERT_EQ(print->size(), A::featurePrintLength);
  const std::vector<uint8_t> bytes = A::archivePrint(*print);
  EXPECT_EQ(A::unarchivePrint(bytes), print);
  EXPECT_EQ(A::distance(bytes, bytes), 0.0f);
  EXPECT_FALSE(A::featurePrint(Bitmap{}));

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> otherRevision = bytes, shortened = bytes, trailing = bytes, magic = bytes;
  // The revision is held at byte 4, after the magic, so one changed byte is enough for the print
  // to be refused.
  otherRevision[4] = uint8_t(A::featurePrintRevision + 1);
  // Four bytes are one float, so what is left is still whole floats and only the length gives it
  // away.
  shortened.resize(shortened.size() - 4);
  trailing.push_back(0);
  magic[0] = 'X';
  const Bad bad[] = {{"empty", {}},
                     {"no print at all", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
                     {"another revision", otherRevision},
                     {"one float short", shortened},
                     {"a trailing byte", trailing},
                     {"another magic", magic}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(A::unarchivePrint(b.bytes)) << b.what;
    // An unreadable print on either side makes the distance absent, so it can't be mistaken for a
    // distance of 0, which means equal.
    EXPECT_FALSE(A::distance(b.bytes, bytes)) << b.what;
    EXPECT_FALSE(A::distance(bytes, b.bytes)) << b.what;
  }
  // Numbers that give no finite distance give 0, not absent.
  std::vector<float> huge(A::featurePrintLength, 3e38f);
  EXPECT_EQ(A::distance(A::archivePrint(huge), bytes), 0.0f);
}

TEST(Analyzer, CascadeHitsBecomeBoxesAndEyeRegions) {
  // A 100 × 100 face at (50, 20) in a 400 × 200 image.
  const A::PixelRect faceBox{50, 20, 100, 100};
  // The false says the eyes were not searched for, so both stay absent and can't count as closed.
  // The box is divided by the image size: 50 / 400 = 0.125 across, and (200 - 120) / 200 = 0.4 up
  // from the bottom.
  const A::DetectedFace unsearched = A::faceFromCascade(faceBox, {}, false, 400, 200);
  EXPECT_DOUBLE_EQ(unsearched.x, 0.125);
  EXPECT_DOUBLE_EQ(unsearched.y, 0.4);  // bottom at row 120 of 200, measured from below
  EXPECT_DOUBLE_EQ(unsearched.width, 0.25);
  EXPECT_DOUBLE_EQ(unsearched.height, 0.5);
  EXPECT_FALSE(unsearched.leftEye);
  EXPECT_FALSE(unsearched.rightEye);

  // Eye hits are measured from the face box's own corner, not the image's. These are centred at
  // about (27, 36) and (72, 37) in a box of 100, one in each upper half.
  const A::PixelRect bothEyes[] = {{15, 25, 25, 22}, {60, 26, 24, 22}};
  const A::DetectedFace open = A::faceFromCascade(faceBox, bothEyes, true, 400, 200);
  ASSERT_TRUE(open.leftEye && open.rightEye);
  EXPECT_FALSE(A::eyeClosed(*open.leftEye));
  EXPECT_FALSE(A::eyeClosed(*open.rightEye));

  // No eye found on the right side: that eye reads as closed, the left stays open.
  const A::PixelRect leftOnly[] = {{15, 25, 25, 22}};
  const A::DetectedFace wink = A::faceFromCascade(faceBox, leftOnly, true, 400, 200);
  EXPECT_FALSE(A::eyeClosed(*wink.leftEye));
  // After a search, a missing hit gives a flat region instead of an absent one. That is what lets
  // a face with no eye hits count as closed.
  EXPECT_TRUE(A::eyeClosed(*wink.rightEye));

  // A hit on the mouth is no eye: both read as closed.
  const A::PixelRect mouth[] = {{35, 75, 30, 15}};
  // This hit is centred at (50, 82), far below where the eyes of a face lie.
  const A::DetectedFace shut = A::faceFromCascade(faceBox, mouth, true, 400, 200);
  EXPECT_TRUE(A::eyeClosed(*shut.leftEye));
  EXPECT_TRUE(A::eyeClosed(*shut.rightEye));
  const std::vector<A::DetectedFace> faces{shut};
  // The face is 0.25 wide, enough for its eyes to count, so the flat regions carry through to the
  // total.
  EXPECT_EQ(A::analyze(stripes(400, 200), faces).eyesClosed, 1);
}

TEST(Analyzer, PictureWithoutFacesStillGetsItsPrint) {
  const PhotoAnalysis a = A::analyze(stripes(300, 200));
  // The result's own print goes into the expected record, so this line checks only the other
  // fields; the print is checked below.
  EXPECT_EQ(a, (PhotoAnalysis{0, 0, std::nullopt, 0, a.featurePrint}));
  ASSERT_TRUE(a.featurePrint);
  EXPECT_TRUE(A::unarchivePrint(*a.featurePrint));
  // And an empty image gives the default record.
  EXPECT_EQ(A::analyze(Bitmap{}), PhotoAnalysis{});
}

TEST(Analyzer, SeveralPhotosAtOnceGiveWhatOneAtATimeGives) {
  const std::vector<Bitmap> images{stripes(320, 200), filled(200, 300, 40), quadrants(256, 256)};
  std::vector<PhotoAnalysis> alone;
  for (const Bitmap& b : images) alone.push_back(A::analyze(b));
  // Sized before the threads start, so each thread appends to its own element and needs no lock.
  // The images are shared but only read.
  std::vector<std::vector<PhotoAnalysis>> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (const Bitmap& b : images) got[t].push_back(A::analyze(b));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& results : got) {
    // Each thread stores three rounds in image order, so result i belongs to image i % 3: result 7
    // is the second image.
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], alone[i % images.size()]);
  }
}

// ---------------------------------------------------------------------------------------------
// The burst threshold of 12 separates frames of one burst from different pictures

namespace {

// A rendered file is decoded from its own bytes; otherwise the embedded JPEG is used, the full one
// before the preview. No JPEG or a failed decode gives an empty bitmap, which the caller must
// check.
Bitmap decodeFixture(const std::string& relative) {
  const auto file = fixture(relative);
  const RawMeta meta = RawFile::readMeta(file);
  std::vector<uint8_t> jpeg;
  if (RawFile::isRendered(file)) {
    jpeg = readFile(file);
  } else {
    const auto& at = meta.full ? meta.full : meta.preview;
    if (!at) return {};
    jpeg = RawFile::jpegData(file, *at);
  }
  return ImageDecode::cgImage(jpeg, 512, meta.orientation).value_or(Bitmap{});
}

// A window of `keep` of the picture, its centre moved by (dx, dy) of the picture's size,
// brought back to the full size; exposure times 2^ev in linear light; Gaussian noise.
Bitmap burstFrame(const Bitmap& src, double keep, double dx, double dy, double ev, double noise,
                  unsigned seed) {
  Bitmap out = Bitmap::rgba8(src.width, src.height);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0, noise);
  const double gain = std::pow(2.0, ev);
  const double w = src.width * keep, h = src.height * keep;
  // A keep of 0.9 leaves a margin of 5 % on each side, so a shift of 3 % stays inside the picture.
  // For 400 columns the window is 360 wide and starts at 20 + 12 = 32.
  const double x0 = (src.width - w) / 2 + dx * src.width,
               y0 = (src.height - h) / 2 + dy * src.height;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int sx = std::clamp(int(x0 + (x + 0.5) * w / out.width), 0, src.width - 1);
      const int sy = std::clamp(int(y0 + (y + 0.5) * h / out.height), 0, src.height - 1);
      const uint8_t* s = src.pixel(sx, sy);
      uint8_t* d = out.row(y) + 4 * x;
      for (int c = 0; c < 3; ++c) {
        // Exposure multiplies light, so the value is taken out of its 2.2 gamma first and put back
        // after, with anything past white clipped. A third of a stop brighter turns 128 into about
        // 142.
        const double linear = std::pow(s[c] / 255.0, 2.2) * gain;
        const double v = 255 * std::pow(std::min(linear, 1.0), 1 / 2.2) + (noise ? gauss(rng) : 0);
        // Noise can push a value below 0 or above 255, and without the clamp the cast would wrap
        // it round.
        d[c] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
      }
      d[3] = 255;
    }
  }
  return out;
}

// The bitmap must not be empty: featurePrint then gives nothing, and there would be no value to
// dereference.
std::vector<uint8_t> printOf(const Bitmap& b) {
  return A::archivePrint(*A::featurePrint(b));
}

}  // namespace

TEST(AnalyzerCalibration, BurstFramesFallBelowTwelveAndDifferentPhotosAbove) {
  ZUN_REQUIRE_FIXTURES();
  const char* files[] = {"raw/canon-eos-30d_IMG_5952.CR2", "jpeg/canon-eos-20d_downscaled.jpg",
                         "jpeg/canon-powershot-sx60hs_hdr_NO.jpg", "heif/iphone-xr_IMG_3578.heic"};
  std::vector<Bitmap> photos;
  for (const char* f : files) {
    photos.push_back(decodeFixture(f));
    ASSERT_FALSE(photos.back().empty()) << f;
  }
  std::vector<std::vector<uint8_t>> base;
  // The reference frames use the same 0.9 window as the moved ones, so the distance comes from the
  // change alone and not from a different crop.
  for (const Bitmap& p : photos) base.push_back(printOf(burstFrame(p, 0.9, 0, 0, 0, 0, 1)));

  struct Frame {
    const char* what;
    double dx, dy, ev, noise, keep;
  };
  // Zooming in 4 % narrows the window to 0.9 × 0.96 = 0.864.
  const Frame frames[] = {{"moved 3 % sideways", 0.03, 0, 0, 0, 0.9},
                          {"moved 3 % on both axes", 0.03, 0.03, 0, 0, 0.9},
                          {"zoomed in 4 %", 0, 0, 0, 0, 0.864},
                          {"a third of a stop brighter", 0, 0, 1.0 / 3, 0, 0.9},
                          {"a third of a stop darker", 0, 0, -1.0 / 3, 0, 0.9},
                          {"noise of 6 levels", 0, 0, 0, 6, 0.9},
                          {"moved, darker and noisy", 0.02, 0.01, -0.25, 4, 0.9}};
  for (size_t i = 0; i < photos.size(); ++i) {
    for (const Frame& f : frames) {
      const auto d = A::distance(
          base[i], printOf(burstFrame(photos[i], f.keep, f.dx, f.dy, f.ev, f.noise, 7)));
      ASSERT_TRUE(d);
      EXPECT_LT(*d, 12) << files[i] << ": " << f.what;
    }
    // Starting at i + 1 compares each pair once: four photos give six pairs.
    for (size_t j = i + 1; j < photos.size(); ++j) {
      const auto d = A::distance(base[i], base[j]);
      ASSERT_TRUE(d);
      EXPECT_GT(*d, 12) << files[i] << " vs " << files[j];
    }
  }
}

TEST(PhotoAnalysisJson, RequiredAndOptionalKeys) {
  struct Case {
    const char* text;
    std::optional<PhotoAnalysis> expected;
  };
  // One missing required key, a count that is not whole or a bad print refuses the entire record.
  // The text AQL6 is base64 for the bytes 1, 2 and 250.
  const Case cases[] = {
      {R"({"faces":2,"eyesClosed":1,"largestFace":0.25})",
       PhotoAnalysis{2, 1, std::nullopt, 0.25, std::nullopt}},
      {R"({"faces":1,"eyesClosed":0,"largestFace":0.1,"faceSharpness":41.5,"featurePrint":"AQL6"})",
       PhotoAnalysis{1, 0, 41.5, 0.1, std::vector<uint8_t>{1, 2, 250}}},
      {R"({"faces":1,"eyesClosed":0})", std::nullopt},
      {R"({"faces":1.5,"eyesClosed":0,"largestFace":0})", std::nullopt},
      {R"({"faces":1,"eyesClosed":0,"largestFace":0,"featurePrint":"not base64!"})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    PhotoAnalysis got;
    const bool ok = fromJson(json::parse(c.text), got);
    EXPECT_EQ(ok, c.expected.has_value()) << c.text;
    if (ok && c.expected) {
      EXPECT_EQ(got, *c.expected) << c.text;
      // Writing the record back must give the same JSON, so an absent optional leaves its key out
      // instead of writing null.
      EXPECT_EQ(json(got), json::parse(c.text)) << c.text;
    }
  }
}
