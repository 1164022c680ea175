#pragma once

#include <cstdint>

#include "render/device/Texture.h"
#include "render/kernels/Denoise.h"

// The denoise passes on vectors: one call computes a rectangle of output pixels (a
// threadgroup), a row at a time, each row run across the processor's lanes; the build for the
// best instruction set this processor has is picked at run time. The rectangle is clipped as
// the per-pixel kernel clips its threads, and texels outside it are not touched. Images other
// than rgba16Float (and bands other than rgba32Float) go through the per-pixel kernels of
// Denoise.h.
//
// The two colour passes give the per-pixel kernels' results bit for bit (the same taps summed
// in the same order, no fused multiply-adds). `denoise` differs from its reference only by
// its range weights, taken with a vector exponential (within one unit in the last place of the
// library's): a relative difference of a few parts in 10^7 before the half floats round.
namespace ZunCore::Kernels {

void denoiseLanes(const Compute::Texture& src, Compute::Texture& out, const DenoiseParams& p,
                  uint32_t x0, uint32_t y0, uint32_t width, uint32_t height);

void denoiseColourRowsLanes(const Compute::Texture& src, Compute::Texture& rows,
                            const DenoiseTaps& t, int64_t top, uint32_t x0, uint32_t y0,
                            uint32_t width, uint32_t height);

void denoiseColourColumnsLanes(const Compute::Texture& src, const Compute::Texture& rows,
                               Compute::Texture& out, const DenoiseTaps& t, float chroma,
                               uint32_t y0, uint32_t gx0, uint32_t gy0, uint32_t width,
                               uint32_t height);

}  // namespace ZunCore::Kernels
