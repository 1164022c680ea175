/*
 * Compares the measured skin of the photo with a target hue and offers sliders to correct it. The
 * model's reading and settings meet in showReading, which fills the text rows or shows a message
 * instead, then updates the sliders. A slider's move goes to the model as a whole changed copy of
 * the settings, and editChanged leads back into showReading. The header's buttons are built apart
 * from the body and follow the model through connections of their own.
 */
#include "views/develop/sections/SkinSection.h"

#include <QBoxLayout>
#include <QLabel>
#include <cmath>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"

namespace {

// Coverage must be above this to count as skin; exactly 0.002 still means none. The body and the
// header's buttons test the same limit, so they agree.
constexpr double kSkinFound = 0.002;

void paintLabel(QLabel& label, const QColor& colour) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, colour);
  label.setPalette(palette);
}

// The sliders, in order: label, the Edit field, range and format.
struct SkinSliderEntry {
  const char* label;
  // A pointer to member lets one loop build, write and refresh every slider without a case for
  // each.
  double ZunCore::Edit::*field;
  double lo, hi;
  const char* format;  // null: the slider's own
};
// The position here is also the index into `sliders_`, in the constructor and in showReading
// alike.
constexpr std::array<SkinSliderEntry, 4> kSkinSliders{{
    {"Objetivo (matiz)", &ZunCore::Edit::skinTarget, 20, 90, "%.0f°"},
    {"Corregir piel (cantidad)", &ZunCore::Edit::skinAmount, 0, 100, "%.0f %%"},
    {"Uniformidad", &ZunCore::Edit::skinUniformity, 0, 100, "%.0f %%"},
    {"Croma de piel", &ZunCore::Edit::skinChroma, -100, 100, nullptr},
}};

}  // namespace

// Measures the short way round the hue circle. Hue 350 against target 20 gives x = 330, which
// rounds to one full turn, so d = 330 - 360 = -30: towards red, not 330 towards yellow.
SkinSection::Deviation SkinSection::deviation(double hue, double target) {
  const double x = hue - target;
  const double d = x - std::round(x / 360) * 360;
  // The wording changes at 1.5° but `onTarget` at 3°, so d = 2 reads "hacia amarillo" and still
  // counts as on target.
  const QString word = std::abs(d) < 1.5 ? "en la línea"
                       : d > 0           ? "hacia amarillo"
                                         : "hacia rojo/magenta";
  return {formatValue("%+.0f°", d) + " " + word, std::abs(d) < 3};
}

std::array<SkinSection::Row, 4> SkinSection::rows(const ZunCore::Skin::Reading& reading,
                                                  double target) {
  const Deviation off = deviation(reading.hue, target);
  return {{
      {"Matiz medio", formatValue("%.0f°", reading.hue), ZV::inkStrong()},
      {"Desvío del objetivo", off.text, off.onTarget ? ZV::success() : ZV::warning()},
      {"Dispersión", formatValue("±%.0f°", reading.hueStd), ZV::ink()},
      {"Croma medio", decimalCommaFormat("%.3f", reading.chroma), ZV::ink()},
  }};
}

SkinSection::SkinSection(DevelopModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  rowsBlock_ = new QWidget(this);
  auto* rowsColumn = new QVBoxLayout(rowsBlock_);
  rowsColumn->setContentsMargins(0, 0, 0, 0);
  rowsColumn->setSpacing(6);
  // Only the labels and starting colours are taken from this empty reading. The 55 can affect no
  // more than the deviation's first colour, which showReading repaints whenever the rows are
  // shown.
  const auto empty = rows({}, 55);
  for (size_t i = 0; i < empty.size(); ++i) {
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    line->addWidget(plainLabel(empty[i].label, ZV::caption(), ZV::inkMuted(), rowsBlock_), 0,
                    Qt::AlignVCenter);
    line->addStretch(1);
    values_[i] = plainLabel({}, ZV::value(), empty[i].colour, rowsBlock_);
    line->addWidget(values_[i], 0, Qt::AlignVCenter);
    rowsColumn->addLayout(line);
  }
  column->addWidget(rowsBlock_);

  message_ = plainLabel("No encontré personas con piel visible en esta foto.", ZV::caption(),
                        ZV::inkFaint(), this);
  message_->setWordWrap(true);
  column->addWidget(message_);

  for (size_t i = 0; i < kSkinSliders.size(); ++i) {
    const SkinSliderEntry& entry = kSkinSliders[i];
    ZVSlider::Format format;
    if (entry.format) {
      // Copies the pointer, not the text; it points to a string literal, so it stays valid for as
      // long as the slider keeps the function.
      format = [f = entry.format](double v) { return formatValue(f, v); };
    }
    sliders_[i] = new ZVSlider(QString::fromUtf8(entry.label), model_.edit().*entry.field, entry.lo,
                               entry.hi, 1, std::nullopt, false, format, this);
    connect(sliders_[i], &ZVSlider::edited, this, [this, field = entry.field](double value) {
      // Starts from the model's settings at this moment, so changes made elsewhere since the
      // slider was built are kept.
      ZunCore::Edit changed = model_.edit();
      changed.*field = value;
      model_.setEdit(changed);
    });
    column->addWidget(sliders_[i]);
  }

  // Both signals need the full refresh: moving the target changes the deviation row even when the
  // reading stays the same.
  const auto follow = [this] { showReading(model_.skin(), model_.edit()); };
  connect(&model_, &DevelopModel::skinChanged, this, follow);
  connect(&model_, &DevelopModel::editChanged, this, follow);
  follow();
}

void SkinSection::showReading(const ZunCore::Skin::Reading& reading, const ZunCore::Edit& edit) {
  const bool found = reading.coverage > kSkinFound;
  rowsBlock_->setVisible(found);
  message_->setVisible(!found);
  if (found) {
    const auto texts = rows(reading, edit.skinTarget);
    for (size_t i = 0; i < texts.size(); ++i) {
      values_[i]->setText(texts[i].value);
      paintLabel(*values_[i], texts[i].colour);
    }
  }
  for (size_t i = 0; i < kSkinSliders.size(); ++i) {
    // A slider being dragged is left alone, so a refresh, even one set off by its own edit, can't
    // move it under the pointer.
    if (!sliders_[i]->dragging()) sliders_[i]->setValue(edit.*kSkinSliders[i].field);
  }
}

// The box is returned without a parent, so the caller has to give it one or delete it. Its buttons
// are its children and it is the context of each connection, so all of them end together.
QWidget* SkinSection::accessory(DevelopModel& model) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  row->setAlignment(Qt::AlignVCenter);
  auto* isolate = new ZVIconButton("eye", "Aislar piel (I)", model.isolateSkin(), false, box);
  auto* balance = new ZVIconButton(
      "wand.and.stars",
      "Balance desde piel: temperatura y matiz globales que llevan la piel al objetivo", false,
      false, box);
  row->addWidget(isolate);
  row->addWidget(balance);
  // Dimmed buttons still act: what each does without skin is the model's to say.
  QObject::connect(isolate, &ZVIconButton::clicked, box,
                   [&model] { model.setIsolateSkin(!model.isolateSkin()); });
  QObject::connect(balance, &ZVIconButton::clicked, box, [&model] { model.balanceFromSkin(); });
  const auto follow = [&model, isolate, balance] {
    // The negated `>` matches `found` in showReading; even a NaN coverage would count as no skin
    // in both.
    const bool none = !(model.skin().coverage > kSkinFound);
    isolate->setActive(model.isolateSkin());
    isolate->setDim(none);
    // Balancing is also dimmed while the model is busy with skin; isolating depends on coverage
    // alone.
    balance->setDim(none || model.skinBusy());
  };
  // The list deduces a single pointer type, so a signal added here must have the same signature as
  // the others.
  for (auto signal : {&DevelopModel::skinChanged, &DevelopModel::isolateSkinChanged,
                      &DevelopModel::skinBusyChanged}) {
    QObject::connect(&model, signal, box, follow);
  }
  follow();
  return box;
}
