/*
 * Exercises the filling of retouch spots on synthetic raw mosaics, from the stroke to the samples
 * written back. The usual path is a mosaic from spotMosaic, a patch of bytes from generate, and
 * blit writing that patch into a copy of the samples, which is then compared with the untouched
 * original. Hand-built patches go straight to blit or readPatch, to show what those refuse.
 * Retouch carries state between calls, namely the last error and whether a model is usable, so
 * checks on either depend on the calls before them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Fixtures.h"
#include "RetouchTestSupport.h"
#include "retouch/Retouch.h"

using namespace ZunCore;

namespace {

// Builds a patch by hand: a 16-byte header holding x, y, w and h as little-endian 32-bit integers,
// then the samples, low byte first. The sample count isn't tied to w × h, and `extra` appends zero
// bytes, so a header can be made to disagree with the length that follows it.
std::vector<uint8_t> patchOf(int32_t x, int32_t y, int32_t w, int32_t h,
                             const std::vector<uint16_t>& samples, size_t extra = 0) {
  std::vector<uint8_t> out;
  for (int32_t v : {x, y, w, h}) {
    // The cast to unsigned comes before the shift, so a negative x is stored as its two's
    // complement: -1 becomes four 0xFF bytes.
    for (int b = 0; b < 4; ++b) out.push_back(uint8_t(uint32_t(v) >> (8 * b)));
  }
  for (uint16_t s : samples) {
    out.push_back(uint8_t(s & 0xFF));
    out.push_back(uint8_t(s >> 8));
  }
  out.resize(out.size() + extra, 0);
  return out;
}

// u and v are fractions of the active width and height, and the radius is a fraction of the longer
// side: 16.0 / 1400 on a 1400 × 1000 photo is a brush of 16 samples.
RetouchSpot dotAt(double u, double v, double radius) {
  return RetouchSpot({{u, v}}, radius);
}

// Mean and largest deviation from `level` of one colour's samples inside a disc of the active
// area.
struct DiscStats {
  double mean = 0;
  double worst = 0;
};

// cx, cy and radius are in samples of the active area, while `data` is the whole mosaic, so left
// and top are added before the colour lookup and the indexing. Distances are taken from sample
// centres, hence the 0.5.
DiscStats discStats(const RawImage& raw, const std::vector<uint16_t>& data, double cx, double cy,
                    double radius, int colour, double level) {
  DiscStats s;
  int n = 0;
  for (int64_t y = 0; y < raw.height; ++y) {
    for (int64_t x = 0; x < raw.width; ++x) {
      if (std::hypot(double(x) + 0.5 - cx, double(y) + 0.5 - cy) > radius) continue;
      if (raw.colorAt(raw.left + x, raw.top + y) != colour) continue;
      const double v = data[size_t((raw.top + y) * raw.rawWidth + raw.left + x)];
      s.mean += v;
      s.worst = std::max(s.worst, std::fabs(v - level));
      ++n;
    }
  }
  // With no sample of that colour in the disc this divides 0 by 1, so the mean is 0 instead of
  // NaN.
  s.mean /= std::max(n, 1);
  return s;
}

// Distance from the centre of active sample (x, y) to the segment a–b, in samples.
double segmentDistance(int64_t x, int64_t y, double ax, double ay, double bx, double by) {
  // The ends must differ, since their squared distance is the divisor. Clamping t makes the ends
  // round: for a = (80, 300) and b = (720, 300), sample (0, 300) projects before a, so t becomes 0
  // and the distance is measured to a itself.
  const double px = double(x) + 0.5 - ax, py = double(y) + 0.5 - ay;
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - t * dx, py - t * dy);
}

}  // namespace

TEST(Retouch, BlitAcceptsOnlyAPatchOfExactLengthInsideTheMosaic) {
  // Six active samples and a margin of 2 make rows of 8. Patch coordinates count from the corner
  // of the whole mosaic, margin included.
  const auto raw = zuntest::spotMosaic(6, 6, zuntest::flatGrey, 2);
  const std::vector<uint16_t> four{1, 2, 3, 4};
  struct Case {
    const char* what;
    std::vector<uint8_t> patch;
    bool accepted;
  };
  // A 2 × 2 patch needs 16 + 2 · 4 = 24 bytes. At x = 7 it would end at column 9 of 8, and y = 7
  // does the same downwards. In the last case x + w is already beyond a 32-bit integer, so bounds
  // worked out in that width would wrap.
  const Case cases[] = {
      {"2 × 2 in 24 bytes", patchOf(3, 5, 2, 2, four), true},
      {"2 × 2 claimed in 16 bytes", patchOf(3, 5, 2, 2, {}), false},
      {"one byte too many", patchOf(3, 5, 2, 2, four, 1), false},
      {"shorter than a header", std::vector<uint8_t>(15, 0), false},
      {"negative x", patchOf(-1, 5, 2, 2, four), false},
      {"past the right edge", patchOf(7, 5, 2, 2, four), false},
      {"past the bottom", patchOf(3, 7, 2, 2, four), false},
      {"zero width", patchOf(3, 5, 0, 2, {}), false},
      {"overflowing size", patchOf(1, 1, 0x7FFFFFFF, 0x7FFFFFFF, four), false},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> mosaic = raw->data;
    EXPECT_EQ(Retouch::blit(c.patch, mosaic, *raw), c.accepted) << c.what;
    if (c.accepted) {
      // Samples run row by row: 1 and 2 land in row 5, 3 and 4 in row 6, both from column 3.
      EXPECT_EQ(mosaic[size_t(5 * 8 + 3)], 1);
      EXPECT_EQ(mosaic[size_t(5 * 8 + 4)], 2);
      EXPECT_EQ(mosaic[size_t(6 * 8 + 3)], 3);
      EXPECT_EQ(mosaic[size_t(6 * 8 + 4)], 4);
      // Putting the four originals back lets one comparison serve both outcomes: an accepted patch
      // changed nothing else, and a refused one wrote nothing, not even in part.
      mosaic[size_t(5 * 8 + 3)] = raw->data[size_t(5 * 8 + 3)];
      mosaic[size_t(5 * 8 + 4)] = raw->data[size_t(5 * 8 + 4)];
      mosaic[size_t(6 * 8 + 3)] = raw->data[size_t(6 * 8 + 3)];
      mosaic[size_t(6 * 8 + 4)] = raw->data[size_t(6 * 8 + 4)];
    }
    EXPECT_EQ(mosaic, raw->data) << c.what;
  }
}

TEST(Retouch, APatchRepeatsTheMosaicWhereTheStrokeHasNoWeight) {
  const auto raw = zuntest::spotMosaic(900, 800, zuntest::textured);
  const RetouchSpot spot = dotAt(0.4, 0.55, 0.02);
  const auto patch = Retouch::generate(*raw, raw->data, spot, 1600, 1, false);
  ASSERT_TRUE(patch);
  const auto head = zuntest::headerOf(*patch);
  // The loop below indexes the bytes by the header's size, so the length has to be settled first.
  ASSERT_EQ(patch->size(), 16 + 2 * size_t(head.w) * size_t(head.h));
  // Counted so that a patch merely copying the mosaic doesn't pass.
  int changedInside = 0;
  for (int32_t i = 0; i < head.h; ++i) {
    for (int32_t k = 0; k < head.w; ++k) {
      const int64_t x = head.x + k, y = head.y + i;
      const size_t at = 16 + 2 * size_t(i * head.w + k);
      const uint16_t sample = uint16_t((*patch)[at] | (*patch)[at + 1] << 8);
      const uint16_t original = raw->data[size_t(y * raw->rawWidth + x)];
      // The patch is a rectangle around a round brush, so its corners carry samples the stroke
      // doesn't reach. outsideDisc wants active coordinates, hence the margin is taken off again.
      if (zuntest::outsideDisc(*raw, spot, x - raw->left, y - raw->top)) {
        ASSERT_EQ(sample, original) << x << ", " << y;
      } else if (sample != original) {
        ++changedInside;
      }
    }
  }
  EXPECT_GT(changedInside, 0);
}

TEST(Retouch, TheSameSpotGetsTheSameNoise) {
  // A camera whose noise model is known, so synthetic grain is added.
  const auto raw = zuntest::spotMosaic(1000, 800, zuntest::flatGrey, 4, "Canon EOS R5");
  for (bool neutral : {false, true}) {
    const RetouchSpot spot = dotAt(0.5, 0.5, 0.03);
    RetouchSpot twin = spot;
    // The twin keeps the stroke and radius, so a difference in its patch can come only from the
    // id.
    twin.id = UUID::random();
    const auto a = Retouch::generate(*raw, raw->data, spot, 3200, 1, neutral);
    const auto b = Retouch::generate(*raw, raw->data, spot, 3200, 1, neutral);
    const auto c = Retouch::generate(*raw, raw->data, twin, 3200, 1, neutral);
    // Grain amount 0 instead of 1. Without this comparison the equal patches above could simply
    // hold no noise at all.
    const auto quiet = Retouch::generate(*raw, raw->data, spot, 3200, 0, neutral);
    ASSERT_TRUE(a && b && c && quiet);
    EXPECT_EQ(*a, *b) << neutral;
    EXPECT_NE(*a, *c) << "the noise follows the spot's identity; " << neutral;
    EXPECT_NE(*a, *quiet) << neutral;
  }
}

TEST(Retouch, TheFillRemovesABrightDiscOnAFlatArea) {
  // Photos larger and smaller than the network's picture: the crop is taken at full resolution
  // around the hole, or upsampled from the whole photo.
  struct Case {
    int64_t w, h;
    double u, v;
  };
  // The third case puts the centre at (24, 27), so a brush of 16 samples comes within 8 of the
  // left edge and 11 of the top.
  for (const Case& c :
       {Case{1400, 1000, 0.3, 0.6}, Case{500, 330, 0.5, 0.5}, Case{1200, 900, 0.02, 0.03}}) {
    const double cx = c.u * double(c.w), cy = c.v * double(c.h);
    const auto raw = zuntest::spotMosaic(c.w, c.h, [&](int colour, int64_t x, int64_t y) {
      const bool inDisc = std::hypot(double(x) + 0.5 - cx, double(y) + 0.5 - cy) < 12;
      return inDisc ? uint16_t(3900) : zuntest::flatGrey(colour, x, y);
    });
    // The brush of 16 samples covers the bright disc of 12 with room to spare. The statistics
    // below use 14, which takes in the disc and a ring around it but stays off the brush's edge.
    const RetouchSpot spot = dotAt(c.u, c.v, 16.0 / double(std::max(c.w, c.h)));
    std::vector<uint16_t> mosaic = raw->data;
    Retouch::Method method = Retouch::Method::none;
    const auto patch = Retouch::generate(*raw, raw->data, spot, 100, 1, false, &method);
    ASSERT_TRUE(patch) << c.w << " × " << c.h << ": " << Retouch::lastError();
    // With a model at hand the method isn't pinned down; without one only the classical fill can
    // have made the patch.
    if (!Retouch::available()) {
      EXPECT_EQ(method, Retouch::Method::classical);
    }
    ASSERT_TRUE(Retouch::blit(*patch, mosaic, *raw, spot));
    for (int colour : {0, 1, 2}) {
      const double level = zuntest::flatGrey(colour, 0, 0);
      const auto s = discStats(*raw, mosaic, cx, cy, 14, colour, level);
      // The mean catches a fill that is too bright, too dark or tinted. The worst sample catches a
      // remnant of the disc that the mean would average away.
      EXPECT_NEAR(s.mean, level, 0.03 * level) << c.w << " × " << c.h << " colour " << colour;
      EXPECT_LT(s.worst, 0.12 * level) << c.w << " × " << c.h << " colour " << colour;
    }
  }
}

// A stroke drawn back and forth thousands of times over one line weighs the photo as that
// line does (to within a sample at the brush's edge), however the work of weighing it is
// bounded.
TEST(Retouch, AStrokeRetracedThousandsOfTimesFillsLikeTheLineItself) {
  const int64_t w = 800, h = 600;
  const double ax = 0.1 * w, ay = 0.5 * h, bx = 0.9 * w, by = 0.5 * h;
  const auto raw = zuntest::spotMosaic(w, h, [&](int colour, int64_t x, int64_t y) {
    return segmentDistance(x, y, ax, ay, bx, by) < 4 ? uint16_t(3900)
                                                     : zuntest::flatGrey(colour, x, y);
  });
  const double radius = 16.0 / double(w);
  // The brush is 16 samples in radius and its soft edge ends at 1.3 times that, 20.8. The checks
  // below leave two samples of slack on either side of this edge.
  const double r = 16, reach = 16 + 4.8;
  std::vector<std::vector<double>> back;
  // Alternates between the two ends, so each new point adds another pass over the same line.
  for (int i = 0; i < int(Retouch::kMaxPoints); ++i) {
    back.push_back(i % 2 == 0 ? std::vector<double>{0.1, 0.5} : std::vector<double>{0.9, 0.5});
  }
  const RetouchSpot line({{0.1, 0.5}, {0.9, 0.5}}, radius);
  const RetouchSpot retraced(back, radius);
  const auto once = Retouch::generate(*raw, raw->data, line, 100, 1, false);
  const auto patch = Retouch::generate(*raw, raw->data, retraced, 100, 1, false);
  ASSERT_TRUE(once && patch) << Retouch::lastError();
  const auto head = zuntest::headerOf(*patch);
  const auto onceHead = zuntest::headerOf(*once);
  // Retracing must not widen or shift the area the patch covers.
  EXPECT_EQ(std::tie(head.x, head.y, head.w, head.h),
            std::tie(onceHead.x, onceHead.y, onceHead.w, onceHead.h));

  std::vector<uint16_t> mosaic = raw->data;
  ASSERT_TRUE(Retouch::blit(*patch, mosaic, *raw, retraced));
  int64_t filled = 0;
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const double d = segmentDistance(x, y, ax, ay, bx, by);
      const size_t at = size_t((raw->top + y) * raw->rawWidth + raw->left + x);
      if (d >= reach + 2) {
        ASSERT_EQ(mosaic[at], raw->data[at]) << x << ", " << y << " lies beyond the brush";
      } else if (d <= r - 2) {
        const int colour = raw->colorAt(raw->left + x, raw->top + y);
        const double level = zuntest::flatGrey(colour, 0, 0);
        ASSERT_LT(std::fabs(double(mosaic[at]) - level), 0.12 * level) << x << ", " << y;
        ++filled;
      }
    }
  }
  // The strip checked is about 640 long and 28 wide, some 18,000 samples, so this floor shows that
  // the level check really ran along the line.
  EXPECT_GT(filled, 10000);
}

// A model file that is found but does not load is no model: the hole gets the classical fill
// and the tool says the model is missing from then on.
TEST(Retouch, AModelThatDoesNotLoadLeavesTheHoleToTheClassicalFill) {
  zuntest::TempDir dir;
  const auto model = dir / "LaMa768.onnx";
  std::vector<uint8_t> noise(4096);
  // A fixed formula, so the file holds the same meaningless bytes on each run.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
  zuntest::writeFile(model, noise);
  // Points the data folder at a place the test never fills, so a model installed on this machine
  // can't stand in for the broken one.
  zuntest::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  zuntest::ScopedEnv lama("ZUN_LAMA_MODEL", model.string());
  ASSERT_TRUE(Retouch::available()) << "found, not yet tried";

  const int64_t w = 500, h = 330;
  const double cx = 250, cy = 165;
  const auto raw = zuntest::spotMosaic(w, h, [&](int colour, int64_t x, int64_t y) {
    const bool inDisc = std::hypot(double(x) + 0.5 - cx, double(y) + 0.5 - cy) < 12;
    return inDisc ? uint16_t(3900) : zuntest::flatGrey(colour, x, y);
  });
  const RetouchSpot spot = dotAt(0.5, 0.5, 16.0 / double(w));
  Retouch::Method method = Retouch::Method::none;
  const auto patch = Retouch::generate(*raw, raw->data, spot, 100, 1, false, &method);
  ASSERT_TRUE(patch) << Retouch::lastError();
  EXPECT_EQ(method, Retouch::Method::classical);
  // Finding the file was enough for a yes before; the failed load inside generate turns it into a
  // no. The reason stays in lastError although the patch itself succeeded.
  EXPECT_FALSE(Retouch::available());
  EXPECT_TRUE(Retouch::lastError().starts_with("compilar: ")) << Retouch::lastError();

  std::vector<uint16_t> mosaic = raw->data;
  ASSERT_TRUE(Retouch::blit(*patch, mosaic, *raw, spot));
  for (int colour : {0, 1, 2}) {
    const double level = zuntest::flatGrey(colour, 0, 0);
    const auto s = discStats(*raw, mosaic, cx, cy, 14, colour, level);
    EXPECT_NEAR(s.mean, level, 0.03 * level) << "colour " << colour;
  }
}

TEST(Retouch, HostileSpotsAndPhotosGiveNoPatchOrABoundedOne) {
  const auto raw = zuntest::spotMosaic(300, 200, zuntest::flatGrey);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    RetouchSpot spot;
    bool patch;
  };
  // The points sweep u from 0.2 to just under 0.8 a hundred times over at the same height.
  std::vector<std::vector<double>> many;
  for (int i = 0; i < 100000; ++i) many.push_back({0.2 + 0.6 * (i % 1000) / 1000.0, 0.5});
  // A spot is refused when no usable point remains, and 1e300 shows that being finite isn't
  // enough. One good point among bad ones still gives a patch, and so does a NaN or negative
  // radius.
  const Case cases[] = {
      {"no points", RetouchSpot({}, 0.05), false},
      {"only non-finite points", RetouchSpot({{nan, 0.5}, {0.5, inf}}, 0.05), false},
      {"three numbers to a point", RetouchSpot({{0.5, 0.5, 0.5}}, 0.05), false},
      {"far outside", RetouchSpot({{1e300, -1e300}}, 0.05), false},
      {"a finite point among others", RetouchSpot({{nan, nan}, {0.5, 0.5}}, 0.05), true},
      {"radius not a number", RetouchSpot({{0.5, 0.5}}, nan), true},
      {"negative radius", RetouchSpot({{0.5, 0.5}}, -3), true},
      // Nothing of the photo is left to fill from, but the network still fills.
      {"radius beyond the photo", RetouchSpot({{0.5, 0.5}}, 1e12), Retouch::available()},
      {"a hundred thousand points", RetouchSpot(many, 0.01), true},
  };
  for (const Case& c : cases) {
    const auto patch = Retouch::generate(*raw, raw->data, c.spot, 400, 1, false);
    EXPECT_EQ(patch.has_value(), c.patch) << c.what;
    if (patch) {
      const auto head = zuntest::headerOf(*patch);
      EXPECT_LE(head.w, raw->width) << c.what;
      EXPECT_LE(head.h, raw->height) << c.what;
      std::vector<uint16_t> mosaic = raw->data;
      // Acceptance by blit shows that the patch's length matches its header and that its rectangle
      // lies inside the mosaic.
      EXPECT_TRUE(Retouch::blit(*patch, mosaic, *raw)) << c.what;
    }
  }
}

TEST(Retouch, ASingularColourMatrixOrATooSmallPhotoSkipsTheSpotWithAReason) {
  auto singular = zuntest::spotMosaic(300, 200, zuntest::flatGrey);
  // Two equal rows make the determinant zero, so the matrix has no inverse.
  singular->camXYZ = {{{1, 1, 1}, {1, 1, 1}, {0, 0, 1}}};
  EXPECT_FALSE(Retouch::camToSRGB(*singular));
  auto thin = zuntest::spotMosaic(1, 200, zuntest::flatGrey);
  for (const auto& raw : {singular, thin}) {
    // Cleared on each pass, so the reason found afterwards comes from this call and not from the
    // previous photo.
    Retouch::runner().setLastError("");
    EXPECT_FALSE(Retouch::generate(*raw, raw->data, dotAt(0.5, 0.5, 0.05), 100, 1, false));
    EXPECT_FALSE(Retouch::lastError().empty());
  }
}

TEST(Retouch, TheColourMatrixMapsWhiteToWhite) {
  const auto raw = zuntest::spotMosaic(8, 8, zuntest::flatGrey);
  const auto m = Retouch::camToSRGB(*raw);
  ASSERT_TRUE(m);
  // Multiplying by (1, 1, 1) gives the sum of each row, so each row has to add up to 1 for a
  // neutral grey to stay neutral.
  const Vec3 white = *m * Vec3{1, 1, 1};
  for (float v : white) EXPECT_NEAR(v, 1.0f, 1e-4f);
}

TEST(Retouch, ACachedPatchIsReadOnlyWhenItsLengthMatchesItsHeader) {
  const auto raw = zuntest::spotMosaic(6, 6, zuntest::flatGrey, 2);
  zuntest::TempDir dir;
  const std::vector<uint16_t> four{1, 2, 3, 4};
  std::vector<uint8_t> cutShort = patchOf(3, 5, 2, 2, four);
  // Keeps the header and two of the four samples: 20 bytes where the header calls for 24.
  cutShort.resize(20);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool read;
  };
  // The 9 × 9 header claims more than the 8 × 8 mosaic can hold, so its size has to be judged
  // before it is relied on.
  const Case cases[] = {
      {"whole", patchOf(3, 5, 2, 2, four), true},
      {"cut short", cutShort, false},
      {"with bytes after", patchOf(3, 5, 2, 2, four, 6), false},
      {"a header larger than the mosaic", patchOf(0, 0, 9, 9, four), false},
      {"shorter than a header", std::vector<uint8_t>(10, 1), false},
  };
  for (const Case& c : cases) {
    const auto file = dir / "patch.u16";
    zuntest::writeFile(file, c.bytes);
    const auto read = Retouch::readPatch(file, *raw);
    EXPECT_EQ(read.has_value(), c.read) << c.what;
    if (read) {
      // What comes back is the whole file, header included, in the form blit takes.
      EXPECT_EQ(*read, c.bytes) << c.what;
    }
  }
  // A path that can't be read as a file gives an empty result, not an exception, which would fail
  // the test.
  EXPECT_FALSE(Retouch::readPatch(dir / "missing.u16", *raw));
  EXPECT_FALSE(Retouch::readPatch(dir.path(), *raw)) << "a folder";
}
