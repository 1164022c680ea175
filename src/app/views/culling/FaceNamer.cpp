/*
 * Builds the small panel in which one face gets its person, and the grid of known people inside
 * it. Both are laid out once in their constructors from the face and the people as they are then;
 * later model changes do not rebuild them. Each action follows one path: a signal calls `name` or
 * `setFace` on the model with the panel's own copy of the face, then `finish` runs the callback
 * that lets the opener close it. The typed text is mirrored into a string the opener owns, which
 * has to outlive the panel.
 */
#include "views/culling/FaceNamer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"

using ZunCore::Face;
using ZunCore::Person;

// --- FlowPeople -----------------------------------------------------------------------------

FlowPeople::FlowPeople(const std::vector<Person>& people, std::function<void(const Person&)> pick,
                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("personas");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  QHBoxLayout* line = nullptr;
  for (const Person& person : people) {
    // A new line starts when there is none or the last one is full, so seven people give lines of
    // 3, 3 and 1. `line` is therefore set before the first button needs it.
    if (rows_.empty() || rows_.back().size() == size_t(kPerRow)) {
      line = new QHBoxLayout;
      line->setSpacing(kSpacing);
      line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      column->addLayout(line);
      rows_.emplace_back();
    }
    auto* button = new ZVButton(QString::fromStdString(person.name), false, this);
    button->setObjectName("persona-" + QString::number(person.id));
    button->setFont(ZV::label());
    // `pick` and the person are captured by value: the click comes long after the constructor's
    // references have ended.
    connect(button, &QAbstractButton::clicked, this, [pick, person] { pick(person); });
    line->addWidget(button);
    rows_.back().push_back(button);
  }
}

// --- FaceNamer ------------------------------------------------------------------------------

FaceNamer::Offers FaceNamer::offers(const Face& face) {
  Offers o;
  // Confirming writes the face's own person back, so it needs one. An "auto" face with a person
  // offers confirm and reject, an "auto" face without one only reject, and an "aceptada" face
  // reject and withdraw.
  o.confirm = (face.state == "posible" || face.state == "auto") && face.personId.has_value();
  o.withdraw = face.state != "auto";
  return o;
}

QString FaceNamer::detail(const Face& face) {
  QString text =
      formatValue("nitidez %.0f", face.nitidez) + formatValue(" · alto %.0f %%", face.alto * 100);
  // A reference face shows no similarity, nor does one whose value is zero or below.
  if (face.sim > 0 && face.state != "ref")
    text += decimalCommaFormat(" · similitud %.2f", face.sim);
  return text;
}

FaceNamer::FaceNamer(AppModel& model, Face face, QString* typed, std::function<void()> done,
                     QWidget* parent)
    : QWidget(parent),
      model_(model),
      face_(std::move(face)),
      typed_(typed),
      done_(std::move(done)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  column->addWidget(plainLabel("¿Quién es?", ZV::heading(), ZV::inkStrong(), this));

  // Without a shared string the field starts empty and what is typed stays in the field alone.
  field_ = new QLineEdit(typed_ ? *typed_ : QString(), this);
  field_->setObjectName("nombre");
  field_->setPlaceholderText("Nombre");
  field_->setFont(ZV::label());
  field_->setFixedWidth(kFieldWidth);
  field_->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 4px; "
              "padding: 1px 4px; selection-background-color: %4; selection-color: %5; }")
          .arg(ZV::surface2().name(), ZV::inkStrong().name(), ZV::lineControl().name(),
               ZV::accent().name(), ZV::onAccent().name()));
  // `textEdited` fires for the user's edits but not for `setText`, so text set by code is not
  // written back to the opener's string.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (typed_) *typed_ = text;
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    // The name is stored before `finish`, whose callback may tear the popover down. The lines
    // after it still use members, so that callback must not delete this widget at once; a deferred
    // delete is fine.
    const std::string name = field_->text().toStdString();
    model_.name(face_, name);
    finish();
    // The keyboard goes back to the keyboard map at once.
    if (model_.hooks().clearFirstResponder) {
      model_.hooks().clearFirstResponder();
    } else if (QWidget* focus = QApplication::focusWidget()) {
      focus->clearFocus();
    }
  });
  column->addWidget(field_);

  if (!model_.people().empty()) {
    column->addWidget(new FlowPeople(
        model_.people(),
        [this](const Person& person) {
          // A picked person goes through the same call as a typed name, by name and not by id.
          model_.name(face_, person.name);
          finish();
        },
        this));
  }

  const Offers o = offers(face_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kButtonSpacing);
  buttons->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto add = [&](const char* name, const QString& title, bool primary,
                 std::optional<int64_t> person, const char* state) {
    auto* button = new ZVButton(title, primary, this);
    button->setObjectName(name);
    button->setFont(ZV::label());
    const std::string s = state;
    // The click captures copies, since `person` and `state` are parameters of `add` and gone by
    // then.
    connect(button, &QAbstractButton::clicked, this, [this, person, s] {
      model_.setFace(face_, person, s);
      finish();
    });
    buttons->addWidget(button);
  };
  // Confirming keeps the person the face has; the other two pass no person and differ only in the
  // state they write.
  if (o.confirm) add("confirmar", "Confirmar", true, face_.personId, "aceptada");
  if (o.reject) add("noEsNadie", "No es nadie / otra", false, std::nullopt, "rechazada");
  if (o.withdraw) add("quitarDecision", "Quitar decisión", false, std::nullopt, "auto");
  column->addLayout(buttons);

  QLabel* caption = plainLabel(detail(face_), ZV::caption(), ZV::inkMuted(), this);
  caption->setObjectName("detalle");
  column->addWidget(caption);
}

void FaceNamer::finish() {
  if (done_) done_();
}

void FaceNamer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::surface3());
}
