/*
 * Builds the sidebar's filter controls and keeps them in step with the model. A click on a star
 * chip, a label circle or one of the first two switches copies the model's filter, changes one
 * field and assigns the copy back; stack folding goes through a setter of its own. The model's
 * change signals lead to refresh, which sets the controls again from the model's state. refresh
 * finds chips and circles by object name, so its names and ranges must match those of the
 * constructor.
 */
#include "views/culling/SidebarFilterSection.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <functional>
#include <string>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/kit/ZVToggle.h"

namespace {

// Each value is the label stored in the filter, the key into the colour and name tables and the
// end of the circle's object name. The order is that of the circles from left to right.
const char* const kLabels[] = {"Red", "Yellow", "Green", "Blue", "Purple"};

// A button that draws itself from the state the section gives it. It never takes the
// keyboard, so keys keep reaching the model's keyboard map. It is `size` wide, or as narrow
// as `least` where the column has less room.
class PaintedButton : public QAbstractButton {
 public:
  using Paint = std::function<void(QPainter&, const PaintedButton&)>;

  // With `least` at 0 the minimum width equals the maximum, so the button keeps one width, as the
  // circles do. A chip passes a smaller `least` and may shrink down to it. The height is fixed in
  // both cases.
  PaintedButton(const QString& name, QSize size, Paint paint, QWidget* parent, int least = 0)
      : QAbstractButton(parent),
        hint_(size),
        least_(least > 0 ? least : size.width()),
        paint_(std::move(paint)) {
    setObjectName(name);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(size.height());
    setMinimumWidth(least_);
    setMaximumWidth(size.width());
    setProperty("on", false);
  }

  bool on() const { return on_; }
  // Returns early when nothing changes, so a refresh repaints just the buttons whose state
  // differs.
  void setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    setProperty("on", on);  // readable by tests and tours without the class
    update();
  }

  QSize sizeHint() const override { return hint_; }
  QSize minimumSizeHint() const override { return {least_, hint_.height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The callback gets the button itself, so it reads the state and the current size at paint
    // time, which matters for a chip that has shrunk.
    paint_(p, *this);
  }

 private:
  QSize hint_;
  int least_;
  Paint paint_;
  bool on_ = false;
};

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(ZV::label());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ZV::ink());
  label->setPalette(palette);
  return label;
}

// 0 means no limit and reads "todas"; 3 reads "≥3★".
QString chipText(int n) {
  return n == 0 ? QStringLiteral("todas") : QStringLiteral("≥%1★").arg(n);
}

}  // namespace

// Stacks of 3 and 5 photos give 2 + 4 = 6. An entry of size 1 adds nothing, and an empty map gives
// 0.
int SidebarFilterSection::hiddenByStacks(const AppModel& model) {
  int hidden = 0;
  for (const auto& [head, size] : model.stackSize()) hidden += size - 1;
  return hidden;
}

SidebarFilterSection::SidebarFilterSection(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("filtro");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  // Every control edits a copy of the filter and hands it back in one assignment.
  const auto edit = [this](const std::function<void(Filter&)>& change) {
    // Holds `change` by value, because the click comes after the constructor has returned. The
    // filter is read at the click, so changes made elsewhere since then are kept.
    return [this, change] {
      Filter next = model_.filter();
      change(next);
      model_.setFilter(next);
    };
  };

  column->addWidget(caption("Estrellas", this), 0, Qt::AlignLeft);

  // The chips give up their padding before they would widen the column (the tag font's
  // stars and signs are wider on some systems).
  auto* chips = new QWidget(this);
  auto* chipRow = new QHBoxLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(kChipSpacing);
  const QFontMetrics tag(ZV::tag());
  for (int n = 0; n <= 5; ++n) {
    const QString text = chipText(n);
    // A text 30 pixels wide gives a chip of 2 * 6 + 30 = 42 that may shrink to 32, which leaves
    // one pixel on either side of the text.
    auto* chip = new PaintedButton(
        "stars" + QString::number(n),
        QSize(2 * kChipPadding + tag.horizontalAdvance(text), kChipHeight),
        [text](QPainter& p, const PaintedButton& b) {
          QPainterPath shape;
          shape.addRoundedRect(QRectF(b.rect()), 3, 3);
          p.fillPath(shape, b.on() ? ZV::surface3() : ZV::surface2());
          p.setFont(ZV::tag());
          p.setPen(b.on() ? ZV::inkStrong() : ZV::inkMuted());
          p.drawText(b.rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
        },
        chips, tag.horizontalAdvance(text) + 2);
    chip->setText(text);
    // The chip already chosen stays chosen: "todas" is the way back to no limit.
    connect(chip, &QAbstractButton::clicked, this, edit([n](Filter& f) { f.minStars = n; }));
    chipRow->addWidget(chip);
  }
  chipRow->addStretch(1);
  column->addWidget(chips);

  picksOnly_ = new ZVToggle("Solo elegidas (P)", this);
  picksOnly_->setObjectName("picksOnly");
  // `edit` returns a function, so the extra call at the end runs it at once with the new state. Qt
  // does not emit `clicked` for setChecked, so refresh does not start another edit.
  connect(picksOnly_, &QAbstractButton::clicked, this,
          [this, edit](bool on) { edit([on](Filter& f) { f.picksOnly = on; })(); });
  column->addWidget(picksOnly_, 0, Qt::AlignLeft);

  hideRejected_ = new ZVToggle("Ocultar rechazadas (X)", this);
  hideRejected_->setObjectName("hideRejected");
  connect(hideRejected_, &QAbstractButton::clicked, this,
          [this, edit](bool on) { edit([on](Filter& f) { f.hideRejected = on; })(); });
  column->addWidget(hideRejected_, 0, Qt::AlignLeft);

  collapseStacks_ = new ZVToggle(QString(), this);
  collapseStacks_->setObjectName("collapseStacks");
  // The model's setter re-applies the filter itself.
  connect(collapseStacks_, &QAbstractButton::clicked, this,
          [this](bool on) { model_.setCollapseStacks(on); });
  column->addWidget(collapseStacks_, 0, Qt::AlignLeft);

  auto* labels = new QWidget(this);
  auto* labelRow = new QHBoxLayout(labels);
  labelRow->setContentsMargins(0, 0, 0, 0);
  labelRow->setSpacing(6);
  labelRow->addWidget(caption("Etiqueta", labels));
  labelRow->addStretch(1);
  for (const char* value : kLabels) {
    const std::string v = value;
    // The colour and the tooltip are both looked up with at(), so a value added to kLabels needs
    // an entry in labelColors and in labelNames.
    const QColor colour = ZV::labelColors().at(v);
    auto* circle = new PaintedButton(
        QString("label-") + value, QSize(kCircleFrame, kCircleFrame),
        [colour](QPainter& p, const PaintedButton& b) {
          const QPointF c = QRectF(b.rect()).center();
          // The radius is 5 in a frame of 18, so the ring's line, 1.5 wide, ends 5.75 from the
          // centre and stays inside the 9 available.
          const qreal r = kCircle / 2.0;
          p.setPen(Qt::NoPen);
          p.setBrush(colour);
          p.drawEllipse(c, r, r);
          if (b.on()) {
            // The ring is the same circle stroked, half inside and half outside it.
            p.setPen(QPen(ZV::inkStrong(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, r, r);
          }
        },
        labels);
    circle->setToolTip(ZV::labelNames().at(v));
    connect(circle, &QAbstractButton::clicked, this, edit([v](Filter& f) {
              // A click on the chosen label clears it: with "Red" set, "Red" goes back to no label
              // filter, while "Blue" replaces it.
              if (f.label == v) {
                f.label.reset();
              } else {
                f.label = v;
              }
            }));
    labelRow->addWidget(circle);
  }
  column->addWidget(labels);

  connect(&model_, &AppModel::filterChanged, this, &SidebarFilterSection::refresh);
  connect(&model_, &AppModel::collapseStacksChanged, this, &SidebarFilterSection::refresh);
  connect(&model_, &AppModel::stackSizeChanged, this, &SidebarFilterSection::refresh);
  // Comes last, because refresh uses the toggles and looks up the chips and circles made above.
  refresh();
}

void SidebarFilterSection::refresh() {
  const Filter& f = model_.filter();
  for (int n = 0; n <= 5; ++n) {
    if (auto* chip = findChild<PaintedButton*>("stars" + QString::number(n))) {
      // One pass turns the former chip off and the new one on, since `minStars` can equal just one
      // n.
      chip->setOn(f.minStars == n);
    }
  }
  picksOnly_->setChecked(f.picksOnly);
  hideRejected_->setChecked(f.hideRejected);
  collapseStacks_->setChecked(model_.collapseStacks());
  collapseStacks_->setText("Plegar ráfagas (" + QString::number(hiddenByStacks(model_)) +
                           " ocultas)");
  for (const char* value : kLabels) {
    if (auto* circle = findChild<PaintedButton*>(QString("label-") + value)) {
      // An unset label differs from each value, so no circle has a ring then.
      circle->setOn(f.label == value);
    }
  }
}
