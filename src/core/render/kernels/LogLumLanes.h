#pragma once

#include <cstdint>

#include "render/device/Texture.h"
#include "render/device/Vector.h"
#include "render/kernels/LogLum.h"

// `loglum`, `blur1d` and `bilat2d` on vectors: one call computes a rectangle of output pixels (a
// threadgroup), a row at a time, each row run across the processor's lanes; the build for the
// best instruction set this processor has is picked at run time. The rectangle is clipped to
// the output; texels outside it are not touched. Textures in other formats (for `loglum`: a
// camera image other than rgba16Float, or a sampler that is not linear and normalised) go
// through the per-pixel kernels of LogLum.h.
//
// `blur1d` gives the per-pixel kernel's result bit for bit (the same taps summed in the same
// order, no fused multiply-adds). `bilat2d` differs from it only by its range weights, taken
// with a vector exponential (within one unit in the last place of the library's) where the
// reference calls the library per tap: a relative difference of a few parts in 10^7 before the
// output rounds to a half float.
namespace ZunCore::Kernels {

void loglumLanes(const Compute::Texture& src, Compute::Texture& out, const Compute::Sampler& s,
                 uint32_t x0, uint32_t y0, uint32_t width, uint32_t height);

void blur1dLanes(const Compute::Texture& src, Compute::Texture& out, Compute::float2 params,
                 uint32_t x0, uint32_t y0, uint32_t width, uint32_t height);

void bilat2dLanes(const Compute::Texture& src, Compute::Texture& out, Compute::float2 params,
                  uint32_t x0, uint32_t y0, uint32_t width, uint32_t height);

}  // namespace ZunCore::Kernels
