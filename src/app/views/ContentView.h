#pragma once

#include <QWidget>

#include "views/archive/ArchiveView.h"

class AppModel;
class CompareView;
class DevelopHistogramHeader;
class DevelopPanel;
class DevelopView;
class QScrollArea;
class LeftPanel;
class LoupeView;
class RightPanel;
class EmptyState;
class ExportFooter;
class Filmstrip;
class FilterBar;
class GridView;
class QStackedLayout;
class TopBar;

// The root of the main window. It decides which screens and panels are on screen and how
// big each is, from the model's state alone, again on every change of it: the top bar and a
// rule; then either the archive screen alone, or the work row (left column, centre column
// with the filter bar over the centre view, right column) and under it the filmstrip row.
// It draws nothing but the 1 px rules between the regions.
class ContentView : public QWidget {
  Q_OBJECT

 public:
  explicit ContentView(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kLeftWidth = 248;
  static constexpr int kRightWidth = 304;
  static constexpr int kFilmstripHeight = 104;

  // The regions, for the window and the tests. A region not on screen is hidden, not gone.
  TopBar* topBar() const { return topBar_; }
  ArchiveView* archiveArea() const { return archive_; }
  QWidget* workRow() const { return work_; }
  QWidget* leftColumn() const { return left_; }
  LeftPanel* leftPanel() const { return leftPanel_; }
  // Under the sidebar: the export button and the active recipes.
  ExportFooter* exportFooter() const { return exportFooter_; }
  QWidget* leftRule() const { return leftRule_; }
  QWidget* centreColumn() const { return centreColumn_; }
  FilterBar* filterBar() const { return filterBar_; }
  QWidget* filterRule() const { return filterRule_; }
  // The area under the filter bar that holds exactly one centre view.
  QWidget* centreArea() const { return centreArea_; }
  QWidget* centreView() const;
  EmptyState* emptyState() const { return empty_; }
  GridView* gridView() const { return grid_; }
  LoupeView* loupeView() const { return loupe_; }
  CompareView* compareView() const { return compare_; }
  // The develop screen, in the centre in develop mode.
  DevelopView* photoArea() const { return photo_; }
  QWidget* rightRule() const { return rightRule_; }
  QWidget* rightColumn() const { return right_; }
  RightPanel* rightPanel() const { return rightPanel_; }
  // The right column in develop mode: the histogram header over the scrolling inspector.
  QWidget* developColumn() const { return developColumn_; }
  DevelopHistogramHeader* histogramHeader() const { return histogramHeader_; }
  QScrollArea* developScroll() const { return developScroll_; }
  DevelopPanel* developPanel() const { return developPanel_; }
  QWidget* filmstripRule() const { return filmstripRule_; }
  Filmstrip* filmstrip() const { return filmstrip_; }

 private:
  void arrange();

  AppModel& model_;
  TopBar* topBar_;
  ArchiveView* archive_;
  QWidget* work_;
  QWidget* left_;
  LeftPanel* leftPanel_;
  ExportFooter* exportFooter_;
  QWidget* leftRule_;
  QWidget* centreColumn_;
  FilterBar* filterBar_;
  QWidget* filterRule_;
  QWidget* centreArea_;
  QStackedLayout* centreStack_;
  EmptyState* empty_;
  GridView* grid_;
  LoupeView* loupe_;
  CompareView* compare_;
  DevelopView* photo_;
  QWidget* rightRule_;
  QWidget* right_;
  RightPanel* rightPanel_;
  QWidget* developColumn_;
  DevelopHistogramHeader* histogramHeader_;
  QScrollArea* developScroll_;
  DevelopPanel* developPanel_;
  QWidget* filmstripRule_;
  Filmstrip* filmstrip_;
};
