// The presets section of the develop inspector, offscreen: the list's height, the "LR" tag and
// the look in a row's help, the two buttons, and the row of reference sources with its
// disabled button and its counts.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "AppTestSupport.h"
#include "catalog/Analyzer.h"
#include "edit/Presets.h"
#include "lightroom/LightroomDevelop.h"
#include "lightroom/ReferenceLibrary.h"
#include "theme/ZV.h"
#include "views/develop/sections/PresetsSection.h"
#include "views/kit/ZVButton.h"

namespace fs = std::filesystem;

namespace {

// A Camera Raw preset as Lightroom writes one, reduced to what makes it a preset.
constexpr const char* kLightroomPreset =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
    R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" )"
    R"(xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" crs:HasSettings="True" )"
    R"(crs:Exposure2012="+0.50"/></rdf:RDF></x:xmpmeta>)";

// A model with no folder, the presets and reference sources a test writes before it starts,
// and the section on it at the inspector's width.
struct PresetsDesk {
  // Declared first because the library's path lies in it; for the same reason it is destroyed
  // after the library.
  zuntest::AppHome home;
  // Open from the moment the desk exists, so a test can fill it before `start` builds the model.
  ZunCore::ReferenceLibrary library{home / "referencias.sqlite"};
  std::unique_ptr<AppModel> app;
  std::unique_ptr<PresetsSection> section;

  // Call it once, after the presets and references are written. The model comes first, since the
  // section is built on it.
  void start() {
    AppModel::Hooks hooks;
    // The model gets the desk's own library by address, so the desk must stay where it is for as
    // long as the model lives.
    hooks.referenceLibrary = [this] { return &library; };
    app = zuntest::startModel({"--none"}, std::move(hooks));
    section = std::make_unique<PresetsSection>(*app);
    // A plain widget does not fill its own background. With this it paints the palette's Window
    // colour, and the captures show the section on a real surface.
    section->setAutoFillBackground(true);
    QPalette palette = section->palette();
    palette.setColor(QPalette::Window, ZV::surface1());
    section->setPalette(palette);
    section->resize(280, section->sizeHint().height());
    section->show();
    zuntest::processEvents();
  }
  // The section goes before the model it was built on, and the model before the library it reaches
  // through the hook.
  ~PresetsDesk() {
    section.reset();
    app.reset();
  }

  // `look` ends up in the row's help as "Look: …"; left empty, the row has no help.
  void ownPreset(const std::string& name, const std::string& look = "") {
    ZunCore::Edit edit;
    edit.exposure = 0.3;
    edit.look = look;
    ZunCore::Presets::save(name, edit, "");
  }
  // The preset text holds no name, so the row takes its name from the file, without ".xmp".
  void lightroomPreset(const std::string& name) {
    const std::string text = kLightroomPreset;
    const fs::path folder = home / "data" / "Adobe" / "CameraRaw" / "Settings";
    fs::create_directories(folder);
    zuntest::writeFile(folder / (name + ".xmp"), std::vector<uint8_t>(text.begin(), text.end()));
  }
  // `total` references of `source`, the first `printed` with a print.
  void references(const std::string& source, int total, int printed) {
    // One begin and one commit enclose the whole loop, so over a thousand references go in as one
    // batch.
    library.begin();
    for (int i = 0; i < total; ++i) {
      ZunCore::LightroomImage image;
      // The source's name in front keeps the ids of two sources apart: "Ana0" and "Bruno0".
      image.uuid = source + std::to_string(i);
      image.name = "IMG_" + std::to_string(i) + ".CR2";
      std::optional<std::vector<float>> print;
      // From index `printed` on, the print stays empty. With 1234 and 1200 the last 34 references
      // have none.
      if (i < printed) print = std::vector<float>(ZunCore::Analyzer::featurePrintLength, 0.5f);
      library.upsert(source, image, ZunCore::LightroomDevelop{}, print);
    }
    library.commit();
  }
  void keep(const char* name) {
    // The height wanted may have changed since `start`, so it is asked for again and laid out
    // before the capture.
    section->resize(280, section->sizeHint().height());
    zuntest::processEvents();
    zuntest::keepCapture(section->grab(), QString("%1").arg(name));
  }
};

}  // namespace

TEST(PresetsSection, WithoutPresetsOrSourcesOnlyTheButtonsShow) {
  PresetsDesk desk;
  desk.start();
  desk.keep("presets-empty");
  PresetsSection& section = *desk.section;
  EXPECT_TRUE(section.rows().empty());
  // An empty list takes no height at all, which is why the save button sits at y = 0.
  EXPECT_EQ(section.list()->height(), 0);
  EXPECT_EQ(section.saveButton()->y(), 0) << "the button row follows directly";
  EXPECT_FALSE(section.referenceRow()->isVisible());

  EXPECT_EQ(section.saveButton()->text(), "Guardar como preset…");
  EXPECT_EQ(section.previousButton()->text(), "Igual que la anterior");
  EXPECT_EQ(section.previousButton()->toolTip(),
            "Pega toda la edición de la foto anterior en la tira (Ctrl+Alt+⇧V)");
  QTest::mouseClick(section.previousButton(), Qt::LeftButton);
  // The button can be pressed without a previous photo; the model answers in its status line.
  EXPECT_EQ(desk.app->status(), "No hay una foto anterior editada");
}

// Five plain presets, one with a look and one from Lightroom make seven rows, one more than the
// list shows at once.
TEST(PresetsSection, SevenPresetsScrollTagLightroomsAndShowTheirLook) {
  PresetsDesk desk;
  for (const char* name : {"Cálido", "Frío", "Mate", "Noche", "Suave"}) desk.ownPreset(name);
  desk.ownPreset("Película", "Portra");
  desk.lightroomPreset("Contraste LR");
  desk.start();
  PresetsSection& section = *desk.section;
  // Scrolled to the end first, so the capture shows the last rows.
  section.list()->verticalScrollBar()->setValue(section.list()->verticalScrollBar()->maximum());
  desk.keep("presets-seven");

  ASSERT_EQ(section.rows().size(), 7u);
  // 132 px is six rows of 22. Seven need at least 154, so the scroll bar below must have somewhere
  // to go.
  EXPECT_EQ(section.list()->height(), 132);
  EXPECT_GT(section.list()->verticalScrollBar()->maximum(), 0);
  for (const PresetRow* row : section.rows()) {
    // Names the preset in a failure message, since the checks in this loop are the same for every
    // row.
    SCOPED_TRACE(row->preset().name);
    EXPECT_EQ(row->height(), 22);
    const bool lightroom = row->preset().name == "Contraste LR";
    EXPECT_EQ(row->tag(), lightroom ? "LR" : "");
    EXPECT_EQ(row->toolTip(), row->preset().name == "Película" ? "Look: Portra" : "");
  }

  // A click hands the preset to the model, which wants a photo open in develop.
  QTest::mouseClick(section.rows().front(), Qt::LeftButton);
  EXPECT_EQ(desk.app->status(), "Abrí una foto en Revelar para aplicar el preset");
}

TEST(PresetsSection, EachReferenceSourceProposesAndOneWithoutPicturesCannot) {
  PresetsDesk desk;
  // Two different counts above a thousand show in the help which number is which, and that
  // thousands are set off with a point.
  desk.references("Ana", 1234, 1200);
  // References without a single print give nothing to compare a photo with, so this source's
  // button is disabled.
  desk.references("Bruno", 3, 0);
  desk.start();
  desk.keep("presets-sources");
  PresetsSection& section = *desk.section;

  EXPECT_TRUE(section.referenceRow()->isVisible());
  // Asserted, not expected: the two lines below index into the list.
  ASSERT_EQ(section.sourceButtons().size(), 2u);
  const ZVButton* ana = section.sourceButtons()[0];
  const ZVButton* bruno = section.sourceButtons()[1];
  EXPECT_EQ(ana->text(), "Ana");
  EXPECT_TRUE(ana->isEnabled());
  EXPECT_EQ(ana->toolTip(),
            "Busca las 5 fotos más parecidas entre las 1.200 que reveló Ana (de 1.234 "
            "importadas) y aplica el promedio de sus ajustes, sin recorte");
  EXPECT_EQ(bruno->text(), "Bruno");
  EXPECT_FALSE(bruno->isEnabled());

  // Taken from the list again because `ana` points to a const button and a click needs one it may
  // change.
  QTest::mouseClick(section.sourceButtons()[0], Qt::LeftButton);
  EXPECT_EQ(desk.app->status(), "Abrí una foto en Revelar para pedir una propuesta");
}
