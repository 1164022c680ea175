/*
 * Constructs the bar by passing on its parent and binding the model.
 */
#include "views/FilterBar.h"

#include "AppModel.h"

FilterBar::FilterBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
