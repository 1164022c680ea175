#include "views/archive/ArchiveGrid.h"

#include "archive/ArchiveModel.h"

ArchiveGrid::ArchiveGrid(ArchiveModel& ar, QWidget* parent) : QWidget(parent), ar_(ar) {}
