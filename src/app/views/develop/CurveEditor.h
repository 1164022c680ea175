#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "render/Histogram.h"

class DevelopModel;
class QPushButton;

// The graph of the "curva" section: the tone curve as the engine applies it, drawn over the
// luminance histogram of the latest render, with its control points. A drag near a point
// moves it, a drag elsewhere adds a point and moves it, a double click removes an interior
// point, and "quitar" brings back the straight curve.
//
// The editor keeps no copy of the curve: it reads it through `read` whenever it needs it and
// hands every change to `write`. A stored point without a finite input and output level (a
// hand-written edit or preset may hold one) is neither drawn nor kept: the next list the
// editor writes leaves it out.
class CurveEditor : public QWidget {
  Q_OBJECT

 public:
  using Curve = std::vector<std::vector<double>>;
  using Read = std::function<Curve()>;
  using Write = std::function<void(const Curve&)>;

  CurveEditor(Read read, Write write, QWidget* parent = nullptr);

  // The editor of the model's curve, with its histogram, following both.
  static CurveEditor* forModel(DevelopModel& dev, QWidget* parent = nullptr);

  void setHistogram(const ZunCore::Histogram& hist);

  // The gesture, in the field's coordinates (y downward): each change of a drag that began
  // at `start` and is now at `current`, its end, and a double click.
  void dragChanged(QPointF start, QPointF current);
  void dragEnded();
  void doubleClicked(QPointF at);
  // The index being dragged in the usable points; none between gestures.
  std::optional<size_t> dragging() const { return dragging_; }

  // The points that can be drawn and edited, in stored order.
  static Curve usable(const Curve& curve);
  // [[0, 0], [1, 1]], element by element.
  static bool isStraight(const Curve& curve);
  // Where the point [x, y] sits on a field w × h.
  static QPointF position(const std::vector<double>& point, double w, double h);

  QPushButton* quitButton() const { return quit_; }

  static constexpr int kHeight = 160;
  static constexpr double kGrab = 10;
  static constexpr double kGap = 0.01;
  static constexpr double kDot = 8;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Follows the curve after a change made elsewhere (the model's, an undo).
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void placeQuit();

  Read read_;
  Write write_;
  ZunCore::Histogram hist_;
  std::optional<size_t> dragging_;
  std::optional<QPointF> pressAt_;
  QPushButton* quit_ = nullptr;
};
