/*
 * Constructs a bare widget bound to the model it is given.
 */
#include "views/GridView.h"

#include "AppModel.h"

GridView::GridView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
