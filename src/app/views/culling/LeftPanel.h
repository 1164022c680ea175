#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AppModel;
class DiskFoldersView;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SectionTitle;

// A list row of the sidebar: a title at the leading edge, an optional count at the trailing
// edge, the whole rectangle one button that runs its action. The look is set by whoever
// makes it (the shared row below, the folder rows); it paints the selection fill while on.
// A disabled row keeps its look and ignores clicks. It never takes the keyboard.
class SidebarRow : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SidebarRow(QWidget* parent = nullptr);

  void setTitle(const QString& title);        // the button's text
  void setCount(const QString& count);        // empty: no count
  void setCountColour(const QColor& colour);  // muted ink unless told
  void setOn(bool on);
  void setTitleFont(const QFont& font);
  void setTitleColour(const QColor& colour);
  void setLeading(int leading);
  void setGap(int gap);  // between the title and the count, where the title gives way
  void setAction(std::function<void()> action) { action_ = std::move(action); }

  const QString& count() const { return count_; }
  bool on() const { return on_; }
  const QFont& titleFont() const { return titleFont_; }
  const QColor& titleColour() const { return titleColour_; }
  const QColor& countColour() const { return countColour_; }
  int leading() const { return leading_; }

  static constexpr int kTrailing = 12;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString count_;
  bool on_ = false;
  QFont titleFont_;
  QColor titleColour_;
  QColor countColour_;
  int leading_ = 12;
  int gap_ = 8;
  std::function<void()> action_;
};

// The session sidebar of the main window's left column: the photo folders (the root
// folder's tree and the disks' trees), the culling filter, the people, the cameras with their
// clock offsets, the lenses, the session's IPTC values and the keyboard reminder, one titled
// section each, in one vertical scroll. Every control reads and changes the model directly;
// the people section's typed name is its only state of its own.
//
// Each folder row's object name is its folder's path, the identity the scroll to the open
// folder looks for; the computer's group ("Compu · …") has the header "macHeader", its hint
// "hint", its buttons "cambiarRaiz" and "actualizar".
class LeftPanel : public QWidget {
  Q_OBJECT

 public:
  explicit LeftPanel(AppModel& model, QWidget* parent = nullptr);

  // The shared list row: the title in the label font, strong ink while on; the count as the
  // program writes counts; 24 high, 12 in from either side; the selection fill while on.
  static SidebarRow* row(const QString& title, int64_t count, bool on, std::function<void()> action,
                         QWidget* parent = nullptr);
  // Gives a row made by `row` new values, for lists that follow the model in place.
  static void setRow(SidebarRow* row, const QString& title, int64_t count, bool on);

  static constexpr int kRowHeight = 24;
  static constexpr int kFolderRowHeight = 22;
  static constexpr int kMacHeaderHeight = 30;
  static constexpr int kIndent = 12;
  // How long after the disk tree reports a load the open folder's row is scrolled to, so
  // the fresh rows are laid out first.
  static constexpr int kScrollDelayMs = 300;

  QScrollArea* scrollArea() const { return scroll_; }
  // The section titles, top to bottom.
  const std::vector<SectionTitle*>& titles() const { return titles_; }

 private:
  QWidget* buildFolders();
  void addSection(const QString& title, QWidget* content);
  void refreshFolders();
  void refreshOpenFolder();
  void refreshTitles();
  void scheduleScroll();
  void scrollToIdentity(const QString& identity);
  bool macClosed() const;

  AppModel& model_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* sections_ = nullptr;
  std::vector<SectionTitle*> titles_;
  // Folders.
  QAbstractButton* macHeader_ = nullptr;
  QWidget* macGroup_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* treeRows_ = nullptr;
  std::vector<SidebarRow*> folderRows_;
  std::vector<std::string> folderPaths_;  // of folderRows_, in order
  DiskFoldersView* disks_ = nullptr;
  // Raised while a click on a folder row opens its folder: the row is where the pointer is,
  // so the tick that opening raises does not scroll.
  bool openingByClick_ = false;
};
