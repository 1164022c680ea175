// The kernels' powers and exponentials against the library's, over the ranges the tone and
// colour stages feed them, and at the values the stages test for.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/kernels/FastMath.h"

using namespace ZunCore::Kernels;

namespace {

double relErr(float got, double want) {
  return std::fabs(double(got) - want) / std::max(std::fabs(want), 1e-300);
}

// Values spread geometrically from lo to hi, and every multiple of 1/1024 in [0, 4], which
// covers the segment ends and middles of the tables where they are used most.
template <class F>
void sweep(double lo, double hi, F check) {
  for (double x = lo; x <= hi; x *= 1.0007) check(float(x));
  for (int i = 1; i <= 4096; ++i) check(float(i) / 1024);
}

}  // namespace

TEST(FastMathTest, PowFollowsTheLibrary) {
  struct Case {
    float k;
    double lo, hi, tol;
  };
  const Case cases[] = {
      {1 / 2.2f, 1e-30, 1e4, 3e-6}, {2.2f, 1e-15, 50, 1e-5},   {1 / 2.4f, 1e-30, 1e4, 3e-6},
      {1.8f, 1e-15, 50, 1e-5},      {0.35f, 1e-30, 1e4, 3e-6}, {3.0f, 1e-10, 50, 1e-5},
  };
  for (const Case& c : cases) {
    double worst = 0;
    sweep(c.lo, c.hi, [&](float x) {
      const double want = std::pow(double(x), double(c.k));
      worst = std::max(worst, relErr(Fast::pow1(x, c.k), want));
      const auto v = Fast::pow3({x, x * 0.5f, x * 0.25f}, c.k);
      worst = std::max(worst, relErr(v.z, std::pow(double(x * 0.25f), double(c.k))));
    });
    EXPECT_LT(worst, c.tol) << "k = " << c.k;
  }
}

TEST(FastMathTest, TablesFollowTheLibrary) {
  struct Case {
    const Fast::PowTable& table;
    double k, tol;
  };
  const Case cases[] = {{Fast::enc22, 1 / 2.2, 3e-6},
                        {Fast::dec22, 2.2, 2.5e-5},
                        {Fast::enc24, 1 / 2.4, 3e-6},
                        {Fast::cbrt, 1 / 3.0, 3e-6}};
  for (const Case& c : cases) {
    double worst = 0;
    sweep(1e-12, 1e3,
          [&](float x) { worst = std::max(worst, relErr(c.table(x), std::pow(double(x), c.k))); });
    EXPECT_LT(worst, c.tol) << "k = " << c.k;
    // Monotonic across a segment boundary and through 1, which is exact.
    EXPECT_EQ(c.table(1.0f), 1.0f);
    float prev = 0;
    for (float x = 0.99f; x < 1.01f; x = std::nextafter(x, 2.0f) + 1e-6f) {
      const float y = c.table(x);
      EXPECT_GE(y, prev) << x;
      prev = y;
    }
  }
}

TEST(FastMathTest, EdgeValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Zero, negatives and the smallest values: powers of what the stages clamp to 0 are 0.
  for (float x : {0.0f, -0.0f, -1.0f, -inf}) {
    EXPECT_EQ(Fast::pow1(x, 2.2f), 0.0f) << x;
    EXPECT_EQ(Fast::enc22(x), 0.0f) << x;
    EXPECT_EQ(Fast::dec22(x), 0.0f) << x;
  }
  EXPECT_TRUE(std::isnan(Fast::pow1(nan, 0.5f)));
  EXPECT_TRUE(std::isnan(Fast::enc22(nan)));
  EXPECT_EQ(Fast::pow1(1, 0.37f), 1.0f);
  EXPECT_NEAR(Fast::enc22(1e-40f), 0.0f, 1e-17f);  // subnormal input
  EXPECT_NEAR(Fast::enc22(1e6f) / std::pow(1e6f, 1 / 2.2f), 1.0f, 1e-5f);
  // exp2: integers are exact, the ends saturate, NaN stays.
  for (int n = -126; n <= 126; n += 7) EXPECT_EQ(Fast::exp2_1(float(n)), std::ldexp(1.0f, n));
  EXPECT_EQ(Fast::exp2_1(0), 1.0f);
  EXPECT_EQ(Fast::exp2_1(-200), 0.0f);
  EXPECT_EQ(Fast::exp2_1(-inf), 0.0f);
  EXPECT_EQ(Fast::exp2_1(200), std::ldexp(1.0f, 126));
  EXPECT_TRUE(std::isnan(Fast::exp2_1(nan)));
  double worst = 0;
  for (double x = -30; x <= 30; x += 0.0013) {
    worst = std::max(worst, relErr(Fast::exp2_1(float(x)), std::exp2(double(float(x)))));
  }
  EXPECT_LT(worst, 1e-6);
}
