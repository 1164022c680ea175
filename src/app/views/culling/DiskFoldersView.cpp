#include "views/culling/DiskFoldersView.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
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
  std::string p = path.lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// An external drive, filled: a rounded body with its light at the right.
void drive(QPainter& p, const QRectF& box, const QColor& colour, const QColor& light) {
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
    : QAbstractButton(parent), loading_(disk.loading), expanded_(expanded) {
  setObjectName(QString::fromStdString("disco:" + disk.mount.string()));
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setText(QString::fromStdString(disk.name));
  trailing_ = disk.total >= 1 ? photosText(disk.total) : QString("sin fotos");
  setToolTip(disk.fromCatalog ? DiskFoldersView::kCatalogueTip : DiskFoldersView::kWalkedTip);
  if (loading_) {
    clock_.start();
    spin_ = new QTimer(this);
    spin_->setInterval(80);
    connect(spin_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    spin_->start();
  }
}

QSize DiskHeader::sizeHint() const {
  return {2 * 12 + kChevronFrame + kSpacing + kDriveWidth + kSpacing, kHeight};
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
  drive(p, QRectF(x, mid - 5, kDriveWidth, 10), ZV::accent(), ZV::surface2());
  x += kDriveWidth + kSpacing;

  // The trailing edge first: the name gives way to it.
  const int right = width() - 12;
  int trailingWidth = 0;
  if (loading_) {
    trailingWidth = int(std::ceil(kSpinner));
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
  QMenu* menu = menu_(this);
  if (!menu) return;
  menu->exec(event->globalPos());
  menu->deleteLater();
}

// --- DiskFolderRow --------------------------------------------------------------------------

DiskFolderRow::DiskFolderRow(const DiskFoldersModel::Row& row, bool expanded, bool open,
                             QWidget* parent)
    : QAbstractButton(parent), row_(row), expanded_(expanded), open_(open) {
  setObjectName(QString::fromStdString(row.folder.url.string()));
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setText(QString::fromStdString(row.folder.url.filename().string()));
  const bool own = row.folder.count >= 1;
  titleFont_ = own ? ZV::label() : ZV::caption();
  count_ = photosText(own ? row.folder.count : row.folder.total);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if ((onChevron_ && row_.expandable) || row_.folder.count < 1) {
      if (toggle_) toggle_();
    } else if (action_) {
      action_();
    }
  });
}

void DiskFolderRow::setOpen(bool open) {
  if (open_ == open) return;
  open_ = open;
  update();
}

QRect DiskFolderRow::chevronRect() const {
  return QRect(leading(), 0, kChevron, kHeight);
}

QColor DiskFolderRow::titleColour() const {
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
  const int left = chevron.right() + 1 + kSpacing;
  const int right = width() - kTrailing;
  const int countWidth = QFontMetrics(ZV::value()).horizontalAdvance(count_);
  p.setFont(ZV::value());
  p.setPen(countColour());
  p.drawText(QRect(right - countWidth, 0, countWidth, height()),
             Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count_);
  const int room = std::max(0, right - countWidth - kSpacing - left);
  p.setFont(titleFont_);
  p.setPen(titleColour());
  p.drawText(QRect(left, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(titleFont_).elidedText(text(), Qt::ElideRight, room));
}

void DiskFolderRow::mousePressEvent(QMouseEvent* event) {
  onChevron_ = chevronRect().contains(event->position().toPoint());
  QAbstractButton::mousePressEvent(event);
}

// --- DiskFoldersView ------------------------------------------------------------------------

DiskFoldersView::DiskFoldersView(DiskFoldersModel& folders, AppModel& model, QWidget* parent)
    : QWidget(parent), folders_(folders), model_(model) {
  setObjectName("discos");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // A click on a header or a row changes `expanded`, which rebuilds the rows: the clicked
  // widget must outlive its own click, so the rebuild waits for the event loop (once for all
  // the changes that came before it).
  const auto later = [this] {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, &DiskFoldersView::rebuild);
  };
  connect(&folders_, &DiskFoldersModel::disksChanged, this, later);
  connect(&folders_, &DiskFoldersModel::expandedChanged, this, later);
  // Opening or closing a session always changes the list, the name or the status line.
  for (const auto signal :
       {&AppModel::imagesChanged, &AppModel::folderNameChanged, &AppModel::statusChanged}) {
    connect(&model_, signal, this, &DiskFoldersView::refreshOpen);
  }
  rebuild();
}

std::string DiskFoldersView::openFolder() const {
  const auto& session = model_.session();
  return session ? plainPath(session->folder()) : std::string();
}

void DiskFoldersView::refreshOpen() {
  const std::string open = openFolder();
  for (DiskFolderRow* r : rows_) r->setOpen(!open.empty() && r->row().folder.url.string() == open);
}

QMenu* DiskFoldersView::diskMenu(const std::string& mount, QWidget* parent) {
  const auto& disks = folders_.disks();
  if (std::none_of(disks.begin(), disks.end(),
                   [&](const DiskFoldersModel::Disk& d) { return d.mount.string() == mount; }))
    return nullptr;
  auto* menu = new QMenu(parent);
  menu->addAction("Releer las carpetas del disco", this, [this] { folders_.refresh(false, true); });
  menu->addAction("Ver en el Archivo", this, [this, mount] { showInArchive(mount); });
  return menu;
}

void DiskFoldersView::showInArchive(const std::string& mount) {
  model_.setMode(AppModel::Mode::archive);
  ArchiveModel& archive = model_.archive();
  for (const ZunCore::ArchiveVolume& v : archive.volumes()) {
    const auto online = archive.online().find(v.id);
    if (online != archive.online().end() && plainPath(online->second) == mount) {
      archive.pick(v);
      return;
    }
  }
}

void DiskFoldersView::rebuild() {
  rebuildQueued_ = false;
  rows_.clear();
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setObjectName({});
      w->deleteLater();
    }
    delete item;
  }
  const std::string open = openFolder();
  for (const DiskFoldersModel::Disk& disk : folders_.disks()) {
    const std::string mount = disk.mount.string();
    const bool expanded = folders_.expanded().count(mount) > 0;
    auto* header = new DiskHeader(disk, expanded, this);
    connect(header, &QAbstractButton::clicked, this, [this, mount] { folders_.toggle(mount); });
    header->setMenu([this, mount](QWidget* parent) { return diskMenu(mount, parent); });
    layout_->addWidget(header);
    if (!expanded) continue;

    if (!disk.loading && disk.children.empty()) {
      auto* none = new QLabel("No encontré carpetas con fotos.", this);
      none->setObjectName(QString::fromStdString("sinCarpetas:" + mount));
      none->setTextFormat(Qt::PlainText);
      none->setFont(ZV::caption());
      none->setContentsMargins(12, 6, 12, 6);
      QPalette palette = none->palette();
      palette.setColor(QPalette::WindowText, ZV::inkMuted());
      none->setPalette(palette);
      layout_->addWidget(none);
    }
    for (const DiskFoldersModel::Row& row : folders_.rows(disk)) {
      const fs::path url = row.folder.url;
      const std::string path = url.string();
      auto* r = new DiskFolderRow(row, folders_.expanded().count(path) > 0,
                                  !open.empty() && path == open, this);
      r->setToggle([this, path] { folders_.toggle(path); });
      r->setAction([this, url] {
        if (model_.mode() == AppModel::Mode::archive) model_.setMode(AppModel::Mode::grid);
        model_.open(url);
      });
      layout_->addWidget(r);
      rows_.push_back(r);
    }
    if (!disk.fromCatalog && !disk.loading) {
      auto* box = new QWidget(this);
      auto* line = new QHBoxLayout(box);
      line->setContentsMargins(12, 6, 12, 6);
      auto* catalogue = new ZVButton("Catalogar este disco", false, box);
      catalogue->setObjectName(QString::fromStdString("catalogar:" + mount));
      catalogue->setFont(ZV::caption());
      catalogue->setToolTip(
          "Lo suma al Archivo: queda buscable sin enchufarlo y este árbol sale al instante");
      const std::string name = disk.name;
      connect(catalogue, &QAbstractButton::clicked, this, [this, mount, name] {
        model_.setMode(AppModel::Mode::archive);
        model_.archive().catalog(mount, name);
      });
      line->addWidget(catalogue);
      line->addStretch(1);
      layout_->addWidget(box);
    }
  }
  // Without disks the view is empty and takes no room.
  setVisible(!folders_.disks().empty());
}
