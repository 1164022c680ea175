#pragma once

#include <QWidget>
#include <string>
#include <vector>

class AppModel;
class QLabel;
class QVBoxLayout;
class SidebarRow;
class ZVToggle;

// The sidebar's "Cámaras" section: "Todas" and one row per camera body of the session (most
// photos first), each followed by its clock correction with "quitar" when it has one, and
// the switch that orders the photos by corrected capture time. A row filters to its body;
// only "Todas" clears that filter.
//
// Object names for tests: "cameras-all", "camera-<serial>", "offset-<serial>",
// "quitar-<serial>", "sortByTime".
class SidebarCamerasSection : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarCamerasSection(AppModel& model, QWidget* parent = nullptr);

  // "R5 · 6789" for a Canon EOS R5 with the serial 0123456789; other makes keep their name.
  static QString cameraTitle(const std::string& model, const std::string& serial);
  // "hora +12,50 s", "hora -3661,00 s".
  static QString offsetText(double seconds);

  static constexpr int kOffsetHeight = 20;

 private:
  struct Camera {
    std::string serial;
    QWidget* block = nullptr;
    SidebarRow* row = nullptr;
    QWidget* offsetLine = nullptr;
    QLabel* offset = nullptr;
  };

  void refresh();

  AppModel& model_;
  SidebarRow* all_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<Camera> cameras_;
  ZVToggle* sortByTime_ = nullptr;
};

// The sidebar's "Lentes" section: "Todos" and one row per lens name of the session (most
// photos first; photos without a lens name form a row with an empty title). A row filters to
// its lens; only "Todos" clears that filter.
//
// Object names for tests: "lenses-all", "lens-<name>".
class SidebarLensesSection : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarLensesSection(AppModel& model, QWidget* parent = nullptr);

 private:
  void refresh();

  AppModel& model_;
  SidebarRow* all_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<std::string> names_;
  std::vector<SidebarRow*> rows_;
};
