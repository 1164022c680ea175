#include "views/archive/ArchiveView.h"

#include <QBoxLayout>
#include <QHideEvent>
#include <QStackedLayout>

#include "archive/ArchiveModel.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/archive/ArchiveDetail.h"
#include "views/archive/ArchiveDisks.h"
#include "views/archive/ArchiveEmpty.h"
#include "views/archive/ArchiveGrid.h"
#include "views/archive/ArchiveJobSheet.h"
#include "views/archive/ArchiveSearchBar.h"
#include "views/archive/ArchiveVolumeBanner.h"

namespace {

void fill(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, colour);
  w->setPalette(palette);
}

// A 1 px line between two regions, as long as its container.
QWidget* archiveRule(Qt::Orientation orientation, QWidget* parent) {
  auto* w = new QWidget(parent);
  fill(w, ZV::line());
  if (orientation == Qt::Horizontal) {
    w->setFixedHeight(1);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    w->setFixedWidth(1);
    w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
  return w;
}

}  // namespace

ArchiveView::ArchiveView(AppModel& model, ArchiveModel& ar, QWidget* parent)
    : QWidget(parent), model_(model), ar_(ar) {
  setObjectName("archivo");
  fill(this, ZV::canvasIron());

  disks_ = new ArchiveDisks(ar_, this);
  disks_->setFixedWidth(kLeftWidth);
  fill(disks_, ZV::surface1());
  leftRule_ = archiveRule(Qt::Vertical, this);

  centre_ = new QWidget(this);
  centre_->setObjectName("centroArchivo");
  fill(centre_, ZV::canvasIron());
  centre_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  centre_->setMinimumSize(0, 0);
  search_ = new ArchiveSearchBar(ar_, centre_);
  banner_ = new ArchiveVolumeBanner(ar_, centre_);
  bannerRule_ = archiveRule(Qt::Horizontal, centre_);
  body_ = new QWidget(centre_);
  body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  body_->setMinimumSize(0, 0);
  empty_ = new ArchiveEmpty(ar_, body_);
  grid_ = new ArchiveGrid(ar_, body_);
  bodyStack_ = new QStackedLayout(body_);
  bodyStack_->setContentsMargins(0, 0, 0, 0);
  bodyStack_->addWidget(empty_);
  bodyStack_->addWidget(grid_);
  auto* column = new QVBoxLayout(centre_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(search_);
  column->addWidget(archiveRule(Qt::Horizontal, centre_));
  column->addWidget(banner_);
  column->addWidget(bannerRule_);
  column->addWidget(body_, 1);

  rightRule_ = archiveRule(Qt::Vertical, this);
  detail_ = new ArchiveDetail(ar_, this);
  detail_->setFixedWidth(kRightWidth);
  fill(detail_, ZV::surface1());

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(disks_);
  row->addWidget(leftRule_);
  row->addWidget(centre_, 1);
  row->addWidget(rightRule_);
  row->addWidget(detail_);

  connect(&model_, &AppModel::showLeftPanelChanged, this, &ArchiveView::arrangePanels);
  connect(&model_, &AppModel::showRightPanelChanged, this, &ArchiveView::arrangePanels);
  for (const auto signal : {&ArchiveModel::volumesChanged, &ArchiveModel::volumeIdChanged,
                            &ArchiveModel::onlineChanged, &ArchiveModel::resultsChanged}) {
    connect(&ar_, signal, this, &ArchiveView::arrangeCentre);
  }
  connect(&ar_, &ArchiveModel::jobSheetChanged, this, &ArchiveView::followSheet);
  arrangePanels();
  arrangeCentre();
  followSheet();
}

ArchiveJobSheet* ArchiveView::sheet() const {
  return sheet_;
}

void ArchiveView::arrangePanels() {
  disks_->setVisible(model_.showLeftPanel());
  leftRule_->setVisible(model_.showLeftPanel());
  rightRule_->setVisible(model_.showRightPanel());
  detail_->setVisible(model_.showRightPanel());
}

void ArchiveView::arrangeCentre() {
  const bool banner = ArchiveVolumeBanner::wanted(ar_);
  if (banner) banner_->setVolume(*ar_.volume());
  banner_->setVisible(banner);
  bannerRule_->setVisible(banner);
  bodyStack_->setCurrentWidget(ar_.volumes().empty() ? static_cast<QWidget*>(empty_)
                                                     : static_cast<QWidget*>(grid_));
}

void ArchiveView::followSheet() {
  const std::optional<JobDraft>& draft = ar_.jobSheet();
  if (!draft) {
    closeSheet();
    return;
  }
  if (sheet_ && sheetDraft_ == draft) return;
  // Another draft replaces the open sheet: never two at once.
  closeSheet();
  sheetDraft_ = draft;
  auto* sheet = new ArchiveJobSheet(ar_, *draft, window());
  sheet->setWindowModality(Qt::WindowModal);
  sheet_ = sheet;
  // However the sheet closes (its own buttons, Escape, the window manager), the draft goes;
  // a sheet already replaced or closed by the model says nothing.
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (sheet_ != sheet) return;
    sheet_ = nullptr;
    sheetDraft_.reset();
    sheet->deleteLater();
    ar_.setJobSheet(std::nullopt);
  });
  sheet->open();
}

void ArchiveView::closeSheet() {
  ArchiveJobSheet* sheet = sheet_;
  sheet_ = nullptr;
  sheetDraft_.reset();
  if (!sheet) return;
  // Ended, not closed: closing runs the sheet's own cancel, which would clear the draft that
  // replaces this one.
  sheet->done(QDialog::Rejected);
  sheet->deleteLater();
}

void ArchiveView::hideEvent(QHideEvent* event) {
  // A hidden field that kept the window's keyboard would take the keys of the screen shown
  // instead ("1", "x", "]" typed into the search of an archive out of sight).
  // Only when the screen changes: a window minimized keeps its field.
  if (QWidget* focus = window()->focusWidget();
      !event->spontaneous() && focus && isAncestorOf(focus)) {
    focus->clearFocus();
  }
  QWidget::hideEvent(event);
}
