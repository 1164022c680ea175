#include "views/archive/ArchiveDetail.h"

#include "archive/ArchiveModel.h"

ArchiveDetail::ArchiveDetail(ArchiveModel& ar, QWidget* parent) : QWidget(parent), ar_(ar) {}
