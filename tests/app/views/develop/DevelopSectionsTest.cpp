// The bodies of the develop inspector's sections: the white balance in mireds, the tone and
// presence sliders, the white-balance buttons, the profile names, the detail toggle, and the
// lens section's automatic values.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <mutex>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/develop/DevelopPanel.h"
#include "views/develop/sections/BasicSection.h"
#include "views/develop/sections/DetailSection.h"
#include "views/develop/sections/LensSection.h"
#include "views/develop/sections/ProfileSection.h"
#include "views/develop/sections/SectionRows.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSection.h"
#include "views/kit/ZVSlider.h"
#include "views/kit/ZVToggle.h"

using namespace zuntest;
using SectionRows::PhotoFacts;
using ZunCore::Edit;

namespace {

// Drives the develop inspector's section widgets and checks what reaches the model and what comes
// back. Conversions and texts go through tables of cases on static functions, with no widget
// built. The widget tests emit a slider's edited signal or click a button, read the model's edit,
// and then read the widget again, since sections also follow changes made through setEdit. Tests
// that depend on a photo use SectionsDesk, where open() has to succeed before setPhoto(); the
// others use a DevelopDesk built with false. Captures are taken from separate section instances,
// because grabSection consumes the widget it is given.
PhotoFacts shotAt(double kelvin) {
  PhotoFacts photo;
  photo.loaded = true;
  photo.asShotKelvin = kelvin;
  return photo;
}

// Matches the whole visible label, accents included, and returns null when nothing matches, so
// callers assert the result before using it. The lens sliders gain an "(auto)" suffix while
// automatic, which makes their labels unsuitable as a fixed key here.
ZVSlider* sectionSlider(const QWidget& body, const QString& label) {
  for (ZVSlider* s : body.findChildren<ZVSlider*>()) {
    if (s->label() == label) return s;
  }
  return nullptr;
}

// A photo opened and rendered, its as-shot balance, lens and ISO then set as a test needs.
struct SectionsDesk {
  // Must stay declared before photo: members are initialised in declaration order, and photo's
  // initialiser calls desk.dng().
  DevelopDesk desk;
  ZunCore::CatalogImage photo = desk.dng("IMG_0001.DNG", 96, 64);

  DevelopModel& model() { return *desk.model; }
  bool open() { return desk.open(photo); }
  // The photo's as-shot balance, lens and ISO, as the model's copies of them say.
  void setPhoto(double kelvin, const std::string& lens, int64_t iso) {
    // Dereferenced without a check, so calling this before a successful open() is undefined
    // behaviour.
    auto& loaded = *desk.model->loaded();
    {
      // The guard covers just the three writes; its block ends before factsOf() is called on the
      // same object.
      std::lock_guard lock(loaded.mutex());
      loaded.asShotKelvin = float(kelvin);
      loaded.lensName = lens;
      loaded.iso = iso;
    }
    // Sections read the model's facts rather than the loaded photo, so without this call they
    // would go on showing the previous balance, lens and ISO.
    desk.model->setLoadedFacts(DevelopModel::factsOf(loaded));
  }
};

// The section 304 px wide in a scroll area, as the inspector shows it, saved for a look. The
// area takes the body.
void grabSection(QWidget* body, const QString& name) {
  // The area lives on the stack and owns the body after setWidget(), so the body is destroyed when
  // this function returns. Pass a widget made with new; a section that is itself a local variable
  // would be deleted twice.
  QScrollArea area;
  area.setWidgetResizable(true);
  area.setFrameShape(QFrame::NoFrame);
  area.setFixedWidth(304);
  QPalette panel = area.palette();
  panel.setColor(QPalette::Window, ZV::surface1());
  area.setPalette(panel);
  area.viewport()->setAutoFillBackground(true);
  area.viewport()->setPalette(panel);
  body->setContentsMargins(12, 8, 12, 8);
  area.setWidget(body);
  area.show();
  processEvents();
  // The height comes from the body's size hint, read after the first round of events so that the
  // layout has settled at the fixed width. The second round applies the new size before the grab.
  area.resize(304, body->sizeHint().height() + 8);
  processEvents();
  zuntest::keepCapture(area.grab(), QString("section-%1").arg(name));
}

}  // namespace

TEST(DevelopSections, TemperatureWorksInMiredsAroundTheAsShotBalance) {
  struct Case {
    const char* name;
    double temperature;
    PhotoFacts photo;
    double mireds;
    double origin;
  };
  // Mireds are a million divided by kelvin, so 5200 K is about 192.3. A balance of 1500 K would be
  // 666.7 but stops at 500, which is 2000 K. A stored temperature of 0 means as shot. Without a
  // photo the value falls back to 5500 K, or 181.82 mireds, while the origin is the round 182; the
  // tight tolerance keeps the two apart.
  const Case cases[] = {
      {"as shot at 5200 K", 0, shotAt(5200), 1e6 / 5200, 1e6 / 5200},
      {"a stored 6500 K", 6500, shotAt(5200), 1e6 / 6500, 1e6 / 5200},
      {"as shot below 2000 K stands at the warm end", 0, shotAt(1500), 500, 500},
      {"no photo", 0, PhotoFacts{}, 1e6 / 5500, 182},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(BasicSection::temperatureMireds(c.temperature, c.photo), c.mireds, 1e-9);
    EXPECT_NEAR(BasicSection::temperatureOrigin(c.photo), c.origin, 1e-9);
  }
  EXPECT_NEAR(BasicSection::temperatureOrigin(shotAt(5200)), 192.3, 0.05);
}

TEST(DevelopSections, ATemperatureWrittenWithinOneKelvinOfAsShotStoresAsShot) {
  struct Case {
    const char* name;
    double mireds;
    PhotoFacts photo;
    double stored;
  };
  // The way back from mireds to kelvin: 200 gives 5000. A result less than 1 K from as shot
  // becomes 0, so 5200 against 5200.6 is stored as 0 while 5201 against 5200 is kept. Ten mireds
  // would be 100000 K and is held at 50000. Comparison is exact, so a fractional rounding error
  // would fail.
  const Case cases[] = {
      {"200 mireds", 200, shotAt(5200), 5000},
      {"the origin", 1e6 / 5200, shotAt(5200), 0},
      {"within 1 K", 1e6 / 5200, shotAt(5200.6), 0},
      {"1 K off", 1e6 / 5201, shotAt(5200), 5201},
      {"below the range's floor", 10, shotAt(5200), 50000},
      {"no photo", 200, PhotoFacts{}, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BasicSection::temperatureSetting(c.mireds, c.photo), c.stored);
  }
}

TEST(DevelopSections, ValueTextsOfTheBasicSection) {
  // The dot groups thousands; it is not a decimal point. Five mireds would be 200000 K, and the
  // text shows the 50.000 K limit instead.
  EXPECT_EQ(BasicSection::kelvinText(1e6 / 5200), "5.200 K");
  EXPECT_EQ(BasicSection::kelvinText(1e6 / 5500), "5.500 K");
  EXPECT_EQ(BasicSection::kelvinText(500), "2.000 K");
  EXPECT_EQ(BasicSection::kelvinText(5), "50.000 K");
  // Exposure uses a decimal comma, two decimals and an explicit plus. Negative values carry the
  // true minus sign U+2212, not a hyphen, and zero has no sign.
  const std::pair<double, const char*> exposures[] = {
      {0.35, "+0,35"}, {-1, "\u22121,00"}, {0, "0,00"}, {0.05, "+0,05"}, {-0.05, "\u22120,05"}};
  for (const auto& [ev, text] : exposures) {
    SCOPED_TRACE(text);
    EXPECT_EQ(BasicSection::exposureText(ev), QString::fromUtf8(text));
  }
}

TEST(DevelopSections, TheTemperatureSliderStandsAtTheLoadedPhotosAsShotBalance) {
  SectionsDesk s;
  ASSERT_TRUE(s.open());
  s.setPhoto(5200, "", 100);
  BasicSection body(s.model());
  ZVSlider* t = body.temperature();
  // Mireds fall as kelvin rises, so the slider's scale runs opposite to the number it displays.
  EXPECT_TRUE(t->reversed());
  EXPECT_NEAR(t->value(), 192.3, 0.05);
  EXPECT_NEAR(t->neutral(), 192.3, 0.05);
  EXPECT_EQ(t->text(), "5.200 K");

  // The signal stands in for a drag. The model stores 1e6 / 200 = 5000 K, and the slider's value
  // converts back to 200. Emitting the neutral afterwards gives about 5200 K, within 1 K of as
  // shot, hence the stored 0.
  emit t->edited(200);
  EXPECT_EQ(s.model().edit().temperature, 5000);
  EXPECT_EQ(t->value(), 200);
  emit t->edited(t->neutral());
  EXPECT_EQ(s.model().edit().temperature, 0) << "a reset goes back to as shot";

  s.model().setReadout("Neutro: 5.120 K, matiz +4");
  grabSection(new BasicSection(s.model()), "basicos");
  grabSection(new PresenceSection(s.model()), "presencia");
}

TEST(DevelopSections, EverySliderWritesItsFieldOnceAndFollowsTheSettings) {
  DevelopDesk desk(false);
  DevelopModel& dev = *desk.model;
  BasicSection basic(dev);
  PresenceSection presence(dev);
  struct Case {
    const QWidget* body;
    const char* label;
    // A pointer to member lets one loop both read and overwrite the field that belongs to the
    // label, so a slider wired to the wrong field fails on its own row.
    double Edit::*field;
    double value;
  };
  const Case cases[] = {
      {&basic, "Matiz", &Edit::tint, -12},
      {&basic, "Exposición", &Edit::exposure, 0.35},
      {&basic, "Contraste", &Edit::contrast, 20},
      {&basic, "Luces", &Edit::highlights, -40},
      {&basic, "Sombras", &Edit::shadows, 30},
      {&basic, "Blancos", &Edit::whites, 5},
      {&basic, "Negros", &Edit::blacks, -7},
      {&presence, "Textura", &Edit::texture, 11},
      {&presence, "Claridad", &Edit::clarity, 12},
      {&presence, "Neblina", &Edit::dehaze, -13},
      {&presence, "Vibrance", &Edit::vibrance, 14},
      {&presence, "Saturación", &Edit::saturation, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZVSlider* slider = sectionSlider(*c.body, QString::fromUtf8(c.label));
    ASSERT_TRUE(slider);
    // Created anew for each case, so the setEdit() that ended the previous case is not counted.
    QSignalSpy changes(&dev, &DevelopModel::editChanged);
    emit slider->edited(c.value);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(dev.edit().*c.field, c.value);

    Edit elsewhere = dev.edit();
    // The values in the table are all non-zero, so a slider that ignored the model would still
    // stand at its old value and fail the check below.
    elsewhere.*c.field = 0;
    dev.setEdit(elsewhere);
    EXPECT_EQ(slider->value(), 0) << "the slider follows a change made elsewhere";
  }
}

TEST(DevelopSections, TheReadoutRowIsThereOnlyWithText) {
  DevelopDesk desk(false);
  BasicSection body(*desk.model);
  // A child of a window that was never shown reports itself invisible whatever its own state, so
  // without this the hidden checks would prove nothing and the visible one would fail.
  body.show();
  EXPECT_FALSE(body.readout()->isVisible());
  desk.model->setReadout("Gris: 5.120 K");
  EXPECT_TRUE(body.readout()->isVisible());
  EXPECT_EQ(body.readout()->text(), "Gris: 5.120 K");
  desk.model->setReadout({});
  EXPECT_FALSE(body.readout()->isVisible());
}

TEST(DevelopSections, WhiteBalanceButtons) {
  DevelopDesk desk(false);
  DevelopModel& dev = *desk.model;
  int toggles = 0;
  int clears = 0;
  // The first callback is the plain click's toggle, the second the Alt click's clear. Both only
  // count, so the model has no reference until the test sets one below.
  WhiteBalanceButtons buttons(dev, {[&] { ++toggles; }, [&] { ++clears; }});
  buttons.show();

  EXPECT_TRUE(buttons.asShot()->dim()) << "as shot already";
  Edit e = dev.edit();
  e.tint = 5;
  dev.setEdit(e);
  EXPECT_FALSE(buttons.asShot()->dim()) << "a tint alone is a change";
  e.temperature = 4800;
  dev.setEdit(e);
  // Starts after the last setEdit(), so the two signals counted are the click's own: temperature
  // and tint are written separately.
  QSignalSpy changes(&dev, &DevelopModel::editChanged);
  QTest::mouseClick(buttons.asShot(), Qt::LeftButton);
  EXPECT_EQ(changes.count(), 2) << "temperature, then tint";
  EXPECT_EQ(dev.edit().temperature, 0);
  EXPECT_EQ(dev.edit().tint, 0);
  EXPECT_TRUE(buttons.asShot()->dim());

  QTest::mouseClick(buttons.eyedropper(), Qt::LeftButton);
  EXPECT_TRUE(dev.eyedropper());
  EXPECT_TRUE(buttons.eyedropper()->active());
  QTest::mouseClick(buttons.eyedropper(), Qt::LeftButton);
  EXPECT_FALSE(dev.eyedropper());

  QTest::mouseClick(buttons.normalize(), Qt::LeftButton);
  QTest::mouseClick(buttons.normalize(), Qt::LeftButton, Qt::AltModifier);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(clears, 1) << "Alt at the click clears the reference without toggling";
  EXPECT_EQ(buttons.normalize()->toolTip(), WhiteBalanceButtons::normalizeHelp(false));
  dev.setNormalizeRef(std::array<float, 3>{0.2f, 0.3f, 0.4f});
  dev.setNormalizeMode(2);
  EXPECT_EQ(buttons.normalize()->toolTip(), WhiteBalanceButtons::normalizeHelp(true));
  EXPECT_TRUE(buttons.normalize()->active());
  zuntest::keepCapture(buttons.grab(), "section-basicos-buttons");
}

TEST(DevelopSections, ProfileNames) {
  // The extension and the "Canon EOS" prefix go, and "R5 Mark II" goes with them, but "R5" and
  // "R6" alone stay. "Adobe Standard" is replaced wherever it stands, so the Nikon name keeps its
  // camera and its trailing "v2". A name with nothing to strip comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"Canon EOS R5 Mark II Adobe Standard.dcp", "Adobe Color (aprox.)"},
      {"Canon EOS R6 Camera Standard.dcp", "R6 Camera Standard"},
      {"Canon EOS R5 Mark II Camera Faithful.dcp", "Camera Faithful"},
      {"Canon EOS R5 Camera Landscape.dcp", "R5 Camera Landscape"},
      {"Adobe Standard.dcp", "Adobe Color (aprox.)"},
      {"Nikon Z 8 Adobe Standard v2.dcp", "Nikon Z 8 Adobe Color (aprox.) v2"},
      {"Sin extension", "Sin extension"},
  };
  for (const auto& [file, shown] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ProfileSection::profileDisplayName(QString::fromUtf8(file)),
              QString::fromUtf8(shown));
  }
}

TEST(DevelopSections, WithoutProfilesThePickerOffersTheGenericRendering) {
  DevelopDesk desk(false);
  DevelopModel& dev = *desk.model;
  ProfileSection body(dev);
  body.show();
  ASSERT_EQ(body.profilePicker()->count(), 1);
  EXPECT_EQ(body.profilePicker()->itemText(0), "Genérico (sin perfiles de Adobe)");
  EXPECT_EQ(body.profilePicker()->currentIndex(), 0);
  // Only the first entry is pinned down; further looks may follow it.
  ASSERT_GE(body.lookPicker()->count(), 1);
  EXPECT_EQ(body.lookPicker()->itemText(0), "Ninguno");
  EXPECT_FALSE(body.lookAmount()->isVisible()) << "no look, no amount";
  EXPECT_EQ(body.lookAmount()->neutral(), 100);
  EXPECT_EQ(body.lookAmount()->text(), "100 %");
  grabSection(new ProfileSection(dev), "perfil");
}

TEST(DevelopSections, WithoutADenoiseModelTheAIToggleStaysDisabled) {
  SectionsDesk s;
  ASSERT_TRUE(s.open());
  DetailSection body(s.model());
  body.show();
  EXPECT_FALSE(body.aiToggle()->isEnabled());
  EXPECT_EQ(body.aiToggle()->text(), s.model().aiLabel());
  EXPECT_FALSE(body.grain()->isVisible());

  // Setting the field through setEdit() goes round the disabled toggle. The grain slider follows
  // the stored value, not whether the toggle can be used.
  Edit pasted = s.model().edit();
  pasted.noiseAI = true;
  s.model().setEdit(pasted);
  EXPECT_TRUE(body.aiToggle()->isChecked()) << "a stored value shows on a disabled toggle";
  EXPECT_TRUE(body.grain()->isVisible());
  EXPECT_EQ(body.grain()->text(), "30 %");

  const std::tuple<const char*, double, const char*> resets[] = {
      {"Grano", 30, "30 %"}, {"Ruido · luminancia", 0, "0"}, {"Ruido · color", 25, "25"}};
  for (const auto& [label, neutral, text] : resets) {
    SCOPED_TRACE(label);
    ZVSlider* slider = sectionSlider(body, QString::fromUtf8(label));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->neutral(), neutral);
    slider->setValue(neutral);
    EXPECT_EQ(slider->text(), QString::fromUtf8(text));
  }
  grabSection(new DetailSection(s.model()), "detalle");
}

TEST(DevelopSections, LensAutomaticValuesFollowTheLensAndTheISO) {
  struct Case {
    const char* lens;
    int64_t iso;
    double distortion;
    const char* gain;
  };
  // Distortion becomes 0 only when a listed Sigma lens meets ISO 3200 or more: at 3199 the same
  // lens stays at 100, and the RF zoom stays at 100 even at 6400. Lens names match in any letter
  // case. The gain limit follows ISO alone in these rows: 3 EV at 800, 2 EV at 3199 and 3200, 1 EV
  // at 6400.
  const Case cases[] = {
      {"Sigma 35mm F1.4 DG HSM | Art 012", 3200, 0, "2,0 EV"},
      {"SIGMA 35mm F1.4 DG HSM | Art 012", 3199, 100, "2,0 EV"},
      {"sigma 35mm f1.2 dg dn | a", 6400, 0, "1,0 EV"},
      {"Sigma 35mm F1.4 DG HSM | Art 012", 800, 100, "3,0 EV"},
      {"RF24-70mm F2.8 L IS USM", 6400, 100, "1,0 EV"},
  };
  SectionsDesk s;
  ASSERT_TRUE(s.open());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lens) + " ISO " + std::to_string(c.iso));
    s.setPhoto(5200, c.lens, c.iso);
    LensSection body(s.model());
    EXPECT_EQ(body.distortion()->label(), "Distorsión (auto)");
    EXPECT_EQ(body.distortion()->value(), c.distortion);
    EXPECT_EQ(body.gainLimit()->label(), "Tope de ganancia (auto)");
    EXPECT_EQ(body.gainLimit()->text(), QString::fromUtf8(c.gain));
  }

  DevelopDesk none(false);
  LensSection empty(*none.model);
  EXPECT_EQ(empty.distortion()->value(), 100) << "no photo: an empty lens at ISO 100";
  EXPECT_EQ(empty.gainLimit()->text(), "3,0 EV");
}

TEST(DevelopSections, AMovedLensSliderIsExplicitAndAutomaticIsOneHistoryStep) {
  SectionsDesk s;
  ASSERT_TRUE(s.open());
  s.setPhoto(5200, "Sigma 35mm F1.4 DG HSM | Art 012", 3200);
  DevelopModel& dev = s.model();
  LensSection body(dev);

  emit body.distortion()->edited(80);
  EXPECT_EQ(dev.edit().lensDistortion, 80);
  EXPECT_EQ(body.distortion()->label(), "Distorsión");
  // Automatic is stored as -1, so an explicit 100 is a different setting even where the automatic
  // value would also be 100. The label therefore stays without its suffix.
  emit body.distortion()->edited(100);
  EXPECT_EQ(dev.edit().lensDistortion, 100) << "a reset is explicit too";
  EXPECT_EQ(body.distortion()->label(), "Distorsión");
  emit body.gainLimit()->edited(4);
  EXPECT_EQ(body.gainLimit()->text(), "4,0 EV");
  // The desk advances before the history is measured, and again after the click, so the slider
  // edits above are not mistaken for the click's step. The click signals twice but adds one entry.
  ASSERT_TRUE(s.desk.advance(1));
  const size_t before = dev.history().size();

  QSignalSpy changes(&dev, &DevelopModel::editChanged);
  QTest::mouseClick(body.automatic(), Qt::LeftButton);
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(dev.edit().lensDistortion, -1);
  EXPECT_EQ(dev.edit().lensGainLimit, -1);
  EXPECT_EQ(body.distortion()->label(), "Distorsión (auto)");
  // With both fields back at -1, the values are worked out again from this Sigma lens at ISO 3200:
  // distortion 0 and 2 EV.
  EXPECT_EQ(body.distortion()->value(), 0);
  EXPECT_EQ(body.gainLimit()->text(), "2,0 EV");
  ASSERT_TRUE(s.desk.advance(1));
  EXPECT_EQ(dev.history().size(), before + 1);

  ZVIconButton* lensOn = LensSection::makeAccessory(dev);
  EXPECT_TRUE(lensOn->active());
  QTest::mouseClick(lensOn, Qt::LeftButton);
  EXPECT_FALSE(dev.edit().lensEnabled);
  EXPECT_FALSE(lensOn->active());
  EXPECT_EQ(dev.edit().lensDistortion, -1) << "switching the profile off leaves the values";
  // The accessory was made without a parent here, so the test has to delete it.
  delete lensOn;
  grabSection(new LensSection(dev), "lente");
}

TEST(DevelopSections, TheInspectorHoldsTheBodiesAndTheHeaderButtons) {
  AppHome home;
  AppModel::Hooks hooks;
  // Empty hooks keep analysis and prefetching from doing any work while the panel is tested.
  hooks.runAnalysis = [] {};
  hooks.prefetch = [] {};
  std::unique_ptr<AppModel> app = startModel({"--none"}, std::move(hooks));
  int normalizeToggles = 0;
  app->keyHooks().normalizeToggle = [&] { ++normalizeToggles; };
  QSettings defaults(QString::fromStdString((home / "sections.conf").string()),
                     QSettings::IniFormat);
  DevelopPanel panel(*app, app->develop(), defaults);

  const std::pair<const char*, const QMetaObject*> bodies[] = {
      {"perfil", &ProfileSection::staticMetaObject},
      {"basicos", &BasicSection::staticMetaObject},
      {"presencia", &PresenceSection::staticMetaObject},
      {"detalle", &DetailSection::staticMetaObject},
      {"lente", &LensSection::staticMetaObject},
  };
  for (const auto& [key, type] : bodies) {
    SCOPED_TRACE(key);
    ZVSection* section = panel.section(key);
    ASSERT_TRUE(section && section->body());
    bool found = false;
    // Compares the exact meta-object, so a subclass would not count. The search covers descendants
    // of the section's body, not the body widget itself.
    for (QWidget* w : section->body()->findChildren<QWidget*>()) found |= w->metaObject() == type;
    EXPECT_TRUE(found);
  }

  auto* buttons = panel.section("basicos")->header()->findChild<WhiteBalanceButtons*>();
  ASSERT_TRUE(buttons);
  // The click has to arrive through the app's key hooks, which the test replaced with a counter
  // before building the panel.
  QTest::mouseClick(buttons->normalize(), Qt::LeftButton);
  EXPECT_EQ(normalizeToggles, 1) << "normalize goes where its key goes";

  ZVIconButton* lensOn = nullptr;
  // Picked out by icon because the header may hold other icon buttons. With untouched settings the
  // lens profile is on, so it starts active.
  for (auto* b : panel.section("lente")->header()->findChildren<ZVIconButton*>()) {
    if (b->icon() == "camera.metering.matrix") lensOn = b;
  }
  ASSERT_TRUE(lensOn);
  EXPECT_TRUE(lensOn->active());
}
