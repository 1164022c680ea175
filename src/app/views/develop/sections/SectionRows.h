#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "edit/Edit.h"
#include "views/kit/ZVSlider.h"

class DevelopModel;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

// The pieces the develop inspector's section bodies share: their column, the divider, the
// header's row of symbol buttons, and sliders bound to one number of the photo's settings.
namespace SectionRows {

// The body's column: no margins, `spacing` between rows.
QVBoxLayout* column(QWidget* body, int spacing);

// A rule 1 px high in the soft line colour, with 4 px of space above and below.
QWidget* divider(QWidget* parent);

// The accessory row of a header: symbol buttons 2 px apart, centred.
QHBoxLayout* accessoryRow(QWidget* accessory);

// One change of the settings: the model's current settings, changed by `change`, written
// back as a whole (a render, a save and a history step).
void writeEdit(DevelopModel& dev, const std::function<void(ZunCore::Edit&)>& change);

// A slider that shows `field` of the model's settings and writes each value it is given.
ZVSlider* editSlider(DevelopModel& dev, double ZunCore::Edit::*field, const QString& label,
                     double lo, double hi, double step, std::optional<double> origin,
                     ZVSlider::Format format, QWidget* parent);

// What a section reads of the loaded photo, from the model's copies (the as-shot balance
// changes with the camera profile, installed on the render queue).
struct PhotoFacts {
  bool loaded = false;
  double asShotKelvin = 0;
  std::string lensName;
  int64_t iso = 100;
  bool operator==(const PhotoFacts&) const = default;
};
// Fills `facts` from the model's copies of the loaded photo (empty facts without one).
bool readPhoto(const DevelopModel& dev, PhotoFacts& facts);

}  // namespace SectionRows
