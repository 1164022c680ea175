/*
 * Keeps the model reference and otherwise builds an empty widget.
 */
#include "views/CompareView.h"

#include "AppModel.h"

CompareView::CompareView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
