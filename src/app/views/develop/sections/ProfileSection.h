#pragma once

#include <QString>
#include <QWidget>

class DevelopModel;
class QComboBox;
class ZVSlider;

// The body of "perfil": the camera profile, the creative look and the look's amount. The two
// pickers hold file names, which is what the develop model stores; the camera profiles show
// shorter names.
class ProfileSection : public QWidget {
  Q_OBJECT

 public:
  explicit ProfileSection(DevelopModel& dev, QWidget* parent = nullptr);

  QComboBox* profilePicker() const { return profiles_; }
  QComboBox* lookPicker() const { return looks_; }
  ZVSlider* lookAmount() const { return amount_; }

  // What the picker shows for a camera profile file: its name without the extension nor the
  // camera's, and Adobe Standard under the name of the look it approximates.
  static QString profileDisplayName(const QString& fileName);

  static constexpr int kSpacing = 6;
  static constexpr int kLookPickerWidth = 170;

 private:
  void followProfiles();
  void followLooks();

  DevelopModel& dev_;
  QComboBox* profiles_ = nullptr;
  QComboBox* looks_ = nullptr;
  ZVSlider* amount_ = nullptr;
};
