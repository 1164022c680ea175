#pragma once

#include <cstdint>

#include "render/device/Texture.h"
#include "render/kernels/Mosaic.h"

// `superpixel` and `demosaic` on vectors: one call computes a rectangle of output pixels (a
// threadgroup), a row at a time, each row run across the processor's lanes (structure-of-arrays
// loads of the mosaic, every step of the per-pixel kernel on vectors, one interleaved store).
// The build for the best instruction set this processor has is picked at run time. Results
// are those of the per-pixel kernels in Mosaic.h, bit for bit: the steps are the same in the
// same order, and this code is compiled without fused multiply-adds, as the references are.
//
// The rectangle is clipped to the output (outW × outH); texels outside it are not touched.
// An output that is not rgba16Float, and the pixels the demosaic stencil mirrors at the edges
// of the active area, go through the per-pixel kernels.
namespace ZunCore::Kernels {

void superpixelLanes(const uint16_t* raw, const SPParams& p, Compute::Texture& out, uint32_t x0,
                     uint32_t y0, uint32_t width, uint32_t height);

void demosaicLanes(const uint16_t* raw, const SPParams& p, Compute::Texture& out, uint32_t x0,
                   uint32_t y0, uint32_t width, uint32_t height);

}  // namespace ZunCore::Kernels
