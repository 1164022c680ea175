#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <array>

#include "edit/Edit.h"

class DevelopModel;
class ZVIconButton;
class ZVSlider;

// A ratio of the crop's row: its text in the tag font on a rounded chip, bright while its
// ratio is the locked one.
class AspectChip : public QAbstractButton {
  Q_OBJECT

 public:
  AspectChip(const QString& text, double value, QWidget* parent = nullptr);
  double value() const { return value_; }
  bool selected() const { return selected_; }
  void setSelected(bool on);

  static constexpr int kHeight = 20;
  // Five chips, the caption and the flip in one row of the 280-point body.
  static constexpr int kPadding = 3;
  static constexpr qreal kRadius = 3;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0;
  bool selected_ = false;
};

// The body of the "recorte" section: the locked ratio (chips and the flip between landscape
// and portrait) and the straighten slider. Its header row comes from accessory().
class CropSection : public QWidget {
  Q_OBJECT

 public:
  explicit CropSection(DevelopModel& dev, QWidget* parent = nullptr);

  // The header's row: the two quarter turns, the crop tool and the reset of crop and angle.
  static QWidget* accessory(DevelopModel& dev, QWidget* parent = nullptr);

  struct Choice {
    const char* label;
    double value;  // width ÷ height in pixels; 0 is free
  };
  static const std::array<Choice, 5>& choices();
  // Whether the chip of `choice` shows as chosen while the lock is `aspect`: a ratio is its
  // own chip in either orientation.
  static bool chipSelected(double choice, double aspect);
  static QString flipIcon(double aspect);
  // The crop and the angle are the whole, straight frame: nothing to reset.
  static bool uncropped(const ZunCore::Edit& edit);
  static QString angleText(double degrees);

  ZVSlider* straighten() const { return straighten_; }
  ZVIconButton* flip() const { return flip_; }
  const std::array<AspectChip*, 5>& chips() const { return chips_; }

 private:
  void refresh();

  DevelopModel& dev_;
  std::array<AspectChip*, 5> chips_{};
  ZVIconButton* flip_ = nullptr;
  ZVSlider* straighten_ = nullptr;
};
