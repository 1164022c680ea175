#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "edit/EditGroups.h"
#include "model/AppModel.h"

class DevelopModel;
class QLabel;
class ZVButton;
class ZVToggle;

// What "Grupos…" opens: one toggle per setting group that "Pegar" may paste, and the two
// ready-made choices. It keeps no state: the toggles follow the application's paste groups
// and every click writes them once.
class PasteGroupsPopover : public QWidget {
  Q_OBJECT

 public:
  explicit PasteGroupsPopover(AppModel& app, QWidget* parent = nullptr);

  // In the order of EditGroups::labels().
  const std::vector<ZVToggle*>& toggles() const { return toggles_; }
  ZVButton* allButton() const { return all_; }
  ZVButton* defaultButton() const { return default_; }

  static constexpr int kWidth = 260;
  static constexpr int kPadding = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  AppModel& app_;
  std::vector<ZVToggle*> toggles_;
  ZVButton* all_ = nullptr;
  ZVButton* default_ = nullptr;
};

// The body of the "acciones" section: copy and paste of the whole edit or of chosen groups,
// live sync with the selection, exposure matching, reset, before/after and the export of this
// one photo. Its labels and enabling follow the two models on every change.
class DevelopActions : public QWidget {
  Q_OBJECT

 public:
  // Copy and paste of the edit live with the window; an empty one does nothing.
  struct Actions {
    std::function<void()> copy;
    std::function<void()> paste;
  };
  using Progress = AppModel::Progress;

  // `actions` (null: none) belongs to the panel that builds this body and outlives it; the
  // window may fill it after the body exists.
  DevelopActions(AppModel& app, DevelopModel& dev, const Actions* actions,
                 QWidget* parent = nullptr);

  ZVButton* copyButton() const { return copy_; }
  ZVButton* pasteButton() const { return paste_; }
  ZVButton* groupsButton() const { return groups_; }
  ZVToggle* liveSyncToggle() const { return sync_; }
  ZVButton* matchButton() const { return match_; }
  ZVButton* resetButton() const { return reset_; }
  ZVButton* beforeAfterButton() const { return before_; }
  ZVButton* exportButton() const { return export_; }
  // Null until "Grupos…" is first pressed.
  PasteGroupsPopover* popover() const { return popover_; }

  // A group's toggle is on when the paste groups hold every bit of it.
  static bool groupOn(ZunCore::EditGroups paste, ZunCore::EditGroups group);
  // The paste groups after switching `group` on or off; switching off a group that is not
  // there changes nothing.
  static ZunCore::EditGroups switched(ZunCore::EditGroups paste, ZunCore::EditGroups group,
                                      bool on);
  // The count live sync names: the selection, at least 1.
  static int64_t syncCount(int64_t selected);
  static QString syncLabel(int64_t selected);
  static bool matchEnabled(int64_t selected, const std::optional<Progress>& matching);
  static QString matchText(const std::optional<Progress>& matching);
  static QString beforeAfterText(bool showBefore);
  // Where the paste-groups popover of `size` opens for the "Grupos…" button at `anchor` (both
  // in screen coordinates): under the button, above it when there is no room below, and
  // always within `screen` (the screen's available area; empty: not known).
  static QPoint popoverPlace(const QRect& anchor, const QSize& size, const QRect& screen);

  static constexpr int kSpacing = 8;
  static constexpr int kPopoverGap = 4;

 private:
  void showGroups();
  void followSelection();
  void followMatching();
  void followBefore();
  // "Pegar" waits for settings to paste.
  void followClipboard();

  AppModel& app_;
  DevelopModel& dev_;
  const Actions* actions_;
  ZVButton* copy_ = nullptr;
  ZVButton* paste_ = nullptr;
  ZVButton* groups_ = nullptr;
  ZVToggle* sync_ = nullptr;
  ZVButton* match_ = nullptr;
  ZVButton* reset_ = nullptr;
  ZVButton* before_ = nullptr;
  ZVButton* export_ = nullptr;
  QPointer<PasteGroupsPopover> popover_;
};
