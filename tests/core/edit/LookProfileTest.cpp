/*
 * Checks how LookProfile reads Camera Raw looks by building them backwards. Table lays out the
 * binary grid, deflateRaw compresses it, base85Encode turns it into text, and LookFile sets that
 * text in an XMP document, which loadText writes to a temporary folder and loads. Tests alter the
 * data at one of these stages and compare the loaded profile or expect none. Others cover the scan
 * for installed looks, which depends on XDG_DATA_HOME being set before installed() is called, and
 * the colour matrices.
 */
#include "edit/LookProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"

using ZunCore::LookProfile;
namespace fs = std::filesystem;

namespace {

// A digit's value is its position here: '0' is 0, '.' is 62 and '#' is 84. The 85 characters
// include no double quote, '<' or '&', so encoded text can stand in an XML attribute or element
// without escaping.
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?`'|()[]{}@%$#";

// The inflated table as Camera Raw lays it out: 8 unread bytes, channel count, N, 3·N³ signed
// 16-bit deltas, primaries, gamma, 16 unread bytes and the maximum amount.
struct Table {
  uint32_t channels = 3;
  uint32_t divisions = 2;
  // A valid table holds 3·N³ deltas, 24 for N = 2, so a test that changes divisions also has to
  // resize this, unless the mismatch is the point.
  std::vector<int16_t> samples = std::vector<int16_t>(24);
  uint32_t primaries = 1;
  uint32_t gamma = 3;
  float maxAmount = 2.0f;

  // Numbers go out low byte first whatever the host's own order. Apart from the deltas the layout
  // takes 8 + 4 + 4 + 4 + 4 + 16 + 4 = 44 bytes, so the default table has 44 + 48 = 92; the length
  // cases further down rest on these totals.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(8, 0xAB);
    auto u32 = [&out](uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    u32(channels);
    u32(divisions);
    for (int16_t s : samples) {
      // Going through uint16_t keeps the two's complement bits: -6553 becomes 0xE667 and is
      // written as 0x67, 0xE6.
      out.push_back(uint8_t(uint16_t(s)));
      out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    u32(primaries);
    u32(gamma);
    out.insert(out.end(), 16, 0xCD);
    uint32_t bits = 0;
    // Copies the bit pattern, so NaN and infinity reach the file unchanged; 1.5f becomes
    // 0x3FC00000.
    std::memcpy(&bits, &maxAmount, 4);
    u32(bits);
    return out;
  }
};

std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& data) {
  z_stream z{};
  // Negative window bits ask zlib for a bare DEFLATE stream, without the zlib header and checksum.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // An upper bound for these settings, so a single call with Z_FINISH can run to the end of the
  // stream; in a smaller buffer deflate could stop early. The surplus is cut off by total_out
  // afterwards.
  std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Groups of four bytes as five digits, least significant first; a final group of k bytes as
// k + 1 digits.
std::string base85Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const size_t k = std::min<size_t>(4, bytes.size() - i);
    uint32_t v = 0;
    for (size_t j = 0; j < k; ++j) v |= uint32_t(bytes[i + j]) << (8 * j);
    // k + 1 digits are enough for k bytes, since 85² > 2⁸, 85³ > 2¹⁶ and 85⁴ > 2²⁴. A lone byte 1
    // gives "10", the four bytes 1, 0, 0, 0 give "10000".
    for (size_t d = 0; d < (k == 4 ? 5 : k + 1); ++d) {
      out += kAlphabet[v % 85];
      v /= 85;
    }
  }
  return out;
}

// Length of the table, two unused bytes, the DEFLATE stream; `length` overrides the length.
std::string encode(const std::vector<uint8_t>& table, std::optional<uint32_t> length = {}) {
  // An override changes the stored number and not the data, which lets a test make the two
  // disagree.
  const uint32_t l = length.value_or(uint32_t(table.size()));
  std::vector<uint8_t> bytes = {
      uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24), 0x01, 0x00};
  const auto packed = deflateRaw(table);
  bytes.insert(bytes.end(), packed.begin(), packed.end());
  return base85Encode(bytes);
}

// Values are pasted into the XMP without escaping, so a test supplies entities or stray bytes
// itself. An empty optional leaves its attribute or element out, while an empty string is written
// as an empty value.
struct LookFile {
  std::string encoded = encode(Table().bytes());
  std::optional<std::string> name = "Vintage 03";
  std::optional<std::string> group = "Vintage";
  std::optional<std::string> supportsAmount;
  std::string extraAttributes;

  std::string text() const {
    // crs:RGBTable holds this id, and the id completes the name of the attribute with the data, so
    // both places must use the same one.
    const std::string id = "62D8D2F9B0F66F4F2C4A1F2B2BA7A1D3";
    std::string t = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   crs:PresetType="Look"
   crs:Cluster=""
)";
    if (supportsAmount) t += "   crs:SupportsAmount=\"" + *supportsAmount + "\"\n";
    // Still inside the opening tag, so this has to be complete attributes with their own line
    // break; the table attribute below closes the tag.
    t += extraAttributes;
    t += "   crs:RGBTable=\"" + id + "\"\n";
    t += "   crs:Table_" + id + "=\"" + encoded + "\">\n";
    if (name) {
      t += "   <crs:Name>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + *name +
           "</rdf:li>\n    </rdf:Alt>\n   </crs:Name>\n";
    }
    if (group) {
      t += "   <crs:Group>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">" + *group +
           "</rdf:li>\n    </rdf:Alt>\n   </crs:Group>\n";
    }
    t += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    return t;
  }
};

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  zuntest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The file name matters when the look has no name element, as the profile then takes its name from
// it.
std::optional<LookProfile> loadText(const std::string& text, const std::string& file = "Look.xmp") {
  zuntest::TempDir dir;
  writeText(dir / file, text);
  return LookProfile::load(dir / file);
}

// Wraps the table in an otherwise valid look, so the outcome depends on the table alone.
std::optional<LookProfile> loadTable(const Table& table) {
  LookFile f;
  f.encoded = encode(table.bytes());
  return loadText(f.text());
}

// Looks and presets are read through readText: a FIFO in a settings folder must not hang the
// listing of either.
TEST(LookProfile, AFifoIsNoTextAndNothingWaits) {
  zuntest::TempDir dir;
  // With no writer at the other end, a blocking open for reading would wait forever, so a
  // regression shows up as a hang and not as a failed expectation.
  ASSERT_EQ(::mkfifo((dir / "Look.xmp").c_str(), 0600), 0);
  EXPECT_FALSE(LookProfile::readText(dir / "Look.xmp"));
  EXPECT_FALSE(LookProfile::load(dir / "Look.xmp"));
}

}  // namespace

TEST(LookProfile, DecodesNameGroupTableAndTrailer) {
  Table table;
  // The values take in both ends of the 16-bit range and the last slot, so lost signs, swapped
  // bytes or a short read would show. Primaries, gamma and amount differ from Table's defaults for
  // the same reason.
  table.samples = {0, 1, -1, 32767, -32768, 655, 0, 0, 0, 0, 0, 0,
                   0, 0, 0,  0,     0,      0,   0, 0, 0, 0, 0, -6553};
  table.primaries = 2;
  table.gamma = 0;
  table.maxAmount = 1.5f;
  LookFile f;
  f.encoded = encode(table.bytes());
  f.supportsAmount = "True";
  const auto look = loadText(f.text());
  ASSERT_TRUE(look);
  EXPECT_EQ(look->name, "Vintage 03");
  EXPECT_EQ(look->group, "Vintage");
  EXPECT_EQ(look->divisions, 2);
  ASSERT_EQ(look->deltas.size(), 24u);
  // The divisor is 65535, not 32767, so deltas run from about -0.5 to 0.5: 32767 becomes 0.49999
  // and -32768 becomes -0.50001.
  EXPECT_FLOAT_EQ(look->deltas[1], 1 / 65535.0f);
  EXPECT_FLOAT_EQ(look->deltas[2], -1 / 65535.0f);
  EXPECT_FLOAT_EQ(look->deltas[3], 32767 / 65535.0f);
  EXPECT_FLOAT_EQ(look->deltas[4], -32768 / 65535.0f);
  EXPECT_FLOAT_EQ(look->deltas[5], 655 / 65535.0f);
  EXPECT_FLOAT_EQ(look->deltas[23], -6553 / 65535.0f);
  EXPECT_EQ(look->primaries, 2);
  EXPECT_EQ(look->gamma, 0);
  EXPECT_FLOAT_EQ(look->maxAmount, 1.5f);
  EXPECT_TRUE(look->supportsAmount);
}

TEST(LookProfile, LargestGridIsAccepted) {
  Table table;
  table.divisions = 64;
  // 3 · 64³ = 786432 deltas, about 1.5 MB once inflated. The non-zero last one proves that the
  // table was read to its end.
  table.samples.assign(3 * 64 * 64 * 64, 0);
  table.samples.back() = 100;
  const auto look = loadTable(table);
  ASSERT_TRUE(look);
  EXPECT_EQ(look->divisions, 64);
  ASSERT_EQ(look->deltas.size(), 3u * 64 * 64 * 64);
  EXPECT_FLOAT_EQ(look->deltas.back(), 100 / 65535.0f);
}

TEST(LookProfile, BlanksAndLineBreaksInsideTheTableAreSkipped) {
  const std::string plain = encode(Table().bytes());
  std::string broken;
  for (size_t i = 0; i < plain.size(); ++i) {
    // 17 is no multiple of 5, so the line breaks fall at changing places inside the five-digit
    // groups; skipping blanks just between groups would not be enough.
    if (i % 17 == 0) broken += "\n    ";
    if (i % 5 == 3) broken += '\t';
    broken += plain[i];
  }
  LookFile a, b;
  a.encoded = plain;
  b.encoded = broken;
  const auto first = loadText(a.text()), second = loadText(b.text());
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
}

TEST(LookProfile, Base85) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // Five digits can exceed 32 bits: "#####" is 4437053124, which wraps to 142085828, or the bytes
  // 196, 14, 120, 8. The decoder is expected to wrap and not to refuse.
  const uint32_t wrapped = uint32_t(uint64_t(85) * 85 * 85 * 85 * 85 - 1);  // 85⁵ − 1 mod 2³²
  const std::vector<Case> cases = {
      {"", {}},
      {"1", {}},  // a single leftover digit carries nothing
      {"10", {1}},
      {"10000", {1, 0, 0, 0}},
      {"01000", {85, 0, 0, 0}},  // the first digit is the least significant
      {".0000", {62, 0, 0, 0}},
      {"#0000", {84, 0, 0, 0}},
      {"#####",
       {uint8_t(wrapped), uint8_t(wrapped >> 8), uint8_t(wrapped >> 16), uint8_t(wrapped >> 24)}},
      {"1 0\n0\t0\xC3\xA9"
       "0",
       {1, 0, 0, 0}},                    // blanks and non-ASCII bytes skipped
      {"1~0,0_0;0\\<>&", {1, 0, 0, 0}},  // not in the alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(LookProfile::base85(c.text), c.bytes) << c.text;
  // Seven digits are a group and a leftover of two: five bytes. Ten are two groups.
  EXPECT_EQ(LookProfile::base85("1234567").size(), 5u);
  EXPECT_EQ(LookProfile::base85("1234567890").size(), 8u);
  // Eleven bytes are two full groups and one of three, so the round trip covers both kinds in 5 +
  // 5 + 4 = 14 digits.
  const std::vector<uint8_t> sample = {0, 1, 2, 3, 250, 251, 252, 253, 254, 255, 7};
  EXPECT_EQ(LookProfile::base85(base85Encode(sample)), sample);
}

TEST(LookProfile, MalformedTablesAreRejected) {
  auto withTable = [](const Table& t, std::optional<uint32_t> length = {}) {
    LookFile f;
    f.encoded = encode(t.bytes(), length);
    return f.text();
  };
  Table fourChannels;
  fourChannels.channels = 4;
  Table oneDivision;
  oneDivision.divisions = 1;
  // Three deltas are right for N = 1, so the refusal comes from the grid being too small and not
  // from missing data.
  oneDivision.samples.assign(3, 0);
  Table shortSamples;
  // Table and stored length agree at 90 bytes, but N = 2 calls for 92.
  shortSamples.samples.resize(23);
  // 2²² points per axis: 6·N³ wraps to 0 in 64 bits, so only the grid cap stops this one.
  Table hugeGrid;
  hugeGrid.divisions = 1u << 22;
  Table tooFine;
  tooFine.divisions = 65;
  // The deltas fit the 65-point grid exactly, which leaves the cap as the reason to refuse.
  tooFine.samples.assign(3 * 65 * 65 * 65, 0);
  const size_t normal = Table().bytes().size();

  LookFile sevenDigits;
  // Seven digits decode to five bytes, fewer than the six that come before the DEFLATE stream.
  sevenDigits.encoded = "1234567";
  LookFile garbage;
  // A length of 200, the two unused bytes, then 0xFF: the first three bits announce a block of the
  // reserved type 3, which inflate refuses.
  garbage.encoded = base85Encode({200, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"four channels", withTable(fourChannels)},
      {"N = 1", withTable(oneDivision)},
      {"samples missing", withTable(shortSamples)},
      {"grid beyond the cap", withTable(hugeGrid)},
      {"65 points per axis", withTable(tooFine)},
      {"length below 44", withTable(Table(), 43)},
      {"length above the stream", withTable(Table(), uint32_t(normal + 1))},
      {"length below the table", withTable(Table(), uint32_t(normal - 1))},
      {"length of 4 GB", withTable(Table(), 0xFFFFFFFF)},
      {"7 encoded digits", sevenDigits.text()},
      {"not DEFLATE", garbage.text()},
  };
  for (const auto& c : cases) EXPECT_FALSE(loadText(c.text)) << c.what;
}

TEST(LookProfile, MissingAttributesAreRejected) {
  const std::string good = LookFile().text();
  auto without = [&good](const std::string& from, size_t count) {
    std::string t = good;
    t.erase(t.find(from), count);
    return t;
  };
  const std::string id = "62D8D2F9B0F66F4F2C4A1F2B2BA7A1D3";
  // The prefix (10), the id (32) and the equals sign with its quote (2) make 44 characters, so the
  // text stops six digits into the table with the quote still open.
  std::string unclosed = good.substr(0, good.find("crs:Table_") + 50);
  std::string tableAsElement = good;
  {
    // The same table written as an element rather than an attribute.
    const std::string attr = "crs:Table_" + id + "=\"";
    const size_t at = tableAsElement.find(attr);
    const size_t end = tableAsElement.find('"', at + attr.size());
    const std::string encoded = tableAsElement.substr(at + attr.size(), end - at - attr.size());
    tableAsElement.erase(at, end + 1 - at);
    tableAsElement.insert(tableAsElement.find("   <crs:Name>"),
                          "   <crs:Table_" + id + ">" + encoded + "</crs:Table_" + id + ">\n");
  }
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no RGBTable", without("crs:RGBTable=", 13)},
      {"no table", without("crs:Table_", 10)},
      {"unclosed table", unclosed},
      {"table as element", tableAsElement},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(loadText(c.text)) << c.what;

  zuntest::TempDir dir;
  EXPECT_FALSE(LookProfile::load(dir / "missing.xmp"));
  // A valid look whose text is not UTF-8 (a stray Latin-1 byte in its name).
  LookFile latin1;
  // In UTF-8, 0xE9 opens a three-byte sequence, but the next byte here is the '<' of the closing
  // tag.
  latin1.name = "Caf\xE9";
  EXPECT_FALSE(loadText(latin1.text()));
}

TEST(LookProfile, MaximumAmount) {
  struct Case {
    float stored;
    float expected;
  };
  // An amount that is not finite and positive gives 2. The stored 3 passes unchanged, so 2 is a
  // fallback and not a ceiling.
  const std::vector<Case> cases = {{0.0f, 2.0f},
                                   {-1.0f, 2.0f},
                                   {1.5f, 1.5f},
                                   {3.0f, 3.0f},
                                   {std::numeric_limits<float>::quiet_NaN(), 2.0f},
                                   {std::numeric_limits<float>::infinity(), 2.0f}};
  for (const auto& c : cases) {
    Table t;
    t.maxAmount = c.stored;
    const auto look = loadTable(t);
    ASSERT_TRUE(look) << c.stored;
    EXPECT_EQ(look->maxAmount, c.expected) << c.stored;
  }
}

TEST(LookProfile, SupportsAmount) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  };
  // The comparison is exact: "False" switches the amount off, "false" does not, and neither does a
  // missing or empty value.
  const std::vector<Case> cases = {
      {std::nullopt, true}, {"False", false}, {"false", true}, {"True", true}, {"", true}};
  for (const auto& c : cases) {
    LookFile f;
    f.supportsAmount = c.value;
    const auto look = loadText(f.text());
    ASSERT_TRUE(look);
    EXPECT_EQ(look->supportsAmount, c.expected) << c.value.value_or("(none)");
  }
}

TEST(LookProfile, NameAndGroup) {
  LookFile unnamed;
  unnamed.name.reset();
  unnamed.group.reset();
  auto look = loadText(unnamed.text(), "Warm Film.xmp");
  ASSERT_TRUE(look);
  // The file name without its extension replaces the missing name, while a missing group stays
  // empty.
  EXPECT_EQ(look->name, "Warm Film");
  EXPECT_EQ(look->group, "");

  // Only the element counts: a name given as an attribute still leaves the file name.
  LookFile attributeOnly = unnamed;
  attributeOnly.extraAttributes = "   crs:Name=\"Attribute Name\"\n";
  look = loadText(attributeOnly.text(), "Warm Film.xmp");
  ASSERT_TRUE(look);
  EXPECT_EQ(look->name, "Warm Film");

  LookFile entity;
  entity.name = "Black &amp; White";
  entity.group = " Spaced ";
  look = loadText(entity.text());
  ASSERT_TRUE(look);
  // Entities are kept as written and blanks are not trimmed.
  EXPECT_EQ(look->name, "Black &amp; White");
  EXPECT_EQ(look->group, " Spaced ");
}

TEST(LookProfile, InstalledLooks) {
  zuntest::TempDir home;
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  const fs::path raw = home / "Adobe/CameraRaw";
  const std::string look = LookFile().text();
  writeText(raw / "Settings/b.xmp", look);
  writeText(raw / "Settings/Nested/.hidden/A.XMP", look);  // upper-case extension, hidden folder
  writeText(raw / "ImportedSettings/Deep/b.xmp", look);    // same name: imported ones come first
  writeText(raw / "Settings/c.xmp", "<x:xmpmeta crs:HasSettings=\"True\"/>");  // a preset
  writeText(raw / "Settings/d.txt", look);
  writeText(raw / "Settings/e.xmp", "crs:RGBTable=\"1\" \xFF");  // not UTF-8
  writeText(raw / "Settings/B.xmp", "only crs:RGBTable= counts, not validity");

  const auto files = LookProfile::installed();
  std::vector<std::string> relative;
  for (const auto& f : files) relative.push_back(fs::relative(f, raw).string());
  // Ordered by file name and not by path: A, B, b, b. Both files called b.xmp are kept. B.xmp and
  // b.xmp share a folder, so the test needs a case-sensitive file system.
  const std::vector<std::string> expected = {"Settings/Nested/.hidden/A.XMP", "Settings/B.xmp",
                                             "ImportedSettings/Deep/b.xmp", "Settings/b.xmp"};
  EXPECT_EQ(relative, expected);
}

TEST(LookProfile, NoInstalledLooksWithoutFolders) {
  zuntest::TempDir home;
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  // The list may be empty, and then there is nothing to check. rfind from position 0 tests for a
  // prefix.
  for (const auto& f : LookProfile::installed()) {
    // Only the system-wide folder may contribute, never the empty user folder.
    EXPECT_EQ(f.string().rfind("/usr/share/", 0), 0u) << f;
  }
}

TEST(LookProfile, ColourSpaceMatrices) {
  // Linear ProPhoto RGB to linear Adobe RGB (1998) through XYZ, adapted from D50 to D65.
  const float expected[3][3] = {{1.3895207f, -0.1693196f, -0.2202011f},
                                {-0.2288131f, 1.2317301f, -0.0029169f},
                                {-0.0176373f, -0.0962648f, 1.1139021f}};
  const auto& forward = LookProfile::proPhotoToAdobe();
  const auto& back = LookProfile::adobeToProPhoto();
  // Has to come out as the identity, which ties the inverse to the forward matrix without a second
  // table of numbers.
  const auto product = forward * back;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(forward[i][j], expected[i][j], 2e-6) << i << "," << j;
      EXPECT_NEAR(product[i][j], i == j ? 1 : 0, 1e-5) << i << "," << j;
    }
  }
  // Both spaces' white is (1, 1, 1).
  const auto white = forward * ZunCore::Vec3{1, 1, 1};
  // Holds because each row of the matrix sums to 1, as in 1.3895207 - 0.1693196 - 0.2202011, so
  // neutral tones stay neutral.
  for (float v : white) EXPECT_NEAR(v, 1, 1e-5);
  EXPECT_EQ(&LookProfile::proPhotoToAdobe(), &forward);  // computed once
}
