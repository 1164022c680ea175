/*
 * Ties the three numbers of a Grade to its JSON form.
 */
#include "edit/Grade.h"

#include "edit/RecordJson.h"

namespace ZunCore {

#define ZUN_GRADE_FIELDS(X) X(hue) X(amount) X(lum)

ZUN_RECORD_JSON(Grade, ZUN_GRADE_FIELDS)

}  // namespace ZunCore
