#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/device/Vector.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// IEEE half floats, the storage of the r16Float and rgba16Float textures. Conversions round
// to nearest even, as a GPU's do. Processors with F16C convert in hardware; the instruction is
// reached through inline assembly behind a flag read once at start-up, so this code needs no
// compiler target flags and still runs (with the portable conversion) where F16C is missing.
namespace ZunCore::Compute::Half {

// True when this processor has F16C (and AVX); fixed before main runs.
extern const bool hardware;

// The conversions in plain C++, used without F16C and kept callable so tests can hold the two
// paths against each other.
uint16_t fromFloatPortable(float value);
float toFloatPortable(uint16_t half);

inline uint16_t fromFloat(float value) {
#if defined(__x86_64__)
  if (hardware) {
    __m128 f = _mm_set_ss(value);
    __m128i h;
    asm("vcvtps2ph $0, %1, %0" : "=x"(h) : "x"(f));  // immediate 0: round to nearest even
    return uint16_t(_mm_cvtsi128_si32(h));
  }
#endif
  return fromFloatPortable(value);
}

ZUN_FORCE_INLINE float toFloat(uint16_t half) {
#if defined(__x86_64__)
  if (hardware) {
    __m128i h = _mm_cvtsi32_si128(half);
    __m128 f;
    asm("vcvtph2ps %1, %0" : "=x"(f) : "x"(h));
    return _mm_cvtss_f32(f);
  }
#endif
  return toFloatPortable(half);
}

// Four halves (one rgba16Float texel) to four floats and back.
ZUN_FORCE_INLINE float4 load4(const uint16_t* p) {
#if defined(__x86_64__)
  if (hardware) {
    int64_t bits;
    std::memcpy(&bits, p, 8);
    __m128i h = _mm_cvtsi64_si128(bits);
    __m128 f;
    asm("vcvtph2ps %1, %0" : "=x"(f) : "x"(h));
    alignas(16) float r[4];
    _mm_store_ps(r, f);
    return {r[0], r[1], r[2], r[3]};
  }
#endif
  return {toFloatPortable(p[0]), toFloatPortable(p[1]), toFloatPortable(p[2]),
          toFloatPortable(p[3])};
}

inline void store4(uint16_t* p, float4 v) {
#if defined(__x86_64__)
  if (hardware) {
    __m128 f = _mm_setr_ps(v.x, v.y, v.z, v.w);
    __m128i h;
    asm("vcvtps2ph $0, %1, %0" : "=x"(h) : "x"(f));
    const int64_t bits = _mm_cvtsi128_si64(h);
    std::memcpy(p, &bits, 8);
    return;
  }
#endif
  p[0] = fromFloatPortable(v.x);
  p[1] = fromFloatPortable(v.y);
  p[2] = fromFloatPortable(v.z);
  p[3] = fromFloatPortable(v.w);
}

// Bulk conversions of n values, eight at a time with F16C: uploads, read-backs and mipmaps.
void toFloats(const uint16_t* in, float* out, size_t n);
void fromFloats(const float* in, uint16_t* out, size_t n);

}  // namespace ZunCore::Compute::Half
