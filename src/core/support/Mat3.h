#pragma once

#include <array>

namespace ZunCore {

using Vec3 = std::array<float, 3>;

// A 3×3 matrix of 32-bit floats applied to column vectors (out = M · in), stored row by row
// like the colour matrices of camera profiles. Plain float arithmetic throughout: the colour
// maths is done in single precision, and the render engine must get the same numbers.
struct Mat3 {
  std::array<std::array<float, 3>, 3> m{};  // m[row][column]

  constexpr std::array<float, 3>& operator[](int row) { return m[row]; }
  constexpr const std::array<float, 3>& operator[](int row) const { return m[row]; }
  bool operator==(const Mat3&) const = default;

  static constexpr Mat3 identity() { return diag({1, 1, 1}); }
  static constexpr Mat3 diag(const Vec3& d) {
    Mat3 r;
    for (int i = 0; i < 3; ++i) r.m[i][i] = d[i];
    return r;
  }
  // Nine values row by row, the order in which profiles store them.
  static constexpr Mat3 rows(const std::array<float, 9>& v) {
    Mat3 r;
    for (int k = 0; k < 9; ++k) r.m[k / 3][k % 3] = v[k];
    return r;
  }

  constexpr Mat3 operator*(const Mat3& b) const {
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
      }
    }
    return r;
  }
  constexpr Vec3 operator*(const Vec3& v) const {
    Vec3 r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
  }

  // Element by element a · (1 − w) + b · w.
  static constexpr Mat3 blend(const Mat3& a, const Mat3& b, float w) {
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][j] * (1 - w) + b.m[i][j] * w;
    }
    return r;
  }

  constexpr float determinant() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  }

  // The adjugate divided by the determinant. A singular matrix is not caught: its inverse
  // holds infinities or NaNs, and callers that can meet one check what comes out.
  constexpr Mat3 inverse() const {
    Mat3 r;
    r.m[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    r.m[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    r.m[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    r.m[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    r.m[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    r.m[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    r.m[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    r.m[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    r.m[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const float inv = 1.0f / determinant();
    for (auto& row : r.m) {
      for (float& x : row) x *= inv;
    }
    return r;
  }
};

}  // namespace ZunCore
