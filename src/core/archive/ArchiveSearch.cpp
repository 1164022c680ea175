/*
 * Builds the text an item is searched by and splits typed queries into words. Both key() and
 * words() pass their input through fold(), so the two sides agree on case, accents and character
 * width. A change to the folding therefore has to reach both, and text folded earlier keeps its
 * old form. The normalizers and month names are function-local statics, set up on first use.
 */
#include "archive/ArchiveSearch.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <ctime>

namespace ZunCore::ArchiveSearch {

namespace {

// The canonical decomposition, whose combining marks the folding drops, and the compatibility
// one, applied only to the half-width and full-width forms (elsewhere it would also undo
// ligatures, fractions and superscripts, which the folding keeps).
template <const icu::Normalizer2* (*Get)(UErrorCode&)>
const icu::Normalizer2* normalizer() {
  // Looked up once per instantiation, and a failure is remembered as null, so callers test the
  // pointer and skip that step. ICU owns the instance; it must not be deleted.
  static const icu::Normalizer2* n = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* got = Get(status);
    return U_SUCCESS(status) ? got : nullptr;
  }();
  return n;
}
const icu::Normalizer2* nfd() {
  return normalizer<&icu::Normalizer2::getNFDInstance>();
}
const icu::Normalizer2* nfkc() {
  return normalizer<&icu::Normalizer2::getNFKCInstance>();
}
const icu::Normalizer2* nfc() {
  return normalizer<&icu::Normalizer2::getNFCInstance>();
}

// U+3000, the ideographic space, lies outside the block but becomes a plain space, so words()
// splits there too.
bool widthForm(UChar32 c) {
  return c == 0x3000 || (c >= 0xFF01 && c <= 0xFFEE);
}

void appendNumber(std::string& out, int value, int digits) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  // Pads without ever truncating: 5 with two digits gives "05", with one digit "5".
  for (int pad = digits - int(r.ptr - buf); pad > 0; --pad) out += '0';
  out.append(buf, r.ptr);
}

}  // namespace

const std::array<std::string, 12>& months() {
  static const std::array<std::string, 12> names = {
      "enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
      "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  return names;
}

std::string fold(std::string_view text) {
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX))));
  // Width first, character by character.
  icu::UnicodeString wide;
  for (int32_t i = 0; i < in.length();) {
    const UChar32 c = in.char32At(i);
    // Steps by one or two UTF-16 units, so a surrogate pair is not split.
    i += U16_LENGTH(c);
    if (widthForm(c) && nfkc()) {
      UErrorCode status = U_ZERO_ERROR;
      const icu::UnicodeString one = nfkc()->normalize(icu::UnicodeString(c), status);
      wide += U_SUCCESS(status) ? one : icu::UnicodeString(c);
    } else {
      wide.append(c);
    }
  }
  // Then the diacritics: decomposed, the non-spacing marks dropped.
  icu::UnicodeString decomposed = wide;
  if (nfd()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString d = nfd()->normalize(wide, status);
    if (U_SUCCESS(status)) decomposed = d;
  }
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    // "ñ" arrives here as "n" plus a combining tilde, so "año" becomes "ano".
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
  }
  bare.toLower(icu::Locale("es", "AR"));
  // Decomposition also split Hangul syllables into letters that are not marks; composing joins
  // them again.
  if (nfc()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString composed = nfc()->normalize(bare, status);
    if (U_SUCCESS(status)) bare = composed;
  }
  std::string out;
  bare.toUTF8String(out);
  return out;
}

std::vector<std::string> words(std::string_view query) {
  const std::string folded = fold(query);
  std::vector<std::string> out;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) out.push_back(word);
    word.clear();
  };
  for (const char c : folded) {
    // Splitting follows folding, so a full-width percent sign is already "%" here and is dropped
    // as well: "50%" gives "50", a lone "%" gives no word.
    if (c == ' ' || c == '\t') {
      flush();
    } else if (c != '%') {
      word += c;
    }
  }
  flush();
  return out;
}

std::string key(const ArchiveItem& item, std::string_view volumeName) {
  std::string text = item.relPath;
  text += ' ';
  text += volumeName;
  text += ' ';
  text += item.camera;
  text += ' ';
  text += item.lens;
  if (const auto when = item.date(); when && std::isfinite(*when)) {
    // Rounds down rather than towards zero, so -0.5 becomes -1 and stays before the epoch.
    const double floored = std::floor(*when);
    std::tm local{};
    // Checked before the cast, since converting a double that time_t cannot hold is undefined.
    if (floored >= -6.7e10 && floored <= 6.7e10) {  // years the calendar functions hold
      const std::time_t t = std::time_t(floored);
      if (localtime_r(&t, &local)) {
        const int year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
        text += ' ';
        appendNumber(text, year, 4);
        text += '-';
        appendNumber(text, month, 2);
        text += '-';
        appendNumber(text, day, 2);
        text += ' ';
        appendNumber(text, day, 1);
        text += ' ';
        text += months()[size_t(month - 1)];
        text += ' ';
        appendNumber(text, year, 4);
      }
    }
  }
  return fold(text);
}

}  // namespace ZunCore::ArchiveSearch
