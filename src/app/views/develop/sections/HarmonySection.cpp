/*
 * Binds two buttons to one harmony flag in the develop model: the section's own button and a
 * separate one made by accessory(). Neither changes its look on a click. The click writes the
 * opposite value to the model, and the model's change signal then updates the buttons, so both
 * stay in step whichever was pressed. The remove button appears and disappears with a second flag
 * in the same way.
 */
#include "views/develop/sections/HarmonySection.h"

#include <QBoxLayout>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVIconButton.h"

QString HarmonySection::toggleText(bool open) {
  return open ? QString("Cerrar el panel  H") : QString("Abrir sobre la foto  H");
}

QWidget* HarmonySection::accessory(DevelopModel& dev, QWidget* parent) {
  auto* button = new ZVIconButton("rectangle.inset.filled.and.person.filled",
                                  QString::fromUtf8("Abrir Armonía sobre la foto (H)"),
                                  dev.harmonyOn(), false, parent);
  button->setObjectName("armonia");
  // The lambdas hold dev by reference, so the model must outlive the button. With the button as
  // context, both connections end when it is deleted.
  QObject::connect(button, &ZVIconButton::clicked, button,
                   [&dev] { dev.setHarmonyOn(!dev.harmonyOn()); });
  QObject::connect(&dev, &DevelopModel::harmonyOnChanged, button,
                   [&dev, button] { button->setActive(dev.harmonyOn()); });
  return button;
}

HarmonySection::HarmonySection(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  toggle_ = new ZVButton({}, false, this);
  toggle_->setFont(ZV::label());
  remove_ = new ZVButton({}, false, this);
  captionLabel(*remove_, QString::fromUtf8("Quitar la corrección"));
  column->addWidget(toggle_, 0, Qt::AlignLeft);
  column->addWidget(remove_, 0, Qt::AlignLeft);
  connect(toggle_, &ZVButton::clicked, this, [this] { dev_.setHarmonyOn(!dev_.harmonyOn()); });
  connect(remove_, &ZVButton::clicked, this, [this] { dev_.removeHarmony(); });
  connect(&dev_, &DevelopModel::harmonyOnChanged, this, &HarmonySection::refresh);
  connect(&dev_, &DevelopModel::harmonyAppliedChanged, this, &HarmonySection::refresh);
  // Both buttons are built without their final state, so it is read from the model once here.
  refresh();
}

void HarmonySection::refresh() {
  toggle_->setText(toggleText(dev_.harmonyOn()));
  toggle_->setPrimary(dev_.harmonyOn());
  toggle_->updateGeometry();
  remove_->setVisible(dev_.harmonyApplied());
}
