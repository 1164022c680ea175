// The object-removal tool: the erase mode and the tools it turns off, the stroke being painted,
// the spot a finished stroke becomes, and removing spots again. Every change of the spots is
// an assignment of the settings, so the RAW is prepared again after the usual pause.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <cmath>
#include <utility>

#include "develop/DevelopModel.h"

using namespace ZunCore;

// --- The mode ---

void DevelopModel::setRetouchMode(bool on) {
  assign(retouchMode_, on, &DevelopModel::retouchModeChanged);
  retouchModeDidChange();
}

void DevelopModel::retouchModeDidChange() {
  if (!retouchMode_) return;
  // The tool modes exclude each other; crop and upright leave through their own handlers.
  endPicks();
  setCropMode(false);
  setUprightMode(false);
  setStatus(toolInstruction());
}

// --- Strokes ---

void DevelopModel::retouchEnd() {
  const std::vector<QPointF> stroke = retouchStroke_;
  setRetouchStroke({});
  if (stroke.empty() || !loaded_ || !engine_) return;

  // Canvas points are fractions of the shown picture: at 1:1 that is a window of the photo.
  const Window window = lastWindow_.value_or(Window{});
  std::vector<std::pair<double, double>> shown;
  shown.reserve(stroke.size());
  for (const QPointF& p : stroke) {
    const double x = window.origin.x + p.x() * window.size.x;
    const double y = window.origin.y + p.y() * window.size.y;
    if (std::isfinite(x) && std::isfinite(y)) shown.emplace_back(x, y);
  }
  const double radius = retouchRadius_;
  // The mapping reads the photo's state under its lock, which renders hold: on the render
  // queue, so a release never waits for a frame.
  QPointer<DevelopModel> weak(this);
  renderQueue_.async(
      [weak, engine = engine_, loaded = loaded_, edit = edit_, shown, radius, path = path_] {
        std::vector<std::vector<double>> kept;
        for (const auto& q : shown) {
          const auto s = engine->sensorPoint(*loaded, edit, q);
          if (!s) continue;  // off the photo
          if (!kept.empty() &&
              std::hypot(s->first - kept.back()[0], s->second - kept.back()[1]) < radius * 0.25) {
            continue;
          }
          kept.push_back({s->first, s->second});
        }
        QMetaObject::invokeMethod(
            qApp,
            [weak, path, kept = std::move(kept), radius]() mutable {
              if (weak) weak->retouchMapped(path, std::move(kept), radius);
            },
            Qt::QueuedConnection);
      });
}

void DevelopModel::retouchMapped(const std::string& path, std::vector<std::vector<double>> points,
                                 double radius) {
  // Another photo opened meanwhile: the stroke was painted on the one that left.
  if (path != path_) return;
  if (points.empty()) {
    setStatus("Esa pincelada cae fuera de la foto");
    return;
  }
  Edit changed = edit_;
  changed.retouch.emplace_back(std::move(points), radius);
  setEdit(changed);
}

void DevelopModel::retouchUndoLast() {
  if (edit_.retouch.empty()) return;
  Edit changed = edit_;
  changed.retouch.pop_back();
  setEdit(changed);
}

void DevelopModel::retouchClear() {
  Edit changed = edit_;
  changed.retouch.clear();
  setEdit(changed);
}
