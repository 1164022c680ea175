#include "edit/LookProfile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "edit/DCPProfile.h"
#include "support/InputFile.h"
#include "support/Paths.h"
#include "support/Utf8.h"

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

// XMP files are small; the largest legitimate look (a 64³ table) is under 3 MB of text. A cap
// keeps a stray huge file in the settings folder from being read whole into memory.
constexpr uint64_t kMaxTextBytes = 64u << 20;

// Camera Raw writes tables of 32 points per axis at most; 64 leaves room for finer ones while
// bounding what a hostile file can make us allocate (the inflated table stays under 1.6 MB).
constexpr uint64_t kMaxDivisions = 64;
constexpr uint64_t kHeaderBytes = 16;
constexpr uint64_t kTrailerBytes = 28;
constexpr uint64_t kMaxTableBytes =
    kHeaderBytes + 6 * kMaxDivisions * kMaxDivisions * kMaxDivisions + kTrailerBytes;

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?`'|()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

constexpr std::array<int8_t, 256> digitValues() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return values;
}

uint32_t readU32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// The text between `open` and the next double quote after it; absent when either is missing.
std::optional<std::string_view> quotedAfter(std::string_view text, std::string_view open) {
  const size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  const size_t end = text.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(from, end - from);
}

// Raw DEFLATE data inflated into exactly `size` bytes. Data past the end of the stream is
// ignored, and so is output past `size`: the table's own length is what counts.
std::optional<std::vector<uint8_t>> inflated(std::span<const uint8_t> data, size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out(size);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());  // below the text cap, so it fits
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(size);
  const int rc = inflate(&z, Z_FINISH);
  const bool complete = z.avail_out == 0;
  inflateEnd(&z);
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  if (!complete) return std::nullopt;
  return out;
}

// The inflated table: a header with the channel count and N, 3·N³ signed 16-bit deltas, then
// the colour space, the transfer curve and the maximum amount.
bool readTable(std::span<const uint8_t> table, LookProfile& look) {
  if (table.size() < kHeaderBytes + kTrailerBytes) return false;
  if (readU32(table, 8) != 3) return false;
  const uint64_t n = readU32(table, 12);
  if (n < 2 || n > kMaxDivisions) return false;
  const uint64_t samples = 3 * n * n * n;
  const uint64_t s = 2 * samples;
  if (table.size() < kHeaderBytes + s + kTrailerBytes) return false;
  look.divisions = static_cast<int64_t>(n);
  look.deltas.resize(samples);
  for (uint64_t i = 0; i < samples; ++i) {
    const auto raw = uint16_t(table[16 + 2 * i] | table[17 + 2 * i] << 8);
    look.deltas[i] = static_cast<float>(static_cast<int16_t>(raw)) / 65535.0f;
  }
  look.primaries = readU32(table, 16 + s);
  look.gamma = readU32(table, 20 + s);
  float amount = 0;
  const uint32_t bits = readU32(table, 40 + s);
  std::memcpy(&amount, &bits, sizeof amount);
  // Zero or negative means "not set"; a value that is not finite cannot size a slider.
  look.maxAmount = std::isfinite(amount) && amount > 0 ? amount : 2.0f;
  return true;
}

}  // namespace

std::optional<std::string> LookProfile::readText(const fs::path& path) {
  std::string text;
  try {
    // Opened without blocking: a FIFO under a look's or a preset's name is refused, not waited on.
    text = InputFile::readText(path, kMaxTextBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Strict decoding: a file that only reads as text after repairs is not an XMP file.
  if (Utf8::repaired(text) != text) return std::nullopt;
  return text;
}

std::optional<std::string> LookProfile::alternative(std::string_view text,
                                                    std::string_view element) {
  const std::string open = "<crs:" + std::string(element) + ">";
  const size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t li = text.find("<rdf:li", at + open.size());
  if (li == std::string_view::npos) return std::nullopt;
  const size_t gt = text.find('>', li + 7);
  if (gt == std::string_view::npos) return std::nullopt;
  const size_t end = text.find("</rdf:li>", gt + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(gt + 1, end - gt - 1));
}

std::vector<uint8_t> LookProfile::base85(std::string_view text) {
  static constexpr std::array<int8_t, 256> values = digitValues();
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 5 * 4 + 4);
  // Five digits make one 32-bit number, least significant digit first; the arithmetic wraps
  // at 32 bits like the writer's. Blanks and line breaks are simply not digits.
  uint32_t group = 0, scale = 1;
  int count = 0;
  for (const char c : text) {
    const int8_t v = values[static_cast<uint8_t>(c)];
    if (v < 0) continue;
    group += static_cast<uint32_t>(v) * scale;
    scale *= 85;
    if (++count == 5) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(group >> (8 * i)));
      group = 0;
      scale = 1;
      count = 0;
    }
  }
  // A final group of k digits carries k − 1 bytes.
  for (int i = 0; i + 1 < count; ++i) bytes.push_back(static_cast<uint8_t>(group >> (8 * i)));
  return bytes;
}

std::optional<LookProfile> LookProfile::load(const fs::path& path) {
  const auto text = readText(path);
  if (!text) return std::nullopt;
  return parse(*text, path.stem().string());
}

std::optional<LookProfile> LookProfile::parse(std::string_view text,
                                              const std::string& fallbackName) {
  if (text.find("crs:RGBTable=") == std::string::npos) return std::nullopt;
  const auto id = quotedAfter(text, "crs:RGBTable=\"");
  if (!id) return std::nullopt;
  const auto encoded = quotedAfter(text, "crs:Table_" + std::string(*id) + "=\"");
  if (!encoded) return std::nullopt;

  LookProfile look;
  look.name = alternative(text, "Name").value_or(fallbackName);
  look.group = alternative(text, "Group").value_or("");
  if (const auto supports = quotedAfter(text, "crs:SupportsAmount=\"")) {
    look.supportsAmount = *supports != "False";
  }

  // Length of the inflated table, two bytes we do not need, then the DEFLATE stream.
  const std::vector<uint8_t> bytes = base85(*encoded);
  if (bytes.size() < 7) return std::nullopt;
  const uint64_t length = readU32(bytes, 0);
  // Checked before allocating: the length comes from the file.
  if (length < kHeaderBytes + kTrailerBytes || length > kMaxTableBytes) return std::nullopt;
  const auto table = inflated(std::span(bytes).subspan(6), static_cast<size_t>(length));
  if (!table || !readTable(*table, look)) return std::nullopt;
  return look;
}

std::vector<fs::path> LookProfile::installed() {
  std::vector<fs::path> looks;
  for (const char* sub : {"ImportedSettings", "Settings"}) {
    for (const fs::path& folder : Paths::cameraRawFolders(sub)) {
      for (const fs::path& file : Paths::filesBelow(folder)) {
        if (Paths::lowerExtension(file) != "xmp") continue;
        const auto text = readText(file);
        if (text && text->find("crs:RGBTable=") != std::string::npos) looks.push_back(file);
      }
    }
  }
  std::stable_sort(looks.begin(), looks.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return looks;
}

namespace {

// XYZ (D65) to linear Adobe RGB (1998).
constexpr Mat3 kXYZD65ToAdobe = Mat3::rows({2.0413690f, -0.5649464f, -0.3446944f,  //
                                            -0.9692660f, 1.8760108f, 0.0415560f,   //
                                            0.0134474f, -0.1183897f, 1.0154096f});

}  // namespace

const Mat3& LookProfile::proPhotoToAdobe() {
  static const Mat3 m =
      kXYZD65ToAdobe * DCPProfile::bradfordD50toD65() * DCPProfile::proPhotoToXYZD50();
  return m;
}

const Mat3& LookProfile::adobeToProPhoto() {
  static const Mat3 m = proPhotoToAdobe().inverse();
  return m;
}

}  // namespace ZunCore
