/*
 * Draws a scrolling column of disks and archived jobs over a footer with two action buttons, and
 * keeps it in step with an ArchiveModel. Model signals lead to refresh or refreshBusy, which read
 * the model again; refresh turns each volume and job into a Look, a plain value holding what its
 * row shows, and hands it to the row. A row compares that Look with its last one and repaints only
 * on a difference. Clicks go the other way, into the model, and come back as signals. Heights are
 * computed by the same wrapping and font measures that painting uses, so the two must change
 * together.
 */
#include "views/archive/ArchiveDisks.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "archive/SizeText.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/OverlayScrollBar.h"
#include "views/archive/ArchiveProgress.h"
#include "views/archive/DiskSymbols.h"
#include "views/archive/OnlineDot.h"
#include "views/kit/Rule.h"
#include "views/kit/SectionTitle.h"

using ZunCore::ArchiveJob;
using ZunCore::ArchiveVolume;

namespace {

// Reads the bytes as UTF-8, which is what QString::fromStdString expects.
QString fromStd(const std::string& s) {
  return QString::fromStdString(s);
}

// Ascent plus descent, without leading: the same height the paint methods advance by, so computed
// row heights and drawn lines agree.
int lineHeight(const QFont& font) {
  return QFontMetrics(font).height();
}

}  // namespace

// --- Disk row ----------------------------------------------------------------------------------

ArchiveDiskRow::ArchiveDiskRow(QWidget* parent)
    : QAbstractButton(parent), dot_(new OnlineDot(false, this)) {
  // Level with the first line of text.
  dot_->move(kPadX, kPadY + kDotTop);
  // A click on a row leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Set once, because the height comes from the fonts and constants alone; no field of the Look
  // can change it.
  setFixedHeight(sizeHint().height());
}

// Does nothing for an equal look, which lets refresh set every row on each model change at little
// cost. The height never depends on the look, so a repaint is enough and the layout is not told.
void ArchiveDiskRow::setLook(Look look) {
  if (look == look_) return;
  look_ = std::move(look);
  // From here on only look_ may be read; the parameter has been moved from.
  dot_->setOn(look_.on);
  setAccessibleName(look_.name);
  update();
}

// Three lines of text, one in the label font and two in the caption font, with a gap after each of
// the first two. The width leaves 80 pixels for text and is only a wish, as the row expands with
// the column.
QSize ArchiveDiskRow::sizeHint() const {
  const int h =
      kPadY + lineHeight(ZV::label()) + kLineGap + 2 * lineHeight(ZV::caption()) + kLineGap + kPadY;
  return {2 * kPadX + OnlineDot::kSize + kGap + 80, h};
}

QSize ArchiveDiskRow::minimumSizeHint() const {
  return {2 * kPadX + OnlineDot::kSize + kGap, sizeHint().height()};
}

// Gives the name its natural width or what is left of the row, whichever is smaller, so that the
// marks follow right after a short name and still fit after a long one. Each mark reserves 5 + 10
// pixels; a disk with both loses 30 from its name.
int ArchiveDiskRow::nameWidth() const {
  const int left = kPadX + OnlineDot::kSize + kGap;
  int room = width() - left - kPadX;
  if (look_.warning) room -= kSymbolGap + kSymbol;
  if (!look_.mirrorGroup.isEmpty()) room -= kSymbolGap + kSymbol;
  // The fractional advance rounded up, and a pixel more: a name that fits is never elided.
  const int wanted = int(std::ceil(QFontMetricsF(ZV::label()).horizontalAdvance(look_.name))) + 1;
  // In a very narrow row the room goes below zero; raising it to 0 keeps the upper bound from
  // falling under the lower one, which std::clamp does not allow.
  return std::clamp(wanted, 0, std::max(room, 0));
}

// Used both to draw the mark and to place its tooltip, so the two cannot drift apart. The warning
// comes first, and moves the mirror mark 15 pixels to the right. With a label line of 16 the
// mark's top is at 7 + (16 - 10) / 2 = 10.
QRect ArchiveDiskRow::mirrorRect() const {
  if (look_.mirrorGroup.isEmpty()) return {};
  int x = kPadX + OnlineDot::kSize + kGap + nameWidth() + kSymbolGap;
  if (look_.warning) x += kSymbol + kSymbolGap;
  const int line = lineHeight(ZV::label());
  return {x, kPadY + (line - kSymbol) / 2, kSymbol, kSymbol};
}

QString ArchiveDiskRow::mirrorHelp() const {
  return look_.mirrorGroup.isEmpty() ? QString() : "Espejo: " + look_.mirrorGroup;
}

bool ArchiveDiskRow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Only the mirror mark explains itself; the rest of the row says what it is.
    auto* help = static_cast<QHelpEvent*>(event);
    const QRect mark = mirrorRect().adjusted(-2, -2, 2, 2);
    if (!mark.isEmpty() && mark.contains(help->pos())) {
      // Given the mark's rectangle, Qt takes the tip away once the pointer leaves it, even if the
      // pointer is still over the row.
      QToolTip::showText(help->globalPos(), mirrorHelp(), this, mark);
    } else {
      QToolTip::hideText();
      // An ignored tooltip event is offered to the parent widget next.
      event->ignore();
    }
    // Handled either way; the base class would otherwise deal with the tooltip event itself.
    return true;
  }
  return QAbstractButton::event(event);
}

void ArchiveDiskRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (look_.selected) p.fillRect(rect(), ZV::selected());

  const int left = kPadX + OnlineDot::kSize + kGap;
  // The second and third lines have the full width after the dot; only the name has to share its
  // line with the marks.
  const int textWidth = std::max(0, width() - left - kPadX);
  const QFontMetrics label(ZV::label());
  const QFontMetrics caption(ZV::caption());
  int y = kPadY;

  const int nameW = nameWidth();
  p.setFont(ZV::label());
  p.setPen(look_.selected ? ZV::inkStrong() : ZV::ink());
  p.drawText(QRect(left, y, nameW, label.height()), Qt::AlignLeft | Qt::AlignVCenter,
             label.elidedText(look_.name, Qt::ElideRight, nameW));
  int x = left + nameW + kSymbolGap;
  // The same centring as in mirrorRect, so that both marks stand level.
  const int symbolTop = y + (label.height() - kSymbol) / 2;
  if (look_.warning) {
    DiskSymbols::draw(p, "exclamationmark.triangle.fill", QRectF(x, symbolTop, kSymbol, kSymbol),
                      ZV::warning());
    x += kSymbol + kSymbolGap;
  }
  if (!look_.mirrorGroup.isEmpty()) {
    DiskSymbols::draw(p, "square.on.square", QRectF(mirrorRect()), ZV::inkMuted());
  }
  y += label.height() + kLineGap;

  p.setFont(ZV::caption());
  p.setPen(ZV::inkMuted());
  p.drawText(QRect(left, y, textWidth, caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
             caption.elidedText(look_.second, Qt::ElideRight, textWidth));
  y += caption.height() + kLineGap;
  p.setPen(look_.thirdColour);
  p.drawText(QRect(left, y, textWidth, caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
             caption.elidedText(look_.third, Qt::ElideRight, textWidth));
}

// --- Job row -----------------------------------------------------------------------------------

ArchiveJobRow::ArchiveJobRow(QWidget* parent) : QAbstractButton(parent) {
  // The height follows from the width, since the status may need a second line. The fixed vertical
  // policy stops the layout from stretching the row beyond the height it reports.
  setFocusPolicy(Qt::NoFocus);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ArchiveJobRow::setLook(Look look) {
  if (look == look_) return;
  // Compared before the old look is overwritten. Only the status can change the number of lines:
  // name and place share a single line and are shortened to fit it.
  const bool reflow = look.status != look_.status;
  look_ = std::move(look);
  setAccessibleName(look_.name);
  // The full place, which may be cut in the row; an empty one removes the tooltip left by an
  // earlier look.
  setToolTip(look_.place);
  if (reflow) updateGeometry();
  update();
}

// Pending leaves the switch for the final return, which also gives the function a result for a
// value outside the enum.
QString ArchiveJobRow::symbol(State state) {
  switch (state) {
    case State::freed:
      return "checkmark.seal.fill";
    case State::freeable:
      return "checkmark.circle.fill";
    case State::warning:
      return "exclamationmark.triangle.fill";
    case State::pending:
      break;
  }
  return "exclamationmark.circle";
}

QColor ArchiveJobRow::colour(State state) {
  // Pending and warning share a colour, so only the symbol tells them apart.
  return state == State::freed || state == State::freeable ? ZV::success() : ZV::warning();
}

// What remains beside the symbol: a row 248 wide leaves 248 - 24 - 12 - 8 = 204 for text. Never
// negative, however narrow the row.
int ArchiveJobRow::textWidth(int width) const {
  return std::max(0, width - 2 * kPadX - kSymbol - kGap);
}

QStringList ArchiveJobRow::statusLines() const {
  return ArchiveProgress::wrapped(look_.status, ZV::caption(), textWidth(width()), kStatusLines);
}

// Counts the lines by the same wrapping as statusLines, but for the width asked about rather than
// the current one. An empty status still takes one line. With a label line of 16 and a caption
// line of 14, one status line gives 6 + 16 + 2 + 14 + 6 = 44, and two give 58.
int ArchiveJobRow::heightForWidth(int width) const {
  const int lines = std::max<int>(
      1,
      ArchiveProgress::wrapped(look_.status, ZV::caption(), textWidth(width), kStatusLines).size());
  return kPadY + lineHeight(ZV::label()) + kLineGap + lines * lineHeight(ZV::caption()) + kPadY;
}

QSize ArchiveJobRow::sizeHint() const {
  // A height can only be worked out for some width; 248 is used when the row has none.
  const int w = width() > 0 ? width() : 248;
  return {w, heightForWidth(w)};
}

QSize ArchiveJobRow::minimumSizeHint() const {
  return {2 * kPadX + kSymbol + kGap, heightForWidth(std::max(width(), 1))};
}

void ArchiveJobRow::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // A new width can wrap the status differently. The layout is asked again only when the height is
  // really off, so a resize that settles does not start another.
  if (height() != heightForWidth(width())) updateGeometry();
}

void ArchiveJobRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (look_.selected) p.fillRect(rect(), ZV::selected());
  DiskSymbols::draw(p, symbol(look_.state), QRectF(kPadX, kPadY + kSymbolTop, kSymbol, kSymbol),
                    colour(look_.state));

  const int left = kPadX + kSymbol + kGap;
  const int room = textWidth(width());
  const QFontMetrics label(ZV::label());
  const QFontMetrics caption(ZV::caption());
  int y = kPadY;
  p.setFont(ZV::label());
  p.setPen(look_.selected ? ZV::inkStrong() : ZV::ink());
  // A name shared with another job is followed by its place, fainter; the place gives way in
  // its middle, so its end (where two places usually differ) stays.
  const QString place = look_.place.isEmpty() ? QString() : "  " + look_.place;
  int nameRoom = room;
  if (const int placeWidth = place.isEmpty() ? 0 : label.horizontalAdvance(place);
      label.horizontalAdvance(look_.name) + placeWidth > room) {
    // The name gives up only what the place needs, and never drops below half the room. With a
    // room of 204, a name of 150 and a place of 100, it gets max(102, 104) = 104. With a place of
    // 180 it gets max(102, 24) = 102, and the place is cut instead.
    nameRoom = std::max(room / 2, room - placeWidth);
  }
  const QString name = label.elidedText(look_.name, Qt::ElideRight, nameRoom);
  p.drawText(QRect(left, y, nameRoom, label.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
  if (!place.isEmpty()) {
    // Measured from the name as drawn, so the place also gains whatever a short name leaves
    // unused: a name of 40 in a room of 204 leaves it 164.
    const int x = left + label.horizontalAdvance(name);
    p.setPen(ZV::inkFaint());
    p.drawText(QRect(x, y, std::max(0, left + room - x), label.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               label.elidedText(place, Qt::ElideMiddle, std::max(0, left + room - x)));
  }
  y += label.height() + kLineGap;
  p.setFont(ZV::caption());
  p.setPen(ZV::inkMuted());
  for (const QString& line : statusLines()) {
    p.drawText(QRect(left, y, room, caption.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += caption.height();
  }
}

// --- Busy box ----------------------------------------------------------------------------------

ArchiveBusyBox::ArchiveBusyBox(QWidget* parent)
    : QWidget(parent), spinner_(new ArchiveSpinner(this)) {
  setObjectName("trabajando");
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Takes the text and the optional count together. Without a count the spinner shows, with one the
// bar, and a call that changes neither returns at once.
void ArchiveBusyBox::set(const QString& text, std::optional<ArchiveModel::Progress> progress) {
  if (text == text_ && progress == progress_) return;
  // The height depends on the text and on which indicator is shown, not on how far the bar has
  // come; a step of the count alone moves no layout.
  const bool reflow = text != text_ || progress.has_value() != progress_.has_value();
  text_ = text;
  progress_ = progress;
  if (reflow) updateGeometry();
  // Needed even when the size stays the same, since the spinner's visibility and the tooltip
  // depend on the new values.
  place();
  update();
}

QStringList ArchiveBusyBox::lines(int width) const {
  // A long name gives way to what the line counts.
  return ArchiveProgress::wrapped(ArchiveProgress::fitted(text_, ZV::caption(), width, kLines),
                                  ZV::caption(), width, kLines);
}

QStringList ArchiveBusyBox::lines() const {
  return lines(width());
}

int ArchiveBusyBox::textHeight(int width) const {
  // An empty text keeps the height of one line, so the indicator below does not jump to the top.
  return std::max<int>(1, lines(width).size()) * lineHeight(ZV::caption());
}

int ArchiveBusyBox::heightForWidth(int width) const {
  // The bar and the spinner take the same place under the text but have their own heights.
  const int indicator = progress_ ? ArchiveProgress::kBarHeight : ArchiveSpinner::kSize;
  return textHeight(width) + kSpacing + indicator;
}

QSize ArchiveBusyBox::sizeHint() const {
  const int w = width() > 0 ? width() : 224;
  return {w, heightForWidth(w)};
}

QSize ArchiveBusyBox::minimumSizeHint() const {
  return {0, heightForWidth(std::max(width(), 1))};
}

QRect ArchiveBusyBox::barRect() const {
  if (!progress_) return {};
  return {0, textHeight(width()) + kSpacing, width(), ArchiveProgress::kBarHeight};
}

// Brings the spinner and the tooltip in line with the text, progress and width. It must run after
// a change to any of these, hence the calls from both set and resizeEvent.
void ArchiveBusyBox::place() {
  spinner_->setVisible(!progress_);
  // The same offset as barRect, so either indicator starts right under the last line.
  spinner_->move(0, textHeight(width()) + kSpacing);
  // What is cut is read whole in the tooltip.
  const bool cut = !ArchiveProgress::whole(text_, ZV::caption(), width(), kLines);
  ArchiveProgress::setLiveToolTip(*this, cut ? text_ : QString());
}

void ArchiveBusyBox::resizeEvent(QResizeEvent*) {
  // A different width can change the number of lines, and with it where the spinner stands and
  // whether the text is cut.
  place();
  if (height() != heightForWidth(width())) updateGeometry();
}

void ArchiveBusyBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QFontMetrics fm(ZV::caption());
  p.setFont(ZV::caption());
  p.setPen(ZV::ink());
  int y = 0;
  for (const QString& line : lines()) {
    p.drawText(QRect(0, y, width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += fm.height();
  }
  // Only the bar is painted here; the spinner is a child widget.
  if (progress_) {
    ArchiveProgress::drawBar(p, QRectF(barRect()), progress_->done, progress_->total, ZV::accent());
  }
}

// --- Footer button -----------------------------------------------------------------------------

ArchiveFooterButton::ArchiveFooterButton(const QString& title, const QString& icon, bool primary,
                                         QWidget* parent)
    : QAbstractButton(parent), icon_(icon), primary_(primary) {
  setText(title);
  // Set on the widget because sizeHint and paintEvent measure with the button's own font.
  setFont(ZV::label());
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
}

QSize ArchiveFooterButton::sizeHint() const {
  return {kSymbol + kSpacing + fontMetrics().horizontalAdvance(text()) + 20, kHeight};
}

QSize ArchiveFooterButton::minimumSizeHint() const {
  // Far less than the title needs: a narrow column shortens the title instead of being forced
  // wider.
  return {kSymbol + 12, kHeight};
}

void ArchiveFooterButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Pressing dims the button to 0.8 on top of the opacity for its enabled state. The painter keeps
  // this for the fill, the title and the symbol alike.
  p.setOpacity(opacity() * (isDown() ? 0.8 : 1.0));
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The accent says "this is what to do next"; a button that cannot act is grey and dimmed.
  const bool accent = primary_ && isEnabled();
  p.fillPath(shape, accent ? ZV::accent() : ZV::surface3());
  const QColor ink = accent ? ZV::onAccent() : ZV::inkStrong();
  const QFontMetrics fm(font());
  // Keeps 6 pixels free at each side: a button 200 wide has 200 - 12 - 12 - 6 = 170 for its title.
  const int room = std::max(0, width() - 2 * 6 - kSymbol - kSpacing);
  const QString title = fm.elidedText(text(), Qt::ElideRight, room);
  const int content = kSymbol + kSpacing + fm.horizontalAdvance(title);
  // Symbol and title are centred as one block. At width 200 a title of 100 makes a block of 118,
  // which starts at 41.
  const int x = (width() - content) / 2;
  DiskSymbols::draw(p, icon_, QRectF(x, (height() - kSymbol) / 2.0, kSymbol, kSymbol), ink);
  p.setFont(font());
  p.setPen(ink);
  p.drawText(QRect(x + kSymbol + kSpacing, 0, content, height()), Qt::AlignLeft | Qt::AlignVCenter,
             title);
}

// --- The column --------------------------------------------------------------------------------

ArchiveFooterButton* ArchiveDisks::footerButton(const QString& title, const QString& icon,
                                                bool primary, const QString& help,
                                                std::function<void()> action, QWidget* parent) {
  auto* button = new ArchiveFooterButton(title, icon, primary, parent);
  button->setToolTip(help);
  // With the button as context, the connection and the stored action go away with it. The action
  // must hold a function, since calling an empty one throws.
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [action = std::move(action)] { action(); });
  return button;
}

// Members are initialised in the order the header declares them, and several need an earlier one
// as parent, such as jobsTitle_ inside content_; moving a declaration can break this. The model is
// held by reference and must outlive the column.
ArchiveDisks::ArchiveDisks(ArchiveModel& ar, QWidget* parent)
    : QWidget(parent),
      ar_(ar),
      disksTitle_(new SectionTitle("Discos", {}, this)),
      scroll_(new QScrollArea(this)),
      content_(new QWidget),
      list_(new QVBoxLayout(content_)),
      jobsTitle_(new SectionTitle("Trabajos archivados", {}, content_)),
      footer_(new QWidget(this)),
      busyHolder_(new QWidget(footer_)),
      busy_(new ArchiveBusyBox(busyHolder_)) {
  setObjectName("discos");
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  // The title divides the one layout: disk rows are inserted before it, job rows after it. The
  // stretch stays last and takes the spare height, so the rows keep to the top.
  list_->addWidget(jobsTitle_);
  list_->addStretch(1);
  content_->setAutoFillBackground(false);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which is what makes the rows shorten or wrap their
  // text rather than run out of sight.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setWidget(content_);
  new OverlayScrollBar(scroll_, Qt::Vertical);

  footer_->setObjectName("pieDiscos");
  footer_->setAutoFillBackground(true);
  QPalette palette = footer_->palette();
  palette.setColor(QPalette::Window, ZV::surface1());
  footer_->setPalette(palette);
  auto* busyLayout = new QVBoxLayout(busyHolder_);
  busyLayout->setContentsMargins(12, 4, 12, 0);
  busyLayout->addWidget(busy_);
  archiveButton_ = footerButton(
      "Archivar trabajo…", "archivebox", true,
      "Copia un trabajo entero a ARCHIVO-A y ARCHIVO-B, verifica cada archivo y después te deja "
      "liberar la compu",
      [this] { ar_.beginArchive(); }, footer_);
  archiveButton_->setObjectName("archivarTrabajo");
  catalogButton_ = footerButton(
      "Catalogar un disco…", "externaldrive.badge.plus", false,
      "Recorre un disco (o una carpeta) y guarda la lista con una miniatura por foto. Solo lee: no "
      "mueve ni escribe nada en el disco.",
      [this] { ar_.catalogDisk(); }, footer_);
  catalogButton_->setObjectName("catalogarDisco");
  auto* foot = new QVBoxLayout(footer_);
  foot->setContentsMargins(0, 0, 0, 8);
  foot->setSpacing(kFooterSpacing);
  foot->addWidget(rule(footer_));
  foot->addWidget(busyHolder_);
  for (QWidget* button : {archiveButton_, catalogButton_}) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(button);
    foot->addLayout(row);
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(disksTitle_);
  // The only item with a stretch factor: the lists take the spare height and scroll, while the
  // title and footer stay in view.
  column->addWidget(scroll_, 1);
  column->addWidget(footer_);

  // The seven signals can share a loop because their member pointers have one type; a signal with
  // other parameters needs its own connect.
  for (const auto signal :
       {&ArchiveModel::volumesChanged, &ArchiveModel::onlineChanged, &ArchiveModel::volumeIdChanged,
        &ArchiveModel::resultsChanged, &ArchiveModel::jobsChanged, &ArchiveModel::jobIdChanged,
        &ArchiveModel::checksChanged}) {
    connect(&ar_, signal, this, &ArchiveDisks::refresh);
  }
  // Kept apart from refresh, so that a step of progress does not rebuild the look of each row.
  connect(&ar_, &ArchiveModel::busyChanged, this, &ArchiveDisks::refreshBusy);
  connect(&ar_, &ArchiveModel::progressChanged, this, &ArchiveDisks::refreshBusy);
  // Signals only tell of later changes; what the model already holds is read here.
  refresh();
  refreshBusy();
}

// The order of the tests matters: a disk can count as online without its own id being among those
// online, and then it is its mirror that is plugged in.
std::pair<QString, QColor> ArchiveDisks::connection(const ArchiveModel& ar,
                                                    const ArchiveVolume& v) {
  if (!ar.isOnline(v)) return {"desconectado", ZV::inkFaint()};
  if (ar.online().contains(v.id)) return {"enchufado", ZV::success()};
  return {"enchufado su espejo", ZV::success()};
}

ArchiveDiskRow::Look ArchiveDisks::diskLook(const ArchiveVolume& v) const {
  ArchiveDiskRow::Look look;
  look.name = fromStd(v.name);
  // A note alone raises the mark too, though the second line then still shows the count and size.
  look.warning = v.damaged || !v.note.empty();
  look.mirrorGroup = fromStd(v.mirrorGroup);
  look.second = v.damaged ? QString("catálogo dañado")
                          : fromStd(ZunCore::Fmt::count(v.files, "archivo", "archivos")) + " · " +
                                SizeText::text(v.bytes);
  std::tie(look.third, look.thirdColour) = connection(ar_, v);
  look.on = ar_.isOnline(v);
  // While results are shown no disk is marked as selected, even if the model still has a volume
  // id.
  look.selected = ar_.volumeId() == v.id && !ar_.results();
  return look;
}

ArchiveJobRow::Look ArchiveDisks::jobLook(const ArchiveJob& j) const {
  ArchiveJobRow::Look look;
  switch (ar_.mark(j)) {
    case ArchiveModel::JobMark::freed:
      look.state = ArchiveJobRow::State::freed;
      break;
    case ArchiveModel::JobMark::freeable:
      look.state = ArchiveJobRow::State::freeable;
      break;
    case ArchiveModel::JobMark::pending:
      look.state = ArchiveJobRow::State::pending;
      break;
    case ArchiveModel::JobMark::warning:
      look.state = ArchiveJobRow::State::warning;
      break;
  }
  look.name = fromStd(j.name);
  // Two jobs of one name (the same folder archived again, two sessions named alike) are told
  // apart by where each lies on the disks.
  const auto& jobs = ar_.jobs();
  // The count includes the job itself, so a shared name means more than one. This goes through all
  // the jobs for each job: 200 jobs cost 40,000 comparisons per refresh.
  const bool shared = std::count_if(jobs.begin(), jobs.end(),
                                    [&](const ArchiveJob& o) { return o.name == j.name; }) > 1;
  if (shared) look.place = "/" + fromStd(j.relPath);
  look.status = ar_.status(j);
  look.selected = ar_.jobId() == j.id;
  return look;
}

// Runs on any change to the lists or the selection. It first makes the number of rows match the
// model, then sets all looks; the loops at the end index both lists together and rely on that.
void ArchiveDisks::refresh() {
  const auto& volumes = ar_.volumes();
  const auto& jobs = ar_.jobs();
  disksTitle_->setTrailing(volumes.empty() ? QString() : QString::number(volumes.size()));

  // Rows are kept and given their new looks; only the ones beyond the lists' ends come and go.
  // A row reads its volume or job from the model when clicked, by its place in the list.
  while (diskRows_.size() < volumes.size()) {
    auto* row = new ArchiveDiskRow(content_);
    // Captured by value and valid for the row's whole life, since rows are added and removed only
    // at the end of the vector.
    const size_t index = diskRows_.size();
    connect(row, &QAbstractButton::clicked, this, [this, index] {
      // The model's list may have become shorter than when the row was made.
      if (index >= ar_.volumes().size()) return;
      // A copy, so that the argument does not refer into the model's list while pick may be
      // changing it.
      const ArchiveVolume v = ar_.volumes()[index];
      ar_.pick(v);
    });
    list_->insertWidget(int(index), row);
    diskRows_.push_back(row);
  }
  while (diskRows_.size() > volumes.size()) {
    ArchiveDiskRow* row = diskRows_.back();
    diskRows_.pop_back();
    row->hide();
    // A click can reach this point through the model's signals while the row is still inside its
    // own clicked handler, so deleting it at once would pull it from under that call. Hiding it
    // first takes it out of sight until the event loop deletes it.
    row->deleteLater();
  }
  while (jobRows_.size() < jobs.size()) {
    auto* row = new ArchiveJobRow(content_);
    const size_t index = jobRows_.size();
    connect(row, &QAbstractButton::clicked, this, [this, index] {
      if (index >= ar_.jobs().size()) return;
      ar_.setJobId(ar_.jobs()[index].id);
      ar_.setSelected(std::nullopt);
    });
    // Asks the layout where the title is instead of counting disk rows, because a row waiting for
    // deletion still holds its position. With three disks the title is at 3 and the first job goes
    // in at 4.
    list_->insertWidget(list_->indexOf(jobsTitle_) + 1 + int(index), row);
    jobRows_.push_back(row);
  }
  while (jobRows_.size() > jobs.size()) {
    ArchiveJobRow* row = jobRows_.back();
    jobRows_.pop_back();
    row->hide();
    row->deleteLater();
  }
  for (size_t i = 0; i < volumes.size(); ++i) diskRows_[i]->setLook(diskLook(volumes[i]));
  for (size_t i = 0; i < jobs.size(); ++i) jobRows_[i]->setLook(jobLook(jobs[i]));
  jobsTitle_->setTrailing(QString::number(jobs.size()));
  // The title disappears with the last job, but stays in the layout, so its position can still be
  // looked up.
  jobsTitle_->setVisible(!jobs.empty());
}

void ArchiveDisks::refreshBusy() {
  const auto& busy = ar_.busy();
  // The text is replaced only while something runs; afterwards the box keeps its last one, hidden
  // with its holder.
  if (busy) busy_->set(*busy, ar_.progress());
  busyHolder_->setVisible(busy.has_value());
  // The lists stay usable while something runs; only what would start more work waits.
  footer_->setEnabled(!busy);
}
