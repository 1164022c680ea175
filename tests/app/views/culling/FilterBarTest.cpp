// The filter bar over a session of six photos, drawn offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "AppTestSupport.h"
#include "MainWindow.h"
#include "TestPhotos.h"
#include "theme/ZV.h"
#include "views/ContentView.h"
#include "views/culling/FilterBar.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 6;

// Six photos, the first four rated 5, chosen and labelled red, so that every criterion the
// bar sets leaves them all up to the person test.
struct Shoot {
  AppHome home;
  std::unique_ptr<AppModel> model;
  int personTests = 0;  // one per photo that reaches the person test, per applied filter

  Shoot() {
    const fs::path folder = home / "boda";
    fs::create_directories(folder);
    for (int i = 0; i < kPhotos; ++i) {
      char name[32], date[32];
      std::snprintf(name, sizeof name, "IMG_%d.CR2", i);
      // The last two in the same minute: one burst stack.
      std::snprintf(date, sizeof date, "2024:03:09 10:%02d:00", std::min(i, 4));
      TestCr2 photo;
      photo.date = date;
      photo.write(folder / name);
    }
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    hooks.photoHasPerson = [this](const std::string&, int64_t, bool) {
      ++personTests;
      return true;
    };
    model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
    EXPECT_TRUE(settle(*model));
    for (int i = 0; i < 4; ++i) {
      model->update(i, [](ZunCore::CatalogImage& r) {
        r.rating = 5;
        r.pick = "pick";
        r.label = "Red";
      });
    }
    EXPECT_TRUE(settle(*model));
  }
};

QImage shot(QWidget& widget, const char* name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, QString("%1").arg(name));
  return image;
}

QAbstractButton* button(FilterBar& bar, const QString& name) {
  auto* b = bar.findChild<QAbstractButton*>(name);
  EXPECT_NE(b, nullptr) << name.toStdString();
  return b;
}

QString text(FilterBar& bar, const char* name) {
  auto* label = bar.findChild<QLabel*>(name);
  return label ? label->text() : QString("(no label)");
}

QColor textColour(FilterBar& bar, const char* name) {
  auto* label = bar.findChild<QLabel*>(name);
  return label ? label->palette().color(QPalette::WindowText) : QColor();
}

// The colour at the centre of a child, in the bar's grab.
QColor centreOf(const QImage& image, QWidget* child) {
  const QPoint c = child->mapTo(child->window(), child->rect().center());
  return image.pixelColor(c);
}

bool near(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The controls on screen, and the separators: nothing on top of anything else, all within
// the bar's padding, and every text whole.
void expectLaidOut(FilterBar& bar) {
  std::vector<std::pair<QWidget*, QRect>> shown;
  for (QWidget* w : bar.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&bar) || !w->findChildren<QWidget*>().isEmpty()) continue;
    shown.push_back({w, QRect(w->mapTo(&bar, QPoint(0, 0)), w->size())});
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& [w, r] = shown[i];
    const std::string name = w->objectName().toStdString();
    EXPECT_GE(r.left(), FilterBar::kPadding) << name;
    EXPECT_LE(r.right(), bar.width() - 1 - FilterBar::kPadding) << name;
    EXPECT_GE(r.top(), 0) << name;
    EXPECT_LE(r.bottom(), FilterBar::kHeight - 1) << name;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const QMargins m = label->contentsMargins();
      EXPECT_GE(label->width(),
                label->fontMetrics().horizontalAdvance(label->text()) + m.left() + m.right())
          << name;
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_GE(b->width(), b->sizeHint().width()) << name;
    }
    for (size_t j = i + 1; j < shown.size(); ++j) {
      EXPECT_FALSE(r.intersects(shown[j].second))
          << name << " and " << shown[j].first->objectName().toStdString();
    }
  }
}

}  // namespace

TEST(FilterBar, EveryClickMakesOneAssignmentAndTheBarFollows) {
  Shoot s;
  AppModel& model = *s.model;
  // A person chosen in the sidebar: every applied filter then asks the faces hook once per
  // photo that passed the bar's criteria, which counts the runs of the filter.
  Filter start;
  start.person = 7;
  model.setFilter(start);
  FilterBar bar(model);
  bar.resize(1100, FilterBar::kHeight);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

  struct Step {
    const char* control;
    std::function<void(Filter&)> expect;
    int passing;  // photos that reach the person test afterwards
  };
  const std::vector<Step> steps{
      {"star3", [](Filter& f) { f.minStars = 3; }, 4},
      {"star5", [](Filter& f) { f.minStars = 5; }, 4},
      {"star5", [](Filter& f) { f.minStars = 0; }, kPhotos},
      {"picksOnly", [](Filter& f) { f.picksOnly = true; }, 4},
      {"hideRejected", [](Filter& f) { f.hideRejected = true; }, 4},
      {"picksOnly", [](Filter& f) { f.picksOnly = false; }, kPhotos},
      {"label-Red", [](Filter& f) { f.label = "Red"; }, 4},
      {"label-Yellow", [](Filter& f) { f.label = "Yellow"; }, 0},
      {"label-Yellow", [](Filter& f) { f.label.reset(); }, kPhotos},
  };
  Filter expected = start;
  for (const Step& step : steps) {
    int assignments = 0;
    const auto counting =
        QObject::connect(&model, &AppModel::filterChanged, [&] { ++assignments; });
    s.personTests = 0;
    QTest::mouseClick(button(bar, step.control), Qt::LeftButton);
    QObject::disconnect(counting);
    step.expect(expected);
    EXPECT_EQ(model.filter(), expected) << step.control;
    EXPECT_EQ(assignments, 1) << step.control;
    EXPECT_EQ(s.personTests, step.passing) << step.control << ": the filter ran once";
  }

  // "Quitar filtro" clears everything, the person and includePossible too.
  Filter all;
  all.minStars = 3;
  all.serial = "X1";
  all.includePossible = true;
  model.setFilter(all);
  int assignments = 0;
  QObject::connect(&model, &AppModel::filterChanged, [&] { ++assignments; });
  QTest::mouseClick(button(bar, "clear"), Qt::LeftButton);
  EXPECT_EQ(model.filter(), Filter{});
  EXPECT_EQ(assignments, 1);
  EXPECT_TRUE(button(bar, "clear")->isHidden());
}

TEST(FilterBar, TextsAndColoursFollowWhetherTheFilterIsActive) {
  Shoot s;
  AppModel& model = *s.model;
  FilterBar bar(model);
  bar.resize(1100, FilterBar::kHeight);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

  struct Case {
    const char* what;
    std::function<void(Filter&)> set;
    bool active;
    QString threshold;
    QString count;
  };
  const std::vector<Case> cases{
      {"nothing set", [](Filter&) {}, false, "todas", "6 fotos"},
      {"only includePossible", [](Filter& f) { f.includePossible = true; }, false, "todas",
       "6 fotos"},
      {"three stars", [](Filter& f) { f.minStars = 3; }, true, "3 o más", "4 de 6"},
      {"a camera from the sidebar", [](Filter& f) { f.serial = "nadie"; }, true, "todas", "0 de 6"},
      {"a lens from the sidebar", [](Filter& f) { f.lens = "EF24-70mm f/2.8L II USM"; }, true,
       "todas", "6 de 6"},
  };
  for (const Case& c : cases) {
    Filter f;
    c.set(f);
    model.setFilter(f);
    EXPECT_EQ(text(bar, "threshold"), c.threshold) << c.what;
    EXPECT_EQ(text(bar, "count"), c.count) << c.what;
    EXPECT_EQ(textColour(bar, "title"), c.active ? ZV::accent() : ZV::inkMuted()) << c.what;
    EXPECT_EQ(textColour(bar, "count"), c.active ? ZV::inkStrong() : ZV::inkMuted()) << c.what;
    EXPECT_EQ(button(bar, "clear")->isVisible(), c.active) << c.what;
  }

  // Folded stacks hide a cell: the inactive count still names every photo, an active one the
  // cells shown.
  model.setFilter(Filter{});
  model.setCollapseStacks(true);
  ASSERT_EQ(model.visible().size(), size_t(kPhotos - 1));
  EXPECT_EQ(text(bar, "count"), "6 fotos");
  Filter noRejects;
  noRejects.hideRejected = true;
  model.setFilter(noRejects);
  EXPECT_EQ(text(bar, "count"), "5 de 6");

  EXPECT_EQ(text(bar, "title"), "Filtro");

  // Help texts name the keys.
  EXPECT_EQ(button(bar, "star1")->toolTip(), "1 estrella o más");
  EXPECT_EQ(button(bar, "star2")->toolTip(), "2 estrellas o más");
  EXPECT_EQ(button(bar, "picksOnly")->toolTip(), "Solo las elegidas (P)");
  EXPECT_EQ(button(bar, "hideRejected")->toolTip(), "Ocultar las rechazadas (X)");
  EXPECT_EQ(button(bar, "label-Purple")->toolTip(), "Etiqueta: Violeta");
  EXPECT_EQ(button(bar, "hide")->toolTip(),
            "Ocultar la barra de filtros ( ⇧F ). Vuelve con el botón de filtros de arriba.");
}

TEST(FilterBar, DrawsItsControlsAtTheirSizes) {
  Shoot s;
  AppModel& model = *s.model;
  FilterBar bar(model);
  bar.resize(1100, FilterBar::kHeight);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  EXPECT_EQ(bar.height(), 34);
  EXPECT_EQ(button(bar, "star1")->size(), QSize(26, 26));
  EXPECT_EQ(button(bar, "label-Red")->size(), QSize(24, 26));
  EXPECT_EQ(button(bar, "picksOnly")->height(), 22);
  EXPECT_EQ(button(bar, "hide")->size(), QSize(22, 22));
  // Stars 1 px apart, labels 2 px apart, groups 14 px apart, 12 px in from the left.
  EXPECT_EQ(button(bar, "star2")->x() - button(bar, "star1")->geometry().right(), 2);
  EXPECT_EQ(button(bar, "label-Yellow")->x() - button(bar, "label-Red")->geometry().right(), 3);
  EXPECT_EQ(bar.findChild<QLabel*>("title")->x(), 12);
  // The hide button ends 12 px before the bar's right edge.
  EXPECT_EQ(bar.width() - 1 - button(bar, "hide")->geometry().right(), 12);

  const QImage off = shot(bar, "filterbar-off");
  EXPECT_EQ(off.pixelColor(2, 2), ZV::surface0());
  EXPECT_TRUE(near(centreOf(off, button(bar, "label-Red")), ZV::labelColors().at("Red")));

  Filter f;
  f.minStars = 3;
  f.picksOnly = true;
  f.label = "Green";
  model.setFilter(f);
  const QImage on = shot(bar, "filterbar-on");
  // Lit stars in the accent, the chip on the accent fill, a ring around the chosen label.
  EXPECT_TRUE(near(centreOf(on, button(bar, "star3")), ZV::accent()));
  EXPECT_FALSE(near(centreOf(on, button(bar, "star4")), ZV::accent()));
  QAbstractButton* chip = button(bar, "picksOnly");
  EXPECT_EQ(on.pixelColor(chip->mapTo(&bar, QPoint(chip->width() - 3, 11))), ZV::accent());
  QAbstractButton* green = button(bar, "label-Green");
  const QPoint ring = green->mapTo(&bar, QPoint(green->width() / 2 + 9, green->height() / 2));
  EXPECT_TRUE(near(on.pixelColor(ring), ZV::inkStrong(), 60));
  QAbstractButton* red = button(bar, "label-Red");
  const QPoint noRing = red->mapTo(&bar, QPoint(red->width() / 2 + 9, red->height() / 2));
  EXPECT_EQ(on.pixelColor(noRing), ZV::surface0());
}

TEST(FilterBar, NarrowBarsGiveUpControlsInAFixedOrderAndNeverOverlap) {
  Shoot s;
  AppModel& model = *s.model;
  FilterBar bar(model);
  bar.resize(1300, FilterBar::kHeight);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

  // What a photographer misses least goes first.
  const QStringList order{"title",     "threshold", "labels", "hideRejected",
                          "picksOnly", "count",     "clear",  "stars"};
  // The bar's share of the narrowest window (1100 less both side columns and their rules),
  // of it without one column or the other, the whole of it, then wider windows.
  const std::vector<int> widths{546, 600, 650, 700, 750, 795, 851, 900, 1000, 1100, 1300};
  for (const bool active : {false, true}) {
    Filter f;
    if (active) {
      f.minStars = 3;
      f.hideRejected = true;
    }
    model.setFilter(f);
    int lastGivenUp = int(order.size());
    for (const int width : widths) {
      SCOPED_TRACE((active ? "active at " : "inactive at ") + std::to_string(width));
      bar.resize(width, FilterBar::kHeight);
      processEvents();

      expectLaidOut(bar);
      EXPECT_TRUE(button(bar, "hide")->isVisible());

      // The controls given up are the first ones of the order ("Quitar filtro" is only there
      // with an active filter), and a wider bar never gives up more.
      int givenUp = 0;
      bool rest = false;
      for (const QString& name : order) {
        if (name == "clear" && !active) continue;
        auto* w = bar.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        if (w->isVisible()) {
          rest = true;
        } else {
          EXPECT_FALSE(rest) << name.toStdString() << " is given up before one earlier";
          ++givenUp;
        }
      }
      EXPECT_LE(givenUp, lastGivenUp);
      lastGivenUp = givenUp;
      if (width == widths.front()) {
        EXPECT_GE(givenUp, 3) << "the narrowest bar gives up some";
      }
      if (width == widths.back()) {
        EXPECT_EQ(givenUp, 0) << "the widest bar has all";
      }
    }
    bar.resize(widths.front(), FilterBar::kHeight);
    processEvents();
    shot(bar, active ? "filterbar-546-active" : "filterbar-546");
  }
  bar.resize(widths.back(), FilterBar::kHeight);
  processEvents();
  shot(bar, "filterbar-1300-active");
}

TEST(FilterBar, FitsTheNarrowestWindow) {
  Shoot s;
  Filter f;
  f.minStars = 3;
  f.picksOnly = true;
  s.model->setFilter(f);
  MainWindow window(*s.model);
  window.resize(1100, 700);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  processEvents();
  FilterBar* bar = window.content()->filterBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->width(), 546);
  expectLaidOut(*bar);
  for (const char* name : {"star1", "star5", "picksOnly", "clear", "hide"}) {
    EXPECT_TRUE(button(*bar, name)->isVisible()) << name;
  }
}

TEST(FilterBar, TheHideButtonHidesTheBarForGood) {
  Shoot s;
  FilterBar bar(*s.model);
  bar.resize(1100, FilterBar::kHeight);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QTest::mouseClick(button(bar, "hide"), Qt::LeftButton);
  EXPECT_FALSE(s.model->showFilterBar());
  const QSettings stored(QString::fromStdString(s.home.settingsFile().string()),
                         QSettings::IniFormat);
  EXPECT_EQ(stored.value("showFilterBar").toString(), "false");
}
