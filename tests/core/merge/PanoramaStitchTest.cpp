#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "merge/DNGWriter.h"
#include "merge/Panorama.h"
#include "support/Fixtures.h"
#include "support/TestBrackets.h"
#include "support/TestPanoramas.h"

using namespace ZunCore;
namespace P = ZunCore::Panorama;

namespace {

std::vector<P::Accumulator> stitchCoverage(int64_t w, int64_t h, float weight) {
  return std::vector<P::Accumulator>(size_t(w * h), P::Accumulator{0, 0, 0, weight});
}

void expectRect(const std::array<double, 4>& got, const std::array<double, 4>& want) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 1e-12) << i;
}

// The Spanish message of the failure `run` throws, or "" when it throws none.
template <class F>
std::string stitchRefusal(F run) {
  try {
    run();
  } catch (const Fusion::Failure& failure) {
    return failure.message();
  }
  return "";
}

P::PreviewMaker stitchPreviews() {
  return [](const RawImage& frame) -> std::optional<Bitmap> {
    return zuntest::panoramaBlockPreview(frame);
  };
}

// The correlation of the output samples in columns [x0, x1) and rows [y0, y1) with their
// channel of the source's block (bx0 + x, by0 + y).
double stitchSourceNcc(const RawImage& out, const RawImage& src, int64_t bx0, int64_t by0,
                       int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = 0;
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      const int colour = out.cfa[size_t(2 * (y % 2) + x % 2)];
      const int ch = colour == 3 ? 1 : colour;
      const int64_t bx = bx0 + x, by = by0 + y;
      double want = 0;
      for (int p = 0; p < 4; ++p) {
        const int c = src.cfa[size_t(p)];
        if ((c == 3 ? 1 : c) != ch) continue;
        const int64_t row = src.top + 2 * by + p / 2, col = src.left + 2 * bx + p % 2;
        const double v = src.data[size_t(row * src.rawWidth + col)];
        want +=
            (v - src.black[size_t(c)]) / (src.white - src.black[size_t(c)]) * (ch == 1 ? 0.5 : 1);
      }
      const double got = out.data[size_t(y * out.width + x)];
      sx += got;
      sy += want;
      sxx += got * got;
      syy += want * want;
      sxy += got * want;
      n += 1;
    }
  }
  return (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
}

}  // namespace

TEST(PanoramaEase, HighlightsMoveTowardsTheCameraWhite) {
  const std::array<float, 3> neutral{2.0f, 1.0f, 1.5f};
  struct Case {
    std::array<float, 3> rgb;
    float k;  // how far towards neutral × brightest channel
  };
  const Case cases[] = {
      {{0.95f, 0.5f, 0.3f}, 0.68359375f},  // t = 0.625, k = 0.390625 × 1.75
      {{0.4f, 0.98f, 0.2f}, 1.0f},        {{1.3f, 0.7f, 0.2f}, 1.0f},
      {{0.9f, 0.3f, 0.1f}, 0.0f},         {{0.2f, 0.3f, 0.1f}, 0.0f},
  };
  for (const Case& c : cases) {
    const float m = std::max({c.rgb[0], c.rgb[1], c.rgb[2]});
    const auto got = P::easeHighlight(c.rgb, neutral);
    for (int i = 0; i < 3; ++i) {
      const float want = c.rgb[size_t(i)] + (neutral[size_t(i)] * m - c.rgb[size_t(i)]) * c.k;
      EXPECT_NEAR(got[size_t(i)], want, 1e-6) << m << " channel " << i;
    }
  }
}

TEST(PanoramaCover, LargestCoveredRectangleShrunkByACell) {
  // Fully covered: cells of 10 pixels on 4000 × 2000, of 1 pixel on 40 × 30.
  expectRect(P::coverRect(stitchCoverage(4000, 2000, 1), 4000, 2000), {0.0025, 0.005, 0.995, 0.99});
  expectRect(P::coverRect(stitchCoverage(40, 30, 1), 40, 30), {0.025, 1.0 / 30, 0.95, 28.0 / 30});
  // A frame's border, where the feather leaves it the least weight, is covered all the same.
  expectRect(P::coverRect(stitchCoverage(40, 30, 1e-9f), 40, 30),
             {0.025, 1.0 / 30, 0.95, 28.0 / 30});
  // Too few cells, nothing covered, or an accumulator shorter than the canvas: the whole.
  expectRect(P::coverRect(stitchCoverage(4, 30, 1), 4, 30), {0, 0, 1, 1});
  expectRect(P::coverRect(stitchCoverage(40, 30, 0), 40, 30), {0, 0, 1, 1});
  expectRect(P::coverRect(stitchCoverage(40, 29, 1), 40, 30), {0, 0, 1, 1});

  // An L-shaped coverage: the bottom 10 rows are covered only on the left 12 columns. The
  // 40 × 20 band above beats the 12 × 30 strip.
  auto l = stitchCoverage(40, 30, 0);
  for (int64_t y = 0; y < 30; ++y) {
    for (int64_t x = 0; x < 40; ++x) {
      if (y < 20 || x < 12) l[size_t(y * 40 + x)][3] = 1;
    }
  }
  expectRect(P::coverRect(l, 40, 30), {1.0 / 40, 1.0 / 30, 38.0 / 40, 18.0 / 30});
}

TEST(PanoramaStitch, RefusesWithSpanishReasons) {
  ZUN_REQUIRE_FIXTURES();
  const auto source = zuntest::source30D();
  ASSERT_TRUE(source);
  const RawImage a = zuntest::cropMosaic(*source, 400, 1080, 1280, 854);
  const RawImage b = zuntest::cropMosaic(*source, 1200, 1100, 1280, 854);
  const RawImage smaller = zuntest::cropMosaic(*source, 1200, 1100, 1280, 852);
  RawImage flat = a;
  std::fill(flat.data.begin(), flat.data.end(), uint16_t(3000));
  const std::vector<double> two{1, 1};
  const auto previews = stitchPreviews();
  auto stitch = [&](std::vector<const RawImage*> frames, double mp = 60,
                    P::PreviewMaker maker = {}) {
    const std::vector<double> exposures(frames.size(), 1.0);
    return stitchRefusal([&] { P::stitch(frames, exposures, mp, maker ? maker : previews, {}); });
  };
  EXPECT_EQ(stitch({&a}), "Para una panorámica hacen falta al menos dos tomas");
  EXPECT_EQ(stitch({&a, &smaller}), "Las tomas no son de la misma cámara");
  EXPECT_EQ(stitch({&a, &b}, 60, [](const RawImage&) { return std::optional<Bitmap>(); }),
            "No pude preparar las vistas previas");
  EXPECT_EQ(stitch({&a, &flat}), "No pude alinear la toma 2 con la anterior");
  // Nothing to stitch: the second frame shows what the first does.
  EXPECT_EQ(stitch({&a, &a}),
            "La toma 2 muestra lo mismo que la anterior (se pisan un 100 %): no hay nada que unir");
  // Frames whose samples are not where their fields say, or whose white is not above their
  // black, are never read.
  RawImage shortData = b;
  shortData.data.resize(shortData.data.size() - 1);
  RawImage pastEdge = b;
  pastEdge.left = 2;
  RawImage noRange = b;
  noRange.white = noRange.black[0];
  for (const RawImage* bad : {&shortData, &pastEdge, &noRange}) {
    EXPECT_EQ(stitch({&a, bad}), "No pude preparar las vistas previas");
  }
  // A budget that leaves fewer than 65 pixels a side.
  EXPECT_EQ(stitch({&a, &b}, 0.002), "Lienzo vacío");
  // Frames that line up but match badly (the second one's picture crossed by stripes): the
  // error is said with the decimal comma.
  const P::PreviewMaker striped = [&](const RawImage& frame) -> std::optional<Bitmap> {
    Bitmap preview = zuntest::panoramaBlockPreview(frame);
    if (frame.data.data() != b.data.data()) return preview;
    for (int y = 0; y < preview.height; ++y) {
      for (int x = 0; x < preview.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          uint8_t& v = preview.row(y)[4 * x + c];
          v = uint8_t(std::clamp(v + ((x / 3) % 2 ? 30 : -30), 0, 255));
        }
      }
    }
    return preview;
  };
  const std::string refusal = stitch({&a, &b}, 60, striped);
  const std::string said = "La toma 2 no se superpone bien con la anterior (error 0,";
  EXPECT_EQ(refusal.substr(0, said.size()), said) << refusal;
  EXPECT_EQ(refusal.substr(std::min(refusal.size(), said.size() + 2)),
            "): ¿están en orden y se pisan al menos un 25 %?")
      << refusal;
}

TEST(PanoramaStitch, TranslationPanoramaKeepsTheSourceBlocks) {
  ZUN_REQUIRE_FIXTURES();
  const auto source = zuntest::source30D();
  ASSERT_TRUE(source);
  // Frames of 640 × 427 blocks, the second 400 blocks right and 10 down of the first.
  const RawImage a = zuntest::cropMosaic(*source, 400, 1080, 1280, 854);
  const RawImage b = zuntest::cropMosaic(*source, 1200, 1100, 1280, 854);
  std::vector<std::string> steps;
  const P::Result r =
      P::stitch(std::vector<const RawImage*>{&a, &b}, std::vector<double>{1, 1}, 60,
                stitchPreviews(), [&](const std::string& s) { steps.push_back(s); });
  EXPECT_EQ(steps,
            (std::vector<std::string>{"Alineando la toma 2 de 2…", "Proyectando la toma 1 de 2…",
                                      "Proyectando la toma 2 de 2…", "Armando el RAW…"}));
  EXPECT_EQ(r.refIndex, 1);
  EXPECT_EQ(r.scale, 1.0);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0], 0.0f);
  EXPECT_LT(r.errors[1], 0.2f);
  const RawImage& out = r.raw;
  EXPECT_NEAR(double(out.width), 1040, 2);
  EXPECT_NEAR(double(out.height), 436, 2);
  EXPECT_EQ(out.width % 2, 0);
  EXPECT_EQ(out.cfa, source->cfa);
  EXPECT_EQ(out.white, 60000.0f);
  ASSERT_EQ(out.data.size(), size_t(out.width * out.height));
  // The top-right corner lies outside both frames.
  EXPECT_EQ(out.data[size_t(out.width - 1)], 256);
  // The cover is the widest band the two frames reach together, however faint a frame's
  // feathered edge: the whole width, from the 10th row (where the second frame begins) to the
  // 426th (where the first one ends), less a cell of 2 pixels on every side.
  const std::array<double, 4> band{2.0 / 1040, 12.0 / 436, 1036.0 / 1040, 412.0 / 436};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.cover[size_t(i)], band[size_t(i)], 0.006) << i;
  // No row outside a frame's reach is inside it: the corners the frames leave empty stay out.
  EXPECT_GE(r.cover[1] * double(out.height), 10.0);
  EXPECT_LE((r.cover[1] + r.cover[3]) * double(out.height), 427.0);

  // Each output sample of the band both frames cover is its channel of the source's block
  // at the same place.
  EXPECT_GT(stitchSourceNcc(out, *source, 200, 540, 2, out.width - 2, 12, 425), 0.99);
}

// A pixel is covered when a frame reaches it, however faint its feathered edge there: two
// frames side by side on one row cover the whole canvas, and the cover is all of it but a
// cell a side.
TEST(PanoramaStitch, FramesSideBySideCoverTheWholeCanvas) {
  ZUN_REQUIRE_FIXTURES();
  const auto source = zuntest::source30D();
  ASSERT_TRUE(source);
  // The second frame 160 blocks right of the first, on the same rows.
  const RawImage a = zuntest::cropMosaic(*source, 400, 1080, 1280, 854);
  const RawImage b = zuntest::cropMosaic(*source, 720, 1080, 1280, 854);
  const P::Result r = P::stitch(std::vector<const RawImage*>{&a, &b}, std::vector<double>{1, 1}, 60,
                                stitchPreviews(), {});
  const RawImage& out = r.raw;
  EXPECT_NEAR(double(out.width), 800, 2);
  EXPECT_NEAR(double(out.height), 427, 2);
  EXPECT_GT(r.cover[2], 0.99);
  EXPECT_GT(r.cover[3], 0.99);
  EXPECT_LT(r.cover[0], 0.005);
  EXPECT_LT(r.cover[1], 0.005);
}

TEST(PanoramaStitch, FramesOfALargeSensorChainAsThoseOfASmallOne) {
  ZUN_REQUIRE_FIXTURES();
  const auto source = zuntest::source30D();
  ASSERT_TRUE(source);
  // Two frames of 640 × 150 blocks 400 blocks apart, as a sensor with three times the pixels a
  // side records them: 1920 × 450 blocks, 1200 apart, about the shift between two frames of
  // the sample's own camera side by side.
  const RawImage a = zuntest::blockEnlarged(zuntest::cropMosaic(*source, 400, 1080, 1280, 300), 3);
  const RawImage b = zuntest::blockEnlarged(zuntest::cropMosaic(*source, 1200, 1100, 1280, 300), 3);
  // Previews of at most 1400 pixels a side, as the merge makes them.
  const P::PreviewMaker decimated = [](const RawImage& frame) {
    return DNGWriter::quickPreview(frame, 1400);
  };
  P::Result r;
  const std::string refusal = stitchRefusal([&] {
    r = P::stitch(std::vector<const RawImage*>{&a, &b}, std::vector<double>{1, 1}, 60, decimated,
                  {});
  });
  ASSERT_EQ(refusal, "");
  EXPECT_EQ(r.scale, 1.0);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_LT(r.errors[1], 0.2f);
  EXPECT_NEAR(double(r.raw.width), 3 * 1040, 6);
  EXPECT_NEAR(double(r.raw.height), 3 * 160, 6);
}

TEST(PanoramaStitch, OverlapTakesTheFrameWhoseMiddleItIs) {
  ZUN_REQUIRE_FIXTURES();
  const auto source = zuntest::source30D();
  ASSERT_TRUE(source);
  // The same two frames as above, the second one half as bright (at the same stated exposure).
  const RawImage a = zuntest::cropMosaic(*source, 400, 1080, 1280, 854);
  RawImage b = zuntest::cropMosaic(*source, 1200, 1100, 1280, 854);
  for (size_t i = 0; i < b.data.size(); ++i) {
    const int64_t x = int64_t(i) % b.width, y = int64_t(i) / b.width;
    const float black = b.black[size_t(b.colorAt(x, y))];
    b.data[i] = uint16_t(std::lround(black + (b.data[i] - black) * 0.5f));
  }
  const P::Result r = P::stitch(std::vector<const RawImage*>{&a, &b}, std::vector<double>{1, 1}, 60,
                                stitchPreviews(), {});
  const RawImage& out = r.raw;
  ASSERT_NEAR(double(out.width), 1040, 2);
  // Mean brightness above black of output columns [x0, x1) against the source's there.
  auto ratio = [&](int64_t x0, int64_t x1) {
    double got = 0, want = 0;
    for (int64_t y = 100; y < 300; ++y) {
      for (int64_t x = x0; x < x1; ++x) {
        got += out.data[size_t(y * out.width + x)] - 256.0;
        const int64_t sx = source->left + 2 * (200 + x) + x % 2;
        const int64_t sy = source->top + 2 * (540 + y) + y % 2;
        const int c = source->colorAt(sx, sy);
        want += (source->data[size_t(sy * source->rawWidth + sx)] - source->black[size_t(c)]) /
                (source->white - source->black[size_t(c)]) * 59744.0;
      }
    }
    return got / want;
  };
  // Near the first frame's right edge the second frame's darker values win, and near the
  // second frame's left edge the first one's; halfway they share.
  EXPECT_NEAR(ratio(630, 636), 0.5, 0.02);
  EXPECT_NEAR(ratio(404, 410), 1.0, 0.02);
  const double middle = ratio(516, 524);
  EXPECT_GT(middle, 0.6);
  EXPECT_LT(middle, 0.9);
}

TEST(PanoramaStitch, ThreeFramesChainOntoTheMiddleOne) {
  ZUN_REQUIRE_FIXTURES();
  const auto source = zuntest::source30D();
  ASSERT_TRUE(source);
  // Blocks (200, 540), (600, 550) and (1000, 535) of the source: the first frame lies before
  // the middle one and the last after it, so both directions of the chain are used.
  const RawImage a = zuntest::cropMosaic(*source, 400, 1080, 1280, 854);
  const RawImage b = zuntest::cropMosaic(*source, 1200, 1100, 1280, 854);
  const RawImage c = zuntest::cropMosaic(*source, 2000, 1070, 1280, 854);
  const P::Result r = P::stitch(std::vector<const RawImage*>{&a, &b, &c},
                                std::vector<double>{1, 1, 1}, 60, stitchPreviews(), {});
  EXPECT_EQ(r.refIndex, 1);
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_LT(r.errors[2], 0.2f);
  const RawImage& out = r.raw;
  EXPECT_NEAR(double(out.width), 1440, 2);
  EXPECT_NEAR(double(out.height), 442, 2);
  // Canvas pixel (x, y) is the source's block (200 + x, 535 + y), across all three frames.
  EXPECT_GT(stitchSourceNcc(out, *source, 200, 535, 2, out.width - 2, 20, 425), 0.99);
}

