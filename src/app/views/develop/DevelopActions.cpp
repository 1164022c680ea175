/*
 * Builds the rows of editing buttons and the popup that picks which setting groups a paste
 * carries. A click goes out to one of the two models, to a callback in the panel's `Actions`, or
 * to the popup. The widgets don't restyle themselves on a click: the models' signals call the
 * follow methods, which read the model again and set texts, checks and enabling. The decisions
 * behind them sit in static functions that depend on their arguments alone, so they can be checked
 * without a window.
 */
#include "views/develop/DevelopActions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVToggle.h"

using ZunCore::EditGroups;

namespace {

constexpr int kPopoverSpacing = 6;

// The row joins the column while still empty, so the column owns it from the start and callers
// only add widgets.
QHBoxLayout* actionsRow(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(DevelopActions::kSpacing);
  column->addLayout(row);
  return row;
}

ZVButton* compactButton(const QString& text, QWidget* parent) {
  auto* button = new ZVButton({}, false, parent);
  captionLabel(*button, text);
  return button;
}

ZVButton* labelButton(const QString& text, bool primary, QWidget* parent) {
  auto* button = new ZVButton(text, primary, parent);
  button->setFont(ZV::label());
  return button;
}

}  // namespace

// --- The paste groups ---------------------------------------------------------------------

PasteGroupsPopover::PasteGroupsPopover(AppModel& app, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), app_(app) {
  // With the width fixed, the word-wrapped note decides the height: 260 less 12 of padding on each
  // side leaves 236 for the contents.
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kPopoverSpacing);

  auto* title = new QLabel("Qué se pega", this);
  title->setFont(ZV::heading());
  QPalette strong = title->palette();
  strong.setColor(QPalette::WindowText, ZV::inkStrong());
  title->setPalette(strong);
  column->addWidget(title);

  for (const auto& [group, label] : EditGroups::labels()) {
    auto* toggle = new ZVToggle(QString::fromStdString(label), this);
    // A plain copy, because the lambda outlives the loop and C++17 can't capture a structured
    // binding.
    const EditGroups g = group;
    // `clicked` and not `toggled`: following the model sets the state without writing back.
    connect(toggle, &ZVToggle::clicked, this, [this, g](bool on) {
      // The paste groups are read at the moment of the click, so changes made elsewhere to other
      // groups are kept.
      app_.setPasteGroups(DevelopActions::switched(app_.pasteGroups(), g, on));
    });
    // Pushed in label order: follow() pairs toggle i with label i, so skipping a label here would
    // shift the later ones.
    toggles_.push_back(toggle);
    column->addWidget(toggle);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(DevelopActions::kSpacing);
  all_ = new ZVButton("Todo", false, this);
  default_ = new ZVButton("Por defecto", false, this);
  // The two presets write only to the model; the toggles move when pasteGroupsChanged comes back.
  connect(all_, &ZVButton::clicked, this, [this] { app_.setPasteGroups(EditGroups::all); });
  connect(default_, &ZVButton::clicked, this,
          [this] { app_.setPasteGroups(EditGroups::defaultGroups); });
  buttons->addWidget(all_);
  buttons->addWidget(default_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  auto* note =
      new QLabel("Por defecto quedan afuera recorte, Upright, capas y borrado de objetos.", this);
  note->setFont(ZV::caption());
  note->setWordWrap(true);
  QPalette muted = note->palette();
  muted.setColor(QPalette::WindowText, ZV::inkMuted());
  note->setPalette(muted);
  column->addWidget(note);

  // The signal reports later changes only, so the first state is read by hand once the toggles
  // exist.
  connect(&app_, &AppModel::pasteGroupsChanged, this, &PasteGroupsPopover::follow);
  follow();
}

void PasteGroupsPopover::follow() {
  const auto& labels = EditGroups::labels();
  for (size_t i = 0; i < toggles_.size() && i < labels.size(); ++i) {
    toggles_[i]->setChecked(DevelopActions::groupOn(app_.pasteGroups(), labels[i].first));
  }
}

void PasteGroupsPopover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::surface1());
}

// --- The section body ---------------------------------------------------------------------

DevelopActions::DevelopActions(AppModel& app, DevelopModel& dev, const Actions* actions,
                               QWidget* parent)
    : QWidget(parent), app_(app), dev_(dev), actions_(actions) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  QHBoxLayout* first = actionsRow(column);
  copy_ = compactButton("Copiar", this);
  paste_ = compactButton("Pegar", this);
  groups_ = compactButton("Grupos…", this);
  // The callbacks are looked up at each click, since they may be filled after this body is built.
  // Both tests are needed: calling an empty std::function throws.
  connect(copy_, &ZVButton::clicked, this, [this] {
    if (actions_ && actions_->copy) actions_->copy();
  });
  connect(paste_, &ZVButton::clicked, this, [this] {
    if (actions_ && actions_->paste) actions_->paste();
  });
  connect(groups_, &ZVButton::clicked, this, &DevelopActions::showGroups);
  first->addWidget(copy_);
  first->addWidget(paste_);
  first->addWidget(groups_);
  first->addStretch(1);

  QHBoxLayout* sync = actionsRow(column);
  // Built without text, like the match and before/after buttons: the follow calls at the end of
  // the constructor give them their labels.
  sync_ = new ZVToggle({}, this);
  sync_->setToolTip(
      "Con varias fotos seleccionadas en la tira (Ctrl o ⇧ clic), cada cambio que hacés acá se "
      "copia a las demás: perfil, balance, tono, presencia, curva, lente, ruido y piel. "
      "Recorte, Upright y capas no.");
  connect(sync_, &ZVToggle::clicked, this, [this](bool on) { app_.setLiveSync(on); });
  sync->addWidget(sync_);
  sync->addStretch(1);

  QHBoxLayout* matching = actionsRow(column);
  match_ = new ZVButton({}, false, this);
  match_->setFont(ZV::caption());
  match_->setToolTip(
      "Ajusta la exposición de las otras fotos seleccionadas para que su luminancia media (zona "
      "central, sin luces recortadas) coincida con la de esta, cada una con su edición.");
  connect(match_, &ZVButton::clicked, this, [this] { app_.matchExposure(); });
  matching->addWidget(match_);
  matching->addStretch(1);

  QHBoxLayout* last = actionsRow(column);
  reset_ = labelButton("Restablecer", false, this);
  before_ = labelButton({}, false, this);
  before_->setToolTip("Tecla \\");
  export_ = labelButton("Exportar JPEG…", true, this);
  connect(reset_, &ZVButton::clicked, this, [this] { dev_.reset(); });
  // Flips the model's value, not the button's text, so it stays right when something else changed
  // the view.
  connect(before_, &ZVButton::clicked, this, [this] { dev_.setShowBefore(!dev_.showBefore()); });
  connect(export_, &ZVButton::clicked, this, [this] { app_.exportCurrentJPEG(); });
  last->addWidget(reset_);
  last->addWidget(before_);
  last->addStretch(1);
  last->addWidget(export_);

  // A new selection moves both the sync count and whether matching is possible, so it reaches two
  // follow methods.
  connect(&app_, &AppModel::selectionChanged, this, &DevelopActions::followSelection);
  connect(&app_, &AppModel::liveSyncChanged, this, &DevelopActions::followSelection);
  connect(&app_, &AppModel::selectionChanged, this, &DevelopActions::followMatching);
  connect(&app_, &AppModel::matchingChanged, this, &DevelopActions::followMatching);
  connect(&dev_, &DevelopModel::showBeforeChanged, this, &DevelopActions::followBefore);
  connect(&app_, &AppModel::editClipboardChanged, this, &DevelopActions::followClipboard);
  followSelection();
  followMatching();
  followBefore();
  followClipboard();
}

// The popup is created on the first press and reused afterwards; it follows the model even while
// hidden, so it needs no update here.
void DevelopActions::showGroups() {
  if (!popover_) popover_ = new PasteGroupsPopover(app_, this);
  // Must come before the placement, which works from the popup's final size.
  popover_->adjustSize();
  const QRect anchor(groups_->mapToGlobal(QPoint(0, 0)), groups_->size());
  const QScreen* screen = groups_->screen();
  popover_->move(
      popoverPlace(anchor, popover_->size(), screen ? screen->availableGeometry() : QRect()));
  popover_->show();
}

// QRect::bottom() is the last row inside the rectangle, hence the + 1. A button at top 100 with
// height 24 has bottom 123, so the popup opens at 123 + 1 + 4 = 128.
QPoint DevelopActions::popoverPlace(const QRect& anchor, const QSize& size, const QRect& screen) {
  QPoint at(anchor.left(), anchor.bottom() + 1 + kPopoverGap);
  // With no known screen there is nothing to test against, so the place under the button stands.
  if (screen.isEmpty()) return at;
  // Low in a tall window there is no room below: above the button instead.
  if (at.y() + size.height() > screen.bottom() + 1) {
    // On a screen of rows 0 to 1079, a 300-high popup under a button at 1000 would end past 1080,
    // so it goes to 1000 - 4 - 300 = 696.
    at.setY(anchor.top() - kPopoverGap - size.height());
  }
  // Then wholly on the screen, its top-left corner first when it is bigger than the screen.
  at.setX(std::max(std::min(at.x(), screen.right() + 1 - size.width()), screen.left()));
  at.setY(std::max(std::min(at.y(), screen.bottom() + 1 - size.height()), screen.top()));
  return at;
}

void DevelopActions::followClipboard() {
  paste_->setEnabled(app_.editClipboard().has_value());
}

void DevelopActions::followSelection() {
  const auto selected = int64_t(app_.selection().size());
  sync_->setText(syncLabel(selected));
  // Set even with fewer than two photos selected: the toggle then shows the stored setting while
  // disabled.
  sync_->setChecked(app_.liveSync());
  sync_->setEnabled(selected >= 2);
  // The label's width changes with the count, so the layout has to ask for the size again.
  sync_->updateGeometry();
}

void DevelopActions::followMatching() {
  match_->setText(matchText(app_.matching()));
  match_->setEnabled(matchEnabled(int64_t(app_.selection().size()), app_.matching()));
  match_->updateGeometry();
}

void DevelopActions::followBefore() {
  before_->setText(beforeAfterText(dev_.showBefore()));
  before_->updateGeometry();
}

// The difference leaves the bits of the group that are missing from the paste set. A group of two
// bits with one present leaves one, so its toggle is off.
bool DevelopActions::groupOn(EditGroups paste, EditGroups group) {
  return (group - paste).empty();
}

// Switching off removes the bits the two sets share, so a partly held group is cleared too.
EditGroups DevelopActions::switched(EditGroups paste, EditGroups group, bool on) {
  if (on) return paste | group;
  if ((paste & group).empty()) return paste;
  return paste - group;
}

int64_t DevelopActions::syncCount(int64_t selected) {
  return selected > 1 ? selected : 1;
}

QString DevelopActions::syncLabel(int64_t selected) {
  return "Sincronizar en vivo con la selección (" + QString::number(syncCount(selected)) + ")";
}

// An engaged `matching` means a run is in progress, which keeps a second one from being started
// with the button.
bool DevelopActions::matchEnabled(int64_t selected, const std::optional<Progress>& matching) {
  return selected >= 2 && !matching;
}

QString DevelopActions::matchText(const std::optional<Progress>& matching) {
  if (!matching) return "Igualar exposición a esta foto";
  return "Igualando " + QString::number(matching->done) + " / " + QString::number(matching->total);
}

// Names the view a click leads to, not the one on show.
QString DevelopActions::beforeAfterText(bool showBefore) {
  return showBefore ? "Después" : "Antes";
}
