/*
 * Shows one record of the archive model in a scrolling column, with a fixed footer below it for
 * opening or revealing an item. Signals of the model lead to refresh(), which takes a snapshot
 * with gather() and rebuilds the column only when that snapshot differs from the last. A rebuild
 * starts with beginSection(), which sets lines_, the layout that line(), addRow(), addButtons()
 * and sectionButton() depend on, so it has to run before them. What they show is also recorded in
 * rows_ and texts_, which the lookups at the end read. Clicks pass through later(), so the model
 * is called only after the click handler has returned.
 */
#include "views/archive/ArchiveDetail.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "archive/ArchiveModel.h"
#include "archive/SizeText.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/Coalesced.h"
#include "views/OverlayScrollBar.h"
#include "views/archive/ArchiveDetailParts.h"
#include "views/kit/ClearLayout.h"
#include "views/kit/Rule.h"
#include "views/kit/SectionTitle.h"
#include "views/kit/ZVButton.h"

using namespace ZunCore;
using namespace ArchiveDetailParts;

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// Said while the model is still finding which plugged-in disk holds the item.
const char* const kLooking = "Buscando el disco…";

void fill(QWidget* widget, const QColor& colour) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
}

}  // namespace

ArchiveDetail::ArchiveDetail(ArchiveModel& ar, QWidget* parent) : QWidget(parent), ar_(ar) {
  fill(this, ZV::surface1());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so long texts wrap instead of running out of sight,
  // where no horizontal bar could reach them.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(scroll_);
  content->setObjectName("detailContent");
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  scroll_->setWidget(content);
  new OverlayScrollBar(scroll_, Qt::Vertical);
  outer->addWidget(scroll_, 1);

  // The footer is a sibling of the scroll area and has no stretch, so it keeps its height and
  // stays in place while the column scrolls.
  footer_ = new QWidget(this);
  footer_->setObjectName("detailFooter");
  fill(footer_, ZV::surface1());
  auto* footer = new QVBoxLayout(footer_);
  footer->setContentsMargins(0, 0, 0, 8);
  footer->setSpacing(6);
  footer->addWidget(rule(footer_));
  // The footer's own side margins are 0 so that the rule spans the full width; only what goes
  // through here is inset by 10.
  const auto padded = [&](QWidget* w) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(w);
    footer->addLayout(row);
  };
  open_ = new WideButton(
      "Abrir la carpeta en Zunvera",
      {"square.grid.2x2", 12, ZV::label(), ZV::onAccent(), ZV::accent(), 30, 5, true}, footer_);
  open_->setObjectName("detailOpen");
  padded(open_);
  reveal_ = new WideButton("Mostrar en el administrador de archivos",
                           {{}, 0, ZV::caption(), ZV::ink(), ZV::surface2(), 22, 4, true}, footer_);
  reveal_->setObjectName("detailReveal");
  padded(reveal_);
  hint_ = new WrapText({}, ZV::caption(), ZV::inkFaint(), footer_);
  hint_->setObjectName("detailHint");
  padded(hint_);
  outer->addWidget(footer_);
  // The item is looked up when the queued call runs, not when the button is pressed, so it is the
  // one current at that moment; with none, nothing happens.
  connect(open_, &QAbstractButton::clicked, this, [this] {
    later([this] {
      if (const auto it = footerItem()) ar_.openInZunvera(*it);
    });
  });
  connect(reveal_, &QAbstractButton::clicked, this, [this] {
    later([this] {
      if (const auto it = footerItem()) ar_.reveal(*it);
    });
  });

  // The braces deduce a single type, so only signals with the same signature can join this list. A
  // model value newly read by gather() needs its signal here, or the column goes stale.
  for (const auto signal :
       {&ArchiveModel::volumesChanged, &ArchiveModel::onlineChanged, &ArchiveModel::volumeIdChanged,
        &ArchiveModel::listingChanged, &ArchiveModel::resultsChanged,
        &ArchiveModel::selectedChanged, &ArchiveModel::busyChanged, &ArchiveModel::jobsChanged,
        &ArchiveModel::jobIdChanged, &ArchiveModel::locationsChanged,
        &ArchiveModel::checksChanged}) {
    connect(&ar_, signal, this, &ArchiveDetail::scheduleRefresh);
  }
  // A job's folder is looked for again whenever the jobs change or another job is chosen: a
  // freeing or a deletion by hand takes it away.
  for (const auto signal : {&ArchiveModel::jobsChanged, &ArchiveModel::jobIdChanged}) {
    // Qt runs slots in the order they were connected, so this comes after scheduleRefresh() for
    // the same signal. The clearing is in time for gather() only as long as that refresh is
    // deferred.
    connect(&ar_, signal, this, [this] {
      onComputer_.clear();
      looking_.clear();
      ++lookGeneration_;
    });
  }
  refresh();
}

void ArchiveDetail::scheduleRefresh() {
  runCoalesced(this, refreshPending_, [this] { refresh(); });
}

// Queued with this panel as context: the call runs from the event loop, and is dropped if the
// panel is destroyed first.
void ArchiveDetail::later(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void ArchiveDetail::refresh() {
  // An open mirror menu stays as it is until it closes; then the column catches up.
  if (mirrorMenu_ && mirrorMenu_->isVisible()) {
    // Several refreshes can arrive while the menu is open; the unique connection keeps them from
    // adding up to several slots on one close. It works because the slot is a member function, not
    // a lambda.
    connect(mirrorMenu_, &QMenu::aboutToHide, this, &ArchiveDetail::scheduleRefresh,
            Qt::UniqueConnection);
    // inputs_ is left untouched, so the refresh after closing still sees the difference and
    // rebuilds.
    return;
  }
  Inputs inputs = gather();
  // The footer is filled even when the column stays: its item can come from the model's path,
  // which is not part of the snapshot.
  if (inputs_ && *inputs_ == inputs) {
    fillFooter();
    return;
  }
  // Read before the column is emptied, since a shorter content would clamp the bar's value.
  const int scrolled = scroll_->verticalScrollBar()->value();
  // Everything of what was shown goes before anything of what is shown now is read.
  clearLayout(column_);
  // These refer to the old column's widgets. With thumbBox_ null, a thumbnail that arrives between
  // two columns is only stored in thumb_.
  lines_ = nullptr;
  texts_.clear();
  rows_.clear();
  thumbBox_ = nullptr;
  mirrorMenu_ = nullptr;
  mirrorButton_ = nullptr;

  if (inputs.item) {
    fillItem(*inputs.item);
  } else if (inputs.job) {
    fillJob(*inputs.job);
  } else if (inputs.volume) {
    fillVolume(*inputs.volume);
  }
  shown_ = inputs.key.shown;
  // Takes up the spare height, so that short records stay at the top with their natural height.
  column_->addStretch(1);
  fillFooter();

  // The same record shown again keeps its place; another one starts at its top.
  const bool same = inputs_ && inputs_->key == inputs.key;
  // The keys have to be compared before this move, which overwrites the old key. Going from item 7
  // to item 9 gives different keys and starts at the top; item 7 with new data keeps its place.
  inputs_ = std::move(inputs);
  // The scroll bar's range follows the new content only once it has been laid out, so the old
  // position is set from the event loop. If the content became shorter, the bar clamps the value.
  if (same && scrolled > 0) {
    QTimer::singleShot(0, this,
                       [this, scrolled] { scroll_->verticalScrollBar()->setValue(scrolled); });
  } else {
    scroll_->verticalScrollBar()->setValue(0);
  }
}

// The first of selected item, job and volume wins, and the key names its kind and id. Whatever the
// column's look depends on has to be in here, because equal snapshots skip the rebuild.
ArchiveDetail::Inputs ArchiveDetail::gather() {
  Inputs in;
  in.volumes = ar_.volumes();
  in.online = ar_.online();
  in.busy = ar_.busy().has_value();
  in.results = ar_.results().has_value();
  in.folderId = ar_.folderId();
  if (const auto& it = ar_.selected()) {
    in.key = {Shown::item, it->id};
    in.item = *it;
    // A null pointer means the search is still going on and leaves located at its default; an
    // empty optional gives 1, a found place gives 2. Path and volume are kept too, so that a move
    // from one disk to another also counts as a change.
    if (const std::optional<ArchiveDB::Located>* loc = ar_.location(*it)) {
      in.located = loc->has_value() ? 2 : 1;
      if (*loc) {
        in.locatedPath = (*loc)->path;
        in.locatedOn = (*loc)->volume.id;
      }
    }
  } else if (auto j = ar_.job()) {
    in.key = {Shown::job, j->id};
    if (!j->freedAt) in.onComputer = onComputer(j->sourcePath);
    for (const ArchiveJob::Copy& c : j->copies) {
      // Each copy adds exactly one entry to free and one to checks, so index i in both belongs to
      // copies[i]. A disk that is not online gets an empty entry rather than none, which would
      // shift the rest.
      in.free.push_back(in.online.count(c.volumeId) ? ar_.freeSpace(c.volumeId) : std::nullopt);
      in.checks.push_back(ar_.copyCheck(j->id, c.volumeId));
    }
    in.job = std::move(j);
  } else if (auto v = ar_.volume()) {
    in.key = {Shown::volume, v->id};
    in.volume = std::move(v);
  }
  return in;
}

// --- The section frame ----------------------------------------------------------------

QVBoxLayout* ArchiveDetail::beginSection(const QString& title) {
  // From here on lines_ points to this section's body, so later lines and rows land in the newest
  // section.
  auto* section = new QWidget(column_->parentWidget());
  section->setObjectName("detailSection");
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new SectionTitle(title, {}, section);
  header->setObjectName("detailTitle");
  layout->addWidget(header);
  auto* body = new QWidget(section);
  lines_ = new QVBoxLayout(body);
  lines_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  lines_->setSpacing(kSpacing);
  layout->addWidget(body);
  column_->addWidget(section);
  return lines_;
}

// Returns the label so that the caller can add a symbol to it.
WrapText* ArchiveDetail::line(const QString& text, const QFont& font, const QColor& colour) {
  auto* label = new WrapText(text, font, colour, lines_->parentWidget());
  lines_->addWidget(label);
  texts_.emplace_back(text, colour);
  return label;
}

void ArchiveDetail::addRow(const QString& label, const QString& value) {
  auto* row = new QWidget(lines_->parentWidget());
  row->setObjectName("row-" + label);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* name = new WrapText(label, ZV::caption(), ZV::inkMuted(), row);
  name->setFixedWidth(kLabelWidth);
  QSizePolicy fixed(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // A newly built policy has this flag off. It tells the layout that a label wrapped at
  // kLabelWidth needs more height.
  fixed.setHeightForWidth(true);
  name->setSizePolicy(fixed);
  layout->addWidget(name, 0, Qt::AlignTop);
  auto* text = new ValueText(value, ZV::caption(), ZV::ink(), row);
  text->setObjectName("value");
  layout->addWidget(text, 1, Qt::AlignTop);
  lines_->addWidget(row);
  // One row leaves one pair in rows_ and two entries in texts_, label first, each with its own
  // colour.
  rows_.emplace_back(label, value);
  texts_.emplace_back(label, ZV::inkMuted());
  texts_.emplace_back(value, ZV::ink());
}

// The equal stretches on both sides centre the buttons; an empty list returns early, as an empty
// row would still add spacing.
void ArchiveDetail::addButtons(const std::vector<QWidget*>& buttons) {
  if (buttons.empty()) return;
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addStretch(1);
  for (QWidget* b : buttons) row->addWidget(b);
  row->addStretch(1);
  lines_->addLayout(row);
}

QAbstractButton* ArchiveDetail::sectionButton(const QString& text, bool primary,
                                              std::function<void()> call) {
  auto* button = new ZVButton(text, primary, lines_->parentWidget());
  button->setFont(ZV::caption());
  // Each click queues a copy of the call, so it works for repeated clicks and does not need the
  // button to outlive the click.
  connect(button, &QAbstractButton::clicked, this, [this, call = std::move(call)] { later(call); });
  texts_.emplace_back(text, primary ? ZV::onAccent() : ZV::ink());
  return button;
}

// --- A file or folder -------------------------------------------------------------------

void ArchiveDetail::fillItem(const ArchiveItem& it) {
  const std::optional<ArchiveVolume> v = ar_.volume(it.volumeId);
  const QString disk = v ? q(v->name) : QString("?");
  beginSection(it.isDir ? "Carpeta" : "Archivo");

  auto* box = new ThumbBox(lines_->parentWidget());
  box->setObjectName("detailThumb");
  thumbBox_ = box;
  lines_->addWidget(box);
  // thumbBox_ is set before this because a cached thumbnail may arrive during the call. The
  // setImage() after it serves the case where the id is unchanged and showThumb() returns without
  // touching the new box.
  showThumb(it);
  box->setImage(thumb_);

  line(q(it.name), ZV::title(), ZV::inkStrong());

  const std::optional<ArchiveDB::Located>* loc = ar_.location(it);
  if (!loc) {
    line(kLooking, ZV::label(), ZV::inkFaint());
  } else if (!loc->has_value()) {
    line("Disco desconectado: " + disk, ZV::label(), ZV::inkMuted())
        ->setSymbol("externaldrive.badge.xmark");
  } else {
    // An item found on a volume other than its own is described as opened from the mirror; so is
    // one whose own volume the model does not know.
    const bool own = v && (*loc)->volume.id == v->id;
    line((own ? "Disco enchufado: " : "Se abre del espejo: ") + q((*loc)->volume.name), ZV::label(),
         ZV::success())
        ->setSymbol("externaldrive.fill.badge.checkmark");
  }

  addRow("Disco", disk);
  addRow("Ruta", "/" + q(it.relPath));
  addRow(it.isDir ? "Ocupa" : "Tamaño", SizeText::text(it.size));
  if (it.isDir) addRow("Adentro", q(Fmt::count(it.children, "elemento", "elementos")));
  // The capture date goes first and the modification date only stands in for it; with neither, the
  // row is left out.
  if (it.capture) {
    addRow("Tomada", q(Fmt::date(it.capture)));
  } else if (it.mtime) {
    addRow("Modificada", q(Fmt::date(it.mtime)));
  }
  if (!it.camera.empty()) addRow("Cámara", q(it.camera));
  if (!it.lens.empty()) addRow("Lente", q(it.lens));
  if (it.width >= 1) {
    addRow("Medidas", QString::number(it.width) + " × " + QString::number(it.height));
  }
  // Offered while results are listed, or when the item is neither in the open folder nor that
  // folder itself. With folder 5 open, an item whose parent is 5 gets no button, one whose parent
  // is 6 does. The lambda holds its own copy of the item, since the reference ends with the
  // snapshot.
  if (ar_.results() || (ar_.folderId() != it.parentId && ar_.folderId() != it.id)) {
    addButtons({sectionButton("Ver en su carpeta", false, [this, it] { ar_.showInFolder(it); })});
  }
}

void ArchiveDetail::showThumb(const ArchiveItem& it) {
  // A folder borrows the picture of its cover: coverId 42 asks for thumbnail 42. A file without a
  // thumbnail gives 0, which clears the picture and makes a late answer for an earlier id fail the
  // check below.
  const int64_t id = it.isDir ? it.coverId : (it.hasThumb ? it.id : 0);
  if (id <= 0) {
    thumbId_ = 0;
    thumb_ = QImage();
    return;
  }
  // The same id keeps its picture, or goes on waiting for the request already made, so a rebuild
  // does not flicker.
  if (id == thumbId_) return;
  // Another item's picture never stands beside this one's name: the box is dark until the
  // thumbnail comes (at once when it is cached).
  thumbId_ = id;
  thumb_ = QImage();
  ar_.thumb(id, this, [this, id](const QImage& image) {
    if (id != thumbId_) return;  // asked for an item no longer shown
    thumb_ = image;
    if (thumbBox_) thumbBox_->setImage(image);
  });
}

// --- The footer -------------------------------------------------------------------------

std::optional<ArchiveItem> ArchiveDetail::footerItem() const {
  // The selection goes first; without one, the innermost open folder is used, so the footer also
  // works with nothing selected. An empty path gives no item.
  if (ar_.selected()) return ar_.selected();
  if (!ar_.path().empty()) return ar_.path().back();
  return std::nullopt;
}

void ArchiveDetail::fillFooter() {
  const std::optional<ArchiveItem> it = footerItem();
  const std::optional<ArchiveDB::Located>* loc = it ? ar_.location(*it) : nullptr;
  const bool reachable = loc && loc->has_value();
  open_->setText(it && !it->isDir ? "Abrir en Zunvera" : "Abrir la carpeta en Zunvera");
  open_->setEnabled(reachable);
  reveal_->setEnabled(reachable);
  // Tested before loc, which is null both without an item and during the search for its disk.
  if (!it) {
    hint_->setText("Elegí una foto o una carpeta");
  } else if (!loc) {
    hint_->setText(kLooking);
  } else if (!reachable) {
    const auto v = ar_.volume(it->volumeId);
    hint_->setText("Enchufá «" + (v ? q(v->name) : QString("?")) + "» para abrirla");
  } else {
    hint_->setText("Se abre en Culling");
  }
}

// --- For tests and the root view ----------------------------------------------------------

QString ArchiveDetail::sectionTitle() const {
  for (auto* title : findChildren<SectionTitle*>("detailTitle")) {
    // Visibility is judged relative to this panel, so the title is found even while the panel
    // itself is not on screen.
    if (title->isVisibleTo(this)) return title->text();
  }
  return {};
}

std::vector<std::pair<QString, QString>> ArchiveDetail::rows() const {
  return rows_;
}

std::optional<QString> ArchiveDetail::row(const QString& label) const {
  // Labels need not be unique across sections; the first match in the order shown wins.
  for (const auto& [name, value] : rows_) {
    if (name == label) return value;
  }
  return std::nullopt;
}

QStringList ArchiveDetail::texts() const {
  QStringList out;
  for (const auto& [text, colour] : texts_) out << text;
  return out;
}

QColor ArchiveDetail::colourOf(const QString& text) const {
  for (const auto& [shown, colour] : texts_) {
    if (shown == text) return colour;
  }
  // An invalid QColor tells the caller that the text is not in the column; footer texts are not
  // recorded in texts_.
  return {};
}

QAbstractButton* ArchiveDetail::button(const QString& text) const {
  // Searches the footer as well as the column and passes over hidden buttons; null when no text
  // matches exactly.
  for (auto* b : findChildren<QAbstractButton*>()) {
    if (b->text() == text && b->isVisibleTo(this)) return b;
  }
  return nullptr;
}

QString ArchiveDetail::footerHint() const {
  return hint_->text();
}

QAbstractButton* ArchiveDetail::openButton() const {
  return open_;
}

QAbstractButton* ArchiveDetail::revealButton() const {
  return reveal_;
}

QMenu* ArchiveDetail::mirrorMenu() const {
  return mirrorMenu_;
}

QWidget* ArchiveDetail::mirrorButton() const {
  return mirrorButton_;
}
