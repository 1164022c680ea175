// The overlays of the layer tools: the radial and linear handles and what their drags write,
// and the brush, whose strokes reach the develop model and the photo's mask slot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <mutex>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "theme/ZV.h"
#include "views/develop/BrushOverlay.h"
#include "views/develop/DevelopView.h"
#include "views/develop/LayerOverlay.h"

using namespace zuntest;
using ZunCore::Edit;
using ZunCore::Layer;
using LayerKind = ZunCore::Layer::Kind;
using LayerGrip = LayerOverlay::Grip;

namespace {

// Sends one event straight to the widget, synchronously, and reports whether the widget accepted
// it, which is how these tests tell a press that was taken from one that passes through. The held
// buttons are empty on a release, since by then the left button is already up.
bool overlayMouse(QWidget& w, QEvent::Type type, QPointF at,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton, held, mods);
  QApplication::sendEvent(&w, &e);
  return e.isAccepted();
}

// One press, one move that covers the whole distance, and a release at the same end point. A
// refused press ends it there with false, so no move or release reaches an overlay that never
// began a drag.
bool overlayDrag(QWidget& w, QPointF from, QPointF to,
                 Qt::KeyboardModifiers mods = Qt::NoModifier) {
  if (!overlayMouse(w, QEvent::MouseButtonPress, from, mods)) return false;
  overlayMouse(w, QEvent::MouseMove, to, mods);
  overlayMouse(w, QEvent::MouseButtonRelease, to, mods);
  return true;
}

// An overlay over a 200 × 100 photo, without an engine.
template <class Overlay>
struct OverlayStage {
  // The order of these members matters: `m` refers into `desk` and `overlay` is built on `m`, so
  // the desk is constructed first and destroyed last.
  DevelopDesk desk;
  DevelopModel& m = *desk.model;
  Overlay overlay{m};
  explicit OverlayStage(bool engine = false) : desk(engine) {
    // The overlay is larger than the photo by the margin on each side, which leaves exactly 200 ×
    // 100 points for the photo. `at` adds the same margin without the cut to int, so the two agree
    // as long as the constant is a whole number.
    const int margin = int(DevelopView::kOverlayMargin);
    overlay.resize(200 + 2 * margin, 100 + 2 * margin);
  }
  // The point of the photo at (u, v) in the overlay.
  QPointF at(double u, double v) const {
    // For example, (0.25, 0.5) lies 50 points right of and 50 points below the photo's top left
    // corner.
    const double margin = DevelopView::kOverlayMargin;
    return {margin + 200 * u, margin + 100 * v};
  }
};

// Finds a handle by its grip in the list the overlay itself gives for `mask`, so the tests press
// where the overlay says the handle is rather than at a position worked out by hand.
QPointF handleAt(const LayerOverlay& o, const Layer& mask, LayerGrip grip) {
  for (const auto& h : o.handles(mask)) {
    if (h.grip == grip) return h.at;
  }
  // An ASSERT cannot be used in a function that returns a value, so a missing grip is recorded as
  // a failure and the test goes on with the point (0, 0).
  ADD_FAILURE() << "no such handle";
  return {};
}

}  // namespace

// Each drag in points becomes a fraction of the 200 × 100 photo: 20 across is 20 / 200 = 0.1 and
// 10 down is 10 / 100 = 0.1, so a centre at 0.5 goes to 0.6. Dragging the left handle to the right
// takes the same 0.1 off the radius, 0.3 to 0.2. The top handle starts 25 points above the centre,
// so 60 down would give 0.25 - 0.6, below zero, and the radius stops at 0.01.
TEST(LayerOverlayTest, HandleDragsWriteTheGeometryFromWhereTheDragBegan) {
  Layer radial(LayerKind::radial);  // centre (0.5, 0.5), radii 0.3 × 0.25
  Layer linear(LayerKind::linear);  // (0.5, 0.1) to (0.5, 0.6)
  const struct {
    Layer mask;
    LayerGrip grip;
    QPointF by;  // points
    // A pointer to the member, so that a single loop can check a different field of the layer in
    // each case.
    double Layer::*field;
    double want;
  } cases[] = {
      {radial, LayerGrip::centre, {20, 10}, &Layer::cx, 0.6},
      {radial, LayerGrip::centre, {20, 10}, &Layer::cy, 0.6},
      {radial, LayerGrip::right, {20, 0}, &Layer::rx, 0.4},
      {radial, LayerGrip::left, {20, 0}, &Layer::rx, 0.2},  // inward
      {radial, LayerGrip::bottom, {0, 10}, &Layer::ry, 0.35},
      {radial, LayerGrip::top, {0, 60}, &Layer::ry, 0.01},  // past the centre
      {linear, LayerGrip::start, {-40, 20}, &Layer::x0, 0.3},
      {linear, LayerGrip::start, {-40, 20}, &Layer::y0, 0.3},
      {linear, LayerGrip::end, {0, -30}, &Layer::y1, 0.3},
  };
  for (const auto& c : cases) {
    // A new stage for each case: the expected values count from the default geometry, which an
    // earlier drag would have moved.
    OverlayStage<LayerOverlay> s;
    Edit e;
    e.layers = {c.mask};
    s.m.setEdit(e);
    s.m.setSelectedLayer(c.mask.id);
    const QPointF from = handleAt(s.overlay, c.mask, c.grip);
    ASSERT_TRUE(overlayDrag(s.overlay, from, from + c.by));
    EXPECT_NEAR(s.m.edit().layers[0].*c.field, c.want, 1e-9) << int(c.grip);
  }
}

// Layer and part are both radials but differ in centre, so the handle found and the field written
// show which of the two is being edited.
TEST(LayerOverlayTest, APartIsEditedAloneAndPressesOffTheHandlesPassThrough) {
  OverlayStage<LayerOverlay> s;
  Layer layer(LayerKind::radial), part(LayerKind::radial);
  part.cx = 0.25;
  part.rx = 0.15;
  layer.parts = {part};
  Edit e;
  e.layers = {layer};
  s.m.setEdit(e);
  s.m.setSelectedLayer(layer.id);
  s.m.setSelectedPart(part.id);

  // The part's centre, not the layer's; a press on the layer's centre is not a handle.
  const QPointF partCentre = handleAt(s.overlay, part, LayerGrip::centre);
  EXPECT_EQ(partCentre, s.at(0.25, 0.5));
  // The part's right handle sits at 0.25 + 0.15 = 0.4 of the width, 20 points from this press, so
  // a grab area that reached that far would make the check fail.
  EXPECT_FALSE(overlayMouse(s.overlay, QEvent::MouseButtonPress, s.at(0.5, 0.5)));
  // 10 points are 10 / 200 = 0.05 of the width, which takes the part from 0.25 to 0.3 while the
  // layer's own centre stays put.
  ASSERT_TRUE(overlayDrag(s.overlay, partCentre, partCentre + QPointF(10, 0)));
  EXPECT_NEAR(s.m.edit().layers[0].parts[0].cx, 0.3, 1e-9);
  EXPECT_EQ(s.m.edit().layers[0].cx, layer.cx);

  // Under a point's move nothing is written.
  const Edit before = s.m.edit();
  // `partCentre` is where the handle was before the last drag. It now sits 10 points further
  // right, so this press must still be taken at that distance before the half-point move can show
  // that it writes nothing.
  ASSERT_TRUE(overlayDrag(s.overlay, partCentre, partCentre + QPointF(0.5, 0)));
  EXPECT_EQ(s.m.edit(), before);

  // Kinds without geometry have no handles; a tiny overlay takes nothing.
  s.m.setSelectedPart(std::nullopt);
  EXPECT_TRUE(s.overlay.handles(Layer(LayerKind::brush)).empty());
  EXPECT_TRUE(s.overlay.handles(Layer(LayerKind::persons)).empty());
  const int margin = int(DevelopView::kOverlayMargin);
  // Twice the margin leaves the photo no width and no height, so a position in it could not be
  // turned into a fraction. The press must be refused.
  s.overlay.resize(2 * margin, 2 * margin);
  EXPECT_FALSE(overlayMouse(s.overlay, QEvent::MouseButtonPress, s.overlay.rect().center()));
}

TEST(LayerOverlayTest, HandlesFollowTheShownWindow) {
  OverlayStage<LayerOverlay> s;
  Layer radial(LayerKind::radial);
  Edit e;
  e.cropX = 0.5;
  e.cropY = 0;
  e.cropW = 0.5;
  e.cropH = 1;
  e.layers = {radial};
  s.m.setEdit(e);
  s.m.setSelectedLayer(radial.id);
  // The right half is shown: the centre sits on its left edge, a drag moves half as far.
  EXPECT_EQ(handleAt(s.overlay, radial, LayerGrip::centre), s.at(0, 0.5));
  // The right handle is at 0.5 + 0.3 = 0.8 of the frame, which in a window from 0.5 to 1 is (0.8 -
  // 0.5) / 0.5 = 0.6.
  EXPECT_EQ(handleAt(s.overlay, radial, LayerGrip::right), s.at(0.6, 0.5));
  // A drag over 0.2 of the shown width is 0.2 × 0.5 = 0.1 of the frame, so the centre goes from
  // 0.5 to 0.6.
  ASSERT_TRUE(overlayDrag(s.overlay, s.at(0, 0.5), s.at(0.2, 0.5)));
  EXPECT_NEAR(s.m.edit().layers[0].cx, 0.6, 1e-9);
  // While the guides are drawn the whole frame is shown, and the handles go with it.
  s.m.setUprightMode(true);
  // The layer is read back from the model because the drag moved it; the local `radial` still has
  // its centre at 0.5.
  EXPECT_EQ(handleAt(s.overlay, s.m.edit().layers[0], LayerGrip::centre), s.at(0.6, 0.5));
}

// Follows one click from the press, through the live stroke and the mask writer, to the stroke
// stored in the edit. The photo is turned a quarter so that a mix-up of the axes or of their
// scales shows in the recorded point.
TEST(LayerOverlayTest, ABrushClickPaintsOneDabWhereThePhotoIsUnderIt) {
  OverlayStage<BrushOverlay> s(true);
  ASSERT_TRUE(s.desk.open(s.desk.dng("pincel.dng", 192, 128)));
  std::mutex mutex;
  std::vector<std::string> keys;
  // Stands in for the real mask writer and only notes the keys. It is set before the layer exists,
  // and `keys` is read under the same lock because the test polls it while the writer may be
  // adding to it.
  s.m.setMaskWriter([&](ZunCore::RenderEngine&, DevelopModel::Loaded&, const std::string& key,
                        const ZunCore::MaskRaster&) {
    std::lock_guard lock(mutex);
    keys.push_back(key);
  });
  s.m.addLayer(LayerKind::brush);
  Edit e = s.m.edit();
  e.rotation = 90;
  s.m.setEdit(e);
  ASSERT_TRUE(s.desk.settled());
  // The point expected below holds only if the whole width of the frame is shown.
  ASSERT_TRUE(!s.m.lastWindow() || s.m.lastWindow()->size.x == 1);
  // A copy taken before the press, so its key is the one the layer has without the stroke.
  const Layer brush = s.m.edit().layers[0];

  // Press: the stroke begins and paints at once, live on the photo's slot.
  ASSERT_TRUE(overlayMouse(s.overlay, QEvent::MouseButtonPress, s.at(0.6, 0.5)));
  EXPECT_TRUE(s.m.isPainting());
  ASSERT_TRUE(s.m.liveStroke());
  ASSERT_EQ(s.m.liveStroke()->points.size(), 1u);
  EXPECT_NEAR(s.m.liveStroke()->points[0][0], 0.5, 1e-9);
  // The click is 0.1 of the width right of the centre, 19.2 of 192 pixels. After the quarter turn
  // that distance runs along the height, 19.2 / 128 = 0.15, which gives (0.5, 0.65).
  EXPECT_NEAR(s.m.liveStroke()->points[0][1], 0.65, 1e-9);
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return !keys.empty();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(keys[0], brush.maskKey());
  }
  EXPECT_TRUE(s.m.edit().layers[0].strokes.empty()) << "not before the release";
  overlayMouse(s.overlay, QEvent::MouseButtonRelease, s.at(0.6, 0.5));
  EXPECT_FALSE(s.m.isPainting());
  ASSERT_EQ(s.m.edit().layers[0].strokes.size(), 1u);
  // The release comes at the place of the press and adds no second point, so a click stays a
  // single dab.
  EXPECT_EQ(s.m.edit().layers[0].strokes[0].points.size(), 1u);
  // `keys` and `mutex` are destroyed before the stage, whose model still holds the writer that
  // refers to them, so the work must be finished before the test ends.
  ASSERT_TRUE(s.desk.settled());

  // Presses off the photo are not strokes.
  EXPECT_FALSE(overlayMouse(s.overlay, QEvent::MouseButtonPress, QPointF(4, 4)));
  EXPECT_FALSE(s.m.isPainting());
}

// Erasing is settled at the press, by a modifier or by the switch. The strokes of the four cases
// pile up on one layer, so each case looks at the last one.
TEST(LayerOverlayTest, AltOrShiftAtTheStartEraseTheWholeStroke) {
  const struct {
    Qt::KeyboardModifiers atPress;
    bool eraseSwitch;
    bool erases;
  } cases[] = {
      {Qt::NoModifier, false, false},
      {Qt::AltModifier, false, true},
      {Qt::ShiftModifier, false, true},
      {Qt::NoModifier, true, true},
  };
  OverlayStage<BrushOverlay> s(true);
  ASSERT_TRUE(s.desk.open(s.desk.dng("borra.dng")));
  s.m.addLayer(LayerKind::brush);
  for (const auto& c : cases) {
    s.m.setBrushErase(c.eraseSwitch);
    ASSERT_TRUE(overlayMouse(s.overlay, QEvent::MouseButtonPress, s.at(0.2, 0.2), c.atPress));
    // Letting go of the key midway changes nothing.
    overlayMouse(s.overlay, QEvent::MouseMove, s.at(0.6, 0.2));
    overlayMouse(s.overlay, QEvent::MouseButtonRelease, s.at(0.6, 0.2));
    const auto& strokes = s.m.edit().layers[0].strokes;
    ASSERT_FALSE(strokes.empty());
    EXPECT_EQ(strokes.back().erase, c.erases);
    // The press and the move; the release at the same place as the move adds none.
    EXPECT_EQ(strokes.back().points.size(), 2u);
  }
  ASSERT_TRUE(s.desk.settled());
}

// The radius is a fraction of the frame's width. Uncropped, 200 points show the whole width and
// the circle is 200 × r. With a crop of 0.5 the same points show half of it, so the circle is 200
// × r / 0.5 = 400 × r.
TEST(LayerOverlayTest, TheBrushCircleFollowsTheShownWindow) {
  OverlayStage<BrushOverlay> s(true);
  ASSERT_TRUE(s.desk.open(s.desk.dng("circulo.dng")));
  s.m.addLayer(LayerKind::brush);
  ASSERT_TRUE(s.desk.settled());
  const double r = Layer(LayerKind::brush).brushRadius;
  EXPECT_NEAR(s.overlay.circleRadius(), 200 * r, 1e-9);
  Edit e = s.m.edit();
  e.cropW = 0.5;
  s.m.setEdit(e);
  ASSERT_TRUE(s.desk.settled());
  ASSERT_TRUE(s.m.lastWindow());
  EXPECT_NEAR(s.overlay.circleRadius(), 400 * r, 1e-9);
}

TEST(LayerOverlayTest, GrabsOverAPhoto) {
  DevelopDesk desk;
  DevelopView view(*desk.model);
  DevelopView::Overlays overlays;
  DevelopModel& m = *desk.model;
  // The view calls these with the widget that is to be the parent, and the Qt parent then owns the
  // overlay.
  overlays.layer = [&m](QWidget* parent) { return new LayerOverlay(m, parent); };
  overlays.brush = [&m](QWidget* parent) { return new BrushOverlay(m, parent); };
  view.setOverlays(overlays);
  view.resize(600, 400);
  view.show();
  ASSERT_TRUE(desk.open(desk.dng("grab.dng", 384, 256)));

  m.addLayer(LayerKind::radial);
  ASSERT_TRUE(desk.settled());
  QWidget* layer = view.overlay("layer");
  ASSERT_TRUE(layer);
  const QImage radial = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(radial, "layer-radial");
  // The centre handle is drawn in the strongest ink.
  const QRectF f = view.photoFrame();
  // `photoFrame` is in logical points and the image in device pixels, so positions are scaled: at
  // a ratio of 2, point 100 is pixel 200.
  const double b = radial.devicePixelRatio();
  const QColor centre = radial.pixelColor(int(f.center().x() * b), int(f.center().y() * b));
  EXPECT_NEAR(centre.red(), ZV::inkStrong().red(), 8);

  m.addLayer(LayerKind::linear);
  ASSERT_TRUE(desk.settled());
  zuntest::keepCapture(view.grab(), "layer-linear");

  m.addLayer(LayerKind::brush);
  ASSERT_TRUE(desk.settled());
  QWidget* brush = view.overlay("brush");
  ASSERT_TRUE(brush);
  // The brush layer replaces the overlay, so the `layer` pointer taken above is not used from here
  // on.
  EXPECT_FALSE(view.overlay("layer"));
  const QPointF over = QPointF(brush->width() / 2.0, brush->height() / 2.0);
  // Built by hand because `overlayMouse` holds the left button during a move, and a hover needs
  // none.
  QMouseEvent hover(QEvent::MouseMove, over, brush->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QApplication::sendEvent(brush, &hover);
  EXPECT_TRUE(static_cast<BrushOverlay*>(brush)->hover());
  zuntest::keepCapture(view.grab(), "layer-brush");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(brush, &leave);
  EXPECT_FALSE(static_cast<BrushOverlay*>(brush)->hover());

  // A stroke across the middle: the brush layer's mask shows red along it and nowhere else.
  const QRectF photo = view.photoFrame();
  // The photo's frame is in the view's coordinates, while the events need the brush overlay's own.
  const auto at = [&](double u, double v) {
    return brush->mapFromParent(
        QPointF(photo.left() + u * photo.width(), photo.top() + v * photo.height()));
  };
  const auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButtons held) {
    QMouseEvent e(type, p, brush->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(brush, &e);
  };
  send(QEvent::MouseButtonPress, at(0.2, 0.5), Qt::LeftButton);
  // The step is added up in floating point, so whether a move lands on 0.8 itself depends on
  // rounding. The release goes there in either case, and the check below counts strokes, not
  // points.
  for (double u = 0.25; u <= 0.8; u += 0.05) send(QEvent::MouseMove, at(u, 0.5), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, at(0.8, 0.5), Qt::NoButton);
  ASSERT_TRUE(desk.settled());
  ASSERT_EQ(m.edit().layers.back().strokes.size(), 1u);
  const QImage painted = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(painted, "layer-brush-stroke");
  const double pb = painted.devicePixelRatio();
  const auto pixel = [&](double u, double v) {
    return painted.pixelColor(int((photo.left() + u * photo.width()) * pb),
                              int((photo.top() + v * photo.height()) * pb));
  };
  // The first point is on the stroke, the second well above it. Red minus green measures the tint
  // without depending on how bright the photo is there.
  const QColor on = pixel(0.5, 0.5), off = pixel(0.5, 0.1);
  EXPECT_GT(on.red() - on.green(), 40) << on.name().toStdString();
  EXPECT_LT(std::abs(off.red() - off.green()), 10) << off.name().toStdString();
}

namespace {

// One person on the left half and a subject in the middle, whatever the picture.
class OverlaySegmenter : public ZunCore::Segmenter {
 public:
  // Columns 0 to 7 of 16, stored row by row: the mask covers u below 0.5, so a sample at 0.25 is
  // inside it and one at 0.75 outside.
  std::vector<ZunCore::MaskPlane> persons(const ZunCore::Bitmap&) const override {
    auto plane = ZunCore::MaskPlane::zeros(16, 16);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) plane.data[size_t(y * 16 + x)] = 255;
    }
    return {plane};
  }
  // Cells 5 to 10 each way cover about 0.31 to 0.69 of the picture, so the centre is inside and
  // (0.1, 0.1) is not.
  std::optional<ZunCore::MaskPlane> subject(const ZunCore::Bitmap&) const override {
    auto plane = ZunCore::MaskPlane::zeros(16, 16);
    for (int y = 5; y < 11; ++y) {
      for (int x = 5; x < 11; ++x) plane.data[size_t(y * 16 + x)] = 255;
    }
    return plane;
  }
};

}  // namespace

TEST(LayerOverlayTest, EveryMaskKindShowsItsMaskInRed) {
  DevelopDesk desk;
  DevelopModel& m = *desk.model;
  m.setSegmenter(std::make_shared<OverlaySegmenter>());
  DevelopView view(m);
  DevelopView::Overlays overlays;
  overlays.layer = [&m](QWidget* parent) { return new LayerOverlay(m, parent); };
  overlays.brush = [&m](QWidget* parent) { return new BrushOverlay(m, parent); };
  view.setOverlays(overlays);
  view.resize(600, 400);
  view.show();
  // A warm, skin-like left half, where the person stands, and a grey right half.
  const int64_t w = 384, h = 256;
  std::vector<uint16_t> mosaic(size_t(w * h));
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      // The position in the 2 × 2 cell: 0 is red, 1 and 2 are the greens, 3 is blue.
      const int c = int((y % 2) * 2 + x % 2);  // RGGB
      const bool warm = x < w / 2;
      const double level = c == 0   ? (warm ? 0.28 : 0.2)
                           : c == 3 ? (warm ? 0.16 : 0.28)
                                    : (warm ? 0.3 : 0.4);
      // A level of 0 becomes 512 and a level of 1 becomes 15000; 0.28, for example, gives 512 +
      // 0.28 × 14488, rounded to 4569.
      mosaic[size_t(y * w + x)] = uint16_t(std::lround(512 + level * (15000 - 512)));
    }
  }
  const auto path = desk.folder / "clases.dng";
  writeTestDng(path, mosaic, w, h);
  ASSERT_TRUE(desk.open(DevelopDesk::photoAt(path)));

  // Read once for the whole loop, which holds because the cases change the layers and leave the
  // crop alone.
  const QRectF photo = view.photoFrame();
  struct Case {
    LayerKind kind;
    const char* file;
    double redU, redV;      // where the mask shows
    // A negative `clearU` means there is no such place, as with the two ranges widened below to
    // cover the whole photo.
    double clearU, clearV;  // where it does not
  };
  const Case cases[] = {
      {LayerKind::persons, "layer-persons.png", 0.25, 0.5, 0.75, 0.5},
      {LayerKind::subject, "layer-subject.png", 0.5, 0.5, 0.1, 0.1},
      {LayerKind::skin, "layer-skin.png", 0.25, 0.5, 0.75, 0.5},
      {LayerKind::luminance, "layer-luminance.png", 0.75, 0.5, -1, -1},
      {LayerKind::color, "layer-colour.png", 0.25, 0.5, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Edit none = m.edit();
    // Without this the masks of earlier cases would stay in the edit and could colour the points
    // sampled for this one.
    none.layers.clear();
    m.setEdit(none);
    m.addLayer(c.kind);
    if (c.kind == LayerKind::luminance || c.kind == LayerKind::color) {
      // Ranges wide enough to take the whole photo.
      Layer layer = *m.activeMask();
      layer.lumLo = 0;
      layer.lumHi = 1;
      layer.hueWidth = 90;
      layer.hueSoft = 60;
      m.setActiveMask(layer);
    }
    // Both waits come before the grab, so that the picture is read with the mask worked out and
    // drawn.
    ASSERT_TRUE(waitUntil([&] { return !m.masksBusy(); }));
    ASSERT_TRUE(desk.settled());
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Drops the four characters of ".png", so "layer-skin.png" is kept as "layer-skin".
    zuntest::keepCapture(shot, QString(c.file).chopped(4));
    const double b = shot.devicePixelRatio();
    const auto pixel = [&](double u, double v) {
      return shot.pixelColor(int((photo.left() + u * photo.width()) * b),
                             int((photo.top() + v * photo.height()) * b));
    };
    const QColor on = pixel(c.redU, c.redV);
    EXPECT_GT(on.red() - on.green(), 40) << on.name().toStdString();
    if (c.clearU >= 0) {
      const QColor off = pixel(c.clearU, c.clearV);
      EXPECT_LT(off.red() - off.green(), 25) << off.name().toStdString();
    }
  }
}
