// `superpixel` and `demosaic` across vector lanes against their per-pixel references: bit for
// bit, on synthetic mosaics with odd sizes and hostile levels and on the 30D's mosaic.

#include <gtest/gtest.h>
#include <hwy/targets.h>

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
#include "render/kernels/Mosaic.h"
#include "render/kernels/MosaicLanes.h"

// Inside the library's namespace rather than `using` it: the room is compiled as one file.
namespace ZunCore {
namespace {

using Compute::Texture;
using Compute::TextureDescriptor;

// What the output texture holds before a kernel runs: a kernel that writes outside its
// rectangle changes it.
constexpr uint16_t kMosaicLanesSentinel = 0x7BCD;

Compute::TexturePtr mosaicLanesTexture(
    uint32_t w, uint32_t h, Compute::PixelFormat format = Compute::PixelFormat::rgba16Float) {
  auto t = Texture::make(TextureDescriptor::texture2D(format, w, h), int64_t(1) << 28);
  if (t && format == Compute::PixelFormat::rgba16Float) {
    const std::vector<uint16_t> fill(size_t(w) * h * 4, kMosaicLanesSentinel);
    t->replaceRegion(t->bounds(), 0, fill.data(), size_t(w) * 8);
  }
  return t;
}

std::vector<uint16_t> mosaicLanesHalves(const Texture& t) {
  std::vector<uint16_t> v(size_t(t.width()) * t.height() * 4);
  t.getBytes(v.data(), size_t(t.width()) * 8, t.bounds());
  return v;
}

bool mosaicLanesHalfIsNaN(uint16_t h) {
  return (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0;
}

// Half for half; any two NaNs count as equal (their payloads are not part of the result).
void expectSameHalves(const Texture& lanes, const Texture& reference, const std::string& what) {
  const auto a = mosaicLanesHalves(lanes), b = mosaicLanesHalves(reference);
  ASSERT_EQ(a.size(), b.size());
  int64_t mismatches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i] || (mosaicLanesHalfIsNaN(a[i]) && mosaicLanesHalfIsNaN(b[i]))) continue;
    if (++mismatches <= 3) {
      const size_t texel = i / 4;
      ADD_FAILURE() << what << ": texel (" << texel % lanes.width() << ", " << texel / lanes.width()
                    << ") channel " << i % 4 << " lanes " << a[i] << " reference " << b[i];
    }
  }
  EXPECT_EQ(mismatches, 0) << what;
}

Kernels::SPParams mosaicLanesParams(const RawImage& raw, int64_t outW, int64_t outH) {
  Kernels::SPParams p;
  p.rawWidth = int32_t(raw.rawWidth);
  p.left = int32_t(raw.left);
  p.top = int32_t(raw.top);
  p.outW = int32_t(outW);
  p.outH = int32_t(outH);
  for (int i = 0; i < 4; ++i) {
    p.cfa[i] = raw.cfa[i];
    p.black[i] = raw.black[i];
  }
  p.white = raw.white;
  return p;
}

enum class MosaicKernel { superpixel, demosaic };

// Both kernels over the output (and a margin of texels beyond it, which must stay as they
// were): the reference per pixel, the vector kernel per 16 × 16 threadgroup as the engine
// calls it.
void compareMosaicKernels(const uint16_t* raw, const Kernels::SPParams& p, MosaicKernel kernel,
                          const std::string& what) {
  const uint32_t w = uint32_t(p.outW) + 3, h = uint32_t(p.outH) + 2;
  auto reference = mosaicLanesTexture(w, h), lanes = mosaicLanesTexture(w, h);
  ASSERT_TRUE(reference && lanes);
  Compute::dispatch2D(uint32_t(p.outW), uint32_t(p.outH), [&](Compute::uint2 gid) {
    if (kernel == MosaicKernel::superpixel) {
      Kernels::superpixel(raw, p, *reference, gid);
    } else {
      Kernels::demosaic(raw, p, *reference, gid);
    }
  });
  struct Group {
    const uint16_t* raw;
    const Kernels::SPParams* p;
    MosaicKernel kernel;
    Texture* out;
  } group{raw, &p, kernel, lanes.get()};
  Compute::runThreadgroups(
      uint32_t(p.outW), uint32_t(p.outH),
      [](const void* context, uint32_t x0, uint32_t y0) {
        const Group& g = *static_cast<const Group*>(context);
        if (g.kernel == MosaicKernel::superpixel) {
          Kernels::superpixelLanes(g.raw, *g.p, *g.out, x0, y0, 16, 16);
        } else {
          Kernels::demosaicLanes(g.raw, *g.p, *g.out, x0, y0, 16, 16);
        }
      },
      &group);
  expectSameHalves(*lanes, *reference, what);
}

struct MosaicLanesCase {
  const char* name;
  int64_t width, height, left, top;
  std::array<int, 4> cfa;
  std::array<float, 4> black;
  float white;
};

// Sizes that are not a multiple of any lane count, down to the smallest the stencil mirrors;
// levels that make samples negative (below black), saturated (65535 over a white of 4095),
// infinite (white equal to a colour's black) and NaN (a sample at that black).
const MosaicLanesCase kMosaicLanesCases[] = {
    {"rggb-odd", 37, 23, 3, 1, {0, 1, 3, 2}, {128, 130, 126, 129}, 4095},
    {"bggr-ragged", 53, 9, 1, 2, {2, 3, 1, 0}, {256, 256, 256, 256}, 16383},
    {"grbg-narrow", 7, 11, 0, 1, {1, 0, 2, 3}, {0, 0, 0, 0}, 1023},
    {"gbrg-tiny", 5, 5, 2, 0, {3, 2, 0, 1}, {64, 64, 64, 64}, 4095},
    {"smaller-than-stencil", 4, 3, 1, 1, {0, 1, 3, 2}, {0, 0, 0, 0}, 4095},
    {"blue-at-white", 45, 17, 1, 1, {0, 1, 3, 2}, {128, 128, 4095, 128}, 4095},
    {"white-below-black", 19, 33, 0, 0, {0, 1, 3, 2}, {4000, 100, 100, 100}, 2000},
    {"wider-than-a-group", 71, 40, 2, 3, {0, 1, 3, 2}, {512, 512, 512, 512}, 15000},
};

void compareSyntheticMosaics(const std::string& build) {
  for (const MosaicLanesCase& c : kMosaicLanesCases) {
    zuntest::MosaicShape s = zuntest::framed(c.width, c.height, c.left, c.top, 2);
    s.cfa = c.cfa;
    s.black = c.black;
    s.white = c.white;
    std::mt19937 rng(uint32_t(c.width * 131 + c.height));
    auto raw = zuntest::mosaic(s, [&](int colour, int64_t, int64_t) -> uint16_t {
      const uint32_t pick = rng() % 16;
      if (pick == 0) return 0;
      if (pick == 1) return 65535;
      if (pick == 2) return uint16_t(c.black[colour]);
      return uint16_t(rng() % (uint32_t(c.white) + 200));
    });
    const uint16_t* samples = raw->data.data();
    const std::string what = build + " " + c.name;
    compareMosaicKernels(samples, mosaicLanesParams(*raw, c.width / 2, c.height / 2),
                         MosaicKernel::superpixel, what + " superpixel");
    compareMosaicKernels(samples, mosaicLanesParams(*raw, c.width, c.height),
                         MosaicKernel::demosaic, what + " demosaic");
  }
}

TEST(MosaicLanesTest, SyntheticMosaicsMatchThePerPixelKernelsBitForBit) {
  compareSyntheticMosaics("best build");
}

// Each build this processor can run (AVX-512, AVX2, SSE4, the portable one), not only the one
// the dispatch picks here: another processor picks another, with its own half-float
// conversion.
TEST(MosaicLanesTest, EveryInstructionSetBuildMatchesThePerPixelKernels) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    compareSyntheticMosaics(hwy::TargetName(target));
  }
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

TEST(MosaicLanesTest, ARectangleWritesItsOwnTexelsAndNoOthers) {
  zuntest::MosaicShape s = zuntest::framed(61, 29, 1, 1, 2);
  std::mt19937 rng(7);
  auto raw = zuntest::mosaic(s, [&](int, int64_t, int64_t) { return uint16_t(rng() % 4096); });
  struct Rect {
    uint32_t x0, y0, w, h;
  };
  // Odd starts (the lanes then begin on the other colour of the row), runs shorter than a
  // vector, and rectangles reaching past the output.
  const Rect rects[] = {{3, 2, 7, 5}, {0, 0, 1, 1}, {1, 5, 33, 3}, {50, 20, 40, 40}, {2, 0, 59, 1}};
  for (const Rect& r : rects) {
    for (MosaicKernel kernel : {MosaicKernel::superpixel, MosaicKernel::demosaic}) {
      const bool demosaic = kernel == MosaicKernel::demosaic;
      const Kernels::SPParams p = mosaicLanesParams(*raw, demosaic ? s.width : s.width / 2,
                                                    demosaic ? s.height : s.height / 2);
      auto reference = mosaicLanesTexture(uint32_t(p.outW), uint32_t(p.outH));
      auto lanes = mosaicLanesTexture(uint32_t(p.outW), uint32_t(p.outH));
      for (uint32_t y = r.y0; y < r.y0 + r.h; ++y) {
        for (uint32_t x = r.x0; x < r.x0 + r.w; ++x) {
          if (demosaic) {
            Kernels::demosaic(raw->data.data(), p, *reference, {x, y});
          } else {
            Kernels::superpixel(raw->data.data(), p, *reference, {x, y});
          }
        }
      }
      if (demosaic) {
        Kernels::demosaicLanes(raw->data.data(), p, *lanes, r.x0, r.y0, r.w, r.h);
      } else {
        Kernels::superpixelLanes(raw->data.data(), p, *lanes, r.x0, r.y0, r.w, r.h);
      }
      expectSameHalves(*lanes, *reference,
                       std::string(demosaic ? "demosaic" : "superpixel") + " at " +
                           std::to_string(r.x0) + "," + std::to_string(r.y0));
    }
  }
}

TEST(MosaicLanesTest, OtherOutputFormatsGoThroughThePerPixelKernels) {
  zuntest::MosaicShape s = zuntest::framed(20, 12);
  auto raw = zuntest::flatMosaic(s, {0.25f, 0.5f, 0.75f, 0.5f});
  const Kernels::SPParams p = mosaicLanesParams(*raw, 20, 12);
  auto out = mosaicLanesTexture(20, 12, Compute::PixelFormat::rgba32Float);
  Kernels::demosaicLanes(raw->data.data(), p, *out, 0, 0, 20, 12);
  const Compute::float4 t = out->read(19, 11);
  EXPECT_NEAR(t.x, 0.25f, 1e-3f);
  EXPECT_NEAR(t.y, 0.5f, 1e-3f);
  EXPECT_NEAR(t.z, 0.75f, 1e-3f);
}

std::shared_ptr<RawImage> mosaicLanes30D() {
  static auto raw = RawDecoder::decode(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  return raw;
}

TEST(MosaicLanesTest, The30DMosaicMatchesThePerPixelKernels) {
  ZUN_REQUIRE_FIXTURES();
  auto raw = mosaicLanes30D();
  ASSERT_TRUE(raw);
  // The whole half-size image, and a full-size crop from an odd row and column of the
  // active area (its colours then start on another corner of the pattern).
  compareMosaicKernels(raw->data.data(), mosaicLanesParams(*raw, raw->width / 2, raw->height / 2),
                       MosaicKernel::superpixel, "30D superpixel");
  RawImage crop = *raw;
  crop.left += 801;
  crop.top += 503;
  crop.cfa = {raw->cfa[3], raw->cfa[2], raw->cfa[1], raw->cfa[0]};
  compareMosaicKernels(raw->data.data(), mosaicLanesParams(crop, 517, 301), MosaicKernel::demosaic,
                       "30D demosaic crop");
}

TEST(MosaicLanesTest, TheEngineLoadsThe30DAsThePerPixelKernelsWould) {
  ZUN_REQUIRE_FIXTURES();
  auto raw = mosaicLanes30D();
  ASSERT_TRUE(raw);
  RenderEngine& engine = RenderEngine::shared();
  auto loaded = engine.load(raw);
  const Kernels::SPParams half = mosaicLanesParams(*raw, raw->width / 2, raw->height / 2);
  auto reference = mosaicLanesTexture(uint32_t(half.outW), uint32_t(half.outH));
  Compute::dispatch2D(uint32_t(half.outW), uint32_t(half.outH), [&](Compute::uint2 gid) {
    Kernels::superpixel(raw->data.data(), half, *reference, gid);
  });
  expectSameHalves(*loaded->camTex, *reference, "engine superpixel");

  // The full-size image on rows at its top, its bottom and across threadgroup seams.
  auto full = engine.fullResolution(*loaded);
  ASSERT_TRUE(full);
  const Kernels::SPParams p = mosaicLanesParams(*raw, raw->width, raw->height);
  auto scratch = mosaicLanesTexture(uint32_t(p.outW), uint32_t(p.outH));
  ASSERT_TRUE(scratch);
  int64_t mismatches = 0;
  for (uint32_t y : {0u, 1u, 2u, 15u, 16u, 17u, 1001u, uint32_t(p.outH - 3), uint32_t(p.outH - 2),
                     uint32_t(p.outH - 1)}) {
    for (uint32_t x = 0; x < uint32_t(p.outW); ++x) {
      Kernels::demosaic(raw->data.data(), p, *scratch, {x, y});
      mismatches += std::memcmp(full->texels(x, y), scratch->texels(x, y), 8) != 0;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace ZunCore
