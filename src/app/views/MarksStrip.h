/*
 * Declares a widget that refers to a model it does not own.
 */
#pragma once

#include <QWidget>

class AppModel;

class MarksStrip : public QWidget {
  Q_OBJECT

 public:
  explicit MarksStrip(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};
