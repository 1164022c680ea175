// The crop and upright tools: crop mode with the values to go back to, a locked ratio and
// its flip, the crop that fits what straightening and the guides leave valid, and the guide
// drawing mode. Every setting changes through setEdit, one field at a time, so each is its
// own render, save and history step.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "develop/DevelopModel.h"
#include "render/Upright.h"

using namespace ZunCore;

void DevelopModel::setEditField(double Edit::*field, double value) {
  Edit changed = edit_;
  changed.*field = value;
  setEdit(changed);
}

std::optional<std::pair<int64_t, int64_t>> DevelopModel::orientedSize() const {
  if (!loaded_ || !engine_ || !sizes_) return std::nullopt;
  return sizes_->oriented();
}

// --- Crop mode ---

void DevelopModel::setCropMode(bool on) {
  const bool old = cropMode_;
  assign(cropMode_, on, &DevelopModel::cropModeChanged);
  cropModeDidChange(old);
}

void DevelopModel::cropModeDidChange(bool old) {
  if (cropMode_ && !old) {
    setUprightMode(false);
    endPicks();
    cropBackup_ =
        std::array<double, 5>{edit_.cropX, edit_.cropY, edit_.cropW, edit_.cropH, edit_.rotation};
    setStatus("Recorte: arrastrá las manijas · Enter acepta · Esc cancela");
  }
  scheduleRender(false);
}

void DevelopModel::acceptCrop() {
  cropBackup_.reset();
  setCropMode(false);
  const bool whole = edit_.cropX == 0 && edit_.cropY == 0 && edit_.cropW == 1 && edit_.cropH == 1 &&
                     edit_.rotation == 0;
  setStatus(whole ? QString() : QString("Recorte aplicado"));
}

void DevelopModel::cancelCrop() {
  if (cropBackup_) {
    const std::array<double, 5> b = *cropBackup_;
    setEditField(&Edit::cropX, b[0]);
    setEditField(&Edit::cropY, b[1]);
    setEditField(&Edit::cropW, b[2]);
    setEditField(&Edit::cropH, b[3]);
    setEditField(&Edit::rotation, b[4]);
  }
  cropBackup_.reset();
  setCropMode(false);
  setStatus("Recorte cancelado");
}

void DevelopModel::clearCrop() {
  setEditField(&Edit::cropX, 0);
  setEditField(&Edit::cropY, 0);
  setEditField(&Edit::cropW, 1);
  setEditField(&Edit::cropH, 1);
  setEditField(&Edit::rotation, 0);
}

// --- The locked ratio ---

void DevelopModel::setCropAspect(double aspect) {
  if (!(aspect > 0) || !loaded_ || !engine_ || !sizes_) {
    assign(cropAspect_, aspect, &DevelopModel::cropAspectChanged);
    return;
  }
  const auto [w, h] = sizes_->oriented();
  const double cw = edit_.cropW * double(w);
  const double ch = edit_.cropH * double(h);
  // The ratio turns to match the crop as it is: a 3:2 asked of a portrait crop is 2:3.
  const bool landscape = cw / std::max(ch, 1.0) >= 1;
  const double a = landscape ? std::max(aspect, 1 / aspect) : std::min(aspect, 1 / aspect);
  assign(cropAspect_, a, &DevelopModel::cropAspectChanged);
  fitCropTo(a);
}

void DevelopModel::lockCropAspect(double aspect) {
  assign(cropAspect_, aspect, &DevelopModel::cropAspectChanged);
}

void DevelopModel::flipCropAspect() {
  if (!(cropAspect_ > 0)) return;
  const double a = 1 / cropAspect_;
  assign(cropAspect_, a, &DevelopModel::cropAspectChanged);
  if (loaded_ && engine_ && sizes_) fitCropTo(a);
}

void DevelopModel::fitCropTo(double a) {
  const auto [w, h] = sizes_->oriented();
  if (w <= 0 || h <= 0 || !(a > 0) || !std::isfinite(a)) return;
  const double f = double(w) / double(h);
  const double x = edit_.cropX, y = edit_.cropY, cw = edit_.cropW, ch = edit_.cropH;
  // Keep the width when the height it needs fits; else the full height and a narrower width.
  const double r = f * cw / a;
  const double newW = r <= 1 ? std::min(1.0, cw) : std::min(1.0, a / f);
  const double newH = std::min(r, 1.0);
  const double cx = x + cw / 2, cy = y + ch / 2;
  const double newX = std::min(1 - newW, std::max(0.0, cx - newW / 2));
  const double newY = std::min(1 - newH, std::max(0.0, cy - newH / 2));
  setEditField(&Edit::cropW, newW);
  setEditField(&Edit::cropH, newH);
  setEditField(&Edit::cropX, newX);
  setEditField(&Edit::cropY, newY);
}

// --- Crop to content ---

void DevelopModel::cropToContent() {
  if (!loaded_ || !engine_ || !sizes_) return;
  // The sizes copied at publication: the engine's own reading would take the Loaded's lock.
  const auto [w, h] = sizes_->oriented();
  if (w <= 0 || h <= 0) return;
  const double A = double(w) / double(h);

  // Corners of the valid area: top-left, top-right, bottom-left, bottom-right.
  std::array<std::array<double, 2>, 4> c{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
  if (edit_.hasUpright()) {
    if (const auto m =
            Upright::homography(edit_.uprightLines, A, edit_.uprightAmount, edit_.uprightAspect)) {
      for (auto& corner : c) {
        const double p[3] = {(corner[0] - 0.5) * A, corner[1] - 0.5, 1};
        double q[3];
        for (int i = 0; i < 3; ++i) {
          q[i] = (*m)[i][0] * p[0] + (*m)[i][1] * p[1] + (*m)[i][2] * p[2];
        }
        corner = {q[0] / q[2] / A + 0.5, q[1] / q[2] + 0.5};
      }
    }
  }
  double x0 = std::max(c[0][0], c[2][0]), y0 = std::max(c[0][1], c[1][1]);
  double x1 = std::min(c[1][0], c[3][0]), y1 = std::min(c[2][1], c[3][1]);

  if (edit_.rotation != 0) {
    const double t = std::abs(edit_.rotation) * std::numbers::pi / 180;
    const double k =
        std::min(1 / (std::cos(t) + A * std::sin(t)), A / (std::sin(t) + A * std::cos(t)));
    const double mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    const double hx = (x1 - x0) / 2 * k, hy = (y1 - y0) / 2 * k;
    x0 = mx - hx;
    x1 = mx + hx;
    y0 = my - hy;
    y1 = my + hy;
  }
  const double x = std::max(x0, 0.0), cw = std::min(x1, 1.0) - x;
  const double y = std::max(y0, 0.0), ch = std::min(y1, 1.0) - y;
  // Also refuses what a degenerate matrix makes of the corners (NaN compares false).
  if (!(cw > 0.05 && ch > 0.05)) return;
  setEditField(&Edit::cropX, x);
  setEditField(&Edit::cropY, y);
  setEditField(&Edit::cropW, cw);
  setEditField(&Edit::cropH, ch);
}

// --- Upright mode ---

void DevelopModel::setUprightMode(bool on) {
  assign(uprightMode_, on, &DevelopModel::uprightModeChanged);
  uprightModeDidChange();
}

void DevelopModel::uprightModeDidChange() {
  // Leaving crop mode this way keeps its backup: no restore, no clear.
  if (uprightMode_) {
    setCropMode(false);
    endPicks();
  }
  // The guides are drawn on the frame as shot, so the render leaves the correction out.
  if (engine_) engine_->uprightPreview = uprightMode_;
  scheduleRender(false);
}

void DevelopModel::clearUpright() {
  Edit changed = edit_;
  changed.uprightLines.clear();
  setEdit(changed);
  setEditField(&Edit::uprightAmount, 100);
  setEditField(&Edit::uprightAspect, 0);
}
