#pragma once

#include <QWidget>

class ArchiveModel;

// The archive's right column: the selected file or folder, the disk, or the archived job.
class ArchiveDetail : public QWidget {
  Q_OBJECT

 public:
  explicit ArchiveDetail(ArchiveModel& ar, QWidget* parent = nullptr);

 private:
  ArchiveModel& ar_;
};
