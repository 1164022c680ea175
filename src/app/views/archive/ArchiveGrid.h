#pragma once

#include <QWidget>

class ArchiveModel;

// The archive's centre: the folder of the disk shown, or the search results, as tiles.
class ArchiveGrid : public QWidget {
  Q_OBJECT

 public:
  explicit ArchiveGrid(ArchiveModel& ar, QWidget* parent = nullptr);

 private:
  ArchiveModel& ar_;
};
