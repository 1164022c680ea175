/*
 * Builds a two-row strip of custom-painted buttons and ties it to the application model in both
 * directions. Clicks call straight into the model and change nothing in the strip themselves; the
 * model's signals lead back to follow(), which rereads mode, selection, current image and
 * clipboard. The constructor creates the buttons before connecting those signals, because follow()
 * dereferences them all. The model is held by reference, so it has to outlive the footer.
 */
#include "views/SettingsFooter.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/kit/Rule.h"

namespace {

constexpr qreal kLargeRadius = 5;
constexpr qreal kSmallRadius = 4;
constexpr int kLabelPadding = 6;

// The new row belongs to the column once added. Only the last row passes a bottom margin, since
// the gap between rows comes from the column's own spacing.
QHBoxLayout* footerRow(QVBoxLayout* column, int bottom) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(SettingsFooter::kSidePadding, 0, SettingsFooter::kSidePadding, bottom);
  row->setSpacing(SettingsFooter::kSpacing);
  column->addLayout(row);
  return row;
}

}  // namespace

// --- Buttons --------------------------------------------------------------------------------

SettingsFooterButton::SettingsFooterButton(const QString& text, Kind kind, QWidget* parent)
    : QAbstractButton(parent), kind_(kind) {
  setText(text);
  setFont(kind == Kind::large ? ZV::label() : ZV::caption());
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kind == Kind::large ? kLargeHeight : kSmallHeight);
}

QSize SettingsFooterButton::sizeHint() const {
  const int height = kind_ == Kind::large ? kLargeHeight : kSmallHeight;
  return {fontMetrics().horizontalAdvance(text()) + 2 * kLabelPadding, height};
}

// Zero width lets the layout squeeze a button below its label's width; paintEvent() then shortens
// the text with an ellipsis.
QSize SettingsFooterButton::minimumSizeHint() const {
  return {0, sizeHint().height()};
}

// Tests the centre of the pixel against the same rounded shape paintEvent() fills. With radius 5,
// a click at (0, 0) becomes (0.5, 0.5), about 6.4 from the corner's centre at (5, 5), so it
// misses.
bool SettingsFooterButton::hitButton(const QPoint& pos) const {
  const qreal radius = kind_ == Kind::large ? kLargeRadius : kSmallRadius;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  return shape.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void SettingsFooterButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Set before any drawing so that fill and label fade together.
  if (!isEnabled()) p.setOpacity(kDisabledOpacity);
  const bool large = kind_ == Kind::large;
  const qreal radius = large ? kLargeRadius : kSmallRadius;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  p.fillPath(shape, large ? ZV::surface3() : ZV::surface2());
  p.setClipPath(shape);
  p.setPen(large ? ZV::inkStrong() : ZV::ink());
  p.setFont(font());
  const QRect inner = rect().adjusted(kLabelPadding, 0, -kLabelPadding, 0);
  p.drawText(inner, Qt::AlignCenter,
             fontMetrics().elidedText(text(), Qt::ElideRight, inner.width()));
}

// --- The footer -------------------------------------------------------------------------------

SettingsFooter::SettingsFooter(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  column->addWidget(rule(this));

  using Kind = SettingsFooterButton::Kind;
  QHBoxLayout* mode = footerRow(column, 0);
  previous_ = new SettingsFooterButton("Anterior", Kind::large, this);
  previous_->setToolTip(
      "Pone en esta foto los ajustes de la última foto que revelaste ( Ctrl+Alt+⇧V )");
  reset_ = new SettingsFooterButton("Restaurar", Kind::large, this);
  reset_->setToolTip("Borra todos los ajustes de esta foto. Se deshace con Ctrl+Z.");
  // Created without text: follow() writes the title, which depends on the selection count.
  sync_ = new SettingsFooterButton({}, Kind::large, this);
  sync_->setToolTip(
      "Copia los ajustes de la primera foto seleccionada a las demás (reemplaza los que "
      "tuvieran). Seleccioná varias con Ctrl+clic o ⇧ clic.");
  connect(previous_, &QAbstractButton::clicked, this, [this] { app_.sameAsPrevious(); });
  connect(reset_, &QAbstractButton::clicked, this, [this] { app_.resetCurrent(); });
  connect(sync_, &QAbstractButton::clicked, this, [this] { app_.syncSettings(); });
  mode->addWidget(previous_, 1);
  mode->addWidget(reset_, 1);
  mode->addWidget(sync_, 1);

  QHBoxLayout* clipboard = footerRow(column, kBottomPadding);
  copy_ = new SettingsFooterButton("Copiar  Ctrl+C", Kind::small, this);
  paste_ = new SettingsFooterButton("Pegar  Ctrl+V", Kind::small, this);
  connect(copy_, &QAbstractButton::clicked, this, [this] { app_.copyEdit(); });
  // The groups are read at the moment of the click, so a paste uses the model's current choice.
  connect(paste_, &QAbstractButton::clicked, this, [this] { app_.pasteEdit(app_.pasteGroups()); });
  clipboard->addWidget(copy_, 1);
  clipboard->addWidget(paste_, 1);

  // The braced list only compiles while all these signals share one signature, as the loop
  // variable has a single type.
  for (auto signal :
       {&AppModel::modeChanged, &AppModel::selectionChanged, &AppModel::currentChanged,
        &AppModel::imagesChanged, &AppModel::editClipboardChanged, &AppModel::pasteGroupsChanged}) {
    connect(&app_, signal, this, &SettingsFooter::follow);
  }
  // Signals report later changes only; this first call sets the initial visibility, enabled states
  // and sync title.
  follow();
}

// Counts below 2 give the plain title; 3 gives "Sincronizar ajustes (3)".
QString SettingsFooter::syncTitle(int64_t selected) {
  if (selected < 2) return "Sincronizar ajustes";
  return "Sincronizar ajustes (" + QString::number(selected) + ")";
}

void SettingsFooter::follow() {
  const bool develop = app_.mode() == AppModel::Mode::develop;
  // Hidden buttons take no room in the row, so sync fills it alone outside develop mode, while the
  // other two split it evenly in develop.
  previous_->setVisible(develop);
  reset_->setVisible(develop);
  sync_->setVisible(!develop);
  const auto selected = int64_t(app_.selection().size());
  sync_->setText(syncTitle(selected));
  sync_->setEnabled(selected >= 2);
  // Copying takes the current photo's settings: without one there is nothing to copy.
  copy_->setEnabled(app_.currentImage() != nullptr);
  paste_->setEnabled(app_.editClipboard().has_value());
  update();
}

void SettingsFooter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::surface1());
}
