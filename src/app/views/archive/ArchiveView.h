#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "archive/JobDraft.h"

class AppModel;
class ArchiveDetail;
class ArchiveDisks;
class ArchiveEmpty;
class ArchiveGrid;
class ArchiveJobSheet;
class ArchiveModel;
class ArchiveSearchBar;
class ArchiveVolumeBanner;
class QStackedLayout;

// The screen of the archive mode: the disk column, the centre (search, banner, grid) and the
// detail panel, and the job sheet while the model holds a draft.
//
// It keeps no state of its own: which columns show follows the application model's panel
// flags, the banner and the empty view follow the archive model, and the sheet is open exactly
// while the model holds a draft (closing it clears the draft; another draft replaces it).
class ArchiveView : public QWidget {
  Q_OBJECT

 public:
  ArchiveView(AppModel& model, ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kLeftWidth = 248;
  static constexpr int kRightWidth = 304;

  // The regions, for the tests. A region not on screen is hidden.
  ArchiveDisks* disks() const { return disks_; }
  QWidget* leftRule() const { return leftRule_; }
  QWidget* centreColumn() const { return centre_; }
  ArchiveSearchBar* searchBar() const { return search_; }
  ArchiveVolumeBanner* banner() const { return banner_; }
  QWidget* bannerRule() const { return bannerRule_; }
  ArchiveEmpty* emptyView() const { return empty_; }
  ArchiveGrid* grid() const { return grid_; }
  QWidget* rightRule() const { return rightRule_; }
  ArchiveDetail* detail() const { return detail_; }
  // The open job sheet; null while none is.
  ArchiveJobSheet* sheet() const;

 protected:
  // Leaving the archive takes the keyboard from whatever of it had it (the search field): keys
  // typed next belong to the screen shown, never to a field out of sight.
  void hideEvent(QHideEvent* event) override;

 private:
  void arrangePanels();
  void arrangeCentre();
  void followSheet();
  void closeSheet();

  AppModel& model_;
  ArchiveModel& ar_;
  ArchiveDisks* disks_;
  QWidget* leftRule_;
  QWidget* centre_;
  ArchiveSearchBar* search_;
  ArchiveVolumeBanner* banner_;
  QWidget* bannerRule_;
  QWidget* body_;
  QStackedLayout* bodyStack_;
  ArchiveEmpty* empty_;
  ArchiveGrid* grid_;
  QWidget* rightRule_;
  ArchiveDetail* detail_;
  QPointer<ArchiveJobSheet> sheet_;
  std::optional<JobDraft> sheetDraft_;
};
