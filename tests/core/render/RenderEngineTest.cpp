// The engine's frame: its errors, the one shared engine, the placeholders and flags made at
// start-up, and the tone constants with their ZUN_TONE overrides.

#include "render/RenderEngine.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "Fixtures.h"
#include "RenderTestSupport.h"

using namespace ZunCore;
using zuntest::ScopedEnv;

namespace {

// The 26 lines of the built-in table, in key order.
const char* const kBuiltInDefines =
    "#define BEXP 1.66\n#define BNEG 0.135\n#define BPOS 0.07\n#define CLA 0.3\n"
    "#define CLB 0.55\n#define CLLIFT 0.45\n#define CLNEG 0.4\n#define CNEG 0.33\n"
    "#define CPIV 0.31\n#define CPOS 0.7\n#define DHN 0.085\n#define DHNE 0.6\n"
    "#define DHZ 0.75\n#define SATLIM 0.18\n#define SATP 1.4\n#define SHAD 0.65\n"
    "#define WA 0.15\n#define WB 0.6\n#define WEXP 2.4\n#define WHI 1.5\n#define WLO 0.4\n"
    "#define WNA 0.3\n#define WNB 0.8\n#define WNEG 0.7\n#define WNLO 0.15\n#define WPOS 1.5\n";

// The built-in text with its last line changed to the value the overrides below set. The text
// searched for ends in the line break, so only a whole WPOS line matches. If the table's value
// changed, find would give npos and replace would throw std::out_of_range, so the helper cannot
// quietly return the unchanged table.
std::string withWpos2() {
  std::string text = kBuiltInDefines;
  const std::string from = "#define WPOS 1.5\n";
  text.replace(text.find(from), from.size(), "#define WPOS 2.0\n");
  return text;
}

TEST(ToneDefinesTest, WithoutOverridesTheBuiltInTableInKeyOrder) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("ZUN_TONE", value);
    EXPECT_EQ(RenderEngine::toneDefines(), kBuiltInDefines);
    EXPECT_EQ(RenderEngine::toneConstants(), ToneConstants{});
  }
}

TEST(ToneDefinesTest, OverridesSetKnownKeysAndAddNewOnesInOrder) {
  ScopedEnv env("ZUN_TONE", "WPOS=2,FOO=0.5");
  std::string expected = withWpos2();
  const std::string satlim = "#define SATLIM";
  // A new key goes to its sorted place, not to the end: FOO comes after DHZ and before SATLIM, so
  // its line is inserted just ahead of SATLIM's.
  expected.insert(expected.find(satlim), "#define FOO 0.5\n");
  EXPECT_EQ(RenderEngine::toneDefines(), expected);
  std::istringstream lines(RenderEngine::toneDefines());
  int count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  // The 26 built-in lines plus FOO; WPOS replaces its own line and adds none.
  EXPECT_EQ(count, 27);
  ToneConstants t;
  t.WPOS = 2;
  // FOO reaches the text only. The run-time constants have no such member, so WPOS is their one
  // difference from the defaults.
  EXPECT_EQ(RenderEngine::toneConstants(), t);
}

TEST(ToneDefinesTest, MalformedPiecesChangeNothing) {
  // The numbers differ from the built-in 1.5, so a parser that took just a valid prefix, such as
  // the 1 of "WPOS=1 " or the 0 of "WPOS=0x10", would show up. 1e60 is a well-formed number but
  // beyond a float's range.
  for (const char* value : {"WPOS", "WPOS=abc", "WPOS=1=2", "=1", "WPOS=1 ", "WPOS= 1", "WPOS=0x10",
                            "WPOS=inf", "WPOS=1e60", ","}) {
    ScopedEnv env("ZUN_TONE", value);
    EXPECT_EQ(RenderEngine::toneDefines(), kBuiltInDefines) << value;
    EXPECT_EQ(RenderEngine::toneConstants(), ToneConstants{}) << value;
  }
}

TEST(ToneDefinesTest, EmptyPiecesAreDropped) {
  // Empty pieces go at both levels, between commas and between equals signs: "WPOS==2" leaves WPOS
  // and 2, whereas "WPOS=1=2" above leaves three pieces and is refused. The other spellings are
  // all the number 2, written back as 2.0.
  for (const char* value : {",,WPOS=2,,", "WPOS==2", "WPOS=+2", "WPOS=2.", "WPOS=2e0"}) {
    ScopedEnv env("ZUN_TONE", value);
    EXPECT_EQ(RenderEngine::toneDefines(), withWpos2()) << value;
    EXPECT_EQ(RenderEngine::toneConstants().WPOS, 2.0f) << value;
  }
}

TEST(ToneDefinesTest, KeysAreTakenAsWrittenAndOnlyTheTableReachesTheKernels) {
  // "WPOS " is a key of its own: the text keeps it, the run-time table has no such constant.
  ScopedEnv env("ZUN_TONE", "WPOS =3,wpos=4,CPIV=-0.25");
  const std::string text = RenderEngine::toneDefines();
  // Two spaces follow the second WPOS, one from the key itself and one before the value. The
  // longer key sorts right after the one it begins with.
  EXPECT_NE(text.find("#define WPOS 1.5\n#define WPOS  3.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#define CPIV -0.25\n"), std::string::npos);
  // 17 is the length of the expected last line, its line break included.
  EXPECT_EQ(text.substr(text.size() - 17), "#define wpos 4.0\n") << "lower case sorts last";
  ToneConstants expected;
  expected.CPIV = -0.25f;
  EXPECT_EQ(RenderEngine::toneConstants(), expected);
}

TEST(ToneDefinesTest, TheEngineReadsTheOverridesWhenItIsMade) {
  ScopedEnv env("ZUN_TONE", "SATP=2,SHAD=0.5");
  // A separate engine is made while the override is in place; the shared one is made once and
  // could already hold other constants.
  RenderEngine engine(std::make_shared<Compute::Device>());
  EXPECT_EQ(engine.tone().SATP, 2.0f);
  EXPECT_EQ(engine.tone().SHAD, 0.5f);
  EXPECT_EQ(engine.tone().WPOS, 1.5f);
}

TEST(ToneDefinesTest, NumbersAreTheShortestTextWithAFraction) {
  struct Case {
    float value;
    const char* text;
  };
  // A whole number gains ".0", but a text with an exponent is left as it is. The last two large
  // values are 2^24 - 1 and 2^24, on either side of the change to exponent form. 0.18f must be
  // shortened as a float: widened to a double first, it would need digits like 0.18000000715.
  const Case cases[] = {{1.5f, "1.5"},
                        {0.18f, "0.18"},
                        {2.0f, "2.0"},
                        {0.0f, "0.0"},
                        {-2.0f, "-2.0"},
                        {0.0001f, "0.0001"},
                        {1e-5f, "1e-05"},
                        {16777215.0f, "16777215.0"},
                        {16777216.0f, "1.6777216e+07"},
                        {0.135f, "0.135"}};
  for (const Case& c : cases) EXPECT_EQ(Tone::shortestText(c.value), c.text) << c.value;
  // The same rule for doubles, where 0.1 is already the shortest text of the double.
  EXPECT_EQ(Tone::shortestText(25.0), "25.0");
  EXPECT_EQ(Tone::shortestText(0.1), "0.1");
  EXPECT_EQ(Tone::shortestText(12.5), "12.5");
}

// --- The engine ---

TEST(RenderEngineTest, NoDeviceIsNoGPU) {
  // Caught by hand because the error's kind and message are checked as well as its type. FAIL
  // leaves the test if nothing was thrown.
  try {
    RenderEngine engine(nullptr);
    FAIL() << "made an engine without a device";
  } catch (const RenderEngine::RenderError& e) {
    EXPECT_EQ(e.kind(), RenderEngine::RenderError::Kind::noGPU);
    EXPECT_EQ(e, RenderEngine::RenderError::noGPU());
    EXPECT_STREQ(e.what(), "No hay un dispositivo disponible para revelar las fotos.");
  }
  EXPECT_NE(RenderEngine::RenderError::noGPU(), RenderEngine::RenderError::texture());
  EXPECT_EQ(RenderEngine::RenderError::texture().text(),
            "No hay memoria suficiente para preparar la foto.");
}

TEST(RenderEngineTest, SharedIsOneEngineForEveryThread) {
  // Sized before the threads start, so that no element moves, and each thread writes just its own
  // element; no lock is needed. The joins come before the first read.
  std::vector<const RenderEngine*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &RenderEngine::shared(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const RenderEngine*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0], &RenderEngine::shared());
}

TEST(RenderEngineTest, StartsWithItsPlaceholdersSamplersAndFlags) {
  RenderEngine engine(std::make_shared<Compute::Device>());
  using Compute::PixelFormat;
  using Compute::TextureType;
  struct Case {
    const Compute::TexturePtr& t;
    TextureType type;
    PixelFormat format;
    uint32_t w, h, d, slices;
  };
  // Each placeholder is 2 texels along the dimensions its type has and 1 along the rest; the array
  // has a single slice.
  const Case cases[] = {
      {engine.dummy1D(), TextureType::type1D, PixelFormat::r32Float, 2, 1, 1, 1},
      {engine.dummy3D(), TextureType::type3D, PixelFormat::rgba32Float, 2, 2, 2, 1},
      {engine.dummy2D(), TextureType::type2D, PixelFormat::r16Float, 2, 2, 1, 1},
      {engine.dummySkin(), TextureType::type2D, PixelFormat::r8Unorm, 2, 2, 1, 1},
      {engine.dummyArr(), TextureType::type2DArray, PixelFormat::r8Unorm, 2, 2, 1, 1},
  };
  for (const Case& c : cases) {
    // Stops here on a null texture, which the checks below would dereference.
    ASSERT_TRUE(c.t);
    EXPECT_EQ(c.t->textureType(), c.type);
    EXPECT_EQ(c.t->pixelFormat(), c.format);
    EXPECT_EQ(c.t->width(), c.w);
    EXPECT_EQ(c.t->height(), c.h);
    EXPECT_EQ(c.t->depth(), c.d);
    EXPECT_EQ(c.t->arrayLength(), c.slices);
  }
  EXPECT_EQ(engine.sampler().minFilter, Compute::SamplerFilter::linear);
  // The two samplers differ in how they treat mip levels: this one does not use them, the next
  // blends between them.
  EXPECT_EQ(engine.sampler().mipFilter, Compute::SamplerMipFilter::notMipmapped);
  EXPECT_EQ(engine.mipSampler().mipFilter, Compute::SamplerMipFilter::linear);
  EXPECT_EQ(engine.lutSampler().magFilter, Compute::SamplerFilter::linear);
  EXPECT_FALSE(engine.clipWarning);
  EXPECT_EQ(engine.showColorRange, -1);
  EXPECT_EQ(engine.showMaskIndex, -1);
  EXPECT_FLOAT_EQ(engine.shadowPedestal, 0.0045f);
  EXPECT_FLOAT_EQ(engine.skinMeanHue, 55.0f);
  EXPECT_EQ(engine.lookGammaOverride.load(), 1);
  EXPECT_EQ(engine.lookPrimariesOverride.load(), 0);
  // No override is a state apart from any number, and a stored number comes back as it was, even a
  // negative one such as -7.
  engine.lookGammaOverride.store(std::nullopt);
  EXPECT_EQ(engine.lookGammaOverride.load(), std::nullopt);
  engine.lookGammaOverride.store(-7);
  EXPECT_EQ(engine.lookGammaOverride.load(), -7);
}

}  // namespace
