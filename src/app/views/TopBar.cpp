#include "views/TopBar.h"

#include "AppModel.h"

TopBar::TopBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
