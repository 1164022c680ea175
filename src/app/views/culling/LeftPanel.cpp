#include "views/culling/LeftPanel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "model/AppModel.h"
#include "model/DiskFoldersModel.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/KeyboardCheatSheet.h"
#include "views/OverlayScrollBar.h"
#include "views/culling/DiskFoldersView.h"
#include "views/culling/SidebarCamerasSection.h"
#include "views/culling/SidebarFilterSection.h"
#include "views/culling/SidebarIPTCSection.h"
#include "views/culling/SidebarPeopleSection.h"
#include "views/kit/PanelText.h"
#include "views/kit/SectionTitle.h"
#include "views/kit/ZVButton.h"

namespace fs = std::filesystem;

namespace {

QString countText(int64_t n) {
  return QString::fromStdString(ZunCore::Fmt::count(n));
}

// The last component of a folder's path, also for a path written with a trailing separator.
QString folderName(fs::path path) {
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return QString::fromStdString(path.filename().string());
}

void fill(QWidget* widget, const QColor& colour) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
}

// The header of the computer's group: a chevron that says whether the group is open, a laptop
// and "Compu · " with the root folder's name, on the header fill; the whole bar is the button.
class MacHeader : public QAbstractButton {
 public:
  MacHeader(std::function<bool()> closed, QWidget* parent)
      : QAbstractButton(parent), closed_(std::move(closed)) {
    setObjectName("macHeader");
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(LeftPanel::kMacHeaderHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  static constexpr int kChevronFrame = 10;
  static constexpr int kLaptopWidth = 16;
  static constexpr int kSpacing = 6;

  QSize sizeHint() const override { return {2 * LeftPanel::kIndent, height()}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(rect(), ZV::surface2());
    const qreal mid = height() / 2.0;
    qreal x = LeftPanel::kIndent;

    // The chevron points down while the group is open, right while it is closed.
    QPainterPath chevron;
    if (closed_()) {
      chevron.moveTo(x + 3.5, mid - 3.5);
      chevron.lineTo(x + 6.5, mid);
      chevron.lineTo(x + 3.5, mid + 3.5);
    } else {
      chevron.moveTo(x + 1.5, mid - 1.75);
      chevron.lineTo(x + 5, mid + 1.75);
      chevron.lineTo(x + 8.5, mid - 1.75);
    }
    p.setPen(QPen(ZV::inkMuted(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
    x += kChevronFrame + kSpacing;

    // A laptop: the screen's outline over a wider base.
    p.setPen(QPen(ZV::accent(), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(QRectF(x + 2.1, mid - 5.2, 11.8, 8.2), 1.3, 1.3);
    p.setPen(QPen(ZV::accent(), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x + 0.75, mid + 4.8), QPointF(x + kLaptopWidth - 0.75, mid + 4.8));
    x += kLaptopWidth + kSpacing;

    const QRect text(int(x), 0, std::max(0, width() - int(x) - LeftPanel::kIndent), height());
    p.setFont(ZV::heading());
    p.setPen(ZV::inkStrong());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(ZV::heading()).elidedText(this->text(), Qt::ElideRight, text.width()));
  }

 private:
  std::function<bool()> closed_;
};

// Shows a root-folder row for `node`: disabled and quieter when the folder holds no photo of
// its own (it only leads to folders that do), strong on the selection fill when it is the
// open folder.
void dressFolderRow(SidebarRow* row, const AppModel::FolderNode& node, bool open) {
  const bool photos = node.count >= 1;
  row->setTitle(folderName(node.url));
  row->setCount(photos ? countText(node.count) : QString());
  row->setTitleFont(photos ? ZV::label() : ZV::caption());
  row->setTitleColour(open ? ZV::inkStrong() : photos ? ZV::ink() : ZV::inkMuted());
  row->setLeading(LeftPanel::kIndent + LeftPanel::kIndent * node.depth);
  row->setOn(open);
  row->setEnabled(photos);
}

}  // namespace

// --- SidebarRow -----------------------------------------------------------------------------

SidebarRow::SidebarRow(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(LeftPanel::kRowHeight);
  titleFont_ = ZV::label();
  titleColour_ = ZV::ink();
  countColour_ = ZV::inkMuted();
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

void SidebarRow::setTitle(const QString& title) {
  if (text() == title) return;
  setText(title);
  updateGeometry();
}

void SidebarRow::setCount(const QString& count) {
  if (count_ == count) return;
  count_ = count;
  updateGeometry();
  update();
}

void SidebarRow::setCountColour(const QColor& colour) {
  if (countColour_ == colour) return;
  countColour_ = colour;
  update();
}

void SidebarRow::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

void SidebarRow::setTitleFont(const QFont& font) {
  if (titleFont_ == font) return;
  titleFont_ = font;
  updateGeometry();
  update();
}

void SidebarRow::setTitleColour(const QColor& colour) {
  if (titleColour_ == colour) return;
  titleColour_ = colour;
  update();
}

void SidebarRow::setLeading(int leading) {
  if (leading_ == leading) return;
  leading_ = leading;
  updateGeometry();
  update();
}

void SidebarRow::setGap(int gap) {
  gap_ = gap;
  update();
}

QSize SidebarRow::sizeHint() const {
  const int title = QFontMetrics(titleFont_).horizontalAdvance(text());
  const int count =
      count_.isEmpty() ? 0 : gap_ + QFontMetrics(ZV::value()).horizontalAdvance(count_);
  return {leading_ + title + count + kTrailing, height()};
}

QSize SidebarRow::minimumSizeHint() const {
  // Long names give way: the column keeps its width.
  return {leading_ + kTrailing, height()};
}

void SidebarRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (on_) p.fillRect(rect(), ZV::selected());
  const QRect inner = rect().adjusted(leading_, 0, -kTrailing, 0);
  int countWidth = 0;
  if (!count_.isEmpty()) {
    countWidth = QFontMetrics(ZV::value()).horizontalAdvance(count_);
    p.setFont(ZV::value());
    p.setPen(countColour_);
    p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count_);
  }
  const int room = std::max(0, inner.width() - (countWidth > 0 ? countWidth + gap_ : 0));
  p.setFont(titleFont_);
  p.setPen(titleColour_);
  p.drawText(QRect(inner.left(), 0, room, height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(titleFont_).elidedText(text(), Qt::ElideRight, room));
}

// --- LeftPanel ------------------------------------------------------------------------------

SidebarRow* LeftPanel::row(const QString& title, int64_t count, bool on,
                           std::function<void()> action, QWidget* parent) {
  auto* r = new SidebarRow(parent);
  r->setFixedHeight(kRowHeight);
  r->setLeading(kIndent);
  r->setTitleFont(ZV::label());
  r->setAction(std::move(action));
  setRow(r, title, count, on);
  return r;
}

void LeftPanel::setRow(SidebarRow* row, const QString& title, int64_t count, bool on) {
  row->setTitle(title);
  row->setCount(countText(count));
  row->setOn(on);
  row->setTitleColour(on ? ZV::inkStrong() : ZV::ink());
}

LeftPanel::LeftPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("sidebarScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fill(scroll_->viewport(), ZV::surface1());
  outer->addWidget(scroll_);

  content_ = new QWidget;
  content_->setObjectName("sidebarContent");
  fill(content_, ZV::surface1());
  sections_ = new QVBoxLayout(content_);
  sections_->setContentsMargins(0, 0, 0, 0);
  sections_->setSpacing(0);

  addSection("Carpetas", buildFolders());
  addSection("Filtro", new SidebarFilterSection(model_));
  addSection("Personas", new SidebarPeopleSection(model_));
  addSection("Cámaras", new SidebarCamerasSection(model_));
  addSection("Lentes", new SidebarLensesSection(model_));
  addSection("Sesión (IPTC)", new SidebarIPTCSection(model_));
  addSection("Teclado", new KeyboardCheatSheet);
  sections_->addStretch(1);
  scroll_->setWidget(content_);
  // A slim indicator over the edge, shown while there is something to scroll, so the rows
  // keep the column's whole width.
  new OverlayScrollBar(scroll_, Qt::Vertical);

  connect(&model_, &AppModel::folderTreeChanged, this, &LeftPanel::refreshFolders);
  connect(&model_, &AppModel::rootFolderChanged, this, &LeftPanel::refreshFolders);
  connect(&model_, &AppModel::scanningRootChanged, this, &LeftPanel::refreshFolders);
  connect(&model_.diskFolders(), &DiskFoldersModel::expandedChanged, this,
          &LeftPanel::refreshFolders);
  // Opening or closing a session always changes the list, the name or the status line.
  for (const auto signal :
       {&AppModel::imagesChanged, &AppModel::folderNameChanged, &AppModel::statusChanged}) {
    connect(&model_, signal, this, &LeftPanel::refreshOpenFolder);
  }
  connect(&model_, &AppModel::filterChanged, this, &LeftPanel::refreshTitles);
  connect(&model_, &AppModel::peopleChanged, this, &LeftPanel::refreshTitles);
  connect(&model_, &AppModel::folderScrollTickChanged, this, &LeftPanel::scheduleScroll);
  refreshFolders();
  refreshTitles();
}

void LeftPanel::addSection(const QString& title, QWidget* content) {
  auto* bar = new SectionTitle(title, {}, content_);
  titles_.push_back(bar);
  sections_->addWidget(bar);
  content->setParent(content_);
  content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
  sections_->addWidget(content);
}

QWidget* LeftPanel::buildFolders() {
  auto* folders = new QWidget;
  folders->setObjectName("carpetas");
  auto* column = new QVBoxLayout(folders);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  macHeader_ = new MacHeader([this] { return macClosed(); }, folders);
  connect(macHeader_, &QAbstractButton::clicked, this,
          [this] { model_.diskFolders().toggle(DiskFoldersModel::kMacClosed); });
  // The name after "Compu · " is read at paint time; the text is the button's for tests.
  column->addWidget(macHeader_);

  macGroup_ = new QWidget(folders);
  macGroup_->setObjectName("macGroup");
  auto* group = new QVBoxLayout(macGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(0);
  hint_ = new QLabel(macGroup_);
  hint_->setObjectName("hint");
  hint_->setTextFormat(Qt::PlainText);
  hint_->setWordWrap(true);
  hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  hint_->setContentsMargins(kIndent, kIndent, kIndent, kIndent);
  hint_->setFont(ZV::caption());
  setTextColour(hint_, ZV::inkMuted());
  group->addWidget(hint_);

  treeRows_ = new QWidget(macGroup_);
  treeRows_->setObjectName("arbolRaiz");
  auto* rows = new QVBoxLayout(treeRows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  group->addWidget(treeRows_);

  auto* buttons = new QWidget(macGroup_);
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(kIndent, kIndent, kIndent, kIndent);
  buttonRow->setSpacing(8);
  auto* choose = new ZVButton("Cambiar raíz…", false, buttons);
  choose->setObjectName("cambiarRaiz");
  choose->setFont(ZV::caption());
  connect(choose, &QAbstractButton::clicked, this, [this] { model_.chooseRoot(); });
  auto* update = new ZVButton("Actualizar", false, buttons);
  update->setObjectName("actualizar");
  update->setFont(ZV::caption());
  connect(update, &QAbstractButton::clicked, this, [this] {
    model_.scanRoot();
    model_.diskFolders().refresh(true, false);
  });
  // Centred in the column, like the hint above them.
  buttonRow->addStretch(1);
  buttonRow->addWidget(choose);
  buttonRow->addWidget(update);
  buttonRow->addStretch(1);
  group->addWidget(buttons);
  column->addWidget(macGroup_);

  disks_ = new DiskFoldersView(model_.diskFolders(), model_, folders);
  column->addWidget(disks_);
  // While the section is taller than its rows (a tree that just shrank, before the column
  // follows), the room left goes below them: the disks' rows never jump down and back.
  column->addStretch(1);
  return folders;
}

bool LeftPanel::macClosed() const {
  return model_.diskFolders().expanded().count(DiskFoldersModel::kMacClosed) > 0;
}

void LeftPanel::refreshFolders() {
  const auto& root = model_.rootFolder();
  const QString rootName = root ? folderName(*root) : QString();
  macHeader_->setText("Compu · " + rootName);
  macHeader_->update();
  macGroup_->setVisible(!macClosed());

  const auto& tree = model_.folderTree();
  hint_->setVisible(tree.empty());
  if (!root) {
    hint_->setText("Elegí la carpeta raíz de tus fotos.");
  } else if (model_.scanningRoot()) {
    hint_->setText("Buscando carpetas con RAW…");
  } else {
    // Named as the header names it; the file system's root has no name, so its path stands in.
    const QString name = rootName.isEmpty() ? QString::fromStdString(root->string()) : rootName;
    hint_->setText("No hay carpetas con fotos en " + name + ".");
  }

  // The rows are kept and given new values; only rows beyond the new tree's length go. A
  // tree never changes inside a click on one of its rows (it comes from a background scan).
  auto* layout = static_cast<QVBoxLayout*>(treeRows_->layout());
  while (folderRows_.size() > tree.size()) {
    SidebarRow* gone = folderRows_.back();
    folderRows_.pop_back();
    layout->removeWidget(gone);
    gone->hide();
    gone->setObjectName({});
    gone->deleteLater();
  }
  folderPaths_.clear();
  for (size_t i = 0; i < tree.size(); ++i) {
    if (i == folderRows_.size()) {
      auto* r = new SidebarRow(treeRows_);
      r->setFixedHeight(kFolderRowHeight);
      r->setGap(4);
      layout->addWidget(r);
      folderRows_.push_back(r);
    }
    SidebarRow* r = folderRows_[i];
    const fs::path url = tree[i].url;
    folderPaths_.push_back(url.string());
    r->setObjectName(QString::fromStdString(url.string()));
    r->setAction([this, url] {
      openingByClick_ = true;
      model_.open(url);
      openingByClick_ = false;
    });
  }
  refreshOpenFolder();
}

void LeftPanel::refreshOpenFolder() {
  const auto& session = model_.session();
  const std::string open = session ? session->folder().string() : std::string();
  const auto& tree = model_.folderTree();
  for (size_t i = 0; i < folderRows_.size() && i < tree.size(); ++i) {
    // Plain string equality: the tree and the session spell their folders the same way.
    dressFolderRow(folderRows_[i], tree[i], session && folderPaths_[i] == open);
  }
}

void LeftPanel::refreshTitles() {
  titles_[1]->setTrailing(model_.filter().restricts() ? "activo" : "");
  const size_t people = model_.people().size();
  titles_[2]->setTrailing(people ? QString::number(qulonglong(people)) : QString());
}

void LeftPanel::scheduleScroll() {
  const auto& session = model_.session();
  if (!session || openingByClick_) return;
  fs::path folder = session->folder().lexically_normal();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  const QString identity = QString::fromStdString(folder.string());
  QTimer::singleShot(kScrollDelayMs, this, [this, identity] { scrollToIdentity(identity); });
}

void LeftPanel::scrollToIdentity(const QString& identity) {
  // The root folder's rows are widgets; a disk's row may lie far off screen, where the disk
  // tree has no widget for it, so the tree says where it is.
  std::optional<int> y;
  for (QWidget* w : treeRows_->findChildren<QWidget*>(identity)) {
    if (!w->isVisibleTo(content_)) continue;
    y = w->mapTo(content_, QPoint(0, w->height() / 2)).y();
    break;
  }
  if (!y && disks_->isVisibleTo(content_)) {
    if (const auto row = disks_->rowRect(identity.toStdString())) {
      y = disks_->mapTo(content_, row->center()).y();
    }
  }
  if (!y) return;
  // Centred vertically, as far as the content allows.
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int target = *y - scroll_->viewport()->height() / 2;
  bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
}
