#pragma once

#include <QWidget>

class AppModel;
class ArchiveModel;

// The screen of the archive mode: the disk column, the centre (search, banner, grid) and the
// detail panel, and the job sheet while the model holds a draft.
class ArchiveView : public QWidget {
  Q_OBJECT

 public:
  ArchiveView(AppModel& model, ArchiveModel& ar, QWidget* parent = nullptr);

 private:
  AppModel& model_;
  ArchiveModel& ar_;
};
