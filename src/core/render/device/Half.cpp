#include "render/device/Half.h"

#if defined(__x86_64__) && defined(__clang__)
#include <cpuid.h>
#endif

namespace ZunCore::Compute::Half {

namespace {

bool detect() {
#if defined(__x86_64__) && defined(__clang__)
  // clang (before 15) knows no "f16c" feature name, so the processor is asked itself: F16C
  // and AVX, and an operating system that saves the 256-bit registers (XCR0 bits 1 and 2),
  // which is what GCC's "avx" includes.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & bit_F16C) || !(ecx & bit_AVX) || !(ecx & bit_OSXSAVE)) return false;
  unsigned xcr0 = 0, high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  return (xcr0 & 6) == 6;
#elif defined(__x86_64__)
  // Static constructors may run before libgcc has filled in the processor's features.
  __builtin_cpu_init();
  return __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float floatOf(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

#if defined(__x86_64__)
__attribute__((target("avx,f16c"))) void toFloatsF16C(const uint16_t* in, float* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
  }
  for (; i < n; ++i) out[i] = _cvtsh_ss(in[i]);
}

__attribute__((target("avx,f16c"))) void fromFloatsF16C(const float* in, uint16_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
  }
  for (; i < n; ++i) out[i] = _cvtss_sh(in[i], _MM_FROUND_TO_NEAREST_INT);
}
#endif

}  // namespace

const bool hardware = detect();

// Round to nearest even by integer arithmetic on the float's bits (after F. Giesen's
// float_to_half_fast3_rtne): normal results add half an ulp minus one plus the kept lowest
// bit; results below the smallest normal half let the FPU round by adding 0.5.
uint16_t fromFloatPortable(float value) {
  uint32_t u = bitsOf(value);
  const uint16_t sign = uint16_t((u >> 16) & 0x8000);
  u &= 0x7fffffff;
  constexpr uint32_t f32infinity = 255u << 23;
  constexpr uint32_t f16overflow = (127u + 16) << 23;  // 65536: everything from here is infinite
  constexpr uint32_t f16minNormal = 113u << 23;        // 2^-14
  if (u >= f16overflow) {
    if (u > f32infinity) return uint16_t(sign | 0x7e00 | ((u >> 13) & 0x3ff));  // NaN stays NaN
    return uint16_t(sign | 0x7c00);
  }
  if (u < f16minNormal) {
    const float magic = floatOf(126u << 23);  // 0.5: its ulp is the smallest half subnormal
    const uint32_t r = bitsOf(floatOf(u) + magic) - bitsOf(magic);
    return uint16_t(sign | r);
  }
  const uint32_t odd = (u >> 13) & 1;
  u += (uint32_t(15 - 127) << 23) + 0xfff + odd;
  return uint16_t(sign | (u >> 13));
}

float toFloatPortable(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  const uint32_t exponent = (half >> 10) & 0x1f;
  const uint32_t mantissa = half & 0x3ff;
  if (exponent == 0) {
    // Zero or subnormal: mantissa × 2^-24, exact in single precision.
    const float magnitude = float(mantissa) * 5.9604644775390625e-8f;
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 31) return floatOf(sign | 0x7f800000 | (mantissa << 13));
  return floatOf(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

void toFloats(const uint16_t* in, float* out, size_t n) {
#if defined(__x86_64__)
  if (hardware) return toFloatsF16C(in, out, n);
#endif
  for (size_t i = 0; i < n; ++i) out[i] = toFloatPortable(in[i]);
}

void fromFloats(const float* in, uint16_t* out, size_t n) {
#if defined(__x86_64__)
  if (hardware) return fromFloatsF16C(in, out, n);
#endif
  for (size_t i = 0; i < n; ++i) out[i] = fromFloatPortable(in[i]);
}

}  // namespace ZunCore::Compute::Half
