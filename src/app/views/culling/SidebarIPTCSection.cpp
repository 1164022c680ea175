/*
 * Lets the user edit the session's IPTC template, one text field per entry of a table. Each
 * keystroke copies the model's template, changes the member tied to that field and hands the copy
 * back; Return asks the model to save, and the button asks it to apply the template to all photos.
 * When the model reports a change, refresh writes the template's values into the fields. Fields
 * and table entries are matched by index, so both must keep the same order.
 */
#include "views/culling/SidebarIPTCSection.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"

namespace {

// The pointer to member says which string of the template a line edits, so one loop builds the
// lines and another refreshes them without a case per field.
struct Entry {
  const char* label;
  std::string ZunCore::IPTCTemplate::*field;
};

// The position here is also the index into `fields_`, and the label doubles as the field's object
// name. Reordering entries moves the lines; renaming one changes the name the field is found by.
const Entry kEntries[] = {
    {"Autor", &ZunCore::IPTCTemplate::creator}, {"Copyright", &ZunCore::IPTCTemplate::copyright},
    {"Ciudad", &ZunCore::IPTCTemplate::city},   {"País", &ZunCore::IPTCTemplate::country},
    {"Evento", &ZunCore::IPTCTemplate::event},
};

}  // namespace

SidebarIPTCSection::SidebarIPTCSection(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("iptc");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  const QString fieldStyle =
      QString(
          "QLineEdit { background: %1; color: %2; border: none; border-radius: 4px; "
          "padding: 0 6px; selection-background-color: %3; selection-color: %4; }")
          .arg(ZV::surface2().name(), ZV::inkStrong().name(), ZV::accent().name(),
               ZV::onAccent().name());
  for (const Entry& entry : kEntries) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    QLabel* label = plainLabel(entry.label, ZV::caption(), ZV::inkMuted(), row);
    label->setFixedWidth(kLabelWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->addWidget(label);

    auto* field = new QLineEdit(row);
    field->setObjectName(entry.label);
    field->setFont(ZV::label());
    field->setFixedHeight(kFieldHeight);
    field->setFrame(false);
    field->setStyleSheet(fieldStyle);
    // Copied out so that the slot holds the pointer to member itself and does not depend on the
    // loop's variable.
    const auto member = entry.field;
    // Only what the user types goes to the model; the text set from the model does not
    // come back as an edit.
    connect(field, &QLineEdit::textEdited, this, [this, member](const QString& typed) {
      ZunCore::IPTCTemplate next = model_.sessionIPTC();
      next.*member = typed.toStdString();
      model_.setSessionIPTC(next);
    });
    connect(field, &QLineEdit::returnPressed, this, [this] {
      model_.saveIPTC();
      // The keyboard goes back to the keyboard map at once.
      if (model_.hooks().clearFirstResponder) {
        model_.hooks().clearFirstResponder();
      } else if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
      }
    });
    line->addWidget(field, 1);
    column->addWidget(row);
    fields_.push_back(field);
  }

  auto* buttons = new QWidget(this);
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 4, 0, 0);
  auto* writeAll = new ZVButton("Escribir en todas las fotos", false, buttons);
  writeAll->setObjectName("escribirTodas");
  writeAll->setFont(ZV::caption());
  connect(writeAll, &QAbstractButton::clicked, this, [this] { model_.applyIPTCToAll(); });
  buttonRow->addWidget(writeAll);
  buttonRow->addStretch(1);
  column->addWidget(buttons);

  QLabel* note = plainLabel(
      "Se escribe en los sidecars (dc:creator, dc:rights, ciudad, país, evento). Las fotos "
      "que marques de acá en más lo llevan solas.",
      ZV::caption(), ZV::inkFaint(), this);
  note->setObjectName("nota");
  note->setWordWrap(true);
  column->addWidget(note);

  connect(&model_, &AppModel::sessionIPTCChanged, this, &SidebarIPTCSection::refresh);
  refresh();
}

void SidebarIPTCSection::refresh() {
  const ZunCore::IPTCTemplate& iptc = model_.sessionIPTC();
  // `fields_` was filled in the order of kEntries, so field i shows the member of entry i: field 2
  // is "Ciudad" and shows `city`.
  for (size_t i = 0; i < fields_.size(); ++i) {
    const QString value = QString::fromStdString(iptc.*(kEntries[i].field));
    // The field being typed in already holds the value; setting it again would move the
    // cursor to the end.
    if (fields_[i]->text() != value) fields_[i]->setText(value);
  }
}
