// Guided upright: which guides count, when there is no correction, and what the transform does
// to the guides and to the frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "render/Upright.h"

using ZunCore::Upright::homography;
using ZunCore::Upright::Matrix;
using Lines = std::vector<std::vector<double>>;

namespace {

struct Pt {
  double x, y;
};

const Matrix kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// A frame point (0…1) in centred coordinates, mapped by h.
Pt map(const Matrix& h, double aspect, double x, double y) {
  const double px = aspect * (x - 0.5), py = y - 0.5;
  const double w = h[2][0] * px + h[2][1] * py + h[2][2];
  return {(h[0][0] * px + h[0][1] * py + h[0][2]) / w, (h[1][0] * px + h[1][1] * py + h[1][2]) / w};
}

// The unit direction of a guide after h, turned to point down the frame.
Pt mappedDirection(const Matrix& h, double aspect, const std::vector<double>& g) {
  const Pt a = map(h, aspect, g[0], g[1]), b = map(h, aspect, g[2], g[3]);
  double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::hypot(dx, dy);
  const double sign = dy < 0 ? -1 : 1;
  return {sign * dx / len, sign * dy / len};
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected, double tolerance = 1e-12) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << "row " << i << ", column " << j;
    }
  }
}

// Converging upward, as a camera tilted up sees a building's sides; drawn in either direction.
const std::vector<double> kLeftSide = {0.15, 0.95, 0.32, 0.08};
const std::vector<double> kRightSide = {0.74, 0.04, 0.88, 0.9};
// Converging to the right, as a facade seen at an angle.
const std::vector<double> kTopEdge = {0.1, 0.2, 0.9, 0.3};
const std::vector<double> kBottomEdge = {0.9, 0.75, 0.1, 0.85};

}  // namespace

TEST(Upright, ParallelVerticalGuidesGiveTheIdentity) {
  const auto h = homography({{0.2, 0.1, 0.2, 0.9}, {0.8, 0.9, 0.8, 0.05}}, 1.5, 100, 0);
  ASSERT_TRUE(h);
  expectMatrixNear(*h, kIdentity);
}

// Each case that gives no correction next to a near twin that does, so the answer is down to
// the one condition named.
TEST(Upright, CorrectionOnlyWhenTheGuidesDetermineOne) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    Lines lines;
    bool corrects;
  };
  const Case cases[] = {
      {"no guides", {}, false},
      {"one vertical, one horizontal", {kLeftSide, kTopEdge}, false},
      {"two verticals", {kLeftSide, kRightSide}, true},
      {"two horizontals", {kTopEdge, kBottomEdge}, true},
      // |dx| = |dy| in frame coordinates is horizontal, whatever the aspect makes of it.
      {"vertical and a 45° guide", {{0.5, 0.1, 0.5, 0.9}, {0.75, 0, 1, 0.25}}, false},
      {"vertical and a steeper guide", {{0.5, 0.1, 0.5, 0.9}, {0.75, 0, 1, 0.3125}}, true},
      {"two guides shorter than 0.001", {{0.3, 0.2, 0.3, 0.2009}, {0.6, 0.5, 0.6, 0.5009}}, false},
      {"the same guides long enough", {{0.3, 0.2, 0.3, 0.2011}, {0.6, 0.5, 0.6, 0.5011}}, true},
      {"malformed entries",
       {{0.2, 0.1, 0.2}, {0.8, 0.1, 0.8, 0.9, 0.5}, {}, {kNaN, 0.1, 0.5, 0.9}},
       false},
      {"the same entries well formed",
       {{0.2, 0.1, 0.2, 0.9}, {0.8, 0.1, 0.8, 0.9}, {0.5, 0.1, 0.5, 0.9}},
       true},
      // Mirror images about the vertical centre line: they meet on it, so the horizon (through
      // their meeting point and the vertical point at infinity) is that line.
      {"horizon through the centre",
       {{0.125, 0.25, 0.875, 0.375}, {0.125, 0.375, 0.875, 0.25}},
       false},
      {"horizon a hair from the centre",
       {{0.125, 0.25, 0.875, 0.375}, {0.125, 0.375, 0.875, 0.25 + 1e-12}},
       false},
      {"horizon beside the centre",
       {{0.125, 0.25, 0.875, 0.375}, {0.125, 0.375, 0.875, 0.3125}},
       true},
      // The horizontal guide runs through the verticals' vanishing point, so once that point is
      // sent to infinity all three guides are parallel.
      {"parallel mean directions",
       {{0.2, 1.0, 0.4, 0.2}, {0.8, 1.0, 0.6, 0.2}, {0.75, 0.0, 1.0, 0.2}},
       false},
      {"horizontal guide off the vanishing point",
       {{0.2, 1.0, 0.4, 0.2}, {0.8, 1.0, 0.6, 0.2}, {0.75, 0.05, 1.0, 0.25}},
       true},
  };
  for (const auto& c : cases) {
    for (double aspect : {1.5, 1.0, 2.0 / 3.0}) {
      const auto h = homography(c.lines, aspect, 100, 0);
      EXPECT_EQ(h.has_value(), c.corrects) << c.name << ", aspect " << aspect;
    }
  }
}

// Too short and malformed entries don't count at all: in front of the real guides they don't
// take the places that define the vanishing point.
TEST(Upright, IgnoredEntriesTakeNoPlace) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Lines guides = {kLeftSide, kRightSide, {0.5, 0.1, 0.45, 0.9}};
  Lines withJunk = {{0.3, 0.2, 0.3, 0.2009},
                    {0.5, 0.5, 0.5006, 0.5},
                    {0.1, 0.2, 0.3},
                    {0.1, 0.2, 0.3, 0.4, 0.5},
                    {kNaN, 0.2, 0.3, 0.9}};
  withJunk.insert(withJunk.end(), guides.begin(), guides.end());
  const auto clean = homography(guides, 1.5, 100, 0);
  const auto junk = homography(withJunk, 1.5, 100, 0);
  ASSERT_TRUE(clean && junk);
  EXPECT_EQ(*junk, *clean);
}

TEST(Upright, ConvergingVerticalsStandUpAndFillTheFrame) {
  for (double aspect : {1.5, 2.0 / 3.0}) {
    SCOPED_TRACE(aspect);
    const auto h = homography({kLeftSide, kRightSide}, aspect, 100, 0);
    ASSERT_TRUE(h);

    // Every point of a guide lands on one vertical line.
    for (const auto& g : {kLeftSide, kRightSide}) {
      const double x0 = map(*h, aspect, g[0], g[1]).x;
      EXPECT_NEAR(map(*h, aspect, g[2], g[3]).x, x0, 1e-9);
      EXPECT_NEAR(map(*h, aspect, (g[0] + g[2]) / 2, (g[1] + g[3]) / 2).x, x0, 1e-9);
    }

    const Pt tl = map(*h, aspect, 0, 0), tr = map(*h, aspect, 1, 0);
    const Pt bl = map(*h, aspect, 0, 1), br = map(*h, aspect, 1, 1);
    // Opening the top out is what undoes the convergence.
    EXPECT_GT(tr.x - tl.x, br.x - bl.x + 0.01);

    const double xmin = std::min({tl.x, tr.x, bl.x, br.x}),
                 xmax = std::max({tl.x, tr.x, bl.x, br.x});
    const double ymin = std::min({tl.y, tr.y, bl.y, br.y}),
                 ymax = std::max({tl.y, tr.y, bl.y, br.y});
    EXPECT_NEAR(xmin + xmax, 0, 1e-9);
    EXPECT_NEAR(ymin + ymax, 0, 1e-9);
    const double fillX = (xmax - xmin) / aspect, fillY = ymax - ymin;
    EXPECT_NEAR(std::max(fillX, fillY), 1, 1e-9);
    EXPECT_LE(std::min(fillX, fillY), 1 + 1e-9);
  }
}

TEST(Upright, VerticalsAndHorizontalsTogether) {
  const double aspect = 1.5;
  const auto h = homography({kLeftSide, kTopEdge, kRightSide, kBottomEdge}, aspect, 100, 0);
  ASSERT_TRUE(h);
  for (const auto& g : {kLeftSide, kRightSide}) {
    EXPECT_NEAR(map(*h, aspect, g[0], g[1]).x, map(*h, aspect, g[2], g[3]).x, 1e-9);
  }
  for (const auto& g : {kTopEdge, kBottomEdge}) {
    EXPECT_NEAR(map(*h, aspect, g[0], g[1]).y, map(*h, aspect, g[2], g[3]).y, 1e-9);
  }
}

TEST(Upright, GuidesAt45DegreesAreLevelled) {
  // |dx| = |dy| in frame coordinates: horizontals, so they end up level, not upright.
  const double aspect = 1.5;
  const Lines lines = {{0.125, 0.25, 0.375, 0.5}, {0.5, 0.25, 0.75, 0.5}};
  const auto h = homography(lines, aspect, 100, 0);
  ASSERT_TRUE(h);
  for (const auto& g : lines) {
    EXPECT_NEAR(map(*h, aspect, g[0], g[1]).y, map(*h, aspect, g[2], g[3]).y, 1e-9);
  }
  // With no verticals drawn, the vertical is taken at right angles to them: a turn and a
  // scale, no shear.
  EXPECT_NEAR((*h)[0][0], (*h)[1][1], 1e-12);
  EXPECT_NEAR((*h)[0][1], -(*h)[1][0], 1e-12);
}

TEST(Upright, FirstTwoGuidesFixTheVanishingPointAllThreeTheDirection) {
  const double aspect = 1.5;
  // Leaning, and not through the sides' vanishing point.
  const std::vector<double> pole = {0.5, 0.1, 0.56, 0.9};
  auto parallel = [](Pt a, Pt b) { return std::abs(a.x * b.y - a.y * b.x) < 1e-9; };

  const auto h = homography({kLeftSide, kRightSide, pole}, aspect, 100, 0);
  ASSERT_TRUE(h);
  const Pt left = mappedDirection(*h, aspect, kLeftSide);
  const Pt right = mappedDirection(*h, aspect, kRightSide);
  const Pt third = mappedDirection(*h, aspect, pole);
  EXPECT_TRUE(parallel(left, right));
  EXPECT_FALSE(parallel(left, third));
  // The pole pulls the sides off the vertical; the mean of all three stands upright.
  EXPECT_GT(std::abs(left.x), 1e-3);
  EXPECT_NEAR(left.x + right.x + third.x, 0, 1e-9);

  const auto reordered = homography({pole, kLeftSide, kRightSide}, aspect, 100, 0);
  ASSERT_TRUE(reordered);
  EXPECT_TRUE(parallel(mappedDirection(*reordered, aspect, pole),
                       mappedDirection(*reordered, aspect, kLeftSide)));
  EXPECT_FALSE(parallel(mappedDirection(*reordered, aspect, kLeftSide),
                        mappedDirection(*reordered, aspect, kRightSide)));
}

TEST(Upright, AmountFadesAndAspectAdjustStretches) {
  const double aspect = 1.5;
  const Lines lines = {kLeftSide, kRightSide, kTopEdge};
  const auto full = homography(lines, aspect, 100, 0);
  ASSERT_TRUE(full);
  ASSERT_GT(std::abs((*full)[2][1]), 1e-3);  // a real perspective correction to fade

  auto blend = [&](double t) {
    Matrix m{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] = (1 - t) * kIdentity[i][j] + t * (*full)[i][j];
    }
    return m;
  };
  auto stretch = [](Matrix m, double e) {
    for (double& v : m[0]) v *= e;
    for (double& v : m[1]) v /= e;
    return m;
  };
  struct Case {
    double amount, aspectAdjust;
    Matrix expected;
  };
  const Case cases[] = {
      {0, 0, kIdentity},
      {-20, 0, kIdentity},
      {0, 100, stretch(kIdentity, 2)},
      {0, -100, stretch(kIdentity, 0.5)},
      {150, 0, *full},
      {50, 0, blend(0.5)},
      {100, 100, stretch(*full, 2)},
      {100, -100, stretch(*full, 0.5)},
      {50, 50, stretch(blend(0.5), std::sqrt(2.0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "amount " << c.amount << ", aspect " << c.aspectAdjust);
    const auto h = homography(lines, aspect, c.amount, c.aspectAdjust);
    ASSERT_TRUE(h);
    expectMatrixNear(*h, c.expected);
  }
}
