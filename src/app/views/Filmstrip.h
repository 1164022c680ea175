/*
 * Declares a widget tied to one model for its whole life.
 */
#pragma once

#include <QWidget>

class AppModel;

class Filmstrip : public QWidget {
  Q_OBJECT

 public:
  explicit Filmstrip(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
