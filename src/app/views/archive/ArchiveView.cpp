#include "views/archive/ArchiveView.h"

#include "archive/ArchiveModel.h"
#include "model/AppModel.h"

ArchiveView::ArchiveView(AppModel& model, ArchiveModel& ar, QWidget* parent)
    : QWidget(parent), model_(model), ar_(ar) {}
