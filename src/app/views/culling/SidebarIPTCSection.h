#pragma once

#include <QWidget>
#include <vector>

class AppModel;
class QLineEdit;

// The sidebar's "Sesión (IPTC)" section: one line each for the session's author, copyright,
// city, country and event, the button that writes them into every photo's sidecar, and a
// note on what that does. Typing changes the model's template in memory at once; it is
// stored only when Return is pressed in a field (which then gives up the keyboard, so the
// next keys reach the keyboard map) or the button is clicked. Leaving a field stores nothing.
//
// Each field's object name is its label ("Autor", "Copyright", "Ciudad", "País", "Evento");
// the button is "escribirTodas", the note "nota".
class SidebarIPTCSection : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarIPTCSection(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 4;
  static constexpr int kLabelWidth = 60;
  static constexpr int kFieldHeight = 22;

  QLineEdit* field(int i) const { return fields_.at(size_t(i)); }

 private:
  void refresh();

  AppModel& model_;
  std::vector<QLineEdit*> fields_;
};
