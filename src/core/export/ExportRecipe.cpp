#include "export/ExportRecipe.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Utf8.h"
#include "support/Json.h"

namespace ZunCore {

namespace {

// The characters a keycap is made of: "1\uFE0F\u20E3" draws a key with a 1 on it. They carry
// the Emoji property, yet the selector after them draws nothing unless the keycap follows.
bool keycapBase(UChar32 c) {
  return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

bool skinTone(UChar32 c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}

// What may follow the base of an emoji inside it and change how it is drawn: the emoji
// selector and the skin tones.
bool modifier(UChar32 c) {
  return c == 0xFE0F || skinTone(c);
}

// A zero-width joiner draws emoji as one only inside a sequence fonts know as one (a family, a
// flame of a heart, a person at a computer); the sequence is read whole, each of its emoji a
// base with its selector or skin tone, and compared with Unicode's list. Elsewhere the emoji
// on either side are drawn one after the other ("\U0001F600\u200D\U0001F600" shows as two
// faces), and between characters drawn as text ("\u00A9\u200D\u00A9") it draws nothing: the
// name looks like one without it.
bool joinsEmoji(const std::vector<UChar32>& text, size_t at) {
  size_t first = at;
  while (true) {
    while (first > 0 && modifier(text[first - 1])) --first;
    if (first == 0 || text[first - 1] == 0x200D) return false;  // nothing to join on the left
    --first;
    if (first == 0 || text[first - 1] != 0x200D) break;
    --first;
  }
  size_t end = at;
  while (true) {
    if (end + 1 >= text.size() || text[end + 1] == 0x200D || modifier(text[end + 1])) {
      return false;  // nothing to join on the right
    }
    end += 2;
    while (end < text.size() && modifier(text[end])) ++end;
    if (end >= text.size() || text[end] != 0x200D) break;
  }
  std::u16string sequence;
  for (size_t i = first; i < end; ++i) {
    const UChar32 c = text[i];
    if (U_IS_BMP(c)) {
      sequence.push_back(char16_t(c));
    } else {
      sequence.push_back(char16_t(U16_LEAD(c)));
      sequence.push_back(char16_t(U16_TRAIL(c)));
    }
  }
  return u_stringHasBinaryProperty(sequence.data(), int32_t(sequence.size()),
                                   UCHAR_RGI_EMOJI_ZWJ_SEQUENCE);
}

// The emoji selector draws something only after a character that has a text and an emoji form
// ("\u2764\uFE0F" draws the red heart where "\u2764" draws a black one). After a character
// always drawn as emoji, or a skin tone, it changes nothing: "-\U0001F600\uFE0F" shows as
// "-\U0001F600" and names another file. After a digit, "#" or "*" it does only inside a keycap:
// "-1\uFE0F" shows as "-1".
bool presentsEmoji(const std::vector<UChar32>& text, size_t at) {
  if (at == 0) return false;
  const UChar32 c = text[at - 1];
  if (!u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) {
    return false;
  }
  return !keycapBase(c) || (at + 1 < text.size() && text[at + 1] == 0x20E3);
}

// Characters that take no room or break the line where a name is shown: format characters
// (soft hyphen, zero-width space, joiner and non-joiner, word joiner, byte-order mark, the
// direction marks, tags…), every default-ignorable code point (fillers such as U+3164 that are
// letters to Unicode, the grapheme joiner, variation selectors) and the line and paragraph
// separators. A suffix "-\u2028x" shows as "-" on one line and "x" on the next; "-\u200B" and
// "-\uFE0F" look like "-" and name another file. The joiner and the emoji selector stay only
// inside the emoji they build. Control characters and malformed bytes are
// Utf8::holdsControlCharacter's.
bool holdsInvisibleCharacter(std::string_view text) {
  std::vector<UChar32> chars;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = int32_t(std::min<size_t>(text.size(), size_t(INT32_MAX)));
  for (int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) return true;
    chars.push_back(c);
  }
  for (size_t i = 0; i < chars.size(); ++i) {
    const UChar32 c = chars[i];
    if (c == 0x200D && joinsEmoji(chars, i)) continue;
    if (c == 0xFE0F && presentsEmoji(chars, i)) continue;
    const int8_t type = u_charType(c);
    if (type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
        u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      return true;
    }
  }
  return false;
}

}  // namespace

ExportRecipe::ExportRecipe(std::string name, int64_t maxPixel, double quality, std::string suffix,
                           std::string subfolder, Destination destination, bool enabled)
    : name(std::move(name)),
      enabled(enabled),
      maxPixel(maxPixel),
      quality(quality),
      suffix(std::move(suffix)),
      subfolder(std::move(subfolder)),
      destination(destination) {}

std::optional<std::string> ExportRecipe::placeError() const {
  // A NUL cuts the name where the system reads it ("IMG_1" + ".CR2\0" + ".jpg" opens
  // IMG_1.CR2, the photo itself); the other control characters make names nobody can type.
  if (Utf8::holdsControlCharacter(suffix)) {
    return "El sufijo de la receta «" + name + "» no puede llevar caracteres de control";
  }
  if (Utf8::holdsControlCharacter(subfolder)) {
    return "La subcarpeta de la receta «" + name + "» no puede llevar caracteres de control";
  }
  if (holdsInvisibleCharacter(suffix)) {
    return "El sufijo de la receta «" + name + "» no puede llevar caracteres invisibles";
  }
  if (holdsInvisibleCharacter(subfolder)) {
    return "La subcarpeta de la receta «" + name + "» no puede llevar caracteres invisibles";
  }
  if (suffix.find('/') != std::string::npos) {
    return "El sufijo de la receta «" + name + "» no puede llevar «/»";
  }
  const std::filesystem::path folder(subfolder);
  bool climbs = folder.is_absolute();
  for (const auto& part : folder) climbs = climbs || part == "..";
  if (climbs) {
    return "La subcarpeta de la receta «" + name +
           "» tiene que quedar dentro de la carpeta elegida (sin «/» al principio ni «..»)";
  }
  return std::nullopt;
}

std::string_view rawValue(ExportRecipe::Destination destination) {
  return destination == ExportRecipe::Destination::smugmug ? "smugmug" : "disk";
}

std::optional<ExportRecipe::Destination> destinationFromRaw(std::string_view text) {
  for (auto d : kExportDestinations) {
    if (rawValue(d) == text) return d;
  }
  return std::nullopt;
}

std::string_view label(ExportRecipe::Destination destination) {
  return destination == ExportRecipe::Destination::smugmug ? "SmugMug" : "Carpeta en disco";
}

void to_json(nlohmann::ordered_json& j, const ExportRecipe& r) {
  j = nlohmann::ordered_json::object();
  j["id"] = r.id.text();
  j["name"] = r.name;
  j["enabled"] = r.enabled;
  j["maxPixel"] = r.maxPixel;
  j["quality"] = r.quality;
  j["includeMetadata"] = r.includeMetadata;
  j["includePeople"] = r.includePeople;
  j["suffix"] = r.suffix;
  j["subfolder"] = r.subfolder;
  j["destination"] = std::string(rawValue(r.destination));
  j["smugFolder"] = r.smugFolder;
  j["smugAlbum"] = r.smugAlbum;
}

bool fromJson(const json& v, ExportRecipe& out) {
  ExportRecipe r;
  std::string destination;
  if (!v.is_object() || !member(v, "id", r.id) || !member(v, "name", r.name) ||
      !member(v, "enabled", r.enabled) || !member(v, "maxPixel", r.maxPixel) ||
      !member(v, "quality", r.quality) || !member(v, "includeMetadata", r.includeMetadata) ||
      !member(v, "includePeople", r.includePeople) || !member(v, "suffix", r.suffix) ||
      !member(v, "subfolder", r.subfolder) || !member(v, "destination", destination) ||
      !member(v, "smugFolder", r.smugFolder) || !member(v, "smugAlbum", r.smugAlbum)) {
    return false;
  }
  const auto d = destinationFromRaw(destination);
  if (!d) return false;
  r.destination = *d;
  out = std::move(r);
  return true;
}

}  // namespace ZunCore
