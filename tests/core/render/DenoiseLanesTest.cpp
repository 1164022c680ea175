// The denoise passes across vector lanes against their per-pixel references, at several
// strengths, on images with odd sizes and NaN, infinite, negative and saturated values, and
// on the 30D's camera image as the engine denoises it.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "RenderTestSupport.h"
#include "raw/RawDecoder.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "render/device/Half.h"
#include "render/kernels/Denoise.h"
#include "render/kernels/DenoiseLanes.h"

// Inside the library's namespace rather than `using` it: the room is compiled as one file.
namespace ZunCore {
namespace {

using Compute::Texture;
using Compute::TextureDescriptor;

constexpr uint16_t kDenoiseLanesSentinel = 0x3A5A;

Compute::TexturePtr denoiseLanesImage(
    uint32_t w, uint32_t h, Compute::PixelFormat format = Compute::PixelFormat::rgba16Float) {
  auto t = Texture::make(TextureDescriptor::texture2D(format, w, h), int64_t(1) << 28);
  if (t && format == Compute::PixelFormat::rgba16Float) {
    const std::vector<uint16_t> fill(size_t(w) * h * 4, kDenoiseLanesSentinel);
    t->replaceRegion(t->bounds(), 0, fill.data(), size_t(w) * 8);
  }
  return t;
}

// Camera RGB around 0…1 with grain, and where `hostile`, NaN, ±infinity, negative and
// saturated (the largest half) channels sprinkled in.
Compute::TexturePtr denoiseLanesSource(uint32_t w, uint32_t h, uint32_t seed, bool hostile) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> grain(0.0f, 0.03f);
  std::vector<uint16_t> v(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float base = 0.2f + 0.6f * float(x) / float(w);
      float c[4] = {base + grain(rng), base * 0.8f + grain(rng), base * 0.5f + grain(rng), 1};
      if (hostile) {
        const uint32_t channel = rng() % 3;
        switch (rng() % 48) {
          case 0:
            c[channel] = NAN;
            break;
          case 1:
            c[channel] = INFINITY;
            break;
          case 2:
            c[channel] = -INFINITY;
            break;
          case 3:
            c[channel] = 65504.0f;
            break;
          case 4:
            c[channel] = -0.25f;
            break;
          default:
            break;
        }
      }
      for (int k = 0; k < 4; ++k)
        v[(size_t(y) * w + x) * 4 + size_t(k)] = Compute::Half::fromFloat(c[k]);
    }
  }
  auto t = denoiseLanesImage(w, h);
  t->replaceRegion(t->bounds(), 0, v.data(), size_t(w) * 8);
  return t;
}

bool denoiseLanesIsNaN(uint16_t h) {
  return (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0;
}

// `tolerance` 0: half for half (NaNs equal). Otherwise both NaN, or both the same infinity,
// or within that fraction of the reference's magnitude plus `floor`.
void expectDenoiseMatch(const Texture& lanes, const Texture& reference, float tolerance,
                        float floor, const std::string& what) {
  std::vector<uint16_t> a(size_t(lanes.width()) * lanes.height() * 4), b(a.size());
  lanes.getBytes(a.data(), size_t(lanes.width()) * 8, lanes.bounds());
  reference.getBytes(b.data(), size_t(reference.width()) * 8, reference.bounds());
  int64_t mismatches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i] || (denoiseLanesIsNaN(a[i]) && denoiseLanesIsNaN(b[i]))) continue;
    const float fa = Compute::Half::toFloat(a[i]), fb = Compute::Half::toFloat(b[i]);
    if (tolerance > 0 && std::isfinite(fa) && std::isfinite(fb) &&
        std::fabs(fa - fb) <= tolerance * std::fabs(fb) + floor) {
      continue;
    }
    if (++mismatches <= 3) {
      ADD_FAILURE() << what << ": texel (" << (i / 4) % lanes.width() << ", "
                    << (i / 4) / lanes.width() << ") channel " << i % 4 << " lanes " << fa
                    << " reference " << fb;
    }
  }
  EXPECT_EQ(mismatches, 0) << what;
}

// The colour passes band by band as the engine runs them, with the per-pixel kernels or the
// vector ones per 16 × 16 threadgroup.
void denoiseLanesColourBands(const Texture& src, Texture& out, const Kernels::DenoiseParams& p,
                             uint32_t band, bool lanes) {
  const uint32_t w = src.width(), h = src.height();
  const Kernels::DenoiseTaps taps = Kernels::denoiseTaps(p);
  const uint32_t margin = 2 * uint32_t(taps.radius);
  auto rows = denoiseLanesImage(w, band + margin, Compute::PixelFormat::rgba32Float);
  for (uint32_t y0 = 0; y0 < h; y0 += band) {
    const int64_t top = int64_t(y0) - taps.radius;
    if (lanes) {
      for (uint32_t gy = 0; gy < band + margin; gy += 16) {
        for (uint32_t gx = 0; gx < w; gx += 16) {
          Kernels::denoiseColourRowsLanes(src, *rows, taps, top, gx, gy, 16, 16);
        }
      }
      for (uint32_t gy = 0; gy < band; gy += 16) {
        for (uint32_t gx = 0; gx < w; gx += 16) {
          Kernels::denoiseColourColumnsLanes(src, *rows, out, taps, p.chroma, y0, gx, gy, 16, 16);
        }
      }
    } else {
      Compute::dispatch2D(w, band + margin, [&](Compute::uint2 gid) {
        Kernels::denoiseColourRows(src, *rows, taps, top, gid);
      });
      Compute::dispatch2D(w, band, [&](Compute::uint2 gid) {
        Kernels::denoiseColourColumns(src, *rows, out, taps, p.chroma, y0, gid);
      });
    }
  }
}

// Strengths as the engine sets them (luminance, colour, ISO): colour alone at the default
// and at its most, luminance alone, both, and the wider radius above 60.
struct DenoiseLanesStrength {
  double luma, color;
  int64_t iso;
};
const DenoiseLanesStrength kDenoiseLanesStrengths[] = {
    {0, 25, 640}, {0, 100, 100}, {30, 0, 1600}, {45, 50, 3200}, {80, 25, 6400}, {100, 100, 25600}};

struct DenoiseLanesSize {
  uint32_t width, height;
  bool hostile;
};
const DenoiseLanesSize kDenoiseLanesSizes[] = {
    {37, 23, false}, {53, 19, true}, {5, 3, true}, {70, 41, true}};

void compareDenoise(const std::string& build) {
  for (const DenoiseLanesSize& size : kDenoiseLanesSizes) {
    auto src =
        denoiseLanesSource(size.width, size.height, size.width * 3 + size.height, size.hostile);
    for (const DenoiseLanesStrength& s : kDenoiseLanesStrengths) {
      const Kernels::DenoiseParams p = RenderEngine::denoiseParams(s.luma, s.color, s.iso);
      const std::string what =
          build + " " + std::to_string(size.width) + "x" + std::to_string(size.height) + " luma " +
          std::to_string(int(s.luma)) + " colour " + std::to_string(int(s.color));
      // The one-pass kernel at every strength; its range weights come from a vector
      // exponential within an ulp of the library's, so the luminance may move by a few parts
      // in 10^7 (more where a colour cancels it): at most a half step, or 10^-5.
      auto reference = denoiseLanesImage(size.width, size.height);
      auto lanes = denoiseLanesImage(size.width, size.height);
      Compute::dispatch2D(size.width, size.height,
                          [&](Compute::uint2 gid) { Kernels::denoise(*src, *reference, p, gid); });
      for (uint32_t gy = 0; gy < size.height; gy += 16) {
        for (uint32_t gx = 0; gx < size.width; gx += 16) {
          Kernels::denoiseLanes(*src, *lanes, p, gx, gy, 16, 16);
        }
      }
      expectDenoiseMatch(*lanes, *reference, Kernels::denoiseKeepsLuminance(p) ? 0.0f : 1.0f / 1024,
                         Kernels::denoiseKeepsLuminance(p) ? 0.0f : 1e-5f, what + " one pass");
      // The two colour passes, in bands of a few rows (seams inside the image) and of the
      // whole height: bit for bit.
      if (!Kernels::denoiseKeepsLuminance(p)) continue;
      for (uint32_t band : {7u, size.height}) {
        auto bandReference = denoiseLanesImage(size.width, size.height);
        auto bandLanes = denoiseLanesImage(size.width, size.height);
        denoiseLanesColourBands(*src, *bandReference, p, band, false);
        denoiseLanesColourBands(*src, *bandLanes, p, band, true);
        expectDenoiseMatch(*bandLanes, *bandReference, 0, 0,
                           what + " colour passes, band " + std::to_string(band));
      }
    }
  }
}

TEST(DenoiseLanesTest, EveryStrengthMatchesThePerPixelKernels) {
  compareDenoise("best build");
}

TEST(DenoiseLanesTest, EveryInstructionSetBuildMatchesThePerPixelKernels) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    compareDenoise(hwy::TargetName(target));
  }
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

TEST(DenoiseLanesTest, ARectangleWritesItsOwnTexelsAndNoOthers) {
  auto src = denoiseLanesSource(45, 21, 11, true);
  const Kernels::DenoiseParams p = RenderEngine::denoiseParams(50, 50, 800);
  struct Rect {
    uint32_t x0, y0, w, h;
  };
  for (const Rect& r : {Rect{3, 2, 7, 5}, Rect{0, 0, 1, 1}, Rect{30, 10, 40, 40}}) {
    auto reference = denoiseLanesImage(45, 21), lanes = denoiseLanesImage(45, 21);
    for (uint32_t y = r.y0; y < std::min(21u, r.y0 + r.h); ++y) {
      for (uint32_t x = r.x0; x < std::min(45u, r.x0 + r.w); ++x) {
        Kernels::denoise(*src, *reference, p, {x, y});
      }
    }
    Kernels::denoiseLanes(*src, *lanes, p, r.x0, r.y0, r.w, r.h);
    expectDenoiseMatch(*lanes, *reference, 1.0f / 1024, 1e-5f,
                       "rectangle at " + std::to_string(r.x0) + "," + std::to_string(r.y0));
  }
}

// The engine's denoised 30D camera image (colour alone, the default, and with luminance)
// against the per-pixel kernels run as the engine ran them before.
TEST(DenoiseLanesTest, TheEngineDenoisesThe30DAsThePerPixelKernelsWould) {
  ZUN_REQUIRE_FIXTURES();
  auto raw = RawDecoder::decode(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  ASSERT_TRUE(raw);
  RenderEngine& engine = RenderEngine::shared();
  auto loaded = engine.load(raw);
  const Texture& cam = *loaded->camTex;
  for (const DenoiseLanesStrength& s :
       {DenoiseLanesStrength{0, 25, 640}, DenoiseLanesStrength{40, 25, 640}}) {
    auto made = engine.denoised(loaded->camTex, s.luma, s.color, s.iso);
    ASSERT_TRUE(made);
    const Kernels::DenoiseParams p = RenderEngine::denoiseParams(s.luma, s.color, s.iso);
    auto reference = denoiseLanesImage(cam.width(), cam.height());
    if (Kernels::denoiseKeepsLuminance(p)) {
      denoiseLanesColourBands(cam, *reference, p, std::min(cam.height(), 128u), false);
      expectDenoiseMatch(*made, *reference, 0, 0, "30D colour");
    } else {
      Compute::dispatch2D(cam.width(), cam.height(),
                          [&](Compute::uint2 gid) { Kernels::denoise(cam, *reference, p, gid); });
      expectDenoiseMatch(*made, *reference, 1.0f / 1024, 1e-5f, "30D luminance and colour");
    }
  }
}

}  // namespace
}  // namespace ZunCore
