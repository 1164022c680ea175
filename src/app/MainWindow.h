#pragma once

#include <QMainWindow>

class AppModel;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
