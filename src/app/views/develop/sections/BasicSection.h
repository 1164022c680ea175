#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "views/develop/sections/SectionRows.h"

class DevelopModel;
class QLabel;
class ZVIconButton;
class ZVSlider;

// The body of "basicos": the white balance (temperature in mireds, tint), the eyedropper's
// readout, then the six tone sliders. Each slider writes one change of the settings per value
// it is given and follows the settings however they change.
class BasicSection : public QWidget {
  Q_OBJECT

 public:
  explicit BasicSection(DevelopModel& dev, QWidget* parent = nullptr);

  ZVSlider* temperature() const { return temperature_; }
  QLabel* readout() const { return readout_; }

  // The temperature slider works in mireds (a million over kelvin): even steps of it are even
  // steps of colour. The setting holds kelvin, 0 for as shot; a photo's as-shot balance below
  // 2000 K stands at the warm end.
  static double temperatureMireds(double temperature, const SectionRows::PhotoFacts& photo);
  // The setting a slider value stores: 0 within 1 K of the as-shot balance.
  static double temperatureSetting(double mireds, const SectionRows::PhotoFacts& photo);
  // Where a reset returns: the as-shot balance, or 182 mireds without a photo.
  static double temperatureOrigin(const SectionRows::PhotoFacts& photo);
  // "5.500 K" of a mired value.
  static QString kelvinText(double mireds);
  // "+0,35", "−1,00", "0,00".
  static QString exposureText(double ev);

  static constexpr int kSpacing = 4;

 private:
  void follow();

  DevelopModel& dev_;
  SectionRows::PhotoFacts photo_;
  ZVSlider* temperature_ = nullptr;
  QLabel* readout_ = nullptr;
};

// The body of "presencia": texture, clarity and haze, then vibrance and saturation.
class PresenceSection : public QWidget {
  Q_OBJECT

 public:
  explicit PresenceSection(DevelopModel& dev, QWidget* parent = nullptr);

  static constexpr int kSpacing = 4;
};

// The header buttons of "basicos": back to the balance as shot, the white-balance eyedropper,
// and normalize. Normalize's two operations belong to the colour tools, which the window hands
// in; an empty one does nothing.
class WhiteBalanceButtons : public QWidget {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<void()> normalizeToggle;
    std::function<void()> normalizeClear;
  };

  WhiteBalanceButtons(DevelopModel& dev, Hooks hooks, QWidget* parent = nullptr);

  ZVIconButton* asShot() const { return asShot_; }
  ZVIconButton* eyedropper() const { return eyedropper_; }
  ZVIconButton* normalize() const { return normalize_; }

  // The normalize button's help, with or without a stored reference.
  static QString normalizeHelp(bool hasReference);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  DevelopModel& dev_;
  Hooks hooks_;
  ZVIconButton* asShot_ = nullptr;
  ZVIconButton* eyedropper_ = nullptr;
  ZVIconButton* normalize_ = nullptr;
  // The modifiers of the press that clicked normalize: Alt (or Shift, which window managers
  // leave alone) clears the reference.
  Qt::KeyboardModifiers pressModifiers_;
};
