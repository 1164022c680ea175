// The filmstrip: cell widths from the photos' shapes, the current photo kept centred, clicks,
// outlines and the dimmed look of rejected photos, drawn offscreen.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QWheelEvent>
#include <memory>
#include <set>

#include "ThumbTestSupport.h"
#include "model/ThumbnailService.h"
#include "theme/ZV.h"
#include "views/culling/Filmstrip.h"
#include "views/culling/ThumbnailCell.h"

namespace fs = std::filesystem;
using thumbtest::near;
using ZunCore::CatalogImage;

namespace {

struct Strip {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  bool command = false;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<Filmstrip> view;

  void start() {
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    hooks.prefetch = [] {};
    hooks.commandHeld = [this] { return command; };
    hooks.shiftHeld = [] { return false; };
    model = zuntest::startModel({QString::fromStdString(dir.path().string())}, std::move(hooks));
    ASSERT_TRUE(zuntest::settle(*model));
    view = std::make_unique<Filmstrip>(*model);
  }
  void show(int width) { thumbtest::showExposed(*view, {width, 104}); }
  int at(int position) const { return model->visible()[size_t(position)]; }
  QPointF centre(int position) const { return view->cellRect(at(position)).center(); }
  bool loaded() {
    return zuntest::waitUntil([&] {
      for (int i : view->liveCells()) {
        const QRectF r = view->cellRect(i);
        if (r.right() > 0 && r.left() < view->width() && view->cellImage(i).isNull()) return false;
      }
      return true;
    });
  }
};

void writeJpeg(const fs::path& file, int width, int height) {
  zuntest::writeFile(file, zuntest::encodeJpeg(zuntest::quadrants(width, height)));
}

}  // namespace

TEST(Filmstrip, CellWidthFromThePhotosShape) {
  struct Case {
    int64_t width, height, orientation;
    qreal cell;
  };
  for (const Case& c : {Case{6000, 4000, 1, 126}, Case{6000, 4000, 6, 56}, Case{6000, 4000, 8, 56},
                        Case{6000, 4000, 3, 126}, Case{12000, 3000, 1, 160},
                        Case{1000, 4000, 1, 40}, Case{4000, 1000, 6, 40}, Case{0, 4000, 1, 126},
                        Case{6000, 0, 6, 126}, Case{4000, 4000, 1, 84}}) {
    EXPECT_DOUBLE_EQ(Filmstrip::cellWidth(c.width, c.height, c.orientation), c.cell)
        << c.width << "×" << c.height << " o" << c.orientation;
  }
}

TEST(Filmstrip, CellsInARowAtTheirOwnWidthsCentredInTheStrip) {
  Strip s;
  writeJpeg(s.dir / "A.jpg", 600, 400);
  writeJpeg(s.dir / "B.jpg", 400, 600);
  writeJpeg(s.dir / "C.jpg", 1200, 300);
  s.start();
  s.show(800);
  ASSERT_TRUE(s.loaded());
  thumbtest::shot(*s.view, "filmstrip-shapes");
  EXPECT_EQ(s.view->cellRect(s.at(0)), QRectF(12, 10, 126, 84));
  EXPECT_EQ(s.view->cellRect(s.at(1)), QRectF(142, 10, 56, 84));
  EXPECT_EQ(s.view->cellRect(s.at(2)), QRectF(202, 10, 160, 84));
  EXPECT_EQ(s.view->indexAt({140, 50}), -1);  // between cells
  EXPECT_EQ(s.view->horizontalScrollBar()->maximum(), 0);

  // A quarter turn redraws the cell at its new width and fetches its picture again.
  s.model->turnCell(s.at(0), true);
  EXPECT_EQ(s.view->cellRect(s.at(0)).width(), 56);
  EXPECT_EQ(s.view->cellRect(s.at(1)).left(), 72);
  ASSERT_TRUE(zuntest::waitUntil([&] {
    const QImage image = s.view->cellImage(s.at(0));
    return !image.isNull() && image.height() > image.width();
  }));
}

TEST(Filmstrip, KeepsTheCurrentPhotoCentred) {
  Strip s;
  thumbtest::jpegSession(s.dir.path(), 60);
  s.start();
  // Shown with a photo far along the list: already centred on it.
  s.model->setCurrent(s.at(40));
  s.show(700);
  EXPECT_NEAR(s.centre(40).x(), 350, 1);

  s.model->setCurrent(s.at(25));
  EXPECT_NEAR(s.centre(25).x(), 350, 1);
  // Near the ends the strip stops at its edges.
  s.model->setCurrent(s.at(0));
  EXPECT_EQ(s.view->horizontalScrollBar()->value(), 0);
  s.model->setCurrent(s.at(59));
  EXPECT_EQ(s.view->horizontalScrollBar()->value(), s.view->horizontalScrollBar()->maximum());
  EXPECT_EQ(s.view->cellRect(s.at(59)).right(), 700 - 12);
  const int value = s.view->horizontalScrollBar()->value();
  s.model->setCurrent(std::nullopt);
  EXPECT_EQ(s.view->horizontalScrollBar()->value(), value);

  // A wheel turned up or down moves the strip sideways.
  const QPointF at(350, 50);
  QWheelEvent wheel(at, s.view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(s.view->viewport(), &wheel);
  EXPECT_LT(s.view->horizontalScrollBar()->value(), value);
  thumbtest::shot(*s.view, "filmstrip-end");
}

TEST(Filmstrip, OutlinesAndTheRejectedLook) {
  Strip s;
  thumbtest::jpegSession(s.dir.path(), 4);
  s.start();
  s.model->update(s.at(3), [](CatalogImage& r) { r.pick = "reject"; });
  s.model->setCurrent(s.at(0));
  s.model->setSelection({s.at(0), s.at(1)});
  s.show(700);
  ASSERT_TRUE(s.loaded());
  const QImage image = thumbtest::shot(*s.view, "filmstrip-marks");
  const auto pixel = [&](int position, qreal dx, qreal dy) {
    const QRectF r = s.view->cellRect(s.at(position));
    return image.pixelColor(int(r.left() + dx), int(r.top() + dy));
  };
  // A 1.5-point line: its first pixel full, on the current photo accent, on a selected one
  // the muted ink, none on the others (the picture's red shows).
  EXPECT_EQ(pixel(0, 0, 20), ZV::accent());
  EXPECT_EQ(pixel(1, 0, 20), ZV::inkMuted());
  EXPECT_TRUE(near(pixel(2, 0, 20), Qt::red));
  // Rejected: dimmed, the small cross in the badge and no large cross.
  const QColor dim((255 * 35 + 20 * 65) / 100, (20 * 65) / 100, (20 * 65) / 100);
  EXPECT_TRUE(near(pixel(3, 20, 20), dim));
  const QRectF r = s.view->cellRect(s.at(3));
  EXPECT_FALSE(near(image.pixelColor(r.center().toPoint()), ZV::danger(), 40));
  // The strip's own background around the cells.
  EXPECT_EQ(image.pixelColor(5, 50), ZV::surface0());
}

TEST(Filmstrip, ClicksSelectAsInTheGridAndADoubleClickIsTwoClicks) {
  Strip s;
  thumbtest::jpegSession(s.dir.path(), 6);
  s.start();
  s.show(900);
  thumbtest::click(s.view->viewport(), s.centre(1));
  EXPECT_EQ(s.model->current(), s.at(1));
  s.command = true;
  thumbtest::click(s.view->viewport(), s.centre(3));
  EXPECT_EQ(s.model->selection(), (std::set<int>{s.at(1), s.at(3)}));
  // With Ctrl a double click adds the photo and takes it out again.
  thumbtest::doubleClick(s.view->viewport(), s.centre(4));
  EXPECT_EQ(s.model->selection(), (std::set<int>{s.at(1), s.at(3)}));
  EXPECT_EQ(s.model->mode(), AppModel::Mode::grid);  // no loupe from the strip
  s.command = false;
  thumbtest::click(s.view->viewport(), s.centre(5));
  EXPECT_EQ(s.model->current(), s.at(5));
  EXPECT_TRUE(s.model->selection().empty());
}
