/*
 * Drives the face workflow in the sidebar: starting detection, naming people and filtering by
 * them. Data flows one way: read collects a View from the model, and present sets the widgets from
 * that View alone. The user's actions change the model, whose signals lead to refresh and so to a
 * fresh read and present. Person rows are matched to people by the id in their object name and are
 * kept as long as the ids and their order stay the same.
 */
#include "views/culling/SidebarPeopleSection.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "theme/ZV.h"
#include "views/culling/LeftPanel.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVToggle.h"

namespace {

// Plain digits without grouping, whatever the locale: 12345 gives "12345".
QString digits(int64_t n) {
  return QString::number(qlonglong(n));
}

// Spaces and tabs only: a name may hold other white space the photographer meant.
QString trimmedName(const QString& text) {
  // For a tab, a space, "Ana" and a space, `from` stops at 2 and `to` at 5, which leaves "Ana". In
  // a blank text the first loop runs to the end, the second has nothing left to do, and the result
  // is empty.
  qsizetype from = 0, to = text.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  return text.mid(from, to - from);
}

// The layout makes `box` the parent of `child`, whatever its parent was before. present relies on
// this when it hides a switch together with its margins through parentWidget().
QWidget* padded(QWidget* parent, QWidget* child, QMargins margins) {
  auto* box = new QWidget(parent);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(margins);
  line->setSpacing(0);
  line->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
  line->addStretch(1);
  return box;
}

}  // namespace

// Of 100 photos, 97 done gives "Detectar caras (faltan 3)", 99 gives "(falta 1)" and 100 gives
// "Caras detectadas ✓" on a disabled button. With no photos at all the text is "Detectar caras",
// but the button is disabled because 0 < 0 is false. A running detection decides the text and
// disables the button whatever the counts; `primary` depends on `done` alone.
SidebarPeopleSection::Detect SidebarPeopleSection::detect(int64_t done, int64_t total,
                                                          bool running) {
  Detect d;
  d.primary = done == 0;
  d.enabled = !running && done < total;
  if (running) {
    d.label = "Detectando…";
  } else if (done == 0) {
    d.label = "Detectar caras";
  } else if (done < total) {
    const int64_t left = total - done;
    d.label = "Detectar caras (" + QString(left == 1 ? "falta " : "faltan ") + digits(left) + ")";
  } else {
    d.label = "Caras detectadas ✓";
  }
  return d;
}

// The possible part is left out at 0, so 0 sure and 2 possible read "0 +2?".
QString SidebarPeopleSection::countText(int sure, int possible) {
  return digits(sure) + (possible >= 1 ? " +" + digits(possible) + "?" : QString());
}

// Each number picks its own singular or plural: 1 and 2 give "1 foto segura, 2 posibles".
QString SidebarPeopleSection::countHelp(int sure, int possible) {
  return digits(sure) + (sure == 1 ? " foto segura, " : " fotos seguras, ") + digits(possible) +
         (possible == 1 ? " posible" : " posibles");
}

// Without faces the next step is to start detection; with at least one it is to name somebody.
// present sets this text on each call but shows it just while there are no people.
QString SidebarPeopleSection::hint(size_t faces) {
  if (faces == 0) {
    return "La detección no corre sola: apretá Detectar caras cuando la necesites.";
  }
  return digits(int64_t(faces)) + (faces == 1 ? " cara detectada" : " caras detectadas") +
         ", ninguna persona todavía. En la lupa, tocá una cara y ponele "
         "nombre; el resto se asigna solo.";
}

SidebarPeopleSection::SidebarPeopleSection(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("personas");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, kPadding, 0, kPadding);
  column->setSpacing(0);

  auto* detectRow = new QWidget(this);
  auto* detectLine = new QHBoxLayout(detectRow);
  detectLine->setContentsMargins(kInset, 6, kInset, 6);
  detectLine->setSpacing(kRowSpacing);
  detect_ = new ZVButton(QString(), true, detectRow);
  detect_->setObjectName("detectar");
  detect_->setFont(ZV::caption());
  connect(detect_, &QAbstractButton::clicked, this, [this] { model_.runFaceDetection(); });
  detectLine->addWidget(detect_);
  detectLine->addStretch(1);
  progress_ = plainLabel(QString(), ZV::value(), ZV::inkMuted(), detectRow);
  progress_->setObjectName("progreso");
  detectLine->addWidget(progress_);
  column->addWidget(detectRow);

  hint_ = plainLabel(QString(), ZV::caption(), ZV::inkMuted(), this);
  hint_->setObjectName("pista");
  hint_->setWordWrap(true);
  hint_->setContentsMargins(kInset, kInset, kInset, kInset);
  hint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  column->addWidget(hint_);

  sessionRow_ = new QWidget(this);
  auto* sessionLine = new QHBoxLayout(sessionRow_);
  sessionLine->setContentsMargins(kInset, 0, kInset, 6);
  sessionLine->setSpacing(kRowSpacing);
  name_ = new QLineEdit(sessionRow_);
  name_->setObjectName("sesionPersona");
  name_->setPlaceholderText("Sesión de una persona: nombre");
  name_->setFont(ZV::label());
  name_->setFixedHeight(kFieldHeight);
  name_->setFrame(false);
  name_->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; border: none; border-radius: 4px; "
              "padding: 0 6px; selection-background-color: %3; selection-color: %4; }")
          .arg(ZV::surface2().name(), ZV::inkStrong().name(), ZV::accent().name(),
               ZV::onAccent().name()));
  // Return names also with a blank field: the model ignores a blank name.
  connect(name_, &QLineEdit::returnPressed, this, &SidebarPeopleSection::nameMain);
  // The slot uses `nameButton_`, which is created a few lines further down, so the field's text
  // must not change before then. The button starts disabled by hand, because an empty new field
  // emits no textChanged.
  connect(name_, &QLineEdit::textChanged, this,
          [this](const QString& text) { nameButton_->setEnabled(!trimmedName(text).isEmpty()); });
  sessionLine->addWidget(name_, 1);
  nameButton_ = new ZVButton("Nombrar", true, sessionRow_);
  nameButton_->setObjectName("nombrar");
  nameButton_->setFont(ZV::caption());
  nameButton_->setEnabled(false);
  connect(nameButton_, &QAbstractButton::clicked, this, &SidebarPeopleSection::nameMain);
  sessionLine->addWidget(nameButton_);
  column->addWidget(sessionRow_);

  // The count of 0 is a placeholder: the refresh at the end of the constructor sets the real total
  // and whether the row is on.
  all_ = LeftPanel::row(
      "Todas", 0, true,
      [this] {
        // Clears just the person, so stars, labels and the other limits of the filter stay.
        Filter f = model_.filter();
        f.person.reset();
        model_.setFilter(f);
      },
      this);
  all_->setObjectName("todas");
  column->addWidget(all_);

  rows_ = new QWidget(this);
  auto* rowsColumn = new QVBoxLayout(rows_);
  rowsColumn->setContentsMargins(0, 0, 0, 0);
  rowsColumn->setSpacing(0);
  column->addWidget(rows_);

  includePossible_ = new ZVToggle("Incluir posibles en el filtro", this);
  includePossible_->setObjectName("incluirPosibles");
  connect(includePossible_, &QAbstractButton::clicked, this, [this](bool on) {
    Filter f = model_.filter();
    f.includePossible = on;
    model_.setFilter(f);
  });
  column->addWidget(padded(this, includePossible_, QMargins(kInset, 4, kInset, 4)));

  showFaces_ = new ZVToggle("Mostrar caras en la lupa (N)", this);
  showFaces_->setObjectName("mostrarCaras");
  connect(showFaces_, &QAbstractButton::clicked, this,
          [this](bool on) { model_.setShowFaces(on); });
  column->addWidget(padded(this, showFaces_, QMargins(kInset, 0, kInset, 4)));

  // One loop can connect these signals because they share one member pointer type. A signal with
  // other parameters needs its own connect. Each one leads to a complete new read, so no slot has
  // to know which part changed.
  for (const auto signal :
       {&AppModel::imagesChanged, &AppModel::facesByPathChanged, &AppModel::peopleChanged,
        &AppModel::facesProgressChanged, &AppModel::filterChanged, &AppModel::showFacesChanged}) {
    connect(&model_, signal, this, &SidebarPeopleSection::refresh);
  }
  refresh();
}

SidebarPeopleSection::View SidebarPeopleSection::read() const {
  View v;
  v.done = model_.facesDoneCount();
  v.total = int64_t(model_.images().size());
  v.running = model_.faceDetectionRunning();
  v.progress = model_.facesProgress();
  // Adds up the faces over the photos: two photos with 3 and 1 faces give 4.
  for (const auto& [path, faces] : model_.facesByPath()) v.faces += faces.size();
  const auto counts = model_.personCounts();
  for (const ZunCore::Person& person : model_.people()) {
    // A person without an entry in the counts still gets a row, with 0 sure and 0 possible.
    const auto it = counts.find(person.id);
    const auto [sure, possible] = it == counts.end() ? std::pair(0, 0) : it->second;
    v.people.push_back({person.id, QString::fromStdString(person.name), sure, possible});
  }
  v.person = model_.filter().person;
  v.includePossible = model_.filter().includePossible;
  v.showFaces = model_.showFaces();
  return v;
}

void SidebarPeopleSection::refresh() {
  present(read());
}

void SidebarPeopleSection::present(const View& view) {
  // Kept for shown(), which returns the View presented last.
  view_ = view;
  const Detect d = detect(view.done, view.total, view.running);
  detect_->setText(d.label);
  detect_->setPrimary(d.primary);
  detect_->setEnabled(d.enabled);
  // The new text may need another width, so the layout is told to ask for the size hint again.
  detect_->updateGeometry();
  progress_->setVisible(view.progress.has_value());
  if (view.progress) {
    progress_->setText(digits(view.progress->done) + " / " + digits(view.progress->total));
  }

  // While nobody is named, the hint takes the place of the person rows and of the switch for
  // possible faces. The naming field also needs at least one detected face.
  const bool nobody = view.people.empty();
  hint_->setVisible(nobody);
  hint_->setText(hint(view.faces));
  sessionRow_->setVisible(nobody && view.faces >= 1);

  LeftPanel::setRow(all_, "Todas", view.total, !view.person.has_value());

  // The rows are made again only when the people change; counts and the filter are set in
  // place.
  bool same = personRows_.size() == view.people.size();
  for (size_t i = 0; same && i < personRows_.size(); ++i) {
    // Ids are compared position by position, so people 1, 2 becoming 2, 1 rebuilds the rows, while
    // a new name for person 1 does not. A click on a row comes back here through the filter's
    // change signal; as the ids are the same then, the clicked row is not deleted while its own
    // handler runs.
    same = personRows_[i]->objectName() == "persona-" + QString::number(view.people[i].id);
  }
  if (!same) {
    // Deleting a row also takes it out of its parent and the layout. The vector is cleared next,
    // because its pointers are dangling from here on.
    for (SidebarRow* row : personRows_) delete row;
    personRows_.clear();
    for (const PersonRow& person : view.people) {
      // Copied for the click handler, which outlives both `person` and `view`.
      const int64_t id = person.id;
      SidebarRow* row = LeftPanel::row(
          person.name, 0, false,
          [this, id] {
            Filter f = model_.filter();
            // With person 7 chosen, a click on 7 clears the person and a click on 4 switches to 4.
            if (f.person == id) {
              f.person.reset();
            } else {
              f.person = id;
            }
            model_.setFilter(f);
          },
          rows_);
      row->setObjectName("persona-" + QString::number(id));
      rows_->layout()->addWidget(row);
      personRows_.push_back(row);
    }
  }
  for (size_t i = 0; i < personRows_.size(); ++i) {
    // At this point both vectors have the same length and order, either because the check above
    // held or because the rows were just made from `view.people`.
    const PersonRow& person = view.people[i];
    SidebarRow* row = personRows_[i];
    // An unset person in the filter equals no id, so then no person row is on.
    const bool on = view.person == person.id;
    row->setTitle(person.name);
    row->setCount(countText(person.sure, person.possible));
    // A person with possible faces but no sure one stands out in the warning colour.
    row->setCountColour(person.sure > 0 ? ZV::inkMuted() : ZV::warning());
    row->setOn(on);
    row->setTitleColour(on ? ZV::inkStrong() : ZV::ink());
    row->setToolTip(countHelp(person.sure, person.possible));
  }
  rows_->setVisible(!nobody);

  // Hides the box made by padded and not just the switch, so its margins take no room either.
  includePossible_->parentWidget()->setVisible(!nobody);
  includePossible_->setChecked(view.includePossible);
  showFaces_->setChecked(view.showFaces);
}

// Reached from Return and from the button. It passes the text as typed; trimming serves just to
// decide whether the button is enabled.
void SidebarPeopleSection::nameMain() {
  model_.nameMainFace(name_->text().toStdString());
  // The keyboard goes back to the keyboard map; the field keeps its text.
  if (model_.hooks().clearFirstResponder) {
    model_.hooks().clearFirstResponder();
  } else if (QWidget* focus = QApplication::focusWidget()) {
    focus->clearFocus();
  }
}
