// The wheel over the inspector scrolls it, wherever the pointer is: a picker or a slider under
// the pointer takes the wheel only while it has the keyboard focus, so scrolling past the
// recipe's "Destino" can never turn a disk recipe into a SmugMug one (and save it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>

#include "AppTestSupport.h"
#include "develop/DevelopModel.h"
#include "develop/DevelopTestSupport.h"
#include "export/ExportRecipes.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/OverlayScrollBar.h"
#include "views/develop/DevelopPanel.h"
#include "views/develop/sections/ProfileSection.h"
#include "views/develop/sections/RecipeSection.h"
#include "views/kit/PanelPicker.h"
#include "views/kit/WheelGuard.h"
#include "views/kit/ZVSection.h"
#include "views/kit/ZVSlider.h"

namespace {

using zuntest::PanelDesk;

// One notch of the wheel over `at` (in `top`'s coordinates), delivered as the platform
// delivers it: to the widget under the pointer, then to each parent in turn for as long as the
// one before leaves the event unaccepted. The widget that took it, or null.
QWidget* wheelNotch(QWidget* top, QPoint at, int angle = -120) {
  QWidget* w = top->childAt(at);
  if (!w) w = top;
  QPointF local = w->mapFrom(top, QPointF(at));
  while (w) {
    QWheelEvent e(local, w->mapToGlobal(local), QPoint(), QPoint(0, angle), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    const bool handled = QApplication::sendEvent(w, &e);
    if (handled && e.isAccepted()) return w;
    if (w->isWindow()) return nullptr;
    local = w->mapToParent(local);
    w = w->parentWidget();
  }
  return nullptr;
}

// The inspector as the window's right column holds it: a scroll view the column's width.
struct WheelInspector {
  PanelDesk desk;
  QScrollArea scroll;
  DevelopPanel* panel = nullptr;

  WheelInspector() {
    // A recipe open in the editor, so its "Destino" picker is there.
    desk.app->setSelectedRecipe(desk.app->recipes().front().id);
    scroll.setWidgetResizable(true);
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel = new DevelopPanel(*desk.app, desk.dev(), desk.defaults);
    scroll.setWidget(panel);
    new OverlayScrollBar(&scroll, Qt::Vertical);
    scroll.resize(304, 700);
    scroll.show();
  }
  // `w` scrolled into the middle of the view; its centre in the scroll view's coordinates.
  QPoint centreOf(QWidget* w) {
    scroll.ensureWidgetVisible(w, 0, scroll.viewport()->height() / 2);
    zuntest::processEvents();
    return w->mapTo(&scroll, w->rect().center());
  }
  int scrolled() const { return scroll.verticalScrollBar()->value(); }
};

std::string fileText(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = zuntest::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(InspectorWheel, OverAPickerOrASliderTheWheelScrollsThePanelAndChangesNothing) {
  WheelInspector s;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.scroll));
  auto* recipe = s.panel->section("receta")->body()->findChild<RecipeSection*>();
  auto* profile = s.panel->section("perfil")->body()->findChild<ProfileSection*>();
  ASSERT_TRUE(recipe && profile);
  QComboBox* destination = recipe->destinationPicker();
  ASSERT_TRUE(destination->isVisible());
  ZVSlider* exposure = nullptr;
  for (ZVSlider* slider : s.panel->findChildren<ZVSlider*>()) {
    if (slider->label() == QString::fromUtf8("Exposición")) exposure = slider;
  }
  ASSERT_TRUE(exposure);

  const std::filesystem::path file = ZunCore::ExportRecipes::fileURL();
  s.desk.app->setRecipes(s.desk.app->recipes());  // the file as the list stands
  const std::string stored = fileText(file);
  const auto recipes = s.desk.app->recipes();
  const ZunCore::Edit edit = s.desk.dev().edit();

  struct Case {
    const char* name;
    QWidget* control;
  };
  const Case cases[] = {{"the recipe's destination", destination},
                        {"the camera profile", profile->profilePicker()},
                        {"the creative look", profile->lookPicker()},
                        {"the exposure slider", exposure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPoint at = s.centreOf(c.control);
    ASSERT_EQ(s.scroll.childAt(at), c.control);
    const int before = s.scrolled();
    const int index = destination->currentIndex();
    for (const int angle : {-120, 120, -120}) {
      EXPECT_EQ(wheelNotch(&s.scroll, at, angle), s.scroll.viewport());
    }
    EXPECT_NE(s.scrolled(), before) << "the panel scrolls";
    EXPECT_EQ(destination->currentIndex(), index);
    EXPECT_EQ(s.desk.app->recipes(), recipes);
    EXPECT_EQ(s.desk.dev().edit(), edit);
    EXPECT_EQ(fileText(file), stored);
  }
}

TEST(InspectorWheel, APickerTakesTheWheelOnlyWhileFocused) {
  // The kit's guard on controls that may take the focus: the wheel picks only once the control
  // has it (the panels' own pickers never take it, so there the wheel always scrolls).
  QScrollArea scroll;
  auto* content = new QWidget;
  content->setFixedSize(200, 2000);
  auto* box = new QComboBox(content);
  box->addItems({"uno", "dos", "tres"});
  box->setCurrentIndex(1);
  box->move(10, 20);
  auto* spin = new QSpinBox(content);
  spin->setValue(5);
  spin->move(10, 80);
  ASSERT_EQ(spin->focusPolicy(), Qt::WheelFocus);
  for (QWidget* control : {static_cast<QWidget*>(box), static_cast<QWidget*>(spin)}) {
    wheelOnlyWhenFocused(control);
  }
  // A wheel would give it the focus on the way: a click or a key must do that instead.
  EXPECT_EQ(spin->focusPolicy(), Qt::StrongFocus);
  // The keyboard focus is elsewhere, in a text field.
  auto* field = new QLineEdit(content);
  field->move(10, 200);
  scroll.setWidget(content);
  scroll.resize(220, 300);
  scroll.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
  scroll.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&scroll));
  field->setFocus();
  ASSERT_FALSE(box->hasFocus());

  const QPoint overBox = box->mapTo(&scroll, box->rect().center());
  const QPoint overSpin = spin->mapTo(&scroll, spin->rect().center());
  EXPECT_EQ(wheelNotch(&scroll, overBox), scroll.viewport());
  EXPECT_EQ(wheelNotch(&scroll, overSpin), scroll.viewport());
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(spin->value(), 5);
  EXPECT_GT(scroll.verticalScrollBar()->value(), 0);

  scroll.verticalScrollBar()->setValue(0);
  box->setFocusPolicy(Qt::StrongFocus);
  box->setFocus();
  ASSERT_TRUE(box->hasFocus());
  EXPECT_EQ(wheelNotch(&scroll, overBox), box);
  EXPECT_EQ(box->currentIndex(), 2);
  EXPECT_EQ(scroll.verticalScrollBar()->value(), 0);

  // The panels' picker never takes the focus, so never the wheel.
  QComboBox* picker = panelPicker(content);
  EXPECT_EQ(picker->focusPolicy(), Qt::NoFocus);
  picker->addItems({"Carpeta en disco", "SmugMug"});
  picker->move(10, 140);
  picker->show();
  const QPoint overPicker = picker->mapTo(&scroll, picker->rect().center());
  EXPECT_EQ(wheelNotch(&scroll, overPicker), scroll.viewport());
  EXPECT_EQ(picker->currentIndex(), 0);
}
