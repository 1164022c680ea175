// The object-removal tool of the develop model: the tools the erase mode turns off, the spot a
// finished stroke becomes, what a stroke that lands nowhere does, removing spots, and the
// preparation of the RAW that follows a change of the spots.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>

#include "develop/DevelopTestSupport.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::RetouchSpot;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRetouchOffPhoto = "Esa pincelada cae fuera de la foto";

// A 3:2 test photo, opened and rendered, with the brush at 1 % of the longer side.
struct EraseModelDesk {
  DevelopDesk desk;
  ZunCore::CatalogImage photo = desk.dng("IMG_0100.DNG", 192, 128);
  DevelopModel& m = *desk.model;

  EraseModelDesk() {
    EXPECT_TRUE(desk.open(photo));
    EXPECT_TRUE(m.loaded());
    EXPECT_TRUE(desk.advance(1));  // nothing pending from the opening
    m.setRetouchRadius(0.01);
  }
  // Paints `points` and releases; true once the spot or the status has come back.
  bool paint(std::vector<QPointF> points) {
    const size_t before = m.edit().retouch.size();
    m.setStatus({});
    m.setRetouchStroke(std::move(points));
    m.retouchEnd();
    return waitUntil([&] { return m.edit().retouch.size() != before || !m.status().isEmpty(); });
  }
};

Edit retouchWithSpots(const Edit& base, size_t n) {
  Edit e = base;
  for (size_t i = 0; i < n; ++i)
    e.retouch.emplace_back(std::vector<std::vector<double>>{{0.5, 0.5}}, 0.01);
  return e;
}

}  // namespace

TEST(DevelopRetouch, TheEraseModeTurnsTheOtherToolsOffAndLeavingItTouchesNothing) {
  EraseModelDesk d;
  d.m.setCropMode(true);
  d.m.setColorPick(1);
  d.m.setEyedropper(true);
  d.m.setNormalizeMode(1);
  d.m.setRetouchMode(true);
  EXPECT_FALSE(d.m.cropMode());
  EXPECT_FALSE(d.m.uprightMode());
  EXPECT_FALSE(d.m.eyedropper());
  EXPECT_EQ(d.m.colorPick(), 0);
  EXPECT_EQ(d.m.normalizeMode(), 0);
  EXPECT_TRUE(d.m.status().startsWith("Borrar: pintá sobre lo que querés quitar"));

  d.m.setUprightMode(true);
  d.m.setRetouchMode(true);  // assigned again: the handler runs again
  EXPECT_FALSE(d.m.uprightMode());

  d.m.setCropMode(true);
  d.m.setStatus("otra cosa");
  d.m.setRetouchMode(false);
  EXPECT_TRUE(d.m.cropMode());
  EXPECT_EQ(d.m.status(), "otra cosa");
  ASSERT_TRUE(d.desk.settled());
}

TEST(DevelopRetouch, AStrokeBecomesOneSpotOfThinnedPointsOnThePhoto) {
  EraseModelDesk d;
  // A quarter of the radius is 0.0025: the second point is closer than that to the first and
  // goes; the last lies off the photo and goes too.
  ASSERT_TRUE(d.paint({{0.25, 0.5}, {0.252, 0.5}, {0.3, 0.5}, {0.3, 0.501}, {1.4, 0.5}}));
  EXPECT_TRUE(d.m.retouchStroke().empty());
  ASSERT_EQ(d.m.edit().retouch.size(), 1u);
  const RetouchSpot& spot = d.m.edit().retouch[0];
  EXPECT_DOUBLE_EQ(spot.radius, 0.01);
  ASSERT_EQ(spot.points.size(), 2u);
  EXPECT_NEAR(spot.points[0][0], 0.25, 1e-9);
  EXPECT_NEAR(spot.points[0][1], 0.5, 1e-9);
  EXPECT_NEAR(spot.points[1][0], 0.3, 1e-9);

  // A click is a spot of one point; each spot has an identity of its own.
  ASSERT_TRUE(d.paint({{0.7, 0.2}}));
  ASSERT_EQ(d.m.edit().retouch.size(), 2u);
  EXPECT_EQ(d.m.edit().retouch[1].points.size(), 1u);
  EXPECT_NE(d.m.edit().retouch[0].id, d.m.edit().retouch[1].id);
  EXPECT_TRUE(d.m.status().isEmpty());
}

TEST(DevelopRetouch, AStrokeThatLandsNowhereChangesNoSettings) {
  EraseModelDesk d;
  QSignalSpy edits(&d.m, &DevelopModel::editChanged);

  // Nothing painted: nothing happens.
  d.m.retouchEnd();
  EXPECT_TRUE(d.m.status().isEmpty());

  // Wholly off the photo: the status says so. A corner of a straightened frame lies outside
  // the camera image, however it is reached.
  ASSERT_TRUE(d.paint({{-0.2, 0.5}, {1.2, 1.3}}));
  EXPECT_EQ(d.m.status(), kRetouchOffPhoto);
  Edit turned = d.m.edit();
  turned.rotation = 10;
  d.m.setEdit(turned);
  ASSERT_TRUE(d.paint({{0, 0}}));
  EXPECT_EQ(d.m.status(), kRetouchOffPhoto);
  EXPECT_TRUE(d.m.edit().retouch.empty());
  EXPECT_EQ(edits.count(), 1) << "only the rotation";

  // Released after another photo opened: the stroke belonged to the one that left.
  const auto other = d.desk.dng("IMG_0101.DNG", 192, 128);
  d.m.setRetouchStroke({{0.5, 0.5}});
  d.m.retouchEnd();
  ASSERT_TRUE(d.desk.open(other));
  ASSERT_TRUE(d.desk.advance(1));
  EXPECT_TRUE(d.m.edit().retouch.empty());
  d.m.flushPendingWork();
  const auto stored = d.desk.stored(d.photo);
  EXPECT_TRUE(!stored || stored->first.retouch.empty());
}

TEST(DevelopRetouch, WithoutAPhotoAStrokeIsDroppedSilently) {
  DevelopDesk desk;
  DevelopModel& m = *desk.model;
  m.setRetouchStroke({{0.5, 0.5}});
  m.retouchEnd();
  EXPECT_TRUE(m.retouchStroke().empty());
  processEvents();
  EXPECT_TRUE(m.edit().retouch.empty());
  EXPECT_TRUE(m.status().isEmpty());
}

TEST(DevelopRetouch, UndoTakesTheNewestSpotAndClearAssignsEvenWhenEmpty) {
  EraseModelDesk d;
  d.m.setEdit(retouchWithSpots(d.m.edit(), 3));
  const std::vector<RetouchSpot> three = d.m.edit().retouch;
  d.m.retouchUndoLast();
  ASSERT_EQ(d.m.edit().retouch.size(), 2u);
  EXPECT_EQ(d.m.edit().retouch[0].id, three[0].id);
  EXPECT_EQ(d.m.edit().retouch[1].id, three[1].id);
  d.m.retouchClear();
  EXPECT_TRUE(d.m.edit().retouch.empty());
  ASSERT_TRUE(d.desk.advance(1));

  // Without spots undo is not a change at all; clear still goes through the settings.
  d.m.retouchUndoLast();
  EXPECT_FALSE(d.m.savePending());
  EXPECT_FALSE(d.m.historyPending());
  d.m.retouchClear();
  EXPECT_TRUE(d.m.savePending());
  ASSERT_TRUE(d.desk.advance(1));
}

TEST(DevelopRetouch, ANewSpotPreparesTheRawAgainAndSaysHowManyThereAre) {
  EraseModelDesk d;
  ASSERT_TRUE(d.paint({{0.4, 0.4}, {0.45, 0.42}}));
  ASSERT_EQ(d.m.edit().retouch.size(), 1u);
  EXPECT_TRUE(d.m.aiPending());
  const auto before = d.m.loaded();
  ASSERT_TRUE(d.desk.advance(0.35));
  ASSERT_TRUE(waitUntil([&] { return !d.m.aiBusy(); }));
  ASSERT_TRUE(d.desk.settled());
  EXPECT_TRUE(d.m.status().startsWith("1 borrado · ")) << d.m.status().toStdString();
  EXPECT_TRUE(d.m.status().endsWith(" s"));
  EXPECT_NE(d.m.loaded(), before) << "the photo's state was built again";

  // The spot is saved with the settings.
  d.m.flushPendingWork();
  const auto stored = d.desk.stored(d.photo);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first.retouch, d.m.edit().retouch);
}

// A new spot's fill is kept beside the photo only as the worker that fills it asks about the
// photo's place, just before the patch is written; the GUI thread never asks, as the question
// may wait on the archive while a copy writes it.
TEST(DevelopRetouch, ANewSpotIsKeptOnlyAsTheWorkerAsksAboutThePlaceAtTheWrite) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "the place may be written" : "the place became an archive disk");
    EraseModelDesk d;
    std::atomic<int> asked{0}, onGui{0};
    d.m.setCacheCheck([&, allowed](const std::string&) {
      ++asked;
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onGui;
      return allowed;
    });
    ASSERT_TRUE(d.paint({{0.4, 0.4}, {0.45, 0.42}}));
    ASSERT_TRUE(d.desk.advance(0.35));
    ASSERT_TRUE(waitUntil([&] { return !d.m.aiBusy(); }));
    ASSERT_TRUE(d.desk.settled());
    EXPECT_EQ(onGui.load(), 0);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(fs::exists(d.desk.folder / ".zunvera" / "retouch"), allowed);
  }
}
