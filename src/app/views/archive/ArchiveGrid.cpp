/*
 * Shows where the archive stands in a one-line header and, under a rule, hosts the scrolling area
 * of tiles. The header has two independent parts: the place (crumbs or search title, with counts),
 * thrown away and rebuilt from the model when its listing, results, query or disks change, and the
 * message, one lasting snippet updated in place. A click on a crumb only calls the model's goTo;
 * the header follows through the model's signals. Those rebuilds are deferred, because a rebuild
 * deletes the very snippet whose action may still be running.
 */
#include "views/archive/ArchiveGrid.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "archive/ArchiveModel.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/Coalesced.h"
#include "views/archive/ArchiveGridArea.h"
#include "views/archive/ArchiveProgress.h"
#include "views/kit/PanelSymbols.h"
#include "views/kit/Rule.h"

using ZunCore::ArchiveItem;

namespace {

// How far a snippet of the header may shrink when the column is narrow: a short one never
// does; the message gives way first, then long crumbs; a folder's count never.
constexpr int kCrumbMinimum = 48;
// Given both as the message's own minimum and as its minimum width, since a layout disregards the
// size hints of a widget whose policy is Ignored.
constexpr int kTextMinimum = 40;
constexpr int kSearchMinimum = 150;
// Wider than a header text gets, so the smaller of it and the text's width is the text's width:
// the snippet cannot be squeezed.
constexpr int kWhole = 100'000;

QString counted(int64_t n, const char* singular, const char* plural) {
  return QString::fromStdString(ZunCore::Fmt::count(n, singular, plural));
}

// The small chevron between two crumbs.
class Chevron : public QWidget {
 public:
  explicit Chevron(QWidget* parent) : QWidget(parent) {
    // As tall as the header, so the glyph is centred by paintEvent: (32 - 9) / 2 puts its top at
    // 11.5.
    setFixedSize(9, ArchiveGrid::kHeaderHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    PanelSymbols::draw(p, "chevron.right", QRectF(0, (height() - 9) / 2.0, 9, 9), ZV::inkFaint());
  }
};

}  // namespace

// --- Snippet -------------------------------------------------------------------------------------

ArchiveGrid::Snippet::Snippet(const QString& text, const QFont& font, const QColor& colour,
                              Qt::TextElideMode elide, int minimum, QWidget* parent)
    : QWidget(parent), text_(text), font_(font), colour_(colour), elide_(elide), minimum_(minimum) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The tooltip is refreshed here as well as on resize, because a new text may leave the width as it
// was while changing whether it fits.
void ArchiveGrid::Snippet::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
  followTip();
}

void ArchiveGrid::Snippet::resizeEvent(QResizeEvent*) {
  followTip();
}

void ArchiveGrid::Snippet::followTip() {
  ArchiveProgress::setLiveToolTip(*this, help());
}

// Rounded up with a point to spare, so a text given its full hint is not elided by a fraction: an
// advance of 57.2 asks for 59.
QSize ArchiveGrid::Snippet::sizeHint() const {
  return {int(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_))) + 1, kHeaderHeight};
}

// A text shorter than the minimum keeps its own width: with a minimum of 48, a crumb 30 wide stays
// at 30 and one 200 wide may shrink to 48.
QSize ArchiveGrid::Snippet::minimumSizeHint() const {
  return {std::min(sizeHint().width(), minimum_), kHeaderHeight};
}

bool ArchiveGrid::Snippet::elided() const {
  return width() < sizeHint().width();
}

// Whether there is a tip is worked out when it is asked for, from the current width. A snippet
// shown whole also hides a tip still open from elsewhere.
bool ArchiveGrid::Snippet::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const QString whole = help();
    if (whole.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), whole, this);
    }
    return true;
  }
  return QWidget::event(event);
}

void ArchiveGrid::Snippet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(colour_);
  p.drawText(rect(), alignment_ | Qt::AlignVCenter,
             QFontMetricsF(font_).elidedText(text_, elide_, width()));
}

void ArchiveGrid::Snippet::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the snippet cancels the click, and a snippet without an action, such as a
  // count, does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action) {
    // The function is stored in this snippet, so the snippet has to outlive the call.
    action();
  }
}

// --- The grid column -----------------------------------------------------------------------------

ArchiveGrid::ArchiveGrid(ArchiveModel& ar, QWidget* parent) : QWidget(parent), ar_(ar) {
  header_ = new QWidget(this);
  header_->setObjectName("cabeceraArchivo");
  header_->setFixedHeight(kHeaderHeight);
  header_->setAutoFillBackground(true);
  QPalette palette = header_->palette();
  palette.setColor(QPalette::Window, ZV::surface0());
  header_->setPalette(palette);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(kHeaderPadding, 0, kHeaderPadding, 0);
  row->setSpacing(kHeaderSpacing);

  place_ = new QWidget(header_);
  placeLayout_ = new QHBoxLayout(place_);
  placeLayout_->setContentsMargins(0, 0, 0, 0);
  placeLayout_->setSpacing(kHeaderSpacing);
  // Maximum lets the crumbs shrink but never grow past their hint, which leaves the spare width to
  // the message.
  place_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  row->addWidget(place_, 0);

  // The message takes what the crumbs leave, at the right end, down to a few letters: the
  // crumbs keep their names, and a message cut short has its whole text in its tooltip.
  message_ = new Snippet({}, ZV::caption(), ZV::accent(), Qt::ElideMiddle, kTextMinimum, header_);
  message_->setObjectName("mensajeArchivo");
  message_->setAlignment(Qt::AlignRight);
  // With Ignored a long message does not push the crumbs; it takes whatever width is left.
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  message_->setMinimumWidth(kTextMinimum);
  row->addWidget(message_, 1);
  // Without a message the crumbs stay at the left, whatever room is left over.
  row->addStretch(0);

  area_ = new ArchiveGridArea(ar_, this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header_);
  column->addWidget(rule(this));
  column->addWidget(area_, 1);

  // The signals share one pending flag, so several changes in a row ask for a single rebuild.
  const auto soon = [this] { runCoalesced(this, headerPending_, [this] { rebuildHeader(); }); };
  for (const auto signal :
       {&ArchiveModel::listingChanged, &ArchiveModel::resultsChanged, &ArchiveModel::queryChanged,
        &ArchiveModel::volumeIdChanged, &ArchiveModel::volumesChanged}) {
    // One loop can connect them all only while these signals have the same signature.
    connect(&ar_, signal, this, soon);
  }
  connect(&ar_, &ArchiveModel::messageChanged, this, [this] {
    message_->setText(ar_.message());
    message_->setVisible(!ar_.message().isEmpty());
  });
  // The signal reports later changes only, so the message and the header are first filled by hand.
  message_->setText(ar_.message());
  message_->setVisible(!ar_.message().isEmpty());
  rebuildHeader();
}

// For 2 folders and 0 files the second part is skipped, giving "· 2 carpetas"; for 0 and 0 the
// list is still empty, so the files are named anyway.
QString ArchiveGrid::countText(int64_t folders, int64_t files) {
  QStringList parts;
  if (folders > 0) parts << counted(folders, "carpeta", "carpetas");
  // An empty folder still says what it holds, not a dot followed by nothing.
  if (files > 0 || parts.isEmpty()) parts << counted(files, "archivo", "archivos");
  return QString::fromUtf8("· ") + parts.join(", ");
}

void ArchiveGrid::addSnippet(const QString& text, const QFont& font, const QColor& colour,
                             Qt::TextElideMode elide, int minimum, const QString& name,
                             std::function<void()> action) {
  auto* snippet = new Snippet(text, font, colour, elide, minimum, place_);
  // The name is more than a label: crumbs() picks out its snippets by "miga".
  snippet->setObjectName(name);
  snippet->action = std::move(action);
  placeLayout_->addWidget(snippet);
}

// Rebuilt once the model's operation is over, never while one of its crumbs is being clicked.
void ArchiveGrid::rebuildHeader() {
  // A layout item does not own its widget, so both are deleted. For the spacing before the count
  // the widget is null, and deleting null does nothing.
  while (QLayoutItem* item = placeLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Search results take precedence over the disk shown; with neither, the place is left blank.
  if (const auto& results = ar_.results()) {
    addSnippet(QString::fromUtf8("Búsqueda: «") + ar_.query() + QString::fromUtf8("»"), ZV::label(),
               ZV::inkStrong(), Qt::ElideMiddle, kSearchMinimum, "busqueda");
    // Files are counted by the search's total, not by the list held, which may be only part of it.
    addSnippet(QString::fromUtf8("· ") +
                   counted(int64_t(results->folders.size()), "carpeta", "carpetas") + ", " +
                   counted(results->total, "archivo", "archivos") + " en todos los discos",
               ZV::caption(), ZV::inkMuted(), Qt::ElideRight, kSearchMinimum, "cuenta");
  } else if (const auto volume = ar_.volume()) {
    const auto& path = ar_.path();
    // Id 0 leads to the top of the disk. With an empty path the disk itself is the current place,
    // hence the strong ink.
    addSnippet(QString::fromStdString(volume->name), ZV::label(),
               path.empty() ? ZV::inkStrong() : ZV::inkMuted(), Qt::ElideRight, kCrumbMinimum,
               "miga", [this] { ar_.goTo(0); });
    for (const ArchiveItem& folder : path) {
      placeLayout_->addWidget(new Chevron(place_));
      // The id is copied for the action, since the path it comes from changes as the user moves.
      const int64_t id = folder.id;
      addSnippet(QString::fromStdString(folder.name), ZV::label(),
                 id == ar_.folderId() ? ZV::inkStrong() : ZV::inkMuted(), Qt::ElideRight,
                 kCrumbMinimum, "miga", [this, id] { ar_.goTo(id); });
    }
    int64_t folders = 0, files = 0;
    for (const ArchiveItem& item : ar_.listing()) ++(item.isDir ? folders : files);
    placeLayout_->addSpacing(4);
    addSnippet(countText(folders, files), ZV::caption(), ZV::inkMuted(), Qt::ElideRight, kWhole,
               "cuenta");
  }
  place_->updateGeometry();
}

QStringList ArchiveGrid::headerTexts() const {
  QStringList texts;
  for (int i = 0; i < placeLayout_->count(); ++i) {
    // The cast gives null for chevrons and for the spacing, which has no widget, so both are
    // passed over.
    if (const auto* snippet = dynamic_cast<Snippet*>(placeLayout_->itemAt(i)->widget())) {
      texts << snippet->text();
    }
  }
  // The model is asked rather than the snippet's visibility, which is also false while the window
  // is not shown.
  if (!ar_.message().isEmpty()) texts << message_->text();
  return texts;
}

// The pointers last only until the next rebuild, which deletes these snippets.
std::vector<ArchiveGrid::Snippet*> ArchiveGrid::crumbs() const {
  std::vector<Snippet*> list;
  for (int i = 0; i < placeLayout_->count(); ++i) {
    auto* snippet = dynamic_cast<Snippet*>(placeLayout_->itemAt(i)->widget());
    if (snippet && snippet->objectName() == "miga") list.push_back(snippet);
  }
  return list;
}
