#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "render/DevParams.h"
#include "render/ToneConstants.h"
#include "render/kernels/Develop.h"

// `develop` on vectors: one call develops runs of pixels of output rows, as many pixels at a
// time as the processor's vectors have lanes, every stage of Kernels::develop on all of them
// at once (a pixel's branches become lane masks; a stage whose parameters are off is skipped
// for the whole call, as the per-pixel kernel skips it for each pixel). The per-pixel kernel
// stays the reference: the result matches it within the tolerances DevelopLanesTest states.
// Built once per instruction set (Highway), the best one for this processor picked at run
// time.
namespace ZunCore::Kernels {

// The bindings and parameter blocks of one develop dispatch, as Kernels::develop takes them.
struct DevelopArgs {
  const DevelopTextures* t = nullptr;
  const DevParams* p = nullptr;
  const LayerParams* layers = nullptr;
  const ColorParams* cp = nullptr;
  const ToneConstants* T = nullptr;
};

// Develops pixels x0 … x0 + width − 1 of rows y0 … y0 + rows − 1; the part outside the output
// texture is left alone, as the per-pixel kernel's padding threads leave it.
void developLanes(const DevelopArgs& args, uint32_t x0, uint32_t y0, uint32_t width, uint32_t rows);

}  // namespace ZunCore::Kernels

namespace ZunCore::Compute {

// The instruction sets the vector kernels were built for that this processor runs, best
// first, with Highway's names for them (for tests and benchmarks).
std::vector<std::pair<int64_t, std::string>> vectorTargets();
// Limits the vector kernels to one of those (0: the best again). For tests, which hold each
// build against the per-pixel kernels; not while kernels run.
void useVectorTarget(int64_t target);

}  // namespace ZunCore::Compute
