#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ZunCore::Fnv1a {

// FNV-1a, 64 bits: the checksum the benchmarks print and the tests compare with what other
// tools write for the same data, so it must be the published function and nothing near it.
constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kPrime = 1099511628211ull;

// Continues the hash h over n bytes; start from kOffsetBasis.
inline uint64_t bytes(const void* data, size_t n, uint64_t h = kOffsetBasis) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kPrime;
  return h;
}

// 16-bit samples taken as little-endian words, whatever this machine's byte order: the form
// of a PGM frame LibRaw's tools write, read as words.
inline uint64_t samples16(std::span<const uint16_t> samples, uint64_t h = kOffsetBasis) {
  for (uint16_t v : samples) h = ((h ^ (v & 0xFF)) * kPrime ^ (v >> 8)) * kPrime;
  return h;
}

}  // namespace ZunCore::Fnv1a
