#include "views/archive/ArchiveJobSheet.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <filesystem>

#include "archive/ArchiveModel.h"
#include "archive/SizeText.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVCheck.h"

namespace {

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

// A box of the sheet on the raised surface, its corners rounded.
class SheetBox : public QWidget {
 public:
  SheetBox(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ZV::surface2());
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  qreal radius_;
};

// The filled warning triangle with its exclamation mark cut out of it.
class SheetWarningMark : public QWidget {
 public:
  explicit SheetWarningMark(QWidget* parent) : QWidget(parent) { setFixedSize(13, 13); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const auto at = [&](qreal x, qreal y) {
      return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
    };
    QPainterPath mark;
    mark.addPolygon(QPolygonF({at(0.5, 0.04), at(1, 0.94), at(0, 0.94), at(0.5, 0.04)}));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(at(0.43, 0.34), at(0.57, 0.64)), 0.8, 0.8);
    QPainterPath dot;
    dot.addEllipse(at(0.5, 0.78), 0.075 * box.width(), 0.075 * box.width());
    p.fillPath(mark.subtracted(bar).subtracted(dot), ZV::warning());
  }
};

QLabel* sheetWrapping(const QString& s, const QFont& font, const QColor& colour, QWidget* parent) {
  QLabel* label = plainLabel(s, font, colour, parent);
  label->setWordWrap(true);
  return label;
}

void sheetColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

}  // namespace

ArchiveJobSheet::ArchiveJobSheet(ArchiveModel& ar, JobDraft draft, QWidget* parent)
    : QDialog(parent), ar_(ar), draft_(std::move(draft)) {
  setObjectName("archiveJobSheet");
  setWindowModality(Qt::WindowModal);
  // Always the dark surfaces, whatever the desktop's scheme.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ZV::surface1());
  palette.setColor(QPalette::WindowText, ZV::ink());
  palette.setColor(QPalette::Base, ZV::surface2());
  palette.setColor(QPalette::Text, ZV::inkStrong());
  palette.setColor(QPalette::PlaceholderText, ZV::inkFaint());
  setPalette(palette);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  const QString name = text(std::filesystem::path(draft_.folder).filename().string());
  // A folder name longer than the sheet ends in "…" rather than widening it.
  QLabel* title = elidingLabel("Archivar «" + name + "»", ZV::title(), ZV::inkStrong(), this);
  title->setToolTip(title->text());
  column->addWidget(title);
  column->addWidget(sheetWrapping(
      text(ZunCore::Fmt::count(draft_.files, "archivo", "archivos")) + " · " +
          SizeText::text(draft_.bytes) +
          ". Se copia la carpeta entera (RAW, JPG, videos, sidecars y ediciones), se relee cada "
          "archivo del disco y se compara con el original. De la compu no se borra nada hasta "
          "que lo pidas, y solo con dos copias verificadas.",
      ZV::caption(), ZV::inkMuted(), this));
  column->addWidget(destinationRow());
  pathWarning_ = sheetWrapping(JobDraft::kPathOutside, ZV::caption(), ZV::warning(), this);
  column->addWidget(pathWarning_);
  // The place first thought of was another job's: said while the free one offered stands.
  placeNote_ = sheetWrapping(draft_.placeNote, ZV::caption(), ZV::warning(), this);
  placeNote_->setObjectName("archiveJobPlaceNote");
  column->addWidget(placeNote_);
  offered_ = draft_.relPath;
  column->addWidget(plainLabel("Discos", ZV::heading(), ZV::inkStrong(), this));
  if (draft_.disks.empty()) {
    noDisks_ = sheetWrapping(
        "No hay ningún disco enchufado. Enchufá ARCHIVO-A y ARCHIVO-B y volvé a abrir esta "
        "ventana.",
        ZV::caption(), ZV::warning(), this);
    column->addWidget(noDisks_);
  }
  for (size_t i = 0; i < draft_.disks.size(); ++i) column->addWidget(diskRow(i));
  column->addWidget(oneDiskRow());
  blocked_ = sheetWrapping("", ZV::caption(), ZV::warning(), this);
  blocked_->setObjectName("archiveJobBlocked");
  column->addWidget(blocked_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_ = new ZVButton("Cancelar", false, this);
  cancel_->setFont(ZV::label());
  connect(cancel_, &QPushButton::clicked, this, &ArchiveJobSheet::reject);
  start_ = new ZVButton(draft_.startTitle(), true, this);
  start_->setFont(ZV::label());
  connect(start_, &QPushButton::clicked, this, &ArchiveJobSheet::startJob);
  // Return in the path field presses nothing: the start button has no key of its own.
  for (ZVButton* button : {cancel_, start_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  buttons->addWidget(cancel_);
  buttons->addWidget(start_);
  column->addLayout(buttons);

  // The model closes the sheet: after "Cancelar", when the job starts, or when another draft
  // takes its place.
  connect(&ar_, &ArchiveModel::jobSheetChanged, this, [this] {
    if (!ar_.jobSheet() || ar_.jobSheet()->id != draft_.id) QDialog::reject();
  });
  // Nothing that writes starts while the model is busy: the start button waits for it.
  connect(&ar_, &ArchiveModel::busyChanged, this, &ArchiveJobSheet::refresh);
  refresh();
}

QWidget* ArchiveJobSheet::destinationRow() {
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(plainLabel("Va a", ZV::label(), ZV::ink(), row));
  path_ = new QLineEdit(text(draft_.relPath), row);
  path_->setObjectName("archiveJobPath");
  path_->setPlaceholderText("Año/Mes/Día_Evento");
  path_->setFont(ZV::value());
  path_->setFixedHeight(24);
  path_->setFrame(false);
  path_->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: none; "
                               "border-radius: 4px; padding: 0px 6px; }")
                           .arg(ZV::surface2().name(), ZV::inkStrong().name()));
  line->addWidget(path_, 1);
  if (draft_.placed) {
    // A job copied before keeps its place on the disks: another one here would not be used.
    path_->setReadOnly(true);
    path_->setToolTip("Este trabajo ya tiene su lugar en los discos.");
  }
  connect(path_, &QLineEdit::textChanged, this, [this](const QString& typed) {
    draft_.relPath = typed.toStdString();
    checkPlace();
    refresh();
  });
  return row;
}

QWidget* ArchiveJobSheet::diskRow(size_t index) {
  const JobDraft::Disk& disk = draft_.disks[index];
  auto* row = new SheetBox(5, this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 8, 8, 8);
  line->setSpacing(10);

  auto* check = new ZVCheck(disk.on, row);
  // A disk that cannot take the job's place is not offered at all: it says why instead.
  check->setEnabled(disk.held.isEmpty());
  if (!disk.held.isEmpty()) row->setToolTip(disk.held);
  connect(check, &ZVCheck::clicked, this, [this, index, check] {
    draft_.disks[index].on = !draft_.disks[index].on;
    check->setOn(draft_.disks[index].on);
    refresh();
  });
  line->addWidget(check, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(elidingLabel(text(disk.name), ZV::label(), ZV::inkStrong(), row));
  QString size = "libres " + SizeText::text(disk.free);
  // Plain digits: "1234 de 2000", counts read side by side.
  if (disk.has >= 1) {
    size += " · ya tiene " + QString::number(disk.has) + " de " + QString::number(draft_.files) +
            " verificados";
  }
  QLabel* sizeLine = elidingLabel(size, ZV::caption(), ZV::inkMuted(), row);
  texts->addWidget(sizeLine);
  line->addLayout(texts, 1);

  QLabel* fit = plainLabel("", ZV::caption(), ZV::success(), row);
  line->addWidget(fit, 0, Qt::AlignVCenter);

  checks_.push_back(check);
  lines_.push_back(sizeLine);
  fits_.push_back(fit);
  return row;
}

QWidget* ArchiveJobSheet::oneDiskRow() {
  oneDiskBox_ = new QWidget(this);
  auto* line = new QHBoxLayout(oneDiskBox_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  line->addWidget(new SheetWarningMark(oneDiskBox_), 0, Qt::AlignTop);
  oneDisk_ = sheetWrapping("", ZV::caption(), ZV::warning(), oneDiskBox_);
  line->addWidget(oneDisk_, 1);
  return oneDiskBox_;
}

void ArchiveJobSheet::checkPlace() {
  // Every edit asks again; an answer about an earlier text is dropped.
  const uint64_t ticket = ++placeTicket_;
  draft_.placeTaken.clear();
  draft_.placeChecking = !draft_.pathBlank() && draft_.pathInside();
  if (!draft_.placeChecking) return;
  ar_.checkPlace(draft_.folder, draft_.relPath, this, [this, ticket](const QString& taken) {
    if (ticket != placeTicket_) return;
    draft_.placeChecking = false;
    draft_.placeTaken = taken;
    refresh();
  });
}

QString ArchiveJobSheet::fitText(const JobDraft::Disk& disk, int64_t files) {
  // No file is no copy to make nor to read back (the sheet says why it cannot start).
  if (files == 0) return "nada que copiar";
  if (!disk.held.isEmpty()) return "lugar ocupado";
  if (!JobDraft::fits(disk)) return "no entra";
  if (disk.complete) return "ya está";
  // Nothing left to copy, yet not every file is verified as one copy there: the run reads
  // them back.
  if (disk.pending == 0) return "entra (falta verificar)";
  return "entra (" + SizeText::text(disk.pending) + ")";
}

void ArchiveJobSheet::refresh() {
  for (size_t i = 0; i < draft_.disks.size(); ++i) {
    const JobDraft::Disk& disk = draft_.disks[i];
    fits_[i]->setText(fitText(disk, draft_.files));
    sheetColour(fits_[i], draft_.files == 0                      ? ZV::inkMuted()
                          : !disk.held.isEmpty() || !JobDraft::fits(disk) ? ZV::danger()
                                                                         : ZV::success());
  }
  pathWarning_->setVisible(!draft_.pathWarning().isEmpty());
  placeNote_->setVisible(!draft_.placeNote.isEmpty() && draft_.relPath == offered_ &&
                         draft_.placeTaken.isEmpty());

  const std::vector<JobDraft::Disk> chosen = draft_.chosen();
  const bool oneCopy = ar_.leavesOneCopy(draft_);
  if (oneCopy) {
    // A name longer than a line would be broken mid-word, which the label does not measure:
    // it gives way in the middle instead.
    const QString disk = QFontMetrics(ZV::caption())
                             .elidedText(text(chosen.front().name), Qt::ElideMiddle, kWidth / 2);
    oneDisk_->setText("Solo en " + disk +
                      ": el trabajo queda marcado «falta la segunda copia» y la compu no se "
                      "libera hasta tenerla.");
  }
  oneDiskBox_->setVisible(oneCopy);

  start_->setText(draft_.startTitle());
  start_->setEnabled(draft_.canStart() && !ar_.busy());
  // A start that does not act says why, beside it.
  QString why = draft_.blocker();
  if (why.isEmpty() && draft_.canStart() && ar_.busy()) {
    why = "Esperá a que el archivo termine lo que está haciendo: " + *ar_.busy();
  }
  blocked_->setText(why);
  blocked_->setVisible(!why.isEmpty());
  fitHeight();
}

void ArchiveJobSheet::fitHeight() {
  // 520 wide, as high as its rows need at that width: the warnings that come and go and the
  // wrapped texts change it.
  layout()->activate();
  setFixedSize(kWidth, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth)
                                                     : layout()->totalSizeHint().height());
}

void ArchiveJobSheet::showEvent(QShowEvent* event) {
  // Shown, the texts have their final fonts: the height is measured again with them.
  fitHeight();
  QDialog::showEvent(event);
}

void ArchiveJobSheet::startJob() {
  if (!draft_.canStart() || ar_.busy()) return;
  // The model closes the sheet once the job starts; without an archive it starts nothing and
  // the sheet stays.
  ar_.runArchive(draft_);
}

void ArchiveJobSheet::reject() {
  ar_.setJobSheet(std::nullopt);
  QDialog::reject();
}
