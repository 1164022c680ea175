// The default look of a camera file: developed at default settings with no camera profile
// installed (the generic profile of the camera's matrix, the approximate default curve, the
// as-shot balance), a photo must come out as its maker rendered it, neither darker nor flatter
// nor tinted, so that the develop screen's render does not change the picture the preview
// showed. Scored as bench_look scores it (tests/support/LookMatch.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ColorChart.h"
#include "Fixtures.h"
#include "LookMatch.h"
#include "RenderTestSupport.h"
#include "edit/DCPProfile.h"
#include "edit/DefaultLook.h"
#include "raw/ImageDecode.h"
#include "raw/RawFile.h"
#include "render/EditedRender.h"
#include "render/kernels/Develop.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace ZunCore;
namespace LookMatch = zuntest::LookMatch;
namespace ColorChart = zuntest::ColorChart;

namespace {

// The maker's rendering carried in the file (the camera's JPEG, Camera Raw's preview), upright.
LookMatch::Linear makersPicture(const fs::path& file, const RawMeta& meta) {
  const auto bitmap =
      ImageDecode::cgImage(RawFile::jpegData(file, *meta.preview), 0, meta.orientation);
  EXPECT_TRUE(bitmap);
  if (!bitmap) return {};
  return LookMatch::fromSRGB8(bitmap->pixels.data(), bitmap->width, bitmap->height, bitmap->stride,
                              4);
}

TEST(DefaultLook, CameraFilesComeOutAsTheirMakersRenderedThem) {
  ZUN_REQUIRE_FIXTURES();
  // Nothing installed: no camera profile file is found for either body.
  zuntest::TempDir home;
  zuntest::ScopedEnv data("XDG_DATA_HOME", home.path().string());
  struct Case {
    const char* file;
    // Mean CIEDE2000 per pixel at 240 rows, over the central 90 %: of the pictures as they
    // are, and of the frame the maker's picture shows. The 30D's JPEG shows the central 98 % of
    // what its raw file holds, which at this size puts the edges near the border a pixel or two
    // apart: 3.22 as they are, 1.43 in that frame (12.5, and 9.7 L* darker, with the former
    // curve; 10.2 without one). The 6D's preview shows the whole of its file: 1.94 (5.5 with
    // the former curve, 6.3 without one).
    double deltaE;
    double framedDeltaE;
  };
  const Case cases[] = {
      {"raw/canon-eos-30d_IMG_5952.CR2", 3.3, 1.8},
      {"raw/canon-eos-6d_acr-lossy-linear.dng", 2.4, 2.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = zuntest::fixture(c.file);
    const RawMeta meta = RawFile::readMeta(file);
    ASSERT_TRUE(meta.preview);
    const LookMatch::Linear maker = makersPicture(file, meta);
    ASSERT_GT(maker.width, 0);

    // Default settings, no profile chosen, at the camera image's own size (the decode and the
    // loading take the time, not the size of the picture).
    const EditedRender::Request request;
    const auto rendered =
        EditedRender::render(RenderEngine::shared(), EditedRender::Photo{file, meta, ""}, request);
    ASSERT_TRUE(rendered);
    const RenderEngine::Image& image = rendered->image;
    const LookMatch::Linear ours = LookMatch::fromSRGB8(
        image.bytes.data(), int(image.width), int(image.height), size_t(image.width) * 4, 4);

    const LookMatch::Score plain = LookMatch::score(ours, maker);
    const LookMatch::Window frame = LookMatch::registered(ours, maker, 240);
    const LookMatch::Score framed = LookMatch::score(ours, maker, 240, 0.9, frame);
    EXPECT_LT(plain.deltaE, c.deltaE);
    EXPECT_LT(framed.deltaE, c.framedDeltaE);
    // Neither darker nor brighter: within 1 L* on average (−0.15 and +0.34 now).
    EXPECT_NEAR(plain.deltaL, 0, 1.0);
    EXPECT_NEAR(framed.deltaL, 0, 1.0);
  }
}

// The measure itself: CIEDE2000 against the published worked examples (Sharma, Wu and Dalal,
// 2005), and a frame found where it is.
TEST(DefaultLook, TheMeasureIsCIEDE2000AndFindsTheFrame) {
  struct Pair {
    std::array<double, 3> a, b;
    double expected;
  };
  const Pair pairs[] = {
      {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
      {{50, 3.1571, -77.2803}, {50, 0, -82.7485}, 2.8615},
      {{50, 0, 0}, {50, -1, 2}, 2.3669},
      {{50, 2.49, -0.001}, {50, -2.49, 0.0011}, 7.2195},
      {{50, -0.001, 2.49}, {50, 0.0009, -2.49}, 4.8045},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
      {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (const Pair& p : pairs) {
    EXPECT_NEAR(LookMatch::deltaE2000(p.a, p.b), p.expected, 1e-4);
    EXPECT_NEAR(LookMatch::deltaE2000(p.b, p.a), p.expected, 1e-4);
  }

  // A picture of stripes and blocks, and the central 97 % of it shifted by a few pixels, as a
  // maker's JPEG of a slightly smaller frame: found to within a tenth of a pixel at the
  // scoring size, and then nothing differs.
  const int W = 960, H = 640;
  LookMatch::Linear wide{W, H, std::vector<float>(size_t(W) * H * 3)};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      float* p = &wide.rgb[(size_t(y) * W + size_t(x)) * 3];
      const float v = 0.05f + 0.4f * float(((x / 23) + (y / 17)) % 2) + 0.3f * float(x) / W;
      p[0] = v;
      p[1] = 0.5f * v + 0.2f * float(y) / H;
      p[2] = 0.6f - 0.5f * v;
    }
  }
  const LookMatch::Window truth{0.02, 0.01, 0.97, 0.97};
  const LookMatch::Linear narrow = LookMatch::resized(wide, 720, 480, truth);
  const LookMatch::Window found = LookMatch::registered(wide, narrow, 240);
  const double pixel = 1.0 / 360;
  EXPECT_NEAR(found.x, truth.x, 0.1 * pixel);
  EXPECT_NEAR(found.y, truth.y, 0.1 * pixel * 1.5);
  EXPECT_NEAR(found.w, truth.w, 0.1 * pixel);
  EXPECT_LT(LookMatch::score(wide, narrow, 240, 0.9, found).deltaE, 0.2);
  EXPECT_GT(LookMatch::score(wide, narrow).deltaE, 2.0) << "the stripes apart when not framed";
}

// What the look table does to the curve, read as the develop pass reads both: the table
// (Kernels::apply_table) and then the curve on each channel; HSV in the working space. The
// colours reach down to a value of 0.04 (the curve gives it back near L* 10): below, where
// the curve's toe bends faster than the table's rows follow, a hue can stray a few degrees
// in colours too dark to show one; at 0.04 the table's steps still leave up to 3 degrees.
struct Through {
  Kernels::float3 in, out;
};

std::vector<Through> throughTheLook(const std::optional<DefaultLook::Params>& params) {
  const auto& curve = DCPProfile::adobeColorCurve();
  EXPECT_TRUE(curve);
  if (!curve) return {};
  DCPProfile p;
  p.toneCurve = *curve;
  const std::vector<float> tone = p.toneLUT(1024);
  // The table as the engine makes its texture, from a profile given it.
  RenderEngine& engine = RenderEngine::shared();
  auto loaded = engine.load(zuntest::flatMosaic(zuntest::framed(16, 12), {0.2f, 0.2f, 0.2f, 0.2f}));
  if (params) {
    DCPProfile withTable = DCPProfile::fromLibRaw(loaded->raw->camXYZ);
    withTable.lookDims = DefaultLook::kDivisions;
    withTable.look = DefaultLook::table(tone, *params);
    withTable.lookEncoding = 1;
    engine.setProfile(*loaded, withTable, false);
    EXPECT_TRUE(loaded->lookTex);
  }
  const Compute::Texture* table = loaded->lookTex.get();
  std::vector<Through> out;
  for (int hue = 3; hue < 360; hue += 9) {
    for (const float s : {0.15f, 0.45f, 0.8f}) {
      for (const float v : {0.04f, 0.08f, 0.25f, 0.6f, 0.95f}) {
        const Kernels::float3 c = Kernels::hsv2rgb({float(hue) / 360, s, v});
        Kernels::float3 t = table ? Kernels::apply_table(c, *table, engine.lutSampler(), 1) : c;
        t = {Kernels::table1D(tone.data(), 1024, t.x), Kernels::table1D(tone.data(), 1024, t.y),
             Kernels::table1D(tone.data(), 1024, t.z)};
        out.push_back({Kernels::rgb2hsv(c), Kernels::rgb2hsv(t)});
      }
    }
  }
  return out;
}

double hueApart(const Through& t) {
  const double d = std::abs(double(t.out.x - t.in.x)) * 360;
  return std::min(d, 360 - d);
}

// The curve on each channel twists hues; the look's table gives every colour back the hue
// the camera matrix gave it, and with evenness 1 its saturation too.
TEST(DefaultLook, TheTableKeepsTheMatrixHueThroughTheCurve) {
  struct Case {
    const char* what;
    std::optional<DefaultLook::Params> params;
    double hueWithin;         // degrees, every colour
    double saturationWithin;  // of the colour's own, every colour; 0: not asked
  };
  const Case cases[] = {
      {"the look as shipped", DefaultLook::kFitted, 3.0, 0},
      {"even saturation", DefaultLook::Params{1, 1}, 3.0, 0.02},
      {"a paler look", DefaultLook::Params{0.8f, 0.5f}, 3.0, 0},
  };
  // Without the table the curve moves some hue by far more: an orange that is mostly red
  // comes out yellower.
  double twisted = 0;
  for (const Through& t : throughTheLook(std::nullopt)) twisted = std::max(twisted, hueApart(t));
  EXPECT_GT(twisted, 8.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double hue = 0, saturation = 0;
    for (const Through& t : throughTheLook(c.params)) {
      hue = std::max(hue, hueApart(t));
      saturation = std::max(saturation, std::abs(double(t.out.y - t.in.y)));
    }
    EXPECT_LT(hue, c.hueWithin);
    if (c.saturationWithin > 0) {
      EXPECT_LT(saturation, c.saturationWithin);
    }
  }
}

// A colour chart photographed by a body the look was not fitted on, its colours scored after
// neutral gains (ColorChart.h): 3.3 CIEDE2000 on average now, the largest 5.3. The former look
// (the curve on each channel twisting hues, saturation scaled by 0.88 whatever the tone)
// scored 4.2 here, its largest error 7.5 (the bluish green, paled and turned).
TEST(DefaultLook, AColourChartOfAnotherBodyComesOutNearItsPublishedValues) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir home;
  zuntest::ScopedEnv data("XDG_DATA_HOME", home.path().string());
  // The Canon EOS R as RawTherapee's profile measured it, in daylight; the file carries the
  // matrix dcraw and LibRaw use for the body.
  const auto measured = DCPProfile::load(zuntest::fixture("dcp/Canon_EOS_R.dcp"));
  ASSERT_TRUE(measured && measured->colorMatrix2);
  ASSERT_EQ(measured->illuminant2, 21);
  const ColorChart::Matrix file = {
      {{0.8293f, -0.1789f, -0.1094f}, {-0.5025f, 1.2925f, 0.2327f}, {-0.1199f, 0.2769f, 0.6108f}}};
  std::vector<ColorChart::Score> scores;
  for (const double ev : ColorChart::ladder()) {
    const fs::path dng = home / ("chart" + std::to_string(scores.size()) + ".dng");
    ColorChart::write(dng, measured->colorMatrix2->m, file, ev, "Canon EOS R");
    const RawMeta meta = RawFile::readMeta(dng);
    const auto rendered =
        EditedRender::render(RenderEngine::shared(), EditedRender::Photo{dng, meta, ""}, {});
    ASSERT_TRUE(rendered);
    const RenderEngine::Image& image = rendered->image;
    scores.push_back(ColorChart::score(ColorChart::patches(LookMatch::fromSRGB8(
        image.bytes.data(), int(image.width), int(image.height), size_t(image.width) * 4, 4))));
  }
  const ColorChart::Score& best = scores[ColorChart::bestExposure(scores)];
  EXPECT_LT(best.mean, 3.8);
  EXPECT_LT(best.max, 6.5);
  // Its greys, which set the exposure and the gains, come out as published.
  EXPECT_LT(best.greys, 2.0);
}

}  // namespace
