#pragma once

#include <QWidget>

class AppModel;

// Placeholder for the photo inspector.
class RightPanel : public QWidget {
  Q_OBJECT

 public:
  explicit RightPanel(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
