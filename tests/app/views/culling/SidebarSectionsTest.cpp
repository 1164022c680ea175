// The sidebar's filter, cameras, lenses and IPTC sections over a small session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include "SidebarTestSupport.h"
#include "catalog/IPTCTemplate.h"
#include "catalog/Session.h"
#include "support/Json.h"
#include "theme/ZV.h"
#include "views/culling/LeftPanel.h"
#include "views/culling/SidebarCamerasSection.h"
#include "views/culling/SidebarFilterSection.h"
#include "views/culling/SidebarIPTCSection.h"
#include "views/kit/SectionTitle.h"
#include "views/kit/ZVToggle.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

// Its last four digits give the 6789 of the camera title, and the whole serial is part of the
// names of the row and its offset label.
constexpr const char* kR5 = "0123456789";

// Ten photos: a burst of five from an R5 (A0 to A4), a burst of three from an R6 without a
// lens name (B0 to B2), one from a Nikon and one from a body without a serial, far apart.
// A0 is rated 4 and B0 5; nothing else is marked.
struct Shoot {
  // The home comes first because the folder lies in it, and it is destroyed last, after the model
  // that uses its files.
  AppHome home;
  fs::path folder = home / "sesion";
  std::unique_ptr<AppModel> model;

  // Builds the photos on disk, edits the lens names in the catalog, and only then opens the model,
  // which thus finds the folder already imported. The caller's hooks are kept except runAnalysis,
  // which is always replaced by one that does nothing.
  explicit Shoot(AppModel::Hooks hooks = {}) {
    fs::create_directories(folder);
    for (int i = 0; i < 5; ++i) {
      TestCr2 cr2 = frameAt(0.5 * i, kR5);
      cr2.model = "Canon EOS R5";
      cr2.write(folder / ("A" + std::to_string(i) + ".CR2"));
    }
    for (int i = 0; i < 3; ++i) {
      TestCr2 cr2 = frameAt(10 + 0.5 * i, "ABC");
      cr2.model = "Canon EOS R6";
      cr2.write(folder / ("B" + std::to_string(i) + ".CR2"));
    }
    TestCr2 nikon = frameAt(60, "N1234567");
    nikon.model = "Nikon Z 6";
    nikon.write(folder / "C0.CR2");
    frameAt(90, "").write(folder / "D0.CR2");
    {
      // Files always name some lens; an empty name comes from the catalog.
      ZunCore::Session session(folder);
      // The import creates the catalog entries that the loop then edits. This session lives only
      // in the enclosing block, so it is closed before the model opens the same folder.
      session.importNew(false);
      auto catalog = session.catalog();
      for (const ZunCore::CatalogImage& image : catalog->all()) {
        if (image.name[0] != 'B') continue;
        // Only the lens name changes, to an empty one. The file size and modification time go back
        // as they were read, so the entry still agrees with its file; the lens test relies on the
        // three empty names surviving the next opening.
        catalog->upsert(image.path, image.meta, "", image.rating, image.label, image.pick, {},
                        image.fileSize, image.mtime);
      }
    }
    hooks.runAnalysis = [] {};
    model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
    EXPECT_TRUE(settle(*model));
    EXPECT_EQ(model->images().size(), 10u);
    model->update(indexOf(*model, "A0"), [](ZunCore::CatalogImage& r) { r.rating = 4; });
    model->update(indexOf(*model, "B0"), [](ZunCore::CatalogImage& r) { r.rating = 5; });
    EXPECT_TRUE(settle(*model));
  }
};

void show(QWidget& widget, QSize size) {
  widget.resize(size);
  widget.show();
  // A failed ASSERT leaves this helper only: the failure is recorded, but the calling test goes
  // on.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  processEvents();
}

bool isOn(QWidget* w) {
  // A null widget counts as off, and so does one without the property, since an invalid QVariant
  // converts to false.
  return w && w->property("on").toBool();
}

}  // namespace

TEST(SidebarFilter, ChipsTogglesStacksAndLabels) {
  Shoot s;
  AppModel& model = *s.model;
  SidebarFilterSection section(model);
  show(section, {248, 200});

  // The default filter: "todas" raised in strong ink, the others flat in muted ink.
  const auto chip = [&](int n) {
    // The chips are named by their limit, from stars0 for "todas" to stars5.
    return named<QAbstractButton>(section, "stars" + QString::number(n));
  };
  std::vector<QString> texts;
  for (int n = 0; n <= 5; ++n) texts.push_back(chip(n)->text());
  EXPECT_EQ(texts, (std::vector<QString>{"todas", "≥1★", "≥2★", "≥3★", "≥4★", "≥5★"}));
  const auto fillOf = [&](const QImage& image, int n) {
    // The sample is taken 2 px from the left edge at half height, where the chip's fill shows and
    // its text does not reach.
    return colourIn(image, section, chip(n), {2, chip(n)->height() / 2});
  };
  QImage image = sidebarShot(section, "filter");
  EXPECT_TRUE(near(fillOf(image, 0), ZV::surface3(), 2));
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(near(fillOf(image, n), ZV::surface2(), 2)) << n;

  // Stars: a chip sets its limit and keeps it on a second click; "todas" removes it.
  QTest::mouseClick(chip(4), Qt::LeftButton);
  EXPECT_EQ(model.filter().minStars, 4);
  // Only A0 with 4 and B0 with 5 pass the limit.
  EXPECT_EQ(model.visible().size(), 2u);
  QTest::mouseClick(chip(4), Qt::LeftButton);
  EXPECT_EQ(model.filter().minStars, 4);
  image = sidebarShot(section, "filter-stars4");
  EXPECT_TRUE(near(fillOf(image, 4), ZV::surface3(), 2));
  EXPECT_TRUE(near(fillOf(image, 0), ZV::surface2(), 2));
  QTest::mouseClick(chip(0), Qt::LeftButton);
  EXPECT_EQ(model.filter().minStars, 0);
  EXPECT_EQ(model.visible().size(), 10u);

  // The toggles set their field and follow changes made elsewhere.
  auto* picks = named<ZVToggle>(section, "picksOnly");
  auto* rejects = named<ZVToggle>(section, "hideRejected");
  EXPECT_EQ(picks->text(), "Solo elegidas (P)");
  EXPECT_EQ(rejects->text(), "Ocultar rechazadas (X)");
  QTest::mouseClick(picks, Qt::LeftButton);
  EXPECT_TRUE(model.filter().picksOnly);
  // No photo is picked in this session, so the filter empties the list.
  EXPECT_TRUE(model.visible().empty());
  Filter elsewhere;
  elsewhere.hideRejected = true;
  // This replaces the whole filter, not one field. The new one has picksOnly at its default, so
  // the first toggle must go off while the second comes on.
  model.setFilter(elsewhere);
  EXPECT_FALSE(picks->isChecked());
  EXPECT_TRUE(rejects->isChecked());
  QTest::mouseClick(rejects, Qt::LeftButton);
  // With the last toggle off again every field must be back at its default, with nothing left
  // behind by the clicks before.
  EXPECT_EQ(model.filter(), Filter{});

  // Stacks of five and three hide six photos, folded or not.
  auto* stacks = named<ZVToggle>(section, "collapseStacks");
  // A folded stack shows one photo: (5 - 1) + (3 - 1) = 6 hidden. Folding leaves 10 - 6 = 4
  // visible, the two heads and the two single photos. The number tells what folding hides, so it
  // does not change with the switch.
  EXPECT_EQ(stacks->text(), "Plegar ráfagas (6 ocultas)");
  QTest::mouseClick(stacks, Qt::LeftButton);
  EXPECT_TRUE(model.collapseStacks());
  EXPECT_EQ(model.visible().size(), 4u);
  EXPECT_EQ(stacks->text(), "Plegar ráfagas (6 ocultas)");
  QTest::mouseClick(stacks, Qt::LeftButton);
  EXPECT_FALSE(model.collapseStacks());
  EXPECT_EQ(model.visible().size(), 10u);

  // Colour circles: a second click clears, another colour switches; the ring shows.
  const auto circle = [&](const char* v) {
    return named<QAbstractButton>(section, QString("label-") + v);
  };
  EXPECT_EQ(circle("Red")->toolTip(), "Rojo");
  EXPECT_EQ(circle("Purple")->toolTip(), "Violeta");
  QTest::mouseClick(circle("Red"), Qt::LeftButton);
  EXPECT_EQ(model.filter().label, "Red");
  image = sidebarShot(section, "filter-red");
  // The ring lies on the circle's edge: just outside the fill there is ring or background.
  const QPoint ring(circle("Red")->width() / 2 + 5, circle("Red")->height() / 2);
  // The corner of the square widget lies outside its round fill, so this pixel gives the
  // background the unmarked circle is compared with.
  const QColor background = colourIn(image, section, circle("Green"), {1, 1});
  EXPECT_TRUE(near(colourIn(image, section, circle("Red"), ring), ZV::inkStrong(), 70));
  EXPECT_TRUE(near(colourIn(image, section, circle("Green"), ring), background, 30));
  QTest::mouseClick(circle("Red"), Qt::LeftButton);
  EXPECT_EQ(model.filter().label, std::nullopt);
  QTest::mouseClick(circle("Red"), Qt::LeftButton);
  QTest::mouseClick(circle("Green"), Qt::LeftButton);
  EXPECT_EQ(model.filter().label, "Green");
  EXPECT_TRUE(isOn(circle("Green")));
  EXPECT_FALSE(isOn(circle("Red")));
  // A label set elsewhere moves the ring.
  Filter blue;
  blue.label = "Blue";
  model.setFilter(blue);
  EXPECT_TRUE(isOn(circle("Blue")));
  EXPECT_FALSE(isOn(circle("Green")));
}

TEST(SidebarCameras, TitlesAndOffsetTexts) {
  struct Title {
    const char* model;
    const char* serial;
    const char* title;
  };
  // "Canon EOS " is removed wherever it stands, even in the middle of "Mi Canon EOS R", while
  // other makes keep their full name. The serial is cut to its last four characters, or kept whole
  // when shorter.
  for (const Title& t : std::vector<Title>{{"Canon EOS R5", "0123456789", "R5 · 6789"},
                                           {"Canon EOS 5D Mark IV", "12", "5D Mark IV · 12"},
                                           {"Nikon Z 6", "N1234567", "Nikon Z 6 · 4567"},
                                           {"Mi Canon EOS R", "9999", "Mi R · 9999"}}) {
    EXPECT_EQ(SidebarCamerasSection::cameraTitle(t.model, t.serial), QString(t.title));
  }
  struct Offset {
    double seconds;
    const char* text;
  };
  // The sign is always written, even for 0.004, which rounds to +0,00. The value stays in seconds
  // however large, with two decimals, a comma and no thousands separator: 1234.567 reads +1234,57
  // and -3661 is not turned into hours.
  for (const Offset& o : std::vector<Offset>{{12.5, "hora +12,50 s"},
                                             {-3661, "hora -3661,00 s"},
                                             {0.004, "hora +0,00 s"},
                                             {1234.567, "hora +1234,57 s"}}) {
    EXPECT_EQ(SidebarCamerasSection::offsetText(o.seconds), QString(o.text)) << o.seconds;
  }
}

TEST(SidebarCameras, RowsFilterOffsetsAndOrder) {
  Shoot s;
  AppModel& model = *s.model;
  LeftPanel panel(model);
  show(panel, {248, 2000});
  auto* all = named<SidebarRow>(panel, "cameras-all");
  auto* r5 = named<SidebarRow>(panel, QString("camera-") + kR5);
  auto* r6 = named<SidebarRow>(panel, "camera-ABC");
  auto* nikon = named<SidebarRow>(panel, "camera-N1234567");
  // The four pointers are used without further checks below, so the test stops here if a row is
  // missing.
  ASSERT_TRUE(all && r5 && r6 && nikon);
  EXPECT_EQ(all->text(), "Todas");
  EXPECT_EQ(all->count(), "10");  // the photo without a serial counts here only
  EXPECT_EQ(r5->text(), "R5 · 6789");
  EXPECT_EQ(r5->count(), "5");
  EXPECT_EQ(r6->text(), "R6 · ABC");
  EXPECT_EQ(r6->count(), "3");
  EXPECT_EQ(nikon->text(), "Nikon Z 6 · 4567");
  // Three rows for four bodies, because the one without a serial gets none. The "cameras-all" row
  // does not match, as the pattern wants the hyphen right after "camera".
  EXPECT_EQ(panel.findChildren<SidebarRow*>(QRegularExpression("^camera-")).size(), 3);
  // Most photos first.
  EXPECT_LT(r5->mapTo(&panel, QPoint()).y(), r6->mapTo(&panel, QPoint()).y());
  EXPECT_LT(r6->mapTo(&panel, QPoint()).y(), nikon->mapTo(&panel, QPoint()).y());

  // Offsets: shown with their sign in the accent colour, hidden at 0; "quitar" resets.
  auto* offsetR6 = named<QLabel>(panel, "offset-ABC");
  auto* offsetR5 = named<QLabel>(panel, QString("offset-") + kR5);
  // The offset labels exist from the start and are merely hidden, so the pointers taken here stay
  // good while offsets are set and reset.
  EXPECT_FALSE(offsetR6->isVisible());
  EXPECT_FALSE(offsetR5->isVisible());
  model.setCameraOffset("ABC", "Canon EOS R6", 12.5);
  model.setCameraOffset(kR5, "Canon EOS R5", -3661);
  EXPECT_TRUE(offsetR6->isVisible());
  EXPECT_EQ(offsetR6->text(), "hora +12,50 s");
  EXPECT_EQ(offsetR6->palette().color(QPalette::WindowText), ZV::accent());
  EXPECT_EQ(offsetR5->text(), "hora -3661,00 s");
  // The label's parent is the whole offset line, which also holds "quitar"; its height is fixed.
  EXPECT_EQ(offsetR6->parentWidget()->height(), SidebarCamerasSection::kOffsetHeight);
  // The line sits right under its camera's row.
  EXPECT_EQ(offsetR6->parentWidget()->mapTo(&panel, QPoint()).y(),
            r6->mapTo(&panel, QPoint(0, r6->height())).y());

  // A camera row filters to its body and stays chosen; "Todas" clears it.
  QTest::mouseClick(r6, Qt::LeftButton);
  EXPECT_EQ(model.filter().serial, "ABC");
  EXPECT_EQ(model.visible().size(), 3u);
  EXPECT_TRUE(r6->on());
  EXPECT_FALSE(all->on());
  EXPECT_EQ(r6->titleColour(), ZV::inkStrong());
  EXPECT_EQ(panel.titles()[1]->trailing(), "activo");
  const QImage image = sidebarShot(panel, "full");
  // Sampled 2 px below the row's upper edge, clear of the text, so that only the selection fill is
  // read.
  EXPECT_TRUE(near(colourIn(image, panel, r6, {r6->width() / 2, 2}), ZV::selected(), 2));
  QTest::mouseClick(r6, Qt::LeftButton);
  // A second click on the same camera keeps it chosen, as with the star chips; the colour circles
  // behave differently and clear.
  EXPECT_EQ(model.filter().serial, "ABC");
  QTest::mouseClick(all, Qt::LeftButton);
  EXPECT_EQ(model.filter().serial, std::nullopt);
  EXPECT_EQ(model.visible().size(), 10u);
  EXPECT_TRUE(all->on());

  QTest::mouseClick(named<QAbstractButton>(panel, "quitar-ABC"), Qt::LeftButton);
  // "quitar" sets the offset to 0 and keeps the entry: at() would throw if it had been erased. The
  // R5's own offset has to stay.
  EXPECT_EQ(model.cameraOffsets().at("ABC"), 0);
  EXPECT_FALSE(offsetR6->isVisible());
  EXPECT_TRUE(offsetR5->isVisible());

  // The order switch: on by default, each click re-orders at once.
  auto* sort = named<ZVToggle>(panel, "sortByTime");
  EXPECT_EQ(sort->text(), "Ordenar por hora corregida");
  EXPECT_TRUE(sort->isChecked());
  // With its clock put back 3661 s, the R5's burst comes first.
  EXPECT_EQ(model.images()[size_t(model.visible().front())].meta.bodySerial, kR5);
  QTest::mouseClick(sort, Qt::LeftButton);
  EXPECT_FALSE(model.sortByTime());
  // The visible list holds positions in images(), so the catalog's order is simply 0, 1, 2 up to
  // 9. With sorting off and no filter, the list must equal exactly that.
  std::vector<int> catalogOrder(model.images().size());
  for (size_t i = 0; i < catalogOrder.size(); ++i) catalogOrder[i] = int(i);
  EXPECT_EQ(model.visible(), catalogOrder);
  model.setSortByTime(true);
  EXPECT_TRUE(sort->isChecked());
}

TEST(SidebarLenses, RowsIncludingTheEmptyName) {
  Shoot s;
  AppModel& model = *s.model;
  SidebarLensesSection section(model);
  show(section, {248, 200});
  auto* all = named<SidebarRow>(section, "lenses-all");
  auto* zoom = named<SidebarRow>(section, "lens-EF24-70mm f/2.8L II USM");
  // The rows are named "lens-" plus the lens, so the one for the empty name is called just
  // "lens-".
  auto* none = named<SidebarRow>(section, "lens-");
  ASSERT_TRUE(all && zoom && none);
  EXPECT_EQ(all->text(), "Todos");
  EXPECT_EQ(all->count(), "10");
  // The five A frames, C0 and D0 share this lens; the three B frames make up the rest of the ten.
  EXPECT_EQ(zoom->count(), "7");
  EXPECT_EQ(none->text(), "");
  EXPECT_EQ(none->count(), "3");
  QTest::mouseClick(none, Qt::LeftButton);
  // An empty text is a real choice here, the photos whose lens has no name. Only an absent value
  // means no lens filter, and confusing the two would show all ten photos.
  EXPECT_EQ(model.filter().lens, "");
  EXPECT_EQ(model.visible().size(), 3u);
  EXPECT_TRUE(none->on());
  EXPECT_FALSE(all->on());
  QTest::mouseClick(all, Qt::LeftButton);
  EXPECT_EQ(model.filter().lens, std::nullopt);
  EXPECT_EQ(model.visible().size(), 10u);
}

TEST(SidebarSections, WithoutASessionOnlyTheAllRows) {
  AppHome home;
  auto model = startModel();
  LeftPanel panel(*model);
  show(panel, {248, 1600});
  EXPECT_EQ(named<SidebarRow>(panel, "cameras-all")->count(), "0");
  EXPECT_EQ(named<SidebarRow>(panel, "lenses-all")->count(), "0");
  EXPECT_TRUE(named<ZVToggle>(panel, "sortByTime")->isVisible());
  EXPECT_TRUE(panel.findChildren<SidebarRow*>(QRegularExpression("^(camera|lens)-")).empty());
  sidebarShot(panel, "empty");
}

namespace {

std::optional<ZunCore::IPTCTemplate> storedIn(AppModel& model) {
  // Reads the template back from the catalog, past the model's copy in memory, so a test can tell
  // typed from saved. A missing setting and one that does not fit the template both give nullopt.
  const auto text = model.session()->catalog()->setting("iptc");
  if (!text) return std::nullopt;
  ZunCore::IPTCTemplate iptc;
  if (!ZunCore::fromJson(ZunCore::Json::parse(*text), iptc)) return std::nullopt;
  return iptc;
}

QString storedDefaults(const AppHome& home) {
  // The settings file is opened by its path, independently of the running model. The value is
  // returned as raw text, enough to search for a word in it.
  QSettings settings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
  return QString::fromUtf8(settings.value("iptcDefaults").toByteArray());
}

QLineEdit* focusedField(SidebarIPTCSection& section, const char* name) {
  auto* field = named<QLineEdit>(section, name);
  // Focus needs an active window, so the section is activated before the field asks for the
  // keyboard. The wait lets the change arrive before any key is sent.
  section.activateWindow();
  QApplication::setActiveWindow(&section);
  field->setFocus();
  EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  return field;
}

}  // namespace

TEST(SidebarIPTC, ReturnSavesAndGivesUpTheKeyboard) {
  // Declared before the Shoot because the hook set below holds a reference to it and lives in the
  // model: the counter has to outlast the model.
  int resigned = 0;
  Shoot s;
  AppModel& model = *s.model;
  SidebarIPTCSection section(model);
  show(section, {248, 300});
  sidebarShot(section, "iptc");

  QLineEdit* city = focusedField(section, "Ciudad");
  QTest::keyClicks(city, "Rosario");
  EXPECT_EQ(model.sessionIPTC().city, "Rosario");  // in memory at once
  // Typing alone must not reach the catalog. There may be no stored template at all yet, so its
  // presence is tested before the city is read.
  EXPECT_FALSE(storedIn(model) && storedIn(model)->city == "Rosario");
  QTest::keyClick(city, Qt::Key_Return);
  ASSERT_TRUE(storedIn(model).has_value());
  EXPECT_EQ(storedIn(model)->city, "Rosario");
  // Return saves in two places: the catalog of this session, and the application's defaults, from
  // which another session starts.
  EXPECT_TRUE(storedDefaults(s.home).contains("Rosario"));
  EXPECT_FALSE(city->hasFocus());
  EXPECT_EQ(QApplication::focusWidget(), nullptr);

  // An emptied field is saved empty; with a key window hook, the hook takes the keyboard.
  model.hooks().clearFirstResponder = [&] {
    ++resigned;
    // This hook really clears the focus. With a hook set, the section leaves that step to it, so
    // the hasFocus check at the end depends on this line.
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
  };
  city = focusedField(section, "Ciudad");
  city->selectAll();
  QTest::keyClick(city, Qt::Key_Backspace);
  QTest::keyClick(city, Qt::Key_Return);
  EXPECT_EQ(resigned, 1);
  // The empty text has to replace "Rosario" in the catalog; skipping empty fields while saving
  // would leave the old city there.
  EXPECT_EQ(storedIn(model)->city, "");
  EXPECT_FALSE(city->hasFocus());
}

TEST(SidebarIPTC, UnconfirmedTextIsNotStoredAndAnotherSessionShowsItsOwn) {
  Shoot s;
  AppModel& model = *s.model;
  const fs::path other = s.home / "otra";
  fs::create_directories(other);
  TestCr2{}.write(other / "X.CR2");
  SidebarIPTCSection section(model);
  show(section, {248, 300});

  QLineEdit* author = focusedField(section, "Autor");
  QTest::keyClicks(author, "Ana");
  QTest::keyClick(author, Qt::Key_Return);
  // The confirmed author is what the second session should inherit, so the test goes no further
  // unless it was saved.
  ASSERT_EQ(storedIn(model)->creator, "Ana");

  // Typed, left for another field, never confirmed.
  QLineEdit* city = focusedField(section, "Ciudad");
  QTest::keyClicks(city, "Parana");
  // Moving to another field takes the focus from the city. Leaving a field is not a confirmation,
  // so this must not save it.
  focusedField(section, "País");
  // The pointer keeps the first session alive after the model turns to the other folder, so its
  // catalog can still be read.
  const std::shared_ptr<ZunCore::Session> first = model.session();
  model.open(other);
  ASSERT_TRUE(settle(model));
  const auto kept = first->catalog()->setting("iptc");
  ASSERT_TRUE(kept.has_value());
  // The stored text is searched as a whole, so the word would be found under any field it had
  // slipped into.
  EXPECT_EQ(kept->find("Parana"), std::string::npos);
  EXPECT_FALSE(storedDefaults(s.home).contains("Parana"));

  // The new session starts from the last saved template, and the fields show it.
  EXPECT_EQ(model.sessionIPTC().city, "");
  // The field still held "Parana" when the folder changed, so an empty text shows that it was
  // refilled from the new session. The author comes back as "Ana" by way of the saved defaults.
  EXPECT_EQ(city->text(), "");
  EXPECT_EQ(author->text(), "Ana");
}
