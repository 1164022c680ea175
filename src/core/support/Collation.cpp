/*
 * Orders names through one ICU collator, created on first use and shared by later calls. Plain
 * byte order decides when there is no collator, when a comparison fails, or when ICU finds the
 * texts equal.
 */
#include "support/Collation.h"

#include <unicode/ucol.h>

namespace ZunCore::Collation {

namespace {

UCollator* collator() {
  static UCollator* c = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* col = ucol_open("es_AR", &status);
    if (U_FAILURE(status)) {
      // ICU calls do nothing while status holds a failure, so it is reset before the second
      // attempt.
      status = U_ZERO_ERROR;
      col = ucol_open("", &status);
    }
    if (col) {
      status = U_ZERO_ERROR;
      ucol_setAttribute(col, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    return col;
  }();
  return c;
}

}  // namespace

int finderCompare(std::string_view a, std::string_view b) {
  UCollator* c = collator();
  if (!c) return a < b ? -1 : (b < a ? 1 : 0);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(c, a.data(), int32_t(a.size()), b.data(),
                                              int32_t(b.size()), &status);
  if (U_FAILURE(status)) return a < b ? -1 : (b < a ? 1 : 0);
  if (r == UCOL_EQUAL) return a < b ? -1 : (b < a ? 1 : 0);  // a total order for sorting
  return r == UCOL_LESS ? -1 : 1;
}

}  // namespace ZunCore::Collation
