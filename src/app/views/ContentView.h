#pragma once

#include <QWidget>

class AppModel;

class ContentView : public QWidget {
  Q_OBJECT

 public:
  explicit ContentView(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
