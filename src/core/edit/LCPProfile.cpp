#include "edit/LCPProfile.h"

#include <locale.h>
#include <stdlib.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "support/InputFile.h"
#include "support/Paths.h"
#include "support/Regex.h"
#include "support/Utf8.h"

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

// Adobe's profiles are a few hundred kilobytes of text at most; the cap keeps a stray huge file
// in the profile folder from being read whole into memory.
constexpr uint64_t kMaxTextBytes = 64u << 20;

// The shooting settings written as child elements are looked for this many characters before
// the FocalLength element: the siblings Adobe writes around it fit well inside.
constexpr size_t kSettingsWindow = 800;

constexpr std::string_view kDescription = "<rdf:Description";
constexpr std::string_view kFocalLengthElement = "<stCamera:FocalLength>";
constexpr std::string_view kPerspective = "<stCamera:PerspectiveModel";
constexpr std::string_view kPerspectiveEnd = "</stCamera:PerspectiveModel>";
constexpr std::string_view kRedGreen = "<stCamera:ChromaticRedGreenModel";
constexpr std::string_view kGreen = "<stCamera:ChromaticGreenModel";
constexpr std::string_view kBlueGreen = "<stCamera:ChromaticBlueGreenModel";
constexpr std::string_view kVignette = "<stCamera:VignetteModel";

using Values = std::map<std::string, std::string, std::less<>>;

// ---- Text helpers over UTF-8 ----

// The code point starting at `at` and its length in bytes; a byte that does not start a
// well-formed sequence is returned alone (as U+FFFD), so file names that are not UTF-8 still
// go through byte by byte.
std::pair<char32_t, size_t> codePointAt(std::string_view s, size_t at) {
  const auto b0 = static_cast<uint8_t>(s[at]);
  if (b0 < 0x80) return {b0, 1};
  size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || at + n > s.size()) return {U'\uFFFD', 1};
  char32_t cp = b0 & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<uint8_t>(s[at + i]);
    if ((b & 0xC0) != 0x80) return {U'\uFFFD', 1};
    cp = cp << 6 | (b & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {U'\uFFFD', 1};
  return {cp, n};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Lower case for every script, not only ASCII: lens and file names may carry "Ƒ" or accented
// letters. glibc's C.UTF-8 locale has the Unicode case table; without it only ASCII folds.
std::string lowered(std::string_view text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? char(b - 'A' + 'a') : char(b);
      ++i;
      continue;
    }
    const auto [cp, n] = codePointAt(text, i);
    if (n == 1 || !utf8) {
      out.append(text.substr(i, n));
    } else {
      const auto low = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
      appendUtf8(out, low > 0x10FFFF || (low >= 0xD800 && low <= 0xDFFF) ? cp : low);
    }
    i += n;
  }
  return out;
}

size_t codePointCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += codePointAt(s, i).second) ++n;
  return n;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// White space and line breaks in Unicode's sense (the White_Space property).
bool isWhite(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty()) {
    const auto [cp, n] = codePointAt(s, 0);
    if (!isWhite(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // The last code point starts at the last byte that is not a continuation byte.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto [cp, n] = codePointAt(s, start);
    if (start + n != s.size() || !isWhite(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

// Marks that join the character before them rather than standing alone.
bool isCombining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F);
}

size_t previousCodePoint(std::string_view text, size_t pos, size_t floor) {
  size_t p = pos - 1;
  while (p > floor && pos - p < 4 && (static_cast<uint8_t>(text[p]) & 0xC0) == 0x80) --p;
  return p;
}

// The position `count` user-perceived characters before `pos`, not before `floor`. A CR LF
// pair counts as one character and a combining mark belongs to the letter before it, as
// the window is measured in characters rather than bytes (profiles written on Windows have
// CR LF line ends).
size_t charactersBefore(std::string_view text, size_t pos, size_t count, size_t floor) {
  for (size_t i = 0; i < count && pos > floor; ++i) {
    if (pos - floor >= 2 && text[pos - 1] == '\n' && text[pos - 2] == '\r') {
      pos -= 2;
      continue;
    }
    size_t p = previousCodePoint(text, pos, floor);
    while (p > floor && isCombining(codePointAt(text, p).first)) {
      const size_t q = previousCodePoint(text, p, floor);
      const char32_t base = codePointAt(text, q).first;
      if (base < 0x20 || base == 0x7F) break;  // controls take no marks
      p = q;
    }
    pos = p;
  }
  return pos;
}

// ---- Key-value extraction ----

// Every stCamera setting in a fragment: attributes first, then child elements, so that an
// element-form value replaces an attribute-form one of the same key.
Values keyValues(std::string_view fragment) {
  static const Regex attribute(R"re(stCamera:([A-Za-z0-9]+)="([^"]*)")re");
  static const Regex element(R"re(<stCamera:([A-Za-z0-9]+)>([^<]*)</stCamera:[A-Za-z0-9]+>)re");
  Values out;
  for (const Regex* pattern : {&attribute, &element}) {
    size_t from = 0;
    while (auto m = pattern->find(fragment, from)) {
      out.insert_or_assign(std::string(m->group(1)), std::string(trimmed(m->group(2))));
      from = m->end();  // both patterns consume at least one byte
    }
  }
  return out;
}

// A value read as strtof reads it in the C locale (decimal point, exponents, hex floats, inf
// and nan), but only when it is consumed whole. strtof_l keeps the application's locale
// (Qt sets the user's, where the decimal mark may be a comma) out of it.
std::optional<float> parsedNumber(const std::string& value) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  // strtof would skip leading white space; a value with any is not consumed whole.
  if (!c || value.empty() ||
      std::string_view(" \t\n\v\f\r").find(value[0]) != std::string_view::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const float f = strtof_l(value.c_str(), &end, c);
  if (end != value.c_str() + value.size()) return std::nullopt;  // also stops at a NUL inside
  return f;
}

std::optional<float> number(const Values& values, std::string_view key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return parsedNumber(it->second);
}

bool has(const Values& values, std::string_view key) {
  return values.find(key) != values.end();
}

// ---- The sub-profile walk ----

// The shooting settings of the perspective model at `model`, looked for in [from, model):
// first the attributes of the nearest <rdf:Description tag that names a focal length or an
// aperture, else the child elements around the nearest FocalLength element.
Values shootingSettings(std::string_view text, size_t from, size_t model) {
  // Only the text since the previous model is searched, so each byte is looked at by one pass.
  const std::string_view region = text.substr(from, model - from);
  // A tag's attributes run to its ">". They are also cut at the next, nearer tag: in a
  // well-formed file no tag starts inside another, and without the cut a run of unclosed
  // tags would have each read to the model, quadratic in the length of the run.
  size_t limit = region.size();
  size_t pos = region.rfind(kDescription);
  while (pos != std::string_view::npos) {
    const size_t gt = region.substr(0, limit).find('>', pos + kDescription.size());
    const size_t end = gt == std::string_view::npos ? limit : gt + 1;
    Values values = keyValues(region.substr(pos, end - pos));
    if (has(values, "FocalLength") || has(values, "ApertureValue")) return values;
    if (pos == 0) break;
    limit = pos;
    pos = region.rfind(kDescription, pos - 1);
  }
  const size_t focal = region.rfind(kFocalLengthElement);
  if (focal == std::string_view::npos) return {};
  const size_t start = charactersBefore(region, focal, kSettingsWindow, 0);
  return keyValues(region.substr(start));
}

// A model nested in the perspective model, from its tag to its closing tag, else to the end
// of its self-closing element, else to the end of the perspective model.
std::optional<std::string_view> nestedBlock(std::string_view model, std::string_view open,
                                            std::string_view close) {
  const size_t at = model.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t after = at + open.size();
  size_t end = model.size();
  if (const size_t c = model.find(close, after); c != std::string_view::npos) {
    end = c + close.size();
  } else if (const size_t s = model.find("/>", after); s != std::string_view::npos) {
    end = s + 2;
  }
  return model.substr(at, end - at);
}

// k1, k2, k3 and scale of a chromatic model.
std::array<float, 4> chromatic(std::string_view block) {
  const Values v = keyValues(block);
  return {number(v, "RadialDistortParam1").value_or(0),
          number(v, "RadialDistortParam2").value_or(0),
          number(v, "RadialDistortParam3").value_or(0), number(v, "ScaleFactor").value_or(1)};
}

// One sub-profile from its perspective model (`model` runs from the model's tag to the end of
// its closing tag) and the shooting settings before it.
LCPProfile::Sub subProfile(const Values& settings, std::string_view model) {
  LCPProfile::Sub sub;
  sub.focal = number(settings, "FocalLength").value_or(0);
  sub.aperture = number(settings, "ApertureValue").value_or(0);
  sub.distance = number(settings, "FocusDistance").value_or(0);

  // The distortion terms are the model's own, before any nested model repeats the same keys.
  size_t cut = model.size();
  for (std::string_view nested : {kRedGreen, kGreen, kBlueGreen, kVignette}) {
    cut = std::min(cut, model.find(nested));
  }
  const Values d = keyValues(model.substr(0, cut));
  sub.fx = number(d, "FocalLengthX").value_or(1);
  sub.fy = number(d, "FocalLengthY").value_or(sub.fx);
  sub.cx = number(d, "ImageXCenter").value_or(0.5f);
  sub.cy = number(d, "ImageYCenter").value_or(0.5f);
  sub.scale = number(d, "ScaleFactor").value_or(1);
  sub.k1 = number(d, "RadialDistortParam1").value_or(0);
  sub.k2 = number(d, "RadialDistortParam2").value_or(0);
  sub.k3 = number(d, "RadialDistortParam3").value_or(0);
  sub.hasDistortion = has(d, "RadialDistortParam1");

  // Lateral CA needs both colour pairs; one alone would shift red against blue.
  const auto red = nestedBlock(model, kRedGreen, "</stCamera:ChromaticRedGreenModel>");
  const auto blue = nestedBlock(model, kBlueGreen, "</stCamera:ChromaticBlueGreenModel>");
  if (red && blue) {
    sub.caR = chromatic(*red);
    sub.caB = chromatic(*blue);
    sub.hasCA = true;
  }

  if (const auto vignette = nestedBlock(model, kVignette, "</stCamera:VignetteModel>")) {
    const Values v = keyValues(*vignette);
    sub.v1 = number(v, "VignetteModelParam1").value_or(0);
    sub.v2 = number(v, "VignetteModelParam2").value_or(0);
    sub.v3 = number(v, "VignetteModelParam3").value_or(0);
    sub.hasVignette = has(v, "VignetteModelParam1");
  }
  return sub;
}

std::optional<std::string> readText(const fs::path& path) {
  std::string text;
  try {
    // Opened without blocking: a FIFO under a profile's name is refused, not waited on.
    text = InputFile::readText(path, kMaxTextBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Strict: a file that only reads as text after repairs is not a profile.
  if (Utf8::repaired(text) != text) return std::nullopt;
  return text;
}

const std::vector<fs::path>& cachedFiles() {
  // A function-local static is initialised once even when several threads ask at once.
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> found;
    for (const fs::path& root : LCPProfile::roots()) {
      for (fs::path& file : Paths::filesBelow(root)) {
        if (Paths::lowerExtension(file) == "lcp") found.push_back(std::move(file));
      }
    }
    return found;
  }();
  return files;
}

}  // namespace

float LCPProfile::Sub::fNumber() const {
  return std::pow(2.0f, aperture / 2);
}

std::vector<fs::path> LCPProfile::roots() {
  return Paths::cameraRawFolders("LensProfiles/1.0");
}

std::vector<fs::path> LCPProfile::allFiles() {
  return cachedFiles();
}

std::set<std::string> LCPProfile::tokens(std::string_view text) {
  const std::string low = lowered(text);
  // Separators become spaces; "+" starts a word of its own ("+1.4x" of a converter).
  std::string spaced;
  spaced.reserve(low.size() * 2);
  for (size_t i = 0; i < low.size(); ++i) {
    const char c = low[i];
    if (c == '\xC6' && i + 1 < low.size() && low[i + 1] == '\x92') {  // "ƒ"
      spaced += 'f';
      ++i;
    } else if (c == '/') {
      continue;
    } else if (c == '-' || c == '_' || c == '(' || c == ')') {
      spaced += ' ';
    } else if (c == '+') {
      spaced += " +";
    } else {
      spaced += c;
    }
  }
  // A number glued to the letters before it is a word of its own: "ef24" → "ef 24",
  // "f2.8" → "f 2.8".
  std::string split;
  split.reserve(spaced.size() * 2);
  for (size_t i = 0; i < spaced.size(); ++i) {
    split += spaced[i];
    if (spaced[i] >= 'a' && spaced[i] <= 'z' && i + 1 < spaced.size() && spaced[i + 1] >= '0' &&
        spaced[i + 1] <= '9') {
      split += ' ';
    }
  }
  std::set<std::string> out;
  size_t start = 0;
  while (start < split.size()) {
    size_t end = split.find(' ', start);
    if (end == std::string::npos) end = split.size();
    const std::string_view word = std::string_view(split).substr(start, end - start);
    if (codePointCount(word) >= 2 && word != "canon" && word != "raw") out.emplace(word);
    start = end + 1;
  }
  return out;
}

std::optional<int> LCPProfile::score(std::string_view lens, const fs::path& file) {
  const std::string n = lowered(file.filename().string());
  if (!contains(n, "- raw")) return std::nullopt;  // the JPEG profiles measure other optics
  const std::string l = lowered(lens);
  if (contains(l, "sigma") != contains(n, "sigma")) return std::nullopt;
  if (contains(l, "rf") && !contains(n, "rf")) return std::nullopt;
  const std::set<std::string> wanted = tokens(lens);
  const std::set<std::string> have = tokens(file.stem().string());
  int both = 0, missing = 0, extra = 0, bonus = 0;
  for (const std::string& t : wanted) {
    if (have.count(t)) {
      ++both;
      // Focal lengths and apertures tell lenses of one family apart.
      if (t.ends_with("mm") || t.starts_with("f")) ++bonus;
    } else {
      ++missing;
    }
  }
  for (const std::string& t : have) extra += wanted.count(t) ? 0 : 1;
  int s = 10 * both - 8 * missing - 30 * extra + 25 * bonus;
  if (contains(n, "+")) s -= 40;  // a lens with a converter is another lens
  return s;
}

std::optional<fs::path> LCPProfile::find(std::string_view lens,
                                         const std::vector<fs::path>& files) {
  const fs::path* kept = nullptr;
  int keptScore = 0;
  for (const fs::path& file : files) {
    const std::optional<int> s = score(lens, file);
    if (!s) continue;
    if (!kept || *s > keptScore) {
      kept = &file;
      keptScore = *s;
    }
  }
  if (!kept) return std::nullopt;
  return *kept;
}

std::optional<fs::path> LCPProfile::find(std::string_view lens) {
  return find(lens, cachedFiles());
}

std::optional<LCPProfile> LCPProfile::load(const fs::path& path) {
  const std::optional<std::string> text = readText(path);
  if (!text) return std::nullopt;
  std::optional<LCPProfile> profile = parse(*text);
  if (profile) profile->name = path.stem().string();
  return profile;
}

std::optional<LCPProfile> LCPProfile::parse(std::string_view text) try {
  // Each sub-profile is found by its perspective model; its shooting settings come before it,
  // and the next search starts after it, so every byte is read a bounded number of times.
  LCPProfile profile;
  size_t from = 0;
  while (true) {
    const size_t model = text.find(kPerspective, from);
    if (model == std::string_view::npos) break;
    const Values settings = shootingSettings(text, from, model);
    if (profile.lensPrettyName.empty()) {
      if (const auto it = settings.find("LensPrettyName"); it != settings.end()) {
        profile.lensPrettyName = it->second;
      }
    }
    const size_t close = text.find(kPerspectiveEnd, model);
    const size_t end =
        close == std::string_view::npos ? text.size() : close + kPerspectiveEnd.size();
    profile.subs.push_back(subProfile(settings, text.substr(model, end - model)));
    from = end;
  }
  if (profile.subs.empty()) return std::nullopt;
  return profile;
} catch (const RegexError&) {
  // The matcher gave up on a fragment, so its settings are unknown, not missing: the file is
  // not read as a profile rather than read as one with corrections of zero.
  return std::nullopt;
}

std::optional<LCPProfile::Sub> LCPProfile::best(float focal, float fNumber, float distance) const {
  if (subs.empty()) return std::nullopt;
  // Distances in logarithms: 24 mm against 28 mm matters as much as 200 against 235.
  const float a = 2 * std::log2(std::max(fNumber, 0.5f));
  const float f = std::log(std::max(focal, 1.0f));
  const float d = std::log(std::max(distance, 0.1f));
  const float nearest = std::log(0.1f);
  auto cost = [&](const Sub& s) {
    const float lf = s.focal > 1 ? std::log(s.focal) : 0;
    const float ld = s.distance > 0.1f ? std::log(s.distance) : nearest;
    return 4 * std::fabs(lf - f) + 0.5f * std::fabs(s.aperture - a) + 0.1f * std::fabs(ld - d);
  };
  const Sub* chosen = &subs.front();
  float chosenCost = cost(*chosen);
  for (const Sub& s : subs) {
    const float c = cost(s);
    if (c < chosenCost) {  // strictly: on a tie the earlier sub-profile stays
      chosen = &s;
      chosenCost = c;
    }
  }
  return *chosen;
}

}  // namespace ZunCore
