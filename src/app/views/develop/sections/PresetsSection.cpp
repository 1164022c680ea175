/*
 * Rebuilds two groups of widgets from the application model: the preset rows in a scroll area and
 * the buttons of the reference sources. Each group has its own signal and its own function, which
 * deletes the old widgets, creates new ones and hides the group when it is empty. Clicks go
 * straight to the model and change nothing here. The scroll area's rounded corners are a mask,
 * which has to be cut again whenever its size may have changed.
 */
#include "views/develop/sections/PresetsSection.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <algorithm>

#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/OverlayScrollBar.h"
#include "views/develop/sections/SectionRows.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"

namespace {

QString count(int64_t n) {
  return QString::fromStdString(ZunCore::Fmt::count(n));
}

}  // namespace

// --- A preset's row ---

PresetRow::PresetRow(ZunCore::Preset preset, QWidget* parent)
    : QAbstractButton(parent), preset_(std::move(preset)) {
  // Reads the member, because the parameter has already been moved from.
  setText(QString::fromStdString(preset_.name));
  setFont(ZV::label());
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  setToolTip(help(preset_));
}

// An empty result means no tag, and paintEvent() then leaves the whole width to the name.
QString PresetRow::tag() const {
  return preset_.source == "Lightroom" ? QString("LR") : QString();
}

QString PresetRow::help(const ZunCore::Preset& preset) {
  if (!preset.lookName) return {};
  return "Look: " + QString::fromStdString(*preset.lookName);
}

QSize PresetRow::sizeHint() const {
  // The tag is not counted here; paintEvent() takes its room from the name, which is elided if it
  // no longer fits.
  return {fontMetrics().horizontalAdvance(text()) + 2 * kPadding, kHeight};
}

void PresetRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Set before anything is drawn, so that the name and the tag fade together while the row is
  // pressed.
  if (isDown()) p.setOpacity(ZVButton::kPressedOpacity);
  QRect inside = rect().adjusted(kPadding, 0, -kPadding, 0);
  const QString mark = tag();
  // The tag goes first because its width decides what is left for the name. In a row 200 wide the
  // inside measures 184; a tag of 12 leaves the name 184 - 12 - 8 = 164.
  if (!mark.isEmpty()) {
    const QFont tagFont = ZV::tag();
    const int width = QFontMetrics(tagFont).horizontalAdvance(mark);
    p.setFont(tagFont);
    p.setPen(ZV::inkFaint());
    p.drawText(inside, Qt::AlignRight | Qt::AlignVCenter, mark);
    inside.setRight(inside.right() - width - kPadding);
  }
  p.setFont(font());
  p.setPen(ZV::ink());
  p.drawText(inside, Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text(), Qt::ElideRight, inside.width()));
}

// --- The section body ---

QString PresetsSection::sourceHelp(const AppModel::ReferenceSource& source) {
  // The sentence carries two counts: withPrint, the photos that are searched, and in brackets
  // total, with its noun given in singular and plural.
  return QString::fromUtf8("Busca las 5 fotos más parecidas entre las ") + count(source.withPrint) +
         QString::fromUtf8(" que reveló ") + QString::fromStdString(source.name) + " (de " +
         QString::fromStdString(ZunCore::Fmt::count(source.total, "importada", "importadas")) +
         ") y aplica el promedio de sus ajustes, sin recorte";
}

PresetsSection::PresetsSection(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
  QVBoxLayout* column = SectionRows::column(this, kSpacing);

  list_ = new QScrollArea(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setAutoFillBackground(true);
  QPalette back = list_->palette();
  back.setColor(QPalette::Window, ZV::surface0());
  back.setColor(QPalette::Base, ZV::surface0());
  list_->setPalette(back);
  list_->viewport()->setPalette(back);
  list_->viewport()->setAutoFillBackground(true);
  auto* rows = new QWidget(list_);
  // Unpainted, so the viewport's surface colour shows through behind the rows.
  rows->setAutoFillBackground(false);
  rowsColumn_ = new QVBoxLayout(rows);
  rowsColumn_->setContentsMargins(0, 0, 0, 0);
  rowsColumn_->setSpacing(0);
  // The stretch goes in first and stays last, because showPresets() inserts the rows before it. It
  // takes any spare height and keeps the rows packed at the top.
  rowsColumn_->addStretch(1);
  list_->setWidget(rows);
  new OverlayScrollBar(list_, Qt::Vertical);
  column->addWidget(list_);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(kRowSpacing);
  save_ = new ZVButton({}, false, this);
  captionLabel(*save_, QString::fromUtf8("Guardar como preset…"));
  previous_ = new ZVButton({}, false, this);
  captionLabel(*previous_, "Igual que la anterior");
  previous_->setToolTip(
      QString::fromUtf8("Pega toda la edición de la foto anterior en la tira (Ctrl+Alt+⇧V)"));
  // Both labels whole at the inspector's width: the buttons may give up some padding.
  for (ZVButton* button : {save_, previous_}) {
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  connect(save_, &ZVButton::clicked, this, [this] { app_.savePreset(); });
  connect(previous_, &ZVButton::clicked, this, [this] { app_.sameAsPrevious(); });

  references_ = new QWidget(this);
  sourcesRow_ = new QHBoxLayout(references_);
  sourcesRow_->setContentsMargins(0, 0, 0, 0);
  sourcesRow_->setSpacing(kRowSpacing);
  sourcesRow_->addWidget(plainLabel("Proponer como", ZV::caption(), ZV::inkFaint(), references_));
  sourcesRow_->addStretch(1);
  column->addWidget(references_);

  connect(&app_, &AppModel::presetsChanged, this, &PresetsSection::showPresets);
  connect(&app_, &AppModel::referenceSourcesChanged, this, &PresetsSection::showSources);
  showPresets();
  showSources();
}

void PresetsSection::showPresets() {
  // Deleting a child widget also removes its item from the layout, so rowsColumn_ is left with the
  // stretch alone and the insert positions below start again at 0.
  for (PresetRow* row : rows_) delete row;
  rows_.clear();
  for (const ZunCore::Preset& preset : app_.presets()) {
    auto* row = new PresetRow(preset, list_->widget());
    // The row's own copy: the model's list may change before the click.
    connect(row, &PresetRow::clicked, this, [this, row] { app_.apply(row->preset()); });
    // rows_ does not hold the new row yet, so its size is the next free position: 0 for the first
    // row, 1 for the second, and in each case just before the stretch.
    rowsColumn_->insertWidget(int(rows_.size()), row);
    rows_.push_back(row);
  }
  // Four presets give 88 pixels; ten would need 220 and stop at 132, the height of six rows, with
  // the rest reached by scrolling.
  list_->setFixedHeight(std::min(int(rows_.size()) * PresetRow::kHeight, kMaxListHeight));
  // An empty list takes no room, not even the column's spacing: the buttons come first.
  list_->setVisible(!rows_.empty());
  // The list's height may have changed without this widget being resized, so resizeEvent() cannot
  // be relied on to renew the mask.
  clipList();
}

void PresetsSection::showSources() {
  for (ZVButton* button : sourceButtons_) delete button;
  sourceButtons_.clear();
  for (const AppModel::ReferenceSource& source : app_.referenceSources()) {
    auto* button = new ZVButton({}, false, references_);
    const QString name = QString::fromStdString(source.name);
    captionLabel(*button, name);
    button->setToolTip(sourceHelp(source));
    // A source without such photos has nothing to search, but its button stays visible so that the
    // tooltip can show the counts.
    button->setEnabled(source.withPrint > 0);
    // The name is captured by value: source refers to an element of the model's list, which may be
    // replaced before the click.
    connect(button, &ZVButton::clicked, this, [this, name] { app_.suggest(name); });
    // After the caption, before the stretch.
    sourcesRow_->insertWidget(int(sourceButtons_.size()) + 1, button);
    sourceButtons_.push_back(button);
  }
  // The "Proponer como" caption is a child of this widget and disappears with the buttons.
  references_->setVisible(!sourceButtons_.empty());
}

void PresetsSection::clipList() {
  QPainterPath shape;
  // The shape is in the list's own coordinates and cuts off the rows and the background alike at
  // the corners.
  shape.addRoundedRect(QRectF(list_->rect()), kRadius, kRadius);
  list_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void PresetsSection::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  clipList();
}
