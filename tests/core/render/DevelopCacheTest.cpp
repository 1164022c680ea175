// What the display renders of a photo keep of the develop pass between them, held against the
// whole pass: through a drag of one setting after another, and through every change that must
// make the kept stages stale (window, size, photo, quarter turn, white balance, source image,
// profile, a layer mask written in place, view flags).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "support/Fixtures.h"

using namespace ZunCore;
using Compute::float4;
using Compute::TextureDescriptor;
using Compute::TexturePtr;
using PF = Compute::PixelFormat;

namespace {

// One 8-bit step, the tolerance of the vector pass against the per-pixel one: the kept colour
// is held in floats, the blurs in half floats.
constexpr int kCacheTolerance = 1;

// Gets a loaded photo by running a small render, at most 64 pixels, and keeping what that render
// opened; the picture itself is dropped. The returned pointer keeps the photo, and with it its
// develop cache, alive for the caller. It is null when the render fails, so callers assert on it
// before use.
std::shared_ptr<RenderEngine::Loaded> opened(const char* file, const char* model) {
  EditedRender::Photo photo;
  photo.path = zuntest::fixture(file);
  photo.meta.model = model;
  photo.meta.iso = 640;
  EditedRender::Request request;
  request.maxPixel = 64;
  EditedRender::Opened kept;
  if (!EditedRender::render(RenderEngine::shared(), photo, request, &kept)) return nullptr;
  return kept.loaded;
}

std::shared_ptr<RenderEngine::Loaded> thirtyD() {
  return opened("raw/canon-eos-30d_IMG_5952.CR2", "Canon EOS 30D");
}

// Largest difference in red, green or blue over all texels, rounded to 8-bit steps: 0.500 against
// 0.506 is 0.006 · 255 = 1.53, so 2. Alpha is not compared. Pictures of different sizes give 1000,
// above any difference of values in 0…1, so a change of size counts as a change of picture.
int stepsApart(const std::vector<float4>& a, const std::vector<float4>& b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (const auto& [x, y] : {std::pair{a[i].x, b[i].x}, {a[i].y, b[i].y}, {a[i].z, b[i].z}}) {
      worst = std::max(worst, int(std::lround(std::fabs(double(x) - double(y)) * 255)));
    }
  }
  return worst;
}

// What one display render shows.
struct View {
  Edit edit;
  std::optional<RenderEngine::Window> window;
  int64_t width = 241;
  int64_t height = 163;
};

// The display render, through the cache, and the whole pass with the same inputs.
struct Rendered {
  std::vector<float4> cached, whole;
};
// The first render goes through the photo's cache, the second encodes the develop pass straight
// into a texture of its own. The drag test compares the counters across both, so the direct pass
// must not read from the cache. If the first render fails both vectors stay empty, which the drag
// test asserts against.
Rendered renderBoth(RenderEngine& engine, RenderEngine::Loaded& loaded, const View& v) {
  Rendered r;
  auto shown = engine.renderTexture(loaded, v.edit, v.width, v.height, v.window, false);
  if (!shown) return r;
  r.cached = zuntest::texels(*shown->texture);
  TexturePtr out =
      engine.device()->makeTexture(TextureDescriptor::texture2D(PF::rgba8Unorm, v.width, v.height));
  auto commands = engine.queue()->commandBuffer();
  // The last argument marks a display render; without it the mask and colour range overlays would
  // be missing here and the two pictures would differ.
  engine.encodeDevelop(*commands, loaded, v.edit, out, v.window, false, true);
  commands->commit();
  r.whole = zuntest::texels(*out);
  return r;
}

// What a render took up: the head, a later stage, or neither.
enum class Took { nothing, head, late };

// Reads the answer from the counters that moved between the two snapshots. The later stage is
// tested first, so a render that moved both counters counts as late.
Took tookFrom(const DevelopCache::Counts& before, const DevelopCache::Counts& after) {
  if (after.lateReads > before.lateReads) return Took::late;
  if (after.headReads > before.headReads) return Took::head;
  return Took::nothing;
}

std::string nameOf(Took t) {
  return t == Took::late ? "a later stage" : t == Took::head ? "the head" : "nothing";
}

// The steps share one view and one cache, and their changes add up. What a step expects depends on
// what the steps before it left kept, so adding, removing or moving one can change the
// expectations after it.
TEST(DevelopCacheTest, EveryRenderOfADragMatchesTheWholePassAndStaleStagesAreNeverTaken) {
  ZUN_REQUIRE_FIXTURES();
  RenderEngine& engine = RenderEngine::shared();
  const auto loaded = thirtyD();
  ASSERT_TRUE(loaded);
  const auto other = opened("raw/canon-eos-6d_acr-lossy-linear.dng", "Canon EOS 6D");
  ASSERT_TRUE(other);

  View v;
  // Texture stays at 0 here because a later step must be the first to read it and find nothing to
  // take up. Highlights and dehaze both read blurB in the develop kernel, so the dehaze step
  // brings in no new blur.
  v.edit.contrast = 20;
  v.edit.clarity = 15;
  v.edit.highlights = -30;
  Layer radial(Layer::Kind::radial);
  // Without an adjustment the layer would change nothing, and moving it later would not show.
  radial.exposure = 0.5;
  v.edit.layers = {radial};

  Layer brush(Layer::Kind::brush);
  brush.exposure = -1;
  // A 32 × 32 mask that is 0 except for the middle 16 × 16 square, columns and rows 8 to 23. Only
  // the value inside differs between calls, so writing it again under the same key changes the
  // mask's content and nothing in the edit.
  const auto brushMask = [](uint8_t inside) {
    MaskRaster m{32, 32, std::vector<uint8_t>(32 * 32, 0)};
    for (int y = 8; y < 24; ++y) {
      for (int x = 8; x < 24; ++x) m.bytes[size_t(y * 32 + x)] = inside;
    }
    return m;
  };

  struct Step {
    const char* what;
    std::function<void()> change;
    // What the render after the change takes up: `nothing` where everything kept is stale;
    // none where either is right.
    std::optional<Took> expect;
    // Whether the change shows: a stale stage would then show the picture before it.
    bool shows = true;
  };
  // Steps switch photos by pointing this elsewhere; `loaded` and `other` keep owning them. The
  // lambdas capture the pointer by reference and so act on the photo current at their turn.
  RenderEngine::Loaded* photo = loaded.get();
  // After a change that makes the head stale, the next render with the same head inputs still
  // takes nothing, and the third takes the head. Temperature 4700 is rendered at exposure 0.3,
  // 0.25 and 0.35, and only the last expects the head. Texture differs: the frame right after its
  // first one already takes it.
  const std::vector<Step> steps = {
      {"first render", [] {}, Took::nothing, false},
      {"the same again", [] {}, Took::nothing, false},
      {"exposure, first frame of a drag", [&] { v.edit.exposure = 0.1; }, Took::head},
      {"exposure, second frame", [&] { v.edit.exposure = 0.2; }, Took::head},
      {"contrast", [&] { v.edit.contrast = 35; }, Took::head},
      {"highlights", [&] { v.edit.highlights = -10; }, Took::head},
      {"texture, read for the first time", [&] { v.edit.texture = 20; }, Took::nothing},
      {"texture again", [&] { v.edit.texture = 30; }, Took::head},
      {"dehaze", [&] { v.edit.dehaze = 10; }, Took::head},
      {"curve, first frame",
       [&] {
         // The first frame of a curve drag has only the head to start from; the frames after it
         // can take a later stage.
         v.edit.curve = {{0, 0}, {0.5, 0.55}, {1, 1}};
       },
       Took::head},
      {"curve, second frame",
       [&] {
         v.edit.curve = {{0, 0}, {0.5, 0.6}, {1, 1}};
       },
       Took::late},
      {"curve, third frame",
       [&] {
         v.edit.curve = {{0, 0}, {0.5, 0.62}, {1, 1}};
       },
       Took::late},
      {"grading, first frame",
       [&] {
         // The curve acts on the finished encoded values, so a stage kept for it already contains
         // the old grading. The first grading frame therefore goes back to the head.
         v.edit.gradeMids = {30, 10, 0};
       },
       Took::head},
      {"grading, second frame",
       [&] {
         v.edit.gradeMids = {35, 12, 0};
       },
       Took::late},
      {"a colour range",
       [&] {
         // Colour ranges and grading are handled by the same kernel function, so the stage kept
         // for grading serves this change too.
         ColorRange sky(220);
         sky.sat = -60;
         sky.lum = 30;
         v.edit.colorRanges = {sky};
       },
       Took::late},
      {"grading over the colour range, first frame",
       [&] {
         v.edit.gradeHighs = {60, 20, 0};
       },
       Took::late},
      {"grading over the colour range, second frame",
       [&] {
         v.edit.gradeHighs = {200, 40, 0};
       },
       Took::late},
      {"the colour range shown", [&] { engine.showColorRange = 0; }, Took::head},
      {"grading with the range shown",
       [&] {
         v.edit.gradeHighs = {300, 40, 0};
       },
       Took::late},
      {"the range hidden", [&] { engine.showColorRange = -1; }, std::nullopt},
      {"saturation, first frame", [&] { v.edit.saturation = 10; }, Took::head},
      {"saturation, second frame", [&] { v.edit.saturation = 20; }, Took::late},
      {"exposure after the curve", [&] { v.edit.exposure = 0.3; }, Took::head},
      {"the radial layer moved", [&] { v.edit.layers[0].cx = 0.3; }, Took::head},
      {"white balance", [&] { v.edit.temperature = 4800; }, Took::nothing},
      {"white balance again", [&] { v.edit.temperature = 4700; }, Took::nothing},
      {"exposure after white balance", [&] { v.edit.exposure = 0.25; }, Took::nothing},
      {"exposure once more", [&] { v.edit.exposure = 0.35; }, Took::head},
      {"a crop: another window",
       [&] {
         v.edit.cropX = 0.1;
         v.edit.cropW = 0.7;
         // Worked out once: the later steps keep this window even when size and rotation change.
         v.window = RenderEngine::cropWindow(v.edit);
       },
       Took::nothing},
      {"another size", [&] { v.width = 200, v.height = 133; }, Took::nothing},
      {"straightened", [&] { v.edit.rotation = 3; }, Took::nothing},
      {"a quarter turn", [&] { photo->turns = 1; }, Took::nothing},
      {"noise reduction: another source image", [&] { v.edit.noiseLuma = 30; }, Took::nothing},
      {"exposure, to take up the head", [&] { v.edit.exposure = 0.45; }, Took::nothing},
      {"exposure again", [&] { v.edit.exposure = 0.5; }, Took::head},
      {"a brush layer with its mask",
       [&] {
         engine.setLayerMask(*photo, brush.maskKey(), brushMask(255));
         // The brush becomes layer 1, the index the mask view uses further down.
         v.edit.layers.push_back(brush);
       },
       Took::head},
      {"the same brush mask written over in place",
       [&] { engine.setLayerMask(*photo, brush.maskKey(), brushMask(60)); }, Took::head},
      {"the curve again, to keep a later stage",
       [&] {
         // This and the next step put a later stage in place, so that overwriting the mask
         // afterwards has one to make stale. That step must fall back to the head.
         v.edit.curve = {{0, 0}, {0.5, 0.5}, {0.8, 0.9}, {1, 1}};
       },
       Took::head},
      {"the curve, from the later stage",
       [&] {
         v.edit.curve = {{0, 0}, {0.5, 0.52}, {0.8, 0.9}, {1, 1}};
       },
       Took::late},
      {"the brush mask written over under a kept later stage",
       [&] { engine.setLayerMask(*photo, brush.maskKey(), brushMask(200)); }, Took::head},
      {"the layer's mask shown", [&] { engine.showMaskIndex = 1; }, Took::head},
      {"the mask hidden", [&] { engine.showMaskIndex = -1; }, Took::head},
      {"upright lines",
       [&] {
         // Two guides, since a single one leaves the picture unwarped.
         v.edit.uprightLines = {{0.2, 0.1, 0.25, 0.9}, {0.8, 0.1, 0.74, 0.9}};
       },
       Took::nothing},
      {"upright shown unwarped", [&] { engine.uprightPreview = true; }, std::nullopt},
      {"upright warped again", [&] { engine.uprightPreview = false; }, Took::nothing},
      {"another photo", [&] { photo = other.get(); }, Took::nothing},
      {"back to the first photo", [&] { photo = loaded.get(); }, std::nullopt},
      {"a profile with a hue/saturation map",
       [&] {
         DCPProfile profile = DCPProfile::fromLibRaw(photo->raw->camXYZ);
         profile.hueSatDims = {6, 4, 1};
         for (int h = 0; h < 6; ++h) {
           for (int s = 0; s < 4; ++s) {
             // One entry per hue and saturation division, saturation running fastest: hue shift in
             // degrees, saturation scale, value scale. The shift grows from 0° to 30° with
             // saturation. The 6 · 4 · 1 entries must agree with the dimensions set above.
             profile.hueSat1.insert(profile.hueSat1.end(), {float(10 * s), 1.2f, 0.9f});
           }
         }
         engine.setProfile(*photo, profile, true);
       },
       Took::nothing},
  };

  std::vector<float4> shown;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Taken after the change, because the change may switch to another photo, which has its own
    // counters.
    const DevelopCache::Counts before = photo->developCache().counts();
    const Rendered r = renderBoth(engine, *photo, v);
    ASSERT_FALSE(r.cached.empty());
    EXPECT_LE(stepsApart(r.cached, r.whole), kCacheTolerance);
    if (step.shows) {
      // Proves that the step is visible at all; otherwise a stale stage could pass the comparison
      // with the whole pass unnoticed.
      EXPECT_GT(stepsApart(r.cached, shown), kCacheTolerance);
    }
    shown = r.cached;
    const Took took = tookFrom(before, photo->developCache().counts());
    if (step.expect) {
      EXPECT_EQ(nameOf(took), nameOf(*step.expect));
    }
  }
  // The engine is shared with the other tests, so its view flags have to go back to off.
  engine.showMaskIndex = -1;
  engine.showColorRange = -1;
  engine.uprightPreview = false;
  loaded->turns = 0;
}

TEST(DevelopCacheTest, OtherRendersNeitherUseNorEvictTheDisplaysStagesAndOneWindowIsKept) {
  ZUN_REQUIRE_FIXTURES();
  RenderEngine& engine = RenderEngine::shared();
  // The head reads are checked against a plain 1 below, which needs a photo whose counters start
  // at zero.
  const auto loaded = thirtyD();
  ASSERT_TRUE(loaded);
  View v;
  v.edit.clarity = 20;
  v.edit.texture = 10;
  v.edit.dehaze = 10;
  // Only the exposure changes: the first two renders take nothing up, the third reads the head,
  // hence one read.
  for (double e : {0.0, 0.1, 0.2}) {
    v.edit.exposure = e;
    ASSERT_TRUE(engine.renderTexture(*loaded, v.edit, v.width, v.height, v.window, false));
  }
  const DevelopCache::Counts kept = loaded->developCache().counts();
  EXPECT_EQ(kept.headReads, 1);
  // The head and a later stage: no more than one window's worth.
  const size_t oneWindow = size_t(v.width * v.height) * (16 + 2 + 2 + 16);
  EXPECT_LE(loaded->developCache().bytes(), oneWindow);

  // An export at full size, a picture of another size and the full-size texture of the 1:1
  // view go past the cache.
  ASSERT_TRUE(engine.renderForExport(*loaded, v.edit, 0));
  ASSERT_TRUE(engine.render(*loaded, v.edit, 100, 66, std::nullopt, false));
  ASSERT_TRUE(engine.renderFullTexture(*loaded, v.edit));
  EXPECT_EQ(loaded->developCache().counts().headWrites, kept.headWrites);
  v.edit.exposure = 0.3;
  ASSERT_TRUE(engine.renderTexture(*loaded, v.edit, v.width, v.height, v.window, false));
  // The head is read at once, without the two renders it takes to build up again, so the other
  // renders did not push it out.
  EXPECT_EQ(loaded->developCache().counts().headReads, kept.headReads + 1);

  // Another window replaces the kept one rather than joining it.
  v.window = RenderEngine::Window{{0.25f, 0.25f}, {0.5f, 0.5f}};
  for (double e : {0.4, 0.5, 0.6}) {
    v.edit.exposure = e;
    ASSERT_TRUE(engine.renderTexture(*loaded, v.edit, v.width, v.height, v.window, false));
  }
  // One read from the exposure 0.3 render above and one from the third render in the new window,
  // whose first two found nothing to use.
  EXPECT_EQ(loaded->developCache().counts().headReads, kept.headReads + 2);
  EXPECT_LE(loaded->developCache().bytes(), oneWindow);
  engine.releaseFullTextures();
}

}  // namespace
