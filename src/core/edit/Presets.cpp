#include "edit/Presets.h"

#include "support/AtomicFile.h"


#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>

#include "edit/EditLimits.h"
#include "edit/LightroomMap.h"
#include "edit/LookProfile.h"
#include "support/CaseFold.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Utf8.h"
#include "support/Json.h"

namespace ZunCore::Presets {

namespace fs = std::filesystem;

namespace {

void sortByName(std::vector<Preset>& presets) {
  std::stable_sort(presets.begin(), presets.end(),
                   [](const Preset& a, const Preset& b) { return CaseFold::less(a.name, b.name); });
}

// A decimal number as Camera Raw writes them ("0.35", "-7.5", "+12" once the sign is gone);
// no surrounding blanks. Infinities and NaN are refused: an edit holding one could never be
// stored.
std::optional<double> decimal(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The text between `open` and the next double quote.
std::optional<std::string> quotedAfter(std::string_view text, std::string_view open) {
  const size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + open.size();
  const size_t end = text.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

// A crs: attribute's text. Camera Raw writes each attribute after a blank or an indent, and
// the blank is part of what we search for: an attribute at the very start of a line is not
// found. The first occurrence wins.
std::optional<std::string> attribute(std::string_view text, std::string_view key) {
  return quotedAfter(text, " crs:" + std::string(key) + "=\"");
}

std::optional<double> number(std::string_view text, std::string_view key) {
  auto value = attribute(text, key);
  if (!value) return std::nullopt;
  std::erase(*value, '+');
  return decimal(*value);
}

// ToneCurvePV2012 as a flat list x0, y0, x1, y1… on 0…255.
std::optional<std::vector<double>> toneCurve(std::string_view text) {
  constexpr std::string_view open = "<crs:ToneCurvePV2012>", close = "</crs:ToneCurvePV2012>";
  const size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t end = text.find(close, at + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view body = text.substr(at + open.size(), end - at - open.size());

  constexpr std::string_view item = "<rdf:li>";
  std::vector<double> points;
  size_t li = body.find(item);
  while (li != std::string_view::npos) {
    const size_t from = li + item.size();
    li = body.find(item, from);
    std::string_view entry =
        body.substr(from, (li == std::string_view::npos ? body.size() : li) - from);
    entry = entry.substr(0, entry.find('<'));
    // "x, y": a part that does not read as a number is skipped, the other still counts.
    while (!entry.empty()) {
      const size_t comma = entry.find(',');
      const std::string_view part = entry.substr(0, comma);
      if (!part.empty()) {
        if (const auto v = decimal(Utf8::trimmedSpaces(part))) points.push_back(*v);
      }
      if (comma == std::string_view::npos) break;
      entry.remove_prefix(comma + 1);
    }
  }
  return points;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct Look {
  std::optional<std::string> name;
  std::optional<double> amount;
};

// The creative look of a preset: a <crs:Look> element whose description carries the name and
// amount. <crs:LookTable> and its kin are not looks.
Look look(std::string_view text) {
  constexpr std::string_view open = "<crs:Look";
  const size_t at = text.find(open);
  if (at == std::string_view::npos) return {};
  const size_t from = at + open.size();
  if (from >= text.size() || (text[from] != '>' && !isBlank(text[from]))) return {};
  size_t to = text.size();
  if (const size_t close = text.find("</crs:Look>", from); close != std::string_view::npos) {
    to = close + 11;
  } else if (const size_t empty = text.find("/>", from); empty != std::string_view::npos) {
    to = empty + 2;
  }
  const std::string_view block = text.substr(from, to - from);
  Look found;
  found.name = quotedAfter(block, "crs:Name=\"");
  if (found.name && found.name->empty()) found.name.reset();
  if (const auto amount = quotedAfter(block, "crs:Amount=\"")) found.amount = decimal(*amount);
  return found;
}

// A preset past what one edit may hold is listed trimmed; the log says what went.
void noteDropped(const fs::path& path, const EditLimits::Dropped& dropped) {
  if (dropped.any()) Log::append("preset " + path.string() + ": " + EditLimits::note(dropped));
}

// Listing the installed looks reads every XMP file in the settings folders, so one listing
// serves all the presets of one call.
using LooksOnce = std::optional<std::vector<fs::path>>;

std::optional<Preset> convert(const fs::path& path, LooksOnce& looks) {
  const auto text = LookProfile::readText(path);
  if (!text) return std::nullopt;
  if (text->find("crs:RGBTable=") != std::string::npos) return std::nullopt;  // a look
  if (text->find("crs:HasSettings=\"True\"") == std::string::npos) return std::nullopt;

  const std::string_view xmp = *text;
  const auto num = [xmp](std::string_view key) { return number(xmp, key); };
  const auto str = [xmp](std::string_view key) { return attribute(xmp, key); };
  const Look creative = look(xmp);

  Preset preset;
  preset.edit = LightroomMap::edit(num, str, toneCurve(xmp), creative.amount);
  noteDropped(path, EditLimits::trim(preset.edit));
  if (creative.name) {
    if (!looks) looks = LookProfile::installed();
    preset.edit.look = LightroomMap::lookFile(creative.name, *looks);
  }
  preset.name = LookProfile::alternative(xmp, "Name").value_or(path.stem().string());
  preset.url = path;
  preset.source = "Lightroom";
  preset.profile = attribute(xmp, "CameraProfile");
  preset.lookName = creative.name;
  return preset;
}

std::optional<Preset> ownPreset(const fs::path& path) {
  const auto text = LookProfile::readText(path);
  if (!text) return std::nullopt;
  const json object = Json::parse(*text);
  if (!object.is_object()) return std::nullopt;
  const auto stored = object.find("edit");
  if (stored == object.end()) return std::nullopt;
  // The stored settings go through the tolerant reader, so a preset written by an older
  // version gets today's defaults for what it lacks.
  EditLimits::Dropped dropped;
  const auto edit =
      EditLimits::decode(stored->dump(-1, ' ', false, json::error_handler_t::replace), dropped);
  if (!edit) return std::nullopt;
  noteDropped(path, dropped);

  Preset preset;
  preset.name = path.stem().string();
  preset.url = path;
  preset.source = "Zunvera";
  preset.edit = *edit;
  if (const auto profile = object.find("profile");
      profile != object.end() && profile->is_string()) {
    preset.profile = profile->get<std::string>();
  }
  if (!edit->look.empty()) preset.lookName = edit->look;
  return preset;
}

}  // namespace

fs::path dir() {
  return Paths::appSupport() / "Presets";
}

std::vector<Preset> own() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  // Folder order is arbitrary; starting from file-name order makes ties between names that
  // differ only in case come out the same on every call.
  std::sort(files.begin(), files.end());
  std::vector<Preset> presets;
  for (const fs::path& file : files) {
    if (auto preset = ownPreset(file)) presets.push_back(std::move(*preset));
  }
  sortByName(presets);
  return presets;
}

fs::path save(std::string_view name, const Edit& edit, std::string_view profile) {
  const fs::path folder = dir();
  fs::create_directories(folder);
  json object = json::object();
  object["edit"] = toJson(edit);
  object["profile"] = std::string(profile);
  object["app"] = "Zunvera";
  // nlohmann's objects keep their keys sorted, so the text has sorted keys at every level.
  const std::string body = object.dump(2);
  std::string fileName(name);
  std::replace(fileName.begin(), fileName.end(), '/', '-');
  const fs::path path = folder / (fileName + ".json");
  // A hidden temporary whose name does not end in ".json": a leftover is never listed.
  writeFileAtomically(path, body);
  return path;
}

std::vector<Preset> lightroom() {
  std::vector<Preset> presets;
  LooksOnce looks;
  for (const fs::path& folder : Paths::cameraRawFolders("Settings")) {
    // Sorted paths first, so that presets of the same name always come out in one order.
    std::vector<fs::path> files = Paths::filesBelow(folder);
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      if (Paths::lowerExtension(file) != "xmp") continue;
      if (auto preset = convert(file, looks)) presets.push_back(std::move(*preset));
    }
  }
  sortByName(presets);
  return presets;
}

std::optional<Preset> lightroomPreset(const fs::path& path) {
  LooksOnce looks;
  return convert(path, looks);
}

}  // namespace ZunCore::Presets
