#include "raw/RawMeta.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

namespace ZunCore {

using nlohmann::json;

std::string_view textForm(RawFormat format) {
  switch (format) {
    case RawFormat::cr3: return "cr3";
    case RawFormat::cr2: return "cr2";
    case RawFormat::dng: return "dng";
    case RawFormat::jpeg: return "jpeg";
    case RawFormat::other: return "other";
  }
  return "other";
}

std::optional<RawFormat> rawFormatFromText(std::string_view text) {
  for (RawFormat f : {RawFormat::cr3, RawFormat::cr2, RawFormat::dng, RawFormat::jpeg,
                      RawFormat::other}) {
    if (textForm(f) == text) return f;
  }
  return std::nullopt;
}

// MARK: capture time

namespace {

bool readDigits(std::string_view s, size_t pos, size_t n, int& out) {
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// "yyyy:MM:dd HH:mm:ss" as an instant in the machine's time zone.
std::optional<double> parseCameraDate(std::string_view s) {
  if (s.size() < 19) return std::nullopt;
  if (s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  int y, mo, d, h, mi, se;
  if (!readDigits(s, 0, 4, y) || !readDigits(s, 5, 2, mo) || !readDigits(s, 8, 2, d) ||
      !readDigits(s, 11, 2, h) || !readDigits(s, 14, 2, mi) || !readDigits(s, 17, 2, se)) {
    return std::nullopt;
  }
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
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && !(y == 1969 && mo == 12 && d == 31)) return std::nullopt;
  return static_cast<double>(t);
}

double subSecondFraction(std::string_view subSec) {
  std::string text = "0.";
  for (char c : subSec) {
    if (c >= '0' && c <= '9') text.push_back(c);
  }
  return std::strtod(text.c_str(), nullptr);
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
  const double whole = std::floor(t);
  // Hundredths are cut, not rounded. Seconds since 1970 carry only about 2e-7 s of precision,
  // so 0.29 can come back as 0.2899998; a bias of 10 µs keeps it 0.29.
  int hundredths = static_cast<int>(std::floor((t - whole) * 100 + 1e-3));
  if (hundredths > 99) hundredths = 99;
  const std::time_t secs = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return std::nullopt;
  const long zone = tm.tm_gmtoff;
  const long absZone = zone < 0 ? -zone : zone;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%02d%c%02ld:%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                hundredths, zone < 0 ? '-' : '+', absZone / 3600, absZone % 3600 / 60);
  return std::string(buf);
}

std::string RawMeta::exposureText() const {
  if (!exposureTime || !(*exposureTime > 0)) return "";
  char buf[64];
  const double t = *exposureTime;
  if (t >= 1) {
    std::snprintf(buf, sizeof buf, "%g s", t);
  } else {
    const double r = std::round(1 / t);
    // A damaged stored record can hold a time so small that the reciprocal leaves the range
    // of integers; print it as a number rather than convert it.
    if (r < 9.2e18) std::snprintf(buf, sizeof buf, "1/%lld s", static_cast<long long>(r));
    else std::snprintf(buf, sizeof buf, "1/%.0f s", r);
  }
  return buf;
}

// MARK: JSON

namespace {

json locationJson(const JPEGLocation& l) {
  return {{"offset", l.offset}, {"size", l.size}, {"width", l.width}, {"height", l.height}};
}

}  // namespace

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

// Strict readers: each answers false when the member is missing or of the wrong JSON type.
// A JSON number that only fits an unsigned 64-bit integer is not a signed 64-bit integer.
bool readInt(const json& o, const char* key, int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  out = it->get<int64_t>();
  return true;
}

bool readDouble(const json& o, const char* key, double& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return false;
  out = it->get<double>();
  return true;
}

bool readString(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readBool(const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// Optional members: missing or null read as absent; any other wrong type fails.
template <typename T, typename Reader>
bool readOptional(const json& o, const char* key, std::optional<T>& out, Reader reader) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!reader(o, key, value)) return false;
  out = std::move(value);
  return true;
}

bool readLocation(const json& o, const char* key, JPEGLocation& out) {
  const json& l = o.at(key);
  return l.is_object() && readInt(l, "offset", out.offset) && readInt(l, "size", out.size) &&
         readInt(l, "width", out.width) && readInt(l, "height", out.height);
}

bool readAF(const json& o, const char* key, AFInfo& out) {
  const json& a = o.at(key);
  if (!a.is_object() || !readInt(a, "imageWidth", out.imageWidth) ||
      !readInt(a, "imageHeight", out.imageHeight)) {
    return false;
  }
  auto points = a.find("points");
  if (points == a.end() || !points->is_array()) return false;
  for (const json& p : *points) {
    AFPoint point;
    if (!p.is_object() || !readDouble(p, "x", point.x) || !readDouble(p, "y", point.y) ||
        !readDouble(p, "w", point.w) || !readDouble(p, "h", point.h) ||
        !readBool(p, "inFocus", point.inFocus)) {
      return false;
    }
    out.points.push_back(point);
  }
  return true;
}

}  // namespace

std::optional<RawMeta> rawMetaFromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  RawMeta m;
  std::string format;
  if (!readString(j, "format", format)) return std::nullopt;
  auto f = rawFormatFromText(format);
  if (!f) return std::nullopt;
  m.format = *f;
  const bool ok =
      readString(j, "make", m.make) && readString(j, "model", m.model) &&
      readString(j, "bodySerial", m.bodySerial) && readOptional(j, "iso", m.iso, readInt) &&
      readOptional(j, "exposureTime", m.exposureTime, readDouble) &&
      readOptional(j, "fNumber", m.fNumber, readDouble) &&
      readOptional(j, "focalLength", m.focalLength, readDouble) &&
      readString(j, "lensModel", m.lensModel) &&
      readOptional(j, "lensType", m.lensType, readInt) &&
      readOptional(j, "lensMinFocal", m.lensMinFocal, readInt) &&
      readOptional(j, "lensMaxFocal", m.lensMaxFocal, readInt) &&
      readString(j, "dateTimeOriginal", m.dateTimeOriginal) &&
      readString(j, "subSec", m.subSec) && readInt(j, "width", m.width) &&
      readInt(j, "height", m.height) && readInt(j, "orientation", m.orientation) &&
      readOptional(j, "cameraRating", m.cameraRating, readInt) &&
      readOptional(j, "af", m.af, readAF) && readOptional(j, "thumb", m.thumb, readLocation) &&
      readOptional(j, "preview", m.preview, readLocation) &&
      readOptional(j, "full", m.full, readLocation) && readBool(j, "cRaw", m.cRaw);
  if (!ok) return std::nullopt;
  return m;
}

}  // namespace ZunCore
