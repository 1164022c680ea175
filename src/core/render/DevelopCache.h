#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/DevParams.h"
#include "render/device/Device.h"
#include "render/device/Texture.h"
#include "render/kernels/DevelopLanes.h"

namespace ZunCore {

// What the develop pass of one photo keeps between its display renders. A slider drag moves
// one setting at a time, and every stage upstream of that setting gives the same pixels on
// every frame of the drag; so a render takes up the deepest stage it kept whose inputs have
// not changed and runs only what follows.
//
// Two images are kept, each for one output size and window: the head of the pass (the camera
// image through geometry, lens, white balance, camera matrix and hue/saturation map, with the
// blurs read at the same places), and one later stage boundary, chosen by what moved between
// the last two renders (after the tone sliders and layers, before the colour editor, between
// its ranges and its grading, or before the edit's curve). Each is keyed by exactly what feeds it:
// the parameters read up to that stage, the identity of every texture read up to it, the output
// size, and a generation the photo bumps when it writes a texture in place. A key that does not
// match is never taken up: the stage is computed and, if its inputs held still since the render
// before, kept anew.
//
// Used under the photo's lock, by one render at a time; the plan is valid for the dispatch
// that follows it on the same queue, which must run before the next plan.
class DevelopCache {
 public:
  // The textures one pass binds, by what reads them.
  struct Textures {
    Compute::TexturePtr source, hueSat, blurSmall, blurLarge, blurLocal;  // the head
    Compute::TexturePtr layerMasks;                                       // the layers
    Compute::TexturePtr toneLUT, look, lookRGB;  // looks and the profile tone curve
    Compute::TexturePtr skin;                    // the skin stage
  };
  // One develop pass as the cache sees it.
  struct Pass {
    const DevParams* p = nullptr;
    const LayerParams* layers = nullptr;  // p->layerCount entries
    const ColorParams* cp = nullptr;
    Textures textures;
    uint32_t width = 0;
    uint32_t height = 0;
    // Whatever else decides the pixels and has no texture of its own to tell it: the engine
    // (its samplers and tone constants) and the photo's in-place writes.
    uint64_t engine = 0;
    uint64_t generation = 0;
  };
  // How often each kept image was taken up or written: for tests and benchmarks.
  struct Counts {
    int64_t headReads = 0;
    int64_t headWrites = 0;
    int64_t lateReads = 0;
    int64_t lateWrites = 0;
  };

  // What the pass reads and keeps, and the images behind it (for the dispatch to hold on to).
  struct Plan {
    Kernels::DevelopKept kept;
    std::vector<Compute::TexturePtr> images;
  };
  // The images the pass needs are made (or remade at a new size) here; nothing is read or
  // kept when they cannot be made.
  Plan plan(const Compute::Device& device, const Pass& pass);
  // Forgets everything, the images included.
  void clear();
  // The bytes the kept images hold.
  size_t bytes() const;
  const Counts& counts() const { return counts_; }

  // One stage's key: the bytes of what feeds it and the textures it reads.
  struct Key {
    std::vector<uint8_t> bytes;
    std::vector<std::weak_ptr<const Compute::Texture>> textures;
    bool valid = false;
  };

 private:
  static constexpr int kLevels = 5;  // head, tone, colour, grade, curve

  Compute::TexturePtr head_, headLarge_, headSmall_, late_;
  Key headKey_;
  uint32_t headSensors_ = 0;
  Key lateKey_;
  int32_t lateCut_ = Kernels::kCutNone;
  std::array<Key, kLevels> previous_;  // the render before's keys, at every stage
  Counts counts_;
};

}  // namespace ZunCore
