#include "MainWindow.h"

#include "AppModel.h"

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {}
