#pragma once

#include <QObject>
#include <QPointF>

// The shared state of one 1:1 display: the point of the photo shown in the middle of the view.
// It is deliberately not a published property: panning moves `center` and calls `redraw()`,
// which reaches only the views drawing this state, never the rest of the window.
class LoupeZoom : public QObject {
  Q_OBJECT

 public:
  explicit LoupeZoom(QObject* parent = nullptr) : QObject(parent) {}

  // Fractions of the upright photo's width and height from its top left corner, each 0…1.
  QPointF center{0.5, 0.5};

  // Asks every view showing this state to draw itself again.
  void redraw();

 signals:
  void changed();
};
