/*
 * Shows one ComparePane per compared photo and keeps the set in step with the model. Model signals
 * and the view's own showing go through scheduleRebuild, while a resize rebuilds at once. The
 * rebuild compares the photo indices with panes_, drops panes no longer compared, creates missing
 * ones and hands each its rectangle and photo. Hiding the view empties panes_, so the next showing
 * starts from nothing.
 */
#include "views/culling/CompareView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/Coalesced.h"
#include "views/culling/ComparePane.h"

// The hint over the middle of the whole area; clicks go through it.
class CompareHint : public QWidget {
 public:
  explicit CompareHint(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(ZV::body());
    p.setPen(ZV::inkMuted());
    p.drawText(rect(), Qt::AlignCenter, CompareView::hintText());
  }
};

CompareView::CompareView(AppModel& model, QWidget* parent)
    : CompareView(model, ThumbnailService::shared(model), parent) {}

CompareView::CompareView(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails,
                         QWidget* parent)
    : QWidget(parent), model_(model), thumbnails_(std::move(thumbnails)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  hint_ = new CompareHint(this);
  hint_->hide();
  for (const auto signal : {&AppModel::imagesChanged, &AppModel::visibleChanged,
                            &AppModel::selectionChanged, &AppModel::currentChanged}) {
    connect(&model_, signal, this, &CompareView::scheduleRebuild);
  }
}

CompareView::~CompareView() {
  dropPanes();
}

QString CompareView::hintText() {
  return QString::fromUtf8("Seleccioná 2 a 4 fotos (Ctrl-clic) y apretá C");
}

std::vector<QRectF> CompareView::paneRects(int n, QSizeF area) {
  std::vector<QRectF> rects;
  if (n <= 0) return rects;
  // For n = 3 in 800 × 600 the cells are 400 × 300, and the panes, each 398 × 298, start at (1,
  // 1), (401, 1) and (1, 301).
  const int columns = std::min(n, 2);
  const double cellW = n < 2 ? area.width() : area.width() / 2;
  const double cellH = n < 3 ? area.height() : area.height() / 2;
  for (int i = 0; i < n; ++i) {
    rects.emplace_back(cellW * (i % columns) + 1, cellH * (i / columns) + 1, cellW - 2, cellH - 2);
  }
  return rects;
}

bool CompareView::hintShown() const {
  // This is also false while the view itself is hidden, since isVisible takes the ancestors into
  // account.
  return hint_->isVisible();
}

void CompareView::dropPanes() {
  for (auto& [index, pane] : panes_) {
    pane->hide();
    // Later: the pane may be the one whose click brought us here.
    pane->deleteLater();
  }
  panes_.clear();
}

void CompareView::scheduleRebuild() {
  runCoalesced(this, rebuildPending_, [this] { rebuild(); });
}

void CompareView::rebuild() {
  // Hidden (another mode on screen), compare holds no panes and loads nothing.
  if (!isVisible()) return;
  const std::vector<int> indices = model_.compareIndices();
  const auto& images = model_.images();
  for (auto it = panes_.begin(); it != panes_.end();) {
    if (std::find(indices.begin(), indices.end(), it->first) == indices.end()) {
      it->second->hide();
      it->second->deleteLater();
      it = panes_.erase(it);
    } else {
      ++it;
    }
  }
  const std::vector<QRectF> rects = paneRects(int(indices.size()), QSizeF(size()));
  const std::optional<int> current = model_.current();
  for (size_t k = 0; k < indices.size(); ++k) {
    const int index = indices[k];
    // A skipped index leaves its cell blank. The check comes before panes_[index], which would
    // otherwise leave a null pane in the map for dropPanes to dereference.
    if (index < 0 || size_t(index) >= images.size()) continue;
    // The reference is to the map's own slot: operator[] creates it null for a new index, and the
    // assignment below fills it.
    ComparePane*& pane = panes_[index];
    const bool fresh = !pane;
    if (fresh) pane = new ComparePane(model_, thumbnails_, index, this);
    pane->setGeometry(rects[k].toAlignedRect());
    pane->setPhoto(images[size_t(index)], current == index);
    // A child added to a visible parent stays hidden until shown; by now it has its geometry and
    // photo.
    if (fresh) pane->show();
  }
  hint_->setGeometry(rect());
  hint_->setVisible(indices.size() < 2);
  // Panes created above stack over the older hint, so it has to be raised again.
  hint_->raise();
  update();
}

void CompareView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::canvasIron());
}

void CompareView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rebuild();
}

void CompareView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, as on restoring a minimised window; the panes
  // were kept then.
  if (!event->spontaneous()) scheduleRebuild();
}

void CompareView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Compare ended: the panes and their images go; the next visit loads them again, usually
  // from the loader's memory.
  if (!event->spontaneous()) dropPanes();
}
