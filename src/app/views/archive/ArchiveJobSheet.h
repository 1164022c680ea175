#pragma once

#include <QDialog>

#include "archive/JobDraft.h"

class ArchiveModel;

// The sheet that sends a job folder to the archive disks: its name, where on each disk it goes
// and whether both disks have room, window-modal over the main window.
class ArchiveJobSheet : public QDialog {
  Q_OBJECT

 public:
  ArchiveJobSheet(ArchiveModel& ar, JobDraft draft, QWidget* parent = nullptr);

 private:
  ArchiveModel& ar_;
  JobDraft draft_;
};
