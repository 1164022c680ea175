#pragma once

#include <QWidget>

class AppModel;

// Placeholder for the session sidebar.
class LeftPanel : public QWidget {
  Q_OBJECT

 public:
  explicit LeftPanel(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
