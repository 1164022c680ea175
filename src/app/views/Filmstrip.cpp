/*
 * Builds a plain QWidget that keeps a reference to the model.
 */
#include "views/Filmstrip.h"

#include "AppModel.h"

Filmstrip::Filmstrip(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
