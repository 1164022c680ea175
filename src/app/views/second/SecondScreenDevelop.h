#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <utility>

#include "develop/DevelopModel.h"

class MetalCanvas;

// The develop mirror of the second screen: the develop canvas in its second-screen role,
// fitted to the crop or at 1:1 around the second screen's own centre, or, while the photo is
// still only a provisional picture, that picture fitted. A click on the fitted photo opens
// 1:1 on that spot, a click at 1:1 goes back; at 1:1 a drag pans one screen pixel per photo
// pixel, up to the photo's edges. It tells the develop model whether it is on screen, so the
// full-size render is made only while it is.
class SecondScreenDevelop : public QWidget {
  Q_OBJECT

 public:
  explicit SecondScreenDevelop(DevelopModel& dev, QWidget* parent = nullptr);
  ~SecondScreenDevelop() override;

  MetalCanvas* canvas() const { return canvas_; }

  // The 1:1 centre after a drag by `translation` points from `start`, at `scale` device
  // pixels per point over a photo of `full` pixels: each coordinate kept within 0…1.
  static QPointF dragged(QPointF start, QPointF translation, double scale,
                         std::pair<int64_t, int64_t> full);
  // A press that moves less than this many points is a click.
  static constexpr double kMinDrag = 2;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The canvas shows the render; a provisional picture is drawn here instead.
  void pictureChanged();
  void tap(QPointF at);
  void setActive(bool on);
  double scale() const;

  QPointer<DevelopModel> dev_;
  MetalCanvas* canvas_;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
  // The develop model's centre when the drag began.
  std::optional<QPointF> dragStart_;
  bool active_ = false;
};
