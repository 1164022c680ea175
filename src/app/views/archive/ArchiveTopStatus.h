#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "archive/ArchiveModel.h"

class ArchiveSpinner;

// The archive's status in the top bar: "Archivo" over the summary of the catalogued disks, and
// while the archive works, its bar (or a spinning indicator when it is not counted) and what
// it does. Texts that do not fit the width the bar gives it are cut with an ellipsis, the
// busy text first, but never what it counts: for that the summary gives way, down to its
// title, and the name before the counts is shortened. What is cut is in the tooltip, whole.
class ArchiveTopStatus : public QWidget {
  Q_OBJECT

 public:
  explicit ArchiveTopStatus(ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kSpacing = 12;
  static constexpr int kBusySpacing = 8;
  static constexpr int kBar = 110;
  // The least width a busy text that counts nothing is cut to, beyond its bar or indicator.
  static constexpr int kLeastBusyText = 40;

  const QString& summary() const { return summary_; }
  const std::optional<QString>& busy() const { return busy_; }
  const std::optional<ArchiveModel::Progress>& progress() const { return progress_; }
  ArchiveSpinner* spinner() const { return spinner_; }
  // Where the bar is drawn; empty while none is.
  QRect barRect() const;
  // The summary and the busy text as drawn at the present width.
  QString shownSummary() const;
  QString shownBusy() const;

  // The width that shows everything, and the least it can be given.
  int idealWidth() const;
  int leastWidth() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // Its ideal width may have changed: the bar lays out again.
  void changed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  int textBlockWidth() const;
  int leastBlockWidth() const;
  int leastBusyWidth() const;
  int keptBusyWidth() const;
  int blockWidth() const;
  int busyStart() const;
  int busyTextStart() const;
  void place();

  ArchiveModel& ar_;
  QString summary_;
  std::optional<QString> busy_;
  std::optional<ArchiveModel::Progress> progress_;
  // The summary's width while an operation runs, the narrowest it took; -1 when idle.
  int heldBlock_ = -1;
  ArchiveSpinner* spinner_;
};
