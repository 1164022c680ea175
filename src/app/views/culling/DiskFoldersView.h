#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/DiskFoldersModel.h"

class AppModel;
class QMenu;
class QLabel;
class QTimer;

// The header of one disk: a chevron that says whether it is open, a drive, the disk's name
// and, at the trailing edge, the busy indicator while its tree loads, then its photos or
// "sin fotos". The whole bar is the button; its context menu is the view's. A header follows
// its disk in place, so a click never outlives the widget it landed on.
class DiskHeader : public QAbstractButton {
  Q_OBJECT

 public:
  DiskHeader(const DiskFoldersModel::Disk& disk, bool expanded, QWidget* parent = nullptr);

  static constexpr int kHeight = 30;
  static constexpr int kChevronFrame = 10;
  static constexpr int kDriveWidth = 14;
  static constexpr int kSpacing = 6;
  static constexpr qreal kSpinner = 12;
  static constexpr int kMinimumWidth = 2 * 12 + kChevronFrame + kSpacing + kDriveWidth + kSpacing;

  // Shows `disk` as it is now.
  void setDisk(const DiskFoldersModel::Disk& disk, bool expanded);
  const std::string& mount() const { return mount_; }
  const std::string& name() const { return name_; }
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
  std::string mount_;
  std::string name_;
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
// click on the rest runs the row's action. Its object name is its folder's path. The view
// gives a row another folder when it scrolls (setRow), so only the rows on screen exist.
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

  // Shows `row`; a row that shows it already is left alone.
  void setRow(const DiskFoldersModel::Row& row, bool expanded, bool open);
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
//
// A disk may show tens of thousands of rows: the view lays them out as a list of fixed-height
// lines and makes widgets only for the rows inside the scroll area's window (and a few around
// it), reusing them as the window moves. A change of the tree or of the open folders
// recomputes the list once the event loop turns; the widgets of rows that stay on screen are
// kept.
class DiskFoldersView : public QWidget {
  Q_OBJECT

 public:
  DiskFoldersView(DiskFoldersModel& folders, AppModel& model, QWidget* parent = nullptr);

  static constexpr const char* kCatalogueTip =
      "Árbol del catálogo del Archivo (clic derecho para releer el disco)";
  static constexpr const char* kWalkedTip = "Árbol leído del disco";
  // Rows laid out beyond either edge of the window, so a short scroll finds them ready.
  static constexpr int kMarginRows = 8;

  // The context menu of the disk at `mount` ("Releer las carpetas del disco", "Ver en el
  // Archivo"); the caller owns it. None for a disk that is not listed.
  QMenu* diskMenu(const std::string& mount, QWidget* parent);
  // Where the row of `folder` lies in this view while the tree shows it, on screen or not.
  std::optional<QRect> rowRect(const std::string& folder) const;
  // The rows the open disks show, on screen or not.
  size_t rowCount() const { return rows_.size(); }
  // The view shows the model as it is: no change waits for the event loop.
  bool upToDate() const { return !syncQueued_ && !placeQueued_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What one disk shows, top to bottom, and where.
  struct Block {
    DiskHeader* header = nullptr;
    QLabel* none = nullptr;        // "No encontré carpetas con fotos."
    QWidget* catalogue = nullptr;  // the box of "Catalogar este disco"
    std::string mount;
    int top = 0;          // of the header
    int noneTop = -1;     // -1: not shown
    size_t firstRow = 0;  // into rows_
    size_t rowCount = 0;
    int rowsTop = 0;
    int catalogueTop = -1;  // -1: not shown
  };

  void scheduleSync();
  void sync();
  Block& blockFor(size_t index, const DiskFoldersModel::Disk& disk);
  void schedulePlace();
  void placeRows();
  // The part of the view inside its scroll area's window (all of it outside one).
  QRect shownArea();
  DiskFolderRow* rowWidget(const DiskFoldersModel::Row& row, const std::string& open);
  void refreshOpen();
  void showInArchive(const std::string& mount);
  std::string openFolder() const;

  DiskFoldersModel& folders_;
  AppModel& model_;
  std::vector<Block> blocks_;
  std::vector<DiskFoldersModel::Row> rows_;  // of every open disk, in order
  int height_ = 0;
  // The rows on screen by their folder's path, and the widgets free to take another.
  std::unordered_map<std::string, DiskFolderRow*> placed_;
  std::vector<DiskFolderRow*> spare_;
  QPointer<QAbstractScrollArea> scroll_;
  bool syncQueued_ = false;
  bool placeQueued_ = false;
};
