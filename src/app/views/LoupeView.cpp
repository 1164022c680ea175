/*
 * Constructs an empty widget that refers to the model it is given.
 */
#include "views/LoupeView.h"

#include "AppModel.h"

LoupeView::LoupeView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
