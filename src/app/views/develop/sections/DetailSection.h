#pragma once

#include <QWidget>

class DevelopModel;
class ZVSlider;
class ZVToggle;

// The body of "detalle": the neural denoise toggle, its grain while it is on, and the two
// noise reductions of the develop kernel.
class DetailSection : public QWidget {
  Q_OBJECT

 public:
  explicit DetailSection(DevelopModel& dev, QWidget* parent = nullptr);

  ZVToggle* aiToggle() const { return ai_; }
  ZVSlider* grain() const { return grain_; }

  // Whether the neural denoise can run on the model's photo: a model file must be installed,
  // and the camera (or, once decoded, the RAW itself) must be one it was trained on.
  static bool aiEnabled(const DevelopModel& dev);

  static constexpr int kSpacing = 4;

 private:
  void follow();

  DevelopModel& dev_;
  ZVToggle* ai_ = nullptr;
  ZVSlider* grain_ = nullptr;
};
