/*
 * Declares a widget holding the model by reference, without owning it.
 */
#pragma once

#include <QWidget>

class AppModel;

class GridView : public QWidget {
  Q_OBJECT

 public:
  explicit GridView(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
