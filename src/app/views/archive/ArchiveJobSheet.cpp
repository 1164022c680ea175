#include "views/archive/ArchiveJobSheet.h"

#include "archive/ArchiveModel.h"

ArchiveJobSheet::ArchiveJobSheet(ArchiveModel& ar, JobDraft draft, QWidget* parent)
    : QDialog(parent), ar_(ar), draft_(std::move(draft)) {}
