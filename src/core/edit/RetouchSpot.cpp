/*
 * Writes retouch spots as JSON and reads them back strictly.
 */
#include "edit/RetouchSpot.h"

#include "edit/Layer.h"
#include "edit/RecordJson.h"

namespace ZunCore {

// Renaming a field here changes its JSON key.
#define ZUN_SPOT_FIELDS(X) X(id) X(points) X(radius)

ZUN_RECORD_JSON(RetouchSpot, ZUN_SPOT_FIELDS)

}  // namespace ZunCore
