#pragma once

#include <QWidget>
#include <vector>

class AppModel;
class QLabel;
class ZVButton;

// The thin bar above the culling views that narrows the photos shown: a minimum of stars,
// picks only, rejects hidden and one colour label; how many photos pass of how many there
// are; a button that clears the whole filter (camera, lens and person chosen in the sidebar
// included) and one that hides the bar. Every click makes exactly one assignment to the
// model's filter, which re-applies it; the bar keeps no state of its own.
//
// Its controls carry object names for tests and tours: "title", "stars" (the row of "star1" …
// "star5"), "threshold", "picksOnly", "hideRejected", "labels" (the row of "label-Red" …
// "label-Purple"), "count", "clear", "hide".
//
// Where the bar is narrower than its controls (the centre column of the narrowest window has
// 546 px), it gives up whole controls rather than lay them over one another, always in this
// order, what a photographer misses least first:
//   1. the title "Filtro" (the count's ink and "Quitar filtro" tell an active filter too);
//   2. the threshold text (the lit stars say the same);
//   3. the colour labels, with the separator before them (a later pass than the culling);
//   4. the chip "Sin rechazadas" (rejects also fall away with stars and picks);
//   5. the chip "Elegidas", with the separator before it;
//   6. the count; 7. "Quitar filtro"; 8. the stars (narrower than any window makes it).
// The hide button always stays. Stars, chips and labels given up are still in the sidebar's
// filter section.
class FilterBar : public QWidget {
  Q_OBJECT

 public:
  explicit FilterBar(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kHeight = 34;
  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 14;
  // The least width of the flexible space between the colour labels and the count.
  static constexpr int kFlexibleLeast = 8;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void relayout();
  // The width the bar needs for the controls in `shown`, laid out left to right.
  int widthFor(const std::vector<QWidget*>& shown) const;
  // Every control of the row, "Quitar filtro" included, left to right.
  std::vector<QWidget*> every() const;

  AppModel& model_;
  QLabel* title_ = nullptr;
  QWidget* stars_ = nullptr;
  QLabel* threshold_ = nullptr;
  QWidget* separator1_ = nullptr;
  QWidget* picks_ = nullptr;
  QWidget* rejects_ = nullptr;
  QWidget* separator2_ = nullptr;
  QWidget* labels_ = nullptr;
  QLabel* count_ = nullptr;
  ZVButton* clear_ = nullptr;
  QWidget* hide_ = nullptr;
};
