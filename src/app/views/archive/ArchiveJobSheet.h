#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/JobDraft.h"

class ArchiveModel;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class ZVButton;
class ZVCheck;

// The sheet that sends a job folder to the archive disks: its name, where on each disk it goes
// and whether both disks have room, window-modal over the main window. It edits its own copy
// of the draft (the path and which disks are chosen); the model's draft is never written back.
// "Cancelar" (or Escape) closes it through the model; the start button hands the edited copy
// to the model, which closes it when the job starts.
class ArchiveJobSheet : public QDialog {
  Q_OBJECT

 public:
  ArchiveJobSheet(ArchiveModel& ar, JobDraft draft, QWidget* parent = nullptr);

  static constexpr int kWidth = 520;
  static constexpr int kPadding = 20;
  static constexpr int kSpacing = 14;

  // What the sheet holds and shows, for tests.
  const JobDraft& draft() const { return draft_; }
  QLineEdit* pathField() const { return path_; }
  ZVButton* startButton() const { return start_; }
  ZVButton* cancelButton() const { return cancel_; }
  // One check box, size line and fit text per disk, in the draft's order.
  const std::vector<ZVCheck*>& diskChecks() const { return checks_; }
  const std::vector<QLabel*>& diskLines() const { return lines_; }
  const std::vector<QLabel*>& diskFits() const { return fits_; }
  QLabel* pathWarning() const { return pathWarning_; }
  // Whose the place first thought of was, while the free one offered in its stead stands.
  QLabel* placeNote() const { return placeNote_; }
  // A disk's fit for a job of `files` files: "ya está", "entra (…)" or "no entra"; "nada que
  // copiar" for a job without files.
  static QString fitText(const JobDraft::Disk& disk, int64_t files);
  QLabel* noDisks() const { return noDisks_; }
  QLabel* oneDisk() const { return oneDisk_; }
  // Why the start does not act; hidden while it does.
  QLabel* blocked() const { return blocked_; }

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fitHeight();
  QWidget* destinationRow();
  QWidget* diskRow(size_t index);
  QWidget* oneDiskRow();
  // Follows every change of the copy: the fit texts, the warnings and the start button.
  void refresh();
  // Asks the archive whose place the path typed is.
  void checkPlace();
  void startJob();

  ArchiveModel& ar_;
  JobDraft draft_;
  QLineEdit* path_ = nullptr;
  QLabel* pathWarning_ = nullptr;
  QLabel* placeNote_ = nullptr;
  std::string offered_;  // the place the sheet opened with
  uint64_t placeTicket_ = 0;
  QLabel* noDisks_ = nullptr;
  QWidget* oneDiskBox_ = nullptr;
  QLabel* oneDisk_ = nullptr;
  QLabel* blocked_ = nullptr;
  std::vector<ZVCheck*> checks_;
  std::vector<QLabel*> lines_;
  std::vector<QLabel*> fits_;
  ZVButton* cancel_ = nullptr;
  ZVButton* start_ = nullptr;
};
