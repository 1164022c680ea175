#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

class DevelopModel;

// Upright mode's guides over the uncorrected frame: a drag on the photo draws a guide (at
// most four), a drag on a guide's end moves that end. Vertical guides are drawn in the accent
// colour and marked "V", the others in green and marked "H". Laid over the photo grown by
// DevelopView::kOverlayMargin on every side; presses outside the photo are ignored.
class UprightOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit UprightOverlay(DevelopModel& dev, QWidget* parent = nullptr);

  static constexpr size_t kMaxGuides = 4;
  static constexpr double kHandle = 9;       // the end's dot, across
  static constexpr double kHandleGrip = 10;  // the hit circle's growth on every side
  static constexpr double kDrawStart = 3;    // points before a press draws a guide

  // A stored guide as four finite numbers; none for anything else (a damaged settings file).
  static std::optional<std::array<double, 4>> guide(const std::vector<double>& stored);
  // "V" when the guide spans more height than width, else "H" (a diagonal is horizontal).
  static QString kind(const std::array<double, 4>& g);

  QRectF photoRect() const;
  // The point of the photo at normalised (u, v), in this widget.
  QPointF at(double u, double v) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct EndGrip {
    size_t line = 0;
    int end = 0;  // 0: (x0, y0), 1: (x1, y1)
  };
  std::optional<EndGrip> endAt(QPointF p) const;

  DevelopModel& dev_;
  bool pressed_ = false;
  QPointF pressAt_;
  // A guide being drawn: from the press to the pointer.
  std::optional<std::pair<QPointF, QPointF>> drawing_;
  std::optional<EndGrip> end_;
  std::optional<std::array<double, 4>> dragStart_;
};
