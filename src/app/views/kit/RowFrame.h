#pragma once

#include <QColor>
#include <QWidget>

class QPushButton;

// A row of the panels' lists: a fixed height on a rounded fill whose colour says whether the
// row is the one being edited. The caller lays out its contents.
class RowFrame : public QWidget {
 public:
  RowFrame(int height, qreal radius, QColor fill, QWidget* parent = nullptr);

  const QColor& fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
  QColor fill_;
};

// A flat button that fills the rest of a row and selects it: `title` on the left in the
// label font, bright while the row is selected.
QPushButton* rowTitleButton(const QString& title, bool selected, QWidget* parent);
