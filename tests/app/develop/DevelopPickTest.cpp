// Picking on the photo: colour ranges and colour-range layers, the white-balance eyedropper,
// normalize across photos, and the search that balances white from the skin.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "develop/DevelopTestSupport.h"
#include "edit/ColorNames.h"
#include "edit/DCPProfile.h"

using namespace zuntest;
using ZunCore::ColorRange;
using ZunCore::Edit;
using ZunCore::Layer;
using ZunCore::MaskRaster;
namespace fs = std::filesystem;

namespace {

// A chart of the test camera in the shoot.
ZunCore::CatalogImage pickChartDng(const DevelopDesk& desk, const std::string& name,
                                   const std::array<ChartPatch, 6>& patches, double kelvin,
                                   double scale = 1) {
  const fs::path path = desk.folder / name;
  writeChartDng(path, patches, kelvin, scale);
  return DevelopDesk::photoAt(path);
}

// The CIE L*a*b* chroma (the distance to the grey of the same lightness) of an 8-bit sRGB
// colour.
double pickLabChroma(int r, int g, int b) {
  const auto lin = [](int c) {
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  const double R = lin(r), G = lin(g), B = lin(b);
  const double X = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
  const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
  const double Z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
  const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
  return std::hypot(500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z)));
}

// The develop result of the desk's photo under its current settings, small.
ZunCore::RenderEngine::Image pickRender(DevelopDesk& desk, int64_t w = 96, int64_t h = 64) {
  auto image =
      desk.engine->render(*desk.model->loaded(), desk.model->edit(), w, h, std::nullopt, false);
  EXPECT_TRUE(image);
  return image ? *image : ZunCore::RenderEngine::Image{};
}

std::array<int, 3> pickPixel(const ZunCore::RenderEngine::Image& image, double u, double v) {
  const auto bytes = ZunCore::RenderEngine::bytes(image);
  const int64_t x = std::min(image.width - 1, int64_t(u * double(image.width)));
  const int64_t y = std::min(image.height - 1, int64_t(v * double(image.height)));
  const uint8_t* p = bytes.data() + (y * image.width + x) * 4;
  return {p[0], p[1], p[2]};
}

// A picture shown as the placeholder: grey on the left, a saturated colour on the right.
QImage pickPlaceholder(QColor right) {
  QImage image(40, 20, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(0, 0, 20, 20, QColor(128, 128, 128));
  painter.fillRect(20, 0, 20, 20, right);
  return image;
}

// A develop model without an engine, showing `placeholder` for a photo.
struct PickDesk : DevelopDesk {
  explicit PickDesk(const QImage& placeholder) : DevelopDesk(false) {
    EXPECT_TRUE(open(dng("a.dng"), placeholder, true));
    EXPECT_FALSE(model->image().isNull());
  }
};

}  // namespace

// --- Colour pick ---

TEST(DevelopPickTest, GreyKeepsThePickAndRedAddsOneRangeAndEndsIt) {
  PickDesk desk(pickPlaceholder(QColor(200, 30, 30)));
  DevelopModel& m = *desk.model;
  m.setEyedropper(true);
  m.setNormalizeMode(2);
  m.setColorPick(1);
  EXPECT_FALSE(m.eyedropper());
  EXPECT_EQ(m.normalizeMode(), 0);
  EXPECT_EQ(m.status(), "Color Editor: tocá en la foto el color que querés ajustar");

  m.colorPickClick(0.25, 0.5);
  EXPECT_EQ(m.colorPick(), 1);
  EXPECT_EQ(m.status(), "Ese punto casi no tiene color (es gris): tocá una zona con color");
  EXPECT_TRUE(m.edit().colorRanges.empty());

  m.colorPickClick(1.5, 0.5);  // outside the photo: nothing at all
  EXPECT_EQ(m.colorPick(), 1);

  m.colorPickClick(0.75, 0.5);
  ASSERT_EQ(m.edit().colorRanges.size(), 1u);
  const ColorRange& r = m.edit().colorRanges[0];
  const double hue = std::round(ZunCore::ColorNames::oklch(200, 30, 30).h);
  EXPECT_EQ(r.hue, hue);
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.soft, 15);
  EXPECT_EQ(r.chromaMin, 0.02);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.dHue, 0);
  EXPECT_EQ(r.origin, "");
  EXPECT_EQ(m.selectedRange(), r.id);
  EXPECT_EQ(m.colorPick(), 0);
  EXPECT_EQ(m.status().toStdString(), "Rango nuevo: " + ZunCore::ColorNames::name(hue) + " " +
                                          std::to_string(int(hue)) + "°");
}

TEST(DevelopPickTest, TheNinthRangeIsRefusedAndEndsThePick) {
  PickDesk desk(pickPlaceholder(QColor(200, 30, 30)));
  DevelopModel& m = *desk.model;
  Edit e = m.edit();
  for (int i = 0; i < 8; ++i) e.colorRanges.emplace_back(40.0 * i);
  m.setEdit(e);
  m.setColorPick(1);
  m.colorPickClick(0.75, 0.5);
  EXPECT_EQ(m.edit().colorRanges.size(), 8u);
  EXPECT_EQ(m.status(), "Máximo de rangos alcanzado");
  EXPECT_EQ(m.colorPick(), 0);
}

TEST(DevelopPickTest, AHueJustUnder360IsStoredAs360) {
  // An 8-bit colour whose hue lies in [359.5, 360).
  std::optional<QColor> found;
  for (int g = 0; g < 120 && !found; ++g) {
    for (int b = 0; b < 160 && !found; ++b) {
      const auto lch = ZunCore::ColorNames::oklch(220, g, b);
      if (lch.C > 0.05 && lch.h >= 359.5 && lch.h < 360) found = QColor(220, g, b);
    }
  }
  ASSERT_TRUE(found);
  PickDesk desk(pickPlaceholder(*found));
  desk.model->setColorPick(1);
  desk.model->colorPickClick(0.75, 0.5);
  ASSERT_EQ(desk.model->edit().colorRanges.size(), 1u);
  EXPECT_EQ(desk.model->edit().colorRanges[0].hue, 360);
}

TEST(DevelopPickTest, ModeTwoSetsTheHueOfAColourLayerOnly) {
  PickDesk desk(pickPlaceholder(QColor(30, 60, 210)));
  DevelopModel& m = *desk.model;
  const double hue = std::round(ZunCore::ColorNames::oklch(30, 60, 210).h);
  Edit e = m.edit();
  Layer luminance(Layer::Kind::luminance);
  Layer colour(Layer::Kind::radial);
  Layer part(Layer::Kind::color);
  colour.parts.push_back(part);
  e.layers = {luminance, colour};
  m.setEdit(e);

  // A luminance layer: nothing changes, and the pick ends.
  m.setSelectedLayer(luminance.id);
  m.setColorPick(2);
  EXPECT_EQ(m.status(), "Rango de color: tocá en la foto el color de la capa");
  m.colorPickClick(0.75, 0.5);
  EXPECT_EQ(m.colorPick(), 0);
  EXPECT_EQ(m.edit(), e);

  // A colour-range part of a layer: written back through the part.
  m.setSelectedLayer(colour.id);
  m.setSelectedPart(part.id);
  m.setColorPick(2);
  m.colorPickClick(0.75, 0.5);
  EXPECT_EQ(m.colorPick(), 0);
  EXPECT_EQ(m.edit().layers[1].parts[0].hue, hue);
  EXPECT_EQ(m.edit().layers[1].hue, colour.hue);
  EXPECT_TRUE(m.edit().colorRanges.empty());
  EXPECT_EQ(m.status().toStdString(),
            "Capa: " + ZunCore::ColorNames::name(hue) + " " + std::to_string(int(hue)) + "°");
}

TEST(DevelopPickTest, APickTakesTheClickFromTheOtherToolsAndTheyTakeItBack) {
  struct Tool {
    const char* name;
    std::function<void(DevelopModel&)> on;
    std::function<bool(const DevelopModel&)> isOn;
  };
  const Tool picks[] = {
      {"colour range", [](DevelopModel& m) { m.setColorPick(1); },
       [](const DevelopModel& m) { return m.colorPick() == 1; }},
      {"layer hue", [](DevelopModel& m) { m.setColorPick(2); },
       [](const DevelopModel& m) { return m.colorPick() == 2; }},
      {"white balance", [](DevelopModel& m) { m.setEyedropper(true); },
       [](const DevelopModel& m) { return m.eyedropper(); }},
      {"normalize", [](DevelopModel& m) { m.normalizeToggle(); },
       [](const DevelopModel& m) { return m.normalizeMode() != 0; }},
  };
  const Tool others[] = {
      {"erase", [](DevelopModel& m) { m.setRetouchMode(true); },
       [](const DevelopModel& m) { return m.retouchMode(); }},
      {"crop", [](DevelopModel& m) { m.setCropMode(true); },
       [](const DevelopModel& m) { return m.cropMode(); }},
      {"guides", [](DevelopModel& m) { m.setUprightMode(true); },
       [](const DevelopModel& m) { return m.uprightMode(); }},
  };
  PickDesk desk(pickPlaceholder(QColor(200, 30, 30)));
  DevelopModel& m = *desk.model;
  const auto allOff = [&] {
    m.endPicks();
    m.setRetouchMode(false);
    m.cancelCrop();
    m.setUprightMode(false);
  };
  for (const Tool& pick : picks) {
    for (const Tool& other : others) {
      SCOPED_TRACE(std::string(pick.name) + " and " + other.name);
      allOff();
      other.on(m);
      pick.on(m);
      EXPECT_TRUE(pick.isOn(m));
      EXPECT_FALSE(other.isOn(m));
      EXPECT_TRUE(m.pickArmed());
      other.on(m);
      EXPECT_TRUE(other.isOn(m));
      EXPECT_FALSE(pick.isOn(m));
      EXPECT_FALSE(m.pickArmed());
    }
    // One pick at a time.
    for (const Tool& second : picks) {
      if (&second == &pick) continue;
      SCOPED_TRACE(std::string(pick.name) + " then " + second.name);
      allOff();
      pick.on(m);
      second.on(m);
      EXPECT_TRUE(second.isOn(m));
      EXPECT_FALSE(pick.isOn(m));
    }
  }
}

TEST(DevelopPickTest, ThePickReadsTheDevelopedRender) {
  DevelopDesk desk;
  std::array<ChartPatch, 6> patches = kChartGreys;
  patches[1] = {{0.6, 0.06, 0.04}};
  ASSERT_TRUE(desk.open(pickChartDng(desk, "rojo.dng", patches, 5000)));
  DevelopModel& m = *desk.model;
  ASSERT_TRUE(m.texture());
  ASSERT_FALSE(m.isPlaceholder());
  const auto [u, v] = chartPatchCentre(1);
  const auto shown = m.pixelRGB(u, v);
  ASSERT_TRUE(shown);
  EXPECT_GT((*shown)[0], (*shown)[1] + 40);
  m.setColorPick(1);
  m.colorPickClick(u, v);
  ASSERT_EQ(m.edit().colorRanges.size(), 1u);
  EXPECT_EQ(m.edit().colorRanges[0].hue,
            std::round(ZunCore::ColorNames::oklch((*shown)[0], (*shown)[1], (*shown)[2]).h));
  EXPECT_FALSE(m.pixelRGB(u, 1.01));
}

TEST(DevelopPickTest, TheShownRangeFollowsSelectionAndRemoval) {
  DevelopDesk desk;
  DevelopModel& m = *desk.model;
  Edit e;
  e.colorRanges = {ColorRange(10), ColorRange(120), ColorRange(240)};
  const auto a = e.colorRanges[0].id, c = e.colorRanges[2].id;
  m.setEdit(e);
  m.setSelectedRange(c);
  EXPECT_EQ(desk.engine->showColorRange.load(), -1);  // not shown yet
  m.setShowRange(true);
  EXPECT_EQ(desk.engine->showColorRange.load(), 2);

  m.removeRange(a);
  EXPECT_EQ(m.edit().colorRanges.size(), 2u);
  EXPECT_EQ(desk.engine->showColorRange.load(), 1);

  m.removeRange(c);
  EXPECT_FALSE(m.selectedRange());
  EXPECT_EQ(desk.engine->showColorRange.load(), -1);
}

// --- White balance from a point ---

TEST(DevelopPickTest, NormalizeLimits) {
  struct Case {
    double kelvin, tint, ev;
    double temperature, storedTint, exposure;
  };
  const Case cases[] = {
      {1800, 0, 0, 2000, 0, 0},
      {60000, 0, 0, 50000, 0, 0},
      {5123.4, 170, 0, 5123, 150, 0},
      {5000, -170.2, -6, 5000, -150, -5},
      {5000, 12.5, 0.537, 5000, 13, 0.55},
      {5000, 0, 7.2, 5000, 0, 5},
  };
  for (const Case& c : cases) {
    const auto n = DevelopModel::normalizeLimits(c.kelvin, c.tint, c.ev);
    EXPECT_EQ(n.temperature, c.temperature) << c.kelvin;
    EXPECT_EQ(n.tint, c.storedTint) << c.tint;
    EXPECT_NEAR(n.exposure, c.exposure, 1e-12) << c.ev;
  }
}

TEST(DevelopPickTest, SensorPointOfEachOrientation) {
  using P = std::pair<double, double>;
  EXPECT_EQ(DevelopModel::sensorFraction(1, 0.2, 0.3), P(0.2, 0.3));
  EXPECT_EQ(DevelopModel::sensorFraction(3, 0.25, 0.5), P(0.75, 0.5));
  EXPECT_EQ(DevelopModel::sensorFraction(6, 0.25, 0.5), P(0.5, 0.75));
  EXPECT_EQ(DevelopModel::sensorFraction(8, 0.25, 0.5), P(0.5, 0.25));
}

TEST(DevelopPickTest, TheEyedropperOnOneGreyMakesEveryGreyNeutral) {
  DevelopDesk desk;
  ASSERT_TRUE(desk.open(pickChartDng(desk, "carta.dng", kChartGreys, 3200)));
  DevelopModel& m = *desk.model;

  // As shot (daylight) the greys lit at 3200 K are warm.
  const auto before = pickRender(desk);
  const auto [bu, bv] = chartPatchCentre(3);
  const auto warm = pickPixel(before, bu, bv);
  EXPECT_GT(pickLabChroma(warm[0], warm[1], warm[2]), 10);
  EXPECT_GT(warm[0], warm[2]);

  // A clipped or black point changes nothing and keeps the tool on.
  m.setEyedropper(true);
  m.pickWhite(-0.5, 0.5);
  EXPECT_TRUE(m.eyedropper());
  EXPECT_EQ(m.readout(), "Gotero: ese punto está recortado o es demasiado oscuro");
  EXPECT_EQ(m.edit().temperature, 0);

  const auto [u, v] = chartPatchCentre(2);
  ASSERT_TRUE(desk.settled());
  int frames = 0;
  QObject::connect(&m, &DevelopModel::textureChanged, &m, [&] { frames += m.texture() ? 1 : 0; });
  m.pickWhite(u, v);
  // Temperature and tint are two changes of the settings, shown by one render.
  ASSERT_TRUE(desk.settled());
  EXPECT_EQ(frames, 1);
  EXPECT_FALSE(m.eyedropper());
  EXPECT_NEAR(m.edit().temperature, 3200, 60);
  EXPECT_EQ(m.edit().temperature, std::round(m.edit().temperature));
  EXPECT_TRUE(m.readout().startsWith("Gotero: cámara 0,")) << m.readout().toStdString();
  EXPECT_TRUE(m.readout().contains(" K, matiz ")) << m.readout().toStdString();
  EXPECT_FALSE(m.readout().endsWith("-0")) << m.readout().toStdString();

  const auto after = pickRender(desk);
  for (int i = 0; i < 6; ++i) {
    const auto [pu, pv] = chartPatchCentre(i);
    const auto c = pickPixel(after, pu, pv);
    EXPECT_LT(pickLabChroma(c[0], c[1], c[2]), 1.5)
        << "patch " << i << ": " << c[0] << " " << c[1] << " " << c[2];
  }
}

// A point too dark or clipped to measure its colour is refused in words and changes nothing:
// a near-black click once set some 11 000 K. The tool stays on for the next click.
TEST(DevelopPickTest, TheEyedropperRefusesWhatItCannotMeasure) {
  DevelopDesk desk;
  const std::array<ChartPatch, 6> chart{chartGrey(0.004), chartGrey(0.3), chartGrey(1.5),
                                        chartGrey(0.05),  chartGrey(0.1), chartGrey(0.2)};
  ASSERT_TRUE(desk.open(pickChartDng(desk, "carta.dng", chart, 3200)));
  DevelopModel& m = *desk.model;
  const auto shown = pickRender(desk);
  struct Case {
    const char* what;
    int patch;
    bool measured;
  };
  const Case cases[] = {
      {"near black", 0, false},
      {"clipped", 2, false},
      {"a grey", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [u, v] = chartPatchCentre(c.patch);
    if (c.patch == 0) {
      const auto dark = pickPixel(shown, u, v);
      EXPECT_LT(*std::max_element(dark.begin(), dark.end()), 16) << "what the screen shows";
    }
    m.setEyedropper(true);
    m.setReadout({});
    m.pickWhite(u, v);
    if (c.measured) {
      EXPECT_FALSE(m.eyedropper());
      EXPECT_NEAR(m.edit().temperature, 3200, 60);
      EXPECT_TRUE(m.readout().startsWith("Gotero: cámara 0,")) << m.readout().toStdString();
    } else {
      EXPECT_TRUE(m.eyedropper());
      EXPECT_EQ(m.edit().temperature, 0);
      EXPECT_EQ(m.readout(), "Gotero: ese punto está recortado o es demasiado oscuro");
    }
  }
  // Armed again, the tool starts without the refusal of its last click.
  m.setEyedropper(true);
  m.pickWhite(chartPatchCentre(0).first, chartPatchCentre(0).second);
  EXPECT_EQ(m.readout(), DevelopModel::eyedropperRefusal());
  m.setEyedropper(false);
  m.setEyedropper(true);
  EXPECT_TRUE(m.readout().isEmpty());
}

TEST(DevelopPickTest, NormalizeCarriesAReferenceToAnotherPhoto) {
  DevelopDesk desk;
  const auto first = pickChartDng(desk, "uno.dng", kChartGreys, 3200);
  const auto darker = pickChartDng(desk, "dos.dng", kChartGreys, 3200, 0.5);
  DevelopModel& m = *desk.model;
  ASSERT_TRUE(desk.open(first));
  Edit e = m.edit();
  e.temperature = 4000;
  e.tint = 10;
  m.setEdit(e);

  m.normalizeToggle();
  EXPECT_EQ(m.normalizeMode(), 1);
  const auto [u, v] = chartPatchCentre(4);
  m.normalizeClick(u, v);
  EXPECT_EQ(m.normalizeMode(), 2);
  ASSERT_TRUE(m.normalizeRef());

  // The same point of the same photo gives back its own settings.
  m.normalizeClick(u, v);
  EXPECT_NEAR(m.edit().temperature, 4000, 15);
  EXPECT_NEAR(m.edit().tint, 10, 1);
  EXPECT_EQ(m.edit().exposure, 0);

  // Half the camera values: one stop more; the reference survives the opening.
  ASSERT_TRUE(desk.advance(5));
  ASSERT_TRUE(desk.open(darker));
  EXPECT_EQ(m.normalizeMode(), 2);
  m.normalizeClick(u, v);
  EXPECT_EQ(m.edit().exposure, 1);
  EXPECT_NEAR(m.edit().temperature, 4000, 15);
  EXPECT_NEAR(m.edit().tint, 10, 1);
  EXPECT_TRUE(m.status().startsWith("Normalize: ")) << m.status().toStdString();
  EXPECT_TRUE(m.status().endsWith(", exposición +1,00")) << m.status().toStdString();

  m.normalizeClear();
  EXPECT_FALSE(m.normalizeRef());
  EXPECT_EQ(m.normalizeMode(), 0);
  EXPECT_EQ(m.status(), "Normalize: referencia borrada");
  // Mode 2 without a reference goes back to taking one, silently.
  m.setNormalizeMode(2);
  m.normalizeClick(u, v);
  EXPECT_EQ(m.normalizeMode(), 1);
  EXPECT_EQ(m.status(), "Normalize: referencia borrada");
}

// --- Skin balance ---

TEST(DevelopPickTest, SkinMeasureReadsTheColourUnderTheMask) {
  // A 20 × 10 render: skin-coloured on the left, blue on the right; the mask covers the left.
  const int64_t w = 20, h = 10;
  std::vector<uint8_t> rgbx(size_t(w * h * 4));
  for (int64_t i = 0; i < w * h; ++i) {
    const bool left = i % w < w / 2;
    rgbx[size_t(i * 4)] = left ? 210 : 40;
    rgbx[size_t(i * 4 + 1)] = left ? 160 : 60;
    rgbx[size_t(i * 4 + 2)] = left ? 130 : 200;
  }
  MaskRaster mask{4, 2, {255, 255, 0, 0, 255, 255, 0, 0}};
  const auto r = ZunCore::Skin::measure(rgbx, w, h, mask);
  EXPECT_NEAR(r.hue, ZunCore::ColorNames::oklch(210, 160, 130).h, 0.5);
  EXPECT_NEAR(r.hueStd, 0, 0.1);
  EXPECT_NEAR(r.coverage, 0.5, 1e-9);
  EXPECT_NEAR(r.chroma, ZunCore::ColorNames::oklch(210, 160, 130).C, 0.002);
  EXPECT_TRUE(r.hasSkin());

  // Nothing to read: an empty mask, a render shorter than it says, a mask shorter than it says.
  EXPECT_EQ(ZunCore::Skin::measure(rgbx, w, h, MaskRaster{4, 2, std::vector<uint8_t>(8, 0)}),
            ZunCore::Skin::Reading{});
  EXPECT_EQ(ZunCore::Skin::measure(rgbx, w, h + 1, mask), ZunCore::Skin::Reading{});
  EXPECT_EQ(ZunCore::Skin::measure(rgbx, w, h, MaskRaster{4, 3, mask.bytes}),
            ZunCore::Skin::Reading{});
  EXPECT_EQ(ZunCore::Skin::measure(rgbx, 0, h, mask), ZunCore::Skin::Reading{});
  EXPECT_EQ(ZunCore::Skin::measure(rgbx, int64_t(1) << 40, int64_t(1) << 40, mask),
            ZunCore::Skin::Reading{});
}

TEST(DevelopPickTest, SkinSearchSteps) {
  // A hue that moves with temperature and tint reaches the target.
  int calls = 0;
  auto linear = [&](double k, double t) -> std::optional<double> {
    ++calls;
    return 40 + (k - 5000) / 100 + t / 10;
  };
  auto reached = DevelopModel::skinSearch(linear, 5000, 0, 47.3);
  ASSERT_TRUE(reached);
  EXPECT_LT(std::abs(reached->hue - 47.3), 0.5);
  EXPECT_LE(calls, 1 + 12 * 4);

  // Already at the best point: the four candidates of one pass, and the start is kept.
  calls = 0;
  auto valley = [&](double k, double t) -> std::optional<double> {
    ++calls;
    return 55 + std::abs(k - 5000) / 100 + std::abs(t) / 10;
  };
  auto kept = DevelopModel::skinSearch(valley, 5000, 0, 55);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kelvin, 5000);
  EXPECT_EQ(kept->tint, 0);
  EXPECT_EQ(calls, 5);

  // A first measurement that does not count ends the search.
  EXPECT_FALSE(DevelopModel::skinSearch([](double, double) { return std::nullopt; }, 5000, 0, 55));
}

TEST(DevelopPickTest, SkinBalanceBringsASkinPatchToTheTarget) {
  DevelopDesk desk;
  // A warm, skin-like patch among greys, in the midtones and as coloured as a face. (Paler and
  // brighter, at 0.7, 0.5, 0.4, the default look's shoulder leaves it so little colour in 8
  // bits that its hue moves in steps wider than the search's aim.)
  std::array<ChartPatch, 6> patches = kChartGreys;
  patches[4] = {{0.4, 0.23, 0.16}};
  ASSERT_TRUE(desk.open(pickChartDng(desk, "piel.dng", patches, 5000)));
  DevelopModel& m = *desk.model;

  // Without a mask there is no skin.
  m.balanceFromSkin();
  EXPECT_EQ(m.status(), "No hay piel detectada en la foto");
  EXPECT_FALSE(m.skinBusy());

  MaskRaster mask{48, 32, std::vector<uint8_t>(48 * 32, 0)};
  for (int y = 18; y < 30; ++y) {
    for (int x = 19; x < 29; ++x) mask.bytes[size_t(y * 48 + x)] = 255;
  }
  desk.engine->setSkinMask(*m.loaded(), mask);
  m.scheduleRender(false);
  ASSERT_TRUE(desk.settled());
  ASSERT_GT(m.skin().coverage, 0.002);

  // The target: the patch's hue under another white balance, so it can be reached.
  const auto measureAt = [&](double kelvin, double tint) {
    Edit e = m.edit();
    e.temperature = kelvin;
    e.tint = tint;
    auto image = desk.engine->render(*m.loaded(), e, 480, 320, std::nullopt, false);
    EXPECT_TRUE(image);
    return ZunCore::Skin::measure(ZunCore::RenderEngine::bytes(*image), 480, 320, mask);
  };
  const double target = measureAt(4300, 0).hue;
  Edit e = m.edit();
  e.skinTarget = target;
  e.temperature = 6000;
  m.setEdit(e);
  ASSERT_GT(std::abs(measureAt(6000, 0).hue - target), 1);

  m.balanceFromSkin();
  EXPECT_TRUE(m.skinBusy());
  const QString running = m.status();
  m.balanceFromSkin();  // a second call while one runs does nothing
  EXPECT_EQ(m.status(), running);
  ASSERT_TRUE(waitUntil([&] { return !m.skinBusy(); }));
  EXPECT_NE(m.edit().temperature, 6000);
  EXPECT_LT(std::abs(measureAt(m.edit().temperature, m.edit().tint).hue - target), 0.5);
  EXPECT_TRUE(m.status().startsWith("Balance desde piel: ")) << m.status().toStdString();

  // As shot, already on target: the search starts at the as-shot temperature and keeps it.
  ASSERT_TRUE(desk.settled());
  const double asShot = m.loaded()->asShotKelvin;
  e = m.edit();
  e.temperature = 0;
  e.tint = 0;
  e.skinTarget = measureAt(asShot, 0).hue;
  m.setEdit(e);
  m.balanceFromSkin();
  ASSERT_TRUE(waitUntil([&] { return !m.skinBusy(); }));
  EXPECT_EQ(m.edit().temperature, std::round(asShot));
  EXPECT_EQ(m.edit().tint, 0);
}

// --- What a pick reads ---

namespace {

// The views the develop screen can lay over the photo while a colour is picked.
enum class PickView { mask, skin, range };

const char* pickViewName(PickView v) {
  switch (v) {
    case PickView::mask:
      return "mask";
    case PickView::skin:
      return "skin";
    case PickView::range:
      return "range";
  }
  return "?";
}

void pickViewOn(DevelopModel& m, PickView view) {
  switch (view) {
    case PickView::mask: {
      // A layer over the whole frame: adding it shows its mask in red.
      m.addLayer(Layer::Kind::radial);
      Layer layer = *m.activeMask();
      layer.rx = layer.ry = 2;
      m.setActiveMask(layer);
      break;
    }
    case PickView::skin:
      m.setIsolateSkin(true);
      break;
    case PickView::range: {
      // A green range, shown alone: the rest of the photo goes grey.
      Edit e = m.edit();
      e.colorRanges.emplace_back(140.0);
      m.setEdit(e);
      m.setSelectedRange(e.colorRanges.back().id);
      m.setShowRange(true);
      break;
    }
  }
}

// The hue the colour pick stores for (u, v); none when it refused the point. The range it adds
// goes again.
std::optional<double> pickedHue(DevelopDesk& desk, double u, double v) {
  DevelopModel& m = *desk.model;
  const size_t before = m.edit().colorRanges.size();
  m.setColorPick(1);
  m.colorPickClick(u, v);
  EXPECT_TRUE(waitUntil([&] { return m.colorPick() == 0 || m.status().startsWith("Ese punto"); }));
  m.setColorPick(0);
  EXPECT_TRUE(desk.settled());
  if (m.edit().colorRanges.size() == before) return std::nullopt;
  const ColorRange added = m.edit().colorRanges.back();
  m.removeRange(added.id);
  EXPECT_TRUE(desk.settled());
  return added.hue;
}

}  // namespace

TEST(DevelopPickTest, ThePickReadsThePhotoAndNotTheViewLaidOverIt) {
  ZUN_REQUIRE_FIXTURES();
  struct Point {
    const char* what;
    double u, v;
    double hueMin, hueMax;  // OKLCh, as the photo shows it
  };
  const Point suit{"the suit's orange", 144 / 512.0, 300 / 512.0, 33, 45};
  const Point flag{"the flag's blue", 36 / 512.0, 44 / 512.0, 280, 300};
  DevelopDesk desk;
  DevelopModel& m = *desk.model;
  int opened = 0;
  const auto openAstronaut = [&] {
    return desk.open(
        desk.sample("faces/astronaut.png", "astronauta-" + std::to_string(++opened) + ".png"));
  };

  // Nothing laid over the photo: what it shows is what is picked.
  ASSERT_TRUE(openAstronaut());
  ASSERT_TRUE(m.texture());
  std::map<const Point*, double> clean;
  std::map<const Point*, std::array<int, 3>> colours;
  for (const Point* p : {&suit, &flag}) {
    const auto shown = m.pixelRGB(p->u, p->v);
    ASSERT_TRUE(shown);
    colours[p] = *shown;
    const auto hue = pickedHue(desk, p->u, p->v);
    ASSERT_TRUE(hue) << p->what;
    EXPECT_GE(*hue, p->hueMin) << p->what;
    EXPECT_LE(*hue, p->hueMax) << p->what;
    clean[p] = *hue;
  }

  // Each view changes what the photo shows at the point (the suit counts as skin, so the skin
  // view leaves it be), and the pick reads the photo all the same.
  const struct {
    PickView view;
    const Point* point;
  } cases[] = {
      {PickView::mask, &suit},  {PickView::mask, &flag},  {PickView::skin, &flag},
      {PickView::range, &suit}, {PickView::range, &flag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(pickViewName(c.view)) + ", " + c.point->what);
    ASSERT_TRUE(openAstronaut());
    pickViewOn(m, c.view);
    ASSERT_TRUE(desk.settled());
    const auto shown = m.pixelRGB(c.point->u, c.point->v);
    ASSERT_TRUE(shown);
    int change = 0;
    for (size_t i = 0; i < 3; ++i) {
      change = std::max(change, std::abs((*shown)[i] - colours[c.point][i]));
    }
    EXPECT_GT(change, 8) << (*shown)[0] << " " << (*shown)[1] << " " << (*shown)[2];
    EXPECT_EQ(pickedHue(desk, c.point->u, c.point->v), clean[c.point]);
    m.setIsolateSkin(false);
    m.setShowRange(false);
  }
}
