/*
 * Generates ColorRange's JSON conversions from one list of its fields.
 */
#include "edit/ColorRange.h"

#include "edit/Layer.h"
#include "edit/RecordJson.h"

namespace ZunCore {

// A field added to the struct must be added here too, or the JSON lacks it.
#define ZUN_RANGE_FIELDS(X)                                                             \
  X(id) X(enabled) X(hue) X(width) X(soft) X(chromaMin) X(dHue) X(sat) X(lum) X(uniformity) \
  X(origin)

ZUN_RECORD_JSON(ColorRange, ZUN_RANGE_FIELDS)

}  // namespace ZunCore
