/*
 * Turns a photo's metadata record into the forms the rest of the program stores or shows: format
 * names, a capture instant, an XMP date, a shutter speed and JSON. The capture text is checked and
 * converted to seconds first, the sub-seconds are added, and the XMP date is built from that sum,
 * so an invalid date leaves both absent. The JSON writer and reader name the same keys separately
 * and must be changed together. Nothing here keeps state between calls, but the time conversions
 * depend on the machine's time zone.
 */
#include "raw/RawMeta.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "support/Json.h"

namespace ZunCore {

using nlohmann::json;

std::string_view textForm(RawFormat format) {
  switch (format) {
    case RawFormat::cr3:
      return "cr3";
    case RawFormat::cr2:
      return "cr2";
    case RawFormat::dng:
      return "dng";
    case RawFormat::jpeg:
      return "jpeg";
    case RawFormat::other:
      return "other";
  }
  return "other";
}

// Searches through textForm, so the two directions cannot disagree on a spelling; a new format
// must also join this list or its stored records will not read back. The match is exact: "CR3"
// gives nothing.
std::optional<RawFormat> rawFormatFromText(std::string_view text) {
  for (RawFormat f :
       {RawFormat::cr3, RawFormat::cr2, RawFormat::dng, RawFormat::jpeg, RawFormat::other}) {
    if (textForm(f) == text) return f;
  }
  return std::nullopt;
}

// MARK: capture time

namespace {

// The caller must have checked that s holds pos + n characters. Signs and spaces fail, which a
// library number parser might let through.
bool readDigits(std::string_view s, size_t pos, size_t n, int& out) {
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The month must already be 1 to 12, since it indexes the table. 2000 and 2024 are leap years,
// 1900 is not.
int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// "yyyy:MM:dd HH:mm:ss" as an instant in the machine's time zone.
std::optional<double> parseCameraDate(std::string_view s) {
  // Makes the fixed positions below valid to index. Anything after the 19th character is ignored.
  if (s.size() < 19) return std::nullopt;
  if (s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  int y, mo, d, h, mi, se;
  if (!readDigits(s, 0, 4, y) || !readDigits(s, 5, 2, mo) || !readDigits(s, 8, 2, d) ||
      !readDigits(s, 11, 2, h) || !readDigits(s, 14, 2, mi) || !readDigits(s, 17, 2, se)) {
    return std::nullopt;
  }
  // mktime would quietly normalise an impossible date, turning 30 February into a day in March, so
  // ranges are checked first. The month test must stand before daysInMonth. An unset camera
  // clock's "0000:00:00 00:00:00" fails on the year.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 ||
      se > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // A negative value makes mktime work out whether daylight saving time applied on that date; 0
  // would shift summer photos by the saving.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && !(y == 1969 && mo == 12 && d == 31)) return std::nullopt;
  return static_cast<double>(t);
}

// from_chars, not strtod: the application runs under a locale whose decimal separator is a
// comma, and strtod would stop at the point and drop every fraction.
double subSecondFraction(std::string_view subSec) {
  // The digits are decimal places, not a count: "25" is 0.25 and "05" is 0.05. Padding and other
  // characters are dropped, and an empty text leaves "0.", which reads as 0.
  std::string text = "0.";
  for (char c : subSec) {
    if (c >= '0' && c <= '9') text.push_back(c);
  }
  double fraction = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fraction);
  return ec == std::errc() ? fraction : 0;
}

}  // namespace

std::optional<double> RawMeta::timestamp() const {
  auto t = parseCameraDate(dateTimeOriginal);
  if (!t) return std::nullopt;
  return *t + subSecondFraction(subSec);
}

std::optional<std::string> RawMeta::xmpDateTime(double offset) const {
  const auto t0 = timestamp();
  if (!t0) return std::nullopt;
  const double t = *t0 + offset;
  // floor rather than a cast, so that instants before 1970 keep a positive fraction: -0.75 splits
  // into second -1 and 0.25.
  const double whole = std::floor(t);
  // Hundredths are cut, not rounded. Seconds since 1970 carry only about 2e-7 s of precision,
  // so 0.29 can come back as 0.2899998; a bias of 10 µs keeps it 0.29.
  int hundredths = static_cast<int>(std::floor((t - whole) * 100 + 1e-3));
  // The bias can carry a fraction such as 0.999995 up to 100, which would print three digits.
  if (hundredths > 99) hundredths = 99;
  const std::time_t secs = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return std::nullopt;
  // The zone offset in force at that instant, daylight saving included. The sign is written apart
  // from the hours because a zone of -1800 s has 0 whole hours and would lose it: it prints as
  // "-00:30".
  const long zone = tm.tm_gmtoff;
  const long absZone = zone < 0 ? -zone : zone;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%02d%c%02ld:%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                hundredths, zone < 0 ? '-' : '+', absZone / 3600, absZone % 3600 / 60);
  return std::string(buf);
}

std::string RawMeta::exposureText() const {
  // Written as a negated comparison so that NaN is refused along with zero and negative times.
  if (!exposureTime || !(*exposureTime > 0)) return "";
  // to_chars: the C library's formatting would write "1,3 s" under the application's locale.
  char buf[64];
  const double t = *exposureTime;
  if (t >= 1) {
    // Six significant digits without trailing zeros: 2 gives "2 s" and 1.3 gives "1.3 s".
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::general, 6);
    return ec == std::errc() ? std::string(buf, end) + " s" : "";
  }
  // A damaged stored record can hold a time so small that the reciprocal leaves the range of
  // integers; it is written in its shortest form ("1/1e+300 s") rather than converted.
  const double r = std::round(1 / t);
  // The limit lies just under 2^63, about 9.22e18, so the cast to long long cannot overflow. In
  // the usual case 0.004 gives r = 250 and "1/250 s".
  const auto [end, ec] = r < 9.2e18
                             ? std::to_chars(buf, buf + sizeof buf, static_cast<long long>(r))
                             : std::to_chars(buf, buf + sizeof buf, r);
  return ec == std::errc() ? "1/" + std::string(buf, end) + " s" : "";
}

// MARK: JSON

namespace {

json locationJson(const JPEGLocation& l) {
  return {{"offset", l.offset}, {"size", l.size}, {"width", l.width}, {"height", l.height}};
}

}  // namespace

// Plain fields are written even when empty or zero, because rawMetaFromJson requires their keys.
json toJson(const RawMeta& m) {
  json j = json::object();
  j["format"] = textForm(m.format);
  j["make"] = m.make;
  j["model"] = m.model;
  j["bodySerial"] = m.bodySerial;
  if (m.iso) j["iso"] = *m.iso;
  if (m.exposureTime) j["exposureTime"] = *m.exposureTime;
  if (m.fNumber) j["fNumber"] = *m.fNumber;
  if (m.focalLength) j["focalLength"] = *m.focalLength;
  j["lensModel"] = m.lensModel;
  if (m.lensType) j["lensType"] = *m.lensType;
  if (m.lensMinFocal) j["lensMinFocal"] = *m.lensMinFocal;
  if (m.lensMaxFocal) j["lensMaxFocal"] = *m.lensMaxFocal;
  j["dateTimeOriginal"] = m.dateTimeOriginal;
  j["subSec"] = m.subSec;
  j["width"] = m.width;
  j["height"] = m.height;
  j["orientation"] = m.orientation;
  if (m.cameraRating) j["cameraRating"] = *m.cameraRating;
  if (m.af) {
    // Made an array explicitly: a default json value is null, and an autofocus record without
    // points would then be rejected by readAF.
    json points = json::array();
    for (const AFPoint& p : m.af->points) {
      points.push_back({{"x", p.x}, {"y", p.y}, {"w", p.w}, {"h", p.h}, {"inFocus", p.inFocus}});
    }
    j["af"] = {{"imageWidth", m.af->imageWidth},
               {"imageHeight", m.af->imageHeight},
               {"points", std::move(points)}};
  }
  if (m.thumb) j["thumb"] = locationJson(*m.thumb);
  if (m.preview) j["preview"] = locationJson(*m.preview);
  if (m.full) j["full"] = locationJson(*m.full);
  j["cRaw"] = m.cRaw;
  return j;
}

namespace {

// A failure can leave `out` half filled, so callers must discard it when this returns false.
bool readLocation(const json& l, JPEGLocation& out) {
  return l.is_object() && member(l, "offset", out.offset) && member(l, "size", out.size) &&
         member(l, "width", out.width) && member(l, "height", out.height);
}

bool readPoint(const json& p, AFPoint& out) {
  return p.is_object() && member(p, "x", out.x) && member(p, "y", out.y) && member(p, "w", out.w) &&
         member(p, "h", out.h) && member(p, "inFocus", out.inFocus);
}

bool readAF(const json& a, AFInfo& out) {
  if (!a.is_object() || !member(a, "imageWidth", out.imageWidth) ||
      !member(a, "imageHeight", out.imageHeight)) {
    return false;
  }
  auto points = a.find("points");
  if (points == a.end() || !points->is_array()) return false;
  for (const json& p : *points) {
    AFPoint point;
    // One unreadable point fails the autofocus record, and through optionalRecord the whole
    // metadata record, rather than shortening the list.
    if (!readPoint(p, point)) return false;
    out.points.push_back(point);
  }
  return true;
}

// Missing or null is absent; any other value must read.
template <typename T, typename Reader>
bool optionalRecord(const json& o, const char* key, std::optional<T>& out, Reader reader) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  // Read into a local first, so a failed read leaves `out` as it was.
  T value;
  if (!reader(*it, value)) return false;
  out = std::move(value);
  return true;
}

}  // namespace

std::optional<RawMeta> rawMetaFromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  RawMeta m;
  std::string format;
  if (!member(j, "format", format)) return std::nullopt;
  auto f = rawFormatFromText(format);
  if (!f) return std::nullopt;
  m.format = *f;
  // The chain stops at the first field that fails, and the partly filled record is then dropped.
  // Adding a key through `member` makes records stored without it unreadable; `optionalMember`
  // suits a field that older records may lack.
  const bool ok =
      member(j, "make", m.make) && member(j, "model", m.model) &&
      member(j, "bodySerial", m.bodySerial) && optionalMember(j, "iso", m.iso) &&
      optionalMember(j, "exposureTime", m.exposureTime) &&
      optionalMember(j, "fNumber", m.fNumber) && optionalMember(j, "focalLength", m.focalLength) &&
      member(j, "lensModel", m.lensModel) && optionalMember(j, "lensType", m.lensType) &&
      optionalMember(j, "lensMinFocal", m.lensMinFocal) &&
      optionalMember(j, "lensMaxFocal", m.lensMaxFocal) &&
      member(j, "dateTimeOriginal", m.dateTimeOriginal) && member(j, "subSec", m.subSec) &&
      member(j, "width", m.width) && member(j, "height", m.height) &&
      member(j, "orientation", m.orientation) &&
      optionalMember(j, "cameraRating", m.cameraRating) && optionalRecord(j, "af", m.af, readAF) &&
      optionalRecord(j, "thumb", m.thumb, readLocation) &&
      optionalRecord(j, "preview", m.preview, readLocation) &&
      optionalRecord(j, "full", m.full, readLocation) && member(j, "cRaw", m.cRaw);
  if (!ok) return std::nullopt;
  return m;
}

}  // namespace ZunCore
