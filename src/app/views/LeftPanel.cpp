/*
 * Constructs an empty widget that refers to the model it is given.
 */
#include "views/LeftPanel.h"

#include "AppModel.h"

LeftPanel::LeftPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
