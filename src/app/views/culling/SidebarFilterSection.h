#pragma once

#include <QWidget>

class AppModel;
class ZVToggle;

// The sidebar's "Filtro" section: the minimum stars as six chips ("todas", "≥1★" …
// "≥5★"), picks only, rejects hidden, the folding of burst stacks with the number of photos
// it hides, and the colour label as five circles. It is one more view of the model's filter:
// every click makes one assignment, which re-applies the filter, and what it shows follows
// the model at once, also when the filter changes elsewhere.
//
// Object names for tests: "stars0" … "stars5", "picksOnly", "hideRejected", "collapseStacks",
// "label-Red" … "label-Purple".
class SidebarFilterSection : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarFilterSection(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 6;
  static constexpr int kChipHeight = 20;
  static constexpr int kChipPadding = 6;
  static constexpr int kChipSpacing = 4;
  static constexpr int kCircleFrame = 18;
  static constexpr int kCircle = 10;

  // The number of photos folding hides: every photo of a stack but its first.
  static int hiddenByStacks(const AppModel& model);

 private:
  void refresh();

  AppModel& model_;
  ZVToggle* picksOnly_ = nullptr;
  ZVToggle* hideRejected_ = nullptr;
  ZVToggle* collapseStacks_ = nullptr;
};
