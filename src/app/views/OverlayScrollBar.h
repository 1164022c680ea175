#pragma once

#include <QScrollBar>

class QAbstractScrollArea;

// A slim scroll indicator drawn over the edge of a scroll area instead of beside it, so the
// area's content keeps its full width (the grid counts its columns from the whole width) or
// height (the filmstrip). It mirrors the area's own scroll bar, which stays hidden and keeps
// handling the wheel, and it shows only while there is something to scroll.
class OverlayScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  static constexpr int kThickness = 7;

  OverlayScrollBar(QAbstractScrollArea* area, Qt::Orientation orientation);

  // Lays the indicator along the right (vertical) or bottom (horizontal) edge of the area.
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  QAbstractScrollArea* area_;
  QScrollBar* source_;
};
