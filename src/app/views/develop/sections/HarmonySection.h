#pragma once

#include <QString>
#include <QWidget>

class DevelopModel;
class ZVButton;

// The body of the "armonia" section: the button that opens and closes the harmony panel over
// the photo and, while the assistant's correction is in the settings, the one that removes it.
// Its header button, from accessory(), toggles the panel too. It keeps no state.
class HarmonySection : public QWidget {
  Q_OBJECT

 public:
  explicit HarmonySection(DevelopModel& dev, QWidget* parent = nullptr);

  static QWidget* accessory(DevelopModel& dev, QWidget* parent = nullptr);
  // The open/close button's label.
  static QString toggleText(bool open);

  static constexpr int kSpacing = 6;

  ZVButton* toggle() const { return toggle_; }
  ZVButton* remove() const { return remove_; }

 private:
  void refresh();

  DevelopModel& dev_;
  ZVButton* toggle_ = nullptr;
  ZVButton* remove_ = nullptr;
};
