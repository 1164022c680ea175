#include "edit/HistoryEntry.h"

#include <charconv>
#include <cmath>

#include "edit/RecordJson.h"

namespace ZunCore {

#define ZUN_HISTORY_FIELDS(X) X(label) X(edit) X(profile) X(at)

ZUN_RECORD_JSON(HistoryEntry, ZUN_HISTORY_FIELDS)

json toJson(const std::vector<HistoryEntry>& history) {
  json j = history;
  Json::requireFinite(j);
  return j;
}

std::optional<std::vector<HistoryEntry>> HistoryEntry::decodeList(std::string_view bytes) {
  json parsed = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  std::vector<HistoryEntry> list;
  if (fromJson(parsed, list)) return list;
  if (!parsed.is_array()) return std::nullopt;
  for (json& entry : parsed) {
    if (!entry.is_object()) return std::nullopt;
    if (auto it = entry.find("edit"); it != entry.end()) *it = Edit::filled(*it);
  }
  if (fromJson(parsed, list)) return list;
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

// A number with `decimals` decimals and its sign always written, independent of the
// machine's locale (a Spanish locale must not turn the point into a comma twice).
std::string signedFixed(double v, int decimals) {
  char buf[64];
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
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return ec == std::errc() ? std::string(buf, end) : "nan";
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
    std::string name = value.is_string() ? value.get<std::string>() : "";
    if (name.empty()) return " ninguno";
    for (size_t at; (at = name.find(".xmp")) != std::string::npos;) name.erase(at, 4);
    return ": " + name;
  }
  return "";
}

}  // namespace

std::string Edit::changeLabel(const Edit& previous) const {
  // Fields compare by their written form: any difference anywhere inside a layer, range or
  // spot is a change, 0 and -0 differ, and NaN on both sides is no change.
  const json before = previous, after = *this;
  std::vector<std::string> names;
  std::string extra;
  for (const std::string& field : fieldOrder()) {
    const json& a = before.at(field);
    const json& b = after.at(field);
    if (a.dump() == b.dump()) continue;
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
