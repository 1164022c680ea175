// The develop inspector never grows past its column: whatever a section shows (the before view's
// button, a crop's size, the history, layers, a recipe being edited, the colour ranges the
// harmony assistant wrote), every control of it lies inside the scroll view's width, so nothing
// on its right edge is cut, and every one-line text shows whole or ends in "…". Walked on a real
// camera file in the window, at the default window size and at a small one. The paste-groups
// popover of the same inspector opens on the screen, and "Pegar" waits for copied settings.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Fixtures.h"
#include "develop/DevelopModel.h"
#include "model/KeyPress.h"
#include "views/ContentView.h"
#include "views/develop/ColorEditorPanel.h"
#include "views/develop/DevelopActions.h"
#include "views/develop/DevelopPanel.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVSection.h"

using namespace zuntest;
namespace fs = std::filesystem;
using ZunCore::Layer;

namespace {

// A shoot of one real camera file, developed in the window.
struct InspectorShoot {
  AppHome home;
  TempDir dir;
  fs::path folder = dir / "sesion";
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ContentView> view;

  explicit InspectorShoot(QSize size) {
    fs::create_directories(folder);
    linkFixture("raw/canon-eos-30d_IMG_5952.CR2", folder / "IMG_5952.CR2");
    model = startWithoutPasses(folder);
    view = std::make_unique<ContentView>(*model);
    view->resize(size);
    view->show();
  }
  DevelopModel& dev() { return model->develop(); }
  DevelopPanel& panel() { return *view->developPanel(); }
  QScrollArea& scroll() { return *view->developScroll(); }

  bool developed() {
    model->setCurrent(indexOf(*model, "IMG_5952.CR2"));
    KeyPress r;
    r.chars = "r";
    return model->handleKey(r) && settled();
  }
  bool settled() {
    const bool done = waitUntil([&] {
      return dev().texture() && !dev().loading() && !dev().rendering() && !dev().isPlaceholder() &&
             !dev().masksBusy();
    });
    processEvents();
    return done;
  }
  void editWith(const std::function<void(ZunCore::Edit&)>& change) {
    ZunCore::Edit e = dev().edit();
    change(e);
    dev().setEdit(e);
  }
};

QString describeWidget(const QWidget* w) {
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
  return QString("%1 «%2»").arg(w->metaObject()->className(), text.left(40));
}

// The visible widgets of the inspector that reach past either side of its column, named by the
// innermost ones (their containers are cut with them).
std::vector<std::string> inspectorOverflow(QScrollArea& scroll) {
  QWidget* viewport = scroll.viewport();
  QWidget* panel = scroll.widget();
  std::vector<QWidget*> cut;
  const auto check = [&](QWidget* w) {
    const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
    if (r.left() < 0 || r.right() >= viewport->width()) cut.push_back(w);
  };
  check(panel);
  for (QWidget* w : panel->findChildren<QWidget*>()) {
    if (!w->isWindow() && w->isVisibleTo(panel)) check(w);
  }
  std::vector<std::string> out;
  for (QWidget* w : cut) {
    const bool inner = std::none_of(cut.begin(), cut.end(), [w](QWidget* other) {
      return other != w && w->isAncestorOf(other);
    });
    if (!inner) continue;
    const QPoint at = w->mapTo(viewport, QPoint(0, 0));
    out.push_back(QString("%1 lies at x %2 … %3, past the column's %4 px")
                      .arg(describeWidget(w))
                      .arg(at.x())
                      .arg(at.x() + w->width() - 1)
                      .arg(viewport->width())
                      .toStdString());
  }
  return out;
}

// The one-line texts of `panel` narrower than their text, but for the names that are meant to
// end in "…" in a narrow row.
std::vector<std::string> cutTexts(QWidget& panel) {
  std::vector<std::string> out;
  for (const QLabel* label : panel.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&panel) || label->wordWrap() || label->text().isEmpty()) continue;
    if (dynamic_cast<const ElidingLabel*>(label)) continue;
    const int needs = label->fontMetrics().horizontalAdvance(label->text());
    if (label->contentsRect().width() < needs) {
      out.push_back(QString("«%1» shows %2 of its %3 px")
                        .arg(label->text())
                        .arg(label->contentsRect().width())
                        .arg(needs)
                        .toStdString());
    }
  }
  return out;
}

// The section titles that do not show whole: a header gives its trailing text a line of its own
// before its title gives way.
std::vector<std::string> cutTitles(DevelopPanel& panel) {
  std::vector<std::string> out;
  for (const ZVSection* section : panel.findChildren<ZVSection*>()) {
    const QWidget* title = section->titleButton();
    if (title->width() < title->sizeHint().width()) {
      out.push_back(QString("the title of «%1» shows %2 of its %3 px")
                        .arg(section->key())
                        .arg(title->width())
                        .arg(title->sizeHint().width())
                        .toStdString());
    }
  }
  return out;
}

// The section body's panel of type T; null while its section is closed.
template <typename T>
T* bodyOf(DevelopPanel& panel, const char* key) {
  QWidget* body = panel.section(key)->body();
  return body ? body->findChild<T*>() : nullptr;
}

}  // namespace

TEST(InspectorWidth, EveryStateOfTheInspectorStaysInsideItsColumn) {
  ZUN_REQUIRE_FIXTURES();
  // One after the other, each adding to what the inspector already shows.
  struct Step {
    const char* name;
    std::function<void(InspectorShoot&)> enter;
    std::function<void(InspectorShoot&)> check;
  };
  const std::vector<Step> steps = {
      {"abierto", [](InspectorShoot&) {}, {}},
      {"despues", [](InspectorShoot& s) { s.dev().setShowBefore(true); },
       [](InspectorShoot& s) {
         EXPECT_EQ(s.panel().actionsBody()->beforeAfterButton()->text(),
                   QString::fromUtf8("Después"));
       }},
      {"recorte",
       [](InspectorShoot& s) {
         s.editWith([](ZunCore::Edit& e) {
           e.cropX = 0.05;
           e.cropW = 0.9;
           e.cropH = 0.8;
           e.rotation = 2.5;
         });
       },
       [](InspectorShoot& s) {
         // The crop's size in its header, whole (cutTexts checks its width).
         const auto* size = s.panel().section("recorte")->header()->findChild<QLabel*>();
         ASSERT_TRUE(size);
         EXPECT_TRUE(size->isVisibleTo(&s.panel()));
         EXPECT_TRUE(size->text().contains(QString::fromUtf8(" × "))) << size->text().toStdString();
       }},
      {"historial",
       [](InspectorShoot& s) {
         // With the crop's steps in it.
         EXPECT_TRUE(waitUntil([&] { return s.dev().history().size() > 1; }));
         QTest::mouseClick(s.panel().section("historial")->titleButton(), Qt::LeftButton);
       },
       {}},
      {"capa-radial", [](InspectorShoot& s) { s.dev().addLayer(Layer::Kind::radial); }, {}},
      {"capa-pincel", [](InspectorShoot& s) { s.dev().addLayer(Layer::Kind::brush); }, {}},
      {"capa-color", [](InspectorShoot& s) { s.dev().addLayer(Layer::Kind::color); }, {}},
      {"capa-personas", [](InspectorShoot& s) { s.dev().addLayer(Layer::Kind::persons); }, {}},
      {"receta",
       [](InspectorShoot& s) { s.model->setSelectedRecipe(s.model->recipes().front().id); },
       {}},
      {"receta-smugmug",
       [](InspectorShoot& s) {
         auto list = s.model->recipes();
         for (auto& r : list) {
           if (r.id == *s.model->selectedRecipe()) {
             r.destination = ZunCore::ExportRecipe::Destination::smugmug;
           }
         }
         s.model->setRecipes(list);
       },
       {}},
      {"armonia",
       [](InspectorShoot& s) {
         // A blue the harmony assistant muted, selected in the colour editor.
         s.editWith([](ZunCore::Edit& e) {
           ZunCore::ColorRange range(258);
           range.origin = "armonia";
           range.sat = -65;
           e.colorRanges.push_back(range);
         });
         s.dev().setSelectedRange(s.dev().edit().colorRanges.back().id);
       },
       [](InspectorShoot& s) {
         auto* editor = bodyOf<ColorEditorPanel>(s.panel(), "coloreditor");
         ASSERT_TRUE(editor);
         ASSERT_EQ(editor->rowCount(), 1);
         const auto* title = editor->row(0)->findChild<ElidingLabel*>();
         ASSERT_TRUE(title);
         EXPECT_EQ(title->text(), hueTitle(258));
         EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()))
             << "the row's title shows whole";
       }},
  };

  for (const QSize size : {QSize(1440, 900), QSize(1100, 700)}) {
    SCOPED_TRACE(std::to_string(size.width()) + " × " + std::to_string(size.height()));
    InspectorShoot s(size);
    ASSERT_TRUE(s.developed());
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.enter(s);
      ASSERT_TRUE(s.settled());
      for (const std::string& cut : inspectorOverflow(s.scroll())) ADD_FAILURE() << cut;
      EXPECT_EQ(s.panel().width(), s.scroll().viewport()->width());
      for (const std::string& cut : cutTexts(s.panel())) ADD_FAILURE() << cut;
      for (const std::string& cut : cutTitles(s.panel())) ADD_FAILURE() << cut;
      if (step.check) step.check(s);
      // The whole column, in pieces a screen high, as the scroll view shows it.
      const int w = s.scroll().viewport()->width();
      for (int top = 0, part = 1; top < s.panel().height(); top += 900, ++part) {
        zuntest::keepCapture(
            s.panel().grab(QRect(0, top, w, std::min(900, s.panel().height() - top))),
            QString("inspector-%1x%2-%3-%4")
                .arg(size.width())
                .arg(size.height())
                .arg(step.name)
                .arg(part));
      }
    }
  }
}

TEST(InspectorWidth, PasteWaitsForSettingsAndItsGroupsOpenOnTheScreen) {
  ZUN_REQUIRE_FIXTURES();
  // The window filling the screen, as a maximised one does: the inspector's lower sections,
  // "Copiar, pegar y comparar" among them, sit near the screen's bottom edge.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  InspectorShoot s(screen.size());
  s.view->move(screen.topLeft());
  ASSERT_TRUE(s.developed());
  DevelopActions* actions = s.panel().actionsBody();
  ASSERT_TRUE(actions);
  s.scroll().ensureWidgetVisible(actions->groupsButton(), 0, 0);
  processEvents();

  EXPECT_FALSE(actions->pasteButton()->isEnabled()) << "nothing copied yet";
  s.model->copyEdit();
  EXPECT_TRUE(actions->pasteButton()->isEnabled());

  QTest::mouseClick(actions->groupsButton(), Qt::LeftButton);
  PasteGroupsPopover* popover = actions->popover();
  ASSERT_TRUE(popover && popover->isVisible());
  const QRect button(actions->groupsButton()->mapToGlobal(QPoint(0, 0)),
                     actions->groupsButton()->size());
  ASSERT_GT(button.bottom() + popover->height(), screen.bottom()) << "no room below the button";
  EXPECT_TRUE(screen.contains(popover->frameGeometry()))
      << "at " << popover->x() << ", " << popover->y() << " on a screen of " << screen.width()
      << " × " << screen.height();
  zuntest::keepCapture(popover->grab(), "inspector-paste-groups");
}
