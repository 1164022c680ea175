// The develop inspector's frame: the nineteen sections in order with their remembered open
// state, the header texts computed from the two models, the two helps that follow the photo,
// the colour-pick accessory and the status line.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "develop/DevelopModel.h"
#include "develop/DevelopTestSupport.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/OverlayScrollBar.h"
#include "views/develop/DevelopPanel.h"
#include "views/develop/VectorscopeView.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSection.h"

namespace {

using Facts = DevelopPanel::Facts;
using ZunCore::Edit;
using zuntest::PanelDesk;

// A model with no folder open, its develop model, and user defaults of the test's own.
// The trailing text shown once the panel has caught up with the models.
QString panelTrailing(const DevelopPanel& panel, const QString& key) {
  // The panel catches up with its models through the event loop, so pending events are handled
  // before the header is read.
  zuntest::processEvents();
  const ZVSection* s = panel.section(key);
  // An unknown key returns a text that matches no expected one: the comparison fails with a
  // readable message instead of a null pointer being followed.
  if (!s) return "(sin sección)";
  const auto* label = s->header()->findChild<QLabel*>();
  // isVisibleTo() asks whether the label would show if the header did. Plain isVisible() would be
  // false in the tests that never show the panel. A hidden label and a missing one both read as
  // empty.
  return label && label->isVisibleTo(s->header()) ? label->text() : QString();
}

// trailingText() works from a key, an edit and the facts alone, so the whole table runs without a
// panel or a model.
TEST(DevelopPanelTest, TrailingTextsFollowTheEditAndTheModels) {
  struct Case {
    const char* name;
    const char* key;
    // Changes only what the row is about; the rest stays at the defaults of Edit and Facts.
    std::function<void(Edit&, Facts&)> set;
    const char* text;
  };
  const Case cases[] = {
      {"historial at its first step", "historial", [](Edit&, Facts& f) { f.historyCount = 1; },
       "1 / 1"},
      {"historial further on", "historial",
       [](Edit&, Facts& f) {
         // The index counts from zero and the text from one: index 3 of 7 steps reads "4 / 7".
         f.historyIndex = 3;
         f.historyCount = 7;
       },
       "4 / 7"},
      {"no presets", "presets", [](Edit&, Facts&) {}, "0"},
      {"presets", "presets", [](Edit&, Facts& f) { f.presets = 12; }, "12"},
      {"no recipe on", "receta", [](Edit&, Facts&) {}, "0 activas"},
      {"one recipe on", "receta", [](Edit&, Facts& f) { f.recipes = 1; }, "1 activa"},
      {"two recipes on", "receta", [](Edit&, Facts& f) { f.recipes = 2; }, "2 activas"},
      {"whole frame", "recorte",
       [](Edit&, Facts& f) {
         // A known photo size is not enough for a text: with the crop untouched the header stays
         // empty.
         f.fullSize = {6000, 4000};
       },
       ""},
      {"cropped", "recorte",
       [](Edit& e, Facts& f) {
         // The crop is a fraction of the full size: 6000 × 0.5 = 3000 wide and 4000 × 0.75 = 3000
         // high.
         f.fullSize = {6000, 4000};
         e.cropW = 0.5;
         e.cropH = 0.75;
       },
       "3000 × 3000"},
      {"straightened only", "recorte",
       [](Edit& e, Facts& f) {
         // Straightening alone counts as a crop, but the size shown is still the full one, since
         // the crop fractions are untouched.
         f.fullSize = {6000, 4000};
         e.rotation = 1.5;
       },
       "6000 × 4000"},
      {"cropped with nothing loaded", "recorte", [](Edit& e, Facts&) { e.cropX = 0.1; }, "0 × 0"},
      {"no guides", "upright", [](Edit&, Facts&) {}, ""},
      {"one guide", "upright", [](Edit& e, Facts&) { e.uprightLines = {{0, 0, 0, 1}}; },
       "1 guía"},
      {"two guides", "upright",
       [](Edit& e, Facts&) {
         // Two lines take the plural; the row above, with one, takes the singular.
         e.uprightLines = {{0, 0, 0, 1}, {1, 0, 1, 1}};
       },
       "2 guías"},
      {"detail at rest", "detalle", [](Edit&, Facts&) {}, ""},
      {"detail with AI", "detalle", [](Edit& e, Facts&) { e.noiseAI = true; }, "IA"},
      {"AI busy for something else", "detalle", [](Edit&, Facts& f) { f.aiBusy = true; },
       "procesando…"},
      {"lens profile", "lente", [](Edit&, Facts& f) { f.lensProfile = true; }, ""},
      {"no lens profile", "lente", [](Edit&, Facts&) {}, "sin perfil"},
      {"no layers", "capas", [](Edit&, Facts&) {}, ""},
      {"two layers", "capas", [](Edit& e, Facts&) { e.layers.resize(2); }, "2"},
      {"skin at the threshold", "piel", [](Edit&, Facts& f) { f.skinCoverage = 0.002; },
       "sin piel detectada"},
      {"skin a quarter", "piel", [](Edit&, Facts& f) { f.skinCoverage = 0.25; }, "25 % del cuadro"},
      {"no spots", "retoque", [](Edit&, Facts&) {}, ""},
      {"AI busy without spots", "retoque", [](Edit&, Facts& f) { f.aiBusy = true; }, ""},
      {"three spots", "retoque", [](Edit& e, Facts&) { e.retouch.resize(3); }, "3"},
      {"spots while AI is busy", "retoque",
       [](Edit& e, Facts& f) {
         // The busy text replaces the count, but only when there are spots: the row with AI busy
         // and no spots stays empty.
         e.retouch.resize(3);
         f.aiBusy = true;
       },
       "procesando…"},
      {"one colour range", "coloreditor", [](Edit& e, Facts&) { e.colorRanges.resize(1); }, "1"},
      {"wheels at rest", "colorbalance", [](Edit&, Facts&) {}, ""},
      {"a wheel's lightness", "colorbalance", [](Edit& e, Facts&) { e.gradeHighs.lum = -0.1; },
       "activo"},
      {"a wheel's amount", "colorbalance", [](Edit& e, Facts&) { e.gradeGlobal.amount = 0.2; },
       "activo"},
      {"a wheel's hue only", "colorbalance", [](Edit& e, Facts&) { e.gradeShadows.hue = 200; }, ""},
      {"the balance only", "colorbalance", [](Edit& e, Facts&) { e.gradeBalance = 0.4; }, ""},
      {"harmony applied", "armonia", [](Edit&, Facts& f) { f.harmonyApplied = true; }, "aplicada"},
      {"identity curve", "curva", [](Edit&, Facts&) {}, ""},
      {"three points", "curva",
       [](Edit& e, Facts&) {
         // The end points count too, so one point added between them makes three. The identity
         // curve shows nothing rather than a count.
         e.curve = {{0, 0}, {0.5, 0.6}, {1, 1}};
       },
       "3 puntos"},
      {"a damaged point is not counted", "curva",
       [](Edit& e, Facts&) {
         // The second entry has a single coordinate and is skipped: four entries, three points.
         e.curve = {{0, 0}, {0.5}, {0.5, 0.6}, {1, 1}};
       },
       "3 puntos"},
      {"vectorscope", "vector", [](Edit&, Facts&) {}, "línea de piel 123°"},
      {"profile", "perfil", [](Edit&, Facts& f) { f.presets = 4; }, ""},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so nothing set by one case leaks into the next.
    Edit edit;
    Facts facts;
    c.set(edit, facts);
    EXPECT_EQ(DevelopPanel::trailingText(c.key, edit, facts), QString::fromUtf8(c.text)) << c.name;
  }
}

TEST(DevelopPanelTest, ProfileHelpShowsTheBaselineWithADecimalComma) {
  // The first argument says whether the curve is borrowed, the second is the baseline in EV. The
  // baseline is written with two decimals and a comma: -0.5 becomes "-0,50".
  const QString help = DevelopPanel::profileHelp(false, -0.5);
  EXPECT_TRUE(help.startsWith(QString::fromUtf8(
      "DCP de Adobe para esta cámara: curva, LookTable y su desplazamiento de exposición, más "
      "-0,50 EV de base del cuerpo (calibrado contra Lightroom).\n\nPerfil creativo: ")))
      << help.toStdString();
  EXPECT_TRUE(help.endsWith(QString::fromUtf8("después de la curva del perfil de cámara.")));
  // A positive baseline carries its sign as well, because the text reads as an amount added to the
  // rest.
  EXPECT_TRUE(DevelopPanel::profileHelp(false, 0.35).contains("más +0,35 EV"));

  // The same baseline is passed in, yet with a borrowed curve the help leaves it out.
  const QString borrowed = DevelopPanel::profileHelp(true, -0.5);
  EXPECT_TRUE(borrowed.startsWith("Adobe Standard + curva ajustada contra Lightroom"));
  EXPECT_FALSE(borrowed.contains("EV de base"));
  // The paragraph on the creative profile follows in both variants; only the first paragraph
  // depends on the flag.
  EXPECT_TRUE(borrowed.contains(".\n\nPerfil creativo: "));

  // The lens name comes first and the rules follow after a blank line.
  EXPECT_EQ(DevelopPanel::lensHelp("Sigma 35mm F1.4 DG HSM | A"),
            QString::fromUtf8("Sigma 35mm F1.4 DG HSM | A\n\nReglas: el Sigma 35 a ISO ≥ 3200 "
                              "arranca con distorsión 0; el tope de ganancia de la viñeta baja "
                              "con el ISO (1 EV a ≥ 6400) para no amplificar el ruido de las "
                              "esquinas."));
}

// The two model files pointed at, or at nothing; the variables come back afterwards.
struct ScopedModelFiles {
  zuntest::TempDir dir;
  // An empty optional means the variable was not set at all, which is different from being set to
  // an empty value and has to be restored differently.
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
  explicit ScopedModelFiles(bool installed) {
    // The environment belongs to the whole process, so both variables are saved before they are
    // changed; otherwise later tests would see these paths.
    for (const char* name : {"ZUN_DENOISE_MODEL", "ZUN_LAMA_MODEL"}) {
      saved.emplace_back(name, qEnvironmentVariableIsSet(name)
                                   ? std::optional<QByteArray>(qgetenv(name))
                                   : std::nullopt);
      const std::filesystem::path file = dir / (std::string(name) + ".onnx");
      // Without the models the variable still gets a path, only with no file behind it, so a value
      // set on the computer running the test has no say. One byte is enough for the installed
      // case, since the checks here read texts and do not run a network.
      if (installed) zuntest::writeFile(file, {'x'});
      qputenv(name, QByteArray::fromStdString(file.string()));
    }
  }
  ~ScopedModelFiles() {
    // Each variable returns to its earlier value, or is removed again if it had none.
    for (const auto& [name, value] : saved) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
  }
};

TEST(DevelopPanelTest, TheAIHelpsAndTheDenoiseSwitchSayWhatRunsOnThisComputer) {
  struct Case {
    bool installed;
    const char* switchText;
    // The "says" texts must all appear in the tooltip and the "never" texts must not, so a help
    // that mixed both variants would fail.
    std::vector<const char*> retouchSays, retouchNever, detailSays, detailNever;
  };
  const Case cases[] = {
      {false,
       "Reducción con IA: el modelo no está instalado",
       {"se rellena desde los bordes con un método clásico", "no está instalado"},
       {"LaMa", "segundos"},
       {"no está instalado", "queda desactivado"},
       {"alrededor de 1 s"}},
      // The test photo's camera is not one the network knows.
      {true,
       "Reducción con IA (solo R5 y R5 II por ahora)",
       {"Borrado local con IA (LaMa)", "en 1 o 2 segundos"},
       {"no está instalado", "clásico"},
       {"alrededor de 1 s por foto"},
       {"no está instalado"}},
  };
  // One panel serves both cases, so the second one also proves that a panel already built changes
  // its texts.
  PanelDesk desk;
  DevelopPanel panel(*desk.app, desk.dev(), desk.defaults);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed ? "models installed" : "no models");
    // Must exist before the refresh below, which reads the state of the files, and must live until
    // the end of the round.
    ScopedModelFiles models(c.installed);
    // Looked up again at every refresh: installing a model while the program runs counts.
    panel.refresh();
    EXPECT_EQ(desk.dev().aiLabel(), QString::fromUtf8(c.switchText));
    const QString retouch = panel.section("retoque")->helpSymbol()->toolTip();
    const QString detail = panel.section("detalle")->helpSymbol()->toolTip();
    // The equality shows that the panel picked the right variant; the loops below then check the
    // wording of that variant.
    EXPECT_EQ(retouch, DevelopPanel::retouchHelp(c.installed));
    EXPECT_EQ(detail, DevelopPanel::detailHelp(c.installed));
    for (const char* text : c.retouchSays) EXPECT_TRUE(retouch.contains(QString::fromUtf8(text)));
    for (const char* text : c.retouchNever) EXPECT_FALSE(retouch.contains(QString::fromUtf8(text)));
    for (const char* text : c.detailSays) EXPECT_TRUE(detail.contains(QString::fromUtf8(text)));
    for (const char* text : c.detailNever) EXPECT_FALSE(detail.contains(QString::fromUtf8(text)));
    // Both ways, the rest of the help stays.
    EXPECT_TRUE(retouch.contains("Sirve para polvo, manchas, cables y objetos chicos"));
    EXPECT_TRUE(detail.startsWith(QString::fromUtf8("Reducción de ruido antes del lente")));
  }
}

TEST(DevelopPanelTest, NineteenSectionsInOrderAndOnlyHistoryStartsClosed) {
  PanelDesk desk;
  // Written before the panel is built, so the panel finds it as a state remembered from before.
  desk.defaults.setValue("sec.perfil", false);  // closed in an earlier launch
  DevelopPanel panel(*desk.app, desk.dev(), desk.defaults);

  const QStringList expected = {"perfil",  "presets", "historial",   "basicos",      "presencia",
                                "recorte", "upright", "detalle",     "lente",        "capas",
                                "piel",    "retoque", "coloreditor", "colorbalance", "armonia",
                                "curva",   "vector",  "acciones",    "receta"};
  // Stops here if the list is wrong, since the rest relies on the same keys.
  ASSERT_EQ(DevelopPanel::keys(), expected);
  // In the column in that order, one above the other.
  int top = -1;
  for (const QString& key : expected) {
    ZVSection* s = panel.section(key);
    ASSERT_NE(s, nullptr) << key.toStdString();
    EXPECT_EQ(s->key(), key);
    // indexOf() gives -1 for a widget that is not in the layout. Starting from -1 and asking for a
    // larger index each time proves both that the section is in the column and that it follows the
    // previous one.
    EXPECT_GT(panel.layout()->indexOf(s), top) << key.toStdString();
    top = panel.layout()->indexOf(s);
    // The two closed sections have different reasons: historial is closed by default, perfil by
    // the value stored above.
    const bool open = key != "historial" && key != "perfil";
    EXPECT_EQ(s->isOpen(), open) << key.toStdString();
    // Every help names our keys, never the other platform's.
    const QString help = s->helpSymbol() ? s->helpSymbol()->toolTip() : QString();
    EXPECT_FALSE(help.isEmpty()) << key.toStdString();
    EXPECT_FALSE(help.contains(QString::fromUtf8("⌘")) || help.contains(QString::fromUtf8("⌥")))
        << key.toStdString();
  }
  EXPECT_EQ(panel.section("nada"), nullptr);
  // Nineteen sections take the indexes 0 to 18, so the status label at 19 comes right after the
  // last one.
  EXPECT_EQ(panel.layout()->indexOf(panel.statusLabel()), expected.size());
  EXPECT_TRUE(panel.section("historial")
                  ->helpSymbol()
                  ->toolTip()
                  .contains(QString::fromUtf8("Ctrl+Z deshace, ⇧Ctrl+Z rehace;")));
  EXPECT_TRUE(panel.section("presets")->helpSymbol()->toolTip().endsWith(
      QString::fromUtf8("Igual que la anterior: Ctrl+Alt+⇧V.")));
  EXPECT_TRUE(panel.section("acciones")
                  ->helpSymbol()
                  ->toolTip()
                  .endsWith(QString::fromUtf8(
                      "(Ctrl+⇧C / Ctrl+⇧V) o por grupos. Antes/después con la tecla \\.")));

  panel.resize(304, 2000);
  panel.show();
  QTest::mouseClick(panel.section("historial")->titleButton(), Qt::LeftButton);
  EXPECT_TRUE(panel.section("historial")->isOpen());
  // Read as text, so the check holds whether the settings hand back a bool or a string.
  EXPECT_EQ(desk.defaults.value("sec.historial").toString(), "true");
  // Building the panel writes no open states; a section's state is stored when it is toggled.
  EXPECT_FALSE(desk.defaults.contains("sec.curva"));  // untouched sections store nothing
}

TEST(DevelopPanelTest, HeadersFollowTheModelsWithNothingLoaded) {
  PanelDesk desk;
  DevelopModel& dev = desk.dev();
  DevelopPanel panel(*desk.app, dev, desk.defaults);
  EXPECT_EQ(panelTrailing(panel, "lente"), "sin perfil");
  EXPECT_EQ(panelTrailing(panel, "piel"), "sin piel detectada");
  // The built-in recipes have one switched on.
  EXPECT_EQ(panelTrailing(panel, "receta"), "1 activa");
  EXPECT_EQ(panelTrailing(panel, "presets"), "0");
  EXPECT_EQ(panelTrailing(panel, "recorte"), "");
  EXPECT_EQ(panelTrailing(panel, "perfil"), "");
  EXPECT_EQ(panelTrailing(panel, "vector"), QString::fromUtf8("línea de piel 123°"));

  // edit() is changed as a copy here: the model and the panel see the changes once the whole edit
  // goes back through setEdit().
  Edit edit = dev.edit();
  edit.cropX = 0.2;
  edit.cropW = 0.5;
  edit.uprightLines = {{0, 0, 0, 1}, {1, 0, 1, 1}};
  edit.curve = {{0, 0}, {0.4, 0.5}, {1, 1}};
  dev.setEdit(edit);
  // The crop is set, so a size is shown, but with no photo the full size is zero and so is any
  // fraction of it.
  EXPECT_EQ(panelTrailing(panel, "recorte"), QString::fromUtf8("0 × 0"));
  EXPECT_EQ(panelTrailing(panel, "upright"), QString::fromUtf8("2 guías"));
  EXPECT_EQ(panelTrailing(panel, "curva"), "3 puntos");

  desk.activeRecipes(2);
  EXPECT_EQ(panelTrailing(panel, "receta"), "2 activas");

  // Nothing loaded: the generic body baseline, and the lens help is the rules alone.
  zuntest::processEvents();
  // The expected text is built from the same baseline lookup that belongs to the model's camera
  // name, so the check does not depend on a particular number.
  const QString profile = panel.section("perfil")->helpSymbol()->toolTip();
  EXPECT_EQ(profile, DevelopPanel::profileHelp(
                         false, ZunCore::RenderEngine::cameraBaseline(dev.modelName())));
  EXPECT_EQ(panel.section("lente")->helpSymbol()->toolTip(), DevelopPanel::lensHelp(QString()));
}

TEST(DevelopPanelTest, FollowsALoadedPhoto) {
  PanelDesk desk;
  // Two desks: the app model and the settings come from the first, the develop model from this
  // one. The panel below must be given this model, not desk.dev(), or it would never see the
  // photo.
  zuntest::DevelopDesk photo;
  DevelopModel& dev = *photo.model;
  // Built before the photo is opened, so the texts below can only be right if the panel follows
  // the load.
  DevelopPanel panel(*desk.app, dev, desk.defaults);
  ASSERT_TRUE(photo.open(photo.dng("IMG_0001.DNG", 192, 128)));
  ASSERT_TRUE(dev.loaded());
  EXPECT_EQ(panelTrailing(panel, "recorte"), "");
  EXPECT_EQ(panelTrailing(panel, "historial"), "1 / 1");
  EXPECT_EQ(panelTrailing(panel, "lente"), "sin perfil");  // the test camera has no lens
  // The scope shows the render's colours.
  ASSERT_NE(panel.vectorscope(), nullptr);
  EXPECT_EQ(panel.vectorscope()->histogram().vector, dev.histogram().vector);
  EXPECT_GT(VectorscopeView::scaleOf(panel.vectorscope()->histogram().vector), 1.0f);

  Edit edit = dev.edit();
  edit.cropX = 0.25;
  edit.cropW = 0.5;
  dev.setEdit(edit);
  // Half of the 192 pixels of width is 96; the height is untouched at 128.
  EXPECT_EQ(panelTrailing(panel, "recorte"), QString::fromUtf8("96 × 128"));
  // A quarter turn swaps the oriented sides.
  edit.quarterTurns = 1;
  dev.setEdit(edit);
  EXPECT_EQ(panelTrailing(panel, "recorte"), QString::fromUtf8("64 × 192"));
  EXPECT_TRUE(photo.settled());

  zuntest::processEvents();
  EXPECT_EQ(panel.section("perfil")->helpSymbol()->toolTip(),
            DevelopPanel::profileHelp(dev.curveBorrowed(),
                                      ZunCore::RenderEngine::cameraBaseline(dev.modelName())));
  EXPECT_EQ(panel.section("lente")->helpSymbol()->toolTip(),
            DevelopPanel::lensHelp(dev.lensInfo()));
}

TEST(DevelopPanelTest, StatusLineShowsOnlyWhileThereIsAStatus) {
  PanelDesk desk;
  DevelopModel& dev = desk.dev();
  // Clears whatever status the model starts with, so that the label has a reason to be hidden.
  dev.setStatus({});
  DevelopPanel panel(*desk.app, dev, desk.defaults);
  panel.resize(304, 2400);
  // isVisible() is true only when the parents are shown too, so without this the later checks
  // could not succeed.
  panel.show();
  EXPECT_FALSE(panel.statusLabel()->isVisible());

  const QString status = QString::fromUtf8(
      "No se pudo abrir IMG_0001.CR2: el archivo está dañado o no es de una cámara conocida por "
      "este programa.");
  dev.setStatus(status);
  zuntest::processEvents();
  EXPECT_TRUE(panel.statusLabel()->isVisible());
  EXPECT_EQ(panel.statusLabel()->text(), status);
  EXPECT_TRUE(panel.statusLabel()->wordWrap());
  // Below the last section, wrapped onto more than one line of the caption font.
  EXPECT_GE(panel.statusLabel()->geometry().top(), panel.section("receta")->geometry().bottom());
  // A wrapped label gets its final height once the layout has worked with the real width. The
  // events are handled and the layout activated first, so the height read next is not an old one.
  QTest::qWait(0);
  panel.layout()->activate();
  // One line would need the two paddings plus one font height; anything taller means that the text
  // wrapped.
  EXPECT_GT(panel.statusLabel()->height(),
            2 * DevelopPanel::kStatusPadding + panel.statusLabel()->fontMetrics().height());

  dev.setStatus({});
  // Setting the status does not touch the label at once: the panel updates when events are
  // handled, so code that reads the label straight after a change sees the old state.
  EXPECT_TRUE(panel.statusLabel()->isVisible());  // until the change has been handled
  zuntest::processEvents();
  EXPECT_FALSE(panel.statusLabel()->isVisible());
}

TEST(DevelopPanelTest, EyedropperTogglesTheColourPick) {
  PanelDesk desk;
  DevelopModel& dev = desk.dev();
  DevelopPanel panel(*desk.app, dev, desk.defaults);
  panel.resize(304, 2000);
  panel.show();
  ZVIconButton* pick = panel.colorPickButton();
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->icon(), "eyedropper");
  EXPECT_EQ(pick->toolTip(), "Elegir un color de la foto");
  // The button lies inside the section's header, where a click could also be taken as one on the
  // title.
  EXPECT_TRUE(panel.section("coloreditor")->header()->isAncestorOf(pick));
  EXPECT_FALSE(pick->active());

  QTest::mouseClick(pick, Qt::LeftButton);
  EXPECT_EQ(dev.colorPick(), 1);
  // No events are handled in between: unlike the trailing texts, the button follows the model at
  // once.
  EXPECT_TRUE(pick->active());
  EXPECT_TRUE(panel.section("coloreditor")->isOpen());  // the accessory does not toggle
  QTest::mouseClick(pick, Qt::LeftButton);
  EXPECT_EQ(dev.colorPick(), 0);
  EXPECT_FALSE(pick->active());

  // Another pick mode (the normalisation's) is not "on" for this button: a press starts it.
  dev.setColorPick(2);
  EXPECT_FALSE(pick->active());
  // The button starts mode 1 unless mode 1 is already on, so from mode 2 a press moves to 1 and
  // does not fall back to 0.
  QTest::mouseClick(pick, Qt::LeftButton);
  EXPECT_EQ(dev.colorPick(), 1);
}

TEST(DevelopPanelTest, VectorSectionHoldsTheScopeOfTheModelsHistogram) {
  PanelDesk desk;
  DevelopPanel panel(*desk.app, desk.dev(), desk.defaults);
  ASSERT_NE(panel.vectorscope(), nullptr);
  EXPECT_TRUE(panel.section("vector")->body()->isAncestorOf(panel.vectorscope()));
  EXPECT_EQ(panel.vectorscope()->histogram().vector, desk.dev().histogram().vector);

  // Closed, the scope goes with the body; open again, a new one.
  panel.resize(304, 2000);
  panel.show();
  QTest::mouseClick(panel.section("vector")->titleButton(), Qt::LeftButton);
  // The accessor gives null while the section is closed, so a pointer to the scope must not be
  // kept across a toggle.
  EXPECT_EQ(panel.vectorscope(), nullptr);
  QTest::mouseClick(panel.section("vector")->titleButton(), Qt::LeftButton);
  // Checked for being there, not for differing from the first: a new widget may be given the
  // address of the old one.
  EXPECT_NE(panel.vectorscope(), nullptr);
}

TEST(DevelopPanelTest, PictureOfThePanelInItsScrollArea) {
  PanelDesk desk;
  DevelopModel& dev = desk.dev();
  dev.setStatus(QString::fromUtf8("Revelando con el motor de la compu…"));
  desk.activeRecipes(1);
  // As the window's right column holds it: on surface1, with a scroll bar over the content.
  QScrollArea scroll;
  // Lets the panel take the width of the viewport. Together with no frame and no horizontal bar,
  // that leaves it the full 304 pixels checked below.
  scroll.setWidgetResizable(true);
  scroll.setFrameShape(QFrame::NoFrame);
  scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette palette = scroll.palette();
  palette.setColor(QPalette::Window, ZV::surface1());
  scroll.setPalette(palette);
  auto* panel = new DevelopPanel(*desk.app, dev, desk.defaults);
  // The scroll area takes ownership of the panel here, so it is not deleted by hand. The scroll
  // area is declared after the desk and goes first, while the models still exist.
  scroll.setWidget(panel);
  new OverlayScrollBar(&scroll, Qt::Vertical);
  scroll.resize(304, 1400);
  scroll.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
  // The column fits the width: no header is cut on the right.
  EXPECT_EQ(panel->width(), 304);
  for (const QString& key : DevelopPanel::keys()) {
    // QRect::right() is the last column inside the rectangle, so 303 is the limit for a width of
    // 304.
    EXPECT_LE(panel->section(key)->geometry().right(), 303) << key.toStdString();
  }
  zuntest::keepCapture(panel->grab(), "develop-panel");
}

TEST(DevelopPanelTest, HandsItsActionsToTheSectionBody) {
  PanelDesk desk;
  DevelopPanel panel(*desk.app, desk.dev(), desk.defaults);
  int copies = 0;
  // The first action is the copy, which counts its calls; the second, the paste, is left empty on
  // purpose.
  panel.setActions({[&] { ++copies; }, {}});
  panel.resize(304, 2400);
  panel.show();
  DevelopActions* body = panel.actionsBody();
  // The accessor returns a pointer, and the clicks below would follow it, so a null stops the test
  // here.
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->layout()->spacing(), DevelopActions::kSpacing);
  QTest::mouseClick(body->copyButton(), Qt::LeftButton);
  EXPECT_EQ(copies, 1);
  QTest::mouseClick(body->pasteButton(), Qt::LeftButton);  // none given: nothing happens
  // The four rows fit the panel's width.
  EXPECT_LE(body->exportButton()->mapTo(&panel, QPoint(body->exportButton()->width(), 0)).x(), 304);
}

}  // namespace
