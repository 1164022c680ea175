/*
 * Builds an empty widget that keeps a reference to the application model.
 */
#include "views/RightPanel.h"

#include "AppModel.h"

RightPanel::RightPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
