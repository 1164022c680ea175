#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/AppModel.h"

class QAbstractButton;
class ArchiveTopStatus;
class BrandArcs;
class BrandWordmark;
class MarksStrip;

namespace topbar {
class SegmentGroup;
class StatusBlock;
class FilterChip;
class ProgressView;
class ThumbSizeControl;
class IconButton;
}  // namespace topbar

// The 60 px strip across the top of the main window: the wordmark, the three mode segments,
// then in archive mode the archive's status, elsewhere the session's name and status, the
// filter chip, the current photo's marks, the one progress display of a running background
// job, the culling sub-modes, the thumbnail size and the tool buttons; the panel toggles close
// it on the right. It keeps no state: every change of the model it shows redraws and re-lays it
// out, and every control calls the model.
//
// When the window is too narrow for everything, the bar gives up space in this order: the
// status's one line (it goes on over a second), the status block down to a floor (what it
// cuts is in its tooltip), the progress label (whole; the bar's tooltip says it), the titles
// of the culling sub-modes (their help texts still name them); then the marks strip, the
// thumbnail-size control, the progress display and the line before the tools leave; then a
// filter's summary down to the width of "Sin filtro"; then the status shrinks further, never
// below its hint (" · solo lectura"), and only then the filter chip's text. The chip must say
// whether a filter hides photos, which its symbol alone does not. The mode segments keep
// their titles at every width; the flexible space, shrunk to nothing, leaves a single gap.
class TopBar : public QWidget {
  Q_OBJECT

 public:
  explicit TopBar(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kHeight = 60;
  static constexpr int kSpacing = 14;
  static constexpr int kTrailing = 12;
  // The status block first goes over two lines, at most this wide; it gives up more width
  // only after every title, and only down to this floor while other pieces can still leave.
  static constexpr int kStatusRoomy = 360;
  static constexpr int kStatusFloor = 180;
  // The narrowest the status block is cut to; cut narrower, it is left out.
  static constexpr int kStatusLeast = 48;

  // The progress of every background job that reports one, as (done, total).
  struct Jobs {
    std::optional<AppModel::Progress> importing;
    std::optional<AppModel::Progress> analyzing;
    std::optional<AppModel::Progress> exporting;
    std::optional<AppModel::Progress> faces;
    std::optional<AppModel::Progress> renderingThumbs;
    std::optional<AppModel::Progress> matching;
  };
  // What the bar shows of one job: its counts, its label ("importando 25 / 1200") and the
  // tint of its bar.
  struct ShownProgress {
    int64_t done = 0;
    int64_t total = 0;
    QString label;
    QColor tint;
    bool operator==(const ShownProgress&) const = default;
  };
  // Only one job is shown at a time, the first that runs in the order import, analysis,
  // export, face detection, developed thumbnails, exposure matching.
  static std::optional<ShownProgress> pickProgress(const Jobs& jobs);

  // The jobs the model reports now.
  Jobs jobs() const;
  // What the progress display shows now; empty while no job runs.
  std::optional<ShownProgress> shownProgress() const;
  // The two lines of the status block (the first with its hint) and the chip's text, as they
  // read now.
  QString statusTitle() const;
  QString statusLine() const;
  // The status as drawn at the block's width: one or two lines, the last perhaps cut; and its
  // first line as drawn, the name perhaps cut, its hint whole.
  QStringList statusShownLines() const;
  QString statusShownTitle() const;
  QString chipText() const;

  // The controls, found by their names: "culling", "revelar", "archivo", "grilla", "lupa",
  // "comparar", "filtro", "menos", "mas", "miniaturasRevelado", "segundaPantalla",
  // "abrirCarpeta", "panelIzquierdo", "tiraMiniaturas", "panelDerecho".
  QAbstractButton* control(const QString& name) const;
  MarksStrip* marksStrip() const { return marks_; }
  QWidget* statusBlock() const;
  QWidget* progressView() const;
  // Whether the progress display has room for its label beside its bar.
  bool progressLabelShown() const;
  QWidget* thumbSizeControl() const;
  QWidget* subModeSegments() const;
  QWidget* modeSegments() const;
  // In archive mode, in place of the culling group: the archive's summary and its work.
  ArchiveTopStatus* archiveStatus() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refresh();
  void relayout();

  AppModel& model_;
  BrandArcs* arcs_;
  QWidget* bottomLine_;
  BrandWordmark* wordmark_;
  topbar::SegmentGroup* modes_;
  QWidget* separator1_;
  topbar::StatusBlock* status_;
  topbar::FilterChip* chip_;
  MarksStrip* marks_;
  topbar::ProgressView* progress_;
  topbar::SegmentGroup* subModes_;
  topbar::ThumbSizeControl* thumbSize_;
  QWidget* separator2_;
  QWidget* tools_;
  topbar::IconButton* renderedThumbs_;
  topbar::IconButton* secondScreen_;
  topbar::IconButton* openFolder_;
  QWidget* separator3_;
  QWidget* toggles_;
  topbar::IconButton* leftPanel_;
  topbar::IconButton* filmstrip_;
  topbar::IconButton* rightPanel_;
  ArchiveTopStatus* archiveStatus_ = nullptr;
  bool laying_ = false;
};
