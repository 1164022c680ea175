#pragma once

#include <QString>
#include <QWidget>

#include "edit/Edit.h"

class DevelopModel;
class QLabel;
class ZVSlider;
class ZVToggle;

// The body of the "upright" section: the strength and the aspect of the guided correction
// and its automatic crop. Its header row comes from accessory().
class UprightSection : public QWidget {
  Q_OBJECT

 public:
  explicit UprightSection(DevelopModel& dev, QWidget* parent = nullptr);

  // The header's row: the guide tool, crop to content and the removal of the guides.
  static QWidget* accessory(DevelopModel& dev, QWidget* parent = nullptr);
  // Nothing for crop to content to fit: no correction and no straightening.
  static bool contentDim(const ZunCore::Edit& edit);

  ZVSlider* amount() const { return amount_; }
  ZVSlider* aspect() const { return aspect_; }
  ZVToggle* autoCrop() const { return autoCrop_; }
  QLabel* autoCropText() const { return autoCropText_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  DevelopModel& dev_;
  ZVSlider* amount_ = nullptr;
  ZVSlider* aspect_ = nullptr;
  ZVToggle* autoCrop_ = nullptr;
  QLabel* autoCropText_ = nullptr;
};
