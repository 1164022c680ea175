// The detail column's sections for a catalogued disk and for an archived job.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>

#include "archive/ArchiveModel.h"
#include "archive/SizeText.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/archive/ArchiveDetail.h"
#include "views/archive/ArchiveDetailParts.h"
#include "views/archive/OnlineDot.h"

using namespace ZunCore;
using namespace ArchiveDetailParts;

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// The mirror menu's title: plain text at its natural width, ending in "…" when the column
// is narrower. It opens its menu without a nested event loop, so the column may be rebuilt
// (and the menu closed with it) while it is open.
class MenuTitle : public QAbstractButton {
 public:
  MenuTitle(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(ZV::caption());
    setFocusPolicy(Qt::NoFocus);
    // Maximum lets the title shrink below its hint but not grow past it, and the minimum width of
    // 0 lets it shrink as far as the column asks.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override {
    // The spare pixel keeps a title that has its full natural width from being elided by rounding.
    return {fontMetrics().horizontalAdvance(text()) + 1, fontMetrics().height() + 4};
  }
  QSize minimumSizeHint() const override { return {0, fontMetrics().height() + 4}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    if (isDown()) p.setOpacity(0.8);
    p.setFont(font());
    p.setPen(ZV::ink());
    const QRect room = rect();
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};

}  // namespace

// --- A disk -------------------------------------------------------------------------------

void ArchiveDetail::fillVolume(const ArchiveVolume& v) {
  beginSection("Disco");
  // Read once for the whole section: while an operation runs, the mirror title and both buttons
  // are disabled.
  const bool busy = ar_.busy().has_value();
  const auto at = ar_.online().find(v.id);
  // This asks for the disk's own id among the connected ones, so a connected mirror does not make
  // it true. The entry's value is where the disk is plugged in.
  const bool plugged = at != ar_.online().end();

  auto* head = new QWidget(lines_->parentWidget());
  auto* headLayout = new QHBoxLayout(head);
  headLayout->setContentsMargins(0, 0, 0, 0);
  headLayout->setSpacing(8);
  auto* dot = new OnlineDot(ar_.isOnline(v), head);
  dot->setObjectName("detailDot");
  headLayout->addWidget(dot, 0, Qt::AlignVCenter);
  headLayout->addWidget(new WrapText(q(v.name), ZV::title(), ZV::inkStrong(), head), 1);
  lines_->addWidget(head);
  // The name is put beside the dot by hand and does not pass through line(), so its text and
  // colour are recorded here; otherwise texts() and colourOf() would miss it.
  texts_.emplace_back(q(v.name), ZV::inkStrong());

  QString connection = "Desconectado";
  // The disk itself comes first; its mirror is asked for when the disk is not connected.
  if (plugged) {
    connection = "Enchufado en " + q(at->second);
  } else if (const auto m = ar_.mirrorOnline(v)) {
    connection = "Desconectado, pero está enchufado su espejo " + q(m->name);
  }
  line(connection, ZV::caption(), ZV::inkMuted());
  // A catalogue known to be incomplete says so even when nobody wrote why.
  if (!v.note.empty() || v.damaged) {
    line(v.note.empty() ? QString("catálogo dañado") : q(v.note), ZV::caption(), ZV::warning());
  }

  addRow("Archivos", q(Fmt::count(v.files)));
  addRow("Carpetas", q(Fmt::count(v.folders)));
  addRow("Ocupado", SizeText::text(v.bytes));
  // A capacity below 1 gives no row, and free space below 1 is left out of the row while the
  // capacity stays.
  if (v.capacity >= 1) {
    QString capacity = SizeText::text(v.capacity);
    if (v.free >= 1) capacity += " · libres " + SizeText::text(v.free);
    addRow("Capacidad", capacity);
  }
  if (v.catalogedAt) addRow("Catalogado", q(Fmt::date(v.catalogedAt)));
  QString origin = "Zunvera";
  if (v.source == "neofinder") {
    origin = "NeoFinder (" + q(v.origin) + ")";
  } else if (v.source == "carpeta") {
    origin = "carpeta " + q(v.rootPath);
  }
  addRow("Origen", origin);

  // The control is built before the buttons because its title is recorded in texts_ as it is made,
  // and that list follows the section from top to bottom.
  auto* mirror = mirrorControl(v);
  mirror->setEnabled(!busy);
  auto* mirrorRow = new QHBoxLayout;
  mirrorRow->setContentsMargins(0, 0, 0, 0);
  mirrorRow->addWidget(mirror);
  mirrorRow->addStretch(1);
  lines_->addLayout(mirrorRow);

  std::vector<QWidget*> buttons;
  if (v.source != "neofinder") {
    // The calls hold their own copy of the disk: v is a reference of the caller's, and the click
    // comes long after this method has returned.
    QAbstractButton* again =
        sectionButton("Actualizar catálogo", false, [this, v] { ar_.recatalog(v); });
    // Only the disk itself can be walked again, not a mirror standing in for it.
    again->setEnabled(plugged && !busy);
    buttons.push_back(again);
  }
  QAbstractButton* forget = sectionButton("Sacar del archivo", false, [this, v] { ar_.forget(v); });
  forget->setEnabled(!busy);
  buttons.push_back(forget);
  addButtons(buttons);
}

// Disks with the same non-empty mirrorGroup are mirrors of each other. If three disks A, B and C
// share one, the title for A reads "Espejo: B, C"; with an empty group it offers to set a mirror
// instead.
QWidget* ArchiveDetail::mirrorControl(const ArchiveVolume& v) {
  QString title = "Marcar como espejo de…";
  if (!v.mirrorGroup.empty()) {
    QStringList others;
    for (const ArchiveVolume& o : ar_.volumes()) {
      if (o.id != v.id && o.mirrorGroup == v.mirrorGroup) others << q(o.name);
    }
    title = "Espejo: " + others.join(", ");
  }
  auto* button = new MenuTitle(title, lines_->parentWidget());
  button->setObjectName("detailMirror");
  button->setToolTip(
      "ARCHIVO-A y ARCHIVO-B tienen lo mismo: si falta uno, las fotos se abren "
      "del otro");
  texts_.emplace_back(title, ZV::ink());
  // The button owns the menu, so both go together when the section is emptied; the QPointers kept
  // below then turn null by themselves.
  auto* menu = new QMenu(button);
  for (const ArchiveVolume& o : ar_.volumes()) {
    // A disk cannot mirror itself, and one with a damaged catalogue is not offered.
    if (o.id == v.id || o.damaged) continue;
    // The operation goes through later() because it may ask for confirmation and rebuild the
    // column, which would delete this menu while its action is still being handled.
    menu->addAction(q(o.name), this,
                    [this, v, o] { later([this, v, o] { ar_.setMirror(v, o); }); });
  }
  if (!v.mirrorGroup.empty()) {
    menu->addSeparator();
    // Passing no other disk ends the pairing; the entry is offered just to a disk that has a
    // group.
    menu->addAction("Ya no es espejo", this,
                    [this, v] { later([this, v] { ar_.setMirror(v, std::nullopt); }); });
  }
  connect(button, &QAbstractButton::clicked, menu,
          [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
  mirrorMenu_ = menu;
  mirrorButton_ = button;
  return button;
}

// --- An archived job ----------------------------------------------------------------------

void ArchiveDetail::fillJob(const ArchiveJob& j) {
  beginSection("Trabajo archivado");
  const bool busy = ar_.busy().has_value();
  const bool freeable = ar_.freeable(j);
  const std::vector<ArchiveJob::Copy> verified = j.verifiedCopies();
  // Three answers are possible: true, false, or none while the folder is still being looked for. A
  // freed job counts as not here without looking at the disk.
  const std::optional<bool> here =
      j.freedAt ? std::optional<bool>(false) : onComputer(j.sourcePath);

  line(q(j.name), ZV::title(), ZV::inkStrong());
  // The success colour only while nothing of the job is amiss (a freed job's copy found
  // damaged, or no longer whole, is a warning).
  const ArchiveModel::JobMark mark = ar_.mark(j);
  const bool sound =
      mark == ArchiveModel::JobMark::freed || mark == ArchiveModel::JobMark::freeable;
  line(ar_.status(j), ZV::label(), sound ? ZV::success() : ZV::warning());
  addRow("En los discos", "/" + q(j.relPath));
  // The "…" stays when the job is not freed and the look has not answered yet.
  QString computer = "…";
  if (j.freedAt) {
    computer = "liberado (Papelera) el " + q(Fmt::date(j.freedAt));
  } else if (here) {
    computer = *here ? q(j.sourcePath) : QString("ya no está");
  }
  addRow("En la compu", computer);
  addRow("Contenido",
         q(Fmt::count(j.files, "archivo", "archivos")) + " · " + SizeText::text(j.bytes));
  addRow("Empezado", q(Fmt::date(j.created)));

  line("Copias", ZV::heading(), ZV::inkStrong())->setContentsMargins(0, 4, 0, 0);
  if (j.copies.empty()) line("Ninguna todavía.", ZV::caption(), ZV::inkMuted());
  for (const ArchiveJob::Copy& c : j.copies) addCopyLine(j, c);
  // Verified somewhere, yet not on two disks the archive tells apart.
  if (!j.freedAt && !freeable && !verified.empty()) {
    line("Falta la segunda copia: hasta tenerla, la compu no se libera.", ZV::caption(),
         ZV::inkMuted());
  }

  std::vector<QWidget*> buttons;
  // While the folder is being looked for, no resume button is shown; it appears once the answer is
  // true. A job that is not freed and whose folder is gone gets neither this button nor the next.
  if (here.value_or(false) && !j.freedAt) {
    // One of two buttons stands out at a time: resuming is primary until the job can be freed, and
    // from then on the release button below has the accent.
    QAbstractButton* resume = sectionButton(freeable ? "Volver a verificar" : "Seguir archivando",
                                            !freeable, [this, j] { ar_.resume(j); });
    resume->setEnabled(!busy);
    buttons.push_back(resume);
  } else if (j.freedAt && !j.copies.empty()) {
    // The originals are gone: the copies are read back against the archive, disk by disk.
    QAbstractButton* again =
        sectionButton("Volver a verificar", false, [this, j] { ar_.verify(j); });
    again->setEnabled(!busy);
    buttons.push_back(again);
  }
  // At least one verified copy is needed for there to be something to show. This button stays
  // enabled while an operation runs, unlike the others of the section.
  if (!verified.empty()) {
    buttons.push_back(sectionButton("Ver en el archivo", false, [this, j] { ar_.showJob(j); }));
  }
  addButtons(buttons);

  // Nothing is left to release on a freed job, so its section ends with the buttons above.
  if (j.freedAt) return;
  // A job that cannot be freed already has muted colours, so dimming is off and the label stays at
  // full strength. One that can be freed, but during an operation, has the accent look on a
  // disabled button: WideButton then swaps in the muted colours and draws at 0.4.
  WideButton::Look look{"trash",
                        11,
                        ZV::label(),
                        freeable ? ZV::onAccent() : ZV::inkMuted(),
                        freeable ? ZV::accent() : ZV::surface2(),
                        28,
                        5,
                        freeable};
  auto* release = new WideButton("Liberar la compu", look, lines_->parentWidget());
  release->setObjectName("detailFree");
  release->setEnabled(freeable && !busy);
  connect(release, &QAbstractButton::clicked, this,
          [this, j] { later([this, j] { ar_.free(j, true); }); });
  auto* holder = new QWidget(lines_->parentWidget());
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 6, 0, 0);
  holderLayout->addWidget(release);
  lines_->addWidget(holder);
  // The release button is made without sectionButton(), so its text is recorded by hand, after the
  // buttons that stand above it.
  texts_.emplace_back("Liberar la compu", look.ink);
  line(freeable ? "Manda la carpeta de la compu a la Papelera (se puede recuperar hasta vaciarla)."
                : "Se habilita con las dos copias completas y verificadas.",
       ZV::caption(), ZV::inkFaint());
}

void ArchiveDetail::addCopyLine(const ArchiveJob& j, const ArchiveJob::Copy& c) {
  const std::optional<ArchiveVolume> d = ar_.volume(c.volumeId);
  // When the volume is unknown, this is false and the name reads "?". The free space line relies
  // on it: d is read there without another check.
  const bool plugged = d && ar_.online().count(d->id) > 0;
  auto* row = new QWidget(lines_->parentWidget());
  row->setObjectName("detailCopy");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* dotHolder = new QWidget(row);
  auto* dotLayout = new QVBoxLayout(dotHolder);
  dotLayout->setContentsMargins(0, 4, 0, 0);
  auto* dot = new OnlineDot(plugged, dotHolder);
  dot->setObjectName("detailCopyDot");
  dotLayout->addWidget(dot);
  layout->addWidget(dotHolder, 0, Qt::AlignTop);
  auto* stack = new QVBoxLayout;
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);
  // Each line goes into the copy's own stack and into texts_ in the same step, so the recorded
  // order stays the drawn one.
  const auto add = [&](const QString& text, const QFont& font, const QColor& colour) {
    stack->addWidget(new WrapText(text, font, colour, row));
    texts_.emplace_back(text, colour);
  };
  add(d ? q(d->name) : QString("?"), ZV::label(), ZV::ink());
  const auto check = ar_.copyCheck(j.id, c.volumeId);
  using State = ArchiveModel::CopyCheck::State;
  // The order matters: a copy with a verification date is shown as complete before a damaged state
  // is looked at. What is left is unfinished, such as "120 de 300 verificados: falta terminar".
  if (c.verifiedAt) {
    add("completa y verificada · " + q(Fmt::date(c.verifiedAt)), ZV::caption(), ZV::success());
  } else if (check && check->state == State::damaged) {
    // Damage found on the disk, whole: which files, and that the copy no longer counts.
    add(check->message, ZV::caption(), ZV::danger());
  } else {
    add(QString::number(c.verifiedFiles) + " de " + QString::number(j.files) +
            " verificados: falta terminar",
        ZV::caption(), ZV::warning());
  }
  // A disk that was not there, or could not be read, at the last verification says so.
  if (check && !check->note.isEmpty()) add(check->note, ZV::caption(), ZV::warning());
  if (plugged) {
    // Read in the background by the model: until it answers, the room is not said.
    const std::optional<int64_t> free = ar_.freeSpace(d->id);
    add("libres " + (free ? SizeText::text(*free) : QString("…")), ZV::caption(), ZV::inkFaint());
  }
  layout->addLayout(stack, 1);
  lines_->addWidget(row);
}

// Answers from onComputer_ when the path was looked at before, and starts at most one look per
// path while looking_ holds it. The first call returns none, and the finished look schedules a
// refresh so the section can be drawn with the answer.
std::optional<bool> ArchiveDetail::onComputer(const std::string& path) {
  if (const auto it = onComputer_.find(path); it != onComputer_.end()) return it->second;
  if (looking_.count(path)) return std::nullopt;
  const uint64_t generation = lookGeneration_;
  looking_[path] = generation;
  // The column may be destroyed while the disk is being read. The worker just carries this
  // pointer; it is tested and used in the queued call, on the thread where widgets live.
  QPointer<ArchiveDetail> weak(this);
  (void)QtConcurrent::run([weak, path, generation] {
    std::error_code ec;
    // An error while looking counts as not being there, so the section then offers no resuming.
    const bool there = std::filesystem::exists(path, ec) && !ec;
    // The call is queued on the application object, which does not depend on this column still
    // existing.
    QMetaObject::invokeMethod(
        qApp,
        [weak, path, generation, there] {
          // An answer from an earlier generation is dropped: a look begun at 3 changes nothing
          // once the counter is at 4. It leaves looking_ alone too, since the path may by then
          // stand for a newer look.
          if (!weak || weak->lookGeneration_ != generation) return;
          weak->onComputer_[path] = there;
          weak->looking_.erase(path);
          weak->scheduleRefresh();
        },
        Qt::QueuedConnection);
  });
  return std::nullopt;
}
