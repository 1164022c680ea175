/*
 * Builds small pieces that several inspector panels share, and carries data between those panels
 * and the model. A slider's edit goes through writeEdit to the model's setEdit, and the model's
 * editChanged brings the stored value back to the slider. Photo facts are read on demand into a
 * plain struct. The sliders' connections hold the model by reference, so it has to outlive them.
 */
#include "views/develop/sections/SectionRows.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"

namespace SectionRows {

namespace {

constexpr int kDividerPadding = 4;
constexpr int kAccessorySpacing = 2;

// A filled line: a frame would draw with the style's colours, not ours.
class SectionDivider : public QWidget {
 public:
  explicit SectionDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A child widget leaves its background to its parent unless told to fill it; without this the
    // palette colour set below would not show.
    setAutoFillBackground(true);
    QPalette soft = palette();
    soft.setColor(QPalette::Window, ZV::lineSoft());
    setPalette(soft);
  }
};

}  // namespace

QVBoxLayout* column(QWidget* body, int spacing) {
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QWidget* divider(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  // The space belongs to the holder because the line itself is fixed at 1 px: 4 + 1 + 4 makes 9 px
  // in all.
  layout->setContentsMargins(0, kDividerPadding, 0, kDividerPadding);
  layout->setSpacing(0);
  layout->addWidget(new SectionDivider(holder));
  holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return holder;
}

QHBoxLayout* accessoryRow(QWidget* accessory) {
  auto* row = new QHBoxLayout(accessory);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kAccessorySpacing);
  row->setAlignment(Qt::AlignVCenter);
  return row;
}

void writeEdit(DevelopModel& dev, const std::function<void(ZunCore::Edit&)>& change) {
  // Working on a copy lets `change` touch several fields while the model still gets a single
  // setEdit.
  ZunCore::Edit edit = dev.edit();
  change(edit);
  dev.setEdit(edit);
}

ZVSlider* editSlider(DevelopModel& dev, double ZunCore::Edit::*field, const QString& label,
                     double lo, double hi, double step, std::optional<double> origin,
                     ZVSlider::Format format, QWidget* parent) {
  auto* slider = new ZVSlider(label, dev.edit().*field, lo, hi, step, origin, false,
                              std::move(format), parent);
  QObject::connect(slider, &ZVSlider::edited, slider, [&dev, field](double value) {
    writeEdit(dev, [&](ZunCore::Edit& edit) { edit.*field = value; });
  });
  // The slider is also the context object, so the connection ends with it and the lambda can't
  // reach a deleted slider.
  QObject::connect(&dev, &DevelopModel::editChanged, slider,
                   [&dev, field, slider] { slider->setValue(dev.edit().*field); });
  return slider;
}

// The result is true with or without a photo; `facts.loaded` tells the two apart. Without one,
// every field returns to its default, so nothing of the previous photo lingers.
bool readPhoto(const DevelopModel& dev, PhotoFacts& facts) {
  const auto& copy = dev.loadedFacts();
  if (!dev.loaded() || !copy) {
    facts = {};
    return true;
  }
  facts.loaded = true;
  facts.asShotKelvin = copy->asShotKelvin;
  facts.lensName = copy->lensName;
  facts.iso = copy->iso;
  return true;
}

}  // namespace SectionRows
