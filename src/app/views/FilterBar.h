#pragma once

#include <QWidget>

class AppModel;
class QLabel;
class ZVButton;

// The thin bar above the culling views that narrows the photos shown: a minimum of stars,
// picks only, rejects hidden and one colour label; how many photos pass of how many there
// are; a button that clears the whole filter (camera, lens and person chosen in the sidebar
// included) and one that hides the bar. Every click makes exactly one assignment to the
// model's filter, which re-applies it; the bar keeps no state of its own.
//
// Its controls carry object names for tests and tours: "title", "star1" … "star5",
// "threshold", "picksOnly", "hideRejected", "label-Red" … "label-Purple", "count", "clear",
// "hide".
class FilterBar : public QWidget {
  Q_OBJECT

 public:
  explicit FilterBar(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kHeight = 34;
  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 14;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  AppModel& model_;
  QLabel* title_ = nullptr;
  QLabel* threshold_ = nullptr;
  QLabel* count_ = nullptr;
  ZVButton* clear_ = nullptr;
};
