#pragma once

#include <QWidget>

class AppModel;

// Placeholder for the loupe: the current photo alone, fitted or at 1:1.
class LoupeView : public QWidget {
  Q_OBJECT

 public:
  explicit LoupeView(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
