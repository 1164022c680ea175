#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The small vector types of the compute kernels, named as a shading language names them, so
// a kernel reads the same here as it would on a GPU. Plain aggregates; no alignment games.
// For the few helpers of the per-pixel kernels that the compiler's inlining budget would
// otherwise leave as calls (texel fetches, bilinear taps): a call there costs more than the
// work.
#if defined(__GNUC__)
#define ZUN_FORCE_INLINE inline __attribute__((always_inline))
#else
#define ZUN_FORCE_INLINE inline
#endif

namespace ZunCore::Compute {

struct uint2 {
  uint32_t x = 0;
  uint32_t y = 0;
};

struct float2 {
  float x = 0;
  float y = 0;
};

struct float3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

struct float4 {
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 0;

  bool operator==(const float4&) const = default;
};

ZUN_FORCE_INLINE float4 operator+(float4 a, float4 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
ZUN_FORCE_INLINE float4 operator-(float4 a, float4 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
ZUN_FORCE_INLINE float4 operator*(float4 a, float k) {
  return {a.x * k, a.y * k, a.z * k, a.w * k};
}
inline float4 operator*(float k, float4 a) {
  return a * k;
}
inline float4& operator+=(float4& a, float4 b) {
  return a = a + b;
}

// a + (b − a)·t, per component.
ZUN_FORCE_INLINE float4 mix(float4 a, float4 b, float t) {
  return a + (b - a) * t;
}
ZUN_FORCE_INLINE float mix(float a, float b, float t) {
  return a + (b - a) * t;
}

// Clamps an integer coordinate into 0…n−1 (n ≥ 1).
inline int64_t clampIndex(int64_t i, int64_t n) {
  return std::clamp<int64_t>(i, 0, n - 1);
}

}  // namespace ZunCore::Compute
