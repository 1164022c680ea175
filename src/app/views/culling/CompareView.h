#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "model/ThumbnailService.h"

class AppModel;
class ComparePane;
class CompareHint;

// Compare: two to four photos side by side, each in a pane of its own, panning together at
// 1:1. Two stand side by side at full height, three or four fill a 2 × 2 grid; a single photo
// fills the area under a hint that tells how to compare.
class CompareView : public QWidget {
  Q_OBJECT

 public:
  explicit CompareView(AppModel& model, QWidget* parent = nullptr);
  // With a thumbnail service of the caller's (tests control the decodes through it).
  CompareView(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails,
              QWidget* parent = nullptr);
  ~CompareView() override;

  // The panes of n photos in an area of the given size, in display order: cells of half the
  // width (from two photos) and half the height (from three), each pane 1 point inside its
  // cell so 2 points of background separate them.
  static std::vector<QRectF> paneRects(int n, QSizeF area);

  static QString hintText();

  // The panes on screen by index into the model's photos, and whether the hint shows.
  const std::map<int, ComparePane*>& panes() const { return panes_; }
  bool hintShown() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Brings the panes in line with the compared photos.
  void rebuild();
  // Runs `rebuild` once the model's current operation is over (entering compare changes the
  // mode and then switches 1:1 off: the panes must not start at 1:1 in between).
  void scheduleRebuild();
  void dropPanes();

  AppModel& model_;
  std::shared_ptr<ThumbnailService> thumbnails_;
  std::map<int, ComparePane*> panes_;
  CompareHint* hint_;
  bool rebuildPending_ = false;
};
