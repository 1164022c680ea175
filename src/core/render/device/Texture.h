#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "render/device/Half.h"
#include "render/device/Memory.h"
#include "render/device/Vector.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

// Textures of the compute layer: images of 1, 2 or 3 dimensions or arrays of 2D slices in
// host memory, in the pixel formats the render engine uses, with an optional mip chain.
// Reading and writing go through float4 as a shading language's read and write do: a
// one-channel texel reads as (r, 0, 0, 1), a write keeps only the channels the format has,
// normalised formats are clamped to 0…1 and rounded, half floats round to nearest even.
namespace ZunCore::Compute {

enum class PixelFormat {
  r8Unorm,
  r16Float,
  r32Float,
  rgba8Unorm,
  bgra8Unorm,
  rgba16Float,
  rgba32Float
};

enum class TextureType { type1D, type2D, type3D, type2DArray };

// How a texture will be used and where it should live. The host device keeps every texture
// in ordinary memory and records these for a GPU backend, which needs them.
enum TextureUsage : uint32_t { shaderRead = 1, shaderWrite = 2, renderTarget = 4 };
enum class StorageMode { shared, managed, gpuOnly };

size_t bytesPerPixel(PixelFormat format);

struct TextureDescriptor {
  TextureType type = TextureType::type2D;
  PixelFormat pixelFormat = PixelFormat::rgba8Unorm;
  int64_t width = 1;
  int64_t height = 1;
  int64_t depth = 1;        // 3D only
  int64_t arrayLength = 1;  // 2D arrays only
  bool mipmapped = false;   // a full chain down to 1 × 1 (× 1)
  uint32_t usage = shaderRead;
  StorageMode storageMode = StorageMode::shared;

  static TextureDescriptor texture1D(PixelFormat format, int64_t width);
  static TextureDescriptor texture2D(PixelFormat format, int64_t width, int64_t height,
                                     bool mipmapped = false);
  static TextureDescriptor texture3D(PixelFormat format, int64_t width, int64_t height,
                                     int64_t depth);
  static TextureDescriptor texture2DArray(PixelFormat format, int64_t width, int64_t height,
                                          int64_t slices);
};

// A box of texels: origin and size. For 2D arrays z picks slices.
struct Region {
  uint32_t x = 0, y = 0, z = 0;
  uint32_t width = 1, height = 1, depth = 1;
};

class Texture {
 public:
  // A new texture, its texels zero. Nothing when the descriptor is malformed (a size below 1,
  // extra dimensions for its type), when level 0 would hold more than `maxTexels` texels (all
  // slices counted), or when the memory cannot be had: a texture that cannot be made is
  // "no texture" to the caller, never a crash.
  static std::shared_ptr<Texture> make(const TextureDescriptor& descriptor, int64_t maxTexels);

  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  const TextureDescriptor& descriptor() const { return descriptor_; }
  TextureType textureType() const { return descriptor_.type; }
  PixelFormat pixelFormat() const { return descriptor_.pixelFormat; }
  uint32_t width(uint32_t level = 0) const { return levels_[level].width; }
  uint32_t height(uint32_t level = 0) const { return levels_[level].height; }
  uint32_t depth(uint32_t level = 0) const;  // 1 unless 3D
  uint32_t arrayLength() const { return uint32_t(descriptor_.arrayLength); }
  uint32_t mipmapLevelCount() const { return uint32_t(levels_.size()); }
  size_t allocatedSize() const { return size_; }

  // z is the depth coordinate of a 3D texture and the slice of an array. Coordinates must be
  // inside the level (kernels clamp before they read): they are not checked here.
  float4 read(uint32_t x, uint32_t y = 0, uint32_t z = 0, uint32_t level = 0) const;
  void write(float4 value, uint32_t x, uint32_t y = 0, uint32_t z = 0, uint32_t level = 0);

  // The same reads and writes of level 0 with the format fixed at compile time, for the
  // kernels' inner loops: no format switch and no level lookup per texel. F must be the
  // texture's format; the caller looks at pixelFormat() once and picks the instance.
  template <PixelFormat F>
  ZUN_FORCE_INLINE float4 fetch(uint32_t x, uint32_t y = 0, uint32_t z = 0) const {
    return decode<F>(base_ + z * imageBytes0_ + y * rowBytes0_ + x * kBytes<F>);
  }
  template <PixelFormat F>
  ZUN_FORCE_INLINE void store(float4 value, uint32_t x, uint32_t y = 0, uint32_t z = 0) {
    encode<F>(base_ + z * imageBytes0_ + y * rowBytes0_ + x * kBytes<F>, value);
  }

  // Level 0's bytes from texel (x, y, z) on, in the texture's own format: for the kernels that
  // load and store whole runs of a row at once. Coordinates are not checked.
  const uint8_t* texels(uint32_t x, uint32_t y = 0, uint32_t z = 0) const {
    return base_ + z * imageBytes0_ + y * rowBytes0_ + x * pixelBytes_;
  }
  uint8_t* texels(uint32_t x, uint32_t y = 0, uint32_t z = 0) {
    return base_ + z * imageBytes0_ + y * rowBytes0_ + x * pixelBytes_;
  }
  // Level 0's first byte and its row and image strides in bytes, for the vector kernels'
  // loads, gathers and stores (Lanes.h). Levels are padded to 16 bytes, so an aligned
  // four-byte word that holds a texel's byte lies inside the texture's memory.
  const uint8_t* level0() const { return base_; }
  uint8_t* level0() { return base_; }
  size_t rowStride0() const { return rowBytes0_; }
  size_t imageStride0() const { return imageBytes0_; }

  // One texel in format F from and to its bytes.
  template <PixelFormat F>
  static float4 decode(const uint8_t* p);
  template <PixelFormat F>
  static void encode(uint8_t* p, float4 value);

  // Copies texels in the texture's own format from and to host memory. A region that does
  // not fit the level, or a row pitch shorter than a row, copies nothing and returns false.
  bool replaceRegion(const Region& region, uint32_t level, const void* bytes, size_t bytesPerRow,
                     size_t bytesPerImage = 0);
  bool getBytes(void* bytes, size_t bytesPerRow, const Region& region, uint32_t level = 0,
                size_t bytesPerImage = 0) const;
  // The whole of level 0.
  Region bounds(uint32_t level = 0) const;

  // Fills levels 1 and up from level 0, each texel the mean of the 2 (1D), 2 × 2 (2D,
  // per slice) or 2 × 2 × 2 (3D) texels below it; an odd edge repeats its last texel.
  void generateMipmaps();

 private:
  struct Level {
    size_t offset = 0;
    uint32_t width = 1, height = 1, depth = 1;  // depth counts slices for arrays
    size_t rowBytes = 0, imageBytes = 0;
  };
  Texture() = default;
  const uint8_t* address(uint32_t x, uint32_t y, uint32_t z, uint32_t level) const {
    const Level& l = levels_[level];
    return data_->data() + l.offset + z * l.imageBytes + y * l.rowBytes + x * pixelBytes_;
  }
  uint8_t* address(uint32_t x, uint32_t y, uint32_t z, uint32_t level) {
    return const_cast<uint8_t*>(std::as_const(*this).address(x, y, z, level));
  }

  template <PixelFormat F>
  static constexpr size_t kBytes = F == PixelFormat::r8Unorm       ? 1
                                   : F == PixelFormat::r16Float    ? 2
                                   : F == PixelFormat::rgba16Float ? 8
                                   : F == PixelFormat::rgba32Float ? 16
                                                                   : 4;

  TextureDescriptor descriptor_;
  // Level 0's first byte and strides, kept apart from levels_ for fetch and store.
  uint8_t* base_ = nullptr;
  size_t rowBytes0_ = 0, imageBytes0_ = 0;
  std::vector<Level> levels_;
  size_t pixelBytes_ = 0;
  size_t size_ = 0;
  std::unique_ptr<HostMemory> data_;
};

using TexturePtr = std::shared_ptr<Texture>;

namespace detail {

ZUN_FORCE_INLINE float unorm8(uint8_t v) {
  return float(v) / 255.0f;
}

// Clamped to 0…1 by comparisons (a NaN fails both and comes out 0, as with fmax and fmin),
// then rounded to nearest even as lrint does in the default rounding mode: cvtss2si is that
// conversion, inline, where lrint without -fno-math-errno is a library call.
ZUN_FORCE_INLINE uint8_t toUnorm8(float v) {
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
#if defined(__x86_64__)
  return uint8_t(_mm_cvt_ss2si(_mm_set_ss(c * 255.0f)));
#else
  return uint8_t(std::lrint(c * 255.0f));
#endif
}

}  // namespace detail

template <PixelFormat F>
ZUN_FORCE_INLINE float4 Texture::decode(const uint8_t* p) {
  if constexpr (F == PixelFormat::r8Unorm) {
    return {detail::unorm8(p[0]), 0, 0, 1};
  } else if constexpr (F == PixelFormat::r16Float) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return {Half::toFloat(h), 0, 0, 1};
  } else if constexpr (F == PixelFormat::r32Float) {
    float f;
    std::memcpy(&f, p, 4);
    return {f, 0, 0, 1};
  } else if constexpr (F == PixelFormat::rgba8Unorm) {
    return {detail::unorm8(p[0]), detail::unorm8(p[1]), detail::unorm8(p[2]), detail::unorm8(p[3])};
  } else if constexpr (F == PixelFormat::bgra8Unorm) {
    return {detail::unorm8(p[2]), detail::unorm8(p[1]), detail::unorm8(p[0]), detail::unorm8(p[3])};
  } else if constexpr (F == PixelFormat::rgba16Float) {
    return Half::load4(reinterpret_cast<const uint16_t*>(p));
  } else {
    float v[4];
    std::memcpy(v, p, 16);
    return {v[0], v[1], v[2], v[3]};
  }
}

template <PixelFormat F>
ZUN_FORCE_INLINE void Texture::encode(uint8_t* p, float4 value) {
  if constexpr (F == PixelFormat::r8Unorm) {
    p[0] = detail::toUnorm8(value.x);
  } else if constexpr (F == PixelFormat::r16Float) {
    const uint16_t h = Half::fromFloat(value.x);
    std::memcpy(p, &h, 2);
  } else if constexpr (F == PixelFormat::r32Float) {
    std::memcpy(p, &value.x, 4);
  } else if constexpr (F == PixelFormat::rgba8Unorm || F == PixelFormat::bgra8Unorm) {
    const bool bgra = F == PixelFormat::bgra8Unorm;
    const uint8_t q[4] = {detail::toUnorm8(bgra ? value.z : value.x), detail::toUnorm8(value.y),
                          detail::toUnorm8(bgra ? value.x : value.z), detail::toUnorm8(value.w)};
    std::memcpy(p, q, 4);
  } else if constexpr (F == PixelFormat::rgba16Float) {
    Half::store4(reinterpret_cast<uint16_t*>(p), value);
  } else {
    const float v[4] = {value.x, value.y, value.z, value.w};
    std::memcpy(p, v, 16);
  }
}

inline float4 Texture::read(uint32_t x, uint32_t y, uint32_t z, uint32_t level) const {
  const uint8_t* p = address(x, y, z, level);
  switch (descriptor_.pixelFormat) {
    case PixelFormat::r8Unorm:
      return decode<PixelFormat::r8Unorm>(p);
    case PixelFormat::r16Float:
      return decode<PixelFormat::r16Float>(p);
    case PixelFormat::r32Float:
      return decode<PixelFormat::r32Float>(p);
    case PixelFormat::rgba8Unorm:
      return decode<PixelFormat::rgba8Unorm>(p);
    case PixelFormat::bgra8Unorm:
      return decode<PixelFormat::bgra8Unorm>(p);
    case PixelFormat::rgba16Float:
      return decode<PixelFormat::rgba16Float>(p);
    case PixelFormat::rgba32Float:
      return decode<PixelFormat::rgba32Float>(p);
  }
  return {};
}

inline void Texture::write(float4 value, uint32_t x, uint32_t y, uint32_t z, uint32_t level) {
  uint8_t* p = address(x, y, z, level);
  switch (descriptor_.pixelFormat) {
    case PixelFormat::r8Unorm:
      return encode<PixelFormat::r8Unorm>(p, value);
    case PixelFormat::r16Float:
      return encode<PixelFormat::r16Float>(p, value);
    case PixelFormat::r32Float:
      return encode<PixelFormat::r32Float>(p, value);
    case PixelFormat::rgba8Unorm:
      return encode<PixelFormat::rgba8Unorm>(p, value);
    case PixelFormat::bgra8Unorm:
      return encode<PixelFormat::bgra8Unorm>(p, value);
    case PixelFormat::rgba16Float:
      return encode<PixelFormat::rgba16Float>(p, value);
    case PixelFormat::rgba32Float:
      return encode<PixelFormat::rgba32Float>(p, value);
  }
}

}  // namespace ZunCore::Compute
