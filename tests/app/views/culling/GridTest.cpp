// The thumbnail grid, its cells and the marks badge, drawn offscreen.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

#include "TestPhotos.h"
#include "ThumbTestSupport.h"
#include "model/ThumbnailService.h"
#include "theme/ZV.h"
#include "views/culling/GridView.h"
#include "views/culling/MarksBadge.h"
#include "views/culling/ThumbnailCell.h"

namespace fs = std::filesystem;
using thumbtest::Gate;
using thumbtest::near;
using ZunCore::CatalogImage;
using ZunCore::PhotoAnalysis;
using Item = MarksBadge::Item;

namespace {

// A session folder of photos and a model on it, with the background analysis kept out of the
// way; the grid gets a loader and service of its own so the test controls the decodes.
struct Grid {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  Gate gate;
  ZunCore::ThumbnailLoader loader{{}, gate.decode()};
  std::shared_ptr<ThumbnailService> service = std::make_shared<ThumbnailService>(loader);
  bool command = false, shift = false;
  int prefetches = 0, resigned = 0;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<GridView> view;

  explicit Grid(bool open = true) : gate(open) {}
  // Nothing held when the service goes, even after a failed step.
  ~Grid() { gate.open(); }

  // Opens the folder once it holds the photos.
  void start() {
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    hooks.prefetch = [this] { ++prefetches; };
    hooks.clearFirstResponder = [this] { ++resigned; };
    hooks.commandHeld = [this] { return command; };
    hooks.shiftHeld = [this] { return shift; };
    model = zuntest::startModel({QString::fromStdString(dir.path().string())}, std::move(hooks));
    // Thousands of files take a while to import on a busy machine with the sanitizers.
    bool settled = false;
    for (int wait = 0; wait < 6 && !settled; ++wait) settled = zuntest::settle(*model);
    ASSERT_TRUE(settled);
    view = std::make_unique<GridView>(*model, service);
  }
  void show(QSize size) { thumbtest::showExposed(*view, size); }
  QWidget* viewport() const { return view->viewport(); }
  int at(int position) const { return model->visible()[size_t(position)]; }
  QPointF centre(int position) const { return view->cellRect(at(position)).center(); }
  // Waits until every cell on screen shows a thumbnail.
  bool loaded() {
    return zuntest::waitUntil([&] {
      for (int i : model->visible()) {
        const QRectF r = view->cellRect(i);
        if (r.bottom() < 0 || r.top() > viewport()->height()) continue;
        if (view->lookOf(i).image.isNull()) return false;
      }
      return true;
    });
  }
};

QColor over(const QColor& ink, double opacity, const QColor& under) {
  return QColor(int(std::lround(ink.red() * opacity + under.red() * (1 - opacity))),
                int(std::lround(ink.green() * opacity + under.green() * (1 - opacity))),
                int(std::lround(ink.blue() * opacity + under.blue() * (1 - opacity))));
}

}  // namespace

// --- Columns and geometry -------------------------------------------------------------------

TEST(GridView, ColumnsForAWidth) {
  struct Case {
    qreal width, thumbSize;
    int columns;
  };
  for (const Case& c : {Case{1000, 200, 4}, Case{1038, 200, 5}, Case{1037, 200, 4},
                        Case{213, 200, 1}, Case{100, 200, 1}, Case{0, 200, 1}, Case{420, 200, 2},
                        Case{800, 110, 6}, Case{1440, 520, 2}}) {
    EXPECT_EQ(GridView::columnsFor(c.width, c.thumbSize), c.columns)
        << c.width << " at " << c.thumbSize;
  }
}

TEST(ThumbnailCell, GeometryForACellWidth) {
  struct Case {
    qreal s, boxW, boxH, cellH;
  };
  for (const Case& c : {Case{200, 192, 128, 136}, Case{110, 102, 68, 76},
                        Case{520, 512, 512.0 * 2 / 3, 512.0 * 2 / 3 + 8}}) {
    EXPECT_EQ(ThumbnailCell::box(c.s), QRectF(4, 4, c.boxW, c.boxH)) << c.s;
    EXPECT_EQ(ThumbnailCell::size(c.s), QSizeF(c.s, c.cellH)) << c.s;
  }
  EXPECT_NEAR(ThumbnailCell::box(520).height(), 341.33, 0.01);
}

TEST(GridView, ReportsItsColumnsWhenShownAndWhenTheyChange) {
  Grid g;
  zuntest::TestCr2{}.write(g.dir / "IMG_1.CR2");
  g.start();
  ASSERT_EQ(g.model->columns(), 6);  // the model's own default until a grid is shown
  g.show({1000, 600});
  EXPECT_EQ(g.model->columns(), 4);

  QSignalSpy written(g.model.get(), &AppModel::columnsChanged);
  g.view->resize(1038, 600);
  EXPECT_EQ(g.model->columns(), 5);
  g.view->resize(1060, 600);  // still 5: nothing written
  EXPECT_EQ(written.count(), 1);
  g.model->setThumbSize(110);
  EXPECT_EQ(g.model->columns(), 9);  // (1060 − 8) / 116
  EXPECT_EQ(written.count(), 2);
}

TEST(GridView, CellsLieInCentredColumnsWithSixPointGaps) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 10);
  g.start();
  g.show({1000, 600});
  // Four columns of 200 with gaps of 6 and a padding of 6: 830 wide, centred in 1000.
  EXPECT_EQ(g.view->cellRect(g.at(0)), QRectF(91, 6, 200, 136));
  EXPECT_EQ(g.view->cellRect(g.at(1)), QRectF(297, 6, 200, 136));
  EXPECT_EQ(g.view->cellRect(g.at(5)), QRectF(297, 148, 200, 136));
  EXPECT_EQ(g.view->indexAt({100, 10}), g.at(0));
  EXPECT_EQ(g.view->indexAt({294, 10}), -1);  // in the gap

  g.model->setThumbSize(110);
  // Eight columns: 8 × 110 + 7 × 6 + 12 = 934, centred in 1000.
  EXPECT_EQ(g.view->columns(), 8);
  EXPECT_EQ(g.view->cellRect(g.at(0)), QRectF(39, 6, 110, 76));
  EXPECT_EQ(g.view->cellRect(g.at(8)), QRectF(39, 88, 110, 76));
}

// --- Drawing ---------------------------------------------------------------------------------

TEST(GridView, CurrentCellHasTheAccentOutlineSelectedCellsTheSelectedBackground) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 3);
  g.start();
  g.model->setCurrent(g.at(0));
  g.model->setSelection({g.at(0), g.at(1)});
  g.show({700, 300});
  ASSERT_TRUE(g.loaded());
  const QImage image = thumbtest::shot(*g.view, "grid-current");

  const auto pixel = [&](int position, qreal dx, qreal dy) {
    const QRectF r = g.view->cellRect(g.at(position));
    return image.pixelColor(int(r.left() + dx), int(r.top() + dy));
  };
  // Current: the outline on the cell's edge, the selected colour inside it.
  EXPECT_EQ(pixel(0, 0, 60), ZV::accent());
  EXPECT_EQ(pixel(0, 100, 0), ZV::accent());
  EXPECT_EQ(pixel(0, 199, 60), ZV::accent());
  EXPECT_EQ(pixel(0, 2, 60), ZV::selected());
  // Selected only: the colour without the outline; neither: the panel colour.
  EXPECT_EQ(pixel(1, 0, 60), ZV::selected());
  EXPECT_EQ(pixel(1, 2, 60), ZV::selected());
  EXPECT_EQ(pixel(2, 0, 60), ZV::surface1());
  EXPECT_EQ(pixel(2, 2, 60), ZV::surface1());
  // Between cells, the grid's background; in the box, the picture fitted (red top left).
  EXPECT_EQ(image.pixelColor(int(g.view->cellRect(g.at(0)).right()) + 3, 60), ZV::canvasIron());
  EXPECT_TRUE(near(pixel(2, 20, 20), QColor(255, 0, 0)));
}

TEST(GridView, RejectedPhotoIsDimmedAndCrossed) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 2);
  g.start();
  g.model->update(g.at(0), [](CatalogImage& r) { r.pick = "reject"; });
  g.show({500, 200});
  ASSERT_TRUE(g.loaded());
  const QImage image = thumbtest::shot(*g.view, "grid-reject");
  const QRectF rejected = g.view->cellRect(g.at(0));
  const QRectF kept = g.view->cellRect(g.at(1));

  // The picture at 35 % over the box's dark fill; the other photo at full strength.
  const QColor dimmed = over(QColor(255, 0, 0), 0.35, ZV::canvasDark());
  EXPECT_TRUE(near(image.pixelColor((rejected.topLeft() + QPointF(20, 20)).toPoint()), dimmed))
      << image.pixelColor((rejected.topLeft() + QPointF(20, 20)).toPoint()).name().toStdString();
  EXPECT_TRUE(near(image.pixelColor((kept.topLeft() + QPointF(20, 20)).toPoint()), Qt::red));
  // The large cross in the middle of the box, none on the other photo.
  const QPointF middle = ThumbnailCell::box(200).center();
  EXPECT_TRUE(near(image.pixelColor((rejected.topLeft() + middle).toPoint()), ZV::danger(), 30));
  EXPECT_FALSE(near(image.pixelColor((kept.topLeft() + middle).toPoint()), ZV::danger(), 30));
  // And the small cross in its badge.
  EXPECT_EQ(g.view->lookOf(g.at(0)).badge.items, std::vector<Item>{Item::reject});
  EXPECT_FALSE(g.view->lookOf(g.at(1)).badge.exists);
}

TEST(GridView, FirstPhotoOfABurstShowsTheStackSize) {
  Grid g;
  for (int k = 1; k <= 12; ++k) {
    zuntest::TestCr2{.serial = "031022"}.write(g.dir / ("IMG_" + std::to_string(k) + ".CR2"));
  }
  g.start();
  ASSERT_EQ(g.model->stackSize().size(), 1u);
  const int head = g.model->stackSize().begin()->first;
  ASSERT_EQ(g.model->stackSize().begin()->second, 12);
  g.show({900, 500});
  const QImage image = thumbtest::shot(*g.view, "grid-burst");

  EXPECT_EQ(g.view->lookOf(head).stack, 12);
  const QRectF cell = g.view->cellRect(head);
  const QRectF badge = ThumbnailCell::stackRect(200, 12);
  // In the box's top-right corner, 4 points in.
  EXPECT_EQ(badge.right(), ThumbnailCell::box(200).right() - 4);
  EXPECT_EQ(badge.top(), ThumbnailCell::box(200).top() + 4);
  EXPECT_EQ(g.view->helpAt(cell.topLeft() + badge.center()), "Ráfaga de 12 fotos");
  // Black at 0.45 over the box's dark fill at its corner.
  EXPECT_TRUE(
      near(image.pixelColor((cell.topLeft() + badge.topLeft() + QPointF(1.5, 1.5)).toPoint()),
           over(Qt::black, 0.45, ZV::canvasDark()), 3));
  for (int i = 0; i < 12; ++i) {
    if (i != head) {
      EXPECT_EQ(g.view->lookOf(i).stack, 0) << i;
    }
  }
  // Without a thumbnail (these files have none) the box shows the busy indicator.
  EXPECT_TRUE(g.view->lookOf(head).image.isNull());
}

// --- Marks badge -----------------------------------------------------------------------------

TEST(MarksBadge, ItemsFollowTheMarksInOrder) {
  struct Case {
    int64_t rating;
    std::optional<std::string> label, pick;
    MarksBadge::Warnings warnings;
    bool exists;
    std::vector<Item> items;
  };
  const std::vector<Case> cases{
      {0, {}, {}, {}, false, {}},
      {3, {}, {}, {}, true, {Item::stars}},
      {0, "Orange", {}, {}, true, {}},  // a word without a colour: an empty badge
      {0, {}, "maybe", {}, true, {}},
      {0, "Red", "pick", {}, true, {Item::label, Item::pick}},
      {5,
       "Blue",
       "reject",
       {true, true},
       true,
       {Item::eyes, Item::blur, Item::label, Item::stars, Item::reject}},
      {0, {}, {}, {false, true}, true, {Item::blur}},
  };
  for (const Case& c : cases) {
    CatalogImage image;
    image.rating = c.rating;
    image.label = c.label;
    image.pick = c.pick;
    const MarksBadge::Content content = MarksBadge::content(image, c.warnings);
    EXPECT_EQ(content.exists, c.exists) << c.rating << c.label.value_or("-");
    EXPECT_EQ(content.items, c.items) << c.rating << c.label.value_or("-");
    EXPECT_EQ(MarksBadge::sizeOf(content).isEmpty(), !c.exists);
  }
  CatalogImage red;
  red.label = "Red";
  EXPECT_EQ(MarksBadge::content(red, {}).labelColour, ZV::labelColors().at("Red"));
  EXPECT_EQ(MarksBadge::starsText(3), "★3");
  // An empty badge is its padding: 8 wide, 4 high.
  CatalogImage odd;
  odd.label = "Orange";
  EXPECT_EQ(MarksBadge::sizeOf(MarksBadge::content(odd, {})), QSizeF(8, 4));
}

TEST(MarksBadge, WarningsFromTheAnalysis) {
  struct Case {
    int64_t faces, eyesClosed;
    std::optional<double> sharpness;
    double largest;
    bool eyes, blur;
  };
  for (const Case& c : {Case{1, 0, 0.05, 0.10, false, true}, Case{1, 0, 0.05, 0.05, false, false},
                        Case{1, 0, {}, 0.10, false, false}, Case{1, 0, 0.08, 0.10, false, false},
                        Case{1, 0, 0.05, 0.06, false, false}, Case{0, 0, 0.05, 0.10, false, false},
                        Case{2, 2, 0.9, 0.2, true, false}, Case{1, 1, 0.01, 0.5, true, true}}) {
    CatalogImage image;
    image.path = "/s/IMG_1.CR2";
    std::map<std::string, PhotoAnalysis> analysis;
    analysis[image.path] = PhotoAnalysis{c.faces, c.eyesClosed, c.sharpness, c.largest, {}};
    const MarksBadge::Warnings w = MarksBadge::warnings(analysis, image);
    EXPECT_EQ(w.eyes, c.eyes) << c.faces << " " << c.largest;
    EXPECT_EQ(w.blur, c.blur) << c.faces << " " << c.largest;
  }
  CatalogImage other;
  other.path = "/s/IMG_2.CR2";
  EXPECT_EQ(MarksBadge::warnings({}, other), MarksBadge::Warnings{});
}

TEST(MarksBadge, HelpTextsAndTheWidgetThatTakesNoSpaceWithoutMarks) {
  const MarksBadge::Content both = MarksBadge::content(CatalogImage{}, {true, true});
  const std::vector<QRectF> rects = MarksBadge::itemRects(both);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].left(), 4);
  EXPECT_EQ(rects[1].left(), rects[0].right() + 3);
  EXPECT_EQ(MarksBadge::helpAt(both, rects[0].center()), "Ojos cerrados (sugerencia)");
  EXPECT_EQ(MarksBadge::helpAt(both, rects[1].center()), "Cara poco nítida (sugerencia)");

  zuntest::AppHome home;
  auto model = zuntest::startModel();
  MarksBadge badge(*model);
  EXPECT_EQ(badge.sizeHint(), QSize(0, 0));
  CatalogImage image;
  image.rating = 4;
  image.label = "Green";
  badge.setImage(image);
  EXPECT_GT(badge.width(), 20);
  EXPECT_GT(badge.height(), 8);
  badge.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&badge));
  const QImage shot = thumbtest::shot(badge, "marks-badge");
  const QRectF dot = MarksBadge::itemRects(badge.content())[0];
  EXPECT_TRUE(near(shot.pixelColor(dot.center().toPoint()), ZV::labelColors().at("Green"), 40));
}

TEST(GridView, BadgeShowsThePhotosMarksAndWarnings) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 2);
  g.start();
  g.model->update(g.at(0), [](CatalogImage& r) {
    r.rating = 3;
    r.label = "Red";
    r.pick = "pick";
  });
  std::map<std::string, PhotoAnalysis> analysis;
  analysis[g.model->images()[size_t(g.at(0))].path] = PhotoAnalysis{1, 2, 0.05, 0.1, {}};
  g.model->setAnalysis(analysis);
  g.show({500, 200});
  ASSERT_TRUE(g.loaded());
  const QImage image = thumbtest::shot(*g.view, "grid-badge");

  const ThumbnailCell::Look look = g.view->lookOf(g.at(0));
  EXPECT_EQ(look.badge.items,
            (std::vector<Item>{Item::eyes, Item::blur, Item::label, Item::stars, Item::pick}));
  const QRectF cell = g.view->cellRect(g.at(0));
  const QRectF badge = ThumbnailCell::badgeRect(200, look);
  // Bottom left of the box, 4 points in.
  EXPECT_EQ(badge.left(), 8);
  EXPECT_EQ(badge.bottom(), ThumbnailCell::box(200).bottom() - 4);
  const QRectF dot = MarksBadge::itemRects(look.badge)[2].translated(badge.topLeft());
  EXPECT_TRUE(near(image.pixelColor((cell.topLeft() + dot.center()).toPoint()),
                   ZV::labelColors().at("Red"), 40));
  const QRectF eyes = MarksBadge::itemRects(look.badge)[0].translated(badge.topLeft());
  EXPECT_EQ(g.view->helpAt(cell.topLeft() + eyes.center()), "Ojos cerrados (sugerencia)");
}

// --- Pointer -----------------------------------------------------------------------------------

TEST(GridView, ClicksGoToTheModelsSelectionWithCtrlAndShift) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 10);
  g.start();
  g.show({1000, 700});
  thumbtest::click(g.viewport(), g.centre(2));
  EXPECT_EQ(g.model->current(), g.at(2));
  EXPECT_TRUE(g.model->selection().empty());

  g.command = true;
  thumbtest::click(g.viewport(), g.centre(5));
  EXPECT_EQ(g.model->current(), g.at(5));
  EXPECT_EQ(g.model->selection(), (std::set<int>{g.at(2), g.at(5)}));

  g.command = false;
  g.shift = true;
  thumbtest::click(g.viewport(), g.centre(8));
  EXPECT_EQ(g.model->current(), g.at(8));
  EXPECT_EQ(g.model->selection(), (std::set<int>{g.at(2), g.at(5), g.at(6), g.at(7), g.at(8)}));

  g.shift = false;
  thumbtest::click(g.viewport(), g.centre(1));
  EXPECT_EQ(g.model->current(), g.at(1));
  EXPECT_TRUE(g.model->selection().empty());
  // A press on one cell and a release on another is no click.
  QTest::mousePress(g.viewport(), Qt::LeftButton, {}, g.centre(3).toPoint());
  QTest::mouseRelease(g.viewport(), Qt::LeftButton, {}, g.centre(4).toPoint());
  EXPECT_EQ(g.model->current(), g.at(1));
}

TEST(GridView, DoubleClickOpensThePhotoAloneInTheLoupe) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 10);
  g.start();
  g.show({1000, 700});
  g.model->setCurrent(g.at(0));
  g.model->setSelection({g.at(0), g.at(3), g.at(4)});
  const int prefetches = g.prefetches;
  thumbtest::doubleClick(g.viewport(), g.centre(3));
  EXPECT_EQ(g.model->mode(), AppModel::Mode::loupe);
  EXPECT_EQ(g.model->current(), g.at(3));
  EXPECT_TRUE(g.model->selection().empty());
  EXPECT_GT(g.prefetches, prefetches);
  EXPECT_GT(g.resigned, 0);
}

TEST(GridView, HoverShowsTurnButtonsThatTurnThePhoto) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 3);
  g.start();
  g.model->update(g.at(1), [](CatalogImage& r) { r.rating = 2; });
  g.show({700, 300});
  ASSERT_TRUE(g.loaded());
  EXPECT_FALSE(g.view->lookOf(g.at(1)).turns);

  const QPointF cell = g.view->cellRect(g.at(1)).topLeft();
  thumbtest::hover(g.viewport(), g.centre(1));
  ThumbnailCell::Look look = g.view->lookOf(g.at(1));
  EXPECT_TRUE(look.turns);
  EXPECT_FALSE(g.view->lookOf(g.at(0)).turns);
  // The badge moves right of the left button.
  EXPECT_EQ(ThumbnailCell::badgeRect(200, look).left(), 4 + 4 + 24);
  const QRectF left = ThumbnailCell::buttonRect(200, ThumbnailCell::Button::turnLeft);
  const QRectF right = ThumbnailCell::buttonRect(200, ThumbnailCell::Button::turnRight);
  EXPECT_EQ(left, QRectF(8, 4 + 128 - 4 - 20, 22, 20));
  EXPECT_EQ(right, QRectF(4 + 192 - 4 - 22, 108, 22, 20));
  EXPECT_EQ(g.view->helpAt(cell + left.center()), "Girar 90° a la izquierda (Ctrl+[)");
  EXPECT_EQ(g.view->helpAt(cell + right.center()), "Girar 90° a la derecha (Ctrl+])");

  // Over a button it brightens: black at 0.7 instead of 0.5 behind its symbol.
  thumbtest::hover(g.viewport(), cell + right.center());
  EXPECT_EQ(g.view->lookOf(g.at(1)).over, ThumbnailCell::Button::turnRight);
  const QImage image = thumbtest::shot(*g.view, "grid-hover");
  // The buttons lie over the picture's white and blue bottom quadrants.
  EXPECT_TRUE(near(image.pixelColor((cell + right.topLeft() + QPointF(1.5, 10)).toPoint()),
                   over(Qt::black, 0.7, Qt::white), 4));
  EXPECT_TRUE(near(image.pixelColor((cell + left.topLeft() + QPointF(1.5, 10)).toPoint()),
                   over(Qt::black, 0.5, Qt::blue), 4));

  // A click on it turns that photo, and is no click on the cell.
  g.model->setCurrent(g.at(0));
  thumbtest::click(g.viewport(), cell + right.center());
  EXPECT_EQ(g.model->images()[size_t(g.at(1))].meta.orientation, 6);
  EXPECT_EQ(g.model->current(), g.at(0));
  thumbtest::click(g.viewport(), cell + left.center());
  EXPECT_EQ(g.model->images()[size_t(g.at(1))].meta.orientation, 1);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(g.viewport(), &leave);
  EXPECT_FALSE(g.view->lookOf(g.at(1)).turns);
}

// --- Scrolling -------------------------------------------------------------------------------

TEST(GridView, KeepsTheCurrentPhotoInSight) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 60);
  g.start();
  g.model->setCurrent(g.at(41));
  g.show({1000, 500});
  // Shown with a current photo: its cell centred.
  EXPECT_NEAR(g.view->cellRect(g.at(41)).center().y(), 250, 1);

  g.model->setCurrent(g.at(59));  // the last row: just enough to show it whole
  EXPECT_EQ(g.view->cellRect(g.at(59)).bottom(), 500);
  g.model->setCurrent(g.at(2));
  EXPECT_EQ(g.view->cellRect(g.at(2)).top(), 0);
  g.model->setCurrent(g.at(6));  // already in sight: no move
  EXPECT_EQ(g.view->cellRect(g.at(2)).top(), 0);
  const int value = g.view->verticalScrollBar()->value();
  g.model->setCurrent(std::nullopt);
  EXPECT_EQ(g.view->verticalScrollBar()->value(), value);

  // The wheel scrolls the cells; the indicator lies over their right padding.
  const QPointF at(500, 250);
  QWheelEvent wheel(at, g.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(g.viewport(), &wheel);
  EXPECT_GT(g.view->verticalScrollBar()->value(), value);
  thumbtest::shot(*g.view, "grid-scrolled");
}

TEST(GridView, AnEmptyListIsJustTheBackground) {
  zuntest::AppHome home;
  auto model = zuntest::startModel();
  GridView grid(*model);
  thumbtest::showExposed(grid, {400, 300});
  const QImage image = thumbtest::shot(grid, "grid-empty");
  for (const QPoint p : {QPoint(0, 0), QPoint(200, 150), QPoint(399, 299)}) {
    EXPECT_EQ(image.pixelColor(p), ZV::canvasIron());
  }
}

// --- Thumbnails ------------------------------------------------------------------------------

TEST(GridView, ScrollingFiveThousandPhotosAsksOnlyNearTheScreen) {
  Grid g(false);
  thumbtest::jpegSession(g.dir.path(), 5000, 60, 40);
  g.start();
  ASSERT_EQ(g.model->visible().size(), 5000u);
  g.show({1000, 700});
  QScrollBar* bar = g.view->verticalScrollBar();
  const qreal pitch = 136 + 6;
  // On screen and one screen either side: at most 3 screens of rows plus the partial ones.
  const int most = 4 * (int(std::ceil(3 * 700 / pitch)) + 2);

  const auto check = [&] {
    const qreal top = bar->value();
    const std::vector<int> live = g.view->liveCells();
    EXPECT_LE(int(live.size()), most);
    EXPECT_LE(int(g.service->pending()), most);
    for (int i : live) {
      const QRectF r = g.view->cellRect(i);
      EXPECT_GT(r.bottom(), -700 - pitch) << i << " at " << top;
      EXPECT_LT(r.top(), 2 * 700 + pitch) << i << " at " << top;
    }
  };
  check();
  // Through the whole list while the decodes are held: what scrolled away is cancelled.
  for (int step = 1; step <= 40; ++step) {
    bar->setValue(bar->maximum() * step / 40);
    check();
  }
  const int held = g.gate.started();
  EXPECT_LE(held, std::max(1, QThread::idealThreadCount()));
  g.gate.open();
  ASSERT_TRUE(g.loaded());
  g.service->waitForIdle();
  zuntest::processEvents();

  // Only the decodes under way at the start and the last screen's neighbourhood ran.
  EXPECT_LE(g.gate.started(), held + most);
  EXPECT_GT(g.service->dropped(), 0);
  EXPECT_EQ(g.service->pending(), 0u);
  EXPECT_EQ(bar->value(), bar->maximum());
  check();
}

TEST(GridView, AStaleThumbnailNeverLandsInTheCell) {
  Grid g(false);
  thumbtest::jpegSession(g.dir.path(), 1);
  g.start();
  g.show({500, 200});
  const int i = g.at(0);
  ASSERT_TRUE(zuntest::waitUntil([&] { return g.gate.started() == 1; }));
  // Turned while the upright picture is being decoded.
  g.model->turnCell(i, true);
  ASSERT_EQ(g.model->images()[size_t(i)].meta.orientation, 6);
  ASSERT_TRUE(zuntest::waitUntil([&] { return g.gate.started() == 2; }));
  g.gate.pass(1);  // the upright decode ends: no longer wanted
  // Its answer posted (the thread is free again) and handled.
  ASSERT_TRUE(zuntest::waitUntil([&] { return g.service->running() == 1; }));
  zuntest::processEvents();
  EXPECT_EQ(g.gate.finished(), 1);
  EXPECT_TRUE(g.view->lookOf(i).image.isNull());

  g.gate.open();
  ASSERT_TRUE(g.loaded());
  const QImage shown = g.view->lookOf(i).image;
  EXPECT_EQ(shown.size(), QSize(400, 600));  // asked at 810 for cells of 200: not reduced
  // Turned clockwise: the blue bottom-left quadrant is now top left.
  EXPECT_TRUE(near(shown.pixelColor(10, 10), QColor(0, 0, 255)));
}

TEST(GridView, ANewThumbnailVersionFetchesTheCellsAgain) {
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 2);
  g.start();
  g.show({500, 200});
  ASSERT_TRUE(g.loaded());
  const int i = g.at(0);
  EXPECT_TRUE(near(g.view->lookOf(i).image.pixelColor(10, 10), Qt::red));

  // A developed preview registered for the photo shows once the version moves on.
  ZunCore::Bitmap green = ZunCore::Bitmap::rgba8(300, 200);
  for (size_t k = 0; k < green.pixels.size(); k += 4) {
    green.pixels[k + 1] = 255;
    green.pixels[k + 3] = 255;
  }
  const fs::path developed = g.dir / ".developed.jpg";
  zuntest::writeFile(developed, zuntest::encodeJpeg(green));
  g.loader.setRendered(g.model->images()[size_t(i)].path, developed);
  zuntest::processEvents();
  EXPECT_TRUE(near(g.view->lookOf(i).image.pixelColor(10, 10), Qt::red));
  g.model->bumpThumbVersion();
  ASSERT_TRUE(zuntest::waitUntil([&] {
    const QImage image = g.view->lookOf(i).image;
    return !image.isNull() && near(image.pixelColor(10, 10), Qt::green);
  }));
  EXPECT_TRUE(near(g.view->lookOf(g.at(1)).image.pixelColor(10, 10), Qt::red));
}

TEST(GridView, HiddenGridCancelsWhatItAskedFor) {
  Grid g(false);
  thumbtest::jpegSession(g.dir.path(), 40);
  g.start();
  g.show({1000, 700});
  EXPECT_GT(g.service->pending(), 0u);
  g.view->hide();
  EXPECT_EQ(g.service->pending(), 0u);
  EXPECT_TRUE(g.view->liveCells().empty());
  g.gate.open();
}

TEST(GridView, ShotHoverShowsTurnButtonsOnEveryCell) {
  // Read once per process: only a process running this test alone (as ctest runs each) has
  // not decided it yet.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
    GTEST_SKIP() << "needs a process of its own";
  }
  ::setenv("ZUN_SHOT_HOVER", "", 1);
  ASSERT_TRUE(ThumbnailCell::showTurnAlways());
  Grid g;
  thumbtest::jpegSession(g.dir.path(), 6);
  g.start();
  g.model->update(g.at(0), [](CatalogImage& r) { r.rating = 5; });
  g.show({700, 400});
  ASSERT_TRUE(g.loaded());
  thumbtest::shot(*g.view, "grid-shot-hover");
  for (int i : g.model->visible()) EXPECT_TRUE(g.view->lookOf(i).turns) << i;
  EXPECT_EQ(ThumbnailCell::badgeRect(200, g.view->lookOf(g.at(0))).left(), 32);
  ::unsetenv("ZUN_SHOT_HOVER");
}

TEST(GridView, SessionOfSampleFilesAtAWindowsSize) {
  ZUN_REQUIRE_FIXTURES();
  Grid g;
  int n = 0;
  for (const char* name :
       {"raw/canon-eos-30d_IMG_5952.CR2", "raw/canon-eos-6d_acr-lossy-linear.dng",
        "jpeg/canon-eos-20d_downscaled.jpg", "jpeg/canon-powershot-sx60hs_hdr_NO.jpg",
        "heif/iphone-xr_IMG_3578.heic", "raw-stripped/exiv2_canon-eos-r6_pruned.CR3"}) {
    const fs::path from = zuntest::fixture(name);
    for (int copy = 1; copy <= 3; ++copy) {
      fs::create_hard_link(from, g.dir / (std::to_string(copy) + "-" + from.filename().string()));
      ++n;
    }
  }
  g.start();
  ASSERT_EQ(int(g.model->visible().size()), n);
  const std::vector<int>& v = g.model->visible();
  g.model->update(v[0], [](CatalogImage& r) {
    r.rating = 4;
    r.label = "Yellow";
  });
  g.model->update(v[1], [](CatalogImage& r) { r.pick = "reject"; });
  g.model->update(v[2], [](CatalogImage& r) { r.pick = "pick"; });
  g.model->setCurrent(v[3]);
  g.model->setSelection({v[3], v[4]});
  g.show({1200, 800});
  g.service->waitForIdle();
  zuntest::processEvents();
  thumbtest::hover(g.viewport(), g.centre(5));
  thumbtest::shot(*g.view, "grid-fixtures");
  int shown = 0;
  for (int i : v) shown += g.view->lookOf(i).image.isNull() ? 0 : 1;
  EXPECT_GE(shown, 12);  // every sample with a readable embedded or rendered picture
}
