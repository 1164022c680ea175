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

// Places between the stages of the pass where a dispatch may keep what it has computed, or
// take it up again instead of computing it, in the order of the pass.
enum DevelopCut : int32_t {
  kCutNone = -1,
  // After the profile's hue/saturation map: everything that reads the camera image through
  // the geometry, lens, white balance and camera matrix, and the blurs read at the same
  // places. Nothing a tone or colour slider moves.
  kCutHead = 0,
  // After the tone sliders and the local layers: before the looks and the profile's tone curve.
  kCutTone = 1,
  // After saturation and vibrance: before the colour editor, grading and skin (linear sRGB).
  kCutColour = 2,
  // After the colour editor's ranges, before its grading wheels (OKLab). Only for a pass with
  // ranges and neither the range nor the mask preview on: the pass that keeps it must run the
  // ranges, and what it keeps has no room for a preview's weights.
  kCutGrade = 3,
  // After the sRGB encoding: before the edit's curve.
  kCutCurve = 4,
};

// Which of the blurred luminances a pass reads, as differences to the camera's own: bits.
enum DevelopSensor : uint32_t {
  kSensorLocal = 1,  // edge-preserving, for dehaze and the highlights and shadows
  kSensorLarge = 2,  // large radius, for clarity
  kSensorSmall = 4,  // small radius, for texture
};
// The blurred luminances a pass with these parameters reads.
uint32_t developSensorReads(const DevParams& p, const LayerParams* layers);

// The images a dispatch keeps between renders and where it takes up again. At most one cut
// is read; a pass that reads none computes from the camera image.
//   head: rgba32Float, the colour at kCutHead and the local difference (alpha); headLarge,
//   headSmall: r16Float, the large and small differences, for the reads in `sensors`.
//   late: rgba32Float, the colour at `lateCut` (or `keepCut`) and, before kCutGrade, the shown
//   layer mask (alpha, −1 where none is shown).
struct DevelopKept {
  Compute::Texture* head = nullptr;
  Compute::Texture* headLarge = nullptr;
  Compute::Texture* headSmall = nullptr;
  uint32_t sensors = 0;
  bool headRead = false;
  bool headWrite = false;
  Compute::Texture* late = nullptr;
  int32_t lateCut = kCutNone;  // what a pass that reads `late` takes up
  int32_t keepCut = kCutNone;  // what a pass that writes it keeps (past any cut it reads)
  bool lateRead = false;
  bool lateWrite = false;
};

// The bindings and parameter blocks of one develop dispatch, as Kernels::develop takes them,
// and what it keeps or takes up (none: the whole pass, as the per-pixel kernel runs it).
struct DevelopArgs {
  const DevelopTextures* t = nullptr;
  const DevParams* p = nullptr;
  const LayerParams* layers = nullptr;
  const ColorParams* cp = nullptr;
  const ToneConstants* T = nullptr;
  const DevelopKept* kept = nullptr;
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
