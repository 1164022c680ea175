#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>

class DevelopModel;
class QLabel;
class ZVButton;
class ZVSlider;

// The body of the "retoque" section: the brush size, the two buttons that take spots out again
// and how many spots the photo has, under a warning line shown while this installation lacks a
// working inpainting model (the spots are then filled by the classical method). Its header button,
// from accessory(), switches the erase mode. It keeps no state: everything follows the model.
class RetouchSection : public QWidget {
  Q_OBJECT

 public:
  explicit RetouchSection(DevelopModel& dev, QWidget* parent = nullptr);

  // The header's button: the erase mode, lit while it is on.
  static QWidget* accessory(DevelopModel& dev, QWidget* parent = nullptr);

  // "sin borrados", "1 borrado", "3 borrados".
  static QString countText(size_t spots);
  // The brush size as the slider shows it: a percentage of the longer side, comma decimals.
  static QString sizeText(double percent);
  // The warning above the slider; empty when the model is there.
  static QString warningText(bool modelAvailable);

  static constexpr int kSpacing = 6;

  // For tests.
  QLabel* warning() const { return warning_; }
  ZVSlider* brush() const { return brush_; }
  ZVButton* undoLast() const { return undoLast_; }
  ZVButton* clearAll() const { return clearAll_; }
  QLabel* count() const { return count_; }

 private:
  void refresh();

  DevelopModel& dev_;
  QLabel* warning_ = nullptr;
  ZVSlider* brush_ = nullptr;
  ZVButton* undoLast_ = nullptr;
  ZVButton* clearAll_ = nullptr;
  QLabel* count_ = nullptr;
};
