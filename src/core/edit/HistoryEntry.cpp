#include "edit/HistoryEntry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "edit/EditLimits.h"
#include "edit/RecordJson.h"

namespace ZunCore {

#define ZUN_HISTORY_FIELDS(X) X(label) X(edit) X(profile) X(at)

ZUN_RECORD_JSON(HistoryEntry, ZUN_HISTORY_FIELDS)

json toJson(const std::vector<HistoryEntry>& history) {
  json j = history;
  Json::requireFinite(j);
  return j;
}

namespace {

// Each step held to what one edit may hold, as a stored edit is.
std::vector<HistoryEntry> withinLimits(std::vector<HistoryEntry> list) {
  for (HistoryEntry& entry : list) EditLimits::trim(entry.edit);
  return list;
}

}  // namespace

std::optional<std::vector<HistoryEntry>> HistoryEntry::decodeList(std::string_view bytes) {
  json parsed = Json::parse(bytes);
  if (parsed.is_discarded()) return std::nullopt;
  std::vector<HistoryEntry> list;
  if (fromJson(parsed, list)) return withinLimits(std::move(list));
  if (!parsed.is_array()) return std::nullopt;
  for (json& entry : parsed) {
    if (!entry.is_object()) return std::nullopt;
    if (auto it = entry.find("edit"); it != entry.end()) *it = Edit::filled(*it);
  }
  if (fromJson(parsed, list)) return withinLimits(std::move(list));
  return std::nullopt;
}

const std::map<std::string, std::string>& Edit::fieldNames() {
  static const std::map<std::string, std::string> names = {
      {"temperature", "Temperatura"},
      {"tint", "Matiz"},
      {"exposure", "Exposición"},
      {"contrast", "Contraste"},
      {"highlights", "Luces"},
      {"shadows", "Sombras"},
      {"whites", "Blancos"},
      {"blacks", "Negros"},
      {"saturation", "Saturación"},
      {"vibrance", "Vibrance"},
      {"clarity", "Claridad"},
      {"texture", "Textura"},
      {"dehaze", "Neblina"},
      {"curve", "Curva de tono"},
      {"skinAmount", "Corregir piel"},
      {"skinTarget", "Objetivo de piel"},
      {"skinUniformity", "Uniformidad de piel"},
      {"skinChroma", "Croma de piel"},
      {"lensEnabled", "Perfil de lente"},
      {"lensDistortion", "Distorsión"},
      {"lensVignette", "Viñeta"},
      {"lensGainLimit", "Tope de ganancia"},
      {"lensCA", "Aberración cromática"},
      {"noiseLuma", "Ruido luminancia"},
      {"noiseColor", "Ruido color"},
      {"noiseAI", "Ruido con IA"},
      {"noiseGrain", "Grano"},
      {"look", "Perfil creativo"},
      {"lookAmount", "Cantidad del perfil"},
      {"cropX", "Recorte"},
      {"cropY", "Recorte"},
      {"cropW", "Recorte"},
      {"cropH", "Recorte"},
      {"rotation", "Enderezar"},
      {"quarterTurns", "Girar 90°"},
      {"uprightLines", "Upright"},
      {"uprightAmount", "Upright cantidad"},
      {"uprightAspect", "Upright proporción"},
      {"uprightAutoCrop", "Upright recorte automático"},
      {"layers", "Capas"},
      {"colorRanges", "Color Editor"},
      {"gradeShadows", "Color Balance · sombras"},
      {"gradeMids", "Color Balance · medios"},
      {"gradeHighs", "Color Balance · luces"},
      {"gradeGlobal", "Color Balance · global"},
      {"gradeBalance", "Color Balance · equilibrio"},
      {"harmonyScheme", "Armonía · esquema"},
      {"harmonyAmount", "Armonía · cantidad"},
      {"harmonyLocked", "Armonía · color fijado"},
      {"retouch", "Borrado de objetos"},
  };
  return names;
}

namespace {

// Room for any double in fixed notation: up to 309 integer digits, the point and decimals.
constexpr size_t kFixedRoom = 400;

// A number with `decimals` decimals and its sign always written, independent of the
// machine's locale (a Spanish locale must not turn the point into a comma twice).
std::string signedFixed(double v, int decimals) {
  char buf[kFixedRoom];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed,
                                 decimals);
  std::string digits = ec == std::errc() ? std::string(buf, end) : "nan";
  return (std::signbit(v) ? "-" : "+") + digits;
}

std::string withComma(std::string s) {
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

std::string fixed0(double v) {
  char buf[kFixedRoom];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return ec == std::errc() ? std::string(buf, end) : "nan";
}

// Every ".xmp" of the look's file name taken out, in one pass from the left.
std::string withoutXmp(const std::string& name) {
  std::string out;
  for (size_t from = 0;;) {
    const size_t at = name.find(".xmp", from);
    out.append(name, from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) return out;
    from = at + 4;
  }
}

// A field's value as text for telling changed from unchanged. Unlike the JSON text it keeps
// infinities apart from NaN and from each other, and takes any bytes a string holds.
void render(const json& v, std::string& out) {
  switch (v.type()) {
    case json::value_t::number_float: {
      const double d = v.get<double>();
      if (std::isnan(d)) {
        out += "nan";
      } else {
        char buf[64];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
      }
      break;
    }
    case json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      out += std::to_string(s.size()) + ":" + s;
      break;
    }
    case json::value_t::array:
      out += "[";
      for (const json& e : v) {
        render(e, out);
        out += ",";
      }
      out += "]";
      break;
    case json::value_t::object:
      out += "{";
      for (auto it = v.begin(); it != v.end(); ++it) {
        out += it.key() + ":";
        render(it.value(), out);
        out += ",";
      }
      out += "}";
      break;
    default:
      out += v.dump();
  }
}

std::string rendering(const json& v) {
  std::string out;
  render(v, out);
  return out;
}

// The detail a changed field gives from its new value, or nothing.
std::string detail(const std::string& field, const json& value) {
  static const std::vector<std::string> sliders = {
      "exposure",  "contrast",  "highlights", "shadows",    "whites",     "blacks",
      "saturation", "vibrance", "clarity",    "texture",    "dehaze",     "tint",
      "rotation",  "lookAmount", "skinAmount", "noiseLuma", "noiseColor", "noiseGrain"};
  if (std::find(sliders.begin(), sliders.end(), field) != sliders.end()) {
    const double v = value.is_number() ? value.get<double>() : NAN;
    if (field == "exposure") return " " + withComma(signedFixed(v, 2));
    if (field == "rotation") return " " + withComma(signedFixed(v, 1)) + "°";
    return " " + signedFixed(v, 0);
  }
  if (field == "temperature") {
    const double v = value.is_number() ? value.get<double>() : NAN;
    return v != 0 ? " " + fixed0(v) + " K" : " como se disparó";
  }
  if (field == "look") {
    const std::string name = value.is_string() ? value.get<std::string>() : "";
    return name.empty() ? " ninguno" : ": " + withoutXmp(name);
  }
  return "";
}

}  // namespace

std::string Edit::changeLabel(const Edit& previous) const {
  // Fields compare by their rendered text: any difference anywhere inside a layer, range or
  // spot is a change, 0 and -0 differ, and NaN on both sides is no change.
  const json before = previous, after = *this;
  std::vector<std::string> names;
  std::string extra;
  for (const std::string& field : fieldOrder()) {
    const json& a = before.at(field);
    const json& b = after.at(field);
    if (rendering(a) == rendering(b)) continue;
    auto it = fieldNames().find(field);
    const std::string& name = it != fieldNames().end() ? it->second : field;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (extra.empty()) extra = detail(field, b);
  }
  if (names.empty()) return "Ajuste";
  if (names.size() == 1) return names[0] + extra;
  std::string label = names[0];
  for (size_t i = 1; i < std::min<size_t>(names.size(), 3); ++i) label += ", " + names[i];
  if (names.size() > 3) label += "\u2026";
  return label;
}

}  // namespace ZunCore
