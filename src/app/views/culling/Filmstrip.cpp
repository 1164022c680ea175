/*
 * Shows the visible photos as one row of thumbnails that scrolls sideways, and turns clicks into
 * the model's `click`. `relayout` computes the left edge and width of each position; `syncCells`
 * then asks the thumbnail service for the cells on and near the screen and cancels the rest, and
 * `delivered` stores what comes back and repaints that cell. Layout has to run before `syncCells`,
 * scrolling and painting, which all search its edges. Two numberings are in use: a position in the
 * strip, and an index into the model's images, which keys the cells and the clicks.
 */
#include "views/culling/Filmstrip.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/CellSymbols.h"
#include "views/OverlayScrollBar.h"

using ZunCore::CatalogImage;
using Kind = ZunCore::ThumbnailLoader::Kind;

namespace {

// Every cell asks for the smallest grid size, so the strip shares the grid's cache entries.
constexpr int kDecode = 360;
constexpr qreal kMaxWidth = 160;
constexpr qreal kMinWidth = 40;
constexpr qreal kUnknownWidth = 126;  // a 3:2 landscape
constexpr qreal kRadius = 2;
constexpr int kWheelStep = 24;

}  // namespace

Filmstrip::Filmstrip(AppModel& model, QWidget* parent)
    : Filmstrip(model, ThumbnailService::shared(model), parent) {}

Filmstrip::Filmstrip(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), thumbnails_(std::move(thumbnails)) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  indicator_ = new OverlayScrollBar(this, Qt::Horizontal);
  horizontalScrollBar()->setSingleStep(kWheelStep);

  // The order matters: `syncCells` searches the edges that `relayout` writes. A new thumbnail
  // version changes no width, but it changes the identity of each cell and so makes `syncCells`
  // ask again.
  const auto relayoutAll = [this] {
    relayout();
    syncCells();
    viewport()->update();
  };
  connect(&model_, &AppModel::visibleChanged, this, relayoutAll);
  connect(&model_, &AppModel::imagesChanged, this, relayoutAll);
  connect(&model_, &AppModel::thumbVersionChanged, this, relayoutAll);
  connect(&model_, &AppModel::currentChanged, this, [this] {
    viewport()->update();
    // While hidden there is no need to follow the current photo; `showEvent` centres on it.
    if (isVisible()) centreOnCurrent();
  });
  // These change only outlines and badges, so a repaint is enough.
  for (const auto signal : {&AppModel::selectionChanged, &AppModel::analysisChanged}) {
    connect(&model_, signal, viewport(), qOverload<>(&QWidget::update));
  }
  relayout();
}

Filmstrip::~Filmstrip() {
  // Pending requests hold callbacks that capture `this`, so they are cancelled before the members
  // go.
  dropCells();
}

qreal Filmstrip::cellWidth(int64_t width, int64_t height, int64_t orientation) {
  qreal w = kUnknownWidth;
  if (width > 0 && height > 0) {
    // Orientations 6 and 8 are quarter turns in EXIF, so the sides swap: 6000 × 4000 with
    // orientation 6 has an aspect of 0.67 and not 1.5. Very wide photos stop at 160 and very
    // narrow ones at 40; a size that is not known gives 126.
    const bool turned = orientation == 6 || orientation == 8;
    const qreal aspect = turned ? qreal(height) / qreal(width) : qreal(width) / qreal(height);
    w = std::min(kCellHeight * aspect, kMaxWidth);
  }
  return std::max(w, kMinWidth);
}

// --- Layout ---------------------------------------------------------------------------------

void Filmstrip::relayout() {
  const std::vector<CatalogImage>& images = model_.images();
  const std::vector<int>& visible = model_.visible();
  // Images that the filter hides keep -1, which makes `cellRect` return an empty rectangle for
  // them.
  positions_.assign(images.size(), -1);
  lefts_.resize(visible.size());
  widths_.resize(visible.size());
  qreal x = kPadX;
  for (size_t p = 0; p < visible.size(); ++p) {
    const int index = visible[p];
    // The edges grow strictly from left to right; the binary searches in this class rely on it.
    lefts_[p] = x;
    widths_[p] = kUnknownWidth;
    if (size_t(index) < images.size()) {
      const ZunCore::RawMeta& meta = images[size_t(index)].meta;
      positions_[size_t(index)] = int(p);
      widths_[p] = cellWidth(meta.width, meta.height, meta.orientation);
    }
    x += widths_[p] + kSpacing;
  }
  // The last cell has no gap after it, so that gap is taken back and the padding of the right edge
  // added.
  const qreal content = visible.empty() ? 0 : x - kSpacing + kPadX;
  QScrollBar* bar = horizontalScrollBar();
  bar->setPageStep(viewport()->width());
  // Set last: a shorter range can move the bar's value, and that leads through `scrollContentsBy`
  // to `syncCells`, which must find the new layout complete.
  bar->setRange(0, std::max(0, int(std::ceil(content)) - viewport()->width()));
}

// The rectangle is in viewport coordinates and so holds only for the present scroll value. It is
// empty for an index out of range or not in the strip.
QRectF Filmstrip::cellRect(int index) const {
  if (index < 0 || size_t(index) >= positions_.size() || positions_[size_t(index)] < 0) return {};
  const size_t p = size_t(positions_[size_t(index)]);
  // Centred in the strip's height, on whole points.
  const qreal top = std::floor((viewport()->height() - kCellHeight) / 2);
  return {lefts_[p] - horizontalScrollBar()->value(), top, widths_[p], kCellHeight};
}

int Filmstrip::positionAt(qreal x) const {
  const qreal content = x + horizontalScrollBar()->value();
  // The last cell that begins at or before the point.
  const auto it = std::upper_bound(lefts_.begin(), lefts_.end(), content);
  if (it == lefts_.begin()) return -1;
  const size_t p = size_t(it - lefts_.begin()) - 1;
  // A point in the gap after a cell, or in the padding at either end, belongs to no cell.
  return content < lefts_[p] + widths_[p] ? int(p) : -1;
}

int Filmstrip::indexAt(const QPointF& point) const {
  const int p = positionAt(point.x());
  if (p < 0) return -1;
  const int index = model_.visible()[size_t(p)];
  // `positionAt` looks only at x; this check leaves out the space above and below the cell.
  return cellRect(index).contains(point) ? index : -1;
}

// --- Thumbnails -----------------------------------------------------------------------------

void Filmstrip::syncCells() {
  if (!isVisible()) return;
  const std::vector<int>& visible = model_.visible();
  const std::vector<CatalogImage>& images = model_.images();
  const qreal left = horizontalScrollBar()->value();
  const qreal screen = viewport()->width();
  // Positions in content order; the ones on screen are asked for first.
  const auto positionFrom = [&](qreal x) {
    // `positionFrom` gives the last cell that begins at or before x, even if x lies in the gap
    // after it, and 0 when x is left of them all. `positionTo` gives the last cell that begins
    // before x, or -1.
    const auto it = std::upper_bound(lefts_.begin(), lefts_.end(), x);
    return int(std::max<ptrdiff_t>(0, it - lefts_.begin() - 1));
  };
  const auto positionTo = [&](qreal x) {
    const auto it = std::lower_bound(lefts_.begin(), lefts_.end(), x);
    return int(it - lefts_.begin()) - 1;
  };
  std::vector<std::pair<int, bool>> order;
  if (!visible.empty()) {
    const int firstOn = positionFrom(left), lastOn = positionTo(left + screen);
    // Near means one viewport width to either side: with a viewport of 800 scrolled to 1000, cells
    // from 200 to 2600 are kept and those from 1000 to 1800 come first.
    const int firstNear = positionFrom(left - screen), lastNear = positionTo(left + 2 * screen);
    for (int p = firstOn; p <= lastOn; ++p) order.emplace_back(p, true);
    for (int p = lastOn + 1; p <= lastNear; ++p) order.emplace_back(p, false);
    // To the left the order runs outwards from the screen, so the nearest cells are asked for
    // first.
    for (int p = firstOn - 1; p >= firstNear; --p) order.emplace_back(p, false);
  }
  std::unordered_set<int> wanted;
  for (const auto& [p, on] : order) wanted.insert(visible[size_t(p)]);
  // Cells out of reach are cancelled and erased before new ones are requested, which keeps the
  // cells held to about three screens.
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    thumbnails_->cancel(it->second.handle);
    it = cells_.erase(it);
  }

  const int version = model_.thumbVersion();
  const Kind kind = Kind::grid(kDecode);
  for (const auto& [p, on] : order) {
    const int index = visible[size_t(p)];
    const CatalogImage& image = images[size_t(index)];
    // Path, orientation and version name the picture a cell should show. Cells are keyed by image
    // index, and after a change of the images the same index can mean another photo; the identity
    // tells them apart.
    std::string identity =
        image.path + "|" + std::to_string(image.meta.orientation) + "|" + std::to_string(version);
    Cell& cell = cells_[index];
    const auto priority =
        on ? ThumbnailService::Priority::onScreen : ThumbnailService::Priority::nearScreen;
    if (cell.identity == identity) {
      // Raised only when a cell comes from near the screen onto it. One that leaves the screen but
      // stays near keeps its request as it is.
      if (on && !cell.onScreen && cell.handle) thumbnails_->raise(cell.handle, priority);
      cell.onScreen = on;
      continue;
    }
    thumbnails_->cancel(cell.handle);
    // The new identity is in place before the request, so `delivered` accepts a result even if it
    // arrives during the call. The old image is dropped and the cell stays dark until then.
    cell = Cell{identity, {}, 0, on, false};
    const ThumbnailService::Handle handle = thumbnails_->request(
        image, kind, priority, this,
        [this, index, identity](const QImage& result) { delivered(index, identity, result); });
    if (handle) cells_[index].handle = handle;
  }
}

void Filmstrip::delivered(int index, const std::string& identity, const QImage& image) {
  const auto it = cells_.find(index);
  // A result for a cell that has scrolled away or now stands for another picture is ignored.
  if (it == cells_.end() || it->second.identity != identity) return;
  it->second.image = image;
  // A null image means there is no preview, which is drawn as a symbol; a cell still waiting shows
  // only its background.
  it->second.none = image.isNull();
  // The handle stays: after a stand-in it still cancels the image behind it.
  const QRectF r = cellRect(index);
  if (!r.isEmpty()) viewport()->update(r.toAlignedRect());
}

void Filmstrip::dropCells() {
  for (auto& [index, cell] : cells_) thumbnails_->cancel(cell.handle);
  cells_.clear();
}

QImage Filmstrip::cellImage(int index) const {
  const auto it = cells_.find(index);
  return it == cells_.end() ? QImage() : it->second.image;
}

bool Filmstrip::cellHasNoPreview(int index) const {
  const auto it = cells_.find(index);
  return it != cells_.end() && it->second.none;
}

std::vector<int> Filmstrip::liveCells() const {
  std::vector<int> list;
  for (const auto& [index, cell] : cells_) list.push_back(index);
  return list;
}

// --- Drawing --------------------------------------------------------------------------------

void Filmstrip::paintCell(QPainter& p, int index, const QRectF& r) const {
  const CatalogImage& image = model_.images()[size_t(index)];
  QPainterPath shape;
  shape.addRoundedRect(r, kRadius, kRadius);
  p.save();
  p.setClipPath(shape);
  p.fillRect(r, ZV::canvasDark());
  const QImage bitmap = cellImage(index);
  if (!bitmap.isNull()) {
    // Filling the cell, the overflow cut by the clip.
    const qreal scale = std::max(r.width() / bitmap.width(), r.height() / bitmap.height());
    const QSizeF size(bitmap.width() * scale, bitmap.height() * scale);
    // A rejected photo fades into the dark background; the opacity is restored so that its badge
    // does not.
    p.setOpacity(image.pick == "reject" ? 0.35 : 1.0);
    p.drawImage(QRectF(r.center() - QPointF(size.width() / 2, size.height() / 2), size), bitmap);
    p.setOpacity(1.0);
  } else if (cellHasNoPreview(index)) {
    CellSymbols::noPreview(p, r, ZV::inkFaint(), ZV::tag());
  }
  const MarksBadge::Content badge =
      MarksBadge::content(image, MarksBadge::warnings(model_.analysis(), image));
  const QSizeF badgeSize = MarksBadge::sizeOf(badge);
  // `viewportEvent` works out this same corner for the tooltips, so a change to the badge's place
  // has to be made in both.
  MarksBadge::paint(
      p, QPointF(r.left() + kBadgePadding, r.bottom() - kBadgePadding - badgeSize.height()), badge);
  p.restore();

  // Drawn after `restore`, outside the clip. The current photo's colour wins over the selection's.
  QColor outline;
  if (model_.current() == index) {
    outline = ZV::accent();
  } else if (model_.selection().contains(index)) {
    outline = ZV::inkMuted();
  }
  if (outline.isValid()) {
    // The whole line inside the cell.
    const qreal half = kOutline / 2;
    p.setPen(QPen(outline, kOutline));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(half, half, -half, -half), kRadius, kRadius);
  }
}

void Filmstrip::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect dirty = event->rect();
  p.fillRect(dirty, ZV::surface0());
  const std::vector<int>& visible = model_.visible();
  if (visible.empty()) return;
  int first = positionAt(dirty.left());
  // The dirty area may begin in a gap or in the padding; painting then starts at the next cell to
  // the right, or not at all past the last one.
  if (first < 0) {
    const qreal content = dirty.left() + horizontalScrollBar()->value();
    first = int(std::upper_bound(lefts_.begin(), lefts_.end(), content) - lefts_.begin());
  }
  for (size_t pos = size_t(first); pos < visible.size(); ++pos) {
    const int index = visible[pos];
    const QRectF r = cellRect(index);
    // `QRect::right` is one less than the true edge, hence the 1. Cells run left to right, so the
    // first one beyond the edge ends the loop.
    if (r.left() > dirty.right() + 1) break;
    paintCell(p, index, r);
  }
}

// --- Scrolling ------------------------------------------------------------------------------

void Filmstrip::centreOnCurrent() {
  if (!model_.current()) return;
  const QRectF r = cellRect(*model_.current());
  if (r.isEmpty()) return;
  // A jump, not a glide.
  QScrollBar* bar = horizontalScrollBar();
  // The cell's centre is relative to the viewport, so its distance from the middle is what the bar
  // has to move: a centre at 900 in a viewport of 800 adds 500. The bar itself stops at either end
  // of its range.
  bar->setValue(bar->value() + int(std::round(r.center().x() - viewport()->width() / 2.0)));
}

void Filmstrip::scrollContentsBy(int, int) {
  viewport()->update();
  syncCells();
}

void Filmstrip::wheelEvent(QWheelEvent* event) {
  // The strip scrolls sideways whichever way the wheel turns.
  const QPoint pixels = event->pixelDelta();
  const QPoint angle = event->angleDelta();
  qreal move = 0;
  if (!pixels.isNull()) {
    move = pixels.x() != 0 ? pixels.x() : pixels.y();
  } else {
    // A notch of an ordinary wheel is 120 units and moves three steps, 72 points. The pixel delta,
    // where the device gives one, is used as it is.
    move = (angle.x() != 0 ? angle.x() : angle.y()) / 120.0 * 3 * kWheelStep;
  }
  QScrollBar* bar = horizontalScrollBar();
  bar->setValue(bar->value() - int(std::round(move)));
  event->accept();
}

void Filmstrip::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
  syncCells();
}

void Filmstrip::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // `relayout` sets the bar's range first, or centring would be held to the old one. `syncCells`
  // is still called afterwards, because a bar whose value does not change reports no scroll.
  relayout();
  centreOnCurrent();
  syncCells();
}

void Filmstrip::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  // A hidden strip holds no images and waits for none; `showEvent` asks for them again.
  dropCells();
}

// --- Pointer --------------------------------------------------------------------------------

void Filmstrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = indexAt(event->position());
}

void Filmstrip::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click of a double click is a click like the first.
  mousePressEvent(event);
}

void Filmstrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int began = pressed_;
  pressed_ = -1;
  const int index = indexAt(event->position());
  // The press is kept as an image index, so if the strip scrolls under the pointer, the click
  // counts only when the same photo is still there. A release off the cells gives -1 and does
  // nothing.
  if (index >= 0 && index == began) model_.click(index);
}

bool Filmstrip::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    QString text;
    const int index = indexAt(help->pos());
    if (index >= 0) {
      const CatalogImage& image = model_.images()[size_t(index)];
      const MarksBadge::Content badge =
          MarksBadge::content(image, MarksBadge::warnings(model_.analysis(), image));
      const QRectF r = cellRect(index);
      const QPointF badgeAt(r.left() + kBadgePadding,
                            r.bottom() - kBadgePadding - MarksBadge::sizeOf(badge).height());
      // The badge takes the point relative to its own corner.
      text = MarksBadge::helpAt(badge, help->pos() - badgeAt);
    }
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, viewport());
    }
    // The tooltip event is finished here, also when there was no text and an old tip was hidden.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}
