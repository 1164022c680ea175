#pragma once

#include <cstddef>
#include <cstdint>

namespace ZunCore {

// The parameter blocks of the develop kernel, laid out byte for byte as a GPU would read them
// (a float3x3 is three columns of four floats; four-float and three-int vectors take 16
// bytes, aligned to 16; the gaps and tails are zero). The CPU kernels read the same blocks, so a
// GPU backend can take them unchanged.

// The block of global parameters: built fresh for every develop pass.
struct DevParams {
  float wb[4] = {1, 1, 1, 1};                             // white-balance multipliers, 1
  float m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};     // camera (balanced) → working space
  float outM[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // working space → linear sRGB
  float exposure = 0;
  float contrast = 0;
  float highlights = 0;
  float shadows = 0;
  float whites = 0;
  float blacks = 0;
  float saturation = 0;
  float vibrance = 0;
  int32_t orientation = 1;
  int32_t hasTone = 0;
  int32_t hasLook = 0;
  int32_t lookEnc = 0;
  int32_t hasHueSat = 0;
  int32_t hueSatEnc = 0;
  int32_t hasCurve = 0;
  float clarity = 0;
  float texture = 0;
  float skinAmount = 0;
  float skinHueDelta = 0;
  float skinMeanHue = 55;
  float skinUniformity = 0;
  float skinChroma = 0;
  int32_t isolate = 0;
  int32_t hasSkin = 0;
  int32_t pad[3] = {0, 0, 0};
  int32_t padTail = 0;
  float uvOrigin[2] = {0, 0};
  float uvScale[2] = {1, 1};
  int32_t lensOn = 0;
  int32_t caOn = 0;
  float distAmt = 0;
  float vigAmt = 0;
  float gainLimit = 8;
  float fx = 1;
  float fy = 1;
  float cx = 0.5f;
  float cy = 0.5f;
  float gap0[3] = {0, 0, 0};
  float k[4] = {0, 0, 0, 0};
  float vig[4] = {0, 0, 0, 0};
  float caR[4] = {0, 0, 0, 1};
  float caB[4] = {0, 0, 0, 1};
  float sensorW = 1;
  float sensorH = 1;
  int32_t hasLookRGB = 0;
  int32_t lookGamma = 3;
  float lookAmount = 1;
  float padL = 0;  // the automatic lens scale; 0 reads as 1
  float gap1[2] = {0, 0};
  float toAdobe[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float fromAdobe[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float rotation = 0;  // radians
  float aspect = 1.5f;
  float dehaze = 0;
  float airA = 0;
  int32_t layerCount = 0;
  int32_t showMask = -1;
  int32_t padM[2] = {0, 0};
  float hinv[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  int32_t uprightOn = 0;
  int32_t gap2[3] = {0, 0, 0};
  int32_t padU[3] = {0, 0, 0};
  int32_t padUTail = 0;
  int32_t lookOrder = 0;
  int32_t gap3[3] = {0, 0, 0};
  int32_t padO[3] = {0, 0, 0};
  int32_t padOTail = 0;
  float pedestal = 0;
  float gap4[3] = {0, 0, 0};
  float padP[3] = {0, 0, 0};
  float padPTail = 0;
  int32_t lookBefore = 0;
  int32_t gap5[3] = {0, 0, 0};
  int32_t padQ[3] = {0, 0, 0};
  int32_t padQTail = 0;
};

static_assert(sizeof(DevParams) == 688);
static_assert(offsetof(DevParams, m) == 16);
static_assert(offsetof(DevParams, outM) == 64);
static_assert(offsetof(DevParams, exposure) == 112);
static_assert(offsetof(DevParams, orientation) == 144);
static_assert(offsetof(DevParams, clarity) == 172);
static_assert(offsetof(DevParams, hasSkin) == 204);
static_assert(offsetof(DevParams, pad) == 208);
static_assert(offsetof(DevParams, uvOrigin) == 224);
static_assert(offsetof(DevParams, uvScale) == 232);
static_assert(offsetof(DevParams, lensOn) == 240);
static_assert(offsetof(DevParams, cy) == 272);
static_assert(offsetof(DevParams, k) == 288);
static_assert(offsetof(DevParams, vig) == 304);
static_assert(offsetof(DevParams, caR) == 320);
static_assert(offsetof(DevParams, caB) == 336);
static_assert(offsetof(DevParams, sensorW) == 352);
static_assert(offsetof(DevParams, hasLookRGB) == 360);
static_assert(offsetof(DevParams, padL) == 372);
static_assert(offsetof(DevParams, toAdobe) == 384);
static_assert(offsetof(DevParams, fromAdobe) == 432);
static_assert(offsetof(DevParams, rotation) == 480);
static_assert(offsetof(DevParams, layerCount) == 496);
static_assert(offsetof(DevParams, showMask) == 500);
static_assert(offsetof(DevParams, padM) == 504);
static_assert(offsetof(DevParams, hinv) == 512);
static_assert(offsetof(DevParams, uprightOn) == 560);
static_assert(offsetof(DevParams, padU) == 576);
static_assert(offsetof(DevParams, lookOrder) == 592);
static_assert(offsetof(DevParams, padO) == 608);
static_assert(offsetof(DevParams, pedestal) == 624);
static_assert(offsetof(DevParams, padP) == 640);
static_assert(offsetof(DevParams, lookBefore) == 656);
static_assert(offsetof(DevParams, padQ) == 672);

// One entry of the layer list: a layer (op 0) or one of its parts (op 1 add, 2 subtract,
// 3 intersect).
struct LayerParams {
  int32_t kind =
      0;  // 0 radial, 1 linear, 2 persons, 3 subject, 4 luminance, 5 skin, 6 brush, 7 color
  int32_t invert = 0;
  int32_t slice = -1;  // slice of the layer-mask array, −1 none
  int32_t pad0 = 0;    // the entry's operation
  float opacity = 1;
  float feather = 0.5f;
  float cx = 0.5f;
  float cy = 0.5f;
  float rx = 0.3f;
  float ry = 0.25f;
  float x0 = 0.5f;
  float y0 = 0.1f;
  float x1 = 0.5f;
  float y1 = 0.6f;
  float lumLo = 0;
  float lumHi = 0.35f;
  float lumSoft = 0.15f;
  float exposure = 0;
  float contrast = 0;
  float highlights = 0;
  float shadows = 0;
  float whites = 0;
  float blacks = 0;
  float temperature = 0;
  float tint = 0;
  float saturation = 0;
  float clarity = 0;
  float hue = 55;
  float hueWidth = 20;
  float hueSoft = 15;
  float padH = 0;  // the layer's dehaze
};

static_assert(sizeof(LayerParams) == 124);
static_assert(offsetof(LayerParams, opacity) == 16);
static_assert(offsetof(LayerParams, padH) == 120);

// The colour-parameter list: always 22 four-float vectors.
struct ColorParams {
  float v[22][4] = {};
};
static_assert(sizeof(ColorParams) == 352);

}  // namespace ZunCore
