/*
 * Draws the face boxes of one photo and runs the popover that edits one of them. Nothing about the
 * boxes is cached: painting, hit testing and opening each call `boxes`, which reads the model
 * afresh, so a model signal only has to ask for a repaint. A press remembers the face under it, a
 * release on the same face calls `open`, and `open` builds a popup with a namer. The namer's
 * callback, the popup's own hiding, a change of photo and the boxes being switched off all end in
 * `close`.
 */
#include "views/culling/FaceOverlay.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/culling/FaceNamer.h"

using ZunCore::Face;

namespace {

constexpr double kTagRadius = 2;
constexpr int kPopoverGap = 4;  // between the box and the popover

}  // namespace

QColor FaceOverlay::colour(const Face& face, bool named) {
  if (face.state == "ref" || face.state == "aceptada") return ZV::accent();
  if (face.state == "rechazada") return ZV::inkFaint();
  if (face.state == "posible") return ZV::inkMuted();
  // What remains, "auto" among it, is told apart by whether the face has a name.
  return named ? ZV::inkStrong() : ZV::guide();
}

QString FaceOverlay::tag(const Face& face, const std::optional<std::string>& name) {
  // A rejected face gets the dash even if it still has a name. Otherwise a "posible" Ana reads
  // "Ana?", an accepted one "Ana", and a face without a name a bare "?".
  if (face.state == "rechazada") return "—";
  if (!name) return "?";
  const QString n = QString::fromStdString(*name);
  return face.state == "posible" ? n + "?" : n;
}

std::optional<FaceOverlay::Box> FaceOverlay::box(const Face& face,
                                                 const std::optional<std::string>& name, double w,
                                                 double h) {
  if (face.bbox.size() < 4) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    if (!std::isfinite(face.bbox[i])) return std::nullopt;
  }
  const double x0 = face.bbox[0], y0 = face.bbox[1], x1 = face.bbox[2], y1 = face.bbox[3];
  Box b;
  b.id = face.id;
  // A tiny face grows right and down from its top left corner.
  b.rect =
      QRectF(x0 * w, y0 * h, std::max((x1 - x0) * w, kMinBox), std::max((y1 - y0) * h, kMinBox));
  b.colour = colour(face, name.has_value());
  b.tag = tag(face, name);
  b.dashed = face.state == "posible";
  return b;
}

FaceOverlay::FaceOverlay(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("caras");
  setAttribute(Qt::WA_NoSystemBackground);
  connect(&model_, &AppModel::facesByPathChanged, this, qOverload<>(&QWidget::update));
  connect(&model_, &AppModel::peopleChanged, this, qOverload<>(&QWidget::update));
  connect(&model_, &AppModel::showFacesChanged, this, [this] {
    // The popover belongs to a box, so it goes when the boxes do.
    if (!drawn()) close();
    update();
  });
}

void FaceOverlay::setPath(const std::string& path) {
  if (path == path_) return;
  // The open namer edits a face of the old photo, so it closes before the path changes.
  close();
  path_ = path;
  update();
}

void FaceOverlay::setFrame(const QRectF& frame) {
  if (frame == frame_) return;
  frame_ = frame;
  update();
}

void FaceOverlay::setApplies(bool on) {
  if (on == applies_) return;
  applies_ = on;
  if (!on) close();
  update();
}

bool FaceOverlay::drawn() const {
  return applies_ && model_.showFaces() && !frame_.isEmpty();
}

// The result points into the model's own map: use it at once and do not keep it across a change of
// the model. Null when the photo has no entry there.
const std::vector<Face>* FaceOverlay::faces() const {
  const auto& all = model_.facesByPath();
  const auto it = all.find(path_);
  return it == all.end() ? nullptr : &it->second;
}

std::vector<FaceOverlay::Box> FaceOverlay::boxes() const {
  std::vector<Box> out;
  const std::vector<Face>* list = faces();
  if (!drawn() || !list) return out;
  for (const Face& face : *list) {
    if (auto b = box(face, model_.personName(face.personId), frame_.width(), frame_.height())) {
      out.push_back(*b);
    }
  }
  return out;
}

std::optional<int64_t> FaceOverlay::hit(QPointF at) const {
  const std::vector<Box> all = boxes();
  // The last box is drawn on top, so it takes the click.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // Only the box counts, not the tag above it. Boxes are kept in frame coordinates, so they move
    // by the frame's corner before they meet a point of the widget.
    if (it->rect.translated(frame_.topLeft()).contains(at)) return it->id;
  }
  return std::nullopt;
}

void FaceOverlay::paintEvent(QPaintEvent*) {
  const std::vector<Box> all = boxes();
  if (all.empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QFontMetricsF metrics(ZV::tag());
  p.setFont(ZV::tag());
  for (const Box& b : all) {
    const QRectF r = b.rect.translated(frame_.topLeft());
    QPen pen(b.colour, kLineWidth);
    // Qt measures dashes in pen widths; dividing by the width gives dashes of 4 points and gaps of
    // 3.
    if (b.dashed) pen.setDashPattern({4 / kLineWidth, 3 / kLineWidth});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);

    // The tag never shortens a name.
    const QRectF tag(r.left(), r.top() - kTagLift, metrics.horizontalAdvance(b.tag) + 2 * kTagPadX,
                     metrics.height() + 2 * kTagPadY);
    QColor fill = b.colour;
    // Scales the colour's own alpha, so a colour that is already translucent stays lighter than an
    // opaque one.
    fill.setAlphaF(fill.alphaF() * kTagOpacity);
    QPainterPath shape;
    shape.addRoundedRect(tag, kTagRadius, kTagRadius);
    p.fillPath(shape, fill);
    p.setPen(ZV::inkStrong());
    p.drawText(tag.adjusted(kTagPadX, kTagPadY, -kTagPadX, -kTagPadY),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, b.tag);
  }
}

void FaceOverlay::mousePressEvent(QMouseEvent* event) {
  pressed_.reset();
  if (event->button() == Qt::LeftButton) pressed_ = hit(event->position());
  // Anywhere but on a box the click belongs to the photo below.
  if (!pressed_) event->ignore();
}

void FaceOverlay::mouseMoveEvent(QMouseEvent* event) {
  // Ignored like the press, so the view below receives the whole drag and not just its start.
  if (!pressed_) event->ignore();
}

void FaceOverlay::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_) {
    event->ignore();
    return;
  }
  const int64_t id = *pressed_;
  pressed_.reset();
  // A release off the face, or on another one, cancels the click; an empty hit never equals an id.
  if (event->button() == Qt::LeftButton && hit(event->position()) == id) open(id);
}

void FaceOverlay::open(int64_t faceId) {
  const std::vector<Face>* list = faces();
  if (!list) return;
  const auto face =
      std::find_if(list->begin(), list->end(), [&](const Face& f) { return f.id == faceId; });
  if (face == list->end()) return;
  // The box is looked up before the old popover closes: if the boxes are not drawn or this one
  // cannot be placed, nothing changes.
  std::optional<QRectF> anchor;
  for (const Box& b : boxes()) {
    if (b.id == faceId) anchor = b.rect.translated(frame_.topLeft());
  }
  if (!anchor) return;
  close();

  // `typed_` is filled before the namer is built, because its constructor copies the text into the
  // field. `editing_` is set after `close`, which clears it.
  typed_ = QString::fromStdString(model_.personName(face->personId).value_or(""));
  editing_ = faceId;
  // A popup window closes itself on a click outside; the event filter below turns that into
  // `close`.
  auto* popover = new QWidget(this, Qt::Popup);
  popover->setObjectName("popoverCara");
  auto* layout = new QVBoxLayout(popover);
  layout->setContentsMargins(0, 0, 0, 0);
  namer_ = new FaceNamer(
      model_, *face, &typed_, [this] { close(); }, popover);
  layout->addWidget(namer_);
  popover->installEventFilter(this);
  popover_ = popover;
  // The size has to be settled before the placement below reads it.
  popover->adjustSize();

  // Below the box, centred on it; above it when the screen ends first.
  const QPoint below = mapToGlobal(QPointF(anchor->center().x(), anchor->bottom()).toPoint());
  QPoint at(below.x() - popover->width() / 2, below.y() + kPopoverGap);
  if (const QScreen* screen = this->screen()) {
    const QRect room = screen->availableGeometry();
    // With the box from 400 to 500 on the screen, a popover 200 high and the room ending at 650,
    // below would reach 704, so it goes above, at 400 - 4 - 200 = 196.
    if (at.y() + popover->height() > room.bottom()) {
      at.setY(mapToGlobal(anchor->topLeft().toPoint()).y() - kPopoverGap - popover->height());
    }
    at.setX(
        std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popover->width())));
    // Comes last, so a popover too tall for the screen loses its bottom and not its top.
    at.setY(std::max(at.y(), room.top()));
  }
  popover->move(at);
  popover->show();
  update();
}

void FaceOverlay::close() {
  editing_.reset();
  if (QWidget* popover = popover_) {
    // The members are cleared and the filter removed before `hide`, whose Hide event would
    // otherwise lead back into `close`.
    popover_ = nullptr;
    namer_ = nullptr;
    popover->removeEventFilter(this);
    popover->hide();
    // The namer may be inside one of its own slots.
    popover->deleteLater();
  }
}

bool FaceOverlay::eventFilter(QObject* watched, QEvent* event) {
  // The popover dismissed by a click elsewhere or Escape: nothing is being edited.
  if (watched == popover_ && event->type() == QEvent::Hide) close();
  return QWidget::eventFilter(watched, event);
}
