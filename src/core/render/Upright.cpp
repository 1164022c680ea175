#include "render/Upright.h"

#include <algorithm>
#include <cmath>

namespace ZunCore::Upright {

namespace {

using Vec3 = std::array<double, 3>;

struct Vec2 {
  double x = 0, y = 0;
};

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Matrix identity() {
  return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

Matrix operator*(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
  return r;
}

// A point mapped by m and brought back to the plane (third component 1).
Vec2 project(const Matrix& m, const Vec3& p) {
  const double x = m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2];
  const double y = m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2];
  const double w = m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2];
  return {x / w, y / w};
}

// One usable guide: its end points in centred coordinates, its homogeneous line and its class.
struct Guide {
  Vec3 p0, p1;
  Vec3 line;
  bool vertical = false;
};

std::optional<Guide> guide(const std::vector<double>& l, double aspect) {
  if (l.size() != 4) return std::nullopt;
  // A NaN would slip past the length test below and poison the whole matrix.
  if (!std::all_of(l.begin(), l.end(), [](double v) { return std::isfinite(v); })) {
    return std::nullopt;
  }
  Guide g;
  g.p0 = {aspect * (l[0] - 0.5), l[1] - 0.5, 1};
  g.p1 = {aspect * (l[2] - 0.5), l[3] - 0.5, 1};
  if (std::hypot(g.p1[0] - g.p0[0], g.p1[1] - g.p0[1]) < 0.001) return std::nullopt;
  g.line = cross(g.p0, g.p1);
  // Classed by the drawn slope, before the aspect correction: what the photographer saw as
  // steeper than 45° on screen is a vertical. Exactly 45° goes to the horizontals.
  g.vertical = std::abs(l[2] - l[0]) < std::abs(l[3] - l[1]);
  return g;
}

bool finite(const Matrix& m) {
  for (const auto& row : m) {
    for (double v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::pair<double, double>> unwarp(const Matrix& inv, double x, double y,
                                                double aspect) {
  const double px = (x - 0.5) * aspect, py = y - 0.5;
  const double qx = inv[0][0] * px + inv[0][1] * py + inv[0][2];
  const double qy = inv[1][0] * px + inv[1][1] * py + inv[1][2];
  const double qz = inv[2][0] * px + inv[2][1] * py + inv[2][2];
  if (!(qz > 1e-5)) return std::nullopt;
  return std::pair{qx / qz / aspect + 0.5, qy / qz + 0.5};
}

std::optional<Matrix> inverse(const Matrix& m) {
  Matrix r{};
  r[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  r[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
  r[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  r[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  r[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
  r[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
  r[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  r[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
  r[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double det = m[0][0] * r[0][0] + m[0][1] * r[1][0] + m[0][2] * r[2][0];
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  for (auto& row : r) {
    for (double& v : row) v /= det;
  }
  if (!finite(r)) return std::nullopt;
  return r;
}

std::optional<Matrix> homography(const std::vector<std::vector<double>>& lines, double aspect,
                                 double amount, double aspectAdjust) {
  // 1–2. Classify, keeping only the first two lines of each class: they alone define that
  // class's vanishing point. The segments for the mean directions are read again from `lines`
  // below, so nothing is copied.
  Vec3 firstV[2], firstH[2];
  int countV = 0, countH = 0;
  for (const auto& l : lines) {
    const auto g = guide(l, aspect);
    if (!g) continue;
    if (g->vertical) {
      if (countV < 2) firstV[countV] = g->line;
      ++countV;
    } else {
      if (countH < 2) firstH[countH] = g->line;
      ++countH;
    }
  }
  if (countV < 2 && countH < 2) return std::nullopt;

  // 3. The horizon through both vanishing points; a missing one is the point at infinity of
  // its own axis, so a single class still gives a horizon.
  const Vec3 vV = countV >= 2 ? cross(firstV[0], firstV[1]) : Vec3{0, 1, 0};
  const Vec3 vH = countH >= 2 ? cross(firstH[0], firstH[1]) : Vec3{1, 0, 0};
  const Vec3 horizon = cross(vV, vH);

  // 4. Send the imaged horizon back to infinity: what met at vV or vH becomes parallel.
  Matrix hp = identity();
  if (std::hypot(horizon[0], horizon[1]) > 1e-9) {
    // A horizon through the centre can't be moved to infinity by this form.
    if (std::abs(horizon[2]) <= 1e-9) return std::nullopt;
    const double lx = horizon[0] / horizon[2], ly = horizon[1] / horizon[2];
    if (std::hypot(lx, ly) > 1e-6) {
      hp[2][0] = lx;
      hp[2][1] = ly;
    }
  }

  // 5. The mean direction of one class's segments after hp, each segment turned to point
  // along `toward` so that guides drawn either way round agree.
  auto meanDir = [&](bool vertical, Vec2 toward) -> std::optional<Vec2> {
    Vec2 sum;
    bool any = false;
    for (const auto& l : lines) {
      const auto g = guide(l, aspect);
      if (!g || g->vertical != vertical) continue;
      const Vec2 a = project(hp, g->p0), b = project(hp, g->p1);
      double dx = b.x - a.x, dy = b.y - a.y;
      const double len = std::hypot(dx, dy);
      dx /= len;
      dy /= len;
      if (dx * toward.x + dy * toward.y < 0) {
        dx = -dx;
        dy = -dy;
      }
      sum.x += dx;
      sum.y += dy;
      any = true;
    }
    if (!any) return std::nullopt;
    const double len = std::hypot(sum.x, sum.y);
    return Vec2{sum.x / len, sum.y / len};
  };
  auto dv = meanDir(true, {0, 1});
  auto dh = meanDir(false, {1, 0});

  // 6. A class without guides is taken perpendicular to the other.
  if (!dv && !dh) return std::nullopt;
  if (!dv) dv = Vec2{-dh->y, dh->x};
  if (!dh) dh = Vec2{dv->y, -dv->x};

  // 7. Turn the mean horizontal into the x axis and the mean vertical into the y axis; with
  // both classes drawn this also takes out shear.
  const double det = dh->x * dv->y - dv->x * dh->y;
  if (std::abs(det) <= 1e-6) return std::nullopt;
  const Matrix ha = {{{dv->y / det, -dv->x / det, 0}, {-dh->y / det, dh->x / det, 0}, {0, 0, 1}}};

  // 8. The full correction.
  const Matrix m = ha * hp;

  // 9. Centre the corrected corners and scale their bounding box to fit the frame A × 1 in the
  // tighter direction.
  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  for (double cy : {-0.5, 0.5}) {
    for (double cx : {-aspect / 2, aspect / 2}) {
      const Vec2 c = project(m, {cx, cy, 1});
      xmin = std::min(xmin, c.x);
      xmax = std::max(xmax, c.x);
      ymin = std::min(ymin, c.y);
      ymax = std::max(ymax, c.y);
    }
  }
  const double s = std::min(aspect / std::max(xmax - xmin, 1e-6), 1 / std::max(ymax - ymin, 1e-6));
  const Matrix fit = {{{s, 0, -s * (xmin + xmax) / 2}, {0, s, -s * (ymin + ymax) / 2}, {0, 0, 1}}};

  // 10. Normalised so the blend with the identity below fades a like-for-like matrix.
  Matrix n = fit * m;
  const double n22 = n[2][2];
  for (auto& row : n) {
    for (double& v : row) v /= n22;
  }

  // 11. Fade by the amount.
  const double t = std::clamp(amount / 100, 0.0, 1.0);
  const Matrix id = identity();
  Matrix h{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) h[i][j] = (1 - t) * id[i][j] + t * n[i][j];
  }

  // 12. Aspect adjustment: diag(e, 1/e, 1) · h.
  const double e = std::exp2(aspectAdjust / 100);
  for (double& v : h[0]) v *= e;
  for (double& v : h[1]) v /= e;

  // Corners or segments lying on the horizon land at infinity and leave NaNs behind; that is
  // no correction either.
  if (!finite(h)) return std::nullopt;
  return h;
}

}  // namespace ZunCore::Upright
