// The compute layer: half floats, textures, samplers, and the dispatch of kernels.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/device/Device.h"
#include "render/device/Half.h"
#include "render/device/Sampler.h"
#include "render/device/Texture.h"

using namespace ZunCore::Compute;

namespace {

// Pins down exact results of the compute layer, bit for bit where rounding matters. Half
// conversions are compared between the portable and the default path. Texels go in through write,
// store or replaceRegion and come back through read, fetch, getBytes or sample, so storing and
// sampling are checked against hand-worked values. The dispatch tests count calls from many
// threads with atomics and read the counts as soon as the dispatch returns. A thread cap stays set
// on the calling thread until it is cleared, so the tests that set one end with
// setThreadCap(nullptr).
float bitsToFloat(uint32_t u) {
  return std::bit_cast<float>(u);
}

// --- Half floats ---

TEST(HalfTest, KnownConversionsRoundToNearestEven) {
  struct Case {
    float value;
    uint16_t half;
  };
  // Just below 65536 halves are 32 apart, so 65504 + 16 = 65520 is the first value to overflow.
  // Just above 1.0 they are 2^-10 apart, which makes the odd multiples of 2^-11 ties.
  const Case cases[] = {
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {-0.0f, 0x8000},
      {65504.0f, 0x7bff},                          // largest half
      {65519.0f, 0x7bff},                          // below the halfway point to 65536
      {65520.0f, 0x7c00},                          // halfway: rounds up to infinity
      {std::ldexp(1.0f, -24), 0x0001},             // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},             // tie between 0 and it: even is 0
      {3 * std::ldexp(1.0f, -25), 0x0002},         // tie between 1 and 2 ulps: 2
      {1.0f + std::ldexp(1.0f, -11), 0x3c00},      // tie: stays on the even 1.0
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},  // tie: goes up to the even neighbour
      {std::ldexp(1.0f, -14), 0x0400},             // smallest normal
      {std::numeric_limits<float>::infinity(), 0x7c00},
      {1e30f, 0x7c00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Half::fromFloatPortable(c.value), c.half) << c.value;
    EXPECT_EQ(Half::fromFloat(c.value), c.half) << c.value;
  }
  // NaN is checked by kind and not by bits, because the table's equality test would also fix one
  // particular payload.
  EXPECT_TRUE(std::isnan(Half::toFloat(Half::fromFloat(std::nanf("")))));
  EXPECT_TRUE(std::isnan(Half::toFloatPortable(Half::fromFloatPortable(std::nanf("")))));
}

TEST(HalfTest, PortableAndHardwarePathsAgree) {
  if (!Half::hardware) GTEST_SKIP() << "no F16C on this processor";
  // All 65536 halves are tried. The counter is wider than 16 bits because a uint16_t could never
  // exceed 0xffff and the loop would not end.
  for (uint32_t h = 0; h <= 0xffff; ++h) {
    const float a = Half::toFloatPortable(uint16_t(h)), b = Half::toFloat(uint16_t(h));
    if (std::isnan(b)) {
      EXPECT_TRUE(std::isnan(a)) << h;
    } else {
      // Comparing bits tells -0 from +0, which == on floats would not. NaNs are handled apart
      // because their payloads may differ.
      ASSERT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)) << h;
    }
  }
  // A spread of float bit patterns over every exponent, ties and subnormals included.
  for (uint64_t u = 0; u <= 0xffffffffull; u += 4099) {
    const float f = bitsToFloat(uint32_t(u));
    if (std::isnan(f)) continue;
    ASSERT_EQ(Half::fromFloatPortable(f), Half::fromFloat(f)) << std::hex << u;
  }
}

TEST(HalfTest, BulkConversionsMatchTheScalarOnes) {
  // 19 values: two blocks of eight and a tail.
  std::vector<float> in;
  // The values run from -3.1 to 3.56, so both signs pass through the block loop and the tail.
  for (int i = 0; i < 19; ++i) in.push_back(float(i) * 0.37f - 3.1f);
  std::vector<uint16_t> halves(in.size());
  Half::fromFloats(in.data(), halves.data(), in.size());
  std::vector<float> back(in.size());
  Half::toFloats(halves.data(), back.data(), halves.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(halves[i], Half::fromFloatPortable(in[i])) << i;
    // The bulk decode is judged on the halves that the bulk encode produced. Exact equality is
    // right here, since both ways must round alike and no NaN is among the inputs.
    EXPECT_EQ(back[i], Half::toFloatPortable(halves[i])) << i;
  }
}

// --- Textures ---

TEST(TextureTest, EachFormatStoresWhatItHoldsAndReadsBackAsFloat4) {
  struct Case {
    PixelFormat format;
    float4 expected;
  };
  const float4 written{0.25f, 0.5f, 0.75f, 0.1f};
  const float q = 64.0f / 255;  // 0.25 · 255 = 63.75 rounds to 64
  // Channels a format lacks read as 0, and a missing alpha as 1. In 8 bits, 0.5 · 255 = 127.5 goes
  // to the even 128, 0.75 · 255 = 191.25 to 191, and 0.1 · 255 = 25.5 to 26. Only 0.1 is inexact
  // as a half, hence the round trip in the rgba16Float row.
  const Case cases[] = {
      {PixelFormat::r8Unorm, {q, 0, 0, 1}},
      {PixelFormat::r16Float, {0.25f, 0, 0, 1}},
      {PixelFormat::r32Float, {0.25f, 0, 0, 1}},
      {PixelFormat::rgba8Unorm, {q, 128.0f / 255, 191.0f / 255, 26.0f / 255}},
      {PixelFormat::bgra8Unorm, {q, 128.0f / 255, 191.0f / 255, 26.0f / 255}},
      {PixelFormat::rgba16Float, {0.25f, 0.5f, 0.75f, Half::toFloat(Half::fromFloat(0.1f))}},
      {PixelFormat::rgba32Float, written},
  };
  for (const Case& c : cases) {
    auto t = Texture::make(TextureDescriptor::texture2D(c.format, 3, 2), 1000);
    ASSERT_TRUE(t);
    // The write goes to the last texel of the 3 × 2 texture, so texel (0, 0) is still untouched
    // for the check of fresh contents.
    t->write(written, 2, 1);
    EXPECT_EQ(t->read(2, 1), c.expected) << int(c.format);
    // Zeroed memory reads back with alpha 0 where alpha is stored, but with alpha 1 in the
    // one-channel formats, which supply it on reading.
    EXPECT_EQ(t->read(0, 0),
              (c.format == PixelFormat::r8Unorm || c.format == PixelFormat::r16Float ||
               c.format == PixelFormat::r32Float)
                  ? (float4{0, 0, 0, 1})
                  : (float4{0, 0, 0, 0}))
        << "fresh texels are zero";
  }
  // bgra8Unorm keeps blue first in memory.
  auto t = Texture::make(TextureDescriptor::texture2D(PixelFormat::bgra8Unorm, 1, 1), 10);
  // Red 1, green 0.5 and blue 0 are distinct, so the bytes 0, 128, 255 show the order as well as
  // the values.
  t->write({1, 0.5f, 0, 1}, 0, 0);
  uint8_t bytes[4];
  ASSERT_TRUE(t->getBytes(bytes, 4, t->bounds()));
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 128);
  EXPECT_EQ(bytes[2], 255);
  // Normalised formats clamp, and NaN becomes 0.
  auto n = Texture::make(TextureDescriptor::texture1D(PixelFormat::rgba8Unorm, 1), 10);
  n->write({1.7f, -0.2f, std::nanf(""), 0.5f}, 0);
  EXPECT_EQ(n->read(0), (float4{1, 0, 0, 128.0f / 255}));
}

TEST(TextureTest, TypedFetchAndStoreMatchReadAndWriteInEveryFormat) {
  // fetch<F> and store<F> are the inner loops' copies of read and write: the same bytes and
  // the same values, including slices of arrays and out-of-range or NaN values written.
  const float4 values[] = {{0.25f, 0.5f, 0.75f, 0.1f},
                           {1.7f, -0.2f, std::nanf(""), 0.5f},
                           {0.5f / 255, 1.5f / 255, 254.5f / 255, 1},
                           {65504, -1e-8f, 3e-5f, INFINITY}};
  // The format is a template parameter, so each call compiles fetch and store for that format.
  // Texture a is filled through write and b through store; their raw bytes must match before the
  // two ways of reading are compared.
  auto check = [&]<PixelFormat F>() {
    auto a = Texture::make(TextureDescriptor::texture2DArray(F, 4, 3, 2), 100);
    auto b = Texture::make(TextureDescriptor::texture2DArray(F, 4, 3, 2), 100);
    ASSERT_TRUE(a && b);
    uint32_t i = 0;
    for (uint32_t z = 0; z < 2; ++z) {
      for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 4; ++x, ++i) {
          a->write(values[i % 4], x, y, z);
          b->store<F>(values[i % 4], x, y, z);
        }
      }
    }
    // Both buffers start as zeros, so bytes that getBytes leaves alone cannot cause a difference.
    std::vector<uint8_t> ba(a->allocatedSize()), bb(b->allocatedSize());
    const size_t row = 4 * bytesPerPixel(F);
    // Rows are packed at four texels and slices at three rows. For rgba32Float that is 4 · 16 = 64
    // bytes a row and 192 a slice.
    ASSERT_TRUE(a->getBytes(ba.data(), row, a->bounds(), 0, row * 3));
    ASSERT_TRUE(b->getBytes(bb.data(), row, b->bounds(), 0, row * 3));
    EXPECT_EQ(ba, bb) << int(F);
    for (uint32_t z = 0; z < 2; ++z) {
      for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
          const float4 r = a->read(x, y, z), f = a->fetch<F>(x, y, z);
          // The float formats store the NaN written above, and NaN never equals itself, so the
          // texels are compared as bytes. This also tells -0 from +0.
          EXPECT_EQ(std::memcmp(&r, &f, sizeof r), 0)
              << int(F) << " at " << x << "," << y << "," << z;
        }
      }
    }
  };
  // The call has no arguments to deduce the format from, so operator() is named with its template
  // argument.
  check.operator()<PixelFormat::r8Unorm>();
  check.operator()<PixelFormat::r16Float>();
  check.operator()<PixelFormat::r32Float>();
  check.operator()<PixelFormat::rgba8Unorm>();
  check.operator()<PixelFormat::bgra8Unorm>();
  check.operator()<PixelFormat::rgba16Float>();
  check.operator()<PixelFormat::rgba32Float>();
}

TEST(TextureTest, EightBitConversionClampsAndRoundsHalfwayToEven) {
  // The inline conversion must equal clamping with fmax/fmin and rounding with lrint, on every
  // tie (k + 0.5)/255, the floats next to it, a dense sweep, the ends and what is not a number.
  auto reference = [](float v) {
    // fmax returns the operand that is a number, so NaN becomes 0 before the scaling. lrint
    // follows the current rounding mode, which by default is to nearest with ties to even.
    return uint8_t(std::lrint(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
  };
  std::vector<float> vs = {-INFINITY,
                           -1,
                           -0.0f,
                           0,
                           1,
                           1.0001f,
                           2,
                           INFINITY,
                           std::nanf(""),
                           -std::nanf(""),
                           std::numeric_limits<float>::denorm_min()};
  for (int k = 0; k < 256; ++k) {
    const float tie = (float(k) + 0.5f) / 255;
    // The neighbours on either side of a tie catch a conversion that rounds a hair too early or
    // too late. For k = 255 the tie lies above 1 and tests the clamp instead.
    vs.insert(vs.end(),
              {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1.0f), float(k) / 255});
  }
  // Dividing by 2^20 is exact, so the sweep covers 0 to 1 with both ends, at about 4112 steps for
  // each 8-bit level.
  for (int i = 0; i <= 1 << 20; ++i) vs.push_back(float(i) / float(1 << 20));
  for (float v : vs) {
    // ASSERT stops at the first mismatch, where EXPECT could report a million of them.
    ASSERT_EQ(detail::toUnorm8(v), reference(v)) << v;
  }
  EXPECT_EQ(detail::toUnorm8(0.5f / 255), 0);  // 0.5 rounds to even
  EXPECT_EQ(detail::toUnorm8(1.5f / 255), 2);
}

TEST(TextureTest, RefusesMalformedAndOversizedDescriptors) {
  const int64_t cap = 100;
  auto d2 = [](int64_t w, int64_t h) {
    return TextureDescriptor::texture2D(PixelFormat::r8Unorm, w, h);
  };
  // The cap counts texels and is inclusive: 10 · 10 = 100 passes and 11 · 10 = 110 does not.
  EXPECT_TRUE(Texture::make(d2(10, 10), cap));
  EXPECT_FALSE(Texture::make(d2(11, 10), cap));
  EXPECT_FALSE(Texture::make(d2(0, 10), cap));
  EXPECT_FALSE(Texture::make(d2(-4, 10), cap));
  // Sizes whose product overflows 64 bits are refused, not wrapped around.
  EXPECT_FALSE(Texture::make(d2(int64_t(1) << 40, int64_t(1) << 40), int64_t(1) << 28));
  // Slices count towards the cap as well: 5 · 5 · 5 = 125 is refused, while four slices make
  // exactly 100.
  EXPECT_FALSE(
      Texture::make(TextureDescriptor::texture2DArray(PixelFormat::r8Unorm, 5, 5, 5), cap));
  EXPECT_TRUE(Texture::make(TextureDescriptor::texture2DArray(PixelFormat::r8Unorm, 5, 5, 4), cap));
  TextureDescriptor extra = d2(2, 2);
  extra.depth = 2;  // a 2D texture has no depth
  EXPECT_FALSE(Texture::make(extra, cap));
  // The device applies its own cap.
  Device small(DeviceLimits{.maxTexels = 64, .maxBufferLength = 16});
  // 9 · 8 = 72 texels exceed the limit of 64 and 8 · 8 meets it; the buffer length limit is
  // inclusive too.
  EXPECT_FALSE(small.makeTexture(d2(9, 8)));
  EXPECT_TRUE(small.makeTexture(d2(8, 8)));
  EXPECT_FALSE(small.makeBuffer(17));
  EXPECT_TRUE(small.makeBuffer(16));
}

TEST(TextureTest, ReplaceAndGetBytesStayInsideTheLevel) {
  auto t = Texture::make(TextureDescriptor::texture2D(PixelFormat::r32Float, 4, 3), 100);
  const float row[2] = {7, 8};
  // A region is given as x, y, z and then width, height, depth. This one covers columns 2 and 3 of
  // row 1, so the 8 lands at (3, 1).
  EXPECT_TRUE(t->replaceRegion({2, 1, 0, 2, 1, 1}, 0, row, sizeof row));
  EXPECT_EQ(t->read(3, 1).x, 8);
  EXPECT_FALSE(t->replaceRegion({3, 1, 0, 2, 1, 1}, 0, row, sizeof row)) << "one column too far";
  // Two r32Float texels take 8 bytes, so a pitch of 4 would make rows overlap in the source.
  EXPECT_FALSE(t->replaceRegion({0, 0, 0, 2, 1, 1}, 0, row, 4)) << "pitch shorter than a row";
  // One texel fits a pitch of 4, which leaves the missing level as the only reason to refuse.
  EXPECT_FALSE(t->replaceRegion({0, 0, 0, 1, 1, 1}, 1, row, 4)) << "no such level";
  float out[2] = {};
  EXPECT_TRUE(t->getBytes(out, sizeof out, {2, 1, 0, 2, 1, 1}));
  EXPECT_EQ(out[0], 7);
  // Row 3 is the first one past the end of a texture three rows high.
  EXPECT_FALSE(t->getBytes(out, sizeof out, {0, 3, 0, 1, 1, 1}));
}

TEST(TextureTest, MipChainsHalveDownToOneTexelAndAverageTheLevelBelow) {
  // Sizes halve rounding down and stop at 1: 5 × 3, then 2 × 1, then 1 × 1, which makes three
  // levels.
  auto t = Texture::make(TextureDescriptor::texture2D(PixelFormat::r32Float, 5, 3, true), 100);
  ASSERT_EQ(t->mipmapLevelCount(), 3u);
  EXPECT_EQ(t->width(1), 2u);
  EXPECT_EQ(t->height(1), 1u);
  EXPECT_EQ(t->width(2), 1u);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 5; ++x) t->write({float(x + 10 * y), 0, 0, 1}, x, y);
  }
  t->generateMipmaps();
  // Texel (x, y) holds x + 10y, so the averages are 22 / 4 = 5.5 and 30 / 4 = 7.5. Column 4 and
  // row 2 of the odd-sized level have no part in them.
  EXPECT_FLOAT_EQ(t->read(0, 0, 0, 1).x, (0 + 1 + 10 + 11) / 4.0f);
  EXPECT_FLOAT_EQ(t->read(1, 0, 0, 1).x, (2 + 3 + 12 + 13) / 4.0f);
  // Level 1 is only one row high, so the last level averages two texels and not four: 6.5.
  EXPECT_FLOAT_EQ(t->read(0, 0, 0, 2).x, (5.5f + 7.5f) / 2);

  TextureDescriptor v = TextureDescriptor::texture3D(PixelFormat::rgba16Float, 2, 2, 2);
  v.mipmapped = true;
  auto volume = Texture::make(v, 100);
  ASSERT_EQ(volume->mipmapLevelCount(), 2u);
  // The bits of i serve as x, y and z, so the eight texels hold 0 to 7 and their mean is 28 / 8 =
  // 3.5.
  for (uint32_t i = 0; i < 8; ++i) volume->write({float(i), 1, 0, 1}, i & 1, (i >> 1) & 1, i >> 2);
  volume->generateMipmaps();
  EXPECT_EQ(volume->read(0, 0, 0, 1), (float4{3.5f, 1, 0, 1}));
}

// --- Samplers ---

Sampler linearClamp() {
  Sampler s;
  s.minFilter = s.magFilter = SamplerFilter::linear;
  return s;
}

TEST(SamplerTest, OneDimensionTexelCentresClampAndLinearBlend) {
  auto t = Texture::make(TextureDescriptor::texture1D(PixelFormat::r32Float, 4), 100);
  const float values[4] = {10, 20, 30, 40};
  t->replaceRegion(t->bounds(), 0, values, sizeof values);
  const Sampler linear = linearClamp();
  const Sampler nearest;
  struct Case {
    float u;
    float linear;
    float nearest;
  };
  // With four texels the centres lie at (i + 0.5) / 4. At u = 0.25 the linear position is 0.25 · 4
  // - 0.5 = 0.5, midway between 10 and 20, while nearest takes texel floor(0.25 · 4) = 1. NaN must
  // give the first texel under both filters.
  const Case cases[] = {
      {0.125f, 10, 10},  // centre of texel 0
      {0.375f, 20, 20},  // centre of texel 1
      {0.25f, 15, 20},   // half-way between the two centres
      {0.0f, 10, 10},    // before the first centre: the edge texel
      {1.0f, 40, 40},   {0.875f, 40, 40}, {-5.0f, 10, 10}, {7.0f, 40, 40}, {std::nanf(""), 10, 10},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(sample(*t, linear, c.u).x, c.linear) << c.u;
    EXPECT_FLOAT_EQ(sample(*t, nearest, c.u).x, c.nearest) << c.u;
  }
  Sampler pixels = linear;
  pixels.normalizedCoordinates = false;
  // Without normalising, coordinates count texels and centres sit at halves: 1.5 is the centre of
  // texel 1, and 2.0 lies midway between 20 and 30.
  EXPECT_FLOAT_EQ(sample(*t, pixels, 1.5f).x, 20);
  EXPECT_FLOAT_EQ(sample(*t, pixels, 2.0f).x, 25);
}

TEST(SamplerTest, TwoAndThreeDimensionsInterpolateOnEveryAxis) {
  auto t = Texture::make(TextureDescriptor::texture2D(PixelFormat::rgba32Float, 2, 2), 100);
  t->write({0, 0, 0, 1}, 0, 0);
  t->write({4, 0, 0, 1}, 1, 0);
  t->write({8, 0, 0, 1}, 0, 1);
  t->write({12, 0, 0, 1}, 1, 1);
  const Sampler s = linearClamp();
  // The texels hold 4x + 8y, so each axis shows in the result. The middle gives (0 + 4 + 8 + 12) /
  // 4 = 6, and v = 0 clamps to the first row, leaving the 4 of column 1.
  EXPECT_FLOAT_EQ(sample(*t, s, float2{0.25f, 0.25f}).x, 0);
  EXPECT_FLOAT_EQ(sample(*t, s, float2{0.5f, 0.5f}).x, 6);
  EXPECT_FLOAT_EQ(sample(*t, s, float2{0.25f, 0.5f}).x, 4);
  EXPECT_FLOAT_EQ(sample(*t, s, float2{0.75f, 0.0f}).x, 4);

  // A linear function of position is reproduced exactly by trilinear filtering.
  auto v = Texture::make(TextureDescriptor::texture3D(PixelFormat::rgba32Float, 2, 2, 2), 100);
  for (uint32_t z = 0; z < 2; ++z) {
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 2; ++x) v->write({float(x + 2 * y + 4 * z), 0, 0, 1}, x, y, z);
    }
  }
  EXPECT_FLOAT_EQ(sample(*v, s, float3{0.5f, 0.5f, 0.5f}).x, 3.5f);
  // Each axis maps by c · 2 - 0.5, so the position is x = 0.25, y = 0, z = 1, and x + 2y + 4z
  // gives 4.25.
  EXPECT_FLOAT_EQ(sample(*v, s, float3{0.375f, 0.25f, 0.75f}).x, 0.25f + 0 + 4);
  EXPECT_FLOAT_EQ(sample(*v, s, float3{1.0f, 1.0f, 0.0f}).x, 3) << "corner clamps on all axes";

  // Only slice 1 is written. Slice 0 keeps its zeros, so the value sampled tells which slice was
  // used.
  auto arr = Texture::make(TextureDescriptor::texture2DArray(PixelFormat::r8Unorm, 2, 2, 2), 100);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 2; ++x) arr->write({1, 0, 0, 1}, x, y, 1);
  }
  EXPECT_FLOAT_EQ(sample(*arr, s, float2{0.3f, 0.6f}, 0u).x, 0);
  EXPECT_FLOAT_EQ(sample(*arr, s, float2{0.3f, 0.6f}, 1u).x, 1);
  EXPECT_FLOAT_EQ(sample(*arr, s, float2{0.3f, 0.6f}, 9u).x, 1) << "beyond the last slice";
}

TEST(SamplerTest, MipFilteringPicksOrBlendsLevels) {
  auto t = Texture::make(TextureDescriptor::texture2D(PixelFormat::r32Float, 4, 4, true), 100);
  ASSERT_EQ(t->mipmapLevelCount(), 3u);
  // Every level is filled with one value, 1, 3 or 5, so the result depends on the level of detail
  // alone and not on uv.
  for (uint32_t level = 0; level < 3; ++level) {
    for (uint32_t y = 0; y < t->height(level); ++y) {
      for (uint32_t x = 0; x < t->width(level); ++x)
        t->write({float(1 + 2 * level), 0, 0, 1}, x, y, 0, level);
    }
  }
  Sampler mip = linearClamp();
  mip.mipFilter = SamplerMipFilter::linear;
  Sampler nearestMip = mip;
  nearestMip.mipFilter = SamplerMipFilter::nearest;
  const Sampler none = linearClamp();
  const float2 uv{0.4f, 0.6f};
  EXPECT_FLOAT_EQ(sample(*t, mip, uv, 0.0f).x, 1);
  EXPECT_FLOAT_EQ(sample(*t, mip, uv, 0.5f).x, 2);
  // Level 1.25 lies a quarter of the way from 3 to 5, giving 3.5.
  EXPECT_FLOAT_EQ(sample(*t, mip, uv, 1.25f).x, 3.5f);
  EXPECT_FLOAT_EQ(sample(*t, mip, uv, 10.0f).x, 5) << "clamped to the last level";
  EXPECT_FLOAT_EQ(sample(*t, nearestMip, uv, 0.6f).x, 3);
  EXPECT_FLOAT_EQ(sample(*t, none, uv, 2.0f).x, 1) << "without a mip filter only level 0";
}

// --- Dispatch ---

TEST(DispatchTest, EveryThreadOfTheRoundedUpGridRunsOnce) {
  // 17 × 3 needs 2 × 1 threadgroups: 32 × 16 threads, of which 51 are inside.
  std::vector<std::atomic<int>> calls(32 * 16);
  std::atomic<int> inside{0};
  dispatch2D(17, 3, [&](uint2 gid) {
    // These bounds guard the index into calls below. Inside the lambda a failed ASSERT returns
    // from that one call only, and the dispatch goes on.
    ASSERT_LT(gid.x, 32u);
    ASSERT_LT(gid.y, 16u);
    calls[gid.y * 32 + gid.x].fetch_add(1);
    // A kernel is also called for the padding threads, so it must compare its position with the
    // real size itself before touching texels.
    if (gid.x < 17 && gid.y < 3) inside.fetch_add(1);
  });
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << i;
  EXPECT_EQ(inside.load(), 51);
}

TEST(DispatchTest, AThreadsCapLimitsItsOwnDispatchesAndIsReadEachTime) {
  // The threads that ran a grid of many threadgroups.
  const auto threadsUsed = [] {
    std::mutex lock;
    std::set<std::thread::id> ids;
    dispatch2D(512, 512, [&](uint2 gid) {
      // Threadgroups are 16 × 16, so one position in each of the 32 · 32 = 1024 groups records its
      // thread, and the lock is taken 1024 times instead of 262144.
      if (gid.x % 16 || gid.y % 16) return;
      std::lock_guard guard(lock);
      ids.insert(std::this_thread::get_id());
    });
    return ids.size();
  };
  const int all = dispatchThreads();
  std::atomic<int> cap{2};
  // The cap is kept as a pointer and read at each dispatch, so the atomic must outlive its
  // registration. That is why it is cleared at the end, before cap goes out of scope.
  setThreadCap(&cap);
  EXPECT_EQ(dispatchThreads(), std::min(2, all));
  // At most two, and not exactly two, since one thread may take all the work before another joins
  // in.
  EXPECT_LE(threadsUsed(), 2u);
  // Another thread keeps all of them.
  int elsewhere = 0;
  std::thread([&] { elsewhere = dispatchThreads(); }).join();
  EXPECT_EQ(elsewhere, all);
  // A change of the value reaches the next dispatch.
  cap = 1;
  EXPECT_EQ(threadsUsed(), 1u);
  // Zero means no cap, not no threads.
  cap = 0;
  EXPECT_EQ(dispatchThreads(), all);
  setThreadCap(nullptr);
  EXPECT_EQ(dispatchThreads(), all);
}

// Tasks: every index once, and the worker numbers below both the workers asked for and the
// thread cap, whichever is lower (a task's scratch memory is picked by them).
TEST(DispatchTest, TasksRunOnceEachOnWorkersBelowTheirBound) {
  struct Case {
    uint32_t count;
    int workers, cap;  // cap 0: none
  };
  // The edges are no tasks at all, fewer tasks than workers, a cap below the workers asked for,
  // and zero workers, which must still run every task.
  const Case cases[] = {{0, 4, 0},   {1, 4, 0},  {40, 2, 0}, {40, 64, 0},
                        {40, 64, 3}, {40, 4, 1}, {3, 64, 0}, {40, 0, 0}};
  struct Seen {
    std::vector<std::atomic<int>> calls;
    // Starting at -1, below worker 0, lets the case without tasks pass the bound check.
    std::atomic<int> highest{-1};
  };
  for (const Case& c : cases) {
    Seen seen{std::vector<std::atomic<int>>(c.count)};
    std::atomic<int> cap{c.cap};
    setThreadCap(&cap);
    runTasks(
        c.count, c.workers,
        [](const void* context, uint32_t index, int worker) {
          // runTasks takes its state as a const void pointer beside a lambda without captures.
          // Casting const away is allowed because the Seen object itself is not const.
          auto& s = *const_cast<Seen*>(static_cast<const Seen*>(context));
          s.calls[index].fetch_add(1);
          int highest = s.highest.load();
          // Raises the maximum without a lock. A failed exchange reloads highest, so the loop ends
          // once this worker's number is stored or another has stored one at least as high.
          while (worker > highest && !s.highest.compare_exchange_weak(highest, worker)) {
          }
        },
        &seen);
    setThreadCap(nullptr);
    const std::string what = std::to_string(c.count) + " tasks, " + std::to_string(c.workers) +
                             " workers, cap " + std::to_string(c.cap);
    for (uint32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(seen.calls[i].load(), 1) << what << ", task " << i;
    }
    // The cap is already cleared, so dispatchThreads gives the full count and the cap is applied
    // on the next line. For 64 workers and a cap of 3, on a machine with 8 threads, the bound goes
    // from 8 to 3 and workers 0 to 2 may appear. The floor of 1 covers zero workers.
    int bound = std::max(1, std::min(c.workers, dispatchThreads()));
    if (c.cap > 0) bound = std::min(bound, c.cap);
    EXPECT_LT(seen.highest.load(), bound) << what;
  }
}

TEST(DispatchTest, CommandBufferRunsItsPassesInOrderWhenCommitted) {
  auto queue = Device::systemDefault()->makeCommandQueue();
  auto cb = queue->commandBuffer();
  auto t = Texture::make(TextureDescriptor::texture2D(PixelFormat::r32Float, 20, 20), 1000);
  const ComputePipeline fillPass{"fill2"}, doublePass{"double"};
  // The texture pointer is captured by value because the kernel runs later, at the commit. The 20
  // × 20 grid is rounded up to 32 × 32 threads, hence the check of the position.
  cb->dispatch(fillPass, 20, 20, [t](uint2 g) {
    if (g.x < 20 && g.y < 20) t->write({2, 0, 0, 1}, g.x, g.y);
  });
  cb->dispatch(doublePass, 20, 20, [t](uint2 g) {
    // The factor is 3, so only the right order gives 2 · 3 = 6. Run the other way round, the fill
    // would come last and leave 2.
    if (g.x < 20 && g.y < 20) t->write({t->read(g.x, g.y).x * 3, 0, 0, 1}, g.x, g.y);
  });
  EXPECT_EQ(t->read(19, 19).x, 0) << "nothing runs before the commit";
  EXPECT_EQ(cb->status(), CommandBuffer::Status::notCommitted);
  cb->commit();
  // The texels are read only after this wait, since the commit by itself does not promise that the
  // passes have finished.
  cb->waitUntilCompleted();
  EXPECT_EQ(cb->status(), CommandBuffer::Status::completed);
  EXPECT_EQ(t->read(19, 19).x, 6);
  EXPECT_EQ(t->read(0, 7).x, 6);
  EXPECT_EQ(cb->labels(), (std::vector<std::string>{"fill2", "double"}));
}

}  // namespace
