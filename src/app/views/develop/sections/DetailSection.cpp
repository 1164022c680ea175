#include "views/develop/sections/DetailSection.h"

#include <QVBoxLayout>

#include "develop/DevelopModel.h"
#include "models/NeuralDenoise.h"
#include "views/develop/sections/SectionRows.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVSlider.h"
#include "views/kit/ZVToggle.h"

using ZunCore::Edit;

bool DetailSection::aiEnabled(const DevelopModel& dev) {
  namespace Denoise = ZunCore::NeuralDenoise;
  if (!Denoise::available()) return false;
  return dev.rawOriginal() ? Denoise::supports(*dev.rawOriginal())
                           : Denoise::supports(dev.modelName());
}

DetailSection::DetailSection(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  QVBoxLayout* column = SectionRows::column(this, kSpacing);
  const auto percent = [](double v) { return formatValue("%.0f %%", v); };
  const auto plain = [](double v) { return formatValue("%.0f", v); };

  // The longer labels are wider than the inspector: they wrap onto a second line.
  ai_ = new ZVToggle({}, this);
  // `clicked` and not `toggled`: following the settings sets the state without writing back.
  connect(ai_, &ZVToggle::clicked, this, [this](bool on) {
    SectionRows::writeEdit(dev_, [on](Edit& edit) { edit.noiseAI = on; });
  });
  column->addWidget(ai_);
  grain_ = SectionRows::editSlider(dev_, &Edit::noiseGrain, "Grano", 0, 100, 1, 30, percent, this);
  column->addWidget(grain_);
  column->addWidget(SectionRows::editSlider(dev_, &Edit::noiseLuma, "Ruido · luminancia", 0, 100, 1,
                                            {}, plain, this));
  column->addWidget(SectionRows::editSlider(dev_, &Edit::noiseColor, "Ruido · color", 0, 100, 1, 25,
                                            plain, this));

  connect(&dev_, &DevelopModel::editChanged, this, &DetailSection::follow);
  connect(&dev_, &DevelopModel::loadedChanged, this, &DetailSection::follow);
  follow();
}

void DetailSection::follow() {
  ai_->setText(dev_.aiLabel());
  ai_->setToolTip(dev_.aiLabel());
  ai_->setChecked(dev_.edit().noiseAI);
  ai_->setEnabled(aiEnabled(dev_));
  ai_->updateGeometry();
  // A disabled toggle still shows a stored "on" (pasted settings), and its grain with it.
  grain_->setVisible(dev_.edit().noiseAI);
}
