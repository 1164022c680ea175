#include "export/SmugMug.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Base64.h"
#include "support/CaseFold.h"
#include "support/InputFile.h"
#include "support/Json.h"
#include "support/Utf8.h"

namespace ZunCore {

namespace {

// An API reply is a page of 100 short records; an upload reply a few lines.
constexpr uint64_t kMaxReplyBytes = 8ull << 20;
// A server that keeps answering full pages (or ignores "start") cannot keep a listing going.
// SmugMug holds at most 5000 images in an album: 50 full pages and an empty one.
constexpr int kPageSize = 100;
constexpr int kMaxPages = 60;
// An exported JPEG; a larger file is not one of ours.
constexpr uint64_t kMaxUploadBytes = 1ull << 30;
constexpr long kApiTimeoutSeconds = 60;
constexpr long kUploadTimeoutSeconds = 300;

std::string decimal(int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

bool hasControl(std::string_view text) {
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// A path the client may put after the API endpoint. It comes from the user (user name,
// folder) or the server (an album's or image's "Uri"): either could point the signed request
// somewhere else, or smuggle a query or a header line.
bool validApiPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find("..") != std::string_view::npos) return false;
  if (path.find_first_of("?#") != std::string_view::npos) return false;
  return !hasControl(path);
}

void requireApiPath(std::string_view path) {
  if (!validApiPath(path)) {
    throw SmugMugError::http(
        0,
        "ruta de la API no válida (empieza con «/», sin «..», «?», «#» ni caracteres de "
        "control)");
  }
}

// Every byte `keep` does not accept written as %XX.
template <class Keep>
std::string encodedExcept(std::string_view text, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (keep(b)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool unreservedByte(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_' || b == '~';
}

// The path as it is signed and sent, the same bytes both times: the characters a URL path
// holds as they are stay, every other byte (a space, an "ñ", a "%") is percent-encoded.
std::string pathEncoded(std::string_view path) {
  return encodedExcept(path, [](uint8_t b) {
    return unreservedByte(b) ||
           std::string_view("/!$&'()*+,;=:@").find(char(b)) != std::string_view::npos;
  });
}

std::string queryString(const SmugMug::Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += SmugMug::percentEncoded(name) + "=" + SmugMug::percentEncoded(value);
  }
  return out;
}

std::string randomNonce() {
  uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::string* stringAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const nlohmann::json* memberAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

// ---- Server texts: what the photographer reads must not hand the account to the next reader
// of the status line or the log.

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// The byte a "%XX" at `at` stands for; -1 when there is none.
int escapedByte(std::string_view text, size_t at) {
  if (at + 2 >= text.size() || text[at] != '%') return -1;
  const int hi = hexValue(text[at + 1]), lo = hexValue(text[at + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const int b = escapedByte(text, i);
    if (b < 0) {
      out += text[i];
    } else {
      out += char(b);
      i += 2;
    }
  }
  return out;
}

bool endsValue(char ch) {
  return std::string_view(" \t\r\n\"'\\&,;<>()[]{}").find(ch) != std::string_view::npos;
}

// The byte a "%25XX" at `at` stands for once decoded twice; -1 when there is none.
int twiceEscapedByte(std::string_view text, size_t at) {
  if (escapedByte(text, at) != '%' || at + 4 >= text.size()) return -1;
  const int hi = hexValue(text[at + 3]), lo = hexValue(text[at + 4]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// A server may echo a value the client sent as it was sent, as it was signed, or as its own
// encoder writes it, escape each character its own way, and escape the escapes again: a "%"
// sent as "%25", "\u0025", "&#37;" or "&percnt;" before the "2B" of a "+". The text is decoded
// one layer of escapes at a time, each layer keeping where every byte of it came from, until a
// layer decodes nothing more or kMaxLayers were decoded. In every layer each character of a
// secret is looked for as it is or as any escape of it, so a secret that holds what reads as
// an escape ("k%41>z") is found where the server escaped only another of its characters
// ("k%41&gt;z"); a line break may stand between two of its characters (a wrapped line), and
// its base64 forms are looked for too. What is found blanks the bytes of the text it came from.

// A server's text is shown in one line of the status and the log: only its start is kept.
constexpr size_t kShownBytes = 4096;
// Layers of escapes undone: more than any echo met, which escaped a value three times over.
constexpr int kMaxLayers = 6;
// Bytes of text read past the cut for each byte of the longest writing looked for: enough for
// a byte escaped twice ("%25XX") or a character written as a reference ("&#x1F600;"). At most
// kMaxReadPastCut: a writing that would need more (a secret of thousands of bytes) is blanked
// from its start to the cut.
constexpr size_t kWritingBytes = 20;
constexpr size_t kMaxReadPastCut = 64 << 10;
// The longest escape read at one place: a named reference with its ";" ("&DiacriticalGrave;"),
// a numeric one with kMaxReferenceDigits digits and the one after them, a JSON surrogate pair.
constexpr size_t kLongestEscape = 20;
constexpr size_t kMaxReferenceDigits = 10;
// A line break inside a secret, with the blanks that indent the next line: "\r\n", an escaped
// "\n" of JSON, a wrapped header's or base64 block's indentation.
constexpr size_t kMaxBreakBytes = 64;
// What the reading at one place may look at past it: an escape of an escape of… kMaxLayers
// deep, or a line break. Text read past the cut beyond the writings themselves.
constexpr size_t kReadAhead = kLongestEscape * (kMaxLayers + 1) + kMaxBreakBytes;
// Below this many characters a secret's base64 fragment could be a stretch of any other text:
// a secret of five bytes or more has one at every alignment.
constexpr size_t kMinBase64Fragment = 6;

// The code unit of a JSON "\uXXXX" at `at` (digits in either case); -1 when there is none.
int32_t jsonUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int32_t v = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int d = hexValue(text[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// HTML's names for the characters of URLs and base64 (XML's five among them). The legacy
// ones a browser also reads without their ";" are marked.
struct NamedReference {
  std::string_view name;
  int32_t code;
  bool bare = false;
};
constexpr NamedReference kNamedReferences[] = {
    {"amp", '&', true}, {"AMP", '&', true},   {"lt", '<', true},     {"LT", '<', true},
    {"gt", '>', true},  {"GT", '>', true},    {"quot", '"', true},   {"QUOT", '"', true},
    {"apos", '\''},     {"sol", '/'},         {"plus", '+'},         {"equals", '='},
    {"percnt", '%'},    {"num", '#'},         {"quest", '?'},        {"colon", ':'},
    {"semi", ';'},      {"commat", '@'},      {"excl", '!'},         {"dollar", '$'},
    {"lpar", '('},      {"rpar", ')'},        {"ast", '*'},          {"midast", '*'},
    {"comma", ','},     {"period", '.'},      {"lowbar", '_'},       {"UnderBar", '_'},
    {"bsol", '\\'},     {"Hat", '^'},         {"grave", '`'},        {"DiacriticalGrave", '`'},
    {"verbar", '|'},    {"vert", '|'},        {"VerticalLine", '|'}, {"lsqb", '['},
    {"lbrack", '['},    {"rsqb", ']'},        {"rbrack", ']'},       {"lcub", '{'},
    {"lbrace", '{'},    {"rcub", '}'},        {"rbrace", '}'},       {"Tab", '\t'},
    {"NewLine", '\n'},  {"nbsp", 0xA0, true},
};

bool isDigitOf(char ch, bool hex) {
  return hex ? hexValue(ch) >= 0 : ch >= '0' && ch <= '9';
}

// One escape undone: the character it stands for and how many bytes of the text it took.
struct Unescaped {
  int32_t code = -1;  // a byte when `byte` is set, else a code point
  bool byte = false;
  size_t length = 0;
};

// A JSON escape at `at`: "\uXXXX" (a surrogate pair beyond the first plane; a lone surrogate
// stands for nothing) or a short one ("\/", "\\", "\n"…).
std::optional<Unescaped> jsonEscape(std::string_view text, size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\') return std::nullopt;
  static constexpr std::pair<char, int32_t> kShort[] = {
      {'/', '/'}, {'"', '"'}, {'\\', '\\'}, {'b', 8}, {'f', 12}, {'n', 10}, {'r', 13}, {'t', 9}};
  for (const auto& [escape, code] : kShort) {
    if (text[at + 1] == escape) return Unescaped{code, false, 2};
  }
  const int32_t first = jsonUnit(text, at);
  if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return std::nullopt;
  if (first < 0xD800 || first > 0xDBFF) return Unescaped{first, false, 6};
  const int32_t second = jsonUnit(text, at + 6);
  if (second < 0xDC00 || second > 0xDFFF) return std::nullopt;
  return Unescaped{0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), false, 12};
}

// An HTML or XML character reference at `at`: decimal ("&#47;"), hexadecimal in either case
// ("&#x2F;", "&#X2f;") or named ("&sol;"). A numeric one may lack its ";", as browsers read it;
// one with more than kMaxReferenceDigits digits is not read.
std::optional<Unescaped> reference(std::string_view text, size_t at) {
  if (at + 1 >= text.size() || text[at] != '&') return std::nullopt;
  size_t p = at + 1;
  if (text[p] != '#') {
    std::optional<Unescaped> bare;
    for (const NamedReference& r : kNamedReferences) {
      if (text.substr(p, r.name.size()) != r.name) continue;
      const size_t q = p + r.name.size();
      if (q < text.size() && text[q] == ';') return Unescaped{r.code, false, q + 1 - at};
      if (r.bare && !bare) bare = Unescaped{r.code, false, q - at};
    }
    return bare;
  }
  ++p;
  const bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
  if (hex) ++p;
  const size_t from = p;
  int64_t value = 0;
  for (; p < text.size() && isDigitOf(text[p], hex); ++p) {
    if (p - from == kMaxReferenceDigits) return std::nullopt;
    value = value * (hex ? 16 : 10) + (hex ? hexValue(text[p]) : text[p] - '0');
  }
  if (p == from || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Unescaped{int32_t(value), false, (p < text.size() && text[p] == ';' ? p + 1 : p) - at};
}

// The escape that begins at `at`, if one does: "%XX" (a byte), a JSON escape or a reference.
std::optional<Unescaped> escapeAt(std::string_view text, size_t at) {
  switch (text[at]) {
    case '%':
      if (const int b = escapedByte(text, at); b >= 0) return Unescaped{b, true, 3};
      return std::nullopt;
    case '\\':
      return jsonEscape(text, at);
    case '&':
      return reference(text, at);
    default:
      return std::nullopt;
  }
}

// A text and, per byte of it, the bytes [first, second) of the server's text it stands for.
struct TextLayer {
  std::string text;
  std::vector<std::pair<size_t, size_t>> from;
  // The server's text was read to its end.
  bool whole = false;
  // The bytes before this one read the same whatever follows the part of the server's text
  // that was read; those after it might read otherwise with more of it.
  size_t settled = 0;
};

// `layer` with its escapes undone, left to right.
TextLayer undone(const TextLayer& layer) {
  TextLayer out;
  out.whole = layer.whole;
  out.text.reserve(layer.text.size());
  out.from.reserve(layer.text.size());
  const std::string_view text = layer.text;
  for (size_t p = 0; p < text.size();) {
    // An escape is read from at most kLongestEscape bytes.
    const bool settled = layer.whole || p + kLongestEscape <= layer.settled;
    const std::optional<Unescaped> e = escapeAt(text, p);
    const size_t length = e ? e->length : 1;
    const std::pair<size_t, size_t> source{layer.from[p].first, layer.from[p + length - 1].second};
    if (!e) {
      out.text += text[p];
    } else if (e->byte) {
      out.text += char(e->code);
    } else {
      char bytes[U8_MAX_LENGTH];
      int32_t n = 0;
      U8_APPEND_UNSAFE(bytes, n, e->code);
      out.text.append(bytes, size_t(n));
    }
    out.from.resize(out.text.size(), source);
    if (settled) out.settled = out.text.size();
    p += length;
  }
  return out;
}

// A byte of a secret as a layer may hold it: itself, or for "+" and the space either one (a
// form's "+" a server decoded as a space, a space it encoded as "+").
bool sameByte(char written, char secret) {
  const auto plusOrSpace = [](char c) { return c == '+' || c == ' '; };
  return written == secret || (plusOrSpace(written) && plusOrSpace(secret));
}

// What writings are looked up by: their first byte, "+" and the space as one.
uint8_t byteKey(char ch) {
  return ch == ' ' ? uint8_t('+') : uint8_t(ch);
}

// A character of either base64 alphabet.
bool base64Character(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '+' || ch == '/' || ch == '-' || ch == '_';
}

// One writing of a secret looked for in every layer.
struct Writing {
  std::string text;
  // A base64 fragment: the character on either side that mixes the secret's bits with its
  // neighbour's goes with it, and so does the padding after it.
  bool base64 = false;
  bool mixedBefore = false;
  bool mixedAfter = false;
};

// The secret as a form's encoder writes it: a space as "+", every other byte but the
// unreserved ones as %XX.
std::string formEncoded(std::string_view text) {
  std::string out;
  for (size_t from = 0; from <= text.size();) {
    const size_t space = std::min(text.find(' ', from), text.size());
    out += SmugMug::percentEncoded(text.substr(from, space - from));
    if (space < text.size()) out += '+';
    from = space + 1;
  }
  return out;
}

// Each secret as it is, and the base64 fragments a longer encoded text holding it would hold
// (an "Authorization: Basic" header, a token, a dump): of the secret as it is and as an
// encoder of URLs or forms writes it first (how a "Basic" header joins a client's name and
// secret), in both alphabets (the URL one writes "-" and "_" for "+" and "/").
std::vector<Writing> writingsOf(const std::vector<std::string>& secrets) {
  std::vector<Writing> out;
  const auto add = [&out](Writing w) {
    for (const Writing& known : out) {
      if (known.text == w.text) return;
    }
    out.push_back(std::move(w));
  };
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    add({secret});
    std::vector<std::string> forms{secret};
    for (std::string form : {SmugMug::percentEncoded(secret), formEncoded(secret)}) {
      if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
    }
    for (const std::string& form : forms) {
      for (const Base64::Fragment& fragment : Base64::fragments(form)) {
        if (fragment.text.size() < kMinBase64Fragment) continue;
        Writing w{fragment.text, true, fragment.mixedBefore, fragment.mixedAfter};
        add(w);
        std::replace(w.text.begin(), w.text.end(), '+', '-');
        std::replace(w.text.begin(), w.text.end(), '/', '_');
        add(std::move(w));
      }
    }
  }
  return out;
}

// One reading of the escape at a place of a layer: the bytes it stands for, and where it
// ends. An escape of an escape's first character reads on: "&amp;gt;" stands for "&" and also,
// read again, for ">", "%2541" for "%" and for "A"; so a character escaped twice is read where
// the rest of the text holds an escape of the secret itself, which a whole layer decoded would
// have turned into something else.
struct Reading {
  char bytes[U8_MAX_LENGTH] = {};
  uint8_t size = 0;
  size_t end = 0;
};

void appendReadings(std::string_view text, size_t at, std::vector<Reading>& out) {
  std::optional<Unescaped> e = escapeAt(text, at);
  size_t end = at;
  for (int depth = 0; e; ++depth) {
    end += e->length - (depth == 0 ? 0 : 1);
    Reading r;
    if (e->byte) {
      r.bytes[0] = char(e->code);
      r.size = 1;
    } else {
      int32_t n = 0;
      U8_APPEND_UNSAFE(r.bytes, n, e->code);
      r.size = uint8_t(n);
    }
    r.end = end;
    out.push_back(r);
    const char first = r.bytes[0];
    if (depth == kMaxLayers || r.size != 1 || (first != '%' && first != '&' && first != '\\')) {
      break;
    }
    std::string again(1, first);
    again.append(text.substr(end, kLongestEscape));
    e = escapeAt(again, 0);
  }
}

bool lineBreakByte(char ch) {
  return ch == '\r' || ch == '\n';
}

// A layer as the search reads it: every reading of every escape, found once.
class LayerReader {
 public:
  explicit LayerReader(const TextLayer& layer) : layer_(layer) {
    const std::string_view text = layer.text;
    first_.reserve(text.size() + 1);
    for (size_t t = 0; t < text.size(); ++t) {
      first_.push_back(readings_.size());
      if (text[t] == '%' || text[t] == '&' || text[t] == '\\') appendReadings(text, t, readings_);
    }
    first_.push_back(readings_.size());
  }

  const TextLayer& layer() const { return layer_; }
  const Reading* begin(size_t t) const { return readings_.data() + first_[t]; }
  const Reading* end(size_t t) const { return readings_.data() + first_[t + 1]; }

  // Whether what stands at `t` could read otherwise with more of the server's text than was
  // read: past the settled bytes, or an escape that may reach them.
  bool unsure(size_t t) const {
    if (layer_.whole) return false;
    if (t >= layer_.settled) return true;
    const char ch = layer_.text[t];
    return (ch == '%' || ch == '&' || ch == '\\') && t + kReadAhead > layer_.settled;
  }

 private:
  const TextLayer& layer_;
  std::vector<Reading> readings_;
  std::vector<size_t> first_;  // the readings at t are readings_[first_[t], first_[t + 1])
};

// Where `writing` written from `start` ends, the furthest end when it reads so more than one
// way; npos when it is not written there. `unsure` is set when more of the server's text than
// was read could make it so. Each byte of the writing stands as it is or in a reading of an
// escape (which stands for up to U8_MAX_LENGTH of them), and after its first byte line breaks
// may come before any, kMaxBreakBytes of them with their blanks at most. `ring` is room for the
// places reached after the next few bytes, each with where the breaks before it began.
using Reached = std::array<std::vector<std::pair<size_t, size_t>>, U8_MAX_LENGTH + 1>;
size_t writingEnd(const LayerReader& reader, std::string_view writing, size_t start, bool& unsure,
                  Reached& ring) {
  const std::string_view text = reader.layer().text;
  for (auto& places : ring) places.clear();
  const auto at = [&ring](size_t k) -> std::vector<std::pair<size_t, size_t>>& {
    return ring[k % ring.size()];
  };
  const auto reach = [&at](size_t k, size_t t, size_t breaksFrom) {
    auto& places = at(k);
    for (const auto& [known, from] : places) {
      if (known == t) return;
    }
    places.emplace_back(t, breaksFrom);
  };
  const auto blank = [&text](size_t p) { return text[p] == ' ' || text[p] == '\t'; };
  at(0).emplace_back(start, start);
  size_t pending = 1;  // places reached for this byte and the next ones
  for (size_t k = 0; k < writing.size() && pending > 0; ++k) {
    auto& here = at(k);
    // Places are added to `here` while it is walked: those past a line break.
    for (size_t q = 0; q < here.size(); ++q) {
      const size_t t = here[q].first, breaksFrom = here[q].second;
      if (reader.unsure(t)) {
        unsure = true;
        return std::string_view::npos;
      }
      if (t >= text.size()) continue;
      if (sameByte(text[t], writing[k])) reach(k + 1, t + 1, t + 1);
      for (const Reading* r = reader.begin(t); r != reader.end(t); ++r) {
        if (k + r->size > writing.size()) continue;
        bool same = true;
        for (size_t j = 0; j < r->size && same; ++j) same = sameByte(r->bytes[j], writing[k + j]);
        if (same) reach(k + r->size, r->end, r->end);
      }
      if (k == 0) continue;
      // A line break (as it is, or any reading of an escape that is one) with the blanks
      // before it, and past it with those that indent the next line. The places past it are
      // walked in turn, so a run of breaks is passed one at a time, each read every way.
      const size_t limit = std::min(text.size(), breaksFrom + kMaxBreakBytes);
      size_t b = t;
      while (b < limit && blank(b)) ++b;
      if (b == text.size()) reach(k, b, breaksFrom);  // a break may follow what was read
      if (b >= limit) continue;
      const auto passed = [&](size_t end) {
        if (end > limit) return;
        reach(k, end, breaksFrom);
        size_t indented = end;
        while (indented < limit && blank(indented)) ++indented;
        reach(k, indented, breaksFrom);
      };
      if (lineBreakByte(text[b])) passed(b + 1);
      for (const Reading* r = reader.begin(b); r != reader.end(b); ++r) {
        if (r->size == 1 && lineBreakByte(r->bytes[0])) passed(r->end);
      }
    }
    here.clear();
    pending = 0;
    for (const auto& places : ring) pending += places.size();
  }
  size_t furthest = std::string_view::npos;
  for (const auto& [end, from] : at(writing.size())) {
    furthest = furthest == std::string_view::npos ? end : std::max(furthest, end);
  }
  return furthest;
}

// Adds to `blanked` the bytes [first, second) of the server's text behind each place where one
// of `writings` starts in the layer before `shown`. What cannot be told without more of the
// text than was read is blanked up to the cut: a writing still matching where the layer stops
// being settled, and everything from an unsettled byte the cut still shows. Base64 fragments
// a character or two apart are blanked as one, with what lies between: the bits of the
// separator of "key:secret" encoded together.
void findSecrets(const TextLayer& layer, const std::vector<Writing>& writings,
                 const std::array<std::vector<uint32_t>, 256>& byFirstByte, size_t shown,
                 std::vector<std::pair<size_t, size_t>>& blanked) {
  const std::string_view text = layer.text;
  const LayerReader reader(layer);
  std::vector<std::pair<size_t, size_t>> base64;  // in the layer's bytes
  Reached room;
  std::vector<size_t> triedAt(writings.size(), std::string_view::npos);
  for (size_t i = 0; i < text.size() && layer.from[i].first < shown; ++i) {
    if (i >= layer.settled && !layer.whole) {
      blanked.emplace_back(layer.from[i].first, shown);
      break;
    }
    uint8_t keys[8];
    size_t keyCount = 0;
    keys[keyCount++] = byteKey(text[i]);
    for (const Reading* r = reader.begin(i); r != reader.end(i) && keyCount < 8; ++r) {
      keys[keyCount++] = byteKey(r->bytes[0]);
    }
    for (size_t n = 0; n < keyCount; ++n) {
      for (uint32_t w : byFirstByte[keys[n]]) {
        if (triedAt[w] == i) continue;
        triedAt[w] = i;
        const Writing& writing = writings[w];
        bool unsure = false;
        size_t end = writingEnd(reader, writing.text, i, unsure, room);
        if (unsure) {
          blanked.emplace_back(layer.from[i].first, shown);
          continue;
        }
        if (end == std::string_view::npos) continue;
        if (!writing.base64) {
          blanked.emplace_back(layer.from[i].first, layer.from[end - 1].second);
          continue;
        }
        size_t from = i;
        if (writing.mixedBefore && from > 0 && base64Character(text[from - 1])) --from;
        if (writing.mixedAfter && end < text.size() && base64Character(text[end])) ++end;
        for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad) ++end;
        base64.emplace_back(from, end);
      }
    }
  }
  std::sort(base64.begin(), base64.end());
  for (size_t j = 0; j < base64.size();) {
    auto [from, to] = base64[j];
    for (++j; j < base64.size(); ++j) {
      const auto [next, nextTo] = base64[j];
      if (next > to + 2) break;
      bool joined = true;
      for (size_t g = to; g < next && joined; ++g) joined = base64Character(text[g]);
      if (!joined) break;
      to = std::max(to, nextTo);
    }
    blanked.emplace_back(layer.from[from].first, layer.from[to - 1].second);
  }
}

// The bytes of the text's start `read` (the cut at `shown`) that stand for a secret in any
// layer.
std::vector<std::pair<size_t, size_t>> secretRuns(std::string_view read, bool whole, size_t shown,
                                                  const std::vector<Writing>& writings) {
  std::vector<std::pair<size_t, size_t>> blanked;
  if (writings.empty()) return blanked;
  std::array<std::vector<uint32_t>, 256> byFirstByte;
  for (size_t w = 0; w < writings.size(); ++w) {
    byFirstByte[byteKey(writings[w].text[0])].push_back(uint32_t(w));
  }
  TextLayer layer;
  layer.text = std::string(read);
  layer.from.reserve(read.size());
  for (size_t i = 0; i < read.size(); ++i) layer.from.emplace_back(i, i + 1);
  layer.whole = whole;
  layer.settled = read.size();
  for (int depth = 0;; ++depth) {
    findSecrets(layer, writings, byFirstByte, shown, blanked);
    if (depth == kMaxLayers) break;
    TextLayer next = undone(layer);
    if (next.text == layer.text) break;
    layer = std::move(next);
  }
  return blanked;
}

// Where a parameter's value written at `at` ends: at a quote, a separator or a blank, written
// as it is, percent-encoded, or encoded twice (the parameter string inside a signature base
// string, a header carried in a query).
size_t valueEnd(std::string_view text, size_t at) {
  for (; at < text.size(); ++at) {
    if (endsValue(text[at])) return at;
    const int once = escapedByte(text, at), twice = twiceEscapedByte(text, at);
    if ((once >= 0 && endsValue(char(once))) || (twice >= 0 && endsValue(char(twice)))) return at;
  }
  return at;
}

// Past the first of `forms` written at `at`; `at` itself when none is.
size_t skipAny(std::string_view text, size_t at, std::initializer_list<std::string_view> forms) {
  for (std::string_view form : forms) {
    if (text.substr(at, form.size()) == form) return at + form.size();
  }
  return at;
}

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// The OAuth parameters whose values stay readable: the server's own report of what it
// refused, which is no parameter of the request and tells nothing of the account (a refused
// time stamp is what the photographer needs to read to set the clock right). Every parameter
// the request sent is blanked, whatever it is.
bool harmlessOAuthName(std::string_view name) {
  for (std::string_view harmless :
       {"oauth_problem", "oauth_problem_advice", "oauth_acceptable_timestamps",
        "oauth_acceptable_versions", "oauth_parameters_absent", "oauth_parameters_rejected"}) {
    if (name == harmless) return true;
  }
  return false;
}

// The bytes of every other OAuth parameter's value wherever the text names it: as a header
// writes it (oauth_token="…"), as a query or a form does (oauth_token=…), as JSON does
// ("oauth_token": "…"), and percent-encoded once or twice. A value may hold another name
// ("oauth_a=1oauth_b=22&…"): the runs overlap, and are blanked together with the others.
std::vector<std::pair<size_t, size_t>> oauthValueRuns(std::string_view text) {
  // Found in an ASCII lower-case copy, which keeps every byte where it was.
  std::string lower(text);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  }
  // A quote around a name or a value, as written, escaped in JSON, or percent-encoded.
  const std::initializer_list<std::string_view> quotes = {"\\\"", "\"", "%2522", "%22", "'"};
  std::vector<std::pair<size_t, size_t>> values;
  for (size_t at = lower.find("oauth_"); at != std::string::npos;
       at = lower.find("oauth_", at + 1)) {
    size_t end = at + 6;
    while (end < lower.size() && ((lower[end] >= 'a' && lower[end] <= 'z') ||
                                  (lower[end] >= '0' && lower[end] <= '9') || lower[end] == '_')) {
      ++end;
    }
    if (harmlessOAuthName(std::string_view(lower).substr(at, end - at))) continue;
    size_t from = skipBlanks(lower, skipAny(lower, end, quotes));
    const size_t separator = from;
    from = skipAny(lower, from, {"%253d", "%3d", "=", ":"});
    if (from == separator) continue;  // the name alone, in words
    from = skipAny(lower, skipBlanks(lower, from), quotes);
    const size_t stop = valueEnd(lower, from);
    if (stop > from) values.emplace_back(from, stop);
  }
  return values;
}

}  // namespace

std::string SmugMug::shownText(std::string text, const std::vector<std::string>& secrets) {
  const std::vector<Writing> writings = writingsOf(secrets);
  size_t longest = 0;
  for (const Writing& w : writings) longest = std::max(longest, w.text.size());
  // Cut at a character's start. The text is read beyond the cut by as much as a secret's
  // writing can take, so a secret whose writing starts before the cut is found whole and
  // blanked: nothing of it shows.
  size_t shown = text.size();
  const bool cut = text.size() > kShownBytes;
  if (cut) {
    shown = kShownBytes;
    while (shown > 0 && (uint8_t(text[shown]) & 0xC0) == 0x80) --shown;
  }
  const std::string_view read = std::string_view(text).substr(
      0, std::min(text.size(),
                  shown + std::min(longest * kWritingBytes, kMaxReadPastCut) + kReadAhead));

  std::vector<std::pair<size_t, size_t>> blanked =
      secretRuns(read, read.size() == text.size(), shown, writings);
  for (const auto& run : oauthValueRuns(read)) {
    if (run.first < shown) blanked.push_back(run);
  }
  // Every run on whole characters: a run that ended inside one would leave the rest of its
  // bytes, which are no text.
  const auto inside = [&text](size_t at) {
    return at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80;
  };
  for (auto& [from, to] : blanked) {
    for (int n = 0; n < 3 && from > 0 && inside(from); ++n) --from;
    for (int n = 0; n < 3 && inside(to); ++n) ++to;
  }
  std::sort(blanked.begin(), blanked.end());

  // The start of the text, each run of blanked bytes (overlapping runs together) replaced by
  // "***", and "…" where the text was cut.
  std::string out;
  size_t copied = 0;
  for (auto it = blanked.begin(); it != blanked.end() && copied < shown;) {
    const size_t from = std::max(it->first, copied);
    size_t to = it->second;
    // Every run that starts inside this one, or right after it, joins it.
    for (++it; it != blanked.end() && it->first <= to; ++it) to = std::max(to, it->second);
    if (to <= copied) continue;
    out.append(text, copied, from - copied);
    out += "***";
    copied = to;
  }
  if (copied < shown) out.append(text, copied, shown - copied);
  if (cut) out += "…";
  for (char& ch : out) {
    if (static_cast<uint8_t>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  }
  return out;
}

std::vector<std::string> SmugMug::secretsOf(const std::vector<std::string>& headers) const {
  std::vector<std::string> secrets{c_.apiKey, c_.apiSecret, c_.accessToken, c_.accessTokenSecret};
  // The request's own nonce and signature, as signed (the header holds them percent-encoded).
  for (const std::string& header : headers) {
    if (header.rfind("Authorization: ", 0) != 0) continue;
    for (const char* name : {"oauth_nonce=\"", "oauth_signature=\""}) {
      const size_t at = header.find(name);
      if (at == std::string::npos) continue;
      const size_t from = at + std::string_view(name).size();
      const size_t to = header.find('"', from);
      if (to == std::string::npos) continue;
      secrets.push_back(percentDecoded(std::string_view(header).substr(from, to - from)));
    }
  }
  return secrets;
}

namespace {

std::string transportText(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "se agotó el tiempo de espera";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "no se encontró el servidor";
    case CURLE_COULDNT_CONNECT:
      return "no se pudo conectar con el servidor";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
      return "no se pudo verificar la conexión segura con el servidor";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "solo se usan direcciones https";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "se cortó la conexión con el servidor";
    default:
      return "error de red (" + decimal(code) + ")";
  }
}

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
  std::string body;
  bool tooLarge = false;
};

size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* into = static_cast<Received*>(user);
  const uint64_t n = uint64_t(size) * count;
  if (uint64_t(into->body.size()) + n > kMaxReplyBytes) {
    into->tooLarge = true;
    return 0;
  }
  into->body.append(data, n);
  return n;
}

}  // namespace

// ---- errors ----

SmugMugError::SmugMugError(Kind kind, int status, std::string detail,
                           const std::string& description)
    : std::runtime_error(description), kind_(kind), status_(status), detail_(std::move(detail)) {}

SmugMugError SmugMugError::http(int status, const std::string& message) {
  return SmugMugError(Kind::http, status, message,
                      "SmugMug HTTP " + decimal(status) + ": " + message);
}

SmugMugError SmugMugError::parse(const std::string& text) {
  return SmugMugError(Kind::parse, 0, text, "Respuesta inesperada de SmugMug: " + text);
}

SmugMugError SmugMugError::noCredentials() {
  return SmugMugError(Kind::noCredentials, 0, {}, "Sin credenciales de SmugMug (smugmug.json)");
}

// ---- signing ----

std::string SmugMug::percentEncoded(std::string_view text) {
  return encodedExcept(text, unreservedByte);
}

std::string SmugMug::authHeader(const SmugMugCredentials& c, std::string_view method,
                                std::string_view url, const Params& params, int64_t timestamp,
                                std::string_view nonce) {
  Params protocol{
      {"oauth_consumer_key", c.apiKey},        {"oauth_nonce", std::string(nonce)},
      {"oauth_signature_method", "HMAC-SHA1"}, {"oauth_timestamp", decimal(timestamp)},
      {"oauth_token", c.accessToken},          {"oauth_version", "1.0"},
  };
  Params merged = params;
  for (const auto& [name, value] : protocol) merged[name] = value;

  std::string upper(method);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  }
  const std::string base =
      upper + "&" + percentEncoded(url) + "&" + percentEncoded(queryString(merged));
  const std::string key = percentEncoded(c.apiSecret) + "&" + percentEncoded(c.accessTokenSecret);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(base.data()), base.size(), digest, &length);
  protocol["oauth_signature"] = Base64::encode(std::vector<uint8_t>(digest, digest + length));

  std::string header = "OAuth ";
  bool first = true;
  for (const auto& [name, value] : protocol) {
    if (!first) header += ", ";
    first = false;
    header += name + "=\"" + percentEncoded(value) + "\"";
  }
  return header;
}

std::string SmugMug::authHeader(std::string_view method, std::string_view url,
                                const Params& params) const {
  return authHeader(c_, method, url, params, clock_(), nonce_());
}

void SmugMug::setClockAndNonce(std::function<int64_t()> clock, std::function<std::string()> nonce) {
  clock_ = clock ? std::move(clock) : secondsNow;
  nonce_ = nonce ? std::move(nonce) : randomNonce;
}

// ---- URL name ----

std::string SmugMug::urlName(std::string_view name) {
  // To UTF-16, decomposed, so that an accent is a mark of its own to drop.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, name.data(), static_cast<int32_t>(name.size()), 0xFFFD,
                       nullptr, &status);
  std::u16string wide(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), length, nullptr, name.data(), static_cast<int32_t>(name.size()),
                       0xFFFD, nullptr, &status);
  std::u16string decomposed;
  if (U_SUCCESS(status)) {
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_SUCCESS(status)) {
      const int32_t need = unorm2_normalize(nfd, wide.data(), length, nullptr, 0, &status);
      status = U_ZERO_ERROR;
      decomposed.resize(static_cast<size_t>(need));
      unorm2_normalize(nfd, wide.data(), length, decomposed.data(), need, &status);
      if (U_FAILURE(status)) decomposed.clear();
    }
  }

  std::string out;
  auto append = [&out](UChar32 cp) {
    char buffer[4];
    int32_t at = 0;
    UBool error = false;
    U8_APPEND(buffer, at, 4, cp, error);
    if (!error) out.append(buffer, static_cast<size_t>(at));
  };
  bool dashed = false;  // the result ends in a "-" this walk appended
  for (int32_t i = 0; i < static_cast<int32_t>(decomposed.size());) {
    UChar32 cp;
    U16_NEXT(decomposed.data(), i, static_cast<int32_t>(decomposed.size()), cp);
    const int8_t type = u_charType(cp);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) continue;
    const uint32_t mask = U_MASK(type);
    if (mask & (U_GC_L_MASK | U_GC_N_MASK)) {
      append(u_tolower(cp));
      dashed = false;
    } else if (!out.empty() && !dashed) {
      out += '-';
      dashed = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return "Album";
  // Upper-case the first character.
  int32_t at = 0;
  UChar32 first;
  U8_NEXT(out.data(), at, static_cast<int32_t>(out.size()), first);
  std::string rest = out.substr(static_cast<size_t>(at));
  out.clear();
  append(u_toupper(first));
  return out + rest;
}

// ---- transport ----

SmugMug::SmugMug(SmugMugCredentials credentials)
    : SmugMug(std::move(credentials), kApiBase, kUploadUrl, {}) {}

SmugMug::SmugMug(SmugMugCredentials credentials, std::string apiBase, std::string uploadUrl,
                 std::filesystem::path caFile)
    : c_(std::move(credentials)),
      apiBase_(std::move(apiBase)),
      uploadUrl_(std::move(uploadUrl)),
      caFile_(std::move(caFile)),
      clock_(secondsNow),
      nonce_(randomNonce) {
  initialiseCurl();
}

SmugMug::~SmugMug() = default;

SmugMug::Object SmugMug::send(const std::string& method, const std::string& url,
                              const std::vector<std::string>& headers, const std::string* body,
                              long timeout) {
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw SmugMugError::http(0, "no se pudo preparar la conexión");
  CURL* h = handle.get();
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  // No "Expect: 100-continue" round trip before a body.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(list, curl_slist_free_all);

  Received received;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
  }

  const CURLcode code = curl_easy_perform(h);
  if (received.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    throw SmugMugError::http(0, "la respuesta del servidor es demasiado grande");
  }
  if (code != CURLE_OK) throw SmugMugError::http(0, transportText(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  Object reply = Json::parse(received.body);
  if (!reply.is_object()) reply = Object::object();
  if (status < 200 || status > 299) {
    std::string message;
    if (const std::string* text = stringAt(reply, "Message")) {
      message = *text;
    } else {
      message = Utf8::repaired(std::string_view(received.body).substr(0, 300));
    }
    throw SmugMugError::http(static_cast<int>(status), shownText(message, secretsOf(headers)));
  }
  return reply;
}

SmugMug::Object SmugMug::request(std::string_view method, std::string_view path,
                                 const Params& query, const Object* body) {
  requireApiPath(path);
  Params params = query;
  params["_accept"] = "application/json";
  const std::string url = apiBase_ + pathEncoded(path);
  std::string bodyText;
  if (body) {
    try {
      bodyText = body->dump();
    } catch (const nlohmann::json::exception&) {
      throw SmugMugError::parse("un texto del pedido no es UTF-8 válido");
    }
  }
  std::vector<std::string> headers{
      "Authorization: " + authHeader(method, url, params),
      "Accept: application/json",
      "User-Agent: Zunvera/1.0",
  };
  if (body) headers.push_back("Content-Type: application/json");
  return send(std::string(method), url + "?" + queryString(params), headers,
              body ? &bodyText : nullptr, kApiTimeoutSeconds);
}

// ---- albums and images ----

std::string SmugMug::folderPath(std::string_view folder) const {
  return "/api/v2/folder/user/" + c_.username + "/" + std::string(folder) + "!albums";
}

std::vector<SmugMugAlbum> SmugMug::albums(std::string_view folder) {
  const std::string path = folderPath(folder);
  std::vector<SmugMugAlbum> result;
  for (int page = 0;; ++page) {
    if (page == kMaxPages) {
      throw SmugMugError::parse("la lista de álbumes no termina");
    }
    const Object reply = request("GET", path,
                                 {{"count", decimal(kPageSize)},
                                  {"start", decimal(1 + int64_t(page) * kPageSize)},
                                  {"_filter", "Name,AlbumKey,WebUri,Uri"}});
    const nlohmann::json* response = memberAt(reply, "Response");
    const nlohmann::json* list = response ? memberAt(*response, "Album") : nullptr;
    if (!list || !list->is_array() || list->empty()) break;
    for (const nlohmann::json& entry : *list) {
      SmugMugAlbum album;
      if (const std::string* s = stringAt(entry, "AlbumKey")) album.key = *s;
      if (const std::string* s = stringAt(entry, "Uri")) {
        album.uri = *s;
      } else {
        album.uri = "/api/v2/album/" + album.key;
      }
      if (const std::string* s = stringAt(entry, "WebUri")) album.webUri = *s;
      if (const std::string* s = stringAt(entry, "Name")) album.name = *s;
      result.push_back(std::move(album));
    }
    if (list->size() < static_cast<size_t>(kPageSize)) break;
  }
  return result;
}

SmugMugAlbum SmugMug::findOrCreateAlbum(std::string_view folder, std::string_view name) {
  std::vector<SmugMugAlbum> existing;
  try {
    existing = albums(folder);
  } catch (const SmugMugError& error) {
    // A folder not made yet answers 404 and gets its album. Anything else (a bad signature, a
    // server error, a time-out) may hide the album that is there: creating another would
    // leave the photographer with two.
    if (error.kind() != SmugMugError::Kind::http || error.status() != 404) throw;
  }
  for (const SmugMugAlbum& album : existing) {
    if (CaseFold::equal(album.name, name)) return album;
  }

  const Object body{
      {"Name", std::string(name)}, {"UrlName", urlName(name)},   {"Privacy", "Unlisted"},
      {"LargestSize", "5K"},       {"SortMethod", "Date Taken"}, {"SortDirection", "Ascending"},
  };
  const Object reply = request("POST", folderPath(folder), {}, &body);
  const nlohmann::json* response = memberAt(reply, "Response");
  const nlohmann::json* album = response ? memberAt(*response, "Album") : nullptr;
  const std::string* key = album ? stringAt(*album, "AlbumKey") : nullptr;
  if (!key) throw SmugMugError::parse("sin Album en la respuesta");
  SmugMugAlbum made;
  made.key = *key;
  if (const std::string* s = stringAt(*album, "Uri")) {
    made.uri = *s;
  } else {
    made.uri = "/api/v2/album/" + made.key;
  }
  if (const std::string* s = stringAt(*album, "WebUri")) made.webUri = *s;
  made.name = std::string(name);
  return made;
}

std::vector<SmugMug::Image> SmugMug::images(std::string_view albumUri) {
  const std::string path = std::string(albumUri) + "!images";
  std::vector<Image> result;
  for (int page = 0;; ++page) {
    if (page == kMaxPages) throw SmugMugError::parse("la lista de imágenes no termina");
    const Object reply = request("GET", path,
                                 {{"count", decimal(kPageSize)},
                                  {"start", decimal(1 + int64_t(page) * kPageSize)},
                                  {"_filter", "FileName,ImageKey"}});
    const nlohmann::json* response = memberAt(reply, "Response");
    const nlohmann::json* list = response ? memberAt(*response, "AlbumImage") : nullptr;
    if (!list || !list->is_array() || list->empty()) break;
    for (const nlohmann::json& entry : *list) {
      const std::string* key = stringAt(entry, "ImageKey");
      if (!key) continue;
      Image image;
      image.imageUri = "/api/v2/image/" + *key + "-0";
      // A key that would make a path of its own is not one to replace later.
      if (!validApiPath(image.imageUri) || key->find('/') != std::string::npos) continue;
      if (const std::string* s = stringAt(entry, "FileName")) image.name = *s;
      result.push_back(std::move(image));
    }
    if (list->size() < static_cast<size_t>(kPageSize)) break;
  }
  return result;
}

// ---- upload and delete ----

std::string SmugMug::upload(const std::filesystem::path& file, std::string_view albumUri,
                            std::string_view fileName, std::string_view replacing) {
  const std::string name = fileName.empty() ? file.filename().string() : std::string(fileName);
  // All three go out as header values: a line break in one would end the header and start one
  // of the sender's choosing.
  if (hasControl(name) || hasControl(albumUri) || hasControl(replacing)) {
    throw SmugMugError::parse("encabezado con caracteres de control");
  }
  requireApiPath(albumUri);
  if (!replacing.empty()) requireApiPath(replacing);

  const std::vector<uint8_t> bytes = InputFile::read(file, kMaxUploadBytes);
  const std::string body(bytes.begin(), bytes.end());

  std::vector<std::string> headers{
      "Authorization: " + authHeader("POST", uploadUrl_, {}),
      "Content-Type: image/jpeg",
      "Content-Length: " + decimal(static_cast<int64_t>(body.size())),
      "X-Smug-AlbumUri: " + std::string(albumUri),
  };
  if (!replacing.empty()) headers.push_back("X-Smug-ImageUri: " + std::string(replacing));
  headers.push_back("X-Smug-FileName: " + name);
  headers.push_back("X-Smug-ResponseType: JSON");
  headers.push_back("X-Smug-Version: v2");
  headers.push_back("User-Agent: Zunvera/1.0");
  headers.push_back("Accept:");  // none at all, rather than the transfer library's own

  const Object reply = send("POST", uploadUrl_, headers, &body, kUploadTimeoutSeconds);
  const std::string* stat = stringAt(reply, "stat");
  if (!stat || *stat != "ok") {
    const std::string* message = stringAt(reply, "message");
    throw SmugMugError::http(
        0, message ? shownText(*message, secretsOf(headers)) : std::string("upload falló"));
  }
  const nlohmann::json* image = memberAt(reply, "Image");
  const std::string* uri = image ? stringAt(*image, "ImageUri") : nullptr;
  // Kept to replace this image later in the job, so it must be a path we would send.
  return uri && validApiPath(*uri) ? *uri : std::string();
}

void SmugMug::deleteAlbum(std::string_view uri) {
  request("DELETE", uri);
}

void SmugMug::deleteImage(std::string_view uri) {
  request("DELETE", uri);
}

}  // namespace ZunCore
