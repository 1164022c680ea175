/*
 * Fills one row of labels over the grid from a copied volume and the archive model's reachability.
 * The caller asks wanted() whether a banner is due and hands the volume to setVolume(); follow()
 * then picks the symbol and which labels show. The model's onlineChanged signal runs follow()
 * again, so plugging or unplugging a disk updates the row without a new setVolume().
 */
#include "views/archive/ArchiveVolumeBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "archive/ArchiveModel.h"
#include "theme/ZV.h"
#include "views/archive/DiskSymbols.h"
#include "views/kit/PanelText.h"

namespace archivebanner {

class Symbol : public QWidget {
 public:
  explicit Symbol(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void set(const QString& name, const QColor& colour) {
    name_ = name;
    colour_ = colour;
    update();
  }
  const QString& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    DiskSymbols::draw(p, name_, QRectF(rect()), colour_);
  }

 private:
  QString name_;
  QColor colour_;
};

}  // namespace archivebanner

using archivebanner::Symbol;

ArchiveVolumeBanner::ArchiveVolumeBanner(ArchiveModel& ar, QWidget* parent)
    : QWidget(parent),
      ar_(ar),
      symbol_(new Symbol(this)),
      note_(plainLabel({}, ZV::caption(), ZV::ink(), this)),
      title_(elidingLabel({}, ZV::label(), ZV::inkStrong(), this)),
      hint_(plainLabel("Estás viendo las miniaturas del catálogo. Enchufalo para abrir las fotos.",
                       ZV::caption(), ZV::inkMuted(), this)),
      trailing_(plainLabel("desconectado", ZV::caption(), ZV::inkFaint(), this)) {
  setObjectName("avisoDisco");
  setMinimumHeight(kMinHeight);
  note_->setWordWrap(true);
  hint_->setWordWrap(true);
  // The hint gives way by wrapping, the name by its ellipsis: the row never runs off the column.
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // A fresh policy starts without height-for-width, which the row needs to grow taller when either
  // label wraps.
  for (QLabel* l : {note_, hint_}) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    l->setSizePolicy(policy);
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(10);
  row->addWidget(symbol_, 0, Qt::AlignVCenter);
  row->addWidget(note_, 1);
  row->addWidget(title_);
  row->addWidget(hint_, 1);
  row->addWidget(trailing_);
  connect(&ar_, &ArchiveModel::onlineChanged, this, &ArchiveVolumeBanner::follow);
}

// Search results rule the banner out before the volume is looked at, and the test of `v` guards
// every dereference after it.
bool ArchiveVolumeBanner::wanted(const ArchiveModel& ar) {
  if (ar.results()) return false;
  const auto v = ar.volume();
  return v && (!ar.isOnline(*v) || v->damaged || !v->note.empty());
}

// Keeps a copy, so a later change to the volume's note or damage shows only after another call.
void ArchiveVolumeBanner::setVolume(const ZunCore::ArchiveVolume& v) {
  v_ = v;
  follow();
}

bool ArchiveVolumeBanner::notice() const {
  return v_.damaged || !v_.note.empty();
}

QString ArchiveVolumeBanner::symbolName() const {
  return symbol_->name();
}

// Exactly one of note and title shows. An unplugged disk with a note gets the triangle, the note
// and the trailing word; without one, the cross, title and hint, as the title already says it is
// unplugged. A reachable disk without a notice would still get the unplugged line, hence wanted()
// first.
void ArchiveVolumeBanner::follow() {
  const bool flagged = notice();
  const bool reachable = ar_.isOnline(v_);
  if (flagged) {
    symbol_->set("exclamationmark.triangle.fill", ZV::warning());
  } else {
    symbol_->set("externaldrive.badge.xmark", ZV::inkMuted());
  }
  note_->setText(QString::fromStdString(v_.note));
  title_->setText("Disco desconectado: " + QString::fromStdString(v_.name));
  note_->setVisible(flagged);
  title_->setVisible(!flagged);
  hint_->setVisible(!flagged);
  trailing_->setVisible(flagged && !reachable);
}

void ArchiveVolumeBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::surface1());
}
