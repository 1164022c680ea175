#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFont>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/DiskFoldersModel.h"

class AppModel;
class QMenu;
class QTimer;
class QVBoxLayout;

// The header of one disk: a chevron that says whether it is open, a drive, the disk's name
// and, at the trailing edge, the busy indicator while its tree loads, then its photos or
// "sin fotos". The whole bar is the button; its context menu is the view's.
class DiskHeader : public QAbstractButton {
  Q_OBJECT

 public:
  DiskHeader(const DiskFoldersModel::Disk& disk, bool expanded, QWidget* parent = nullptr);

  static constexpr int kHeight = 30;
  static constexpr int kChevronFrame = 10;
  static constexpr int kDriveWidth = 14;
  static constexpr int kSpacing = 6;
  static constexpr qreal kSpinner = 12;

  bool loading() const { return loading_; }
  bool expanded() const { return expanded_; }
  // What the trailing edge says when the disk is not loading.
  const QString& trailing() const { return trailing_; }
  // Builds the context menu when asked for it; the caller owns the menu.
  void setMenu(std::function<QMenu*(QWidget* parent)> menu) { menu_ = std::move(menu); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool loading_ = false;
  bool expanded_ = false;
  QString trailing_;
  QTimer* spin_ = nullptr;
  QElapsedTimer clock_;
  std::function<QMenu*(QWidget*)> menu_;
};

// One folder of a disk's tree: 12 points in per level (and 6), a chevron when it has folders
// below it (a clear space of the same width when not, so names line up), its name, and its
// own photos, or the photos below it in fainter ink when it has none of its own. The open
// session's folder is on the selection fill. A click on the chevron opens or closes it; a
// click on the rest runs the row's action. Its object name is its folder's path.
class DiskFolderRow : public QAbstractButton {
  Q_OBJECT

 public:
  DiskFolderRow(const DiskFoldersModel::Row& row, bool expanded, bool open,
                QWidget* parent = nullptr);

  static constexpr int kHeight = 22;
  static constexpr int kChevron = 14;
  static constexpr int kSpacing = 4;
  static constexpr int kTrailing = 12;
  static int leadingFor(int depth) { return 12 * depth + 6; }

  const DiskFoldersModel::Row& row() const { return row_; }
  bool expanded() const { return expanded_; }
  bool open() const { return open_; }
  void setOpen(bool open);
  int leading() const { return leadingFor(row_.depth); }
  QRect chevronRect() const;
  const QFont& titleFont() const { return titleFont_; }
  QColor titleColour() const;
  const QString& countText() const { return count_; }
  QColor countColour() const;

  void setToggle(std::function<void()> toggle) { toggle_ = std::move(toggle); }
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  DiskFoldersModel::Row row_;
  bool expanded_ = false;
  bool open_ = false;
  QFont titleFont_;
  QString count_;
  bool onChevron_ = false;  // where the click that is under way began
  std::function<void()> toggle_;
  std::function<void()> action_;
};

// The trees of the mounted disks in the sidebar, below the root folder's tree: per disk a
// header that opens and closes it, then, while it is open, its visible folder rows, "No
// encontré carpetas con fotos." when a loaded disk has none, and "Catalogar este disco" for
// a disk the archive does not know. A folder row's object name is its folder's path, the
// identity the sidebar scrolls to; a header's is "disco:" and its mount path, the text and
// the button below it "sinCarpetas:" and "catalogar:" with it. Without disks it takes no
// height.
class DiskFoldersView : public QWidget {
  Q_OBJECT

 public:
  DiskFoldersView(DiskFoldersModel& folders, AppModel& model, QWidget* parent = nullptr);

  static constexpr const char* kCatalogueTip =
      "Árbol del catálogo del Archivo (clic derecho para releer el disco)";
  static constexpr const char* kWalkedTip = "Árbol leído del disco";

  // The context menu of the disk at `mount` ("Releer las carpetas del disco", "Ver en el
  // Archivo"); the caller owns it. None for a disk that is not listed.
  QMenu* diskMenu(const std::string& mount, QWidget* parent);

 private:
  void rebuild();
  void refreshOpen();
  void showInArchive(const std::string& mount);
  std::string openFolder() const;

  DiskFoldersModel& folders_;
  AppModel& model_;
  QVBoxLayout* layout_ = nullptr;
  std::vector<DiskFolderRow*> rows_;
  bool rebuildQueued_ = false;
};
