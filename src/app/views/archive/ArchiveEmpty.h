#pragma once

#include <QWidget>

class ArchiveModel;
class QLabel;
class ZVButton;

// What the archive's centre shows while no disk or folder is catalogued: a title, a line of
// instruction and the button that starts cataloguing one; for an archive that did not open,
// that it could not be read and why, with no button.
class ArchiveEmpty : public QWidget {
  Q_OBJECT

 public:
  explicit ArchiveEmpty(ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kSpacing = 14;
  static constexpr int kTextWidth = 460;

  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  ZVButton* catalogButton() const { return catalog_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ArchiveModel& ar_;
  QLabel* title_;
  QLabel* message_;
  ZVButton* catalog_;
};
