#include "views/ContentView.h"

#include "AppModel.h"

ContentView::ContentView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
