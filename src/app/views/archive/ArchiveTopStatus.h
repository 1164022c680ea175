#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "archive/ArchiveModel.h"

class ArchiveSpinner;

// The archive's status in the top bar: "Archivo" over the summary of the catalogued disks, and
// while the archive works, its bar (or a spinning indicator when it is not counted) and what
// it does. Texts that do not fit the width the bar gives it are cut with an ellipsis, the
// busy text first.
class ArchiveTopStatus : public QWidget {
  Q_OBJECT

 public:
  explicit ArchiveTopStatus(ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kSpacing = 12;
  static constexpr int kBusySpacing = 8;
  static constexpr int kBar = 110;
  // The least width the busy part is cut to, beyond its bar or indicator.
  static constexpr int kLeastBusyText = 40;

  const QString& summary() const { return summary_; }
  const std::optional<QString>& busy() const { return busy_; }
  const std::optional<ArchiveModel::Progress>& progress() const { return progress_; }
  ArchiveSpinner* spinner() const { return spinner_; }
  // Where the bar is drawn; empty while none is.
  QRect barRect() const;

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
  int busyStart() const;
  void place();

  ArchiveModel& ar_;
  QString summary_;
  std::optional<QString> busy_;
  std::optional<ArchiveModel::Progress> progress_;
  ArchiveSpinner* spinner_;
};
