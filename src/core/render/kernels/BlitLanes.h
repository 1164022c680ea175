#pragma once

#include <cstdint>

#include "render/device/Sampler.h"
#include "render/device/Texture.h"
#include "render/kernels/Blit.h"

// The blit on vectors: one call paints a rectangle of target pixels (a threadgroup), a row at
// a time, the texture sampled across the processor's lanes; the build for the best
// instruction set this processor has is picked at run time. The rectangle is clipped to the
// target. It gives blit()'s pixels bit for bit; draws that shrink the texture (a level of
// detail above 0, read from the mip levels) and samplers other than linear and normalised go
// through blit() pixel by pixel.
namespace ZunCore::Kernels {

void blitLanes(const Compute::Texture& tex, const Compute::Sampler& s, const BlitParams& p,
               const BlitTarget& t, const BlitRaster& r, uint32_t x0, uint32_t y0, uint32_t width,
               uint32_t height);

}  // namespace ZunCore::Kernels
