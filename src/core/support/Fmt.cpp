/*
 * Writes numbers, sizes and dates as es_AR text. ICU groups the counts and spells the dates, with
 * the locale named at each call; sizes and plain decimals go through std::to_chars, which ignores
 * the process's locale, and get their comma from decimalComma. Each ICU formatter is opened and
 * closed within one call, so calls share no mutable state. When ICU fails, a count falls back to
 * ungrouped digits and a date to an empty string.
 */
#include "support/Fmt.h"

#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <vector>

namespace ZunCore::Fmt {

namespace {

// One UTF-16 unit takes at most three bytes of UTF-8, so the buffer cannot run short. A failed
// conversion gives an empty string, which count() takes as its cue for plain digits.
std::string utf8(const UChar* text, int32_t length) {
  std::string out(size_t(length) * 3 + 1, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), int32_t(out.size()), &written, text, length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(size_t(written));
  return out;
}

}  // namespace

std::string count(int64_t n) {
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* f = unum_open(UNUM_DECIMAL, nullptr, 0, "es_AR", nullptr, &status);
  std::string text;
  if (U_SUCCESS(status)) {
    UChar buffer[64];
    const int32_t length = unum_formatInt64(f, n, buffer, 64, nullptr, &status);
    if (U_SUCCESS(status)) text = utf8(buffer, length);
  }
  if (f) unum_close(f);
  return text.empty() ? std::to_string(n) : text;
}

std::string count(int64_t n, std::string_view singular, std::string_view plural) {
  std::string text = count(n);
  text += ' ';
  text += Fmt::plural(n, singular, plural);
  return text;
}

std::string_view plural(int64_t n, std::string_view singular, std::string_view plural) {
  // Spanish takes the singular for exactly one, the plural for none and for many.
  return n == 1 ? singular : plural;
}

std::string bytes(int64_t n) {
  if (n > -1000 && n < 1000) return std::to_string(n) + (n == 1 ? " byte" : " bytes");
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int decimals[] = {0, 1, 2, 2, 2, 2};
  // The double is made positive, not the integer: INT64_MIN has no positive int64_t.
  const double magnitude = std::fabs(double(n));
  double scale = 1000;
  // The rounded text, read back, picks the unit. 999960000 is 999960 in KB and "1000.0" in MB, so
  // both are passed over; in GB it is "1.00", trimmed to "1 GB".
  for (size_t u = 0; u < std::size(units); ++u, scale *= 1000) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude / scale,
                                         std::chars_format::fixed, decimals[u]);
    if (ec != std::errc{}) break;
    double shown = 0;
    std::from_chars(buffer, end, shown);
    // 999.96 MB rounds up to "1000.0": said in the next unit instead.
    if (shown >= 1000 && u + 1 < std::size(units)) continue;
    std::string text(buffer, end);
    // Only zeros after a point may go: "120" KB has no point and must not become "12".
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
    return (n < 0 ? "-" : "") + decimalComma(text) + " " + units[u];
  }
  return std::to_string(n) + " bytes";
}

std::string date(std::optional<double> secondsSince1970) {
  if (!secondsSince1970 || !std::isfinite(*secondsSince1970)) return {};
  static const std::u16string pattern = u"d MMM yyyy HH:mm:ss";
  UErrorCode status = U_ZERO_ERROR;
  // A null zone is the default one: the user's, as the process sees TZ.
  UDateFormat* f =
      udat_open(UDAT_PATTERN, UDAT_PATTERN, "es_AR", nullptr, -1,
                reinterpret_cast<const UChar*>(pattern.data()), int32_t(pattern.size()), &status);
  std::string text;
  if (U_SUCCESS(status)) {
    UChar buffer[128];
    // ICU counts milliseconds. Text longer than the buffer sets a failing status, so utf8() never
    // reads past the end.
    const int32_t length =
        udat_format(f, *secondsSince1970 * 1000.0, buffer, 128, nullptr, &status);
    if (U_SUCCESS(status)) text = utf8(buffer, length);
  }
  if (f) udat_close(f);
  return text;
}

std::string focal(std::optional<double> millimetres) {
  // Written as !(x > 0) because NaN fails every comparison and is caught here too.
  if (!millimetres || !(*millimetres > 0) || !std::isfinite(*millimetres)) return {};
  return std::to_string(std::llround(*millimetres)) + " mm";
}

std::string decimal(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  decimals = std::clamp(decimals, 0, 9);
  char buffer[400];  // the longest double in fixed notation, with room for the decimals
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  // With one decimal, -0.04 arrives as "-0.0" and leaves as "0,0"; "-0.5" holds another digit and
  // keeps its sign.
  std::string text(buffer, r.ptr);
  // A value that rounds to zero reads without a sign.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return decimalComma(std::move(text));
}

std::string decimalComma(std::string number) {
  // Changes the first point only, so the number must come without grouping.
  if (const size_t dot = number.find('.'); dot != std::string::npos) number[dot] = ',';
  return number;
}

}  // namespace ZunCore::Fmt
