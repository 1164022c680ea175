#pragma once

#include <QWidget>

class AppModel;

class FilterBar : public QWidget {
  Q_OBJECT

 public:
  explicit FilterBar(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
