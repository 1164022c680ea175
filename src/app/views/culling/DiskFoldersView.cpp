/*
 * Shows the folder trees of the disks as one tall widget, with row widgets only for the lines near
 * the visible part of the scroll area. A sync turns the model's disks into blocks_ and the flat
 * list rows_, computes each block's position and then places the rows. Placing maps the visible
 * range to widgets, which live either in placed_, by folder path, or in the reserve spare_. Model
 * changes queue a sync, layout changes queue a placing, and scrolling places at once. Clicks only
 * call the models, whose signals bring the list up to date afterwards.
 */
#include "views/culling/DiskFoldersView.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "archive/ArchiveModel.h"
#include "model/AppModel.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/CellSymbols.h"
#include "views/kit/PanelSymbols.h"
#include "views/kit/ZVButton.h"

namespace fs = std::filesystem;

namespace {

QString photosText(int64_t n) {
  return QString::fromStdString(ZunCore::Fmt::count(n));
}

// A path as the tree spells its folders: lexically normal, no trailing "/".
std::string plainPath(const fs::path& path) {
  // Purely textual, without touching the disk: "/mnt/a/../b/" becomes "/mnt/b", and "/" stays as
  // it is. Symbolic links are not resolved.
  std::string p = path.lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// An external drive, filled: a rounded body with its light at the right.
void drive(QPainter& p, const QRectF& box, const QColor& colour, const QColor& light) {
  // The height follows the width but never exceeds the box: a 10 × 10 box gives a body 6.2 high,
  // centred vertically.
  const qreal h = std::min(box.height(), box.width() * 0.62);
  const QRectF body(box.left(), box.center().y() - h / 2, box.width(), h);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(body, h * 0.28, h * 0.28);
  p.setBrush(light);
  const qreal dot = h * 0.26;
  p.drawEllipse(QPointF(body.right() - h * 0.42, body.center().y() + h * 0.12), dot / 2, dot / 2);
  p.drawRect(
      QRectF(body.left() + h * 0.3, body.center().y() + h * 0.12 - 0.5, body.width() * 0.38, 1.0));
}

}  // namespace

// --- DiskHeader -----------------------------------------------------------------------------

DiskHeader::DiskHeader(const DiskFoldersModel::Disk& disk, bool expanded, QWidget* parent)
    : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  spin_ = new QTimer(this);
  // The timer only asks for repaints, about twelve per turn of the spinner; the angle comes from
  // clock_, so late ticks do not slow it down.
  spin_->setInterval(80);
  connect(spin_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  setDisk(disk, expanded);
}

void DiskHeader::setDisk(const DiskFoldersModel::Disk& disk, bool expanded) {
  const std::string mount = disk.mount.string();
  // A header can be handed another disk when the list changes, so its object name follows the
  // mount.
  if (mount != mount_) {
    mount_ = mount;
    setObjectName(QString::fromStdString("disco:" + mount_));
  }
  name_ = disk.name;
  setText(QString::fromStdString(disk.name));
  trailing_ = disk.total >= 1 ? photosText(disk.total) : QString("sin fotos");
  // A long name is cut on the narrow panel: the tooltip gives it whole before where the tree
  // came from.
  setToolTip(QString::fromStdString(disk.name) + "\n" +
             (disk.fromCatalog ? DiskFoldersView::kCatalogueTip : DiskFoldersView::kWalkedTip));
  expanded_ = expanded;
  // Only the change into loading starts the clock. Restarting it at each update would make the
  // spinner jump back, so this test needs the old loading_, which is overwritten further down.
  if (disk.loading && !loading_) {
    clock_.start();
    spin_->start();
  } else if (!disk.loading) {
    spin_->stop();
  }
  loading_ = disk.loading;
  update();
}

QSize DiskHeader::sizeHint() const {
  return {kMinimumWidth, kHeight};
}

QSize DiskHeader::minimumSizeHint() const {
  return sizeHint();
}

void DiskHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.fillRect(rect(), ZV::surface2());
  const qreal mid = height() / 2.0;
  qreal x = 12;
  PanelSymbols::draw(p, expanded_ ? "chevron.down" : "chevron.right",
                     QRectF(x + 1.5, mid - 3.5, kChevronFrame - 3, 7), ZV::inkMuted());
  x += kChevronFrame + kSpacing;
  // The light takes the header's background colour, so it looks cut out of the drive.
  drive(p, QRectF(x, mid - 5, kDriveWidth, 10), ZV::accent(), ZV::surface2());
  x += kDriveWidth + kSpacing;

  // The trailing edge first: the name gives way to it.
  const int right = width() - 12;
  int trailingWidth = 0;
  if (loading_) {
    trailingWidth = int(std::ceil(kSpinner));
    // One turn per second: 2350 ms elapsed gives a phase of 0.35.
    const qreal phase = std::fmod(clock_.elapsed() / 1000.0, 1.0);
    CellSymbols::spinner(p, QPointF(right - kSpinner / 2, mid), kSpinner, ZV::inkMuted(), phase);
  } else {
    p.setFont(ZV::value());
    p.setPen(ZV::inkMuted());
    trailingWidth = QFontMetrics(ZV::value()).horizontalAdvance(trailing_);
    p.drawText(QRect(right - trailingWidth, 0, trailingWidth, height()),
               Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, trailing_);
  }
  const int room = std::max(0, right - trailingWidth - kSpacing - int(x));
  p.setFont(ZV::heading());
  p.setPen(ZV::inkStrong());
  p.drawText(QRect(int(x), 0, room, height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(ZV::heading()).elidedText(text(), Qt::ElideRight, room));
}

void DiskHeader::contextMenuEvent(QContextMenuEvent* event) {
  if (!menu_) return;
  // The menu is built anew for each request, and a null result means there is nothing to show, as
  // when diskMenu no longer finds the mount.
  QMenu* menu = menu_(this);
  if (!menu) return;
  menu->exec(event->globalPos());
  menu->deleteLater();
}

// --- DiskFolderRow --------------------------------------------------------------------------

DiskFolderRow::DiskFolderRow(const DiskFoldersModel::Row& row, bool expanded, bool open,
                             QWidget* parent)
    : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setRow(row, expanded, open);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The chevron of an expandable row folds or unfolds it, and so does a click anywhere on a
    // folder without photos of its own, as there is nothing to open. Other clicks open the folder.
    // onChevron_ was set by the press that began this click.
    if ((onChevron_ && row_.expandable) || row_.folder.count < 1) {
      if (toggle_) toggle_();
    } else if (action_) {
      action_();
    }
  });
}

void DiskFolderRow::setRow(const DiskFoldersModel::Row& row, bool expanded, bool open) {
  // An empty object name marks a new widget or one that placeRows has put in reserve. Such a
  // widget must take the full path below even for the same folder, or it would come back without
  // its name.
  const bool same = row.folder == row_.folder && row.depth == row_.depth &&
                    row.expandable == row_.expandable && !objectName().isEmpty();
  if (same && expanded == expanded_ && open == open_) return;
  expanded_ = expanded;
  open_ = open;
  if (!same) {
    row_ = row;
    setObjectName(QString::fromStdString(row.folder.url.string()));
    setText(QString::fromStdString(row.folder.url.filename().string()));
    // A folder with photos of its own shows their count. One without shows its total instead, in
    // the smaller caption font: count 0 and total 340 shows 340.
    const bool own = row.folder.count >= 1;
    titleFont_ = own ? ZV::label() : ZV::caption();
    count_ = photosText(own ? row.folder.count : row.folder.total);
  }
  update();
}

void DiskFolderRow::setOpen(bool open) {
  // refreshOpen calls this on each placed row, so only those whose state changes are repainted.
  if (open_ == open) return;
  open_ = open;
  update();
}

QRect DiskFolderRow::chevronRect() const {
  // The area spans the full row height, which makes it easier to hit than the small symbol.
  // Painting and the click test both use it, so they cannot drift apart.
  return QRect(leading(), 0, kChevron, kHeight);
}

QColor DiskFolderRow::titleColour() const {
  // Being open takes precedence over having no photos.
  if (open_) return ZV::inkStrong();
  return row_.folder.count < 1 ? ZV::inkMuted() : ZV::ink();
}

QColor DiskFolderRow::countColour() const {
  return row_.folder.count < 1 ? ZV::inkFaint() : ZV::inkMuted();
}

QSize DiskFolderRow::sizeHint() const {
  const int title = QFontMetrics(titleFont_).horizontalAdvance(text());
  const int count = QFontMetrics(ZV::value()).horizontalAdvance(count_);
  return {leading() + kChevron + kSpacing + title + kSpacing + count + kTrailing, kHeight};
}

QSize DiskFolderRow::minimumSizeHint() const {
  // Long names give way: the column keeps its width.
  return {leading() + kChevron + kSpacing + kTrailing, kHeight};
}

void DiskFolderRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (open_) p.fillRect(rect(), ZV::selected());
  const QRect chevron = chevronRect();
  if (row_.expandable) {
    const QPointF c = QRectF(chevron).center();
    PanelSymbols::draw(p, expanded_ ? "chevron.down" : "chevron.right",
                       QRectF(c.x() - 3, c.y() - 3, 6, 6), ZV::inkMuted());
  }
  // QRect::right() is the last pixel inside, hence the + 1: a chevron at 20 that is 12 wide has
  // right() 31, and the next free pixel is 32.
  const int left = chevron.right() + 1 + kSpacing;
  const int right = width() - kTrailing;
  const int countWidth = QFontMetrics(ZV::value()).horizontalAdvance(count_);
  p.setFont(ZV::value());
  p.setPen(countColour());
  p.drawText(QRect(right - countWidth, 0, countWidth, height()),
             Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count_);
  // The count keeps its full width and the name gets what is left, never less than zero.
  const int room = std::max(0, right - countWidth - kSpacing - left);
  p.setFont(titleFont_);
  p.setPen(titleColour());
  p.drawText(QRect(left, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(titleFont_).elidedText(text(), Qt::ElideRight, room));
}

void DiskFolderRow::mousePressEvent(QMouseEvent* event) {
  // Recorded before the base class handles the press, because clicked arrives only on release.
  // Where the press began decides, even if the pointer has moved along the row since.
  onChevron_ = chevronRect().contains(event->position().toPoint());
  QAbstractButton::mousePressEvent(event);
}

// --- DiskFoldersView ------------------------------------------------------------------------

DiskFoldersView::DiskFoldersView(DiskFoldersModel& folders, AppModel& model, QWidget* parent)
    : QWidget(parent), folders_(folders), model_(model) {
  setObjectName("discos");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A click on a header or a row changes the model inside the click: the list follows once
  // the event loop turns, once for all the changes that came before it.
  connect(&folders_, &DiskFoldersModel::disksChanged, this, &DiskFoldersView::scheduleSync);
  connect(&folders_, &DiskFoldersModel::expandedChanged, this, &DiskFoldersView::scheduleSync);
  // Opening or closing a session always changes the list, the name or the status line.
  for (const auto signal :
       {&AppModel::imagesChanged, &AppModel::folderNameChanged, &AppModel::statusChanged}) {
    connect(&model_, signal, this, &DiskFoldersView::refreshOpen);
  }
  // Called directly so that the blocks and the height exist from the start. Row widgets wait until
  // the view is visible.
  sync();
}

std::string DiskFoldersView::openFolder() const {
  const auto& session = model_.session();
  // Spelled like the rows' paths so that plain string comparison works; an empty string means that
  // no session is open.
  return session ? plainPath(session->folder()) : std::string();
}

void DiskFoldersView::refreshOpen() {
  const std::string open = openFolder();
  // Rows outside placed_ need nothing here: they get their open state when placeRows gives them a
  // widget.
  for (const auto& [path, row] : placed_) row->setOpen(!open.empty() && path == open);
}

QMenu* DiskFoldersView::diskMenu(const std::string& mount, QWidget* parent) {
  const auto& disks = folders_.disks();
  // The disk may have gone since its header was last updated.
  if (std::none_of(disks.begin(), disks.end(),
                   [&](const DiskFoldersModel::Disk& d) { return d.mount.string() == mount; }))
    return nullptr;
  auto* menu = new QMenu(parent);
  menu->addAction("Releer las carpetas del disco", this, [this] { folders_.refresh(false, true); });
  // The mount is captured by value, so the action keeps its disk even if the header is given
  // another one meanwhile.
  menu->addAction("Ver en el Archivo", this, [this, mount] { showInArchive(mount); });
  return menu;
}

void DiskFoldersView::showInArchive(const std::string& mount) {
  model_.setMode(AppModel::Mode::archive);
  ArchiveModel& archive = model_.archive();
  // Looks for the volume whose online path is this mount. If none matches, the archive still
  // opens, but nothing is picked here.
  for (const ZunCore::ArchiveVolume& v : archive.volumes()) {
    const auto online = archive.online().find(v.id);
    if (online != archive.online().end() && plainPath(online->second) == mount) {
      archive.pick(v);
      return;
    }
  }
}

std::optional<QRect> DiskFoldersView::rowRect(const std::string& folder) const {
  // Searches the list rather than the widgets, so a folder scrolled out of sight is found too. One
  // inside a folded disk is not in rows_ and gives nullopt.
  for (const Block& b : blocks_) {
    for (size_t i = 0; i < b.rowCount; ++i) {
      if (rows_[b.firstRow + i].folder.url.native() == folder) {
        return QRect(0, b.rowsTop + int(i) * DiskFolderRow::kHeight, width(),
                     DiskFolderRow::kHeight);
      }
    }
  }
  return std::nullopt;
}

QSize DiskFoldersView::sizeHint() const {
  return {DiskHeader::kMinimumWidth, height_};
}

QSize DiskFoldersView::minimumSizeHint() const {
  return sizeHint();
}

void DiskFoldersView::scheduleSync() {
  // Several signals before the event loop turns end in one sync. The flag is cleared at the start
  // of sync, so a change arriving during it queues another.
  if (syncQueued_) return;
  syncQueued_ = true;
  QTimer::singleShot(0, this, &DiskFoldersView::sync);
}

DiskFoldersView::Block& DiskFoldersView::blockFor(size_t index,
                                                  const DiskFoldersModel::Disk& disk) {
  // Blocks belong to disks by position, not by mount. sync asks for them in order, so index is at
  // most blocks_.size() and one new block is enough.
  if (index == blocks_.size()) {
    Block b;
    b.header = new DiskHeader(disk, false, this);
    DiskHeader* header = b.header;
    // The handlers keep the header pointer and ask for its mount at click time, since this block
    // may stand for another disk by then. Capturing b would leave a dangling reference, as it is a
    // local that is copied into blocks_.
    connect(header, &QAbstractButton::clicked, this,
            [this, header] { folders_.toggle(header->mount()); });
    header->setMenu([this, header](QWidget* parent) { return diskMenu(header->mount(), parent); });
    header->show();

    b.none = new QLabel("No encontré carpetas con fotos.", this);
    b.none->setTextFormat(Qt::PlainText);
    b.none->setFont(ZV::caption());
    b.none->setContentsMargins(12, 6, 12, 6);
    QPalette palette = b.none->palette();
    palette.setColor(QPalette::WindowText, ZV::inkMuted());
    b.none->setPalette(palette);
    b.none->hide();

    b.catalogue = new QWidget(this);
    auto* line = new QHBoxLayout(b.catalogue);
    line->setContentsMargins(12, 6, 12, 6);
    auto* button = new ZVButton("Catalogar este disco", false, b.catalogue);
    button->setFont(ZV::caption());
    button->setToolTip(
        "Lo suma al Archivo: queda buscable sin enchufarlo y este árbol sale al instante");
    connect(button, &QAbstractButton::clicked, this, [this, header] {
      const std::string mount = header->mount(), name = header->name();
      model_.setMode(AppModel::Mode::archive);
      model_.archive().catalog(mount, name);
    });
    line->addWidget(button);
    line->addStretch(1);
    b.catalogue->hide();
    blocks_.push_back(b);
  }
  // The reference holds only until the next push_back; sync uses it within a single pass of its
  // loop.
  Block& b = blocks_[index];
  b.mount = disk.mount.string();
  b.header->setDisk(disk, folders_.expanded().count(b.mount) > 0);
  return b;
}

void DiskFoldersView::sync() {
  syncQueued_ = false;
  const auto& disks = folders_.disks();
  // A disk that went takes its widgets along; deleted later, as it may be in its own click.
  while (blocks_.size() > disks.size()) {
    for (QWidget* w : {static_cast<QWidget*>(blocks_.back().header),
                       static_cast<QWidget*>(blocks_.back().none), blocks_.back().catalogue}) {
      w->hide();
      // Deletion happens later, so the names go now: a search by name must not find a widget on
      // its way out. The children are included because the catalogue button carries a name as
      // well.
      w->setObjectName({});
      for (QObject* child : w->children()) child->setObjectName({});
      w->deleteLater();
    }
    blocks_.pop_back();
  }
  // Each block's firstRow and rowCount index into this list, so both are renewed together in the
  // loop below. placed_ is keyed by path and survives the change.
  rows_.clear();
  int y = 0;
  const int w = width();
  for (size_t i = 0; i < disks.size(); ++i) {
    const DiskFoldersModel::Disk& disk = disks[i];
    Block& b = blockFor(i, disk);
    // y runs down through the blocks. A folded disk takes just its header, so the next starts
    // DiskHeader::kHeight lower; with three rows unfolded and no extra line it starts another 3 *
    // DiskFolderRow::kHeight lower.
    b.top = y;
    b.header->setGeometry(0, y, w, DiskHeader::kHeight);
    y += DiskHeader::kHeight;
    const bool expanded = b.header->expanded();
    // -1 means not shown. A disk still loading is not declared empty, as its folders may yet
    // arrive.
    b.noneTop = expanded && !disk.loading && disk.children.empty() ? y : -1;
    if (b.noneTop >= 0) {
      const int h = b.none->sizeHint().height();
      b.none->setGeometry(0, y, w, h);
      y += h;
    }
    // Only what shows answers to its name.
    b.none->setObjectName(b.noneTop >= 0 ? QString::fromStdString("sinCarpetas:" + b.mount)
                                         : QString());
    b.none->setVisible(b.noneTop >= 0);
    b.firstRow = rows_.size();
    if (expanded) {
      std::vector<DiskFoldersModel::Row> rows = folders_.rows(disk);
      rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                   std::make_move_iterator(rows.end()));
    }
    b.rowCount = rows_.size() - b.firstRow;
    b.rowsTop = y;
    y += int(b.rowCount) * DiskFolderRow::kHeight;
    // The offer to catalogue waits until loading is over and is left out for a disk whose tree
    // already comes from the catalogue.
    b.catalogueTop = expanded && !disk.fromCatalog && !disk.loading ? y : -1;
    if (b.catalogueTop >= 0) {
      const int h = b.catalogue->sizeHint().height();
      b.catalogue->setGeometry(0, y, w, h);
      y += h;
    }
    // Relies on blockFor having put a ZVButton into the line; the result is used without a null
    // check.
    b.catalogue->findChild<ZVButton*>()->setObjectName(
        b.catalogueTop >= 0 ? QString::fromStdString("catalogar:" + b.mount) : QString());
    b.catalogue->setVisible(b.catalogueTop >= 0);
  }
  // Setting the height makes the surrounding layout run again, so it is done only on a real
  // change.
  if (y != height_) {
    height_ = y;
    setFixedHeight(height_);
  }
  // Without disks the view is empty and takes no room.
  setVisible(!disks.empty());
  // Comes last because it needs the finished positions, and because it does nothing while the view
  // is hidden.
  placeRows();
}

QRect DiskFoldersView::shownArea() {
  const QRect all(0, 0, width(), height_);
  // The scroll area is looked up on use, since the view may not yet be inside one when it is
  // constructed. Once found it is kept, so the signal and the event filter are connected a single
  // time.
  if (!scroll_) {
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(p);
      if (area && area->viewport()->isAncestorOf(this)) {
        scroll_ = area;
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                &DiskFoldersView::placeRows);
        area->viewport()->installEventFilter(this);
        break;
      }
    }
  }
  // Without a scroll area the whole list counts as shown, and each row gets a widget.
  if (!scroll_) return all;
  QWidget* viewport = scroll_->viewport();
  // The viewport in this view's coordinates: with the view's top 300 above the viewport's and a
  // viewport 500 high, the result covers y 300 to 799, cut to the list. It is empty when the view
  // is scrolled out completely.
  return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()).intersected(all);
}

DiskFolderRow* DiskFoldersView::rowWidget(const DiskFoldersModel::Row& row,
                                          const std::string& open) {
  const std::string& path = row.folder.url.native();
  const bool expanded = folders_.expanded().count(path) > 0;
  const bool isOpen = !open.empty() && path == open;
  // A reserve widget needs only its new row. Its handlers read r->row() when clicked, so they
  // follow it to the new folder without being connected again.
  if (!spare_.empty()) {
    DiskFolderRow* r = spare_.back();
    spare_.pop_back();
    r->setRow(row, expanded, isOpen);
    return r;
  }
  auto* r = new DiskFolderRow(row, expanded, isOpen, this);
  r->setToggle([this, r] { folders_.toggle(r->row().folder.url.string()); });
  r->setAction([this, r] {
    // Copied so that the path given to open does not depend on what r holds after the mode change.
    const fs::path url = r->row().folder.url;
    // Only the archive gives way to the grid; in another mode the folder opens without a switch.
    if (model_.mode() == AppModel::Mode::archive) model_.setMode(AppModel::Mode::grid);
    model_.open(url);
  });
  return r;
}

void DiskFoldersView::schedulePlace() {
  if (placeQueued_) return;
  placeQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before placing, so that a request made while the rows are being placed queues
        // another round.
        placeQueued_ = false;
        placeRows();
      },
      Qt::QueuedConnection);
}

void DiskFoldersView::placeRows() {
  // Out of sight nothing is drawn: the rows keep their widgets until the view shows again.
  if (!isVisible()) return;
  const QRect shown = shownArea();
  if (shown.isEmpty()) return;
  // A few rows beyond either edge get widgets too.
  const int margin = kMarginRows * DiskFolderRow::kHeight;
  const int top = shown.top() - margin;
  const int bottom = shown.bottom() + margin;
  // The rows wanted, with their tops: each disk's rows are one run of equal lines.
  std::vector<std::pair<size_t, int>> wanted;
  for (const Block& b : blocks_) {
    // The second test is needed because integer division rounds towards zero: with bottom 10 above
    // rowsTop and rows 20 high, -10 / 20 + 1 is 1, which would ask for the first row.
    if (b.rowCount == 0 || bottom < b.rowsTop) continue;
    const int h = DiskFolderRow::kHeight;
    // With rows 20 high, rowsTop 100, top 150 and bottom 255, first is 50 / 20 = 2 and last is 155
    // / 20 + 1 = 8, so rows 2 to 7 are wanted, at y 140 to 240. For a run that ends above top,
    // first is not below last and the loop adds nothing.
    const size_t first = size_t(std::max(0, (top - b.rowsTop) / h));
    const size_t last = std::min(b.rowCount, size_t(std::max(0, (bottom - b.rowsTop) / h + 1)));
    for (size_t i = first; i < last; ++i)
      wanted.emplace_back(b.firstRow + i, b.rowsTop + int(i) * h);
  }
  // A row still wanted keeps its widget (a click under way keeps its button); the others'
  // widgets take the new rows.
  const std::string open = openFolder();
  std::unordered_map<std::string, DiskFolderRow*> next;
  // New rows wait here until all kept widgets have been claimed. Only then is it known which of
  // the others are free.
  std::vector<std::pair<size_t, int>> fresh;
  for (const auto& [index, y] : wanted) {
    const DiskFoldersModel::Row& row = rows_[index];
    const auto kept = placed_.find(row.folder.url.native());
    if (kept == placed_.end()) {
      fresh.emplace_back(index, y);
      continue;
    }
    DiskFolderRow* r = kept->second;
    // Whatever is left in placed_ after this loop belongs to rows no longer wanted.
    placed_.erase(kept);
    const std::string& path = row.folder.url.native();
    r->setRow(row, folders_.expanded().count(path) > 0, !open.empty() && path == open);
    r->setGeometry(0, y, width(), DiskFolderRow::kHeight);
    next.emplace(path, r);
  }
  for (const auto& [path, r] : placed_) spare_.push_back(r);
  placed_.clear();
  for (const auto& [index, y] : fresh) {
    const DiskFoldersModel::Row& row = rows_[index];
    DiskFolderRow* r = rowWidget(row, open);
    r->setGeometry(0, y, width(), DiskFolderRow::kHeight);
    // A new child of a visible view starts hidden, and a widget from the reserve may have been
    // hidden earlier.
    r->show();
    next.emplace(row.folder.url.native(), r);
  }
  // Runs after the new rows have taken their widgets, so one that is reused at once is not hidden
  // and shown again.
  for (DiskFolderRow* r : spare_) {
    // Widgets put away in an earlier round are already hidden and nameless.
    if (r->isHidden() && r->objectName().isEmpty()) continue;
    r->hide();
    // The empty name also tells setRow to fill the widget completely when it is used again.
    r->setObjectName({});
  }
  placed_ = std::move(next);
}

void DiskFoldersView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Widths are applied at once so that nothing is drawn at the old width; which rows have widgets
  // is settled by the queued placing.
  if (event->size().width() != event->oldSize().width()) {
    const int w = width();
    for (const Block& b : blocks_) {
      b.header->resize(w, b.header->height());
      b.none->resize(w, b.none->height());
      b.catalogue->resize(w, b.catalogue->height());
    }
    for (const auto& [path, r] : placed_) r->resize(w, r->height());
  }
  schedulePlace();
}

// Moves and resizes come in bursts while the column lays itself out: the rows are placed
// once it has settled. A scroll places them at once, before the window is drawn.
void DiskFoldersView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  schedulePlace();
}

void DiskFoldersView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Placing is skipped while the view is hidden, so scrolling or changes in the meantime have to
  // be caught up with now.
  schedulePlace();
}

bool DiskFoldersView::eventFilter(QObject* watched, QEvent* event) {
  // A taller viewport uncovers more rows without necessarily moving or resizing this view. The
  // filter only watches: the event goes on to the viewport.
  if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) {
    schedulePlace();
  }
  return QWidget::eventFilter(watched, event);
}
