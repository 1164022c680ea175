// The settings footer under the right column: sync while culling, the previous photo and reset
// while developing, copy and paste always, each reaching the application model.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "AppTestSupport.h"
#include "MainWindow.h"
#include "develop/DevelopTestSupport.h"
#include "views/ContentView.h"
#include "views/SettingsFooter.h"
#include "views/develop/DevelopPanel.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVSection.h"

using namespace zuntest;

namespace {

// Three small camera files opened as a session by the application model.
struct FooterShoot {
  // The desk supplies the folder and the camera files, while the model the tests drive is the
  // AppModel below. Members are destroyed in reverse order, so that model goes before the desk
  // whose folder it opened.
  DevelopDesk desk{false};
  std::unique_ptr<AppModel> model;

  FooterShoot() {
    // The files are written before the model starts, so the session finds all three in the folder.
    for (const char* name : {"a.dng", "b.dng", "c.dng"}) desk.dng(name, 64, 48);
    model = startWithoutPasses(desk.folder);
  }
  // Tests look photos up by file name, so they don't depend on the order in which the session
  // lists them.
  int index(const std::string& name) const { return indexOf(*model, name); }
};

}  // namespace

// One footer is taken through both modes, and the steps build on each other: the copy fills the
// clipboard that the later paste needs, and each status is read right after the click that set it.
TEST(SettingsFooter, ButtonsFollowTheModeAndReachTheModel) {
  FooterShoot shoot;
  AppModel& model = *shoot.model;
  SettingsFooter footer(model);
  footer.resize(304, footer.sizeHint().height());
  footer.show();

  // With a single photo selected there is nothing to sync to, and with an empty clipboard nothing
  // to paste, so both buttons start disabled.
  model.setCurrent(shoot.index("a.dng"));
  model.setSelection({shoot.index("a.dng")});
  EXPECT_TRUE(footer.syncButton()->isVisible());
  EXPECT_FALSE(footer.previousButton()->isVisible());
  EXPECT_EQ(footer.syncButton()->text(), "Sincronizar ajustes");
  EXPECT_FALSE(footer.syncButton()->isEnabled());
  EXPECT_FALSE(footer.pasteButton()->isEnabled());
  EXPECT_EQ(footer.copyButton()->text(), "Copiar  Ctrl+C");
  EXPECT_EQ(footer.pasteButton()->text(), "Pegar  Ctrl+V");
  zuntest::keepCapture(footer.grab(), "settings-footer-grid");

  ZunCore::Edit edit;
  edit.exposure = 0.5;
  // Saved straight to the catalog, so a.dng holds a setting of its own before Copy is clicked.
  model.session()->catalog()->saveEdit(model.images()[size_t(shoot.index("a.dng"))].path, edit, "");
  QTest::mouseClick(footer.copyButton(), Qt::LeftButton);
  ASSERT_TRUE(model.editClipboard());
  EXPECT_TRUE(footer.pasteButton()->isEnabled());

  // The button counts the whole selection, 3, but the status counts only the photos that receive
  // the settings: a.dng is the source, which leaves 2.
  model.setSelection({shoot.index("a.dng"), shoot.index("b.dng"), shoot.index("c.dng")});
  EXPECT_EQ(footer.syncButton()->text(), "Sincronizar ajustes (3)");
  EXPECT_TRUE(footer.syncButton()->isEnabled());
  QTest::mouseClick(footer.syncButton(), Qt::LeftButton);
  EXPECT_EQ(model.status(), "Ajustes de a.dng copiados a 2 fotos");

  // With an empty selection the paste falls back on the current photo, b.dng, hence the count of
  // 1.
  model.setCurrent(shoot.index("b.dng"));
  model.setSelection({});
  QTest::mouseClick(footer.pasteButton(), Qt::LeftButton);
  EXPECT_EQ(model.status(), "Ajustes pegados en 1 foto");

  // Only the model is told of the new mode; the footer has to swap its buttons by itself.
  model.setMode(AppModel::Mode::develop);
  EXPECT_FALSE(footer.syncButton()->isVisible());
  EXPECT_TRUE(footer.previousButton()->isVisible());
  EXPECT_TRUE(footer.resetButton()->isVisible());
  EXPECT_TRUE(footer.copyButton()->isVisible());
  EXPECT_EQ(footer.previousButton()->toolTip(),
            "Pone en esta foto los ajustes de la última foto que revelaste ( Ctrl+Alt+⇧V )");
  // The buttons that have just appeared get their place when the layout runs, so pending events
  // are handled before widths are read.
  QApplication::processEvents();
  // The two share the row.
  EXPECT_EQ(footer.previousButton()->width(), footer.resetButton()->width());
  // Together the two must fill the footer except for the padding at both sides and the gap between
  // them. One point may be missing, since an odd width can't be split into two equal whole halves.
  EXPECT_GE(footer.previousButton()->width() + footer.resetButton()->width(),
            footer.width() - 2 * SettingsFooter::kSidePadding - SettingsFooter::kSpacing - 1);
  zuntest::keepCapture(footer.grab(), "settings-footer-develop");
  // The copy, sync and paste above don't count as developing a photo, so there is still no
  // previous one to take settings from.
  QTest::mouseClick(footer.previousButton(), Qt::LeftButton);
  EXPECT_EQ(model.status(), "No hay una foto anterior editada");
}

TEST(SettingsFooter, TheWindowPlacesItUnderTheRightColumn) {
  FooterShoot shoot;
  AppModel& model = *shoot.model;
  ContentView view(model);
  view.resize(1200, 800);
  view.show();
  QApplication::processEvents();
  auto* footer = view.findChild<SettingsFooter*>();
  ASSERT_NE(footer, nullptr);
  // Found by its object name, which has to stay the same for this test to find the column.
  const QWidget* right = view.findChild<QWidget*>("columnaDerecha");
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(footer->parentWidget(), right);
  EXPECT_TRUE(footer->isVisible());
  // The footer's geometry is in its parent's coordinates, so it is compared with the column's own
  // rect and not with the column's geometry.
  EXPECT_EQ(footer->geometry().bottom(), right->rect().bottom());
  EXPECT_EQ(footer->width(), right->width());
  zuntest::keepCapture(view.grab(QRect(right->mapTo(&view, QPoint(0, 0)), right->size())),
                       "settings-footer-window");
}

// The same section body is used twice: its copy button and popover in develop mode, then its paste
// button after the switch to the grid.
TEST(SettingsFooter, TheActionsSectionReachesTheModel) {
  FooterShoot shoot;
  AppModel& model = *shoot.model;
  ContentView view(model);
  view.resize(1200, 800);
  model.setCurrent(shoot.index("a.dng"));
  model.setMode(AppModel::Mode::develop);
  view.show();
  auto* section = view.developPanel()->section("acciones");
  ASSERT_NE(section, nullptr);
  // A click on the title toggles the section, so it is clicked only when closed; otherwise it
  // would hide the buttons used below.
  if (!section->isOpen()) QTest::mouseClick(section->titleButton(), Qt::LeftButton);
  QApplication::processEvents();
  DevelopActions* body = view.developPanel()->actionsBody();
  ASSERT_NE(body, nullptr);
  QTest::mouseClick(body->copyButton(), Qt::LeftButton);
  ASSERT_TRUE(model.editClipboard());
  QTest::mouseClick(body->groupsButton(), Qt::LeftButton);
  ASSERT_NE(body->popover(), nullptr);
  bool footnote = false;
  // The note is matched by its whole text, so a change of wording in the popover must be repeated
  // here.
  for (const QLabel* label : body->popover()->findChildren<QLabel*>()) {
    footnote = footnote || label->text() ==
                               "Por defecto quedan afuera recorte, Upright, capas y borrado de "
                               "objetos.";
  }
  EXPECT_TRUE(footnote);
  body->popover()->close();

  model.setMode(AppModel::Mode::grid);
  model.setCurrent(shoot.index("c.dng"));
  model.setSelection({});
  // A call to click() presses the button without a mouse event, so it doesn't depend on where the
  // button lies. A disabled button would ignore it, and the status would not match.
  body->pasteButton()->click();
  EXPECT_EQ(model.status(), "Ajustes pegados en 1 foto");
}

// What a photographer met: "Copiar" looked ready with no photo to copy from. Disabled, it is
// dimmed, and the key does nothing either.
TEST(SettingsFooter, CopyIsDimmedWithoutAPhoto) {
  MainWindow::applyTheme();
  FooterShoot shoot;
  AppModel& model = *shoot.model;
  struct Case {
    const char* what;
    AppModel* model;
    bool photo;
  };
  const Case cases[] = {{"no photo", &model, false}, {"a photo", &model, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The optional is spelled out because an int and std::nullopt have no common type for the
    // conditional.
    c.model->setCurrent(c.photo ? std::optional<int>(shoot.index("a.dng")) : std::nullopt);
    // Each case builds its footer after the photo is set, which checks the starting state; the
    // footer after the loop checks that a living one follows the changes.
    SettingsFooter footer(*c.model);
    footer.resize(304, footer.sizeHint().height());
    footer.show();
    QApplication::processEvents();
    EXPECT_EQ(footer.copyButton()->isEnabled(), c.photo);
    const QImage shown = footer.grab().toImage();
    zuntest::keepCapture(shown, QString("settings-footer-copy-") + (c.photo ? "on" : "off"));
  }
  // Enabled again as soon as a photo is current.
  SettingsFooter footer(model);
  model.setCurrent(std::nullopt);
  EXPECT_FALSE(footer.copyButton()->isEnabled());
  model.setCurrent(shoot.index("b.dng"));
  EXPECT_TRUE(footer.copyButton()->isEnabled());
}
