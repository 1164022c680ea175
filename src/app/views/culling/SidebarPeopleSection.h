#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/AppModel.h"

class QLabel;
class SidebarRow;
class ZVButton;
class ZVToggle;

// The sidebar's "Personas" section, the face workflow of the session at a glance: the button
// that starts detection with its progress, the next step explained while nobody is named
// (with a field that names the main face of a one-person session), the named people as
// filter rows with their sure and possible faces, and the two face options.
//
// What it shows is computed from the model into a `View` and drawn from that, so each state
// of the workflow can be looked at on its own. The typed one-person name is the sidebar's
// only state of its own: naming leaves it in the field.
//
// Object names for tests: "detectar", "progreso", "pista", "sesionPersona", "nombrar",
// "todas", "persona-<id>", "incluirPosibles", "mostrarCaras".
class SidebarPeopleSection : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarPeopleSection(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kPadding = 4;
  static constexpr int kInset = 12;
  static constexpr int kRowSpacing = 6;
  static constexpr int kFieldHeight = 22;

  struct Detect {
    QString label;
    bool primary = false;
    bool enabled = false;
    bool operator==(const Detect&) const = default;
  };
  // The detection button for `done` of `total` photos detected.
  static Detect detect(int64_t done, int64_t total, bool running);
  // "12 +3?" for 12 sure and 3 possible faces, "5" for 5 and none.
  static QString countText(int sure, int possible);
  static QString countHelp(int sure, int possible);
  // The explanation while nobody is named, with `faces` detected in all.
  static QString hint(size_t faces);

  struct PersonRow {
    int64_t id = 0;
    QString name;
    int sure = 0;
    int possible = 0;
    bool operator==(const PersonRow&) const = default;
  };
  // Everything the section shows, read from the model at once.
  struct View {
    int64_t done = 0;
    int64_t total = 0;
    bool running = false;
    std::optional<AppModel::Progress> progress;
    size_t faces = 0;
    std::vector<PersonRow> people;
    std::optional<int64_t> person;  // the filter's
    bool includePossible = false;
    bool showFaces = true;
    bool operator==(const View&) const = default;
  };
  View read() const;
  // Shows `view`; every change of the model it reads presents a fresh read.
  void present(const View& view);
  const View& shown() const { return view_; }

  QString sessionPersonName() const { return name_->text(); }

 private:
  void refresh();
  void nameMain();

  AppModel& model_;
  View view_;
  ZVButton* detect_ = nullptr;
  QLabel* progress_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* sessionRow_ = nullptr;
  QLineEdit* name_ = nullptr;
  ZVButton* nameButton_ = nullptr;
  SidebarRow* all_ = nullptr;
  QWidget* rows_ = nullptr;
  std::vector<SidebarRow*> personRows_;
  ZVToggle* includePossible_ = nullptr;
  ZVToggle* showFaces_ = nullptr;
};
