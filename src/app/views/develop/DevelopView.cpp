/*
 * Shows the photo being developed, with its status pills and tool overlays, and turns clicks and
 * drags into picks, zoom and panning on the shared `DevelopModel`. Model signals and widget events
 * lead to `arrange`, which works out the photo's frame and then places the canvas, pick frame,
 * overlays and pills around it. What to show and what a click means come from static rules that
 * take plain values, so they hold no state of their own. Pointer handlers read the stored
 * `frame_`, so it has to be current before a position is turned into a fraction of the picture.
 */
#include "views/develop/DevelopView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "raw/RawFile.h"
#include "theme/ZV.h"
#include "views/CellSymbols.h"
#include "views/develop/MetalCanvas.h"
#include "views/kit/PanelSymbols.h"
#include "views/kit/Pill.h"

namespace {

// NaN fails the comparison by itself; the second test is there for infinity, which would pass it
// and give a frame of no usable size.
bool positive(double v) {
  return v > 0 && std::isfinite(v);
}

// The switch has no default, so a new tint can draw a compiler warning. Muted leaves the switch
// and takes the colour after it.
QColor tintColour(DevelopView::Tint t) {
  switch (t) {
    case DevelopView::Tint::accent:
      return ZV::accent();
    case DevelopView::Tint::info:
      return ZV::info();
    case DevelopView::Tint::warning:
      return ZV::warning();
    case DevelopView::Tint::muted:
      break;
  }
  return ZV::inkMuted();
}

// The pill measures are used twice, to size a pill in `pillPlaces` and to paint it in `Pills`;
// both must add them up alike or the text is cut or off balance.
constexpr double kPillInset = 10;
constexpr double kPillSpacing = 8;
constexpr double kIconSize = 12;
constexpr double kSpinnerSize = 24;
constexpr double kSmallSpinner = 12;
// A tick adds a twelfth to the phase, so a full turn takes 12 × 80 = 960 ms.
constexpr int kSpinMs = 80;
// The plate that says why a photo cannot be developed.
constexpr double kNoticePadX = 20;
constexpr double kNoticePadY = 14;
constexpr double kNoticeGap = 4;
constexpr double kNoticeIcon = 16;
constexpr double kNoticeIconGap = 8;

}  // namespace

// The frame drawn around the photo while a tool waits for a click on it.
class DevelopView::PickFrame : public QWidget {
 public:
  explicit PickFrame(QWidget* parent) : QWidget(parent) {
    // The frame covers the whole photo, so without this it would swallow the very click it asks
    // for.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QColor colour;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The widget is as large as the photo and clips its own painting, so only the inner half of
    // the 1.5 stroke, 0.75, is seen.
    QPen pen(colour, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred on the photo's edge, as a stroke along a shape is.
    p.drawRect(QRectF(rect()));
  }
};

// The two pills of the top row. They take no pointer input.
class DevelopView::Pills : public QWidget {
 public:
  Pills(DevelopModel& dev, DevelopView& view) : QWidget(&view), dev_(dev), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QString readout = dev_.cursorReadout();
    const Status s = view_.status();
    // Places and status are read again at each paint, so a change of text needs only an `update`
    // of this widget, without a new layout.
    const PillPlaces places = view_.pillPlaces();
    if (!readout.isEmpty()) {
      Pill::paint(p, places.readout, false);
      p.setFont(ZV::value());
      p.setPen(ZV::ink());
      // The inset is taken off both sides, matching the 2 × `kPillInset` that `pillPlaces` added
      // to the text's width.
      p.drawText(places.readout.adjusted(kPillInset, 0, -kPillInset, 0),
                 Qt::AlignVCenter | Qt::AlignLeft, readout);
    }

    const QFont font = s.captionFont ? ZV::caption() : ZV::tag();
    const QColor colour = tintColour(s.tint);
    const bool hasIcon = s.spinner || !s.icon.isEmpty();
    const double iconW = s.spinner ? kSmallSpinner : kIconSize;
    const QRectF pill = places.status;
    Pill::paint(p, pill, true);
    // `x` walks from left to right past the icon. With icon and text, the text starts at 10 + 12 +
    // 8 = 30 from the pill's left edge; with text alone, at 10.
    double x = pill.left() + kPillInset;
    const double cy = pill.center().y();
    if (s.spinner) {
      CellSymbols::spinner(p, QPointF(x + iconW / 2, cy), kSmallSpinner, colour, view_.spinPhase_);
    } else if (!s.icon.isEmpty()) {
      PanelSymbols::draw(p, s.icon, QRectF(x, cy - kIconSize / 2, kIconSize, kIconSize), colour);
    }
    if (hasIcon) x += iconW + (s.text.isEmpty() ? 0 : kPillSpacing);
    if (!s.text.isEmpty()) {
      p.setFont(font);
      p.setPen(colour);
      p.drawText(QRectF(x, pill.top(), pill.right() - kPillInset - x, kPillHeight),
                 Qt::AlignVCenter | Qt::AlignLeft, s.text);
    }
  }

 private:
  DevelopModel& dev_;
  DevelopView& view_;
};

DevelopView::DevelopView(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  setObjectName("foto");
  // Without tracking, move events arrive only while a button is held, and the readout under a
  // resting pointer would not follow it.
  setMouseTracking(true);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ZV::canvasIron());
  setPalette(palette);

  // These three children must exist before the first `arrange`, which uses them without checking
  // for null.
  canvas_ = new MetalCanvas(&dev_, MetalCanvas::Role::main, this);
  pickFrame_ = new PickFrame(this);
  pills_ = new Pills(dev_, *this);

  spin_.setInterval(kSpinMs);
  // The phase is shared by the large spinner, which this view paints, and the small one in the
  // status pill, a separate widget; both need a repaint. `fmod` keeps the phase below 1.
  connect(&spin_, &QTimer::timeout, this, [this] {
    spinPhase_ = std::fmod(spinPhase_ + 1.0 / 12, 1.0);
    update();
    pills_->update();
  });

  // Whatever can change the frame, the armed tool or the status runs the whole layout again.
  // `arrange` computes from the model's present state, so running it several times for one change
  // does no harm beyond the work.
  for (const auto signal : {&DevelopModel::textureChanged, &DevelopModel::imageChanged,
                            &DevelopModel::isPlaceholderChanged, &DevelopModel::loadingChanged,
                            &DevelopModel::aiBusyChanged, &DevelopModel::zoom11Changed,
                            &DevelopModel::cropModeChanged, &DevelopModel::uprightModeChanged,
                            &DevelopModel::retouchModeChanged, &DevelopModel::colorPickChanged,
                            &DevelopModel::normalizeModeChanged, &DevelopModel::showBeforeChanged,
                            &DevelopModel::selectedLayerChanged, &DevelopModel::selectedPartChanged,
                            &DevelopModel::editChanged, &DevelopModel::harmonyOnChanged}) {
    connect(&dev_, signal, this, &DevelopView::arrange);
  }
  connect(&dev_, &DevelopModel::harmonyOnChanged, this, &DevelopView::updateCanvasSize);
  connect(&dev_, &DevelopModel::failureChanged, this, &DevelopView::arrange);
  // Connected after `arrange` on the same signals: Qt calls slots in the order of connection, so
  // the pixel under the pointer is read again with the new frame.
  connect(&dev_, &DevelopModel::textureChanged, this, &DevelopView::pictureChanged);
  connect(&dev_, &DevelopModel::imageChanged, this, &DevelopView::pictureChanged);
  connect(&dev_, &DevelopModel::isPlaceholderChanged, this, &DevelopView::pictureChanged);
  // Texts that alter only the pills repaint them and skip the layout; the pills measure themselves
  // while painting.
  connect(&dev_, &DevelopModel::cursorReadoutChanged, pills_, qOverload<>(&QWidget::update));
  connect(&dev_, &DevelopModel::readoutChanged, pills_, qOverload<>(&QWidget::update));
  connect(&dev_, &DevelopModel::unreadableSettingsChanged, pills_, qOverload<>(&QWidget::update));
  connect(&dev_, &DevelopModel::eyedropperChanged, this, [this] {
    // The crosshair belongs to the eyedropper: it goes with it.
    if (!dev_.eyedropper()) unsetCursor();
    arrange();
  });
  arrange();
}

// Overlays built by the former makers are deleted at once rather than kept, since `placeOverlay`
// reuses a widget that exists and would not call the new maker. `arrange` then builds those whose
// tool is on.
void DevelopView::setOverlays(Overlays overlays) {
  makers_ = std::move(overlays);
  for (QPointer<QWidget>* slot : {&crop_, &upright_, &layer_, &brush_, &retouch_, &harmony_}) {
    delete slot->data();
    *slot = nullptr;
  }
  arrange();
}

// Device pixels per point; 2 is assumed while the widget has no screen.
double DevelopView::scale() const {
  return screen() ? devicePixelRatioF() : 2.0;
}

// In crop mode the area reaches `kCropGrip` beyond the photo on each side. A position there can
// therefore give fractions below 0 or above 1.
QRectF DevelopView::hitArea() const {
  if (frame_.isEmpty()) return {};
  return dev_.cropMode() ? frame_.adjusted(-kCropGrip, -kCropGrip, kCropGrip, kCropGrip) : frame_;
}

// Null both for an unknown name and for an overlay that does not exist now, as its tool is off or
// has no maker.
QWidget* DevelopView::overlay(const QString& name) const {
  const QPointer<QWidget>* slot = name == "crop"      ? &crop_
                                  : name == "upright" ? &upright_
                                  : name == "layer"   ? &layer_
                                  : name == "brush"   ? &brush_
                                  : name == "retouch" ? &retouch_
                                  : name == "harmony" ? &harmony_
                                                      : nullptr;
  return slot ? slot->data() : nullptr;
}

// --- Rules ---

double DevelopView::harmonyWidth(bool on, double areaWidth) {
  // Off takes no width. On, it is 46 % of the view held between 400 and 600: 800 gives 368, raised
  // to 400; 1000 gives 460; 1500 gives 690, cut to 600. A non-finite width counts as 0 and gives
  // 400. The result may exceed a narrow view, which `frameFor` answers with an empty frame.
  if (!on) return 0;
  const double w = 0.46 * (std::isfinite(areaWidth) ? areaWidth : 0);
  return std::min(std::max(w, 400.0), 600.0);
}

// Centres the picture in what the harmony column leaves free, `hw` being that column's width at
// the left. Sizes without a positive finite value, or no room left, give an empty rectangle, which
// callers take as "no photo on screen".
QRectF DevelopView::frameFor(QSizeF area, QSizeF picture, bool zoom11, double b, double hw) {
  const double W = picture.width(), H = picture.height();
  const double free = area.width() - hw;
  if (!positive(W) || !positive(H) || !positive(free) || !positive(area.height())) return {};
  // At 1:1 a picture pixel covers at most one device pixel, and less if the picture would not fit;
  // the margins are not applied. A 1600 × 1200 picture in a 1000 × 800 area with `b` = 2 has the
  // limits 0.667, 0.625 and 0.5, so it is drawn 800 × 600 at (100, 100). Otherwise the picture
  // fills the area less its margins, enlarged if it is small.
  const double s = zoom11 ? std::min({area.height() / H, free / W, 1 / (positive(b) ? b : 2.0)})
                          : std::min((area.height() - 2 * kMargin) / H, (free - 2 * kMargin) / W);
  if (!positive(s)) return {};
  const double w = s * W, h = s * H;
  const QPointF c(free / 2 + hw, area.height() / 2);
  return QRectF(c.x() - w / 2, c.y() - h / 2, w, h);
}

QPointF DevelopView::toPhoto(QPointF uv, const std::optional<Window>& lastWindow) {
  if (!lastWindow) return uv;
  return {lastWindow->origin.x + uv.x() * lastWindow->size.x,
          lastWindow->origin.y + uv.y() * lastWindow->size.y};
}

// The centre moves against the drag, so the photo follows the hand. Points become device pixels
// through `b`, then a fraction of the full size: from 0.5, a drag of 100 to the right with `b` = 2
// on 6000 pixels gives 0.5 − 200 / 6000 ≈ 0.467. The result is not limited here; `pan` passes it
// to `clampCenter`.
std::optional<QPointF> DevelopView::panned(QPointF start, QPointF translation, double b,
                                           std::pair<int64_t, int64_t> full) {
  // Guards the divisions below against a size of zero.
  if (full.first < 1 || full.second < 1) return std::nullopt;
  return QPointF(start.x() - b * translation.x() / double(full.first),
                 start.y() - b * translation.y() / double(full.second));
}

// The order of the tests is the precedence: crop and upright silence the click even with a pick
// armed, and any armed pick wins over zooming. A plain click toggles the zoom.
DevelopView::Tap DevelopView::tapFor(const TapModes& m) {
  if (m.crop || m.upright) return Tap::none;
  if (m.colorPick != 0) return Tap::colorPick;
  if (m.normalize != 0) return Tap::normalize;
  if (m.eyedropper) return Tap::pickWhite;
  return m.zoom11 ? Tap::zoomOut : Tap::zoomIn;
}

QString DevelopView::decodedFormat(const std::string& path) {
  const std::filesystem::path file(path);
  // Decided by `isRendered` before the extension is looked at, so whatever it does not count as a
  // rendered image reads as RAW.
  if (!ZunCore::RawFile::isRendered(file)) return "RAW";
  const std::string ext = ZunCore::RawFile::lowerExtension(file);
  if (ext == "jpg" || ext == "jpeg") return "JPEG";
  if (ext == "heic" || ext == "heif" || ext == "hif") return "HEIC";
  if (ext == "tif" || ext == "tiff") return "TIFF";
  return QString::fromStdString(ext).toUpper();
}

// The first mode that holds gives the text, so the order matters: loading hides everything else, a
// tool's prompt comes before the notes on what is shown, and "ANTES" comes before "1:1" when both
// are on. Moving a test changes what the user reads in combined states.
DevelopView::Status DevelopView::statusFor(const StatusModes& m) {
  if (m.loading) {
    const QString what = m.decoding.isEmpty() ? QString("RAW") : m.decoding;
    return {true,
            {},
            QString::fromUtf8("decodificando ") + what + QString::fromUtf8("…"),
            true,
            Tint::muted};
  }
  if (m.placeholder) return {false, {}, QString::fromUtf8("JPEG de cámara"), false, Tint::muted};
  if (m.failed) return {false, {}, "sin revelar", false, Tint::muted};
  if (m.retouch) {
    return {false, "bandage",
            m.aiBusy ? QString::fromUtf8("borrando…") : QString::fromUtf8("pintá para borrar"),
            false, Tint::accent};
  }
  if (m.colorPick != 0) {
    return {false, "eyedropper.halffull", QString::fromUtf8("tocá un color"), false, Tint::accent};
  }
  // A refused click is said where the click was: the readout line lies far down the panel.
  if (m.eyedropper && m.eyedropperRefused) {
    return {false, "eyedropper",
            QString::fromUtf8("ese punto está recortado o es demasiado oscuro"), false,
            Tint::warning};
  }
  // No text: the pill shrinks to the icon, and both the measuring and the painting leave out the
  // gap after it.
  if (m.eyedropper) return {false, "eyedropper", {}, false, Tint::accent};
  if (m.normalize != 0) {
    return {false, "scope",
            m.normalize == 1 ? QString::fromUtf8("tocá la referencia")
                             : QString::fromUtf8("tocá el mismo punto"),
            false, Tint::info};
  }
  // What is shown is not the photo's development, and nothing of it is kept.
  if (m.unreadable) {
    return {
        false, {}, QString::fromUtf8("ajustes ilegibles · no se guardan"), false, Tint::warning};
  }
  if (m.before) return {false, {}, "ANTES", false, Tint::accent};
  if (m.zoom11)
    return {false, {}, QString::fromUtf8("1:1 · resolución completa"), false, Tint::accent};
  return {false, {}, "revelado propio", false, Tint::muted};
}

// The readout sits at the left, after the harmony column given by `leading`; the status is held to
// the right edge. A readout of zero width leaves its rectangle null and the status in the top row.
DevelopView::PillPlaces DevelopView::pillPlaces(double width, double leading, double readoutWidth,
                                                double statusWidth) {
  PillPlaces places;
  if (readoutWidth > 0) {
    places.readout = QRectF(kPillPadding + leading, kPillPadding, readoutWidth, kPillHeight);
  }
  places.status =
      QRectF(width - kPillPadding - statusWidth, kPillPadding, statusWidth, kPillHeight);
  // A long readout in a narrow view ran under the status ("pintá para borrar" covered its end).
  if (readoutWidth > 0 && places.status.left() < places.readout.right() + kPillGap) {
    places.status.moveTop(places.readout.bottom() + kPillGap);
  }
  return places;
}

// Measures with the fonts and insets that `Pills` paints with. An icon with a text 60 wide gives 2
// × 10 + 12 + 8 + 60 = 100. A change to one of the two must be made in the other.
DevelopView::PillPlaces DevelopView::pillPlaces() const {
  const QString readout = dev_.cursorReadout();
  const double readoutWidth =
      readout.isEmpty() ? 0
                        : QFontMetricsF(ZV::value()).horizontalAdvance(readout) + 2 * kPillInset;
  const Status s = status();
  const QFont font = s.captionFont ? ZV::caption() : ZV::tag();
  const bool hasIcon = s.spinner || !s.icon.isEmpty();
  double statusWidth = 2 * kPillInset;
  if (hasIcon) statusWidth += s.spinner ? kSmallSpinner : kIconSize;
  if (hasIcon && !s.text.isEmpty()) statusWidth += kPillSpacing;
  if (!s.text.isEmpty()) statusWidth += QFontMetricsF(font).horizontalAdvance(s.text);
  return pillPlaces(width(), hw_, readoutWidth, statusWidth);
}

DevelopView::Status DevelopView::status() const {
  const bool picture = hasPicture();
  // The placeholder needs a picture and the failure needs none, so a failed photo that still has
  // its camera image reads "JPEG de cámara". A refused click is known by its message being the
  // current readout, so the warning ends once the readout says something else.
  return statusFor({.loading = dev_.loading(),
                    .decoding = decodedFormat(dev_.path()),
                    .placeholder = dev_.isPlaceholder() && picture,
                    .failed = !dev_.failure().isEmpty() && !picture,
                    .retouch = dev_.retouchMode(),
                    .aiBusy = dev_.aiBusy(),
                    .colorPick = dev_.colorPick(),
                    .eyedropper = dev_.eyedropper(),
                    .eyedropperRefused = dev_.readout() == DevelopModel::eyedropperRefusal(),
                    .normalize = dev_.normalizeMode(),
                    .before = dev_.showBefore(),
                    .zoom11 = dev_.zoom11(),
                    .unreadable = !dev_.unreadableSettings().isEmpty()});
}

// Decides from the model alone which overlays are wanted; `arrange` adds the condition that a
// frame exists. An armed pick turns on the pick frame, blue for normalizing and accent for the
// others.
DevelopView::Shown DevelopView::shownFor(const DevelopModel& dev) {
  Shown s;
  const bool picking = dev.pickArmed();
  s.pickFrame = picking;
  s.pickColour = dev.normalizeMode() != 0 ? ZV::info() : ZV::accent();
  s.crop = dev.cropMode();
  s.upright = dev.uprightMode();
  const std::optional<ZunCore::Layer> mask =
      dev.selectedLayerIndex() ? dev.activeMask() : std::nullopt;
  // An armed pick takes the click wherever it lands on the photo: no overlay that takes presses
  // (handles, brush, eraser) lies over it meanwhile.
  s.layer = !picking && !dev.cropMode() && !dev.zoom11() && mask && mask->isGeometric();
  // Unlike the handles of a geometric mask, the brush is also offered at 1:1.
  s.brush = !picking && !dev.cropMode() && !dev.uprightMode() && mask &&
            mask->kind == ZunCore::Layer::Kind::brush;
  s.retouch = !picking && dev.retouchMode() && !dev.cropMode() && !dev.uprightMode();
  return s;
}

// --- Layout ---

QSizeF DevelopView::pictureSize() const {
  // The texture's size comes before the image's. The 1 × 1 fallback is not laid out, since
  // `arrange` asks `hasPicture` first.
  if (const auto& t = dev_.texture()) {
    return QSizeF(double(t->descriptor().width), double(t->descriptor().height));
  }
  if (!dev_.image().isNull()) return QSizeF(dev_.image().size());
  return QSizeF(1, 1);
}

// While the picture is a placeholder the canvas stays hidden even if a texture exists, and
// `paintEvent` draws the image instead.
bool DevelopView::showsTexture() const {
  return dev_.texture() && !dev_.isPlaceholder();
}

bool DevelopView::hasPicture() const {
  return dev_.texture() || !dev_.image().isNull();
}

// The harmony width comes first because the frame depends on it, and the frame before the children
// because they are placed from it. Raising the pick frame, then the overlays, then the pills sets
// the stacking anew on every call, so the pills end on top.
void DevelopView::arrange() {
  hw_ = harmonyWidth(dev_.harmonyOn(), width());
  frame_ = hasPicture() ? frameFor(QSizeF(size()), pictureSize(), dev_.zoom11(), scale(), hw_)
                        : QRectF();
  // Widgets need whole pixels, so their rectangle is rounded outwards. `frame_` keeps its
  // fractions for clicks and readouts.
  const QRect frame = frame_.toAlignedRect();
  canvas_->setGeometry(frame);
  canvas_->setVisible(showsTexture() && !frame_.isEmpty());

  const Shown shown = shownFor(dev_);
  pickFrame_->colour = shown.pickColour;
  pickFrame_->setGeometry(frame);
  pickFrame_->setVisible(shown.pickFrame && !frame_.isEmpty());
  pickFrame_->raise();
  pickFrame_->update();

  // Overlays reach past the photo by `kOverlayMargin`. An empty frame would still grow into a real
  // rectangle here, hence the separate `room` test.
  const QRectF around =
      frame_.adjusted(-kOverlayMargin, -kOverlayMargin, kOverlayMargin, kOverlayMargin);
  const bool room = !frame_.isEmpty();
  placeOverlay(crop_, room && shown.crop, makers_.crop, "crop", around);
  placeOverlay(upright_, room && shown.upright, makers_.upright, "upright", around);
  placeOverlay(layer_, room && shown.layer, makers_.layer, "layer", around);
  placeOverlay(brush_, room && shown.brush, makers_.brush, "brush", around);
  placeOverlay(retouch_, room && shown.retouch, makers_.retouch, "retouch", around);
  // Harmony has its own column at the left and does not depend on a photo being framed.
  placeOverlay(harmony_, dev_.harmonyOn(), makers_.harmony, "harmony", QRectF(0, 0, hw_, height()));

  pills_->setGeometry(rect());
  pills_->raise();
  pills_->update();
  updateSpinner();
  update();
}

// Makes, moves or removes one overlay so that it matches `shown`. A widget is made only when its
// slot is empty, so repeated layouts keep the one in use and its state.
void DevelopView::placeOverlay(QPointer<QWidget>& slot, bool shown, const OverlayMaker& make,
                               const QString& name, const QRectF& rect) {
  if (!shown || !make) {
    // Made again, with its drag state empty, when the tool comes back. Hidden at once: the
    // deletion waits for the event loop, and till then it would still draw and take presses.
    if (slot) {
      slot->hide();
      slot->deleteLater();
    }
    // Emptied without waiting for the deletion, so a tool that returns before then gets a new
    // widget and not the dying one.
    slot = nullptr;
    return;
  }
  if (!slot) {
    slot = make(this);
    // A maker may return null; the slot stays empty and the next `arrange` asks again.
    if (!slot) return;
    slot->setObjectName(name);
    slot->show();
  }
  slot->setGeometry(rect.toAlignedRect());
  slot->raise();
}

void DevelopView::updateCanvasSize() {
  // Computed here too, because on a resize this runs before `arrange` and `hw_` would still belong
  // to the old width.
  hw_ = harmonyWidth(dev_.harmonyOn(), width());
  const QSizeF free(std::max(0.0, width() - hw_), height());
  // Showing the view again or a layout that leaves the same free area asks for no new render.
  if (free == dev_.canvasSize()) return;
  dev_.setCanvasSize(free);
  dev_.scheduleRender(true);
}

void DevelopView::updateSpinner() {
  // Turns while a photo loads, and also when there is neither picture nor failure, the case in
  // which `paintEvent` draws the large spinner. An active timer is not started again, as that
  // would restart its interval.
  const bool spinning =
      isVisible() && (dev_.loading() || (!hasPicture() && dev_.failure().isEmpty()));
  if (spinning && !spin_.isActive()) spin_.start();
  if (!spinning) spin_.stop();
}

void DevelopView::resizeEvent(QResizeEvent*) {
  updateCanvasSize();
  arrange();
}

// Also brings back the spinner that `hideEvent` stopped, through `arrange`.
void DevelopView::showEvent(QShowEvent*) {
  updateCanvasSize();
  arrange();
}

void DevelopView::hideEvent(QHideEvent*) {
  // Off screen (another mode): no spinner ticking, no cursor or readout left behind.
  spin_.stop();
  leavePhoto();
}

void DevelopView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!hasPicture()) {
    if (!dev_.failure().isEmpty()) {
      paintFailure(p);
    } else {
      // A photo is opening: nothing to show yet.
      CellSymbols::spinner(p, QPointF(width() / 2.0, height() / 2.0), kSpinnerSize, ZV::inkFaint(),
                           spinPhase_);
    }
    return;
  }
  // Only what the canvas does not show is painted here: the camera placeholder, dimmed, or an
  // image without a texture.
  if (!showsTexture() && !frame_.isEmpty() && !dev_.image().isNull()) {
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(dev_.isPlaceholder() ? kPlaceholderOpacity : 1.0);
    p.drawImage(frame_, dev_.image());
    p.restore();
  }
  if (!dev_.failure().isEmpty()) paintFailure(p);
}

// --- Why the photo cannot be developed ---

QStringList DevelopView::failureLines(const QString& reason) {
  const QString why = reason.trimmed();
  if (why.isEmpty()) return {};
  return {"No pude revelar esta foto", why.left(1).toUpper() + why.mid(1)};
}

// Sizes the plate around its two lines, centred on the photo or, without one, in the free area.
// `paintFailure` takes the same insets off again, so the two must change together.
QRectF DevelopView::failureRect() const {
  const QStringList lines = failureLines(dev_.failure());
  if (lines.size() < 2) return {};
  const QFontMetricsF title(ZV::title()), body(ZV::body());
  const double free = std::max(0.0, width() - hw_);
  const double room = std::max(0.0, free - 2 * kMargin - 2 * kNoticePadX);
  // The title's line is its sign, a gap and the text. With room 500, a title 180 wide takes 16 + 8
  // + 180 = 204; beside a reason 240 wide the plate becomes 240 + 2 × 20 = 280.
  const double titleW =
      std::min(room, kNoticeIcon + kNoticeIconGap + title.horizontalAdvance(lines[0]));
  // The huge height lets the reason wrap into as many lines as it needs; only the width is bound.
  const QRectF reason =
      body.boundingRect(QRectF(0, 0, room, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, lines[1]);
  const double w = std::max(titleW, std::min(room, reason.width())) + 2 * kNoticePadX;
  const double h = title.height() + kNoticeGap + reason.height() + 2 * kNoticePadY;
  const QPointF c = frame_.isEmpty() ? QPointF(hw_ + free / 2, height() / 2.0) : frame_.center();
  return QRectF(c.x() - w / 2, c.y() - h / 2, w, h);
}

void DevelopView::paintFailure(QPainter& p) const {
  const QStringList lines = failureLines(dev_.failure());
  const QRectF plate = failureRect();
  if (lines.size() < 2 || plate.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  Pill::paint(p, plate, true);
  const QRectF inner = plate.adjusted(kNoticePadX, kNoticePadY, -kNoticePadX, -kNoticePadY);
  const QFontMetricsF title(ZV::title());
  // The title with its warning sign, centred as one line.
  const double textW =
      std::min(inner.width() - kNoticeIcon - kNoticeIconGap, title.horizontalAdvance(lines[0]));
  const double lineW = kNoticeIcon + kNoticeIconGap + textW;
  const double x = inner.center().x() - lineW / 2;
  const QRectF titleLine(x, inner.top(), lineW, title.height());
  PanelSymbols::draw(p, "exclamationmark.triangle",
                     QRectF(x, titleLine.center().y() - kNoticeIcon / 2, kNoticeIcon, kNoticeIcon),
                     ZV::warning());
  p.setFont(ZV::title());
  p.setPen(ZV::inkStrong());
  p.drawText(QRectF(x + kNoticeIcon + kNoticeIconGap, titleLine.top(), textW, titleLine.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             title.elidedText(lines[0], Qt::ElideRight, textW));
  p.setFont(ZV::body());
  p.setPen(ZV::inkMuted());
  p.drawText(QRectF(inner.left(), titleLine.bottom() + kNoticeGap, inner.width(),
                    inner.bottom() - titleLine.bottom() - kNoticeGap),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, lines[1]);
  p.restore();
}

// --- Pointer ---

void DevelopView::mousePressEvent(QMouseEvent* event) {
  // An ignored press goes on to the parent widget, and with `pressAt_` left unset the moves and
  // the release that follow start no pan or tap.
  if (event->button() != Qt::LeftButton || !hitArea().contains(event->position())) {
    event->ignore();
    return;
  }
  pressAt_ = event->position();
  panning_ = false;
  panStart_.reset();
}

void DevelopView::mouseMoveEvent(QMouseEvent* event) {
  if (pressAt_ && (event->buttons() & Qt::LeftButton)) {
    const QPointF translation = event->position() - *pressAt_;
    // Once past the threshold the press stays a drag, even if the pointer comes back to its start,
    // so it cannot end as a click. The translation is always counted from the press.
    if (!panning_ && std::hypot(translation.x(), translation.y()) >= kPanThreshold) {
      panning_ = true;
    }
    if (panning_) pan(translation);
    return;
  }
  hover(event->position());
}

void DevelopView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) return;
  // The press state is copied and cleared before acting, so nothing of this gesture remains for
  // the next. A tap counts where the button went down, not where it came up.
  const QPointF at = *pressAt_;
  const bool panned = panning_;
  pressAt_.reset();
  panning_ = false;
  if (panned) {
    endPan();
  } else {
    tap(at - frame_.topLeft());
  }
  // Moves during the press skipped the readout, and the tap or pan may have changed what lies
  // under the pointer.
  hover(event->position());
}

void DevelopView::leaveEvent(QEvent*) {
  leavePhoto();
}

void DevelopView::tap(QPointF local) {
  if (frame_.isEmpty()) return;
  const double w = frame_.width(), h = frame_.height();
  const QPointF uv(local.x() / w, local.y() / h);
  switch (tapFor({dev_.cropMode(), dev_.uprightMode(), dev_.colorPick(), dev_.normalizeMode(),
                  dev_.eyedropper(), dev_.zoom11()})) {
    case Tap::none:
      return;
    case Tap::colorPick:
      // This tool gets the fraction of the shown picture; the two below get the fraction of the
      // whole photo, through `toPhoto`.
      if (tools_.colorPickClick) tools_.colorPickClick(uv.x(), uv.y());
      return;
    case Tap::normalize: {
      const QPointF q = toPhoto(uv, dev_.lastWindow());
      if (tools_.normalizeClick) tools_.normalizeClick(q.x(), q.y());
      return;
    }
    case Tap::pickWhite: {
      const QPointF q = toPhoto(uv, dev_.lastWindow());
      if (tools_.pickWhite) tools_.pickWhite(q.x(), q.y());
      return;
    }
    case Tap::zoomOut:
      dev_.setZoom11(false);
      return;
    case Tap::zoomIn:
      // The centre is set before the zoom is turned on, so what reacts to the zoom already finds
      // the clicked point.
      dev_.setZoomCenter(toPhoto(uv, dev_.lastWindow()));
      dev_.setZoom11(true);
      return;
  }
}

// Does nothing unless a loaded photo is at 1:1 with no crop or upright tool on.
void DevelopView::pan(QPointF translation) {
  if (dev_.cropMode() || dev_.uprightMode() || !dev_.zoom11() || !dev_.loaded() || !dev_.engine()) {
    return;
  }
  // The starting centre is taken once per drag. The branch below moves `zoomCenter` as it goes,
  // and adding the whole translation to that would count it again on each move.
  if (!panStart_) panStart_ = dev_.zoomCenter();
  if (!panStart_) return;
  const auto full = dev_.fullPixelSize();
  if (!full) return;
  const auto candidate = panned(*panStart_, translation, scale(), *full);
  if (!candidate) return;
  const QPointF c = dev_.clampCenter(*candidate);
  // The full-size texture serves only if its generation is the current render's; otherwise the
  // drag would show an outdated development, so a render is scheduled instead.
  if (dev_.fullTexture() && dev_.fullGen() == dev_.renderGen()) {
    // The canvas cuts the new window out of the full-size texture: no render while dragging.
    dev_.setLiveCenter(c);
    dev_.redrawCanvases();
  } else {
    dev_.setZoomCenter(c);
    if (dev_.zoom11()) dev_.scheduleRender(true);
  }
}

// A live centre exists only if the drag used the full-size texture. It is cleared and stored as
// the lasting zoom centre, followed by a render; in the other case `pan` has already stored the
// centre.
void DevelopView::endPan() {
  panStart_.reset();
  const std::optional<QPointF> live = dev_.liveCenter();
  if (!live) return;
  dev_.setLiveCenter(std::nullopt);
  dev_.setZoomCenter(*live);
  if (dev_.zoom11()) dev_.scheduleRender(true);
}

// The pointer may rest while the picture under it changes, so its last position is read again.
void DevelopView::pictureChanged() {
  if (inside_) hover(hoverAt_);
}

void DevelopView::hover(QPointF pos) {
  hoverAt_ = pos;
  const bool inside = hitArea().contains(pos);
  // Cursor and readout are handled only on crossing the edge, while the pixel is read on every
  // move inside.
  if (inside != inside_) {
    inside_ = inside;
    if (inside && dev_.eyedropper()) {
      setCursor(Qt::CrossCursor);
    } else {
      unsetCursor();
    }
    if (!inside) dev_.setCursorReadout({});
  }
  if (!inside || frame_.isEmpty()) return;
  dev_.readPixel((pos.x() - frame_.left()) / frame_.width(),
                 (pos.y() - frame_.top()) / frame_.height());
}

// Clearing `inside_` keeps `pictureChanged` from reading a pixel after the pointer has gone, and
// makes the next move over the photo count as an entry.
void DevelopView::leavePhoto() {
  inside_ = false;
  unsetCursor();
  dev_.setCursorReadout({});
}
