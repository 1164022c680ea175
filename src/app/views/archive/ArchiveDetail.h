#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveItem.h"
#include "archive/ArchiveJob.h"
#include "archive/ArchiveModel.h"
#include "archive/ArchiveVolume.h"

class QAbstractButton;
class QMenu;
class QScrollArea;
class QVBoxLayout;
class SectionTitle;

namespace ArchiveDetailParts {
class ThumbBox;
class WideButton;
class WrapText;
}  // namespace ArchiveDetailParts

// The archive's right column: the selected file or folder, the archived job chosen in the disk
// column, or the disk the grid shows, in that order of precedence; below them a fixed footer
// that opens the selected item (or the folder the grid shows) in the photo screen or in the
// file manager.
//
// Everything it shows is read from the model whenever the model changes; whenever what the
// section is drawn from differs, the section is emptied and built anew, so nothing of an
// earlier selection can stay behind. Where an item can
// be reached and how much room a disk has come from the model, which looks in the background:
// until it answers, the column says it is looking. Whether a job's folder is still on the
// computer is looked at in the background too. Every control calls one model operation, after
// the click has been handled (a confirmation the operation asks may rebuild the column).
class ArchiveDetail : public QWidget {
  Q_OBJECT

 public:
  enum class Shown { none, item, job, volume };

  explicit ArchiveDetail(ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kLabelWidth = 78;
  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 10;

  // What the column shows now, for the root view and for tests.
  Shown shown() const { return shown_; }
  QString sectionTitle() const;
  // The label-and-value rows of the section, in order.
  std::vector<std::pair<QString, QString>> rows() const;
  // The value of the row `label`; none when the section has no such row.
  std::optional<QString> row(const QString& label) const;
  // Every text of the section top to bottom: lines, row labels and values, button labels.
  QStringList texts() const;
  // The colour a line of the section that reads `text` is drawn in; invalid when none does.
  QColor colourOf(const QString& text) const;
  // The visible button of the section or the footer labelled `text`; null when none.
  QAbstractButton* button(const QString& text) const;
  QMenu* mirrorMenu() const;
  QWidget* mirrorButton() const;
  const QImage& thumbnail() const { return thumb_; }
  QString footerHint() const;
  QAbstractButton* openButton() const;
  QAbstractButton* revealButton() const;

 private:
  struct Key {
    Shown shown = Shown::none;
    int64_t id = 0;
    bool operator==(const Key&) const = default;
  };
  // Everything the section is drawn from. The model tells of many changes that leave it as it
  // was (each item the grid locates, for one): those leave the section, and a selection in
  // it, alone.
  struct Inputs {
    Key key;
    std::optional<ZunCore::ArchiveItem> item;
    std::optional<ZunCore::ArchiveJob> job;
    std::optional<ZunCore::ArchiveVolume> volume;
    std::vector<ZunCore::ArchiveVolume> volumes;
    std::map<int64_t, std::string> online;
    bool busy = false;
    bool results = false;
    int64_t folderId = 0;
    int located = 0;  // 0 not known yet, 1 nowhere, 2 found
    std::string locatedPath;
    int64_t locatedOn = 0;
    std::optional<bool> onComputer;
    std::vector<std::optional<int64_t>> free;                    // of each copy's disk
    std::vector<std::optional<ArchiveModel::CopyCheck>> checks;  // of each copy
    bool operator==(const Inputs&) const = default;
  };

  void scheduleRefresh();
  void refresh();
  Inputs gather();
  std::optional<ZunCore::ArchiveItem> footerItem() const;
  void fillFooter();

  // The section frame and its lines.
  QVBoxLayout* beginSection(const QString& title);
  ArchiveDetailParts::WrapText* line(const QString& text, const QFont& font, const QColor& colour);
  void addRow(const QString& label, const QString& value);
  void addButtons(const std::vector<QWidget*>& buttons);
  QAbstractButton* sectionButton(const QString& text, bool primary, std::function<void()> call);
  // Runs `call` once the click that asked for it has been handled.
  void later(std::function<void()> call);

  void fillItem(const ZunCore::ArchiveItem& it);
  void fillVolume(const ZunCore::ArchiveVolume& v);
  void fillJob(const ZunCore::ArchiveJob& j);
  void addCopyLine(const ZunCore::ArchiveJob& j, const ZunCore::ArchiveJob::Copy& c);
  QWidget* mirrorControl(const ZunCore::ArchiveVolume& v);
  void showThumb(const ZunCore::ArchiveItem& it);
  // Whether the folder is on the computer; none while it is being looked at.
  std::optional<bool> onComputer(const std::string& path);

  ArchiveModel& ar_;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QVBoxLayout* lines_ = nullptr;  // the current section's lines
  Shown shown_ = Shown::none;
  std::optional<Inputs> inputs_;
  bool refreshPending_ = false;

  QImage thumb_;
  int64_t thumbId_ = 0;  // the thumbnail asked for; 0 for none
  QPointer<ArchiveDetailParts::ThumbBox> thumbBox_;
  QPointer<QMenu> mirrorMenu_;
  QPointer<QWidget> mirrorButton_;

  // What the section shows, as it was built: its texts with their colours, and its rows.
  std::vector<std::pair<QString, QColor>> texts_;
  std::vector<std::pair<QString, QString>> rows_;

  std::map<std::string, bool> onComputer_;
  std::map<std::string, uint64_t> looking_;
  uint64_t lookGeneration_ = 0;

  QWidget* footer_ = nullptr;
  ArchiveDetailParts::WideButton* open_ = nullptr;
  ArchiveDetailParts::WideButton* reveal_ = nullptr;
  ArchiveDetailParts::WrapText* hint_ = nullptr;
};
