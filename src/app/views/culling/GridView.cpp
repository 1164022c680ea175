/*
 * Draws the filtered photos as a scrollable grid of thumbnail cells and turns pointer events into
 * model actions. Model signals rebuild the index-to-position map, the column count and the row
 * geometry, in that order, because each step reads the one before. Then syncCells compares the
 * rows near the screen with cells_, cancels what left and requests what is new. Answers come back
 * through delivered, which stores the bitmap and repaints that one cell. Painting, hit testing and
 * scrolling share the same geometry, held in size_, left_, columns_ and the scroll bar's value.
 */
#include "views/culling/GridView.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <cmath>
#include <unordered_set>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/OverlayScrollBar.h"

using ZunCore::CatalogImage;
using Kind = ZunCore::ThumbnailLoader::Kind;

namespace {

// The smallest grid decode size: what a cell shows while a larger one is decoded.
constexpr int kSmallestDecode = 360;
constexpr int kSpinInterval = 80;  // ms between frames of the busy indicator
constexpr int kWheelStep = 24;     // points per wheel step (a notch moves three)

}  // namespace

GridView::GridView(AppModel& model, QWidget* parent)
    : GridView(model, ThumbnailService::shared(model), parent) {}

GridView::GridView(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), thumbnails_(std::move(thumbnails)) {
  setFrameShape(QFrame::NoFrame);
  // Neither the grid nor its viewport accepts keyboard focus, so clicking a cell leaves the focus
  // where it was.
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  // Tracking delivers move events with no button held, which setHover needs to show the turn
  // buttons under a resting pointer.
  viewport()->setMouseTracking(true);
  // paintEvent fills the dirty rectangle itself, so a background fill by Qt would be painted
  // twice.
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  indicator_ = new OverlayScrollBar(this, Qt::Vertical);
  verticalScrollBar()->setSingleStep(kWheelStep);
  clock_.start();
  spinTimer_.setInterval(kSpinInterval);
  connect(&spinTimer_, &QTimer::timeout, this, &GridView::spin);

  // The order matters: relayout divides by columns_, and syncCells needs the row count, cell size
  // and scroll range that relayout leaves behind.
  const auto relayoutAll = [this] {
    rebuildPositions();
    updateColumns();
    relayout();
    syncCells();
    viewport()->update();
  };
  connect(&model_, &AppModel::visibleChanged, this, relayoutAll);
  connect(&model_, &AppModel::imagesChanged, this, relayoutAll);
  connect(&model_, &AppModel::thumbSizeChanged, this, relayoutAll);
  // The thumbnail version is part of each cell's identity, so syncCells asks again for every cell
  // near the screen. The geometry does not depend on it and stays.
  connect(&model_, &AppModel::thumbVersionChanged, this, [this] {
    syncCells();
    viewport()->update();
  });
  connect(&model_, &AppModel::currentChanged, this, [this] {
    viewport()->update();
    followCurrent();
  });
  // These changes affect only how cells look. lookOf reads the model at each paint, so a repaint
  // is enough and no thumbnail is asked for again.
  for (const auto signal :
       {&AppModel::selectionChanged, &AppModel::analysisChanged, &AppModel::stackSizeChanged}) {
    connect(&model_, signal, viewport(), qOverload<>(&QWidget::update));
  }
  rebuildPositions();
  updateColumns();
  relayout();
}

// Pending requests hold callbacks that capture this view, and the shared service can outlive it,
// so they are cancelled here.
GridView::~GridView() {
  dropCells();
}

// A width of 1000 with 180-point thumbnails gives 992 / 186 = 5.33, so 5 columns. A width under 8
// makes the quotient negative; the lower bound of 1 keeps later divisions by the column count
// valid.
int GridView::columnsFor(qreal width, qreal thumbSize) {
  return std::max(1, int(std::floor((width - 8) / (thumbSize + 6))));
}

// --- Layout ---------------------------------------------------------------------------------

void GridView::rebuildPositions() {
  positions_.assign(model_.images().size(), -1);
  const std::vector<int>& visible = model_.visible();
  for (size_t p = 0; p < visible.size(); ++p) {
    if (size_t(visible[p]) < positions_.size()) positions_[size_t(visible[p])] = int(p);
  }
}

void GridView::updateColumns() {
  const int columns = columnsFor(width(), model_.thumbSize());
  // An unchanged count returns before the model is told, which is why showEvent passes the count
  // on itself: it may have changed while the grid was hidden.
  if (columns == columns_) return;
  columns_ = columns;
  // A hidden grid tells the model when it is shown.
  if (isVisible()) model_.setColumns(columns_);
}

void GridView::relayout() {
  size_ = model_.thumbSize();
  const int count = int(model_.visible().size());
  // Division rounded up, so a partly filled last row counts: 11 photos in 5 columns give (11 + 4)
  // / 5 = 3 rows. columns_ must be at least 1 here, so updateColumns runs first.
  rows_ = (count + columns_ - 1) / columns_;
  const qreal gridWidth = columns_ * size_ + (columns_ - 1) * kSpacing + 2 * kPadding;
  // Centred; whole points keep the cells' edges sharp.
  left_ = std::floor(std::max<qreal>(0, (viewport()->width() - gridWidth) / 2)) + kPadding;
  // Rows are spaced by the cell's full height, which ThumbnailCell derives from the width; it need
  // not be square.
  const qreal cellHeight = ThumbnailCell::size(size_).height();
  const qreal height = rows_ == 0 ? 0 : 2 * kPadding + rows_ * cellHeight + (rows_ - 1) * kSpacing;
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  // The range is the part of the content that does not fit, rounded up so the last fraction of a
  // point can be reached. Content shorter than the viewport gives 0 and no scrolling.
  bar->setRange(0, std::max(0, int(std::ceil(height)) - viewport()->height()));
}

// Takes a position in the filtered list, not an index into the images. The scroll value is
// subtracted, so the result is in viewport coordinates and is negative for rows above the top.
QPointF GridView::cellOrigin(int position) const {
  const int row = position / columns_;
  const int column = position % columns_;
  const qreal pitch = ThumbnailCell::size(size_).height() + kSpacing;
  return {left_ + column * (size_ + kSpacing),
          kPadding + row * pitch - verticalScrollBar()->value()};
}

QRectF GridView::cellRect(int index) const {
  if (index < 0 || size_t(index) >= positions_.size() || positions_[size_t(index)] < 0) return {};
  return {cellOrigin(positions_[size_t(index)]), ThumbnailCell::size(size_)};
}

// The inverse of cellOrigin. It divides by cell plus gap, then rejects a remainder that lies in
// the gap: with 180-point cells, x = 183 falls in column 0 but past its cell, so the answer is -1.
int GridView::positionAt(const QPointF& point) const {
  const QSizeF cell = ThumbnailCell::size(size_);
  const qreal x = point.x() - left_;
  const qreal y = point.y() + verticalScrollBar()->value() - kPadding;
  // Checked before the conversion to int, which truncates towards zero and would put a point just
  // left of the grid in column 0.
  if (x < 0 || y < 0) return -1;
  const int column = int(x / (size_ + kSpacing));
  const int row = int(y / (cell.height() + kSpacing));
  if (column >= columns_ || x - column * (size_ + kSpacing) >= cell.width()) return -1;
  if (y - row * (cell.height() + kSpacing) >= cell.height()) return -1;
  const int position = row * columns_ + column;
  // The empty places after the last photo of a partly filled row are no cell.
  return position < int(model_.visible().size()) ? position : -1;
}

int GridView::indexAt(const QPointF& point) const {
  const int position = positionAt(point);
  return position < 0 ? -1 : model_.visible()[size_t(position)];
}

bool GridView::turnsShown(int index) const {
  return index == hover_ || ThumbnailCell::showTurnAlways();
}

// Pairs the cell under a point with the turn button there, if any. Buttons are looked up in the
// cell's own coordinates, and a point outside the cells gives index -1 and no button.
GridView::Press GridView::pressAt(const QPointF& point) const {
  const int index = indexAt(point);
  if (index < 0) return {};
  const QPointF local = point - cellRect(index).topLeft();
  return {index, ThumbnailCell::buttonAt(size_, local, turnsShown(index))};
}

// --- Thumbnails -----------------------------------------------------------------------------

void GridView::syncCells() {
  if (!isVisible() || columns_ < 1) return;
  const std::vector<int>& visible = model_.visible();
  const qreal pitch = ThumbnailCell::size(size_).height() + kSpacing;
  const qreal top = verticalScrollBar()->value();
  const qreal screen = viewport()->height();
  // Clamped to existing rows, so scrolling near either end never yields a row outside the grid.
  const auto rowAt = [&](qreal y) {
    return std::clamp(int(std::floor((y - kPadding) / pitch)), 0, std::max(0, rows_ - 1));
  };
  // The rows on screen first, then those of the screen below, then those above: the pool
  // starts requests of one priority in the order they come.
  const int firstOn = rowAt(top), lastOn = rowAt(top + screen);
  // With a pitch of 206, a screen of 800 and the bar at 1000, rows 4 to 8 are on screen and 0 to
  // 12 are near. They are visited as 4…8, 9…12, then 3…0.
  const int firstNear = rowAt(top - screen), lastNear = rowAt(top + 2 * screen);
  std::vector<std::pair<int, bool>> rows;  // row, on screen
  for (int r = firstOn; r <= lastOn; ++r) rows.emplace_back(r, true);
  for (int r = lastOn + 1; r <= lastNear; ++r) rows.emplace_back(r, false);
  for (int r = firstOn - 1; r >= firstNear; --r) rows.emplace_back(r, false);
  // The clamp answers row 0 even for an empty list, so that row is taken out again.
  if (rows_ == 0) rows.clear();

  std::unordered_set<int> wanted;
  for (const auto& [row, on] : rows) {
    for (int p = row * columns_; p < std::min(int(visible.size()), (row + 1) * columns_); ++p) {
      wanted.insert(visible[size_t(p)]);
    }
  }
  // Cells that left the neighbourhood are cancelled before new requests are made, so old work does
  // not compete with what is now wanted.
  for (auto it = cells_.begin(); it != cells_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    thumbnails_->cancel(it->second.handle);
    it = cells_.erase(it);
  }

  const int maxPixel = model_.gridMaxPixel();
  const int version = model_.thumbVersion();
  bool waiting = false;
  for (const auto& [row, on] : rows) {
    for (int p = row * columns_; p < std::min(int(visible.size()), (row + 1) * columns_); ++p) {
      const int index = visible[size_t(p)];
      want(index, on, maxPixel, version);
      if (on && cells_[index].image.isNull() && !cells_[index].none) waiting = true;
    }
  }
  // Only starts the timer; spin stops it once no cell on screen is waiting.
  if (waiting && !spinTimer_.isActive()) spinTimer_.start();
}

void GridView::want(int index, bool onScreen, int maxPixel, int version) {
  const CatalogImage& image = model_.images()[size_t(index)];
  std::string identity = image.path + "|" + std::to_string(image.meta.orientation) + "|" +
                         std::to_string(maxPixel) + "|" + std::to_string(version);
  Cell& cell = cells_[index];
  const auto priority =
      onScreen ? ThumbnailService::Priority::onScreen : ThumbnailService::Priority::nearScreen;
  if (cell.identity == identity) {
    // A request is raised when its cell comes on screen, but not lowered when the cell moves off
    // again.
    if (onScreen && !cell.onScreen && cell.handle) thumbnails_->raise(cell.handle, priority);
    cell.onScreen = onScreen;
    return;
  }
  // Another photo, size or version: the old request goes, and the old bitmap with it, so a
  // cell never shows a picture of something else.
  thumbnails_->cancel(cell.handle);
  // The identity is stored before the request is made, because delivered compares against it and
  // the answer may arrive during the request call itself.
  cell = Cell{identity, {}, 0, onScreen, false};
  const Kind kind = Kind::grid(maxPixel);
  if (QImage exact = thumbnails_->cached(image, kind); !exact.isNull()) {
    cell.image = std::move(exact);
    return;
  }
  // The smallest size, when it is there, stands in while the right one is decoded.
  if (maxPixel != kSmallestDecode) {
    cell.image = thumbnails_->cached(image, Kind::grid(kSmallestDecode));
  }
  const ThumbnailService::Handle handle = thumbnails_->request(
      image, kind, priority, this,
      [this, index, identity](const QImage& result) { delivered(index, identity, result); });
  // An answer given at once has already been stored and left no request behind.
  if (const auto it = cells_.find(index); it != cells_.end() && it->second.identity == identity) {
    if (handle) it->second.handle = handle;
  }
}

// Takes the answer to a request. The identity captured with the request is compared with the
// cell's present one, since the same index can meanwhile stand for another photo, size or version.
void GridView::delivered(int index, const std::string& identity, const QImage& image) {
  const auto it = cells_.find(index);
  // A cell that shows another photo, size or version by now never takes it.
  if (it == cells_.end() || it->second.identity != identity) return;
  it->second.image = image;
  // No picture from the embedded JPEGs nor the RAW data: the still placeholder.
  it->second.none = image.isNull();
  // The handle stays: after a stand-in it still cancels the image behind it, and the service
  // ignores a finished one.
  updateCell(index);
}

void GridView::dropCells() {
  for (auto& [index, cell] : cells_) thumbnails_->cancel(cell.handle);
  cells_.clear();
  spinTimer_.stop();
}

std::vector<int> GridView::liveCells() const {
  std::vector<int> list;
  list.reserve(cells_.size());
  for (const auto& [index, cell] : cells_) list.push_back(index);
  return list;
}

void GridView::updateCell(int index) {
  const QRectF r = cellRect(index);
  // Rounded outwards to whole pixels, so cells with fractional edges are repainted completely.
  if (!r.isEmpty()) viewport()->update(r.toAlignedRect());
}

// Repaints just the square around each waiting cell's indicator, not the whole cell. No phase is
// advanced here: lookOf takes it from the clock, so a late tick does not slow the turning.
void GridView::spin() {
  bool waiting = false;
  for (const auto& [index, cell] : cells_) {
    if (cell.onScreen && cell.image.isNull() && !cell.none) {
      waiting = true;
      const QRectF r = cellRect(index);
      const QPointF centre = r.topLeft() + ThumbnailCell::box(size_).center();
      const qreal half = ThumbnailCell::kSpinner / 2 + 1;
      viewport()->update(
          QRectF(centre - QPointF(half, half), QSizeF(2 * half, 2 * half)).toAlignedRect());
    }
  }
  if (!waiting) spinTimer_.stop();
}

// --- Drawing --------------------------------------------------------------------------------

ThumbnailCell::Look GridView::lookOf(int index) const {
  ThumbnailCell::Look look;
  const CatalogImage& image = model_.images()[size_t(index)];
  look.isCurrent = model_.current() == index;
  look.isSelected = model_.selection().contains(index);
  look.rejected = image.pick == "reject";
  if (const auto it = cells_.find(index); it != cells_.end()) {
    look.image = it->second.image;
    look.noPreview = it->second.none;
  }
  look.turns = turnsShown(index);
  if (index == hover_) look.over = over_;
  if (const auto it = model_.stackSize().find(index); it != model_.stackSize().end()) {
    // A stack of fewer than two photos shows no count.
    look.stack = it->second >= 2 ? it->second : 0;
  }
  look.badge = MarksBadge::content(image, MarksBadge::warnings(model_.analysis(), image));
  // One turn a second: 2350 ms after the clock started, the phase is 0.35.
  look.spinnerPhase = std::fmod(clock_.elapsed() / 1000.0, 1.0);
  return look;
}

void GridView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  const QRect dirty = event->rect();
  p.fillRect(dirty, ZV::canvasIron());
  const std::vector<int>& visible = model_.visible();
  if (visible.empty() || columns_ < 1) return;
  const qreal pitch = ThumbnailCell::size(size_).height() + kSpacing;
  const qreal top = verticalScrollBar()->value();
  // Dirty coordinates are relative to the viewport, so the scroll value is added to find the rows
  // they touch. The padding above the first row would give -1, hence the lower bound.
  const int firstRow = std::max(0, int(std::floor((top + dirty.top() - kPadding) / pitch)));
  const int lastRow =
      std::min(rows_ - 1, int(std::floor((top + dirty.bottom() - kPadding) / pitch)));
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int p0 = row * columns_; p0 < std::min(int(visible.size()), (row + 1) * columns_); ++p0) {
      const QPointF origin = cellOrigin(p0);
      // The row range ignores columns, so this skips cells beside a narrow dirty area, such as
      // when a single cell or indicator is updated.
      if (!dirty.intersects(QRectF(origin, ThumbnailCell::size(size_)).toAlignedRect())) continue;
      ThumbnailCell::paint(p, origin, size_, lookOf(visible[size_t(p0)]));
    }
  }
}

QString GridView::helpAt(const QPointF& point) const {
  const int index = indexAt(point);
  if (index < 0) return {};
  // Uses the same Look that painting does, so the help matches what the cell shows.
  return ThumbnailCell::helpAt(size_, lookOf(index), point - cellRect(index).topLeft());
}

// --- Scrolling ------------------------------------------------------------------------------

void GridView::scrollContentsBy(int, int) {
  viewport()->update();
  syncCells();
  // The content moved under a resting pointer.
  if (viewport()->underMouse()) setHover(viewport()->mapFromGlobal(QCursor::pos()));
}

void GridView::followCurrent() {
  if (!isVisible() || !model_.current()) return;
  const QRectF r = cellRect(*model_.current());
  if (r.isEmpty()) return;
  // The least move that shows the whole cell.
  QScrollBar* bar = verticalScrollBar();
  // A cell whose top is at -30 moves the bar back by 30; one whose bottom is at 850 in a viewport
  // of 800 moves it on by 50. Rounding goes outwards so no fraction of the cell stays hidden.
  if (r.top() < 0) {
    bar->setValue(bar->value() + int(std::floor(r.top())));
  } else if (r.bottom() > viewport()->height()) {
    bar->setValue(bar->value() + int(std::ceil(r.bottom() - viewport()->height())));
  }
}

void GridView::centreOnCurrent() {
  if (!model_.current()) return;
  const QRectF r = cellRect(*model_.current());
  if (r.isEmpty()) return;
  QScrollBar* bar = verticalScrollBar();
  // The bar limits the value to its range, so a photo in the first or last rows ends up as near
  // the centre as the content allows. relayout must have set that range before.
  bar->setValue(bar->value() + int(std::round(r.center().y() - viewport()->height() / 2.0)));
}

void GridView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateColumns();
  relayout();
  // Carries out the centring that showEvent put off, once, after relayout has set a valid scroll
  // range.
  if (centreOnShow_ && viewport()->height() > 0) {
    centreOnCurrent();
    centreOnShow_ = false;
  }
  syncCells();
}

void GridView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // Brings the geometry up to date before centring, and centres before syncCells, so thumbnails
  // are asked for at the final scroll position.
  rebuildPositions();
  updateColumns();
  model_.setColumns(columns_);
  relayout();
  // A layout that has not given the view its size yet centres at the first resize.
  centreOnShow_ = viewport()->height() <= 0;
  if (!centreOnShow_) centreOnCurrent();
  syncCells();
}

void GridView::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  // Out of sight nothing is decoded for it; the loader keeps what was, for the way back.
  dropCells();
  hover_ = -1;
}

// --- Pointer --------------------------------------------------------------------------------

void GridView::setHover(const QPointF& point) {
  const Press at = pressAt(point);
  if (at.index == hover_ && at.button == over_) return;
  const int was = hover_;
  hover_ = at.index;
  // pressAt judged the buttons by the previous hover_, when this cell's turn buttons may not have
  // been showing. The cell is hovered now, so the button is looked up again with them shown.
  over_ = at.index < 0 ? ThumbnailCell::Button::none
                       : ThumbnailCell::buttonAt(size_, point - cellRect(at.index).topLeft(), true);
  // Both cells are repainted: the one left loses its turn buttons and the one entered gains them.
  if (was >= 0) updateCell(was);
  if (hover_ >= 0) updateCell(hover_);
}

void GridView::mouseMoveEvent(QMouseEvent* event) {
  setHover(event->position());
}

void GridView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = pressAt(event->position());
}

void GridView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Press began = pressed_;
  // Cleared on every left release, so a press counts for one click at most.
  pressed_ = {};
  const Press at = pressAt(event->position());
  // A click is a press and a release on the same cell or the same button.
  if (at.index < 0 || at.index != began.index || at.button != began.button) return;
  if (at.button == ThumbnailCell::Button::none) {
    model_.click(at.index);
  } else {
    model_.turnCell(at.index, at.button == ThumbnailCell::Button::turnRight);
  }
}

// Qt sends this in place of the second press, after the first click has already been handled, and
// a release still follows.
void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Press at = pressAt(event->position());
  if (at.button != ThumbnailCell::Button::none) {
    // A turn button takes the second click of a double click as a click of its own.
    pressed_ = at;
    return;
  }
  // With no press recorded, the release that follows does not match any cell and makes no further
  // click.
  pressed_ = {};
  if (at.index >= 0) openInLoupe(at.index);
}

void GridView::openInLoupe(int index) {
  model_.setCurrent(index);
  model_.setSelection({});
  // No control keeps the keyboard: the next keys go to the model's keyboard map.
  if (model_.hooks().clearFirstResponder) {
    model_.hooks().clearFirstResponder();
  } else if (QWidget* focus = QApplication::focusWidget()) {
    focus->clearFocus();
  }
  model_.setMode(AppModel::Mode::loupe);
  model_.prefetch();
}

bool GridView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Leave:
      // The update is only scheduled, so the cell is painted after hover_ is reset and loses its
      // hover look.
      if (hover_ >= 0) updateCell(hover_);
      hover_ = -1;
      over_ = ThumbnailCell::Button::none;
      break;
    case QEvent::ToolTip: {
      auto* help = static_cast<QHelpEvent*>(event);
      const QString text = helpAt(help->pos());
      if (text.isEmpty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(help->globalPos(), text, viewport());
      }
      // Reported as handled even without a text, so Qt does no tooltip handling of its own.
      return true;
    }
    default:
      break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}
