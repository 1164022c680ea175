/*
 * Edits the lens fields of the develop settings and shows their effect. Controls write through
 * SectionRows::writeEdit, and the model's signals bring the result back to follow(), which sets
 * the widgets from the stored settings and the photo's facts. For distortion and gain limit the
 * number shown can differ from the number stored, because RenderEngine::lensDefaults works out the
 * value to display.
 */
#include "views/develop/sections/LensSection.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "develop/DevelopModel.h"
#include "render/RenderEngine.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"
#include "views/kit/ZVToggle.h"

using ZunCore::Edit;

namespace {

// Lies below both sliders' ranges, 0 to 100 and 0 to 4, so moving a slider cannot produce it. Zero
// is an explicit value, not an automatic one.
constexpr double kAutomatic = -1;

// A stored -1 gives "Distorsión (auto)"; a stored 0 gives "Distorsión".
QString autoLabel(const QString& label, double stored) {
  return stored < 0 ? label + " (auto)" : label;
}

}  // namespace

ZVIconButton* LensSection::makeAccessory(DevelopModel& dev) {
  auto* button =
      new ZVIconButton("camera.metering.matrix", "Aplicar perfil de lente", dev.edit().lensEnabled);
  // Flips the stored setting rather than reading the button's state; the button is repainted by
  // the editChanged connection below, which also catches changes made elsewhere.
  QObject::connect(button, &ZVIconButton::clicked, button, [&dev] {
    SectionRows::writeEdit(dev, [](Edit& edit) { edit.lensEnabled = !edit.lensEnabled; });
  });
  QObject::connect(&dev, &DevelopModel::editChanged, button,
                   [&dev, button] { button->setActive(dev.edit().lensEnabled); });
  return button;
}

LensSection::LensSection(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  QVBoxLayout* column = SectionRows::column(this, kSpacing);
  const auto plain = [](double v) { return formatValue("%.0f", v); };

  // The two automatic values are written as given: a reset to the origin too makes the value
  // explicit.
  distortion_ = new ZVSlider("Distorsión", 100, 0, 100, 1, 100, false, plain, this);
  connect(distortion_, &ZVSlider::edited, this, [this](double v) {
    SectionRows::writeEdit(dev_, [v](Edit& edit) { edit.lensDistortion = v; });
  });
  column->addWidget(distortion_);
  // This field has no automatic state, so the plain bound slider is enough and follow() does not
  // touch it.
  vignette_ =
      SectionRows::editSlider(dev_, &Edit::lensVignette, "Viñeta", 0, 100, 1, 100, plain, this);
  column->addWidget(vignette_);
  gainLimit_ = new ZVSlider(
      "Tope de ganancia", 3, 0, 4, 0.1, 3, false,
      [](double v) { return decimalCommaFormat("%.1f EV", v); }, this);
  connect(gainLimit_, &ZVSlider::edited, this, [this](double v) {
    SectionRows::writeEdit(dev_, [v](Edit& edit) { edit.lensGainLimit = v; });
  });
  column->addWidget(gainLimit_);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  chromatic_ = new ZVToggle("Aberración cromática", this);
  connect(chromatic_, &ZVToggle::clicked, this, [this](bool on) {
    SectionRows::writeEdit(dev_, [on](Edit& edit) { edit.lensCA = on; });
  });
  row->addWidget(chromatic_);
  row->addStretch(1);
  automatic_ = new ZVButton({}, false, this);
  captionLabel(*automatic_, "Automático");
  automatic_->setToolTip("Volver a las reglas automáticas de distorsión y tope de ganancia");
  // Two changes; the debounced history makes them one step.
  connect(automatic_, &ZVButton::clicked, this, [this] {
    // Just the two fields with an automatic rule are reset; the vignette amount and the chromatic
    // aberration switch keep their values.
    SectionRows::writeEdit(dev_, [](Edit& edit) { edit.lensDistortion = kAutomatic; });
    SectionRows::writeEdit(dev_, [](Edit& edit) { edit.lensGainLimit = kAutomatic; });
  });
  row->addWidget(automatic_);
  column->addLayout(row);

  // The lens name and ISO feed the automatic values, so new facts about the photo must refresh the
  // sliders even when no setting has changed.
  for (auto signal : {&DevelopModel::editChanged, &DevelopModel::loadedFactsChanged}) {
    connect(&dev_, signal, this, &LensSection::follow);
  }
  follow();
}

void LensSection::follow() {
  SectionRows::readPhoto(dev_, photo_);
  // Until the photo is loaded, its facts are not used: an empty lens name and ISO 100 take their
  // place in the call below.
  const Edit& edit = dev_.edit();
  // What the render uses: the stored values, or the lens's rules where they are automatic.
  const auto [distortion, gainLimit] = ZunCore::RenderEngine::lensDefaults(
      edit, photo_.loaded ? photo_.lensName : std::string(), photo_.loaded ? photo_.iso : 100);
  distortion_->setValue(distortion);
  // The mark depends on the stored value. The resolved one cannot tell the two cases apart: a 100
  // on the slider may be the lens's rule or the person's choice.
  distortion_->setLabel(autoLabel("Distorsión", edit.lensDistortion));
  gainLimit_->setValue(gainLimit);
  gainLimit_->setLabel(autoLabel("Tope de ganancia", edit.lensGainLimit));
  chromatic_->setChecked(edit.lensCA);
}
