/*
 * Lays out a texture as one block of host memory holding its mip levels one after another, and
 * fills that block by raw copies or by downsampling. A descriptor is checked for shape and size
 * before anything is allocated; its levels are then measured, and a single HostMemory block is
 * taken for the sum. The level table built there is what reads, writes and copies use to turn
 * coordinates into addresses. A change to level 0 reaches the smaller levels only when
 * generateMipmaps runs after it.
 */
#include "render/device/Texture.h"

#include "render/device/Device.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

namespace ZunCore::Compute {

// Must agree with Texture::kBytes, the compile-time sizes that fetch and store step by; if they
// differed, fetch and read would find the same texel at different addresses. A value outside the
// enum gives 0.
size_t bytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::r8Unorm:
      return 1;
    case PixelFormat::r16Float:
      return 2;
    case PixelFormat::r32Float:
    case PixelFormat::rgba8Unorm:
    case PixelFormat::bgra8Unorm:
      return 4;
    case PixelFormat::rgba16Float:
      return 8;
    case PixelFormat::rgba32Float:
      return 16;
  }
  return 0;
}

// Height, depth and array length keep their default of 1, which wellFormed demands of a 1D
// texture.
TextureDescriptor TextureDescriptor::texture1D(PixelFormat format, int64_t width) {
  TextureDescriptor d;
  d.type = TextureType::type1D;
  d.pixelFormat = format;
  d.width = width;
  return d;
}

TextureDescriptor TextureDescriptor::texture2D(PixelFormat format, int64_t width, int64_t height,
                                               bool mipmapped) {
  TextureDescriptor d;
  // The type is left at the descriptor's default, type2D.
  d.pixelFormat = format;
  d.width = width;
  d.height = height;
  d.mipmapped = mipmapped;
  return d;
}

TextureDescriptor TextureDescriptor::texture3D(PixelFormat format, int64_t width, int64_t height,
                                               int64_t depth) {
  TextureDescriptor d;
  d.type = TextureType::type3D;
  d.pixelFormat = format;
  d.width = width;
  d.height = height;
  d.depth = depth;
  return d;
}

TextureDescriptor TextureDescriptor::texture2DArray(PixelFormat format, int64_t width,
                                                    int64_t height, int64_t slices) {
  TextureDescriptor d;
  d.type = TextureType::type2DArray;
  d.pixelFormat = format;
  d.width = width;
  d.height = height;
  d.arrayLength = slices;
  return d;
}

namespace {

// Sizes a texture of its type may have; anything else is refused rather than guessed.
bool wellFormed(const TextureDescriptor& d) {
  // Besides refusing empty textures, this lets make divide by each size without meeting a zero.
  if (d.width < 1 || d.height < 1 || d.depth < 1 || d.arrayLength < 1) return false;
  switch (d.type) {
    case TextureType::type1D:
      return d.height == 1 && d.depth == 1 && d.arrayLength == 1;
    case TextureType::type2D:
      return d.depth == 1 && d.arrayLength == 1;
    case TextureType::type3D:
      return d.arrayLength == 1;
    case TextureType::type2DArray:
      return d.depth == 1;
  }
  return false;
}

}  // namespace

std::shared_ptr<Texture> Texture::make(const TextureDescriptor& d, int64_t maxTexels) {
  if (!wellFormed(d)) return nullptr;
  // Every factor is at least 1, so checking the running product against the cap before each
  // multiplication keeps it far from overflow.
  int64_t texels = 1;
  for (int64_t f : {d.width, d.height, d.depth, d.arrayLength}) {
    // With a cap of 100, a 20 × 6 texture passes at 20, then fails because 100 / 6 = 16 is less
    // than 20.
    if (f > maxTexels || texels > maxTexels / f) return nullptr;
    texels *= f;
  }
  try {
    std::shared_ptr<Texture> t(new Texture());
    t->descriptor_ = d;
    t->pixelBytes_ = bytesPerPixel(d.pixelFormat);
    // Array length is left out because slices are never halved and so add no levels.
    const int64_t largest =
        std::max({d.width, d.height, d.type == TextureType::type3D ? d.depth : 1});
    // The bit width is the number of halvings down to 1, plus one: 5 × 3 gives 3 levels, 5 × 3, 2
    // × 1 and 1 × 1.
    const int count = d.mipmapped ? std::bit_width(uint64_t(largest)) : 1;
    size_t offset = 0;
    uint32_t w = uint32_t(d.width), h = uint32_t(d.height);
    // Slices are stored as a level's depth, so that addressing and region checks treat z alike for
    // volumes and arrays.
    uint32_t z = uint32_t(d.type == TextureType::type2DArray ? d.arrayLength : d.depth);
    for (int i = 0; i < count; ++i) {
      Level l;
      l.offset = offset;
      l.width = w;
      l.height = h;
      l.depth = z;
      l.rowBytes = size_t(w) * t->pixelBytes_;
      l.imageBytes = l.rowBytes * h;
      // Levels start on 16-byte boundaries so every texel of every format stays aligned.
      offset += (l.imageBytes * z + 15) & ~size_t(15);
      t->levels_.push_back(l);
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
      if (d.type == TextureType::type3D) z = std::max(1u, z / 2);
    }
    // The block comes zeroed, which is what makes a new texture's texels zero.
    t->data_ = HostMemory::allocate(offset);
    if (!t->data_) return nullptr;
    t->size_ = offset;
    t->base_ = t->data_->data();
    t->rowBytes0_ = t->levels_[0].rowBytes;
    t->imageBytes0_ = t->levels_[0].imageBytes;
    return t;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// For an array the level's depth holds the slice count, so it must not be passed on as a depth
// here.
uint32_t Texture::depth(uint32_t level) const {
  return descriptor_.type == TextureType::type3D ? levels_[level].depth : 1;
}

// Unlike depth(), this counts an array's slices, so the region covers all of them in one copy.
Region Texture::bounds(uint32_t level) const {
  const Level& l = levels_[level];
  return {0, 0, 0, l.width, l.height, l.depth};
}

namespace {

// The sums are taken in 64 bits: in 32, an x of 4294967295 with width 2 would wrap to 1 and pass.
bool fits(const Region& r, uint32_t w, uint32_t h, uint32_t d) {
  return r.width >= 1 && r.height >= 1 && r.depth >= 1 && uint64_t(r.x) + r.width <= w &&
         uint64_t(r.y) + r.height <= h && uint64_t(r.z) + r.depth <= d;
}

}  // namespace

bool Texture::replaceRegion(const Region& r, uint32_t level, const void* bytes, size_t bytesPerRow,
                            size_t bytesPerImage) {
  if (level >= levels_.size()) return false;
  const Level& l = levels_[level];
  if (!fits(r, l.width, l.height, l.depth)) return false;
  const size_t rowLength = size_t(r.width) * pixelBytes_;
  if (bytesPerRow < rowLength) return false;
  if (bytesPerImage == 0) bytesPerImage = bytesPerRow * r.height;
  // A single image is never stepped past, so its image pitch does not matter.
  if (r.depth > 1 && bytesPerImage < bytesPerRow * r.height) return false;
  const auto* src = static_cast<const uint8_t*>(bytes);
  for (uint32_t z = 0; z < r.depth; ++z) {
    for (uint32_t y = 0; y < r.height; ++y) {
      // Copied row by row because either side may have bytes between rows: two rgba8Unorm texels
      // take 8 bytes, yet with a pitch of 16 the next source row starts at byte 16.
      std::memcpy(address(r.x, r.y + y, r.z + z, level), src + z * bytesPerImage + y * bytesPerRow,
                  rowLength);
    }
  }
  return true;
}

// The mirror of replaceRegion, with the same checks; bytes between the rows of the destination are
// left as they were.
bool Texture::getBytes(void* bytes, size_t bytesPerRow, const Region& r, uint32_t level,
                       size_t bytesPerImage) const {
  if (level >= levels_.size()) return false;
  const Level& l = levels_[level];
  if (!fits(r, l.width, l.height, l.depth)) return false;
  const size_t rowLength = size_t(r.width) * pixelBytes_;
  if (bytesPerRow < rowLength) return false;
  if (bytesPerImage == 0) bytesPerImage = bytesPerRow * r.height;
  if (r.depth > 1 && bytesPerImage < bytesPerRow * r.height) return false;
  auto* dst = static_cast<uint8_t*>(bytes);
  for (uint32_t z = 0; z < r.depth; ++z) {
    for (uint32_t y = 0; y < r.height; ++y) {
      std::memcpy(dst + z * bytesPerImage + y * bytesPerRow, address(r.x, r.y + y, r.z + z, level),
                  rowLength);
    }
  }
  return true;
}

void Texture::generateMipmaps() {
  const bool volume = descriptor_.type == TextureType::type3D;
  // Levels must be made in order, as each one reads the one before; the parallel loop ends before
  // the next level starts. Within a level each row is written by one thread only.
  for (uint32_t level = 1; level < levels_.size(); ++level) {
    const Level& below = levels_[level - 1];
    const Level& here = levels_[level];
    const int64_t rows = int64_t(here.height) * here.depth;
    const int threads = dispatchThreads();
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t row = 0; row < rows; ++row) {
      // Rows of all slices are numbered in one run so that threads can share them: with 4 rows a
      // slice, row 6 is y = 2 of z = 1.
      const uint32_t y = uint32_t(row % here.height), z = uint32_t(row / here.height);
      // The clamp matters where an axis is already down to 1: index 1 becomes 0, and the same
      // texel counts twice without changing the mean. This is also how a 1D texture gets by with
      // the four reads below.
      const uint32_t y0 = std::min(2 * y, below.height - 1),
                     y1 = std::min(2 * y + 1, below.height - 1);
      // An array's slices keep their own chain; a volume halves its depth too.
      const uint32_t z0 = volume ? std::min(2 * z, below.depth - 1) : z;
      const uint32_t z1 = volume ? std::min(2 * z + 1, below.depth - 1) : z;
      for (uint32_t x = 0; x < here.width; ++x) {
        const uint32_t x0 = std::min(2 * x, below.width - 1),
                       x1 = std::min(2 * x + 1, below.width - 1);
        float4 sum = read(x0, y0, z0, level - 1) + read(x1, y0, z0, level - 1) +
                     read(x0, y1, z0, level - 1) + read(x1, y1, z0, level - 1);
        float n = 4;
        if (volume) {
          sum += read(x0, y0, z1, level - 1) + read(x1, y0, z1, level - 1) +
                 read(x0, y1, z1, level - 1) + read(x1, y1, z1, level - 1);
          n = 8;
        }
        write(sum * (1.0f / n), x, y, z, level);
      }
    }
  }
}

}  // namespace ZunCore::Compute
