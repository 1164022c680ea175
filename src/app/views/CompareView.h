#pragma once

#include <QWidget>

class AppModel;

// Placeholder for compare: two to four photos side by side, panning together at 1:1.
class CompareView : public QWidget {
  Q_OBJECT

 public:
  explicit CompareView(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
