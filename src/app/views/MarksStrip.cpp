/*
 * Passes the parent to QWidget and binds the model reference.
 */
#include "views/MarksStrip.h"

#include "AppModel.h"

MarksStrip::MarksStrip(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
