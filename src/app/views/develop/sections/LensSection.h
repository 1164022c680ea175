#pragma once

#include <QString>
#include <QWidget>

#include "views/develop/sections/SectionRows.h"

class DevelopModel;
class ZVButton;
class ZVIconButton;
class ZVSlider;
class ZVToggle;

// The body of "lente": how the lens profile is applied. Distortion and the vignette's gain
// limit are automatic while stored negative: the sliders then show what the render uses for
// this lens and ISO, marked " (auto)", and any move makes the value the photo's own.
class LensSection : public QWidget {
  Q_OBJECT

 public:
  explicit LensSection(DevelopModel& dev, QWidget* parent = nullptr);

  ZVSlider* distortion() const { return distortion_; }
  ZVSlider* vignette() const { return vignette_; }
  ZVSlider* gainLimit() const { return gainLimit_; }
  ZVToggle* chromatic() const { return chromatic_; }
  ZVButton* automatic() const { return automatic_; }

  // The header's button: applies the lens profile or not.
  static ZVIconButton* makeAccessory(DevelopModel& dev);

  static constexpr int kSpacing = 6;

 private:
  void follow();

  DevelopModel& dev_;
  SectionRows::PhotoFacts photo_;
  ZVSlider* distortion_ = nullptr;
  ZVSlider* vignette_ = nullptr;
  ZVSlider* gainLimit_ = nullptr;
  ZVToggle* chromatic_ = nullptr;
  ZVButton* automatic_ = nullptr;
};
