#include "views/develop/sections/RetouchSection.h"

#include <QBoxLayout>
#include <QLabel>

#include "develop/DevelopModel.h"
#include "retouch/Retouch.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"

// --- Rules ---

QString RetouchSection::countText(size_t spots) {
  if (spots == 0) return "sin borrados";
  return QString::number(qulonglong(spots)) + (spots == 1 ? " borrado" : " borrados");
}

QString RetouchSection::sizeText(double percent) {
  return decimalCommaFormat("%.2f %%", percent);
}

QString RetouchSection::warningText(bool modelAvailable) {
  if (modelAvailable) return {};
  return QString::fromUtf8(
      "Falta el modelo de borrado en esta instalación: se rellena con un método clásico.");
}

// --- The header's button ---

QWidget* RetouchSection::accessory(DevelopModel& dev, QWidget* parent) {
  auto* button = new ZVIconButton("bandage", "Borrar (B): pintá sobre lo que querés quitar",
                                  dev.retouchMode(), false, parent);
  button->setObjectName("borrar");
  QObject::connect(button, &ZVIconButton::clicked, button,
                   [&dev] { dev.setRetouchMode(!dev.retouchMode()); });
  QObject::connect(&dev, &DevelopModel::retouchModeChanged, button,
                   [&dev, button] { button->setActive(dev.retouchMode()); });
  return button;
}

// --- The body ---

RetouchSection::RetouchSection(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  // Without the model the tool still works, by the classical fill: the line only says so. A
  // model file that turns out not to load is missing too, so the line follows each refresh.
  warning_ = plainLabel(warningText(false), ZV::caption(), ZV::warning(), this);
  warning_->setWordWrap(true);
  column->addWidget(warning_);

  // The radius is the tool's, not a setting of the photo: no render, save or history step.
  brush_ = new ZVSlider("Tamaño del pincel", dev_.retouchRadius() * 100, 0.1, 5, 0.05, 0.8, false,
                        &RetouchSection::sizeText, this);
  column->addWidget(brush_);
  connect(brush_, &ZVSlider::edited, this, [this](double v) { dev_.setRetouchRadius(v / 100); });

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  undoLast_ = new ZVButton({}, false, this);
  captionLabel(*undoLast_, QString::fromUtf8("Quitar el último"));
  clearAll_ = new ZVButton({}, false, this);
  captionLabel(*clearAll_, "Quitar todos");
  count_ = plainLabel({}, ZV::caption(), ZV::inkFaint(), this);
  row->addWidget(undoLast_, 0, Qt::AlignVCenter);
  row->addWidget(clearAll_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(count_, 0, Qt::AlignVCenter);
  column->addLayout(row);
  connect(undoLast_, &ZVButton::clicked, this, [this] { dev_.retouchUndoLast(); });
  connect(clearAll_, &ZVButton::clicked, this, [this] { dev_.retouchClear(); });

  connect(&dev_, &DevelopModel::editChanged, this, &RetouchSection::refresh);
  connect(&dev_, &DevelopModel::retouchRadiusChanged, this, &RetouchSection::refresh);
  // A preparation that found the model broken ends when the model is no longer busy: the
  // stroke that failed shows the warning at once.
  connect(&dev_, &DevelopModel::aiBusyChanged, this, &RetouchSection::refresh);
  connect(&dev_, &DevelopModel::imageChanged, this, &RetouchSection::refresh);
  refresh();
}

void RetouchSection::refresh() {
  warning_->setVisible(!ZunCore::Retouch::available());
  const size_t spots = dev_.edit().retouch.size();
  undoLast_->setEnabled(spots > 0);
  clearAll_->setEnabled(spots > 0);
  count_->setText(countText(spots));
  brush_->setValue(dev_.retouchRadius() * 100);
}
