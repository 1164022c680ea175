// `blur1d` and `bilat2d` across vector lanes against their per-pixel references, on textures
// with odd sizes and NaN, infinite, negative and very large values, and on the 30D's images.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "RenderTestSupport.h"
#include "raw/RawDecoder.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "render/device/Half.h"
#include "render/device/Sampler.h"
#include "render/kernels/LogLum.h"
#include "render/kernels/LogLumLanes.h"

// Inside the library's namespace rather than `using` it: the room is compiled as one file.
namespace ZunCore {
namespace {

using Compute::Texture;
using Compute::TextureDescriptor;

constexpr uint16_t kFilterLanesSentinel = 0x5A5A;

Compute::TexturePtr filterLanesTexture(uint32_t w, uint32_t h,
                                       const std::vector<uint16_t>& halves) {
  auto t = Texture::make(TextureDescriptor::texture2D(Compute::PixelFormat::r16Float, w, h),
                         int64_t(1) << 28);
  if (t) t->replaceRegion(t->bounds(), 0, halves.data(), size_t(w) * 2);
  return t;
}

std::vector<uint16_t> filterLanesHalves(const Texture& t) {
  std::vector<uint16_t> v(size_t(t.width()) * t.height());
  t.getBytes(v.data(), size_t(t.width()) * 2, t.bounds());
  return v;
}

// A log-luminance-like texture: mostly values around −8…0, with NaN, ±infinity, large and
// negative values sprinkled in, and a step edge for the bilateral filter to keep.
std::vector<uint16_t> filterLanesSource(uint32_t w, uint32_t h, uint32_t seed, bool hostile) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> around(-8.0f, 0.5f);
  std::vector<uint16_t> v(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      float f = around(rng) + (x > w / 2 ? 3.0f : 0.0f);
      if (hostile) {
        switch (rng() % 40) {
          case 0:
            f = NAN;
            break;
          case 1:
            f = INFINITY;
            break;
          case 2:
            f = -INFINITY;
            break;
          case 3:
            f = 65504.0f;
            break;
          case 4:
            f = -30000.0f;
            break;
          default:
            break;
        }
      }
      v[size_t(y) * w + x] = Compute::Half::fromFloat(f);
    }
  }
  return v;
}

bool filterLanesIsNaN(uint16_t h) {
  return (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0;
}

// `tolerance` 0: half for half (NaNs equal). Otherwise both NaN or both the same infinity, or
// within that fraction of the reference's magnitude plus `floor` (by default the smallest
// half step).
void expectFilterMatch(const Texture& lanes, const Texture& reference, float tolerance,
                       const std::string& what, float floor = 6e-8f) {
  const auto a = filterLanesHalves(lanes), b = filterLanesHalves(reference);
  int64_t mismatches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i] || (filterLanesIsNaN(a[i]) && filterLanesIsNaN(b[i]))) continue;
    const float fa = Compute::Half::toFloat(a[i]), fb = Compute::Half::toFloat(b[i]);
    if (tolerance > 0 && std::isfinite(fa) && std::isfinite(fb) &&
        std::fabs(fa - fb) <= tolerance * std::fabs(fb) + floor) {
      continue;
    }
    if (++mismatches <= 3) {
      ADD_FAILURE() << what << ": texel (" << i % lanes.width() << ", " << i / lanes.width()
                    << ") lanes " << fa << " reference " << fb;
    }
  }
  EXPECT_EQ(mismatches, 0) << what;
}

enum class FilterKernel { blur, bilateral };

void compareFilter(FilterKernel kernel, uint32_t w, uint32_t h, Compute::float2 params,
                   bool hostile, const std::string& what) {
  const auto source = filterLanesSource(w, h, w * 7 + h, hostile);
  const std::vector<uint16_t> blank(size_t(w) * h, kFilterLanesSentinel);
  auto src = filterLanesTexture(w, h, source);
  auto reference = filterLanesTexture(w, h, blank), lanes = filterLanesTexture(w, h, blank);
  ASSERT_TRUE(src && reference && lanes);
  Compute::dispatch2D(w, h, [&](Compute::uint2 gid) {
    if (kernel == FilterKernel::blur) {
      Kernels::blur1d(*src, *reference, params, gid);
    } else {
      Kernels::bilat2d(*src, *reference, params, gid);
    }
  });
  struct Group {
    const Texture* src;
    Texture* out;
    Compute::float2 params;
    FilterKernel kernel;
  } group{src.get(), lanes.get(), params, kernel};
  Compute::runThreadgroups(
      w, h,
      [](const void* context, uint32_t x0, uint32_t y0) {
        const Group& g = *static_cast<const Group*>(context);
        if (g.kernel == FilterKernel::blur) {
          Kernels::blur1dLanes(*g.src, *g.out, g.params, x0, y0, 16, 16);
        } else {
          Kernels::bilat2dLanes(*g.src, *g.out, g.params, x0, y0, 16, 16);
        }
      },
      &group);
  // The bilateral filter's range weights come from a vector exponential within an ulp of the
  // library's: a few parts in 10^7 before the half float rounds, so at most one half step.
  expectFilterMatch(*lanes, *reference, kernel == FilterKernel::blur ? 0.0f : 1.0f / 1024, what);
}

struct FilterLanesCase {
  uint32_t width, height;
  bool hostile;
};

// Widths that no lane count divides, one narrower than a vector, one below the blur's reach.
const FilterLanesCase kFilterLanesCases[] = {
    {37, 23, false}, {53, 9, true}, {5, 3, true}, {70, 41, true}, {1, 17, false}};

void compareFilters(const std::string& build) {
  for (const FilterLanesCase& c : kFilterLanesCases) {
    const std::string size = build + " " + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + (c.hostile ? " hostile" : "");
    for (float sigma : {0.0f, 0.3f, 2.0f, 6.0f}) {
      for (float direction : {0.0f, 1.0f}) {
        compareFilter(FilterKernel::blur, c.width, c.height, {sigma, direction}, c.hostile,
                      size + " blur sigma " + std::to_string(sigma) + " direction " +
                          std::to_string(direction));
      }
    }
    for (Compute::float2 p :
         {Compute::float2{0, 0.8f}, Compute::float2{4, 0}, Compute::float2{2, 0.8f},
          Compute::float2{8, 0.8f}, Compute::float2{3, 0.05f}}) {
      compareFilter(FilterKernel::bilateral, c.width, c.height, p, c.hostile,
                    size + " bilateral " + std::to_string(p.x) + " " + std::to_string(p.y));
    }
  }
}

TEST(FilterLanesTest, BlursMatchThePerPixelKernels) {
  compareFilters("best build");
}

TEST(FilterLanesTest, EveryInstructionSetBuildMatchesThePerPixelKernels) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    compareFilters(hwy::TargetName(target));
  }
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

TEST(FilterLanesTest, ARectangleWritesItsOwnTexelsAndNoOthers) {
  const uint32_t w = 45, h = 21;
  const auto source = filterLanesSource(w, h, 3, true);
  const std::vector<uint16_t> blank(size_t(w) * h, kFilterLanesSentinel);
  auto src = filterLanesTexture(w, h, source);
  struct Rect {
    uint32_t x0, y0, w, h;
  };
  const Rect rects[] = {{3, 2, 7, 5}, {0, 0, 1, 1}, {30, 10, 40, 40}, {1, 20, 44, 1}};
  for (const Rect& r : rects) {
    for (FilterKernel kernel : {FilterKernel::blur, FilterKernel::bilateral}) {
      auto reference = filterLanesTexture(w, h, blank), lanes = filterLanesTexture(w, h, blank);
      const Compute::float2 p =
          kernel == FilterKernel::blur ? Compute::float2{2, 0} : Compute::float2{2, 0.8f};
      for (uint32_t y = r.y0; y < std::min(h, r.y0 + r.h); ++y) {
        for (uint32_t x = r.x0; x < std::min(w, r.x0 + r.w); ++x) {
          if (kernel == FilterKernel::blur) {
            Kernels::blur1d(*src, *reference, p, {x, y});
          } else {
            Kernels::bilat2d(*src, *reference, p, {x, y});
          }
        }
      }
      if (kernel == FilterKernel::blur) {
        Kernels::blur1dLanes(*src, *lanes, p, r.x0, r.y0, r.w, r.h);
      } else {
        Kernels::bilat2dLanes(*src, *lanes, p, r.x0, r.y0, r.w, r.h);
      }
      expectFilterMatch(*lanes, *reference, kernel == FilterKernel::blur ? 0.0f : 1.0f / 1024,
                        "rectangle at " + std::to_string(r.x0) + "," + std::to_string(r.y0));
    }
  }
}

// Camera RGB with NaN, infinite, negative and saturated channels, sampled down and up to
// sizes no lane count divides.
TEST(FilterLanesTest, LogLuminanceMatchesThePerPixelKernel) {
  const uint32_t w = 61, h = 37;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.2f);
  std::vector<uint16_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) {
    float f = unit(rng);
    switch (rng() % 50) {
      case 0:
        f = NAN;
        break;
      case 1:
        f = INFINITY;
        break;
      case 2:
        f = -INFINITY;
        break;
      case 3:
        f = -0.5f;
        break;
      case 4:
        f = 65504.0f;
        break;
      case 5:
        f = 0;
        break;
      default:
        break;
    }
    rgba[i] = Compute::Half::fromFloat(f);
  }
  auto src = Texture::make(TextureDescriptor::texture2D(Compute::PixelFormat::rgba16Float, w, h),
                           int64_t(1) << 28);
  src->replaceRegion(src->bounds(), 0, rgba.data(), size_t(w) * 8);
  Compute::Sampler s;
  s.minFilter = s.magFilter = Compute::SamplerFilter::linear;
  const uint32_t sizes[][2] = {{30, 18}, {7, 4}, {17, 37}, {61, 37}, {100, 9}, {1, 1}};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    for (const auto& size : sizes) {
      const std::vector<uint16_t> blank(size_t(size[0]) * size[1], kFilterLanesSentinel);
      auto reference = filterLanesTexture(size[0], size[1], blank);
      auto lanes = filterLanesTexture(size[0], size[1], blank);
      Compute::dispatch2D(size[0], size[1],
                          [&](Compute::uint2 gid) { Kernels::loglum(*src, *reference, s, gid); });
      for (uint32_t gy = 0; gy < size[1]; gy += 16) {
        for (uint32_t gx = 0; gx < size[0]; gx += 16) {
          Kernels::loglumLanes(*src, *lanes, s, gx, gy, 16, 16);
        }
      }
      // The vector logarithm is within a few ulps of the library's: at most a half step.
      expectFilterMatch(*lanes, *reference, 1.0f / 1024,
                        std::string(hwy::TargetName(target)) + " loglum " +
                            std::to_string(size[0]) + "x" + std::to_string(size[1]));
    }
  }
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

// The engine's three blurred images of the 30D, against the per-pixel kernels run as the
// engine ran them before.
TEST(FilterLanesTest, TheEnginesBlursOfThe30DMatchThePerPixelKernels) {
  ZUN_REQUIRE_FIXTURES();
  auto raw = RawDecoder::decode(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  ASSERT_TRUE(raw);
  RenderEngine& engine = RenderEngine::shared();
  auto loaded = engine.load(raw);
  struct Blur {
    int scale;
    float sigma;
    bool bilateral;
    Compute::TexturePtr made;
  };
  const Blur blurs[] = {{2, 2, false, loaded->blurSmall},
                        {8, 6, false, loaded->blurLarge},
                        {8, 10, true, loaded->blurLocal}};
  for (const Blur& blur : blurs) {
    ASSERT_TRUE(blur.made);
    const uint32_t w = blur.made->width(), h = blur.made->height();
    const std::vector<uint16_t> blank(size_t(w) * h, 0);
    auto a = filterLanesTexture(w, h, blank), b = filterLanesTexture(w, h, blank);
    Compute::Sampler s;
    s.minFilter = s.magFilter = Compute::SamplerFilter::linear;
    Compute::dispatch2D(w, h,
                        [&](Compute::uint2 gid) { Kernels::loglum(*loaded->camTex, *a, s, gid); });
    Compute::TexturePtr result;
    if (blur.bilateral) {
      Compute::dispatch2D(w, h, [&](Compute::uint2 gid) {
        Kernels::bilat2d(*a, *b, {blur.sigma, 0.8f}, gid);
      });
      result = b;
    } else {
      Compute::dispatch2D(w, h, [&](Compute::uint2 gid) {
        Kernels::blur1d(*a, *b, {blur.sigma, 0}, gid);
      });
      Compute::dispatch2D(w, h, [&](Compute::uint2 gid) {
        Kernels::blur1d(*b, *a, {blur.sigma, 1}, gid);
      });
      result = a;
    }
    // The log luminance may differ by a half step (its vector logarithm); blurred and rounded
    // again, by two, or 5·10^-4 where the values cross zero and the steps are finer than
    // their neighbours'.
    expectFilterMatch(*blur.made, *result, 2.0f / 1024,
                      "30D blur of scale " + std::to_string(blur.scale), 5e-4f);
  }
}

}  // namespace
}  // namespace ZunCore
