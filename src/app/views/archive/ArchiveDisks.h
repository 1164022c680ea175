#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "archive/ArchiveModel.h"

class OnlineDot;
class QScrollArea;
class QVBoxLayout;
class SectionTitle;

// One catalogued disk in the archive's left column: the connection dot, the name with its
// warning and mirror marks, what it holds and whether it is plugged in. The whole row answers
// clicks; the mirror mark's tooltip names the mirror group.
class ArchiveDiskRow : public QAbstractButton {
  Q_OBJECT

 public:
  struct Look {
    QString name;
    bool warning = false;  // a damaged catalogue or a note
    QString mirrorGroup;   // "" for none
    QString second;        // what it holds, or "catálogo dañado"
    QString third;         // the connection state
    QColor thirdColour;
    bool on = false;  // reachable, itself or through its mirror
    bool selected = false;
    bool operator==(const Look&) const = default;
  };

  static constexpr int kPadX = 12;
  static constexpr int kPadY = 7;
  static constexpr int kGap = 8;
  static constexpr int kDotTop = 5;
  static constexpr int kLineGap = 2;
  static constexpr int kSymbol = 10;
  static constexpr int kSymbolGap = 5;

  explicit ArchiveDiskRow(QWidget* parent = nullptr);

  const Look& look() const { return look_; }
  void setLook(Look look);
  // Where the mirror mark is drawn; empty without a mirror group.
  QRect mirrorRect() const;
  // The tooltip shown over the mirror mark: "Espejo: " and the group.
  QString mirrorHelp() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The width the name is drawn in, its marks after it.
  int nameWidth() const;

  Look look_;
  OnlineDot* dot_;
};

// One archived job: its state symbol, its name and its status over at most two lines.
class ArchiveJobRow : public QAbstractButton {
  Q_OBJECT

 public:
  // `warning`: a copy of the job is known damaged, or one of a freed job is not whole.
  enum class State { freed, freeable, pending, warning };
  struct Look {
    State state = State::pending;
    QString name;
    // Where the job lies on the disks, drawn after the name when another job has that name.
    QString place;
    QString status;
    bool selected = false;
    bool operator==(const Look&) const = default;
  };

  static constexpr int kPadX = 12;
  static constexpr int kPadY = 6;
  static constexpr int kGap = 8;
  static constexpr int kSymbol = 12;
  static constexpr int kSymbolTop = 2;
  static constexpr int kLineGap = 2;
  static constexpr int kStatusLines = 2;

  explicit ArchiveJobRow(QWidget* parent = nullptr);

  const Look& look() const { return look_; }
  void setLook(Look look);
  // The symbol and its colour for a state.
  static QString symbol(State state);
  static QColor colour(State state);
  // The status as drawn at the row's width.
  QStringList statusLines() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int textWidth(int width) const;

  Look look_;
};

class ArchiveSpinner;

// What the archive is doing now, over the footer buttons: the text over two lines at most (a
// long name shortened before what it counts; the whole text in the tooltip), then a bar when
// the work is counted, else the small spinning indicator.
class ArchiveBusyBox : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 4;
  static constexpr int kLines = 2;

  explicit ArchiveBusyBox(QWidget* parent = nullptr);

  void set(const QString& text, std::optional<ArchiveModel::Progress> progress);
  const QString& text() const { return text_; }
  const std::optional<ArchiveModel::Progress>& progress() const { return progress_; }
  bool indeterminate() const { return !progress_; }
  ArchiveSpinner* spinner() const { return spinner_; }
  QStringList lines() const;
  // Where the bar is drawn; empty while the indicator spins instead.
  QRect barRect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QStringList lines(int width) const;
  int textHeight(int width) const;
  void place();

  QString text_;
  std::optional<ArchiveModel::Progress> progress_;
  ArchiveSpinner* spinner_;
};

// A button of the column's footer: the symbol and the title centred on a rounded fill the
// width of the column, the accent for the primary one. Disabled, it is drawn at 45 %.
class ArchiveFooterButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 30;
  static constexpr qreal kRadius = 5;
  static constexpr int kSymbol = 12;
  static constexpr int kSpacing = 6;
  static constexpr qreal kDisabledOpacity = 0.45;

  ArchiveFooterButton(const QString& title, const QString& icon, bool primary,
                      QWidget* parent = nullptr);

  bool primary() const { return primary_; }
  const QString& icon() const { return icon_; }
  qreal opacity() const { return isEnabled() ? 1.0 : kDisabledOpacity; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
  bool primary_;
};

// The archive's left column: the catalogued disks with their connection and mirror state, the
// archived jobs with theirs, the progress of a long operation, and the buttons that archive a
// job and catalogue a disk (both disabled while something runs). It keeps no state: every
// change of the model sets it again, and every row and button calls the model.
class ArchiveDisks : public QWidget {
  Q_OBJECT

 public:
  explicit ArchiveDisks(ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kFooterSpacing = 6;

  // One footer button with its tooltip, running `action` when clicked.
  static ArchiveFooterButton* footerButton(const QString& title, const QString& icon, bool primary,
                                           const QString& help, std::function<void()> action,
                                           QWidget* parent);

  // The pieces, for the window and the tests.
  SectionTitle* disksTitle() const { return disksTitle_; }
  SectionTitle* jobsTitle() const { return jobsTitle_; }
  const std::vector<ArchiveDiskRow*>& diskRows() const { return diskRows_; }
  const std::vector<ArchiveJobRow*>& jobRows() const { return jobRows_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* footer() const { return footer_; }
  ArchiveBusyBox* busyBox() const { return busy_; }
  ArchiveFooterButton* archiveButton() const { return archiveButton_; }
  ArchiveFooterButton* catalogButton() const { return catalogButton_; }

  // The connection line of a disk row: its text and colour.
  static std::pair<QString, QColor> connection(const ArchiveModel& ar,
                                               const ZunCore::ArchiveVolume& v);

 private:
  void refresh();
  void refreshBusy();
  ArchiveDiskRow::Look diskLook(const ZunCore::ArchiveVolume& v) const;
  ArchiveJobRow::Look jobLook(const ZunCore::ArchiveJob& j) const;

  ArchiveModel& ar_;
  SectionTitle* disksTitle_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* list_;
  SectionTitle* jobsTitle_;
  std::vector<ArchiveDiskRow*> diskRows_;
  std::vector<ArchiveJobRow*> jobRows_;
  QWidget* footer_;
  QWidget* busyHolder_;
  ArchiveBusyBox* busy_;
  ArchiveFooterButton* archiveButton_;
  ArchiveFooterButton* catalogButton_;
};
