#pragma once

#include <QWidget>
#include <array>

class DevelopModel;
class GradeWheel;
class ZVButton;
class ZVSlider;

// The body of the "colorbalance" section: four wheels that tint the shadows, the midtones,
// the highlights and the whole picture, the border between shadows and highlights, and a
// button that clears all of it. It keeps no state: every control reads the model's settings
// and writes them as it goes.
class ColorBalancePanel : public QWidget {
  Q_OBJECT

 public:
  explicit ColorBalancePanel(DevelopModel& dev, QWidget* parent = nullptr);

  // "Sombras", "Medios", "Luces", "Global".
  const std::array<GradeWheel*, 4>& wheels() const { return wheels_; }
  ZVSlider* balanceSlider() const { return balance_; }
  ZVButton* resetButton() const { return reset_; }

  static constexpr int kSpacing = 10;
  static constexpr int kWheelSpacing = 12;

 private:
  void refresh();

  DevelopModel& dev_;
  std::array<GradeWheel*, 4> wheels_{};
  ZVSlider* balance_ = nullptr;
  ZVButton* reset_ = nullptr;
};
