/*
 * Draws the archive's items as tiles on one scrolling surface, with no widget per tile: positions
 * are computed from the column count, tile sizes and scroll value, and the same arithmetic serves
 * painting and hit testing. A model change goes through rebuild, which refills the sections and
 * the id index, then relayout, which sets the geometry, and then a sync of the pictures. The sync
 * keeps cells for tiles near the screen and asks for pictures of those on it; answers come back by
 * ticket and repaint one tile. Clicks, double clicks and the menu find an item under the pointer
 * and hand it to the model. Geometry is valid only after relayout, so it must run before anything
 * that places or finds a tile.
 */
#include "views/archive/ArchiveGridArea.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "archive/ArchiveModel.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/Coalesced.h"
#include "views/OverlayScrollBar.h"
#include "views/archive/ArchiveTile.h"

using ZunCore::ArchiveItem;

namespace {

constexpr int kWheelStep = 24;  // points per wheel step (a notch moves three)

QString count(int64_t n) {
  return QString::fromStdString(ZunCore::Fmt::count(n));
}

// Includes the blank space above the text, which paintEvent takes off again to place the letters.
qreal titleHeight() {
  return ArchiveGridArea::kTitleSpace + std::ceil(QFontMetricsF(ZV::heading()).height());
}

// The rows of a section that meet the content band [y0, y1]; first > last for none.
std::pair<int, int> rowsIn(const ArchiveGridArea::Section& s, qreal pitch, qreal y0, qreal y1) {
  // The pitch is a tile's height plus the gap below it. With the grid at 100, 3 rows and a pitch
  // of 50, the band 160 to 210 gives rows 1 to 2. The pair {0, -1} makes the callers' loops run
  // zero times.
  if (s.rows == 0 || y1 < s.gridTop || y0 >= s.gridTop + s.rows * pitch) return {0, -1};
  // Clamped because a band may begin above the grid or end below its last row. A band that touches
  // only the gap under a row still counts that row.
  const int first = std::max(0, int(std::floor((y0 - s.gridTop) / pitch)));
  const int last = std::min(s.rows - 1, int(std::floor((y1 - s.gridTop) / pitch)));
  return {first, last};
}

}  // namespace

ArchiveGridArea::ArchiveGridArea(ArchiveModel& ar, QWidget* parent)
    : QAbstractScrollArea(parent), ar_(ar) {
  setFrameShape(QFrame::NoFrame);
  // Neither the area nor its viewport takes the keyboard focus, so clicking a tile leaves it where
  // it was.
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  indicator_ = new OverlayScrollBar(this, Qt::Vertical);
  verticalScrollBar()->setSingleStep(kWheelStep);
  // The usual source is the model; setThumbSource can put another in its place.
  thumbs_ = [this](int64_t id, QObject* context, std::function<void(const QImage&)> done) {
    ar_.thumb(id, context, std::move(done));
  };

  // New contents start at the top, while the changes of disks below keep the scroll position.
  connect(&ar_, &ArchiveModel::listingChanged, this, [this] { rebuild(true); });
  connect(&ar_, &ArchiveModel::resultsChanged, this, [this] { rebuild(true); });
  // The disks' names are the search results' second lines; a damaged disk has its own text.
  connect(&ar_, &ArchiveModel::volumesChanged, this, [this] { rebuild(false); });
  connect(&ar_, &ArchiveModel::volumeIdChanged, this, [this] { rebuild(false); });
  // A new tile size leaves the items alone, so only the geometry is redone; other rows may then be
  // on screen and need pictures.
  connect(&ar_, &ArchiveModel::tileChanged, this, [this] {
    relayout();
    syncSoon();
    viewport()->update();
  });
  // The selection affects nothing but the drawing, so a repaint is enough.
  connect(&ar_, &ArchiveModel::selectedChanged, viewport(), qOverload<>(&QWidget::update));
  rebuild(true);
}

ArchiveGridArea::~ArchiveGridArea() = default;

void ArchiveGridArea::setThumbSource(ThumbSource source) {
  thumbs_ = std::move(source);
  // Answers still due from the old source find no cell, or one with a newer ticket, and are
  // dropped.
  cells_.clear();
  syncSoon();
}

// --- Layout ---------------------------------------------------------------------------------

int ArchiveGridArea::columnsFor(qreal width, qreal tile) {
  if (tile <= 0) return 1;
  // n tiles need n widths and n - 1 gaps, so adding one gap to the width makes it a plain
  // division. With a gap of 10, a width of 430 and tiles of 100, 440 / 110 gives 4 columns.
  return std::max(1, int(std::floor((width + kSpacing) / (tile + kSpacing))));
}

qreal ArchiveGridArea::columnWidth(qreal width, qreal tile, int columns) {
  // What is left after the gaps is shared out, up to kMaxStretch times the tile's size, so that a
  // few tiles in a wide window do not grow without limit. With a gap of 10, four columns in 460
  // get 107.5 each, floored to 107 if under that cap.
  const qreal share = (width - (columns - 1) * kSpacing) / columns;
  // Whole points keep the tiles' edges sharp.
  return std::max<qreal>(1, std::floor(std::min(share, tile * kMaxStretch)));
}

QString ArchiveGridArea::foldersTitle(int64_t folders) {
  return QString::fromUtf8("Carpetas · ") + count(folders);
}

QString ArchiveGridArea::filesTitle(int64_t shown, int64_t total) {
  // A list shorter than the total says so: 3 shown out of 8 reads "3 de 8" with the advice to
  // refine the search.
  if (shown < total) {
    return QString::fromUtf8("Archivos · ") + count(shown) + " de " + count(total) +
           QString::fromUtf8(" (afiná la búsqueda para ver el resto)");
  }
  return QString::fromUtf8("Archivos · ") + count(total);
}

void ArchiveGridArea::rebuild(bool toTop) {
  sections_.clear();
  places_.clear();
  emptyText_.clear();
  // The tile pressed may be gone from the new contents, so a press begun before a rebuild cannot
  // end as a click after it.
  pressed_.reset();
  const auto& results = ar_.results();
  // Kept for activate, where a file found by a search behaves differently from one in a folder.
  results_ = results.has_value();
  if (results) {
    // A search without folders has no folder section, but the files' section is added even when
    // empty, so its title can state the total.
    if (!results->folders.empty()) {
      sections_.push_back(
          {foldersTitle(int64_t(results->folders.size())), results->folders, true, true});
    }
    sections_.push_back(
        {filesTitle(int64_t(results->files.size()), results->total), results->files, true, true});
  } else {
    const auto& listing = ar_.listing();
    // A single folder among the items is enough: tile height is set per section, so all its rows
    // stay equally tall.
    const bool folders =
        std::any_of(listing.begin(), listing.end(), [](const ArchiveItem& i) { return i.isDir; });
    sections_.push_back({QString(), listing, false, folders});
    if (listing.empty()) {
      // With no disk selected there is nothing to explain, and the area stays blank.
      if (const auto volume = ar_.volume()) {
        if (volume->damaged) {
          emptyText_ = "No hay nada que mostrar de este disco.";
        } else if (volume->source == "neofinder") {
          // Only a NeoFinder catalogue may have left a folder unread; ours read every folder.
          emptyText_ = "Carpeta vacía (o NeoFinder no llegó a leerla).";
        } else {
          emptyText_ = "Carpeta vacía.";
        }
      }
    }
  }
  // Indexes the finished sections by item id, for tileRect and secondLineOf. Should an id appear
  // twice, its last place wins.
  for (size_t s = 0; s < sections_.size(); ++s) {
    for (size_t i = 0; i < sections_[s].items.size(); ++i)
      places_[sections_[s].items[i].id] = {s, i};
  }
  // Comes before the scroll: moving the bar calls scrollContentsBy, which syncs pictures using the
  // new geometry.
  relayout();
  if (toTop) verticalScrollBar()->setValue(0);
  syncSoon();
  viewport()->update();
}

qreal ArchiveGridArea::tileHeight(const Section& s) const {
  return std::ceil(ArchiveTile::height(tile_, s.second));
}

void ArchiveGridArea::relayout() {
  tile_ = ar_.tile();
  const qreal room = viewport()->width() - 2 * kPadding;
  // In a very narrow viewport the room can be negative; columns and width are both held to at
  // least 1, so later divisions stay valid.
  columns_ = columnsFor(room, tile_);
  width_ = columnWidth(room, tile_, columns_);
  qreal y = kPadding;
  bool first = true;
  for (Section& s : sections_) {
    if (!first) y += kSpacing;
    first = false;
    if (!s.title.isEmpty()) {
      s.titleTop = y;
      y += titleHeight();
      // The gap under a title is there only when tiles follow it.
      if (!s.items.empty()) y += kSpacing;
    }
    s.gridTop = y;
    // Rounds up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows, the last with one tile.
    s.rows = (int(s.items.size()) + columns_ - 1) / columns_;
    if (s.rows > 0) y += s.rows * tileHeight(s) + (s.rows - 1) * kSpacing;
  }
  y += kPadding;
  if (!emptyText_.isEmpty()) {
    // The huge height leaves the text free to wrap to as many lines as it needs, and the result
    // tells how tall it is.
    const QRectF text = QFontMetricsF(ZV::body())
                            .boundingRect(QRectF(0, 0, std::max<qreal>(1, room), 1e6),
                                          Qt::AlignHCenter | Qt::TextWordWrap, emptyText_);
    y += 2 * kEmptySpace + std::ceil(text.height());
  }
  contentHeight_ = y;
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  // Done last because a smaller range can move the bar's value, which runs scrollContentsBy and
  // syncCells at once on the layout just computed. Content that fits gives a range of 0.
  bar->setRange(0, std::max(0, int(std::ceil(contentHeight_)) - viewport()->height()));
}

// In viewport coordinates, the scroll already taken off. Index 7 in 3 columns is row 2, column 1.
QPointF ArchiveGridArea::tileOrigin(const Section& s, size_t index) const {
  const int row = int(index) / columns_;
  const int column = int(index) % columns_;
  return {kPadding + column * (width_ + kSpacing),
          s.gridTop + row * (tileHeight(s) + kSpacing) - verticalScrollBar()->value()};
}

QRectF ArchiveGridArea::tileRect(int64_t id) const {
  const auto it = places_.find(id);
  // An unknown id gives an empty rectangle, which updateTile takes as nothing to repaint.
  if (it == places_.end()) return {};
  const Section& s = sections_[it->second.section];
  return {tileOrigin(s, it->second.index), QSizeF(width_, tileHeight(s))};
}

// The inverse of tileOrigin: the point is moved into content coordinates, then divided by the
// tile's size plus the gap. Gaps, margins and titles belong to no tile.
std::optional<ArchiveGridArea::Place> ArchiveGridArea::placeAt(const QPointF& point) const {
  const qreal x = point.x() - kPadding;
  const qreal y = point.y() + verticalScrollBar()->value();
  // Has to precede the conversion to int, which rounds toward zero and would put a point just left
  // of the grid in column 0.
  if (x < 0) return std::nullopt;
  const int column = int(x / (width_ + kSpacing));
  if (column >= columns_ || x - column * (width_ + kSpacing) >= width_) return std::nullopt;
  for (size_t s = 0; s < sections_.size(); ++s) {
    const Section& section = sections_[s];
    const qreal h = tileHeight(section);
    const qreal inGrid = y - section.gridTop;
    if (inGrid < 0 || section.rows == 0) continue;
    const int row = int(inGrid / (h + kSpacing));
    if (row >= section.rows || inGrid - row * (h + kSpacing) >= h) continue;
    const size_t index = size_t(row * columns_ + column);
    // The last row may be incomplete: with 7 items in 3 columns, its third column would be index
    // 8, which holds nothing.
    if (index < section.items.size()) return Place{s, index};
  }
  return std::nullopt;
}

// The pointer leads into sections_, so it is good only until the next rebuild.
const ArchiveItem* ArchiveGridArea::itemAt(const QPointF& point) const {
  const auto place = placeAt(point);
  return place ? &sections_[place->section].items[place->index] : nullptr;
}

std::optional<QString> ArchiveGridArea::secondLineOf(int64_t id) const {
  const auto it = places_.find(id);
  if (it == places_.end()) return std::nullopt;
  const Section& s = sections_[it->second.section];
  const ArchiveItem& item = s.items[it->second.index];
  return ArchiveTile::secondLine(item, s.showDisk,
                                 s.showDisk ? ar_.volume(item.volumeId) : std::nullopt);
}

// --- Thumbnails -----------------------------------------------------------------------------

void ArchiveGridArea::syncSoon() {
  runCoalesced(this, syncPending_, [this] { syncCells(); });
}

void ArchiveGridArea::syncCells() {
  // A hidden area asks for no pictures; showEvent syncs once it is visible.
  if (!isVisible()) return;
  const qreal top = verticalScrollBar()->value();
  const qreal screen = viewport()->height();
  std::unordered_set<int64_t> near;
  std::vector<const ArchiveItem*> shown;
  for (const Section& s : sections_) {
    const qreal pitch = tileHeight(s) + kSpacing;
    // Two bands are used: tiles within a screen above or below keep their picture, but only those
    // on screen ask for one. With the top at 1000 and a screen of 600, cells survive from 400 to
    // 2200 and requests cover 1000 to 1599.
    const auto [firstNear, lastNear] = rowsIn(s, pitch, top - screen, top + 2 * screen);
    for (int r = firstNear; r <= lastNear; ++r) {
      for (size_t i = size_t(r * columns_);
           i < std::min(s.items.size(), size_t((r + 1) * columns_)); ++i) {
        near.insert(s.items[i].id);
      }
    }
    const auto [firstOn, lastOn] = rowsIn(s, pitch, top, top + screen - 1);
    for (int r = firstOn; r <= lastOn; ++r) {
      for (size_t i = size_t(r * columns_);
           i < std::min(s.items.size(), size_t((r + 1) * columns_)); ++i) {
        shown.push_back(&s.items[i]);
      }
    }
  }
  // Far from the screen a tile lets its picture go; the model's cache still holds it.
  std::erase_if(cells_, [&](const auto& entry) { return !near.contains(entry.first); });
  for (const ArchiveItem* item : shown) {
    const int64_t id = item->id;
    const int64_t thumb = ArchiveTile::thumbId(*item);
    // An item with no thumbnail needs no cell, and one left from when it had a thumbnail is
    // removed.
    if (thumb <= 0) {
      cells_.erase(id);
      continue;
    }
    // The same thumbnail has already been asked for or delivered; a different thumbnail id falls
    // through and is requested anew.
    if (const auto it = cells_.find(id); it != cells_.end() && it->second.thumbId == thumb) {
      continue;
    }
    // Tells apart requests for the same tile. If it scrolls away and back before ticket 7 is
    // answered, the new cell holds 8 and the late answer to 7 is ignored.
    const uint64_t ticket = ++tickets_;
    cells_[id] = Cell{thumb, ticket, {}};
    // The answer may come at once, from the cache: the cell is in place before asking.
    thumbs_(thumb, this, [this, id, ticket](const QImage& image) { delivered(id, ticket, image); });
  }
}

void ArchiveGridArea::delivered(int64_t id, uint64_t ticket, const QImage& image) {
  const auto it = cells_.find(id);
  // The tile may have been dropped, or asked for again, since the request was made.
  if (it == cells_.end() || it->second.ticket != ticket) return;
  it->second.image = image;
  updateTile(id);
}

void ArchiveGridArea::updateTile(int64_t id) {
  const QRectF r = tileRect(id);
  if (!r.isEmpty()) viewport()->update(r.toAlignedRect().adjusted(-1, -1, 1, 1));
}

// Includes tiles still waiting for their picture; imageOf gives a null image for those, as it does
// for an id without a cell.
std::vector<int64_t> ArchiveGridArea::liveTiles() const {
  std::vector<int64_t> ids;
  ids.reserve(cells_.size());
  for (const auto& [id, cell] : cells_) ids.push_back(id);
  return ids;
}

QImage ArchiveGridArea::imageOf(int64_t id) const {
  const auto it = cells_.find(id);
  return it == cells_.end() ? QImage() : it->second.image;
}

// --- Drawing --------------------------------------------------------------------------------

void ArchiveGridArea::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  const QRect dirty = event->rect();
  p.fillRect(dirty, ZV::canvasIron());
  const qreal top = verticalScrollBar()->value();
  const qreal room = std::max<qreal>(0, viewport()->width() - 2 * kPadding);
  // Only the id is compared: with no selection the optional is empty and equals no item's id.
  const std::optional<int64_t> selected =
      ar_.selected() ? std::optional<int64_t>(ar_.selected()->id) : std::nullopt;
  for (const Section& s : sections_) {
    if (!s.title.isEmpty()) {
      const QFont font = ZV::heading();
      const QRectF r(kPadding, s.titleTop + kTitleSpace - top, room, titleHeight() - kTitleSpace);
      if (r.intersects(dirty)) {
        p.setFont(font);
        p.setPen(ZV::inkMuted());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(s.title, Qt::ElideRight, room));
      }
    }
    const qreal h = tileHeight(s);
    // The dirty rectangle is in viewport coordinates, so the scroll value is added to find its
    // rows in the content.
    const auto [first, last] = rowsIn(s, h + kSpacing, top + dirty.top(), top + dirty.bottom());
    for (int r = first; r <= last; ++r) {
      for (size_t i = size_t(r * columns_);
           i < std::min(s.items.size(), size_t((r + 1) * columns_)); ++i) {
        const ArchiveItem& item = s.items[i];
        const QPointF origin = tileOrigin(s, i);
        // The rows were chosen by height alone; this skips tiles to the left or right of the dirty
        // part.
        if (!dirty.intersects(QRectF(origin, QSizeF(width_, h)).toAlignedRect())) continue;
        ArchiveTile::Look look;
        look.item = &item;
        // Worked out at each paint and not stored, so a disk's changed name needs only a repaint.
        look.second = ArchiveTile::secondLine(
            item, s.showDisk, s.showDisk ? ar_.volume(item.volumeId) : std::nullopt);
        look.selected = selected == item.id;
        if (const auto it = cells_.find(item.id); it != cells_.end()) look.image = it->second.image;
        ArchiveTile::paint(p, origin, width_, tile_, look);
      }
    }
  }
  if (!emptyText_.isEmpty()) {
    // Below the empty grid's own padding, centred in the column.
    const qreal y = 2 * kPadding + kEmptySpace - top;
    p.setFont(ZV::body());
    p.setPen(ZV::inkMuted());
    p.drawText(QRectF(kEmptySpace, y, std::max<qreal>(1, viewport()->width() - 2 * kEmptySpace),
                      contentHeight_),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyText_);
  }
}

// --- Scrolling and visibility ---------------------------------------------------------------

void ArchiveGridArea::scrollContentsBy(int, int) {
  // Each tile's position depends on the scroll value, so the whole viewport is redrawn, and the
  // rows just uncovered ask for their pictures at once.
  viewport()->update();
  syncCells();
}

void ArchiveGridArea::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The width decides the columns and the height decides the scroll range, so the layout is redone
  // before the rows on screen are looked up.
  relayout();
  syncCells();
}

void ArchiveGridArea::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // Catches up with what was skipped while hidden: syncs did nothing then, and hideEvent had
  // emptied the cells.
  relayout();
  syncCells();
}

// Pictures requested before hiding find no cell when they arrive and are discarded.
void ArchiveGridArea::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  // Out of sight no tile keeps a picture.
  cells_.clear();
}

// --- Pointer --------------------------------------------------------------------------------

void ArchiveGridArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const ArchiveItem* item = itemAt(event->position());
  // The id is kept, not the pointer, which a rebuild between press and release would leave
  // dangling.
  pressed_ = item ? std::optional<int64_t>(item->id) : std::nullopt;
}

void ArchiveGridArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const std::optional<int64_t> began = pressed_;
  // Cleared whatever the outcome, so that a press serves one release at most.
  pressed_.reset();
  const ArchiveItem* item = itemAt(event->position());
  // A click is a press and a release on the same tile; it selects, also as the first click of
  // a double click.
  if (!item || !began || *began != item->id) return;
  ar_.setSelected(*item);
}

void ArchiveGridArea::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The release that follows lands on whatever the action put under the pointer: no click.
  pressed_.reset();
  if (const ArchiveItem* item = itemAt(event->position())) activate(*item);
}

// Takes a copy: the model's answer can be a new listing, and the rebuild it sets off clears the
// sections that the caller's item lives in.
void ArchiveGridArea::activate(ArchiveItem item) {
  // A found file is shown in its own folder; a folder is entered and a file opened.
  if (results_ && !item.isDir) {
    ar_.showInFolder(item);
  } else {
    ar_.enter(item);
  }
}

// Each action holds its own copy of the item, so the menu still works if the listing is replaced
// while it is open. The caller owns the menu.
std::unique_ptr<QMenu> ArchiveGridArea::menuFor(const ArchiveItem& item) {
  auto menu = std::make_unique<QMenu>(this);
  ArchiveModel& ar = ar_;
  QAction* open = menu->addAction(item.isDir ? "Abrir la carpeta" : "Ver en su carpeta");
  // Unlike activate, a file is shown in its folder here even outside a search. This action stays
  // enabled with the disk unplugged.
  connect(open, &QAction::triggered, this, [&ar, item] {
    if (item.isDir) {
      ar.enter(item);
    } else {
      ar.showInFolder(item);
    }
  });
  // Opening and showing need the disk, or a mirror of it, plugged in.
  const auto disk = ar_.volume(item.volumeId);
  // A disk the model does not know counts as out of reach, which disables the two actions below.
  const bool reachable = disk && ar_.isOnline(*disk);
  QAction* inZunvera = menu->addAction("Abrir en Zunvera");
  inZunvera->setEnabled(reachable);
  connect(inZunvera, &QAction::triggered, this, [&ar, item] { ar.openInZunvera(item); });
  QAction* reveal = menu->addAction("Mostrar en el administrador de archivos");
  reveal->setEnabled(reachable);
  connect(reveal, &QAction::triggered, this, [&ar, item] { ar.reveal(item); });
  return menu;
}

void ArchiveGridArea::contextMenuEvent(QContextMenuEvent* event) {
  const ArchiveItem* item = itemAt(event->pos());
  if (!item) return;
  // The menu lives until exec returns. Events keep running meanwhile and a rebuild may invalidate
  // the item pointer, so it is not used after this line.
  const std::unique_ptr<QMenu> menu = menuFor(*item);
  menu->exec(event->globalPos());
}
