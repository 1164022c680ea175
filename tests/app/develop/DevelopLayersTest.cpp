// The develop model's layer tools: adding, naming, removing and selecting layers and their
// parts, the mask being edited, the red mask view, the background mask task, the mapping of a
// canvas point onto the photo and the brush stroke's life cycle.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <mutex>

#include "develop/DevelopTestSupport.h"
#include "edit/EditLimits.h"
#include "masks/BrushMask.h"
#include "render/Upright.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::Layer;
using ZunCore::UUID;
using LayerKind = ZunCore::Layer::Kind;
using LayerOp = ZunCore::Layer::MaskOp;

namespace {

// The mask writes the model sends down the render queue, as they arrive.
struct LayersWrites {
  std::mutex mutex;
  std::vector<std::pair<std::string, ZunCore::MaskRaster>> writes;
  void install(DevelopModel& m) {
    m.setMaskWriter([this](ZunCore::RenderEngine&, DevelopModel::Loaded&, const std::string& key,
                           const ZunCore::MaskRaster& raster) {
      std::lock_guard lock(mutex);
      writes.emplace_back(key, raster);
    });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return writes.size();
  }
};

std::vector<std::string> layersNames(const Edit& e) {
  std::vector<std::string> names;
  for (const Layer& l : e.layers) names.push_back(l.name);
  return names;
}

}  // namespace

TEST(DevelopLayersTest, NewLayersAreNamedByTheCountOfTheirKindSelectedAndShown) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  m.addLayer(LayerKind::radial);
  m.addLayer(LayerKind::radial);
  m.addLayer(LayerKind::linear);
  EXPECT_EQ(layersNames(m.edit()), (std::vector<std::string>{"Radial", "Radial 2", "Lineal"}));
  EXPECT_EQ(m.selectedLayer(), m.edit().layers[2].id);
  EXPECT_TRUE(m.showMask());

  // One radial layer left: the next one is the second again, a name the remaining one has.
  m.removeLayer(m.edit().layers[0].id);
  m.addLayer(LayerKind::radial);
  EXPECT_EQ(layersNames(m.edit()), (std::vector<std::string>{"Radial 2", "Lineal", "Radial 2"}));
  // Parts do not count.
  m.addPart(LayerOp::add, LayerKind::brush);
  m.addLayer(LayerKind::brush);
  EXPECT_EQ(m.edit().layers.back().name, "Pincel");
}

TEST(DevelopLayersTest, PartsJoinTheSelectedLayerOnly) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  m.addPart(LayerOp::add, LayerKind::radial);
  EXPECT_TRUE(m.edit().layers.empty()) << "no layer selected";

  m.addLayer(LayerKind::linear);
  const UUID layer = m.edit().layers[0].id;
  m.setShowMask(false);
  m.addPart(LayerOp::subtract, LayerKind::radial);
  ASSERT_EQ(m.edit().layers[0].parts.size(), 1u);
  const Layer& part = m.edit().layers[0].parts[0];
  EXPECT_EQ(part.op, LayerOp::subtract);
  EXPECT_EQ(part.name, "Radial");
  EXPECT_EQ(part.rx, 0.15);
  EXPECT_EQ(part.ry, 0.12);
  EXPECT_EQ(m.selectedPart(), part.id);
  EXPECT_EQ(m.selectedLayer(), layer);
  EXPECT_TRUE(m.showMask());
  m.addPart(LayerOp::intersect, LayerKind::luminance);
  EXPECT_EQ(m.edit().layers[0].parts[1].rx, Layer().rx) << "only a radial part is smaller";
}

// The panels build no more than a stored edit keeps: past the bound a layer or a part is not
// added, and settings set whole (a paste, a curve point too many) come trimmed, saying so.
TEST(DevelopLayersTest, NothingPastTheEditBoundsIsAddedOrSet) {
  namespace Limits = ZunCore::EditLimits;
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  Edit full;
  full.layers.assign(Limits::kLayers, Layer(LayerKind::radial));
  full.layers[0].parts.assign(Limits::kPartsPerLayer - 1, Layer(LayerKind::linear));
  m.setEdit(full);
  m.setSelectedLayer(full.layers[0].id);
  m.addPart(LayerOp::add, LayerKind::radial);  // the last one a layer holds
  ASSERT_EQ(m.edit().layers[0].parts.size(), Limits::kPartsPerLayer);
  const Edit atBound = m.edit();

  m.addPart(LayerOp::add, LayerKind::radial);
  EXPECT_EQ(m.status(), "No se agregó la parte: una capa admite hasta 32.");
  m.addLayer(LayerKind::brush);
  EXPECT_EQ(m.status(), "No se agregó la capa: una edición admite hasta 100.");
  EXPECT_EQ(m.edit(), atBound);

  Edit more = atBound;
  more.layers.push_back(Layer(LayerKind::linear));
  more.curve.assign(Limits::kCurvePoints + 1, {0.5, 0.5});
  m.setEdit(more);
  EXPECT_EQ(m.edit().layers, atBound.layers);
  EXPECT_EQ(m.edit().curve.size(), Limits::kCurvePoints);
  EXPECT_EQ(m.status(),
            "Se descartó 1 capa de más: una edición admite hasta 100. Se descartó 1 punto de "
            "curva de más: una curva admite hasta 64.");
}

TEST(DevelopLayersTest, RemovingMovesTheSelectionAndStaleIdsDoNothing) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  m.addLayer(LayerKind::radial);
  m.addLayer(LayerKind::linear);
  m.addLayer(LayerKind::brush);
  const Layer a = m.edit().layers[0], b = m.edit().layers[1], c = m.edit().layers[2];

  // The selected layer with a part selected goes: the last one left is selected, no part.
  m.setSelectedLayer(b.id);
  m.addPart(LayerOp::add, LayerKind::radial);
  ASSERT_TRUE(m.selectedPart());
  m.removeLayer(b.id);
  EXPECT_EQ(m.selectedLayer(), c.id);
  EXPECT_FALSE(m.selectedPart());

  // Removing a layer not selected keeps the selection.
  m.removeLayer(a.id);
  EXPECT_EQ(m.selectedLayer(), c.id);

  // Ids no layer or part has change nothing, not even the history's next step.
  m.addPart(LayerOp::add, LayerKind::luminance);
  m.addPart(LayerOp::add, LayerKind::radial);
  const UUID kept = m.edit().layers[0].parts[0].id;
  const UUID selected = *m.selectedPart();
  const Edit before = m.edit();
  QSignalSpy edits(&m, &DevelopModel::editChanged);
  m.removeLayer(a.id);
  m.removePart(b.id);
  EXPECT_EQ(edits.count(), 0);
  EXPECT_EQ(m.edit(), before);

  // A part not selected goes, the selection stays; the selected one goes with it.
  m.removePart(kept);
  EXPECT_EQ(m.edit().layers[0].parts.size(), 1u);
  EXPECT_EQ(m.selectedPart(), selected);
  m.removePart(selected);
  EXPECT_FALSE(m.selectedPart());

  m.removeLayer(c.id);
  EXPECT_FALSE(m.selectedLayer());
  EXPECT_TRUE(m.edit().layers.empty());
}

TEST(DevelopLayersTest, TheMaskEditedIsThePartElseTheLayerAndWritesGoBackThere) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  Layer radial(LayerKind::radial), linear(LayerKind::linear), part(LayerKind::radial);
  part.rx = 0.15;
  linear.parts.push_back(part);
  Edit e;
  e.layers = {radial, linear};
  m.setEdit(e);

  const struct {
    std::optional<UUID> layer, part;
    std::optional<UUID> active;  // the id of the mask edited
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {UUID::random(), std::nullopt, std::nullopt},  // a layer gone meanwhile
      {radial.id, std::nullopt, radial.id},
      {linear.id, part.id, part.id},
      {linear.id, UUID::random(), linear.id},  // a part gone: the layer
      {radial.id, part.id, radial.id},         // another layer's part: the layer
  };
  for (const auto& c : cases) {
    m.setSelectedLayer(c.layer);
    m.setSelectedPart(c.part);
    const auto active = m.activeMask();
    EXPECT_EQ(active ? std::optional(active->id) : std::nullopt, c.active);
  }

  // Selecting another layer drops the part; selecting the same one keeps it.
  m.setSelectedLayer(linear.id);
  m.setSelectedPart(part.id);
  m.setSelectedLayer(linear.id);
  EXPECT_EQ(m.selectedPart(), part.id);
  m.setSelectedLayer(radial.id);
  EXPECT_FALSE(m.selectedPart());

  // Mask settings go to the mask edited (the part); the layer keeps its own mask and sliders,
  // which the panel writes on the layer itself.
  m.setSelectedLayer(linear.id);
  m.setSelectedPart(part.id);
  Layer moved = *m.activeMask();
  moved.cx = 0.8;
  moved.feather = 10;
  m.setActiveMask(moved);
  const Layer& now = m.edit().layers[1];
  EXPECT_EQ(now.parts[0].cx, 0.8);
  EXPECT_EQ(now.parts[0].feather, 10);
  EXPECT_EQ(now.cx, linear.cx);
  EXPECT_EQ(now.feather, linear.feather);
  EXPECT_EQ(now.x0, linear.x0);

  // Nothing selected: a write changes nothing.
  m.setSelectedLayer(std::nullopt);
  const Edit before = m.edit();
  m.setActiveMask(moved);
  EXPECT_EQ(m.edit(), before);
}

TEST(DevelopLayersTest, TheMaskViewPointsTheEngineAtTheSelectedLayer) {
  DevelopDesk desk;
  ASSERT_TRUE(desk.open(desk.dng("vista.dng")));
  DevelopModel& m = *desk.model;
  m.addLayer(LayerKind::radial);
  m.addLayer(LayerKind::linear);
  EXPECT_EQ(desk.engine->showMaskIndex.load(), 1);
  m.setShowMask(false);
  EXPECT_EQ(desk.engine->showMaskIndex.load(), -1);
  // Selecting alone does not move it; the view does.
  m.setSelectedLayer(m.edit().layers[0].id);
  m.setShowMask(true);
  EXPECT_EQ(desk.engine->showMaskIndex.load(), 0);
  // The shown layer goes: the last one left is shown.
  m.removeLayer(m.edit().layers[0].id);
  EXPECT_EQ(desk.engine->showMaskIndex.load(), 0);
  EXPECT_EQ(m.selectedLayer(), m.edit().layers[0].id);
  ASSERT_TRUE(desk.settled());
}

TEST(DevelopLayersTest, CanvasPointsReachThePhotoThroughTheTurnAndTheUprightCorrection) {
  DevelopDesk desk;
  // 192 × 128 photosites: the photo is 1.5 times as wide as high.
  ASSERT_TRUE(desk.open(desk.dng("giro.dng", 192, 128)));
  DevelopModel& m = *desk.model;
  const auto near = [](QPointF a, QPointF b) {
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
  };
  Edit e = m.edit();
  e.rotation = 90;
  m.setEdit(e);
  ASSERT_TRUE(desk.settled());
  // A turned photo shows the whole frame here: the window adds nothing.
  ASSERT_TRUE(!m.lastWindow() || (m.lastWindow()->size.x == 1 && m.lastWindow()->size.y == 1));
  EXPECT_TRUE(near(m.imagePoint({0.5, 0.5}), {0.5, 0.5}));
  EXPECT_TRUE(near(m.imagePoint({0.6, 0.5}), {0.5, 0.65}));

  // With guides, the point lands where the correction sends it back to the canvas point.
  e.rotation = 0;
  e.uprightLines = {{0.2, 0.1, 0.3, 0.9}, {0.8, 0.1, 0.7, 0.9}};
  m.setEdit(e);
  ASSERT_TRUE(desk.settled());
  const auto h = ZunCore::Upright::homography(e.uprightLines, 1.5, 100, 0);
  ASSERT_TRUE(h);
  const QPointF p = m.imagePoint({0.3, 0.4});
  EXPECT_FALSE(near(p, {0.3, 0.4}));
  const double px = (p.x() - 0.5) * 1.5, py = p.y() - 0.5;
  const auto& H = *h;
  const double z = H[2][0] * px + H[2][1] * py + H[2][2];
  EXPECT_NEAR((H[0][0] * px + H[0][1] * py + H[0][2]) / z / 1.5 + 0.5, 0.3, 1e-6);
  EXPECT_NEAR((H[1][0] * px + H[1][1] * py + H[1][2]) / z + 0.5, 0.4, 1e-6);
  // While the guides are drawn the frame is shown uncorrected.
  m.setUprightMode(true);
  ASSERT_TRUE(desk.settled());
  EXPECT_TRUE(near(m.imagePoint({0.3, 0.4}), {0.3, 0.4}));
  m.setUprightMode(false);
  ASSERT_TRUE(desk.settled());
}

TEST(DevelopLayersTest, AStrokeIsRecordedShownLiveAndCommitted) {
  DevelopDesk desk;
  ASSERT_TRUE(desk.open(desk.dng("pincel.dng", 192, 128)));
  DevelopModel& m = *desk.model;
  LayersWrites w;
  w.install(m);

  // Nothing happens on a radial layer, nor before a stroke begins.
  m.addLayer(LayerKind::radial);
  m.brushBegin();
  EXPECT_FALSE(m.liveStroke());
  m.addLayer(LayerKind::brush);
  const Layer brush = m.edit().layers[1];
  m.brushMove({0.5, 0.5});
  EXPECT_FALSE(m.liveStroke());

  m.setShowMask(false);
  m.setBrushErase(true);
  m.brushBegin();
  ASSERT_TRUE(m.liveStroke());
  EXPECT_TRUE(m.liveStroke()->erase) << "the erase switch decides without an argument";
  EXPECT_TRUE(m.showMask());
  m.brushBegin(false);  // begins again from the stored strokes
  EXPECT_FALSE(m.liveStroke()->erase);
  // The mask's size is the rasteriser's for the photo (96 × 64 in display orientation).
  const ZunCore::MaskRaster shape = ZunCore::BrushMask::rasterize({}, 96, 64, 1024);
  EXPECT_EQ(m.brushSize(), (std::pair<int, int>{int(shape.width), int(shape.height)}));
  EXPECT_EQ(shape.width, 1024);
  ASSERT_TRUE(m.brushBase());
  EXPECT_EQ(m.brushBase()->size(), shape.bytes.size());

  // The first move always counts; one closer than a fifth of the radius does not.
  const double r = brush.brushRadius;
  m.brushMove({0.5, 0.5});
  m.brushMove({0.5 + 0.1 * r, 0.5});
  m.brushMove({0.5 + 0.5 * r, 0.5});
  ASSERT_EQ(m.liveStroke()->points.size(), 2u);
  EXPECT_EQ(m.edit().layers[1].strokes.size(), 0u) << "the settings wait for the end";
  ASSERT_TRUE(desk.settled());
  ASSERT_GE(w.count(), 1u);
  {
    std::lock_guard lock(w.mutex);
    EXPECT_EQ(w.writes.back().first, brush.maskKey());
    EXPECT_EQ(w.writes.back().second.width, shape.width);
    EXPECT_EQ(w.writes.back().second.bytes.size(), shape.bytes.size());
  }

  m.brushEnd();
  EXPECT_FALSE(m.liveStroke());
  EXPECT_FALSE(m.brushBase());
  ASSERT_EQ(m.edit().layers[1].strokes.size(), 1u);
  EXPECT_EQ(m.edit().layers[1].strokes[0].points.size(), 2u);
  EXPECT_EQ(m.edit().layers[1].strokes[0].radius, r);

  // A stroke without a point is not stored, yet every brush mask is drawn again.
  ASSERT_TRUE(desk.settled());
  const size_t before = w.count();
  m.brushBegin();
  m.brushEnd();
  ASSERT_TRUE(desk.settled());
  EXPECT_EQ(m.edit().layers[1].strokes.size(), 1u);
  EXPECT_EQ(w.count(), before + 1);

  m.undoStroke();
  EXPECT_TRUE(m.edit().layers[1].strokes.empty());
  const Edit cleared = m.edit();
  m.undoStroke();
  EXPECT_EQ(m.edit(), cleared);
  m.clearBrush();
  ASSERT_TRUE(desk.settled());
  EXPECT_EQ(w.count(), before + 3) << "undo and clear draw the masks again";
}

TEST(DevelopLayersTest, TheLiveMaskOfAStrokeIsTheMaskItLeavesWhenStored) {
  DevelopDesk desk;
  ASSERT_TRUE(desk.open(desk.dng("trazo.dng")));
  DevelopModel& m = *desk.model;
  LayersWrites w;
  w.install(m);
  m.addLayer(LayerKind::brush);
  const std::string key = m.edit().layers[0].maskKey();
  // A first stroke stored, then a second painted over it move by move, with short moves
  // between long ones and a point that is not a number.
  const auto paint = [&](double y) {
    m.brushBegin();
    for (double x = 0.1; x <= 0.9; x += 0.013) m.brushMove({x, y + 0.1 * std::sin(x * 9)});
    m.brushMove({std::nan(""), 0.5});
  };
  paint(0.3);
  m.brushEnd();
  m.setBrushErase(true);
  paint(0.35);
  ASSERT_TRUE(desk.settled());
  ZunCore::MaskRaster live;
  {
    std::lock_guard lock(w.mutex);
    ASSERT_EQ(w.writes.back().first, key);
    live = w.writes.back().second;
  }
  m.brushEnd();
  ASSERT_TRUE(desk.settled());
  std::lock_guard lock(w.mutex);
  ASSERT_EQ(w.writes.back().first, key);
  EXPECT_EQ(w.writes.back().second.width, live.width);
  EXPECT_TRUE(w.writes.back().second.bytes == live.bytes);
  EXPECT_TRUE(std::any_of(live.bytes.begin(), live.bytes.end(), [](uint8_t b) { return b > 0; }));
}

namespace {

// One person on the left of whatever picture it is given.
class LeftPerson : public ZunCore::Segmenter {
 public:
  std::vector<ZunCore::MaskPlane> persons(const ZunCore::Bitmap&) const override {
    auto plane = ZunCore::MaskPlane::zeros(8, 8);
    for (int y = 0; y < 8; ++y) plane.data[size_t(y * 8)] = 255;
    return {plane};
  }
  std::optional<ZunCore::MaskPlane> subject(const ZunCore::Bitmap&) const override {
    return std::nullopt;
  }
};

}  // namespace

TEST(DevelopLayersTest, AQuarterTurnMakesThePeopleMasksAgain) {
  DevelopDesk desk;
  ASSERT_TRUE(desk.open(desk.dng("giro.dng")));
  DevelopModel& m = *desk.model;
  m.setSegmenter(std::make_shared<LeftPerson>());
  m.addLayer(LayerKind::persons);
  m.addLayer(LayerKind::brush);
  m.brushBegin();
  m.brushMove({0.5, 0.5});
  m.brushEnd();
  const std::string people = m.edit().layers[0].maskKey(), brush = m.edit().layers[1].maskKey();
  ASSERT_TRUE(waitUntil([&] { return !m.masksBusy(); }));
  ASSERT_TRUE(desk.settled());
  const auto holds = [&](const std::string& key) {
    std::lock_guard lock(m.loaded()->mutex());
    return m.loaded()->layerMasks.contains(key);
  };
  ASSERT_TRUE(holds(people));

  for (int turn = 0; turn < 3; ++turn) {
    m.turn(true);
    ASSERT_TRUE(desk.settled());
    ASSERT_TRUE(waitUntil([&] { return !m.masksBusy() && holds(people); })) << "turn " << turn;
    EXPECT_TRUE(holds(brush));
  }
}

TEST(DevelopLayersTest, ABrushPartTakesTheStrokesItsLayerDoesNot) {
  DevelopDesk desk;
  ASSERT_TRUE(desk.open(desk.dng("parte.dng")));
  DevelopModel& m = *desk.model;
  m.addLayer(LayerKind::luminance);
  m.addPart(LayerOp::subtract, LayerKind::brush);
  m.brushBegin();
  m.brushMove({0.2, 0.3});
  m.brushEnd();
  ASSERT_EQ(m.edit().layers[0].parts[0].strokes.size(), 1u);
  EXPECT_TRUE(m.edit().layers[0].strokes.empty());
  ASSERT_TRUE(desk.settled());
}

TEST(DevelopLayersTest, MaskTasksReportForTheirPhotoAndNeverLeaveTheBusyFlagOnAnother) {
  DevelopDesk desk;
  ASSERT_TRUE(desk.open(desk.dng("uno.dng")));
  DevelopModel& m = *desk.model;

  // Nothing needs a texture: nothing starts.
  m.addLayer(LayerKind::radial);
  EXPECT_FALSE(m.masksBusy());

  // Person 3 of none: the key stays missing, so every call starts a task.
  Layer persons(LayerKind::persons);
  persons.person = 2;
  Edit e = m.edit();
  e.layers.push_back(persons);
  m.setEdit(e);
  m.setStatus("");
  testing::internal::CaptureStdout();
  m.ensureMasks();
  EXPECT_TRUE(m.masksBusy());
  const bool done = waitUntil([&] { return !m.masksBusy(); });
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  // The task's keys and timing are no news for the photographer: neither the status line nor
  // the standard output hears of them.
  EXPECT_EQ(m.status(), "");
  EXPECT_EQ(printed, "");
  m.ensureMasks();
  EXPECT_TRUE(m.masksBusy());

  // Another photo opens while it runs: the flag goes, and the task's end says nothing.
  m.setStatus("");
  ASSERT_TRUE(desk.open(desk.dng("dos.dng")));
  EXPECT_FALSE(m.masksBusy());
  processEvents();
  ASSERT_TRUE(desk.settled());
  EXPECT_FALSE(m.masksBusy());
  EXPECT_FALSE(m.status().startsWith("máscaras"));
}
