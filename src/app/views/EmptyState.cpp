/*
 * Stacks two labels and a button in the middle of a painted canvas; a click on the button goes
 * straight to the model's `chooseFolder`.
 */
#include "views/EmptyState.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/kit/ZVButton.h"

namespace {

// Colours the label through its own palette, so neither its parent nor the other label is
// affected.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Otherwise QLabel guesses the format and could read text with tags as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

EmptyState::EmptyState(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      title_(textLabel(QStringLiteral("Sin fotos abiertas"), ZV::display(), ZV::inkStrong(), this)),
      message_(textLabel(QStringLiteral("Abrí la carpeta de una sesión para empezar a elegir."),
                         ZV::body(), ZV::inkMuted(), this)),
      // The key only names the menu command's shortcut; the button itself has none.
      open_(new ZVButton(QStringLiteral("Abrir carpeta…  Ctrl+O"), true, this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  open_->setFont(ZV::label());
  connect(open_, &ZVButton::clicked, this, [this] { model_.chooseFolder(); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  // Equal stretches here and after the button share the spare height, which keeps the group
  // centred at any size.
  column->addStretch(1);
  column->addWidget(title_, 0, Qt::AlignHCenter);
  column->addWidget(message_, 0, Qt::AlignHCenter);
  column->addWidget(open_, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void EmptyState::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills the whole widget on every paint, since nothing sets an automatic background for it.
  p.fillRect(rect(), ZV::canvasIron());
}
