/*
 * Turns Lightroom develop texts, Lua tables assigned to `s`, into edits through
 * LightroomDevelop::fromLua and compares the outcome with expected values. A text is either
 * written out in the test or assembled by a small helper that pastes entries into a table. What
 * comes back is an optional: empty when the text can't be read, otherwise an edit plus what was
 * noted beside it, such as the profile, the look and the counts of corrections, clamped values and
 * dropped layers. The tests share no state, so they can run alone and in any order.
 */
#include "lightroom/LightroomDevelop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/EditRanges.h"
#include "support/Json.h"

using ZunCore::Edit;
using ZunCore::Layer;
using ZunCore::LightroomDevelop;

namespace {

// The develop text of a photo with one local correction. Lookups see the first of duplicate
// keys, so `correction` and `mask` override the radial, active, exposed defaults after them.
std::string lrOneCorrection(const std::string& correction, const std::string& mask = "") {
  // Both strings are pasted in as they come, so a non-empty one must end with a comma. With both
  // empty the text holds one active radial correction with a local exposure of 0.25, which does
  // become a layer; a case that yields none therefore owes it to the entry it passed.
  return "s = { MaskGroupBasedCorrections = { { " + correction +
         " CorrectionActive = true, LocalExposure2012 = 0.25, CorrectionMasks = { { " + mask +
         " What = \"Mask/CircularGradient\" } } } } }";
}

}  // namespace

TEST(LightroomDevelop, EmptyTableIsTheDefault) {
  const auto d = LightroomDevelop::fromLua("s = {}");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->edit, Edit());
  EXPECT_EQ(d->profile, std::nullopt);
  EXPECT_EQ(d->lookName, std::nullopt);
  // This amount is a factor, where 1 is full strength; the edit's own lookAmount is a percentage.
  EXPECT_EQ(d->lookAmount, 1);
  EXPECT_FALSE(d->grayscale);
  EXPECT_EQ(d->locals, 0);
  EXPECT_EQ(d->processVersion, "");
  EXPECT_TRUE(d->raw.items.empty());

  // A text that can't be read gives no value at all, not a default edit. The table has to be
  // assigned to `s`, and a missing closing brace rejects the whole text even though its exposure
  // entry is complete.
  EXPECT_FALSE(LightroomDevelop::fromLua("return {}"));
  EXPECT_FALSE(LightroomDevelop::fromLua("s = { Exposure2012 = 1"));
}

TEST(LightroomDevelop, GlobalSettings) {
  const std::vector<std::filesystem::path> looks = {"/looks/Kodak Portra.xmp", "/looks/Vivid.xmp"};
  const auto d = LightroomDevelop::fromLua(
      "s = { Exposure2012 = 0.5, Contrast2012 = -12, ConvertToGrayscale = true,"
      " Saturation = 20, WhiteBalance = \"Custom\", Temperature = 5500, Tint = 4,"
      " ToneCurvePV2012 = { 0, 0, 128, \"x\", 140, 255, 255 }, LensProfileEnable = 0,"
      " CameraProfile = \"Adobe Standard\", ProcessVersion = \"11.0\","
      " Look = { Name = \"Portra\", Amount = 0.5 } }",
      looks);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->edit.exposure, 0.5);
  EXPECT_EQ(d->edit.contrast, -12);
  // Converting to grayscale wins over the Saturation = 20 in the same text.
  EXPECT_EQ(d->edit.saturation, -100);  // a Boolean reaches the map as "True"
  EXPECT_TRUE(d->grayscale);
  EXPECT_EQ(d->edit.temperature, 5500);
  EXPECT_EQ(d->edit.tint, 4);
  // The flat list holds x, y pairs on a 0 to 255 scale, stored divided by 255. The string is
  // dropped before pairing, so 128 goes with 140; pairing first would shift the later points.
  EXPECT_EQ(d->edit.curve,
            (std::vector<std::vector<double>>{{0, 0}, {128 / 255.0, 140 / 255.0}, {1, 1}}));
  EXPECT_FALSE(d->edit.lensEnabled);
  EXPECT_EQ(d->profile, "Adobe Standard");
  EXPECT_EQ(d->processVersion, "11.0");
  EXPECT_EQ(d->lookName, "Portra");
  EXPECT_EQ(d->lookAmount, 0.5);
  // "Portra" is found inside the file name "Kodak Portra.xmp", and the edit keeps that name
  // without its folder.
  EXPECT_EQ(d->edit.look, "Kodak Portra.xmp");
  // The same 0.5 that lookAmount holds as a factor, here times 100.
  EXPECT_EQ(d->edit.lookAmount, 50);
  EXPECT_EQ(d->raw.num("Exposure2012"), 0.5);

  // Values of the wrong kind read as absent.
  const auto odd = LightroomDevelop::fromLua(
      "s = { Look = { Name = 3 }, CameraProfile = 2, ProcessVersion = {},"
      " ConvertToGrayscale = 0, Exposure2012 = \"1\" }",
      looks);
  // A wrong kind spoils only its own entry: the text still converts. Without a usable look name
  // there is nothing to search the looks for, so the edit's look stays empty.
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->lookName, std::nullopt);
  EXPECT_EQ(odd->lookAmount, 1);
  EXPECT_EQ(odd->edit.lookAmount, 100);
  EXPECT_EQ(odd->edit.look, "");
  EXPECT_EQ(odd->profile, std::nullopt);
  EXPECT_EQ(odd->processVersion, "");
  EXPECT_FALSE(odd->grayscale);
  EXPECT_EQ(odd->edit.exposure, 0);
}

TEST(LightroomDevelop, CorrectionsThatMakeNoLayer) {
  // Texts with one correction entry that must not become a layer: switched off, a mask that is
  // neither radial nor linear, an exposure of 0, two masks instead of one, or a number where a
  // table belongs.
  const std::vector<std::string> texts = {
      lrOneCorrection("CorrectionActive = false,"),
      lrOneCorrection("CorrectionActive = 0,"),
      lrOneCorrection("", "What = \"Mask/Paint\","),  // a brush
      lrOneCorrection("", "What = \"Mask/RangeMask\","),
      lrOneCorrection("LocalExposure2012 = 0,"),  // no adjustment
      lrOneCorrection("CorrectionMasks = { { What = \"Mask/Gradient\" }, "
                      "{ What = \"Mask/Gradient\" } },"),
      lrOneCorrection("CorrectionMasks = { 1 },"),
      lrOneCorrection("CorrectionMasks = 1,"),
      "s = { MaskGroupBasedCorrections = { 5 } }",
  };
  for (const auto& text : texts) {
    const auto d = LightroomDevelop::fromLua(text);
    ASSERT_TRUE(d) << text;
    EXPECT_TRUE(d->edit.layers.empty()) << text;
    EXPECT_EQ(d->locals, 1) << text;  // counted all the same
  }
}

TEST(LightroomDevelop, RadialAndLinearLayers) {
  // Five corrections, the second switched off, so layers 0 to 3 come from the first, third, fourth
  // and fifth. The others don't mention CorrectionActive, and a correction without it counts as
  // active.
  const auto d = LightroomDevelop::fromLua(
      "s = { MaskGroupBasedCorrections = {"
      " { CorrectionName = \"Cara\", CorrectionAmount = 0.8, LocalExposure2012 = 0.25,"
      "   LocalContrast2012 = -0.3, LocalHighlights2012 = 0.1, LocalShadows2012 = 0.2,"
      "   LocalWhites2012 = 0.3, LocalBlacks2012 = 0.4, LocalTemperature = 0.5,"
      "   LocalTint = 0.6, LocalSaturation = 0.7, LocalClarity2012 = 0.9, LocalDehaze = 1,"
      "   CorrectionMasks = { { What = \"Mask/CircularGradient\", Left = 0.1, Right = 0.5,"
      "     Top = 0.2, Bottom = 1, Feather = 0.25 } } },"
      " { CorrectionActive = false, LocalExposure2012 = 1 },"
      " { LocalSaturation = -0.5, CorrectionMasks = { { What = \"Mask/Gradient\","
      "     FullX = 0.1, FullY = 0.2, ZeroX = 0.3, ZeroY = 0.4 } } },"
      " { LocalExposure2012 = 1, CorrectionMasks = { { What = \"Mask/CircularGradient\" } } },"
      " { LocalExposure2012 = 1, CorrectionMasks = { { What = \"Mask/Gradient\" } } } } }");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->locals, 5);
  ASSERT_EQ(d->edit.layers.size(), 4u);

  const Layer& r = d->edit.layers[0];
  EXPECT_EQ(r.kind, Layer::Kind::radial);
  EXPECT_EQ(r.name, "Cara");
  // The ellipse comes from the sides of its box: the centre is their midpoint, (0.1 + 0.5) / 2 =
  // 0.3 and (0.2 + 1) / 2 = 0.6, and the radii are half the distance, (0.5 - 0.1) / 2 = 0.2 and (1
  // - 0.2) / 2 = 0.4.
  EXPECT_DOUBLE_EQ(r.cx, 0.3);
  EXPECT_DOUBLE_EQ(r.cy, 0.6);
  EXPECT_DOUBLE_EQ(r.rx, 0.2);
  EXPECT_DOUBLE_EQ(r.ry, 0.4);
  EXPECT_EQ(r.feather, 25);
  EXPECT_TRUE(r.invert);
  EXPECT_DOUBLE_EQ(r.opacity, 80);
  // Local exposure is multiplied by 4, so 0.25 becomes 1; the local sliders checked below go by
  // 100, so -0.3 becomes -30.
  EXPECT_EQ(r.exposure, 1);
  EXPECT_DOUBLE_EQ(r.contrast, -30);
  EXPECT_DOUBLE_EQ(r.highlights, 10);
  EXPECT_DOUBLE_EQ(r.shadows, 20);
  EXPECT_DOUBLE_EQ(r.whites, 30);
  EXPECT_DOUBLE_EQ(r.blacks, 40);
  EXPECT_DOUBLE_EQ(r.temperature, 50);
  EXPECT_DOUBLE_EQ(r.tint, 60);
  EXPECT_DOUBLE_EQ(r.saturation, 70);
  EXPECT_DOUBLE_EQ(r.clarity, 90);
  // The text sets LocalDehaze to 1, but that value is not carried into the layer.
  EXPECT_EQ(r.dehaze, 0);

  const Layer& l = d->edit.layers[1];
  EXPECT_EQ(l.kind, Layer::Kind::linear);
  EXPECT_EQ(l.name, "Degradado");
  // The Full point becomes the start of the gradient and the Zero point its end; swapping them
  // would reverse its direction.
  EXPECT_EQ(std::vector<double>({l.x0, l.y0, l.x1, l.y1}),
            std::vector<double>({0.1, 0.2, 0.3, 0.4}));
  EXPECT_FALSE(l.invert);
  EXPECT_EQ(l.opacity, 100);
  // A linear mask here gives no feather, so the layer keeps the one its constructor sets for its
  // kind.
  EXPECT_EQ(l.feather, Layer(Layer::Kind::linear).feather);
  EXPECT_EQ(l.saturation, -50);

  // Geometry defaults where the mask gives none.
  const Layer& rd = d->edit.layers[2];
  EXPECT_EQ(rd.name, "Radial");
  EXPECT_DOUBLE_EQ(rd.cx, 0.5);
  EXPECT_DOUBLE_EQ(rd.cy, 0.5);
  EXPECT_DOUBLE_EQ(rd.rx, 0.3);
  EXPECT_DOUBLE_EQ(rd.ry, 0.3);
  EXPECT_EQ(rd.feather, 50);
  const Layer& ld = d->edit.layers[3];
  EXPECT_EQ(std::vector<double>({ld.x0, ld.y0, ld.x1, ld.y1}),
            std::vector<double>({0.5, 0.1, 0.5, 0.6}));
  // Layers of one conversion must be told apart by id, even when they are of the same kind.
  EXPECT_NE(r.id, rd.id);
}

TEST(LightroomDevelop, MaskInversion) {
  struct Case {
    std::string mask;
    bool invert;
  };
  // A radial starts inverted, and Flipped and MaskInverted each toggle that, so both together
  // bring it back to true. A linear starts not inverted and MaskInverted toggles it. The numbers 0
  // and 1 read as false and true.
  const std::vector<Case> cases = {
      {"", true},  // Lightroom's radial acts outside its ellipse unless flipped
      {"Flipped = true,", false},
      {"Flipped = 0,", true},
      {"MaskInverted = true,", false},
      {"Flipped = true, MaskInverted = 1,", true},
      {"What = \"Mask/Gradient\",", false},
      {"What = \"Mask/Gradient\", Flipped = false,", false},
      {"What = \"Mask/Gradient\", MaskInverted = true,", true},
  };
  for (const auto& c : cases) {
    const auto d = LightroomDevelop::fromLua(lrOneCorrection("", c.mask));
    // The size is looked at only when there is a value, and the layer is indexed only after both
    // hold.
    ASSERT_TRUE(d && d->edit.layers.size() == 1) << c.mask;
    EXPECT_EQ(d->edit.layers[0].invert, c.invert) << c.mask;
  }
}

// The inputs are finite, but arithmetic on them passes the largest double, about 1.8e308: an
// amount of 1e307 times 100 is infinite. Left + Right overflows, so cx keeps 0.5, while Right -
// Left is 0 and so is rx. Top and Bottom do the reverse: their sum is 0, which cy takes, and their
// difference overflows, so ry keeps 0.3.
TEST(LightroomDevelop, OverflowingValuesKeepDefaults) {
  const auto d = LightroomDevelop::fromLua(
      lrOneCorrection("CorrectionAmount = 1e307, LocalContrast2012 = 1e307,",
                      "Left = 1.7e308, Right = 1.7e308, Top = -1.7e308, Bottom = 1.7e308,"
                      " Feather = 1e307,"));
  ASSERT_TRUE(d && d->edit.layers.size() == 1);
  const Layer& layer = d->edit.layers[0];
  EXPECT_EQ(layer.opacity, 100);
  EXPECT_EQ(layer.contrast, 0);
  EXPECT_EQ(layer.cx, 0.5);
  EXPECT_EQ(layer.rx, 0);
  EXPECT_EQ(layer.cy, 0);
  EXPECT_EQ(layer.ry, 0.3);
  EXPECT_EQ(layer.feather, 50);
  // The centre and the radius that fell back to their defaults are not part of this count.
  EXPECT_EQ(d->outOfRange, 3);  // the amount, the contrast and the feather were left out
  EXPECT_NO_THROW(ZunCore::toJson(d->edit));  // the stored form holds finite numbers only
}

TEST(LightroomDevelop, ValuesBeyondTheirRangeAreBroughtWithinAndCounted) {
  struct Case {
    const char* text;  // the entries of the develop table
    // A function rather than a member pointer, because some cases read a curve point or a layer's
    // exposure instead of a plain field of the edit.
    std::function<double(const Edit&)> read;
    double expected;
    int64_t outOfRange;
  };
  // Wraps a pointer to a member of Edit as a reader for the table below.
  const auto field = [](double Edit::*f) { return [f](const Edit& e) { return e.*f; }; };
  // The count goes by setting, not by number: two wild curve values, or two wild crop sides, add
  // 1. The crop angle changes sign on the way, so -12.5 becomes 12.5 and a huge positive angle
  // ends at -45. A look amount of 3 would be 300 percent and stops at 200.
  const std::vector<Case> cases = {
      {"Exposure2012 = 1.7976931348623157e308", field(&Edit::exposure), 5, 1},
      {"Exposure2012 = 0.35", field(&Edit::exposure), 0.35, 0},
      {"Exposure2012 = -5", field(&Edit::exposure), -5, 0},
      {"Exposure2012 = nan", field(&Edit::exposure), 0, 0},  // a name, not a number
      {"Contrast2012 = -1.7e308", field(&Edit::contrast), -100, 1},
      {"Vibrance = 100.5", field(&Edit::vibrance), 100, 1},
      {"LuminanceSmoothing = -3", field(&Edit::noiseLuma), 0, 1},
      {"LensProfileDistortionScale = 150", field(&Edit::lensDistortion), 100, 1},
      {"CropAngle = 1.7e308", field(&Edit::rotation), -45, 1},
      {"CropAngle = -12.5", field(&Edit::rotation), 12.5, 0},
      {"Look = { Amount = 3 }", field(&Edit::lookAmount), 200, 1},
      {"Look = { Amount = 0.37 }", field(&Edit::lookAmount), 37, 0},
      // Its percentage is no longer a finite number: left out.
      {"Look = { Amount = 1.7e308 }", field(&Edit::lookAmount), 100, 1},
      // "As Shot" does not read the temperature at all.
      {"Temperature = 1.7e308", field(&Edit::temperature), 0, 0},
      {"Temperature = 1.7e308, WhiteBalance = \"Custom\"", field(&Edit::temperature), 50000, 1},
      {"Temperature = 900, WhiteBalance = \"Custom\"", field(&Edit::temperature), 2000, 1},
      {"Temperature = 5500, WhiteBalance = \"Custom\"", field(&Edit::temperature), 5500, 0},
      {"Tint = -1.7e308, Temperature = 5500, WhiteBalance = \"Custom\"", field(&Edit::tint), -150,
       1},
      {"ToneCurvePV2012 = { 0, 1e308, 255, -1e308 }",
       [](const Edit& e) { return e.curve.at(0).at(1) - e.curve.at(1).at(1); }, 1, 1},
      {"CropLeft = -1.7e308, CropTop = 0, CropRight = 1.7e308, CropBottom = 1", field(&Edit::cropW),
       1, 1},
      {"MaskGroupBasedCorrections = { { LocalExposure2012 = 1e300, CorrectionMasks = { { What = "
       "\"Mask/Gradient\" } } } }",
       [](const Edit& e) { return e.layers.at(0).exposure; }, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = LightroomDevelop::fromLua(std::string("s = { ") + c.text + " }");
    ASSERT_TRUE(d);
    // Compared exactly, so a value already within its range must come through unaltered by the
    // clamping.
    EXPECT_EQ(c.read(d->edit), c.expected);
    EXPECT_EQ(d->outOfRange, c.outOfRange);
    // Looks at the whole edit, not just the field read above: no setting may be left outside its
    // range.
    EXPECT_EQ(ZunCore::EditRanges::fault(d->edit), std::nullopt);
  }
}

namespace {

// A develop text of `n` active single-mask radial corrections, the i-th named "Radial i",
// and a tone curve of `curvePoints` points.
std::string lrRadials(size_t n, size_t curvePoints = 2) {
  std::string text = "s = { ToneCurvePV2012 = {";
  // The remainder keeps x within 0 to 255 for long curves, at the price of repeated x values past
  // 256 points. The trailing comma is valid in a Lua table.
  for (size_t i = 0; i < curvePoints; ++i) text += " " + std::to_string(i % 256) + ", 128,";
  text += " }, MaskGroupBasedCorrections = {";
  for (size_t i = 0; i < n; ++i) {
    // The index in the name shows later which corrections were kept.
    text += " { CorrectionName = \"Radial " + std::to_string(i) +
            "\", CorrectionActive = true, LocalExposure2012 = 0.25,"
            " CorrectionMasks = { { What = \"Mask/CircularGradient\" } } },";
  }
  return text + " } }";
}

}  // namespace

// A text of thousands of corrections once kept the window busy for minutes: the edit keeps the
// first ones up to the bound and says how many went; every correction is still counted.
TEST(LightroomDevelop, CorrectionsAndCurvePointsPastTheBoundAreDropped) {
  namespace Limits = ZunCore::EditLimits;
  struct Case {
    size_t corrections, curvePoints;
    int64_t droppedLayers, droppedCurvePoints;
  };
  // Exactly at both bounds nothing is lost, and one layer more loses just that one. The last case
  // passes the curve's bound alone, so the two counts are seen to be independent.
  const std::vector<Case> cases = {
      {Limits::kLayers, Limits::kCurvePoints, 0, 0},
      {Limits::kLayers + 1, 2, 1, 0},
      {Limits::kLayers + 400, 2, 400, 0},
      {1, Limits::kCurvePoints + 10, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.corrections) + " correcciones");
    const auto d = LightroomDevelop::fromLua(lrRadials(c.corrections, c.curvePoints));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->locals, int64_t(c.corrections));
    const size_t kept = std::min(c.corrections, Limits::kLayers);
    ASSERT_EQ(d->edit.layers.size(), kept);
    // If the last ones were kept instead, this name would carry the index of the final correction,
    // not kept - 1.
    EXPECT_EQ(d->edit.layers.back().name, "Radial " + std::to_string(kept - 1));
    EXPECT_EQ(d->edit.curve.size(), std::min(c.curvePoints, Limits::kCurvePoints));
    EXPECT_EQ(d->dropped.layers, c.droppedLayers);
    EXPECT_EQ(d->dropped.curvePoints, c.droppedCurvePoints);
    EXPECT_EQ(d->dropped.any(), c.droppedLayers + c.droppedCurvePoints > 0);
    // What is stored reads back as it was converted.
    EXPECT_EQ(Edit::decode(ZunCore::toJson(d->edit).dump()), d->edit);
  }
}
