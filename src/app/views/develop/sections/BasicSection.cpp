/*
 * Builds the white balance, tone and presence sliders and a row of three white balance buttons
 * around one shared DevelopModel. A temperature move is converted from mireds to the stored kelvin
 * and written to the model; the model's signals lead back to a follow method, which sets the
 * controls from the model's current state. The conversions depend on the photo's facts, held in
 * photo_, so these are read again before the temperature slider is set.
 */
#include "views/develop/sections/BasicSection.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "develop/DevelopModel.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"

using SectionRows::editSlider;
using SectionRows::PhotoFacts;
using ZunCore::Edit;

namespace {

constexpr double kMega = 1'000'000;
constexpr double kWarmest = 2000;  // kelvin: the value and origin stop here
constexpr double kNoPhotoKelvin = 5500;
constexpr double kNoPhotoOrigin = 182;  // mireds
// Bounds the divisor when mireds are turned into kelvin: nothing exceeds 1,000,000 / 20 = 50,000
// K, and a zero never divides. It equals the lower end of the temperature slider.
constexpr double kMinMireds = 20;

void addSlider(QVBoxLayout* column, ZVSlider* slider) {
  column->addWidget(slider);
}

}  // namespace

// --- Basic ----------------------------------------------------------------------------------

double BasicSection::temperatureMireds(double temperature, const PhotoFacts& photo) {
  // A positive setting wins, then the loaded photo's as-shot balance, then the fixed default. A
  // setting of 5000 K gives 200 mireds; anything warmer than 2000 K stops at 500, the slider's
  // upper end.
  const double kelvin =
      temperature > 0 ? temperature : (photo.loaded ? photo.asShotKelvin : kNoPhotoKelvin);
  return kMega / std::max(kelvin, kWarmest);
}

double BasicSection::temperatureSetting(double mireds, const PhotoFacts& photo) {
  // For a photo shot at 5500 K, 181.82 mireds rounds to 5500 and stores 0, while 182 mireds gives
  // 5495 and is stored as that number.
  const double kelvin = std::round(kMega / std::max(mireds, kMinMireds));
  const double asShot = photo.loaded ? photo.asShotKelvin : 0;
  // The tolerance absorbs the rounding above: an as-shot balance of 5500.4 K still matches 5500.
  // Without a photo asShot is 0, which no value in the slider's range comes near, so the kelvin is
  // stored as a number.
  return std::abs(kelvin - asShot) < 1 ? 0 : kelvin;
}

double BasicSection::temperatureOrigin(const PhotoFacts& photo) {
  // Uses the same limit as temperatureMireds, so with a photo loaded a setting of 0 puts the
  // slider exactly on its origin.
  return photo.loaded ? kMega / std::max(photo.asShotKelvin, kWarmest) : kNoPhotoOrigin;
}

QString BasicSection::kelvinText(double mireds) {
  // Clamped and rounded as in temperatureSetting, so the text shows the same kelvin that the value
  // would store, except where that stores 0 for as shot.
  const double kelvin = std::round(kMega / std::max(mireds, kMinMireds));
  return QString::fromStdString(ZunCore::Fmt::count(int64_t(kelvin))) + " K";
}

QString BasicSection::exposureText(double ev) {
  // The sign is put on by hand because the number is formatted from its absolute value; this
  // allows a true minus sign (U+2212) and leaves zero without one.
  const QString sign = ev > 0 ? "+" : ev < 0 ? QString(QChar(0x2212)) : QString();
  return sign + decimalCommaFormat("%.2f", std::abs(ev));
}

BasicSection::BasicSection(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  // Has to come before the temperature slider is made, whose first value and origin are computed
  // from photo_.
  SectionRows::readPhoto(dev_, photo_);
  QVBoxLayout* column = SectionRows::column(this, kSpacing);

  temperature_ = new ZVSlider("Temperatura", temperatureMireds(dev_.edit().temperature, photo_), 20,
                              500, 1, temperatureOrigin(photo_), true, &kelvinText, this);
  connect(temperature_, &ZVSlider::edited, this, [this](double mireds) {
    // photo_ is read when the slider moves, not when the connection is made, so the comparison
    // uses the facts that follow last stored.
    const double setting = temperatureSetting(mireds, photo_);
    SectionRows::writeEdit(dev_, [&](Edit& edit) { edit.temperature = setting; });
  });
  addSlider(column, temperature_);
  // editSlider binds a slider straight to a field of Edit. Temperature is wired by hand above
  // because its slider value and its stored value are in different units.
  addSlider(column, editSlider(dev_, &Edit::tint, "Matiz", -150, 150, 1, {}, {}, this));

  readout_ = new QLabel(this);
  readout_->setFont(ZV::caption());
  readout_->setWordWrap(true);
  // Plain text keeps Qt from detecting markup in the readout and rendering it as rich text.
  readout_->setTextFormat(Qt::PlainText);
  readout_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QPalette muted = readout_->palette();
  muted.setColor(QPalette::WindowText, ZV::inkMuted());
  readout_->setPalette(muted);
  column->addWidget(readout_);
  column->addWidget(SectionRows::divider(this));

  addSlider(column,
            editSlider(dev_, &Edit::exposure, "Exposición", -5, 5, 0.05, {}, &exposureText, this));
  addSlider(column, editSlider(dev_, &Edit::contrast, "Contraste", -100, 100, 1, {}, {}, this));
  addSlider(column, editSlider(dev_, &Edit::highlights, "Luces", -100, 100, 1, {}, {}, this));
  addSlider(column, editSlider(dev_, &Edit::shadows, "Sombras", -100, 100, 1, {}, {}, this));
  addSlider(column, editSlider(dev_, &Edit::whites, "Blancos", -100, 100, 1, {}, {}, this));
  addSlider(column, editSlider(dev_, &Edit::blacks, "Negros", -100, 100, 1, {}, {}, this));

  // The as-shot balance changes with the photo and its camera profile (the model's copy).
  for (auto signal : {&DevelopModel::editChanged, &DevelopModel::loadedFactsChanged,
                      &DevelopModel::readoutChanged}) {
    // One slot serves the three signals because follow reads everything afresh; it does not matter
    // which arrives first.
    connect(&dev_, signal, this, &BasicSection::follow);
  }
  follow();
}

void BasicSection::follow() {
  // The facts come first: both the origin and the value below are derived from them, and old facts
  // would place an as-shot setting at the previous photo's balance.
  SectionRows::readPhoto(dev_, photo_);
  temperature_->setOrigin(temperatureOrigin(photo_));
  temperature_->setValue(temperatureMireds(dev_.edit().temperature, photo_));
  readout_->setText(dev_.readout());
  // A hidden widget takes no room in a Qt layout, so an empty readout leaves no blank line between
  // the sliders.
  readout_->setVisible(!dev_.readout().isEmpty());
}

// --- Presence -------------------------------------------------------------------------------

PresenceSection::PresenceSection(DevelopModel& dev, QWidget* parent) : QWidget(parent) {
  QVBoxLayout* column = SectionRows::column(this, kSpacing);
  addSlider(column, editSlider(dev, &Edit::texture, "Textura", -100, 100, 1, {}, {}, this));
  addSlider(column, editSlider(dev, &Edit::clarity, "Claridad", -100, 100, 1, {}, {}, this));
  addSlider(column, editSlider(dev, &Edit::dehaze, "Neblina", -100, 100, 1, {}, {}, this));
  column->addWidget(SectionRows::divider(this));
  addSlider(column, editSlider(dev, &Edit::vibrance, "Vibrance", -100, 100, 1, {}, {}, this));
  addSlider(column, editSlider(dev, &Edit::saturation, "Saturación", -100, 100, 1, {}, {}, this));
}

// --- White-balance buttons ------------------------------------------------------------------

QString WhiteBalanceButtons::normalizeHelp(bool hasReference) {
  return hasReference
             ? "Normalize (N): hay referencia tomada; activá y tocá el mismo punto en esta foto. "
               "Alt+clic borra la referencia."
             : "Normalize (N): tocá un punto de color de referencia en esta foto; después, en "
               "otras fotos, tocá el mismo punto y se igualan balance y exposición. "
               "Alt+clic borra la referencia.";
}

WhiteBalanceButtons::WhiteBalanceButtons(DevelopModel& dev, Hooks hooks, QWidget* parent)
    : QWidget(parent), dev_(dev), hooks_(std::move(hooks)) {
  QHBoxLayout* row = SectionRows::accessoryRow(this);
  asShot_ = new ZVIconButton("camera", "Balance como se disparó", false, false, this);
  eyedropper_ = new ZVIconButton("eyedropper",
                                 "Gotero de balance de blancos (W): tocá algo neutro en la foto",
                                 false, false, this);
  // Its help depends on whether a reference is stored; the follow call at the end of the
  // constructor fills it in.
  normalize_ = new ZVIconButton("scope", {}, false, false, this);
  for (ZVIconButton* button : {asShot_, eyedropper_, normalize_}) row->addWidget(button);

  // Two changes, each handled on its own, as two moves of the sliders would be.
  connect(asShot_, &ZVIconButton::clicked, this, [this] {
    SectionRows::writeEdit(dev_, [](Edit& edit) { edit.temperature = 0; });
    SectionRows::writeEdit(dev_, [](Edit& edit) { edit.tint = 0; });
  });
  connect(eyedropper_, &ZVIconButton::clicked, this,
          [this] { dev_.setEyedropper(!dev_.eyedropper()); });
  // The clicked signal carries no keyboard modifiers, so the filter notes them at the mouse press,
  // which comes before the click.
  normalize_->installEventFilter(this);
  connect(normalize_, &ZVIconButton::clicked, this, [this] {
    const bool clear = pressModifiers_ & (Qt::AltModifier | Qt::ShiftModifier);
    const std::function<void()>& hook = clear ? hooks_.normalizeClear : hooks_.normalizeToggle;
    // Calling an empty std::function throws, hence the test.
    if (hook) hook();
  });

  for (auto signal : {&DevelopModel::editChanged, &DevelopModel::eyedropperChanged,
                      &DevelopModel::normalizeModeChanged, &DevelopModel::normalizeRefChanged}) {
    connect(&dev_, signal, this, &WhiteBalanceButtons::follow);
  }
  follow();
}

bool WhiteBalanceButtons::eventFilter(QObject* watched, QEvent* event) {
  if (watched == normalize_ && event->type() == QEvent::MouseButtonPress) {
    // Only the press counts: letting go of Alt before the mouse button still clears the reference.
    pressModifiers_ = static_cast<QMouseEvent*>(event)->modifiers();
  }
  // The event is passed on and not consumed; returning true for the press would keep it from the
  // button, which would then never click.
  return QWidget::eventFilter(watched, event);
}

void WhiteBalanceButtons::follow() {
  const Edit& edit = dev_.edit();
  // Both fields at 0 mean the balance is already as shot and the button has nothing to change.
  asShot_->setDim(edit.temperature == 0 && edit.tint == 0);
  eyedropper_->setActive(dev_.eyedropper());
  normalize_->setActive(dev_.normalizeMode() != 0);
  normalize_->setToolTip(normalizeHelp(dev_.normalizeRef().has_value()));
}
