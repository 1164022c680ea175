#pragma once

#include <QWidget>

class AppModel;

class TopBar : public QWidget {
  Q_OBJECT

 public:
  explicit TopBar(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
