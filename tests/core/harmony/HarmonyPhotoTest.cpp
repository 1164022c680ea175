// The assistant on real photos rendered by the engine as the develop screen hands them over:
// the settings' cropped frame from the half-size source, long side 420. What the analysis
// finds is checked against colours measured directly on the same render, and the proposal,
// written as colour ranges, is checked by rendering again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "edit/ColorNames.h"
#include "edit/Edit.h"
#include "harmony/Harmony.h"
#include "raw/RawFile.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace H = ZunCore::Harmony;

namespace {

constexpr double kRad = std::numbers::pi / 180;

struct Picture {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> bytes;  // rgbx
};

// A photo loaded in the engine once and rendered for the assistant as often as asked.
class AnalysedPhoto {
 public:
  explicit AnalysedPhoto(const std::string& fixture) {
    const auto file = zuntest::fixture(fixture);
    photo_ = {file, RawFile::readMeta(file), ""};
  }

  std::optional<Picture> render(const Edit& edit) {
    RenderEngine& engine = RenderEngine::shared();
    if (!opened_.loaded) {
      EditedRender::Request request;
      request.edit = edit;
      request.maxPixel = 420;
      if (!EditedRender::render(engine, photo_, request, &opened_)) return std::nullopt;
    }
    RenderEngine::Loaded& loaded = *opened_.loaded;
    const auto [w, h] = RenderEngine::orientedSize(loaded);
    const double cw = double(w) * edit.cropW, ch = double(h) * edit.cropH;
    const double k = 420 / std::max({1.0, cw, ch});
    const int64_t outW = std::max<int64_t>(32, EditedRender::whole(cw * k));
    const int64_t outH = std::max<int64_t>(32, EditedRender::whole(ch * k));
    const auto image =
        engine.render(loaded, edit, outW, outH, RenderEngine::cropWindow(edit), false);
    if (!image) return std::nullopt;
    return Picture{image->width, image->height, RenderEngine::bytes(*image)};
  }

 private:
  EditedRender::Photo photo_;
  EditedRender::Opened opened_;
};

// Weighted circular mean of hues, weights as the analysis gives pixels (chroma / 0.2, at most 1).
struct HueMean {
  double x = 0, y = 0, weight = 0;
  void add(double hue, double chroma) {
    const double w = std::min(chroma / 0.2, 1.0);
    x += w * std::cos(hue * kRad);
    y += w * std::sin(hue * kRad);
    weight += w;
  }
  double hue() const { return std::fmod(std::atan2(y, x) / kRad + 360, 360); }
};

// The OKLCH of the mean colour of a square around (fx, fy), fractions of the picture.
ColorNames::LCh patchAt(const Picture& p, double fx, double fy, double halfSide) {
  const int64_t cx = int64_t(fx * double(p.width)), cy = int64_t(fy * double(p.height));
  const int64_t r = int64_t(halfSide * double(p.width));
  double sum[3] = {};
  int64_t n = 0;
  for (int64_t y = cy - r; y <= cy + r; ++y) {
    for (int64_t x = cx - r; x <= cx + r; ++x) {
      const size_t o = size_t((y * p.width + x) * 4);
      for (size_t c = 0; c < 3; ++c) sum[c] += p.bytes[o + c];
      ++n;
    }
  }
  return ColorNames::oklch(int(std::lround(sum[0] / double(n))),
                           int(std::lround(sum[1] / double(n))),
                           int(std::lround(sum[2] / double(n))));
}

// The circular mean hue of the coloured pixels of a rectangle (fractions of the picture).
double regionHue(const Picture& p, double x0, double y0, double x1, double y1) {
  HueMean mean;
  for (int64_t y = int64_t(y0 * double(p.height)); y < int64_t(y1 * double(p.height)); ++y) {
    for (int64_t x = int64_t(x0 * double(p.width)); x < int64_t(x1 * double(p.width)); ++x) {
      const size_t o = size_t((y * p.width + x) * 4);
      const auto c = ColorNames::oklch(p.bytes[o], p.bytes[o + 1], p.bytes[o + 2]);
      if (H::isChromatic(c.L, c.C)) mean.add(c.h, c.C);
    }
  }
  EXPECT_GT(mean.weight, 10);
  return mean.hue();
}

H::Analysis analysedPicture(const Picture& p) {
  return H::analyze(p.bytes, p.width, p.height, std::nullopt);
}

std::vector<std::string> namesOf(const H::Analysis& a) {
  std::vector<std::string> names;
  for (const H::Swatch& s : a.swatches) names.push_back(s.name());
  return names;
}

// The colour chart of the HEIC: six columns and four rows of patches, centres as fractions of
// the uncropped frame; the fourth row is the greys.
const double kChartX[] = {0.157, 0.293, 0.431, 0.567, 0.705, 0.843};
const double kChartY[] = {0.244, 0.419, 0.6, 0.787};

std::vector<ColorNames::LCh> chartPatches(const Picture& p) {
  std::vector<ColorNames::LCh> patches;
  for (double y : kChartY) {
    for (double x : kChartX) patches.push_back(patchAt(p, x, y, 0.02));
  }
  return patches;
}

}  // namespace

TEST(HarmonyPhoto, ChartSwatchesAreThePatchesHues) {
  ZUN_REQUIRE_FIXTURES();
  AnalysedPhoto chart("heif/iphone-xr_IMG_3578.heic");
  const auto picture = chart.render(Edit());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 420);
  EXPECT_EQ(picture->height, 315);
  const auto patches = chartPatches(*picture);
  // The greys are neutral, the coloured patches are not.
  for (size_t i = 18; i < 24; ++i) EXPECT_LT(patches[i].C, 0.035) << i;

  const H::Analysis a = analysedPicture(*picture);
  ASSERT_GE(a.swatches.size(), 5u);
  // The paper and the frame around the chart are neutral.
  EXPECT_GT(a.neutralShare, 0.4);
  for (const H::Swatch& s : a.swatches) {
    SCOPED_TRACE(s.hue);
    // A swatch stands for the patches within its half width: their mean hue is its hue.
    HueMean within;
    for (const auto& patch : patches) {
      if (patch.C >= 0.05 && std::abs(H::hueDiff(patch.h, s.hue)) <= s.halfWidth) {
        within.add(patch.h, patch.C);
      }
    }
    ASSERT_GT(within.weight, 0);
    EXPECT_LE(std::abs(H::hueDiff(within.hue(), s.hue)), 4);
  }
  const auto names = namesOf(a);
  for (const char* name : {"rojo", "amarillo", "verde", "azul"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

TEST(HarmonyPhoto, AppliedProposalTurnsTheColoursToTheirTargets) {
  ZUN_REQUIRE_FIXTURES();
  AnalysedPhoto chart("heif/iphone-xr_IMG_3578.heic");
  const auto before = chart.render(Edit());
  ASSERT_TRUE(before);
  const H::Analysis a = analysedPicture(*before);
  const H::Fit fit = H::fit(a, H::Scheme::automatic, {});
  const auto moves = H::moves(a, fit, {});
  const auto ranges = H::ranges(moves, 100, std::nullopt);
  ASSERT_FALSE(ranges.empty());
  Edit applied;
  applied.colorRanges = ranges;
  const auto after = chart.render(applied);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->bytes.size(), before->bytes.size());

  // Follow each turned colour's own pixels: where they were and where they went.
  int turned = 0;
  for (const H::Move& m : moves) {
    if (m.action.kind != H::Action::Kind::rotate) continue;
    SCOPED_TRACE(m.swatch.hue);
    ++turned;
    HueMean was, is;
    for (size_t o = 0; o + 2 < before->bytes.size(); o += 4) {
      const auto b =
          ColorNames::oklch(before->bytes[o], before->bytes[o + 1], before->bytes[o + 2]);
      if (!H::isChromatic(b.L, b.C) ||
          std::abs(H::hueDiff(b.h, m.swatch.hue)) > m.swatch.halfWidth) {
        continue;
      }
      const auto c = ColorNames::oklch(after->bytes[o], after->bytes[o + 1], after->bytes[o + 2]);
      was.add(b.h, b.C);
      is.add(c.h, c.C);
    }
    ASSERT_GT(was.weight, 10);
    const double wanted = H::hueDiff(m.target, was.hue());
    const double moved = H::hueDiff(is.hue(), was.hue());
    // Most of the way, and not far past it.
    EXPECT_GE(moved / wanted, 0.5) << "moved " << moved << "° of " << wanted << "°";
    EXPECT_LE(moved / wanted, 1.5) << "moved " << moved << "° of " << wanted << "°";
  }
  EXPECT_GT(turned, 0);
  // Analysed again, no colour is left where a turned one was.
  const H::Analysis again = analysedPicture(*after);
  for (const H::Move& m : moves) {
    if (m.action.kind != H::Action::Kind::rotate) continue;
    for (const H::Swatch& s : again.swatches) {
      EXPECT_GT(std::abs(H::hueDiff(s.hue, m.swatch.hue)), 4) << m.swatch.hue;
    }
  }
  // Colours the proposal leaves alone stay where they were: the grey row and the red patch.
  const auto patchesBefore = chartPatches(*before), patchesAfter = chartPatches(*after);
  EXPECT_NEAR(patchesAfter[14].h, patchesBefore[14].h, 1);
  for (size_t i = 18; i < 24; ++i) EXPECT_LT(patchesAfter[i].C, 0.035) << i;
}

TEST(HarmonyPhoto, LandscapeSkyAndRoof) {
  ZUN_REQUIRE_FIXTURES();
  AnalysedPhoto landscape("raw/canon-eos-30d_IMG_5952.CR2");
  const auto picture = landscape.render(Edit());
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::max(picture->width, picture->height), 420);
  const H::Analysis a = analysedPicture(*picture);
  // The forest below the horizon comes out a dark green rather than near black (the former
  // default curve darkened it): with the sky and the roof it makes three colours.
  ASSERT_EQ(a.swatches.size(), 3u);
  EXPECT_EQ(namesOf(a), (std::vector<std::string>{"azul apagado", "marrón", "verde apagado"}));
  // The blue between the clouds, the tiles along the bottom edge and the forest right of the
  // masts, measured directly.
  EXPECT_LE(std::abs(H::hueDiff(regionHue(*picture, 0.55, 0.28, 0.95, 0.40), a.swatches[0].hue)),
            6);
  EXPECT_LE(std::abs(H::hueDiff(regionHue(*picture, 0.1, 0.96, 0.8, 1.0), a.swatches[1].hue)), 6);
  EXPECT_LE(std::abs(H::hueDiff(regionHue(*picture, 0.5, 0.75, 0.95, 0.92), a.swatches[2].hue)), 6);
  EXPECT_GT(a.neutralShare, 0.5);
}
