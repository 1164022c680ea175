#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <vector>

class DevelopModel;
class QScrollArea;

// The rows of the develop history, newest on top: the current step highlighted with a dot,
// the undone steps faint. A click on a row returns the photo to that step.
class HistoryList : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryList(DevelopModel& dev, QWidget* parent = nullptr);

  enum class Step { done, current, undone };
  struct Row {
    int index = 0;  // in the model's history
    QString label;
    Step step = Step::done;
  };
  // Top to bottom.
  const std::vector<Row>& rows() const { return rows_; }
  // Where row `position` (counted from the top) is drawn.
  QRect rowRect(int position) const;

  // The rows of a history of `labels` (oldest first) standing at `current`.
  static std::vector<Row> rowsOf(const std::vector<QString>& labels, int current);
  static QColor inkOf(Step step);

  QSize sizeHint() const override;

  static constexpr int kRowHeight = 22;
  static constexpr int kPadding = 8;
  static constexpr int kDot = 6;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void follow();

  DevelopModel& dev_;
  std::vector<Row> rows_;
};

// The body of the "historial" section: the history's rows in a frame at most eight rows high
// that scrolls the rest.
class HistorySection : public QWidget {
  Q_OBJECT

 public:
  explicit HistorySection(DevelopModel& dev, QWidget* parent = nullptr);

  HistoryList* list() const { return list_; }
  QScrollArea* scrollArea() const { return scroll_; }

  static constexpr int kMaxHeight = 176;
  static constexpr qreal kRadius = 2;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();

  HistoryList* list_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};
