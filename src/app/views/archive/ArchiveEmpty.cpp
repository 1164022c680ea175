#include "views/archive/ArchiveEmpty.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "archive/ArchiveModel.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"

ArchiveEmpty::ArchiveEmpty(ArchiveModel& ar, QWidget* parent)
    : QWidget(parent),
      ar_(ar),
      title_(plainLabel("El archivo está vacío", ZV::display(), ZV::inkStrong(), this)),
      message_(plainLabel("Catalogá un disco o archivá un trabajo para buscar tus fotos sin tener "
                          "el disco enchufado.",
                          ZV::body(), ZV::inkMuted(), this)),
      catalog_(new ZVButton("Catalogar un disco…", true, this)) {
  setObjectName("archivoVacio");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  title_->setAlignment(Qt::AlignCenter);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  catalog_->setFont(ZV::label());
  connect(catalog_, &ZVButton::clicked, this, [this] { ar_.catalogDisk(); });
  // An archive that did not open is not an empty one: its disks still hold its copies, and
  // nothing is catalogued, archived or freed until it can be read.
  if (!ar_.db()) {
    std::string why = ar_.guardKnown().missing;
    while (!why.empty() && why.back() == '.') why.pop_back();
    title_->setText("No se pudo leer el archivo");
    message_->setText(QString::fromStdString(why) +
                      ". Hasta poder leerlo no se cataloga, no se archiva ni se libera nada.");
    catalog_->hide();
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 0);
  column->setSpacing(kSpacing);
  column->addStretch(1);
  column->addWidget(title_, 0, Qt::AlignHCenter);
  column->addWidget(message_, 0, Qt::AlignHCenter);
  column->addWidget(catalog_, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void ArchiveEmpty::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The message wraps at its measure, or at the column when that is narrower, and is always as
  // tall as its lines: a wrapped label would otherwise take the width of its own liking.
  const int margins = layout()->contentsMargins().left() + layout()->contentsMargins().right();
  const int w = std::max(1, std::min(kTextWidth, width() - margins));
  message_->setFixedSize(w, message_->heightForWidth(w));
}
