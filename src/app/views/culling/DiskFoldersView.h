#pragma once

#include <QWidget>

class AppModel;
class DiskFoldersModel;
class QVBoxLayout;

// The trees of the mounted disks in the sidebar, below the root folder's tree: per disk a
// header that opens and closes it, then its visible folder rows. A folder row's object name
// is its folder's path, the identity the sidebar scrolls to; a click opens the folder as a
// session. Without disks it takes no height.
class DiskFoldersView : public QWidget {
  Q_OBJECT

 public:
  DiskFoldersView(DiskFoldersModel& folders, AppModel& model, QWidget* parent = nullptr);

 private:
  void rebuild();

  DiskFoldersModel& folders_;
  AppModel& model_;
  QVBoxLayout* layout_ = nullptr;
};
