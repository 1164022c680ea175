// The layers panel: adding and choosing layers, their rows, the mask view, and the controls of
// the selected layer and of the mask being edited.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "theme/ZV.h"
#include "views/develop/LayersPanel.h"
#include "views/develop/MaskPartsList.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVCheck.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"
#include "views/kit/ZVToggle.h"

using namespace zuntest;
using ZunCore::Layer;
using PanelKind = ZunCore::Layer::Kind;
using PanelOp = ZunCore::Layer::MaskOp;

namespace {

// Goes through the menu's own action, so a layer is added the way a click adds it. The text must
// match in full. A label that isn't found is recorded as a failure but doesn't stop the test.
void chooseLayerKind(LayersPanel& panel, const QString& label) {
  for (QAction* a : panel.addMenu()->menu()->actions()) {
    if (a->text() == label) {
      a->trigger();
      return;
    }
  }
  ADD_FAILURE() << "no menu item " << label.toStdString();
}

// The row's name and marker, as drawn on its button.
std::pair<QString, QString> rowTexts(QWidget* row) {
  // findChildren returns the labels in child order, so the row must create its name before its
  // marker. Any other number of labels gives two empty strings, and a check of the name then
  // fails.
  const auto labels = row->findChildren<QLabel*>();
  if (labels.size() != 2) return {};
  return {labels[0]->text(), labels[1]->text()};
}

QPushButton* rowButton(QWidget* row) {
  return row->findChild<QPushButton*>();
}

// Sends a slider back to its neutral value. The point comes from the slider's own track, so it
// hits the track whatever the widget's size.
void doubleClick(ZVSlider* slider) {
  QTest::mouseDClick(slider, Qt::LeftButton, {}, slider->trackRect().center());
}

// Two people side by side, whatever the picture.
class TwoPeople : public ZunCore::Segmenter {
 public:
  std::vector<ZunCore::MaskPlane> persons(const ZunCore::Bitmap&) const override {
    std::vector<ZunCore::MaskPlane> planes;
    for (int half = 0; half < 2; ++half) {
      auto plane = ZunCore::MaskPlane::zeros(32, 16);
      for (int y = 4; y < 12; ++y) {
        // Both planes are 32 wide and 16 high, stored row by row. Person 0 fills columns 2 to 13
        // and person 1 columns 18 to 29, both in rows 4 to 11, so the two never overlap. The first
        // pixel of person 1 is 4 * 32 + 16 + 2 = 146.
        for (int x = 2; x < 14; ++x) plane.data[size_t(y * 32 + half * 16 + x)] = 255;
      }
      planes.push_back(std::move(plane));
    }
    return planes;
  }
  std::optional<ZunCore::MaskPlane> subject(const ZunCore::Bitmap&) const override {
    return std::nullopt;
  }
};

void savePanel(LayersPanel& panel, const char* name) {
  QPalette palette = panel.palette();
  palette.setColor(QPalette::Window, ZV::surface1());
  panel.setPalette(palette);
  panel.setAutoFillBackground(true);
  // Lets the event loop run once, so that rows and sizes still waiting on queued events are in
  // place before adjustSize measures them.
  QTest::qWait(0);
  panel.adjustSize();
  // The name must end in a suffix of four characters, which is cut off: "layers-radial.png" is
  // kept as "layers-radial".
  zuntest::keepCapture(panel.grab(), QString(name).chopped(4));
}

}  // namespace

TEST(LayersPanelTest, RulesOfTheTexts) {
  EXPECT_EQ(LayersPanel::maskButtonText(false), QString::fromUtf8("Máscara  M"));
  EXPECT_EQ(LayersPanel::maskButtonText(true), QString::fromUtf8("Máscara ✓  M"));
  EXPECT_EQ(LayersPanel::personItems(0), QStringList());
  EXPECT_EQ(LayersPanel::personItems(-3), QStringList());
  EXPECT_EQ(LayersPanel::personItems(2), (QStringList{"Persona 1", "Persona 2"}));

  // The brush decides by the mask being edited, the rest by the layer.
  const Layer radial(PanelKind::radial), brush(PanelKind::brush), skin(PanelKind::skin),
      luminance(PanelKind::luminance), colour(PanelKind::color);
  // The first argument is the mask being edited and the second the layer that holds it. A brush
  // part on a radial layer gets the painting text, while a radial part on a brush layer doesn't.
  EXPECT_TRUE(LayersPanel::helpText(brush, radial).startsWith("Pintá sobre la foto"));
  EXPECT_TRUE(LayersPanel::helpText(radial, brush).startsWith("Pintá sobre la foto") == false);
  EXPECT_TRUE(LayersPanel::helpText(luminance, radial).startsWith("Arrastrá el centro"));
  EXPECT_TRUE(LayersPanel::helpText(skin, skin).startsWith("Máscara automática"));
  EXPECT_TRUE(LayersPanel::helpText(radial, brush).startsWith("Máscara automática"));
  EXPECT_TRUE(LayersPanel::helpText(colour, colour).startsWith("Rango sobre la luminancia"));
  EXPECT_TRUE(LayersPanel::helpText(luminance, luminance).startsWith("Rango sobre"));
}

TEST(LayersPanelTest, AddsNamesChecksAndMarksLayers) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  LayersPanel panel(m);
  panel.resize(304, 600);
  panel.show();

  // Nothing yet: the sentence, and nothing to remove or show.
  EXPECT_TRUE(panel.empty()->isVisible());
  EXPECT_FALSE(panel.removeButton()->isEnabled());
  EXPECT_FALSE(panel.maskButton()->isEnabled());
  EXPECT_EQ(panel.rowCount(), 0);
  EXPECT_EQ(panel.block(), nullptr);
  EXPECT_EQ(panel.addMenu()->menu()->actions().size(), 8);

  // The second layer of a kind gets a number after its name, goes to the end of the list and
  // becomes the selected one, so the block below can be checked without clicking a row.
  chooseLayerKind(panel, "Radial");
  chooseLayerKind(panel, "Radial");
  ASSERT_EQ(m.edit().layers.size(), 2u);
  EXPECT_EQ(m.edit().layers[0].name, "Radial");
  EXPECT_EQ(m.edit().layers[1].name, "Radial 2");
  ASSERT_EQ(panel.rowCount(), 2);
  EXPECT_EQ(rowTexts(panel.row(1)).first, "Radial 2");
  EXPECT_FALSE(panel.empty()->isVisible());
  ASSERT_NE(panel.block(), nullptr);
  EXPECT_TRUE(panel.maskButton()->isEnabled());
  EXPECT_TRUE(panel.maskButton()->primary());
  EXPECT_EQ(panel.maskButton()->text(), LayersPanel::maskButtonText(true));

  // A check flips its own layer only, and the selection stays.
  const auto selected = m.selectedLayer();
  panel.row(0)->findChild<ZVCheck*>()->click();
  EXPECT_FALSE(m.edit().layers[0].enabled);
  EXPECT_TRUE(m.edit().layers[1].enabled);
  EXPECT_EQ(m.selectedLayer(), selected);
  EXPECT_FALSE(panel.row(0)->findChild<ZVCheck*>()->on());

  // The marker appears with the first adjustment; half a stop reads with a comma.
  EXPECT_EQ(rowTexts(panel.row(1)).second, "");
  // The same pointer is read after the edit, so a change of value must update the slider in place;
  // rebuilding the block here would leave the pointer dangling.
  ZVSlider* exposure = panel.slider("Exposición");
  ASSERT_NE(exposure, nullptr);
  emit exposure->edited(0.5);
  EXPECT_EQ(m.edit().layers[1].exposure, 0.5);
  EXPECT_EQ(exposure->text(), "+0,50");
  EXPECT_EQ(rowTexts(panel.row(1)).second, QString::fromUtf8("·"));
  EXPECT_EQ(rowTexts(panel.row(0)).second, "");
  savePanel(panel, "layers-radial.png");

  // Layers but none selected: nothing below the rows.
  m.setSelectedLayer(std::nullopt);
  EXPECT_EQ(panel.block(), nullptr);
  EXPECT_FALSE(panel.empty()->isVisible());
  EXPECT_FALSE(panel.removeButton()->isEnabled());

  // Quitar takes the selected one and selects the last left.
  m.setSelectedLayer(m.edit().layers[0].id);
  panel.removeButton()->click();
  ASSERT_EQ(m.edit().layers.size(), 1u);
  EXPECT_EQ(m.edit().layers[0].name, "Radial 2");
  EXPECT_EQ(m.selectedLayer(), m.edit().layers[0].id);
  EXPECT_EQ(panel.rowCount(), 1);
}

TEST(LayersPanelTest, ARowClickMovesTheRedMaskOnlyWhileItIsShown) {
  DevelopDesk desk;
  DevelopModel& m = *desk.model;
  LayersPanel panel(m);
  panel.show();
  m.addLayer(PanelKind::radial);
  m.addLayer(PanelKind::linear);
  // The engine holds the index of the layer whose mask is drawn, or -1 for none. The second layer
  // was selected when it was added, so its index is 1.
  ASSERT_EQ(m.engine()->showMaskIndex.load(), 1);

  QTest::mouseClick(rowButton(panel.row(0)), Qt::LeftButton);
  EXPECT_EQ(m.selectedLayer(), m.edit().layers[0].id);
  EXPECT_EQ(m.engine()->showMaskIndex.load(), 0);

  panel.maskButton()->click();
  EXPECT_FALSE(m.showMask());
  EXPECT_EQ(panel.maskButton()->text(), LayersPanel::maskButtonText(false));
  EXPECT_EQ(m.engine()->showMaskIndex.load(), -1);
  QTest::mouseClick(rowButton(panel.row(1)), Qt::LeftButton);
  EXPECT_EQ(m.selectedLayer(), m.edit().layers[1].id);
  EXPECT_EQ(m.engine()->showMaskIndex.load(), -1);
}

TEST(LayersPanelTest, APartHasItsOwnMaskControlsAndTheLayerKeepsOpacityAndAdjustments) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  LayersPanel panel(m);
  panel.resize(304, 900);
  panel.show();
  m.addLayer(PanelKind::radial);
  ASSERT_NE(panel.slider("Pluma"), nullptr);
  EXPECT_EQ(panel.invert()->text(), "Invertir");
  EXPECT_EQ(panel.eraseButton(), nullptr);

  // A brush part under the radial layer: the brush block, not the radial's feather.
  m.addPart(PanelOp::subtract, PanelKind::brush);
  ASSERT_NE(panel.parts(), nullptr);
  EXPECT_EQ(panel.parts()->rowCount(), 2);
  EXPECT_EQ(panel.invert()->text(), "Invertir esta parte");
  ASSERT_NE(panel.eraseButton(), nullptr);
  EXPECT_EQ(panel.eraseButton()->text(), "Pintando");
  EXPECT_FALSE(panel.undoStrokeButton()->isEnabled());
  EXPECT_FALSE(panel.clearBrushButton()->isEnabled());
  EXPECT_EQ(panel.strokeCount()->text(), "0 trazos");
  EXPECT_TRUE(panel.help()->text().startsWith("Pintá sobre la foto"));
  ZVSlider* feather = panel.slider("Pluma");
  ASSERT_NE(feather, nullptr);
  // The second argument picks among sliders with the same label, counted from 0. Finding none at 1
  // means the radial's feather is gone, not just joined by the brush's.
  EXPECT_EQ(panel.slider("Pluma", 1), nullptr);
  EXPECT_EQ(feather->value(), 50);

  // Size shows percent with a comma and goes back to its lower end.
  ZVSlider* size = panel.slider("Tamaño");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->text(), "5,0 %");
  // The slider works in percent with steps of half a point, so 5.3 goes to the nearest step, 5.5.
  // The model stores a fraction, so 0.5 % on the slider is 0.005 in the part.
  EXPECT_EQ(size->snap(5.3), 5.5);
  doubleClick(size);
  const Layer& part = m.edit().layers[0].parts[0];
  EXPECT_DOUBLE_EQ(part.brushRadius, 0.005);
  EXPECT_EQ(size->text(), "0,5 %");
  EXPECT_EQ(panel.slider("Flujo")->neutral(), 5);

  // Invert and the mask sliders act on the part; opacity and adjustments on the layer.
  panel.invert()->click();
  EXPECT_TRUE(m.edit().layers[0].parts[0].invert);
  EXPECT_FALSE(m.edit().layers[0].invert);
  EXPECT_TRUE(panel.invert()->isChecked());
  // Both sliders write to the layer even though a part is selected; the part's own opacity of 100
  // and tint of 0 must stay as they were.
  emit panel.slider("Opacidad")->edited(40);
  emit panel.slider("Matiz")->edited(-20);
  EXPECT_EQ(m.edit().layers[0].opacity, 40);
  EXPECT_EQ(m.edit().layers[0].tint, -20);
  EXPECT_EQ(m.edit().layers[0].parts[0].opacity, 100);
  EXPECT_EQ(m.edit().layers[0].parts[0].tint, 0);

  // The erase switch and the stroke buttons follow the model.
  panel.eraseButton()->click();
  EXPECT_TRUE(m.brushErase());
  EXPECT_EQ(panel.eraseButton()->text(), "Borrando");
  EXPECT_TRUE(panel.eraseButton()->primary());
  // The stroke arrives in a whole new edit, not by painting, which shows that the panel follows
  // the model and not its own clicks. One stroke takes the singular "trazo".
  ZunCore::Edit e = m.edit();
  e.layers[0].parts[0].strokes.push_back({{{0.2, 0.2}, {0.4, 0.4}}});
  m.setEdit(e);
  EXPECT_EQ(panel.strokeCount()->text(), "1 trazo");
  EXPECT_TRUE(panel.undoStrokeButton()->isEnabled());
  savePanel(panel, "layers-brush-part.png");

  // Back to the base: the radial's own controls.
  m.setSelectedPart(std::nullopt);
  EXPECT_EQ(panel.invert()->text(), "Invertir");
  EXPECT_FALSE(panel.invert()->isChecked());
  EXPECT_EQ(panel.eraseButton(), nullptr);
  ASSERT_NE(panel.slider("Pluma"), nullptr);
  EXPECT_EQ(panel.slider("Pluma")->value(), 50);
  EXPECT_TRUE(panel.help()->text().startsWith("Arrastrá el centro"));
}

TEST(LayersPanelTest, LuminanceAndColourMasks) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  LayersPanel panel(m);
  panel.resize(304, 900);
  panel.show();

  m.addLayer(PanelKind::luminance);
  struct Row {
    const char* label;
    const char* text;
  };
  // The defaults of a new luminance mask. These sliders hold fractions and only show percent, so
  // 0.123 snaps to 0.12; the brush size, by contrast, holds the percent itself.
  for (const Row& row : {Row{"Desde", "0 %"}, Row{"Hasta", "35 %"}, Row{"Suavidad", "15 %"}}) {
    ZVSlider* s = panel.slider(QString::fromUtf8(row.label));
    ASSERT_NE(s, nullptr) << row.label;
    EXPECT_EQ(s->text(), QString::fromUtf8(row.text)) << row.label;
    EXPECT_DOUBLE_EQ(s->snap(0.123), 0.12) << row.label;
  }
  emit panel.slider("Hasta")->edited(0.6);
  EXPECT_EQ(m.edit().layers[0].lumHi, 0.6);
  EXPECT_TRUE(panel.help()->text().startsWith("Rango sobre la luminancia"));
  savePanel(panel, "layers-luminance.png");

  m.addLayer(PanelKind::color);
  ASSERT_NE(panel.hueText(), nullptr);
  EXPECT_TRUE(panel.hueText()->text().endsWith(" 55°"));
  ZVSlider* width = panel.slider("Ancho");
  ZVSlider* soft = panel.slider("Suavidad");
  ASSERT_TRUE(width && soft);
  // Both values first leave their defaults, or the double clicks that bring back 20 and 15 would
  // prove nothing.
  emit width->edited(60);
  emit soft->edited(40);
  doubleClick(width);
  doubleClick(soft);
  EXPECT_EQ(m.edit().layers[1].hueWidth, 20);
  EXPECT_EQ(m.edit().layers[1].hueSoft, 15);
  EXPECT_EQ(width->text(), QString::fromUtf8("±20°"));
  // The hue's slider names its colour; the tint's is the plain number.
  EXPECT_TRUE(panel.slider("Matiz")->text().startsWith(QString::fromUtf8("55° ")));
  // In a colour layer two sliders are called "Matiz": the mask's hue comes first and the layer's
  // tint second.
  EXPECT_EQ(panel.slider("Matiz", 1)->text(), "0");

  panel.pickButton()->click();
  EXPECT_EQ(m.colorPick(), 2);
  EXPECT_TRUE(panel.pickButton()->active());
  EXPECT_EQ(m.status(), "Rango de color: tocá en la foto el color de la capa");
  panel.pickButton()->click();
  EXPECT_EQ(m.colorPick(), 0);
  EXPECT_FALSE(panel.pickButton()->active());
  savePanel(panel, "layers-colour.png");
}

TEST(LayersPanelTest, ThePersonPickerListsThePeopleFoundAndComputesTheChosenOne) {
  DevelopDesk desk;
  ASSERT_TRUE(desk.open(desk.dng("gente.dng")));
  DevelopModel& m = *desk.model;
  // Set before the layer is added, since adding it starts the search for people at once.
  m.setSegmenter(std::make_shared<TwoPeople>());
  LayersPanel panel(m);
  panel.resize(304, 900);
  panel.show();

  m.addLayer(PanelKind::persons);
  EXPECT_TRUE(panel.busy()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return !m.masksBusy(); }));
  EXPECT_FALSE(panel.busy()->isVisible());
  EXPECT_EQ(m.personCount(), 2);
  QComboBox* picker = panel.personPicker();
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->itemText(0), "Todas");
  EXPECT_EQ(picker->itemText(2), "Persona 2");
  EXPECT_EQ(picker->currentIndex(), 0);
  EXPECT_TRUE(panel.help()->text().startsWith("Máscara automática"));

  // Persona 2 writes person 1 and asks for its mask; "Todas" goes back to every person.
  picker->setCurrentIndex(2);
  emit picker->activated(2);
  EXPECT_EQ(m.edit().layers[0].person, 1);
  const std::string key = m.edit().layers[0].maskKey();
  ASSERT_TRUE(waitUntil([&] {
    // The masks are filled in while the test waits, so the map is read under the photo's mutex,
    // which is released between tries. The key was taken after person 1 was chosen.
    std::lock_guard lock(m.loaded()->mutex());
    return !m.masksBusy() && m.loaded()->layerMasks.contains(key);
  }));
  // Only the signal is sent; the picker itself was left on row 2. That it reads 0 afterwards shows
  // the panel setting it from the model.
  emit picker->activated(0);
  EXPECT_EQ(m.edit().layers[0].person, -1);
  EXPECT_EQ(panel.personPicker()->currentIndex(), 0);
  savePanel(panel, "layers-persons.png");
  ASSERT_TRUE(desk.settled());
}
