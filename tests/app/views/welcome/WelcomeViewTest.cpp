// The first-run sheet: its pages, the copyright line that follows the name, what "Empezar"
// stores, and the main window that opens it once, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AppEventFilter.h"
#include "AppTestSupport.h"
#include "MainWindow.h"
#include "TestPhotos.h"
#include "catalog/Catalog.h"
#include "catalog/IPTCTemplate.h"
#include "support/Json.h"
#include "views/welcome/WelcomeView.h"

namespace fs = std::filesystem;
using namespace zuntest;

namespace ZunCore {
// Plays the first-run sheet from stored settings to stored settings: each test starts a model on
// an AppHome, fills or leaves the fields of a WelcomeView, and compares what reached the settings
// file, the model and the session's catalog. Nothing is written until the start button is clicked,
// so several tests look at the file before and after it. The later tests let MainWindow open the
// sheet itself and start a second model on the same home to see whether it returns. This printer
// sits in the namespace of its type because GoogleTest finds it by argument-dependent lookup when
// a comparison fails.
void PrintTo(const IPTCTemplate& t, std::ostream* out) {
  *out << "{" << t.creator << " | " << t.copyright << " | " << t.city << " | " << t.country << " | "
       << t.event << "}";
}
}  // namespace ZunCore

namespace {

// Opens the file anew at each call. QSettings objects on the same file within one process see each
// other's changes at once, so no sync is needed before reading.
QSettings userDefaults(const AppHome& home) {
  return QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
}

// Gives nothing both for text that is not JSON and for JSON that does not fit the template, so a
// comparison with an expected template fails in either case.
std::optional<ZunCore::IPTCTemplate> decoded(const std::string& text) {
  const ZunCore::json parsed = ZunCore::Json::parse(text);
  ZunCore::IPTCTemplate iptc;
  // The parse reports bad text through a discarded value, which has to be ruled out before the
  // fields are read.
  if (parsed.is_discarded() || !ZunCore::fromJson(parsed, iptc)) return std::nullopt;
  return iptc;
}

// The defaults are kept as JSON bytes under one key. An absent key and unreadable JSON both come
// back empty.
std::optional<ZunCore::IPTCTemplate> storedDefaults(const AppHome& home) {
  const QVariant stored = userDefaults(home).value("iptcDefaults");
  if (!stored.isValid()) return std::nullopt;
  return decoded(stored.toByteArray().toStdString());
}

// A failed ASSERT leaves only this helper; the calling test goes on with its next line.
void showExposed(QWidget& w) {
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
}

// The sheet's image, kept under ZUN_CAPTURAS when that names a folder.
void capture(QWidget& widget, const QString& name) {
  zuntest::keepCapture(widget.grab(), name);
}

// The window with the sheet drawn where it stands over it, for looking at both together.
void captureOver(QWidget& window, QWidget& sheet, const QString& name) {
  QImage image = window.grab().toImage();
  QPainter p(&image);
  // The sheet is a window of its own, so grabbing the main window does not include it, and both
  // geometries are in screen coordinates. With the window at (100, 50) and the sheet at (300,
  // 200), the sheet is drawn at (200, 150).
  p.drawPixmap(sheet.geometry().topLeft() - window.geometry().topLeft(), sheet.grab());
  p.end();
  zuntest::keepCapture(image, name);
}

// Every text of the sheet's current page whole: one-line texts as wide as they ask, wrapped
// ones as high as their width needs, and all of them inside the page.
void expectNothingCut(const WelcomeView& view) {
  QWidget* page = view.pages()->currentWidget();
  const QRect room = page->rect().marginsRemoved(page->layout()->contentsMargins());
  for (const QLabel* label : page->findChildren<QLabel*>()) {
    // Visibility is asked relative to the page, so a label hidden on purpose is passed over
    // whether or not the sheet itself is on screen.
    if (!label->isVisibleTo(page) || label->text().isEmpty()) continue;
    const QString what = label->text().left(30);
    if (label->wordWrap()) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what.toStdString();
    } else if (label != view.folderLabel()) {
      // The folder's label is exempt, as a path may be longer than its box.
      EXPECT_GE(label->width(), label->sizeHint().width()) << what.toStdString();
    }
    // Labels may sit inside nested widgets, so their position is mapped to the page before it is
    // compared with the room inside the margins.
    const QRect at(label->mapTo(page, QPoint(0, 0)), label->size());
    EXPECT_TRUE(room.contains(at)) << what.toStdString();
  }
}

// Moves only through the buttons, as a user would. A disabled button ignores click(), so going
// past the form needs a name that is not blank first; without one the loop would never end.
void toPage(WelcomeView& view, int page) {
  while (view.page() < page) view.nextButton()->click();
  while (view.page() > page) view.backButton()->click();
  ASSERT_EQ(view.page(), page);
}

}  // namespace

TEST(WelcomeView, StartsFromTheStoredDefaultsAndTheRootFolder) {
  struct Case {
    // Empty means the key is not written at all, which differs from a stored template with empty
    // fields.
    std::optional<const char*> stored;
    const char* name;
    const char* copyright;
    const char* city;
    const char* country;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", "", "", "Argentina"},
      {R"({"creator":"Ana","copyright":"© Estudio","city":"Salta","country":"","event":""})", "Ana",
       "© Estudio", "Salta", "Argentina"},
      {R"({"creator":"Ana","copyright":"","city":"","country":"Uruguay","event":"x"})", "Ana", "",
       "", "Uruguay"},
  };
  for (const Case& c : cases) {
    AppHome home;
    TempDir root;
    {
      // The inner scope destroys this object, and so writes the file, before the model starts and
      // reads it.
      QSettings defaults = userDefaults(home);
      if (c.stored) defaults.setValue("iptcDefaults", QByteArray(*c.stored));
      defaults.setValue("rootFolder", QString::fromStdString(root.path().string()));
    }
    auto model = startModel({"--none"});
    WelcomeView view(*model);
    const std::string what = c.stored.value_or("none");
    EXPECT_EQ(view.page(), 0) << what;
    EXPECT_EQ(view.nameField()->text(), c.name) << what;
    EXPECT_EQ(view.copyrightField()->text(), QString::fromUtf8(c.copyright)) << what;
    EXPECT_EQ(view.cityField()->text(), c.city) << what;
    EXPECT_EQ(view.countryField()->text(), c.country) << what;
    EXPECT_EQ(view.folder(), root.path()) << what;
    EXPECT_EQ(view.folderLabel()->text(), QString::fromStdString(root.path().string())) << what;
  }
}

TEST(WelcomeView, CopyrightFollowsTheNameTypedAtItsEndUntilChangedOtherwise) {
  AppHome home;
  auto model = startModel({"--none"});
  WelcomeView view(*model);
  showExposed(view);
  toPage(view, 1);
  ASSERT_TRUE(view.nameField()->text().isEmpty());
  ASSERT_TRUE(view.copyrightField()->text().isEmpty());

  enum Field { name, copyright };
  struct Step {
    Field field;
    QString typed;  // "\b" is a backspace, "\x7f" empties the field
    QString nameAfter;
    QString copyrightAfter;
  };
  const QString c = QString::fromUtf8("© ");
  // The steps run on the same two fields, each starting from what the last one left. After "Xy"
  // and "© Xy", typing z gives "Xyz" and "© Xyz"; the backspace then leaves "Xy" beside "© Xyz",
  // and since the two no longer match, the w changes the name alone.
  const std::vector<Step> steps = {
      {name, "X", "X", c + "X"},
      {name, "y", "Xy", c + "Xy"},
      {name, "z", "Xyz", c + "Xyz"},
      // Deleting is not typing at the end: the line stays, and no longer follows.
      {name, "\b", "Xy", c + "Xyz"},
      {name, "w", "Xyw", c + "Xyz"},
      // Emptied by hand, the line takes the next name again, and follows on.
      {copyright, "\x7f", "Xyw", ""},
      {name, "v", "Xywv", c + "Xywv"},
      {name, "u", "Xywvu", c + "Xywvu"},
      // A line written by hand is left alone.
      {copyright,
       "\x7f"
       "© Estudio Sur",
       "Xywvu", c + "Estudio Sur"},
      {name, "t", "Xywvut", c + "Estudio Sur"},
  };
  for (const Step& s : steps) {
    QLineEdit* field = s.field == name ? view.nameField() : view.copyrightField();
    // One key at a time, so that the view reacts to every intermediate text and not just to the
    // last.
    for (const QChar ch : s.typed) {
      if (ch == u'\b') {
        QTest::keyClick(field, Qt::Key_Backspace);
      } else if (ch == u'\x7f') {
        // Emptied with a key press because QLineEdit emits textEdited for edits by the user but
        // not for setText().
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
      } else {
        QTest::keyClicks(field, QString(ch));
      }
    }
    const std::string what = (s.field == name ? "name ← " : "copyright ← ") + s.typed.toStdString();
    EXPECT_EQ(view.nameField()->text(), s.nameAfter) << what;
    EXPECT_EQ(view.copyrightField()->text(), s.copyrightAfter) << what;
  }
}

TEST(WelcomeView, SiguienteOnTheFormWaitsForANameThatIsNotBlank) {
  AppHome home;
  auto model = startModel({"--none"});
  WelcomeView view(*model);
  EXPECT_TRUE(view.nextButton()->isEnabled());  // the tour page asks nothing
  toPage(view, 1);
  struct Case {
    QString name;
    bool enabled;
  };
  // Blank goes beyond the ASCII space: tabs, no-break spaces and em spaces don't make a name
  // either.
  const std::vector<Case> cases = {
      {"", false},     {"   ", false},
      {" \t ", false}, {QString::fromUtf8("\u00a0\u2003"), false},  // no-break and em spaces
      {"a", true},     {"  Ana  ", true},
  };
  for (const Case& c : cases) {
    // Set from code, not typed, so the button has to follow any change of the text.
    view.nameField()->setText(c.name);
    EXPECT_EQ(view.nextButton()->isEnabled(), c.enabled) << '"' << c.name.toStdString() << '"';
  }
  // Back on the tour page nothing is asked; the form asks again on the way forward.
  view.nameField()->setText(" ");
  // The button's state depends on the page as well as the name, so it must be worked out again on
  // each page change: enabled on the tour, disabled again on returning to the form with its blank
  // name.
  view.backButton()->click();
  EXPECT_TRUE(view.nextButton()->isEnabled());
  view.nextButton()->click();
  EXPECT_EQ(view.page(), 1);
  EXPECT_FALSE(view.nextButton()->isEnabled());
}

TEST(WelcomeView, EmpezarWithoutSessionStoresTrimmedDefaultsAndTheChosenRootFolder) {
  AppHome home;
  TempDir root;
  fs::create_directories(root / "Jornada");
  // A photo in a subfolder gives the new root something to show in the tree at the end of the
  // test.
  TestCr2{}.write(root / "Jornada" / "IMG_0001.CR2");
  int panels = 0;
  AppModel::Hooks hooks;
  hooks.chooseFolderPanel = [&](const QString& prompt,
                                const QString& message) -> std::optional<fs::path> {
    EXPECT_EQ(prompt, "Elegir");
    EXPECT_EQ(message, QString::fromUtf8("Carpeta raíz de las fotos"));
    // The first panel is cancelled.
    if (panels++ == 0) return std::nullopt;
    return root.path();
  };
  auto model = startModel({"--none"}, hooks);
  ASSERT_FALSE(model->session());
  // Kept to compare with later: neither a cancelled panel nor a choice not yet confirmed may
  // change the model's root folder.
  const auto before = model->rootFolder();
  const ZunCore::IPTCTemplate sessionBefore = model->sessionIPTC();
  WelcomeView view(*model);
  toPage(view, 1);
  // The no-break space and the tab at the end must go, while the space between the two names
  // stays.
  view.nameField()->setText(QString::fromUtf8("  Ana Pérez\u00a0\t"));
  view.copyrightField()->setText(QString::fromUtf8(" © Ana Pérez "));
  view.cityField()->setText(QString::fromUtf8("\u2003Rosario "));
  // The country is emptied by hand. It has to be stored empty, since Argentina is only what the
  // form starts with.
  view.countryField()->setText("");
  toPage(view, 2);

  view.chooseButton()->click();
  // The cancelled panel returned nothing, so the sheet keeps the folder it had.
  EXPECT_EQ(view.folder(), before);
  view.chooseButton()->click();
  EXPECT_EQ(view.folder(), root.path());
  EXPECT_EQ(view.folderLabel()->text(), QString::fromStdString(root.path().string()));
  // Nothing is stored before "Empezar".
  EXPECT_FALSE(userDefaults(home).contains("onboarded"));
  EXPECT_FALSE(storedDefaults(home));
  EXPECT_EQ(model->rootFolder(), before);

  view.startButton()->click();
  const ZunCore::IPTCTemplate expected{.creator = "Ana Pérez",
                                       .copyright = "© Ana Pérez",
                                       .city = "Rosario",
                                       .country = "",
                                       .event = ""};
  EXPECT_EQ(storedDefaults(home), expected);
  // With no session open, the new defaults go to the settings only and the session's own template
  // stays as it was.
  EXPECT_EQ(model->sessionIPTC(), sessionBefore);
  EXPECT_EQ(model->rootFolder(), root.path());
  EXPECT_EQ(userDefaults(home).value("rootFolder").toString(),
            QString::fromStdString(root.path().string()));
  EXPECT_EQ(userDefaults(home).value("onboarded").toBool(), true);
  EXPECT_FALSE(model->showWelcome());
  EXPECT_FALSE(view.isVisible());
  // The root folder's tree is read again.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& node : model->folderTree()) {
      // Finding the folder is not enough: the wait also lasts until the scan has ended.
      if (node.url == root / "Jornada") return !model->scanningRoot();
    }
    return false;
  }));
}

TEST(WelcomeView, EmpezarWithASessionAlsoWritesItsCatalog) {
  AppHome home;
  TempDir folder;
  TestCr2{}.write(folder / "IMG_0001.CR2");
  auto model = startModel({QString::fromStdString(folder.path().string())});
  ASSERT_TRUE(settle(*model));
  ASSERT_TRUE(model->session());
  const auto root = model->rootFolder();
  WelcomeView view(*model);
  toPage(view, 1);
  QTest::keyClicks(view.nameField(), "Beto");
  view.cityField()->setText("Mendoza ");
  toPage(view, 2);
  view.startButton()->click();
  // Lets the model finish its pending work before the catalog is read.
  ASSERT_TRUE(settle(*model));

  const ZunCore::IPTCTemplate expected{.creator = "Beto",
                                       .copyright = "© Beto",
                                       .city = "Mendoza",
                                       .country = "Argentina",
                                       .event = ""};
  EXPECT_EQ(model->sessionIPTC(), expected);
  // Read from the catalog itself, so the check does not rest on the model's copy in memory.
  const auto catalog = model->session()->catalog()->setting("iptc");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(decoded(*catalog), expected);
  EXPECT_EQ(storedDefaults(home), expected);
  // Without another choice the root folder is the one there was.
  EXPECT_EQ(model->rootFolder(), root);
  EXPECT_TRUE(userDefaults(home).value("onboarded").toBool());
}

TEST(WelcomeView, MainWindowShowsTheSheetUntilEmpezarAndNeverAfter) {
  AppHome home;
  {
    auto model = startModel({"--none"});
    ASSERT_TRUE(model->showWelcome());
    MainWindow window(*model);
    showExposed(window);
    // The sheet may open after the window has been exposed, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return window.welcome() && window.welcome()->isVisible(); }));
    WelcomeView* sheet = window.welcome();
    EXPECT_EQ(sheet->size(), QSize(WelcomeView::kWidth, WelcomeView::kHeight));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    // Escape does not leave it.
    QTest::keyClick(sheet, Qt::Key_Escape);
    processEvents();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(model->showWelcome());

    // Its fields keep what is typed: the keyboard map of the window behind takes none of it.
    toPage(*sheet, 1);
    AppEventFilter filter(*model);
    qApp->installEventFilter(&filter);
    sheet->activateWindow();
    // Keys sent to a window reach its focused widget, so the sheet has to be active and the name
    // field focused before any is typed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    sheet->nameField()->setFocus();
    // Sent to the native window and not to the field, so Qt delivers them along the usual path,
    // with the application's event filter in place.
    for (const char key : {'A', 'n', 'a'}) QTest::keyClick(sheet->windowHandle(), key);
    qApp->removeEventFilter(&filter);
    EXPECT_EQ(sheet->nameField()->text(), "Ana");
    EXPECT_EQ(sheet->copyrightField()->text(), QString::fromUtf8("© Ana"));
    toPage(*sheet, 2);
    // Clears itself when the sheet is deleted, which lets the test tell a hidden sheet from a
    // destroyed one.
    QPointer<WelcomeView> gone(sheet);
    sheet->startButton()->click();
    EXPECT_FALSE(model->showWelcome());
    // The window forgets the sheet at once, but the widget lives until its deferred deletion is
    // handled, so asking it for its visibility on the next line is still valid.
    EXPECT_EQ(window.welcome(), nullptr);
    EXPECT_FALSE(gone->isVisible());
    // Deferred deletions are not handled by merely running on in the test, so they are delivered
    // here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(window.isVisible());
  }
  // Started on the same home after the first model and window are gone, so it can know of the
  // finished sheet only from what was stored.
  auto again = startModel({"--none"});
  EXPECT_FALSE(again->showWelcome());
  MainWindow window(*again);
  showExposed(window);
  // Gives a sheet that opens late its chance to appear; without this the check for none could pass
  // too early.
  processEvents();
  EXPECT_EQ(window.welcome(), nullptr);
}

TEST(WelcomeView, ClosingTheSheetClosesTheWindowAndItComesBackNextTime) {
  AppHome home;
  {
    auto model = startModel({"--none"});
    MainWindow window(*model);
    showExposed(window);
    ASSERT_TRUE(waitUntil([&] { return window.welcome() && window.welcome()->isVisible(); }));
    window.welcome()->close();
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
  }
  // Closing is not finishing: the flag stays unset, and that is why the next start asks for the
  // sheet again.
  EXPECT_FALSE(userDefaults(home).contains("onboarded"));
  EXPECT_TRUE(startModel({"--none"})->showWelcome());
}

TEST(WelcomeView, PagesShowWholeInTheSheet) {
  AppHome home;
  TempDir root;
  // Long enough to overflow the folder's box, which the last checks of this test count on.
  const fs::path deep = root / "Fotos" / "Clientes" / "2026" / "Casamiento de Ana y Beto" /
                        "Ceremonia y fiesta en la estancia" / "Tarjeta 1";
  fs::create_directories(deep);
  AppModel::Hooks hooks;
  hooks.chooseFolderPanel = [&](const QString&, const QString&) { return deep; };
  auto model = startModel({"--none"}, hooks);
  // One model serves both sizes. Since the start button is never clicked, it still wants the sheet
  // when the second window is made.
  for (const QSize size : {QSize(1440, 900), QSize(1100, 700)}) {
    MainWindow window(*model);
    window.resize(size);
    showExposed(window);
    ASSERT_TRUE(waitUntil([&] { return window.welcome() && window.welcome()->isVisible(); }));
    WelcomeView& sheet = *window.welcome();
    const QString suffix = "-" + QString::number(size.width());
    for (int page = 0; page < WelcomeView::kPages; ++page) {
      toPage(sheet, page);
      if (page == 1) {
        // Needed for the layout and for the way on: without a name the next button stays disabled
        // and toPage() could not reach the last page.
        sheet.nameField()->setText(QString::fromUtf8("Ana Pérez"));
        sheet.cityField()->setText("Rosario");
      }
      if (page == 2) sheet.chooseButton()->click();
      // Lets the layout settle after the page change and the new texts, before anything is
      // measured.
      processEvents();
      EXPECT_EQ(sheet.counterLabel()->text(), QString::number(page + 1) + " / 3");
      EXPECT_EQ(sheet.backButton()->isVisible(), page > 0);
      EXPECT_EQ(sheet.nextButton()->isVisible(), page < 2);
      EXPECT_EQ(sheet.startButton()->isVisible(), page == 2);
      expectNothingCut(sheet);
      const QString name = "bienvenida-" + QString::number(page + 1);
      // The sheet alone is kept once, at the first size; together with its window it is kept at
      // both, as "bienvenida-1-1440" and "bienvenida-1-1100" for the first page.
      if (size.width() == 1440) capture(sheet, name);
      captureOver(window, sheet, name + suffix);
    }
    // A path longer than its box gives way: the button beside it stays whole in the sheet.
    const QRect button(sheet.chooseButton()->mapTo(&sheet, QPoint(0, 0)),
                       sheet.chooseButton()->size());
    EXPECT_TRUE(sheet.rect().contains(button));
    EXPECT_GE(button.width(), sheet.chooseButton()->sizeHint().width());
    // Shows that the path really was too long, since with a short one the two checks on the button
    // would prove nothing.
    EXPECT_LT(sheet.folderLabel()->width(), sheet.folderLabel()->sizeHint().width());
  }
}
