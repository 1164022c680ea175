/*
 * Tests DCPProfile from raw bytes to colour conversion: reading profile files, finding installed
 * ones for a camera, supplying a tone curve when a profile lacks one, sampling it, and the matrix
 * and temperature maths. Reading tests assemble a small TIFF-like file with ProfileFile, and
 * loadBytes writes it to a temporary folder and loads it, so the real file path is used. Tests of
 * installed profiles redirect XDG_DATA_HOME through CameraProfilesFolder, and the maths is
 * compared with independently computed values or with round trips. The environment variable and
 * the generic baseline are shared by the whole process, so the tests that change them put them
 * back.
 */
#include "edit/DCPProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Fixtures.h"
#include "TiffBuilder.h"
#include "edit/DefaultLook.h"

using namespace ZunCore;
using zuntest::TempDir;
using zuntest::TiffBuilder;
namespace fs = std::filesystem;

namespace {

// Tag numbers of the DNG entries the tests write. They are spelled out here instead of taken from
// the reader, so a wrong number on either side shows up as a field left at its default.
constexpr uint16_t kUniqueCameraModel = 50708, kColorMatrix1 = 50721, kColorMatrix2 = 50722,
                   kIlluminant1 = 50778, kIlluminant2 = 50779, kProfileName = 50936,
                   kHueSatDims = 50937, kHueSat1 = 50938, kHueSat2 = 50939, kToneCurve = 50940,
                   kForwardMatrix1 = 50964, kForwardMatrix2 = 50965, kLookDims = 50981,
                   kLookData = 50982, kHueSatEncoding = 51107, kLookEncoding = 51108,
                   kBaselineExposureOffset = 51109, kDefaultBlackRender = 51110;

// A profile file built entry by entry, in either byte order.
struct ProfileFile {
  explicit ProfileFile(bool le = true) : b(le), ifd(b.addIfd()) {}

  void floats(uint16_t tag, const std::vector<float>& values) {
    std::vector<uint8_t> data;
    for (float v : values) {
      // The float's bit pattern is copied into an integer so that put32 can lay it out in the
      // file's byte order. Type 11 is TIFF's FLOAT.
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      b.put32(data, bits);
    }
    b.raw(ifd, tag, 11, uint32_t(values.size()), std::move(data));
  }
  // Signed rationals over 10000, the way profile makers store their matrices.
  void srationals(uint16_t tag, const std::vector<int32_t>& tenThousandths) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // A negative numerator wraps to its two's complement bits: -772 is stored as 4294966524, and
    // type 10, SRATIONAL, makes a reader take it as signed again.
    for (int32_t v : tenThousandths) pairs.push_back({uint32_t(v), 10000});
    b.rationals(ifd, tag, pairs, 10);
  }
  // The bytes, with the camera-profile magic in place of 42 when asked.
  std::vector<uint8_t> bytes(bool profileMagic = true) {
    std::vector<uint8_t> out = b.build();
    if (profileMagic) {
      const bool le = out[0] == 'I';
      out[2] = le ? 0x52 : 0x43;
      out[3] = le ? 0x43 : 0x52;
    }
    return out;
  }

  // Declared before ifd because members are initialised in this order, and ifd comes from a call
  // on b.
  TiffBuilder b;
  TiffBuilder::Id ifd;
};

// The file name matters: a profile without a readable name of its own is named after its file. The
// profile is returned by value, so it does not depend on the temporary folder that is local to
// this call.
std::optional<DCPProfile> loadBytes(const std::vector<uint8_t>& bytes,
                                    const std::string& fileName = "Perfil de prueba.dcp") {
  TempDir dir;
  zuntest::writeFile(dir / fileName, bytes);
  return DCPProfile::load(dir / fileName);
}

Mat3 tenThousandths(const std::vector<int32_t>& v) {
  std::array<float, 9> f{};
  // Divided in double and narrowed once. The loaded profile is compared with these matrices for
  // exact equality, so the rounding has to come out the same as the reader's: 6519 must give the
  // float nearest to 0.6519.
  for (size_t k = 0; k < 9; ++k) f[k] = float(double(v[k]) / 10000.0);
  return Mat3::rows(f);
}

// Sample matrices in ten-thousandths, row by row: the 6519 that opens the first one stands for
// 0.6519. Two different pairs let a test notice the first and second calibration being swapped.
const std::vector<int32_t> kCM1 = {6519, -772, -703, -4994, 12737, 2519, -1387, 2492, 6175};
const std::vector<int32_t> kCM2 = {5957, -667, -863, -5129, 13024, 2313, -577, 1200, 6706};
const std::vector<int32_t> kFM1 = {5902, 1415, 2327, 2694, 6575, 731, 2, 288, 7961};
const std::vector<int32_t> kFM2 = {6399, 1294, 1949, 2827, 6579, 594, 1, 51, 8199};

// A profile with every field this reader knows away from its default.
std::vector<uint8_t> fullProfile(bool le, bool profileMagic) {
  ProfileFile f(le);
  // The spaces around the name are there to be trimmed: the expected name is "Mi perfil".
  f.b.ascii(f.ifd, kProfileName, "  Mi perfil  ");
  f.b.ascii(f.ifd, kUniqueCameraModel, "Canon EOS R5");
  f.srationals(kColorMatrix1, kCM1);
  f.srationals(kColorMatrix2, kCM2);
  f.srationals(kForwardMatrix1, kFM1);
  f.srationals(kForwardMatrix2, kFM2);
  // One illuminant is written as SHORT and the other as LONG, and the encodings below likewise,
  // since the reader has to take integers of both widths.
  f.b.shorts(f.ifd, kIlluminant1, {17});
  f.b.longs(f.ifd, kIlluminant2, {21});
  f.floats(kToneCurve, {0, 0, 0.5f, 0.6f, 1, 1});
  f.b.longs(f.ifd, kHueSatDims, {2, 1, 1});
  f.floats(kHueSat1, {0, 1, 1, 5, 1.1f, 1});
  f.floats(kHueSat2, {0, 1, 1, -5, 0.9f, 1});
  f.b.shorts(f.ifd, kLookDims, {1, 2, 1});
  f.floats(kLookData, {1, 1, 1, 2, 1, 1});
  f.b.shorts(f.ifd, kHueSatEncoding, {1});
  f.b.longs(f.ifd, kLookEncoding, {1});
  // A single rational instead of nine: -5000 over 10000 is an offset of -0.5.
  f.srationals(kBaselineExposureOffset, {-5000});
  f.b.shorts(f.ifd, kDefaultBlackRender, {1});
  return f.bytes(profileMagic);
}

void expectMatrixNear(const Mat3& a, const Mat3& b, float tolerance) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[i][j], tolerance) << i << "," << j;
  }
}

// Points XDG_DATA_HOME at a temporary folder for the length of a test.
class CameraProfilesFolder {
 public:
  CameraProfilesFolder() {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive the change. saved_ stays empty when the variable was not set, which the
    // destructor needs to tell "unset" from "set to nothing".
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
  }
  ~CameraProfilesFolder() {
    // This body runs before home_ is destroyed, so the variable has stopped pointing at the
    // temporary folder by the time that goes.
    if (saved_)
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  // Creates the subfolders on the way. Without bytes the file is empty, which is enough for the
  // tests of installed(): it lists files by their names and does not need them to load.
  fs::path add(const std::string& relative, const std::vector<uint8_t>& bytes = {}) {
    const fs::path path = home_.path() / "Adobe/CameraRaw/CameraProfiles" / relative;
    fs::create_directories(path.parent_path());
    zuntest::writeFile(path, bytes);
    return path;
  }

 private:
  TempDir home_;
  std::optional<std::string> saved_;
};

std::vector<std::string> fileNames(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(p.filename().string());
  return names;
}

// --- Reading profile files ---

TEST(DCPProfileLoad, ReadsEveryFieldInBothByteOrdersAndMagics) {
  DCPProfile expected;
  expected.name = "Mi perfil";
  expected.cameraModel = "Canon EOS R5";
  expected.colorMatrix1 = tenThousandths(kCM1);
  expected.colorMatrix2 = tenThousandths(kCM2);
  expected.forwardMatrix1 = tenThousandths(kFM1);
  expected.forwardMatrix2 = tenThousandths(kFM2);
  expected.illuminant1 = 17;
  expected.illuminant2 = 21;
  expected.toneCurve = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  expected.hueSatDims = {2, 1, 1};
  expected.hueSat1 = {0, 1, 1, 5, 1.1f, 1};
  expected.hueSat2 = {0, 1, 1, -5, 0.9f, 1};
  expected.lookDims = {1, 2, 1};
  expected.look = {1, 1, 1, 2, 1, 1};
  expected.hueSatEncoding = 1;
  expected.lookEncoding = 1;
  expected.baselineExposureOffset = -0.5f;
  expected.defaultBlackRender = 1;

  for (bool le : {true, false}) {
    // Byte order and magic are crossed, giving four files that must all load to the same profile.
    // The plain TIFF magic 42 is accepted as well as the profile one.
    for (bool profileMagic : {true, false}) {
      SCOPED_TRACE(std::string(le ? "II" : "MM") + (profileMagic ? " RC" : " 42"));
      const auto p = loadBytes(fullProfile(le, profileMagic));
      ASSERT_TRUE(p);
      EXPECT_EQ(*p, expected);
    }
  }
}

TEST(DCPProfileLoad, Names) {
  struct Case {
    const char* what;
    uint16_t type;  // 0: no ProfileName entry
    uint32_t count;
    std::vector<uint8_t> bytes;
    std::string name;
  };
  const std::string fromFile = "Canon EOS 6D.v2";
  // An entry that is absent, of the wrong type or claiming 4000 bytes the file does not have falls
  // back to the file name. A readable but blank entry does not: its name is empty. The dot in this
  // file name checks that only the last extension is cut, leaving "Canon EOS 6D.v2".
  const std::vector<Case> cases = {
      {"missing", 0, 0, {}, fromFile},
      {"of type SHORT", 3, 2, {'A', 0, 'B', 0}, fromFile},
      {"blank", 2, 4, {' ', ' ', ' ', 0}, ""},
      {"trimmed", 2, 8, {' ', 'V', 'i', 'v', 'o', ' ', '\t', 0}, "Vivo"},
      {"BYTE", 1, 7, {'N', 'e', 'u', 't', 'r', 'o', 0}, "Neutro"},
      {"UNDEFINED up to its zero", 7, 8, {'V', 'i', 'v', 'o', 0, 'X', 'Y', 'Z'}, "Vivo"},
      {"bad UTF-8 repaired", 2, 6, {'A', 0xFF, 'B', 'C', 'D', 0}, "A\uFFFDBCD"},
      {"running past the end of the file", 2, 4000, {'L', 'a', 'r', 'g', 'o', 0}, fromFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileFile f;
    if (c.type) f.b.raw(f.ifd, kProfileName, c.type, c.count, c.bytes);
    const auto p = loadBytes(f.bytes(), fromFile + ".dcp");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->cameraModel, "");
  }
}

TEST(DCPProfileLoad, MatricesNeedExactlyNineUsableValues) {
  // The fourth value is 8 over 2, so it reads as 4 only if the division is made; a reader that
  // took numerators alone would give 8. The others have a denominator of 1.
  const std::vector<std::pair<uint32_t, uint32_t>> nine = {{1, 1}, {2, 1}, {3, 1}, {8, 2}, {5, 1},
                                                           {6, 1}, {7, 1}, {8, 1}, {9, 1}};
  auto withZeroDenominator = nine;
  // One unusable value in the middle is enough to drop the whole matrix, rather than leave a hole
  // or a zero in it.
  withZeroDenominator[4].second = 0;
  auto eight = nine;
  eight.pop_back();
  auto ten = nine;
  ten.push_back({1, 1});
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> values;
    uint16_t type;
    bool present;
  };
  const std::vector<Case> cases = {
      {"nine RATIONAL", nine, 5, true},
      {"nine SRATIONAL", nine, 10, true},
      {"eight", eight, 10, false},
      {"ten", ten, 10, false},
      {"one zero denominator", withZeroDenominator, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileFile f;
    // All four matrix tags get the same values, so the rule is shown to hold for each of them and
    // not just for the first.
    for (uint16_t tag : {kColorMatrix1, kColorMatrix2, kForwardMatrix1, kForwardMatrix2}) {
      f.b.rationals(f.ifd, tag, c.values, c.type);
    }
    const auto p = loadBytes(f.bytes());
    ASSERT_TRUE(p);
    for (const auto& m : {p->colorMatrix1, p->colorMatrix2, p->forwardMatrix1, p->forwardMatrix2}) {
      EXPECT_EQ(m.has_value(), c.present);
      // Row by row: the fourth value opens the second row.
      if (m) {
        EXPECT_EQ((*m)[1][0], 4.0f);
        EXPECT_EQ((*m)[2][0], 7.0f);
      }
    }
  }
  // A matrix of another type (LONG) is not read.
  ProfileFile f;
  f.b.longs(f.ifd, kColorMatrix1, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_FALSE(loadBytes(f.bytes())->colorMatrix1);
}

TEST(DCPProfileLoad, ToneCurveTakesWholePairsOfFloats) {
  struct Case {
    std::vector<float> values;
    DCPProfile::Curve curve;
  };
  // Three floats hold only one whole point and give no curve at all, not a curve of one point.
  // Four give two points, and the fifth of five is dropped for want of a partner.
  const std::vector<Case> cases = {
      {{0, 0.1f, 1}, {}},
      {{0, 0.1f, 1, 0.9f}, {{0, 0.1f}, {1, 0.9f}}},
      {{0, 0.1f, 1, 0.9f, 0.5f}, {{0, 0.1f}, {1, 0.9f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.size());
    ProfileFile f;
    f.floats(kToneCurve, c.values);
    EXPECT_EQ(loadBytes(f.bytes())->toneCurve, c.curve);
  }
  // Only FLOAT entries are curves.
  ProfileFile f;
  f.b.longs(f.ifd, kToneCurve, {0, 0, 1, 1});
  EXPECT_TRUE(loadBytes(f.bytes())->toneCurve.empty());
}

TEST(DCPProfileLoad, TableDimensions) {
  using Dims = std::array<int64_t, 3>;
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<uint32_t> values;
    Dims dims;
  };
  // Refused dimensions come back as three zeros. Both limits are inclusive: 1024 × 1024 × 16 is
  // 16777216, exactly 2^24, and passes, while 1024 × 1024 × 17 is 17825792 and does not. Each
  // division is also checked by itself, so 1025 × 1 × 1 is refused although its product is small.
  const std::vector<Case> cases = {
      {"three LONG", 4, {90, 30, 1}, {90, 30, 1}},
      {"three SHORT", 3, {36, 8, 16}, {36, 8, 16}},
      {"two values", 4, {90, 30}, {}},
      {"four values", 4, {2, 2, 2, 2}, {}},
      {"FLOAT", 11, {90, 30, 1}, {}},
      // Sizes no profile has, which would make the render engine allocate gigabytes.
      {"a division above 1024", 4, {1025, 1, 1}, {}},
      {"a huge division", 4, {0xFFFFFFFF, 2, 2}, {}},
      {"a product above 2^24", 4, {1024, 1024, 17}, {}},
      {"a product of exactly 2^24", 4, {1024, 1024, 16}, {1024, 1024, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileFile f;
    for (uint16_t tag : {kHueSatDims, kLookDims}) {
      if (c.type == 3) f.b.shorts(f.ifd, tag, {c.values.begin(), c.values.end()});
      if (c.type == 4) f.b.longs(f.ifd, tag, c.values);
      if (c.type == 11) f.floats(tag, {c.values.begin(), c.values.end()});
    }
    // Three floats fill one table cell, far fewer than most of the dimensions above ask for.
    f.floats(kHueSat1, {0, 1, 1});
    f.floats(kLookData, {0, 1, 1});
    const auto p = loadBytes(f.bytes());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hueSatDims, c.dims);
    EXPECT_EQ(p->lookDims, c.dims);
    // The tables are read whatever their dimensions say.
    EXPECT_EQ(p->hueSat1.size(), 3u);
    EXPECT_EQ(p->look.size(), 3u);
  }
}

TEST(DCPProfileLoad, DamagedFiles) {
  TempDir dir;
  EXPECT_FALSE(DCPProfile::load(dir / "missing.dcp"));
  // A folder is no profile either, although the path exists.
  EXPECT_FALSE(DCPProfile::load(dir.path()));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // These have no usable header, so nothing is returned, not even an empty profile. The last one
  // has the right byte order and magic but ends after two of the four bytes of the directory
  // offset.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"not a TIFF", {'P', 'K', 3, 4, 8, 0, 0, 0}},
      {"magic 43", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}},
      {"no directory offset", {'I', 'I', 'R', 'C', 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(loadBytes(c.bytes));
  }

  // A directory that cannot be read leaves a profile named after its file.
  for (uint32_t offset : {0x7FFFFFF0u, 0xFFFFFFFFu, 7u}) {
    std::vector<uint8_t> bytes = {'M', 'M', 'C', 'R'};
    // Most significant byte first, to match the MM header.
    for (int shift : {24, 16, 8, 0}) bytes.push_back(uint8_t(offset >> shift));
    const auto p = loadBytes(bytes, "Roto.dcp");
    ASSERT_TRUE(p);
    DCPProfile expected;
    expected.name = "Roto";
    EXPECT_EQ(*p, expected);
  }
}

TEST(DCPProfileLoad, ValuesBeyondTheFileAreDropped) {
  // Entries claiming far more values than the file holds: what lies inside the file is read,
  // nothing is allocated for the rest, and a matrix cut short by the end of the file is absent.
  ProfileFile f;
  f.b.ascii(f.ifd, kUniqueCameraModel, "Canon EOS 6D");  // 13 bytes at 50, padded to 14
  f.floats(kHueSat1, {0, 1, 1, 2, 1, 1});                // 24 bytes at 64
  f.srationals(kColorMatrix1, kCM1);                     // 72 bytes at 88, the last
  std::vector<uint8_t> bytes = f.bytes();
  // Guards the offsets worked out above: the 8-byte header, 2 bytes of entry count, three entries
  // of 12 and 4 bytes of next-directory offset put the first data at 50, and the matrix ends at 88
  // + 72 = 160. If the builder laid the file out differently, the edits below would hit the wrong
  // bytes.
  ASSERT_EQ(bytes.size(), 160u);
  bytes.resize(bytes.size() - 8);  // the matrix's last pair
  auto setCount = [&](int entry, uint32_t count) {
    // Skips the header, the entry count, the earlier entries and this entry's own tag and type,
    // two bytes each, to reach its count. For entry 1 that is 8 + 2 + 12 + 4 = 26. The count is
    // written lowest byte first, as the file is little-endian.
    const size_t at = 8 + 2 + 12 * size_t(entry) + 4;
    for (int k = 0; k < 4; ++k) bytes[at + k] = uint8_t(count >> (8 * k));
  };
  // The floats now claim 0xFFFFFFFC bytes, just under 4 GB, and the matrix more bytes than 32 bits
  // can count, so a size worked out in 32 bits would wrap to a small number and pass a bounds
  // check.
  setCount(1, 0x3FFFFFFF);
  setCount(2, 0xFFFFFFFF);
  const auto p = loadBytes(bytes);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->cameraModel, "Canon EOS 6D");
  EXPECT_FALSE(p->colorMatrix1);
  // From its offset to the end of the file: its own six values and the matrix's 64 bytes.
  EXPECT_EQ(p->hueSat1.size(), (152u - 64u) / 4);
  // The fourth float written is still the fourth one read: the inflated count changes how much is
  // read, not where it starts.
  EXPECT_EQ(p->hueSat1[3], 2.0f);
}

// The values exiftool shows for the shared sample profiles.
TEST(DCPProfileLoad, RealProfiles) {
  ZUN_REQUIRE_FIXTURES();
  using Dims = std::array<int64_t, 3>;
  struct Case {
    const char* file;
    std::string name, model;
    int64_t illuminant1, illuminant2;
    bool cm2, forward;
    float cm1First;
    Dims hueSatDims;
    size_t hueSat1, hueSat2, curvePoints;
    Dims lookDims;
    size_t look;
    int64_t lookEncoding, blackRender;
  };
  // Table sizes are counted in floats, three for each cell: 6 × 6 × 3 cells make 324, 90 × 30 × 1
  // make 8100 and 90 × 30 × 30 make 243000. Zeros stand for what a file does not have, such as the
  // second illuminant, the curve and the look table of the first profile.
  const std::vector<Case> cases = {
      {"Canon_EOS_550D.dcp",
       "EOS 550D - 6145",
       "EOS 550D",
       23,
       0,
       false,
       false,
       0.6519f,
       {6, 6, 3},
       324,
       0,
       0,
       {0, 0, 0},
       0,
       0,
       0},
      {"Canon_EOS_5D_Mark_II.dcp",
       "Canon EOS 5D Mark II",
       "Canon EOS 5D Mark II",
       17,
       23,
       true,
       true,
       1.047f,
       {90, 30, 1},
       8100,
       8100,
       2,
       {0, 0, 0},
       0,
       0,
       1},
      {"Canon_EOS_6D.dcp",
       "Canon EOS 6D",
       "Canon EOS 6D",
       17,
       21,
       true,
       true,
       0.7546f,
       {90, 30, 1},
       8100,
       8100,
       8192,
       {90, 30, 30},
       243000,
       1,
       0},
      {"Canon_EOS_R.dcp",
       "CANON EOS R",
       "CANON EOS R",
       17,
       21,
       true,
       true,
       1.1389f,
       {90, 30, 1},
       8100,
       8100,
       2,
       {0, 0, 0},
       0,
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto p = DCPProfile::load(zuntest::fixture(std::string("dcp/") + c.file));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->cameraModel, c.model);
    EXPECT_EQ(p->illuminant1, c.illuminant1);
    EXPECT_EQ(p->illuminant2, c.illuminant2);
    ASSERT_TRUE(p->colorMatrix1);
    // Compared with a small tolerance because the expected values are rounded to four decimals;
    // only the first element is checked here, and the layout of the rest further down.
    EXPECT_NEAR((*p->colorMatrix1)[0][0], c.cm1First, 1e-6);
    EXPECT_EQ(p->colorMatrix2.has_value(), c.cm2);
    EXPECT_EQ(p->forwardMatrix1.has_value(), c.forward);
    EXPECT_EQ(p->forwardMatrix2.has_value(), c.forward);
    EXPECT_EQ(p->hueSatDims, c.hueSatDims);
    EXPECT_EQ(p->hueSat1.size(), c.hueSat1);
    EXPECT_EQ(p->hueSat2.size(), c.hueSat2);
    EXPECT_EQ(p->toneCurve.size(), c.curvePoints);
    // The first profile has no curve, and front() and back() need at least one point.
    if (!p->toneCurve.empty()) {
      EXPECT_EQ(p->toneCurve.front(), (DCPProfile::CurvePoint{0, 0}));
      EXPECT_EQ(p->toneCurve.back(), (DCPProfile::CurvePoint{1, 1}));
    }
    EXPECT_EQ(p->lookDims, c.lookDims);
    EXPECT_EQ(p->look.size(), c.look);
    EXPECT_EQ(p->hueSatEncoding, 0);
    EXPECT_EQ(p->lookEncoding, c.lookEncoding);
    EXPECT_EQ(p->baselineExposureOffset, 0.0f);
    EXPECT_EQ(p->defaultBlackRender, c.blackRender);
  }
  // Row by row: exiftool's third value of ColorMatrix2 and seventh of ForwardMatrix1 (6D).
  const auto sixD = DCPProfile::load(zuntest::fixture("dcp/Canon_EOS_6D.dcp"));
  EXPECT_NEAR((*sixD->colorMatrix2)[0][2], -0.1014f, 1e-6);
  EXPECT_NEAR((*sixD->forwardMatrix1)[2][0], 0.0006f, 1e-6);
  EXPECT_NEAR((*sixD->forwardMatrix2)[1][0], 0.2991f, 1e-6);
}

// --- Installed profiles ---

TEST(DCPProfileInstalled, BestMatchesOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string model;
    std::vector<std::string> expected;
  };
  // Names in which the model is followed by a known ending, or by nothing, are the good matches. A
  // name like that of the R50, which merely begins with "Canon EOS R5", is kept only when there is
  // no good match. The expected lists are in file-name order: a space sorts before a dot, so "R5
  // Camera Neutral.dcp" comes ahead of "R5.dcp".
  const std::vector<Case> cases = {
      {"longer models dropped",
       {"Canon EOS R5 Mark II Adobe Standard.dcp", "Canon EOS R50 Adobe Standard.dcp",
        "Canon EOS R5 Camera Faithful.dcp", "Canon EOS R5 Adobe Standard.dcp"},
       "Canon EOS R5",
       {"Canon EOS R5 Adobe Standard.dcp", "Canon EOS R5 Camera Faithful.dcp"}},
      {"only a longer model: kept",
       {"Canon EOS R50 Adobe Standard.dcp"},
       "Canon EOS R5",
       {"Canon EOS R50 Adobe Standard.dcp"}},
      {"capital extension, other extensions ignored",
       {"Canon EOS R5 Adobe Standard.DCP", "Canon EOS R5 Adobe Standard.xmp",
        "Canon EOS R5 Adobe Standard.dcp.txt"},
       "Canon EOS R5",
       {"Canon EOS R5 Adobe Standard.DCP"}},
      {"model matched caselessly",
       {"CANON EOS R5 Adobe Standard.dcp", "Canon EOS 6D Adobe Standard.dcp"},
       "canon eos r5",
       {"CANON EOS R5 Adobe Standard.dcp"}},
      {"what follows is compared with its case",
       {"Canon EOS R5 adobe standard.dcp", "Canon EOS R5 Monochrome.dcp"},
       "Canon EOS R5",
       {"Canon EOS R5 Monochrome.dcp"}},
      {"the bare model and spaces before the suffix",
       {"Canon EOS R5.dcp", "Canon EOS R5   Camera Neutral.dcp", "Canon EOS R5 Vivid.dcp"},
       "Canon EOS R5",
       {"Canon EOS R5   Camera Neutral.dcp", "Canon EOS R5.dcp"}},
      {"nothing for another camera", {"Canon EOS 6D Adobe Standard.dcp"}, "Canon EOS R5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so files of one case cannot turn up in the next.
    CameraProfilesFolder folder;
    for (const auto& name : c.files) folder.add(name);
    EXPECT_EQ(fileNames(DCPProfile::installed(c.model)), c.expected);
  }
}

TEST(DCPProfileInstalled, WalksEverySubfolderAndSortsByFileName) {
  CameraProfilesFolder folder;
  // Created out of order and at different depths, one of them below a hidden folder. The names
  // sort as Adobe Standard, Camera Faithful, Camera Standard, whatever folder each file is in.
  const fs::path a = folder.add("Canon/.hidden/Canon EOS 6D Camera Standard.dcp");
  const fs::path b = folder.add("Adobe Standard/Canon EOS 6D Adobe Standard.dcp");
  const fs::path c = folder.add("Canon EOS 6D Camera Faithful.dcp");
  EXPECT_EQ(DCPProfile::installed("Canon EOS 6D"), (std::vector<fs::path>{b, c, a}));
}

TEST(DCPProfileInstalled, NoFolderNoProfiles) {
  CameraProfilesFolder folder;  // empty: no Adobe folder at all
  EXPECT_TRUE(DCPProfile::installed("Canon EOS R5").empty());
}

// --- Default curves ---

TEST(DCPProfileDefaultCurve, AddedOnlyWhenTheCurveHasAtMostOnePoint) {
  const DCPProfile::Curve resource = {{0, 0}, {0.25f, 0.2f}, {0.75f, 0.8f}, {1, 1}};
  struct Case {
    DCPProfile::Curve curve;
    bool added;
  };
  // A single point draws no curve, so it counts as none and is replaced. Two points are a curve,
  // and are kept even though they do not run from 0 to 1.
  const std::vector<Case> cases = {
      {{}, true},
      {{{0.5f, 0.5f}}, true},
      {{{0, 0.1f}, {1, 0.9f}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve.size());
    DCPProfile p;
    p.name = "Mío";
    p.toneCurve = c.curve;
    const auto [result, added] = DCPProfile::withDefaultCurve(p, "Canon EOS 6D", resource);
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(result.toneCurve, c.added ? resource : c.curve);
    EXPECT_EQ(result.name, "Mío");
  }
  // The two-argument form uses the shipped resource.
  ASSERT_TRUE(DCPProfile::adobeColorCurve());
  const auto [result, added] = DCPProfile::withDefaultCurve(DCPProfile{}, "Canon EOS 6D");
  EXPECT_TRUE(added);
  EXPECT_EQ(result.toneCurve, *DCPProfile::adobeColorCurve());
}

TEST(DCPProfileDefaultCurve, WithoutTheResourceBorrowsTheCameraStandardCurve) {
  // Builds a profile to borrow from; an empty argument leaves the curve entry out altogether. Its
  // name and colour matrix differ from those of the profile under test, so the final comparison
  // would show if anything but the curve were copied.
  auto profileWithCurve = [](std::vector<float> curve) {
    ProfileFile f;
    f.b.ascii(f.ifd, kProfileName, "Estándar");
    f.srationals(kColorMatrix1, kCM2);
    if (!curve.empty()) f.floats(kToneCurve, curve);
    return f.bytes();
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    bool added;
  };
  const std::vector<Case> cases = {
      {"a Camera Standard with a curve",
       {{"Canon EOS 6D Adobe Standard.dcp", profileWithCurve({0, 0, 1, 1})},
        {"Canon EOS 6D Camera Standard.dcp", profileWithCurve({0, 0, 0.5f, 0.6f, 1, 1})}},
       true},
      {"its curve too short", {{"Canon EOS 6D Camera Standard.dcp", profileWithCurve({})}}, false},
      {"it does not load", {{"Canon EOS 6D Camera Standard.dcp", {'x'}}}, false},
      // Only the first is tried, even when a later one would serve.
      {"the first one fails",
       {{"Canon EOS 6D Camera Standard 1.dcp", profileWithCurve({})},
        {"Canon EOS 6D Camera Standard 2.dcp", profileWithCurve({0, 0, 0.5f, 0.6f, 1, 1})}},
       false},
      {"the name compared with its case",
       {{"Canon EOS 6D camera standard.dcp", profileWithCurve({0, 0, 0.5f, 0.6f, 1, 1})}},
       false},
      {"none installed", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraProfilesFolder folder;
    for (const auto& [name, bytes] : c.files) folder.add(name, bytes);
    DCPProfile mine = DCPProfile::fromLibRaw({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    // One point is too few to count as a curve, so borrowing is attempted. When it fails, this
    // point must still be there: the profile comes back unchanged.
    mine.toneCurve = {{0.5f, 0.5f}};
    // Passing std::nullopt for the resource is what sends the search to the installed profiles.
    const auto [result, added] = DCPProfile::withDefaultCurve(mine, "Canon EOS 6D", std::nullopt);
    EXPECT_EQ(added, c.added);
    DCPProfile expected = mine;
    if (c.added) expected.toneCurve = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
    // Only the curve is taken over.
    EXPECT_EQ(result, expected);
  }
}

TEST(DCPProfileDefaultCurve, ShippedResource) {
  const auto& curve = DCPProfile::adobeColorCurve();
  ASSERT_TRUE(curve);
  // The same address twice: the curve is kept and handed out by reference, not read again on each
  // call.
  EXPECT_EQ(&curve, &DCPProfile::adobeColorCurve());
  ASSERT_GT(curve->size(), 3u);
  EXPECT_EQ(curve->front(), (DCPProfile::CurvePoint{0, 0}));
  EXPECT_EQ(curve->back(), (DCPProfile::CurvePoint{1, 1}));
  // It never falls, and rises from its black point on.
  for (size_t i = 1; i < curve->size(); ++i) {
    // The inputs must rise strictly, while the outputs may stay level, but only up to an input of
    // 0.005, the part that is pressed down to black.
    EXPECT_GT((*curve)[i].x, (*curve)[i - 1].x);
    EXPECT_GE((*curve)[i].y, (*curve)[i - 1].y);
    if ((*curve)[i].x > 0.005f) {
      EXPECT_GT((*curve)[i].y, (*curve)[i - 1].y);
    }
  }
  // A rendering on linear values: the engine's shadow pedestal (0.0045) back to black, the
  // midtones lifted (a grey three stops under white after the body's 0.45 EV, 0.17, to about
  // a third of white: sRGB 154), the highlights rolled into white rather than clipped. The curve
  // this one replaced stayed below the diagonal up to 0.45 and darkened every midtone.
  DCPProfile p;
  p.toneCurve = *curve;
  const auto lut = p.toneLUT(1024);
  // Picks the sample nearest to x, not an interpolated value: 0.17 × 1023 is 173.9, so sample 174
  // is read, and 0.0045 falls on sample 5.
  auto at = [&](double x) { return lut[size_t(std::lround(x * 1023))]; };
  EXPECT_LT(at(0.0045), 0.0005f);
  EXPECT_NEAR(at(0.17), 0.32f, 0.01f);
  EXPECT_GT(at(0.05), 0.04f);
  EXPECT_GT(at(0.5), 0.8f);
  EXPECT_LT(at(0.9), 0.99f);
}

// The curve is the program's own: built in from the assets file, so a program started from
// another folder than its source tree, or installed, develops with the same curve. (It was
// looked for only as a file, and a program started elsewhere rendered every camera file with
// no curve at all: 5 L* darker than its camera's JPEG.)
TEST(DCPProfileDefaultCurve, TheProgramCarriesTheShippedCurve) {
  // Four steps up from this source file: past edit, core and tests to the root that holds assets.
  // Moving the test to another depth breaks this path.
  const fs::path assets =
      fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "assets";
  const auto file = DCPProfile::readCurve({assets / "curva-adobe-color-aprox.json"});
  ASSERT_TRUE(file);
  TempDir dir;
  // The stream is a temporary that closes at the end of this statement, so the text is wholly on
  // disk before readCurve opens the file.
  std::ofstream(dir / "built-in.json") << DCPProfile::kBuiltInCurve;
  EXPECT_EQ(DCPProfile::readCurve({dir / "built-in.json"}), file);
  EXPECT_EQ(DCPProfile::adobeColorCurve(), file);
}

TEST(DCPProfileDefaultCurve, ReadCurveTakesTheFirstCandidateThatServes) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  const DCPProfile::Curve four = {{0, 0}, {0.25f, 0.2f}, {0.75f, 0.8f}, {1, 1}};
  // Each candidate has to fail by itself, so each has one defect: the unclosed array, the points
  // wrapped in an object, three points where four are the least accepted, an entry with one
  // number, a number as text, and 1e39, which is valid JSON but beyond the largest float, about
  // 3.4e38.
  const std::vector<fs::path> bad = {
      dir / "missing.json",
      dir.path(),
      write("not-json.json", "[[0, 0], [1, 1]"),
      write("object.json", R"({"points": [[0, 0], [0.25, 0.2], [0.75, 0.8], [1, 1]]})"),
      write("three.json", "[[0, 0], [0.5, 0.6], [1, 1]]"),
      write("short-entry.json", "[[0, 0], [0.25], [0.75, 0.8], [1, 1]]"),
      write("text.json", R"([[0, 0], [0.25, "0.2"], [0.75, 0.8], [1, 1]])"),
      write("not-float.json", "[[0, 0], [0.25, 1e39], [0.75, 0.8], [1, 1]]"),
  };
  for (const fs::path& candidate : bad) {
    SCOPED_TRACE(candidate.filename().string());
    EXPECT_FALSE(DCPProfile::readCurve({candidate}));
  }
  // The 9 is an extra number in an entry, which is ignored instead of spoiling the curve. The next
  // file would serve too, so the result also shows that the search stops at the first good one.
  const fs::path good = write("good.json", "[[0, 0], [0.25, 0.2, 9], [0.75, 0.8], [1, 1]]");
  const fs::path other = write("other.json", "[[0, 0], [0.1, 0.1], [0.9, 0.9], [1, 1]]");
  std::vector<fs::path> candidates = bad;
  candidates.push_back(good);
  candidates.push_back(other);
  EXPECT_EQ(DCPProfile::readCurve(candidates), four);
}

// --- Built profiles ---

TEST(DCPProfileBuilt, FromLibRawAndGeneric) {
  const DCPProfile::CamXYZ camXYZ = {{{0.7f, -0.1f, -0.1f}, {-0.4f, 1.1f, 0.3f}, {0, 0.1f, 0.6f}}};
  const Mat3 m = Mat3::rows({0.7f, -0.1f, -0.1f, -0.4f, 1.1f, 0.3f, 0, 0.1f, 0.6f});

  DCPProfile expected;
  expected.name = "Matriz LibRaw";
  // The single matrix is given as both calibrations, so blending the two gives the same matrix at
  // any temperature.
  expected.colorMatrix1 = m;
  expected.colorMatrix2 = m;
  expected.illuminant1 = 17;
  expected.illuminant2 = 21;
  EXPECT_EQ(DCPProfile::fromLibRaw(camXYZ), expected);

  expected.name = "Genérico";
  // Without a curve the generic profile differs from the LibRaw one in its name alone: it gets no
  // look table either.
  EXPECT_EQ(DCPProfile::generic(camXYZ, std::nullopt), expected);

  ASSERT_TRUE(DCPProfile::adobeColorCurve());
  // Sets a value shared by the whole process. It comes after the ASSERT, which would leave the
  // test early, and is put back to 0 at the end, which the EXPECT lines cannot skip.
  DCPProfile::setGenericBaseline(0.25f);
  expected.toneCurve = *DCPProfile::adobeColorCurve();
  expected.baselineExposureOffset = 0.25f;
  // With the curve, the look table made for it, its value axis sRGB-encoded.
  expected.lookDims = DefaultLook::kDivisions;
  // Computed from the curve assigned just above, so the order matters: with an empty curve toneLUT
  // returns no samples.
  expected.look = DefaultLook::table(expected.toneLUT(1024));
  expected.lookEncoding = 1;
  // Three floats for each of 48 × 16 × 16 = 12288 cells, 36864 in all.
  EXPECT_EQ(expected.look.size(), size_t(3 * 48 * 16 * 16));
  EXPECT_EQ(DCPProfile::generic(camXYZ), expected);
  DCPProfile::setGenericBaseline(0);
}

// --- Tone curve sampling ---

TEST(DCPProfileToneLUT, Sampling) {
  DCPProfile p;
  p.toneCurve = {{0, 0}, {1, 1}};
  const auto identity = p.toneLUT(1024);
  ASSERT_EQ(identity.size(), 1024u);
  // Samples are spaced by 1/(n - 1), so the first falls on 0 and the last exactly on 1. A straight
  // line has to come back without any rounding error.
  for (int i = 0; i < 1024; ++i) EXPECT_EQ(identity[i], float(i) / 1023) << i;

  // Held flat outside the curve's points.
  p.toneCurve = {{0.2f, 0.1f}, {0.8f, 0.9f}};
  const auto inner = p.toneLUT(1024);
  for (int i = 0; i < 1024; ++i) {
    const float x = float(i) / 1023;
    // Between the points the curve climbs 0.8 over a width of 0.6: at x = 0.5 it is 0.1 + 0.3 /
    // 0.6 × 0.8 = 0.5. The held parts are compared with no tolerance, as they are copies of an end
    // point.
    const float want = x <= 0.2f ? 0.1f : x >= 0.8f ? 0.9f : 0.1f + (x - 0.2f) / 0.6f * 0.8f;
    EXPECT_NEAR(inner[i], want, x <= 0.2f || x >= 0.8f ? 0.0f : 1e-6f) << i;
  }

  // Several segments, one of them vertical.
  p.toneCurve = {{0, 0}, {0.25f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.9f}, {1, 1}};
  // Five samples fall on 0, 0.25, 0.5, 0.75 and 1. The one on the vertical step takes its lower
  // end, 0.5, and must not divide by the step's zero width. The one at 0.75 is halfway from 0.9 to
  // 1, so 0.95.
  const std::vector<float> expected = {0, 0.5f, 0.5f, 0.95f, 1};
  EXPECT_EQ(p.toneLUT(5), expected);

  struct Case {
    DCPProfile::Curve curve;
    int n;
    std::vector<float> lut;
  };
  // No curve, or no samples asked for, gives an empty table. A single sample is the value at 0, a
  // case of its own because the spacing 1/(n - 1) would divide by zero.
  const std::vector<Case> cases = {
      {{}, 16, {}},
      {{{0.5f, 0.5f}}, 16, {}},
      {{{0, 0}, {1, 1}}, 0, {}},
      {{{0, 0}, {1, 1}}, -3, {}},
      {{{0, 0.2f}, {1, 1}}, 1, {0.2f}},
      {{{0, 0.2f}, {1, 1}}, 2, {0.2f, 1}},
  };
  for (const Case& c : cases) {
    p.toneCurve = c.curve;
    EXPECT_EQ(p.toneLUT(c.n), c.lut) << c.curve.size() << " points, n = " << c.n;
  }
}

// --- Colour maths ---

TEST(DCPProfileMaths, FixedMatrices) {
  // ProPhoto's white (D50) becomes sRGB's white (D65).
  const Vec3 white = DCPProfile::proPhotoToSRGB() * Vec3{1, 1, 1};
  for (float v : white) EXPECT_NEAR(v, 1.0f, 2e-3);
  expectMatrixNear(DCPProfile::xyzD50ToProPhoto() * DCPProfile::proPhotoToXYZD50(),
                   Mat3::identity(), 1e-5f);
  // Exact equality: the matrix has to be this very product. It reads from right to left, from
  // ProPhoto to XYZ under D50, across to D65, then to sRGB.
  expectMatrixNear(
      DCPProfile::proPhotoToSRGB(),
      DCPProfile::xyzD65ToSRGB() * DCPProfile::bradfordD50toD65() * DCPProfile::proPhotoToXYZD50(),
      0);
  EXPECT_EQ(DCPProfile::bradfordD50toD65()[2][2], 1.3299098f);
  EXPECT_EQ(&DCPProfile::proPhotoToSRGB(), &DCPProfile::proPhotoToSRGB());
}

TEST(DCPProfileMaths, IlluminantTemperatures) {
  // Codes without a temperature of their own, such as 0, 255 and -1, count as 6504 K. So does 22,
  // which gives it the same temperature as 21; the test of two equal illuminants relies on that.
  const std::vector<std::pair<int64_t, float>> cases = {
      {17, 2856}, {18, 4874}, {19, 6504}, {20, 5503},  {21, 6504},
      {22, 6504}, {23, 5003}, {0, 6504},  {255, 6504}, {-1, 6504}};
  for (auto [code, kelvin] : cases) EXPECT_EQ(DCPProfile::illuminantCCT(code), kelvin) << code;
}

TEST(DCPProfileMaths, PlanckLocus) {
  // Temperatures outside 1667 to 25000 K are held at the nearer end.
  EXPECT_EQ(DCPProfile::planckXY(1000), DCPProfile::planckXY(1667));
  EXPECT_EQ(DCPProfile::planckXY(30000), DCPProfile::planckXY(25000));
  // Standard light A is a Planckian radiator at 2856 K: (0.44757, 0.40745).
  const auto [x, y] = DCPProfile::planckXY(2856);
  EXPECT_NEAR(x, 0.44757f, 5e-4);
  EXPECT_NEAR(y, 0.40745f, 5e-4);
  // Each branch of the fit, against the locus' chromaticities.
  const std::vector<std::tuple<float, float, float>> points = {{2000, 0.5267f, 0.4133f},
                                                               {3000, 0.4369f, 0.4041f},
                                                               {5000, 0.3451f, 0.3516f},
                                                               {10000, 0.2807f, 0.2884f}};
  for (auto [kelvin, px, py] : points) {
    const auto [lx, ly] = DCPProfile::planckXY(kelvin);
    EXPECT_NEAR(lx, px, 1e-3) << kelvin;
    EXPECT_NEAR(ly, py, 1e-3) << kelvin;
  }
}

// CIE 1960 (u, v) of an XYZ.
std::pair<float, float> uvOfXYZ(const Vec3& xyz) {
  const float d = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
  return {4 * xyz[0] / d, 6 * xyz[1] / d};
}

TEST(DCPProfileMaths, WhiteOfTemperatureAndTint) {
  const auto [px, py] = DCPProfile::planckXY(5000);
  const Vec3 onLocus = DCPProfile::whiteXYZ(5000, 0);
  EXPECT_EQ(onLocus[1], 1.0f);
  // whiteXYZ gives XYZ with Y = 1; dividing by the sum X + Y + Z turns it back into the x and y
  // that planckXY returns.
  const float s = onLocus[0] + onLocus[1] + onLocus[2];
  EXPECT_NEAR(onLocus[0] / s, px, 1e-6);
  EXPECT_NEAR(onLocus[1] / s, py, 1e-6);

  const auto [u0, v0] = uvOfXYZ(onLocus);
  const auto [u1, v1] = uvOfXYZ(DCPProfile::whiteXYZ(5000, 10));
  // Ten units of tint move the white by 0.002 in (u, v), 0.0002 for each unit. A positive tint
  // goes below the locus, to a lower v, and a negative one goes the same distance to the other
  // side.
  EXPECT_NEAR(std::hypot(u1 - u0, v1 - v0), 0.002, 2e-5);
  EXPECT_LT(v1, v0);
  const auto [u2, v2] = uvOfXYZ(DCPProfile::whiteXYZ(5000, -10));
  EXPECT_GT(v2, v0);
  EXPECT_NEAR(u2 - u0, u0 - u1, 2e-5);
}

// Needs the sample file to load, so tests that call it run ZUN_REQUIRE_FIXTURES first.
DCPProfile sixD() {
  return *DCPProfile::load(zuntest::fixture("dcp/Canon_EOS_6D.dcp"));
}

// The neutral a colour matrix gives a white, green = 1.
Vec3 neutralThrough(const Mat3& cm, const Vec3& xyz) {
  const Vec3 n = cm * xyz;
  return {n[0] / n[1], 1, n[2] / n[1]};
}

void expectVecNear(const Vec3& a, const Vec3& b, float tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST(DCPProfileMaths, CalibrationWeightFollowsTheTemperature) {
  ZUN_REQUIRE_FIXTURES();
  const DCPProfile p = sixD();
  // The neutral of a temperature uses the colour matrix of the nearer calibration, held
  // beyond the calibration temperatures.
  struct Case {
    float kelvin;
    // A reference into p, which outlives the cases.
    const Mat3& cm;
  };
  const std::vector<Case> cases = {{1000, *p.colorMatrix1},
                                   {2856, *p.colorMatrix1},
                                   {6504, *p.colorMatrix2},
                                   {12000, *p.colorMatrix2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kelvin);
    expectVecNear(p.cameraNeutral(c.kelvin, 0),
                  neutralThrough(c.cm, DCPProfile::whiteXYZ(c.kelvin, 0)), 1e-5f);
  }
  // The scene's weight, found from the neutral itself.
  EXPECT_LT(p.illuminantWeight(p.cameraNeutral(2856, 0)), 0.02f);
  EXPECT_GT(p.illuminantWeight(p.cameraNeutral(6504, 0)), 0.98f);
  // At 4000 K an interpolation over 1/T gives (1/2856 - 1/4000) / (1/2856 - 1/6504), about 0.51,
  // inside these bounds. One linear in kelvin would give 1144 / 3648, about 0.31, and fail.
  const float mid = p.illuminantWeight(p.cameraNeutral(4000, 0));
  EXPECT_GT(mid, 0.4f);
  EXPECT_LT(mid, 0.62f);
}

TEST(DCPProfileMaths, IlluminantsOfTheSameTemperature) {
  DCPProfile p;
  p.colorMatrix1 = tenThousandths(kCM1);
  p.colorMatrix2 = tenThousandths(kCM2);
  // Codes 21 and 22 both mean 6504 K, so there is no span to interpolate over and a weight worked
  // out by division would divide by zero.
  p.illuminant1 = 21;
  p.illuminant2 = 22;
  // A step: the second calibration up to and including 6504 K, the first above.
  const std::vector<std::pair<float, const Mat3*>> cases = {{3000, &*p.colorMatrix2},
                                                            {6504, &*p.colorMatrix2},
                                                            {6505, &*p.colorMatrix1},
                                                            {9000, &*p.colorMatrix1}};
  for (auto [kelvin, cm] : cases) {
    SCOPED_TRACE(kelvin);
    expectVecNear(p.cameraNeutral(kelvin, 0), neutralThrough(*cm, DCPProfile::whiteXYZ(kelvin, 0)),
                  1e-6f);
  }
}

// Bradford's chromatic adaptation of XYZ from the white `from` to D50, from its published cone
// matrix.
Mat3 bradfordToD50(const Vec3& from) {
  const Mat3 cone = Mat3::rows({0.8951f, 0.2664f, -0.1614f,  //
                                -0.7502f, 1.7135f, 0.0367f,  //
                                0.0389f, -0.0685f, 1.0296f});
  const Vec3 a = cone * from, b = cone * Vec3{0.9642f, 1, 0.8249f};
  // Read from right to left: into cone responses, each scaled by the ratio of D50's response to
  // that of the old white, and back to XYZ. By construction it carries `from` exactly onto the D50
  // white used here.
  return cone.inverse() * Mat3::diag({b[0] / a[0], b[1] / a[1], b[2] / a[2]}) * cone;
}

TEST(DCPProfileMaths, LibRawProfileIgnoresTheWeight) {
  const DCPProfile p = DCPProfile::fromLibRaw({{{0.6722f, -0.0635f, -0.0963f},
                                                {-0.4287f, 1.2460f, 0.2028f},
                                                {-0.0908f, 0.2162f, 0.5668f}}});
  const Mat3& cm = *p.colorMatrix1;
  for (const Vec3& neutral : {Vec3{0.45f, 1, 0.7f}, Vec3{0.7f, 1, 0.4f}, Vec3{0.3f, 1, 0.9f}}) {
    // What the conversion must be with the one matrix, whatever blend the weight picks: the
    // scene's white carried onto D50 by Bradford's adaptation.
    const Mat3 a = cm.inverse() * Mat3::diag(neutral);
    const Mat3 expected = DCPProfile::xyzD50ToProPhoto() * bradfordToD50(a * Vec3{1, 1, 1}) * a;
    // The profile has no forward matrices, so asking for them has to fall back on the colour
    // matrices and give the same result.
    for (bool useForward : {false, true}) {
      const Mat3 m = p.cameraToProPhoto(neutral, useForward);
      expectMatrixNear(m, expected, 1e-5f);
      // White-balanced white is D50, ProPhoto's own white (the rounded constants leave its
      // blue 4e-4 short).
      expectVecNear(m * Vec3{1, 1, 1}, {1, 1, 1}, 5e-4f);
    }
  }
}

// A daylight scene through a profile of colour matrices and back out to sRGB: the working
// space's D50 is reached by the adaptation the output leaves it by, so the colours come back as
// they were. Scaling XYZ onto D50 instead let the neutrals through and moved the others by up
// to 0.07 (the blue patch towards magenta, the yellow towards green).
TEST(DCPProfileMaths, ADaylightScenesColoursComeBackOutOfTheWorkingSpace) {
  const DCPProfile::CamXYZ camXYZ{
      {{0.6257f, -0.0303f, -0.1000f}, {-0.7880f, 1.5621f, 0.2396f}, {-0.1714f, 0.1904f, 0.7046f}}};
  const DCPProfile p = DCPProfile::fromLibRaw(camXYZ);
  // What the camera records of linear sRGB under the sRGB white, over its response to white.
  const Mat3 xyzD65 = Mat3::rows({0.4124564f, 0.3575761f, 0.1804375f,  //
                                  0.2126729f, 0.7151522f, 0.0721750f,  //
                                  0.0193339f, 0.1191920f, 0.9503041f});
  Mat3 cam;
  cam.m = camXYZ;
  // From linear sRGB to XYZ and on to the camera's raw response, the opposite way to what the
  // profile does.
  const Mat3 record = cam * xyzD65;
  const Vec3 white = record * Vec3{1, 1, 1};
  const Vec3 neutral{white[0] / white[1], 1, white[2] / white[1]};
  const Mat3 through = DCPProfile::proPhotoToSRGB() * p.cameraToProPhoto(neutral, false);
  // Linear sRGB of the classic chart's sky, foliage, blue, red, green, yellow and a grey.
  const Vec3 colours[] = {{0.12f, 0.19f, 0.33f}, {0.10f, 0.15f, 0.06f}, {0.04f, 0.05f, 0.30f},
                          {0.43f, 0.04f, 0.05f}, {0.06f, 0.30f, 0.07f}, {0.78f, 0.58f, 0.02f},
                          {0.19f, 0.19f, 0.19f}};
  for (const Vec3& c : colours) {
    SCOPED_TRACE(testing::Message() << c[0] << ", " << c[1] << ", " << c[2]);
    const Vec3 recorded = record * c;
    // White balance in two steps, by white's green and then by the neutral. Since neutral[0] is
    // white[0] / white[1], red ends up as recorded[0] / white[0], and so for blue: a recorded
    // white becomes (1, 1, 1), as cameraToProPhoto expects.
    const Vec3 balanced{recorded[0] / white[1] / neutral[0], recorded[1] / white[1],
                        recorded[2] / white[1] / neutral[2]};
    expectVecNear(through * balanced, c, 1e-3f);
  }
}

TEST(DCPProfileMaths, WithoutColourMatrices) {
  DCPProfile p;
  const Vec3 neutral{0.5f, 1, 0.7f};
  EXPECT_EQ(p.illuminantWeight(neutral), 1.0f);
  EXPECT_EQ(p.cameraToProPhoto(neutral, false), Mat3::identity());
  EXPECT_EQ(p.cameraToProPhoto(neutral, true), Mat3::identity());
  // The identity stands for the matrices: the neutral is read as XYZ.
  const auto [kelvin, tint] = p.kelvinTint(DCPProfile::whiteXYZ(5000, 0));
  EXPECT_NEAR(kelvin, 5000, 15);
  EXPECT_NEAR(tint, 0, 0.5);
  // One matrix serves as both, and the weight needs both.
  p.colorMatrix2 = tenThousandths(kCM2);
  EXPECT_EQ(p.illuminantWeight(neutral), 1.0f);
}

TEST(DCPProfileMaths, ForwardMatrices) {
  DCPProfile p;
  p.colorMatrix1 = tenThousandths(kCM1);
  p.colorMatrix2 = tenThousandths(kCM2);
  p.illuminant1 = 17;
  p.illuminant2 = 23;
  p.forwardMatrix2 = tenThousandths(kFM2);
  const Vec3 neutral{0.5f, 1, 0.7f};
  // Only the second: it serves alone, whatever the weight.
  expectMatrixNear(p.cameraToProPhoto(neutral, true),
                   DCPProfile::xyzD50ToProPhoto() * *p.forwardMatrix2, 1e-6f);
  // Not asked for: the colour matrices decide.
  DCPProfile noForward = p;
  // The copy without the forward matrix can only use the colour matrices. Equal results show that
  // p left its forward matrix alone as well.
  noForward.forwardMatrix2.reset();
  EXPECT_EQ(p.cameraToProPhoto(neutral, false), noForward.cameraToProPhoto(neutral, false));

  // Both: blended with the scene's weight.
  p.forwardMatrix1 = tenThousandths(kFM1);
  const float w = p.illuminantWeight(neutral);
  // Strictly between 0 and 1, so that both matrices take part in the blend; at either end a blend
  // that ignored one of them would pass too.
  EXPECT_GT(w, 0.0f);
  EXPECT_LT(w, 1.0f);
  expectMatrixNear(
      p.cameraToProPhoto(neutral, true),
      DCPProfile::xyzD50ToProPhoto() * Mat3::blend(*p.forwardMatrix1, *p.forwardMatrix2, w), 1e-6f);
}

TEST(DCPProfileMaths, NeutralsWithoutAWhite) {
  ZUN_REQUIRE_FIXTURES();
  const DCPProfile p = sixD();
  // Neither a black nor a negative neutral has a usable chromaticity. The answer is then fixed,
  // 5000 K without tint and an even blend of the calibrations, so no NaN gets into the matrices.
  for (const Vec3& n : {Vec3{0, 0, 0}, Vec3{-1, -1, -1}}) {
    EXPECT_EQ(p.kelvinTint(n), (std::pair<float, float>{5000, 0}));
    EXPECT_EQ(p.illuminantWeight(n), 0.5f);
  }
  EXPECT_EQ(DCPProfile().kelvinTint({0, 0, 0}), (std::pair<float, float>{5000, 0}));
}

TEST(DCPProfileMaths, TemperatureAndTintRoundTrips) {
  ZUN_REQUIRE_FIXTURES();
  const DCPProfile p = sixD();
  // Covers both calibration temperatures of this profile, points between them and one beyond. The
  // 1% tolerance is about 29 K at 2856 K and 90 K at 9000 K.
  for (float kelvin : {2856.0f, 3500.0f, 5000.0f, 6504.0f, 9000.0f}) {
    for (float tint : {0.0f, 12.0f, -20.0f}) {
      SCOPED_TRACE(testing::Message() << kelvin << " K, tint " << tint);
      const Vec3 n = p.cameraNeutral(kelvin, tint);
      EXPECT_EQ(n[1], 1.0f);
      const auto [k, t] = p.kelvinTint(n);
      EXPECT_NEAR(k, kelvin, kelvin * 0.01f);
      EXPECT_NEAR(t, tint, 0.2f);
    }
  }
  // Neutrals as a Canon body reports them (the inverse of its white-balance multipliers).
  for (const Vec3& n : {Vec3{0.48f, 1, 0.66f}, Vec3{0.62f, 1, 0.45f}, Vec3{0.4f, 1, 0.8f}}) {
    const auto [k, t] = p.kelvinTint(n);
    expectVecNear(p.cameraNeutral(k, t), n, 0.01f);
  }
}

TEST(DCPProfileLoad, WhatIsNotARegularFileIsNoProfileAndNothingWaits) {
  TempDir dir;
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. A loader that simply opened whatever has the right name would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir / "Canon EOS 6D.dcp").c_str(), 0600), 0);
  EXPECT_FALSE(DCPProfile::load(dir / "Canon EOS 6D.dcp"));
  fs::create_directory(dir / "Canon EOS R.dcp");
  EXPECT_FALSE(DCPProfile::load(dir / "Canon EOS R.dcp"));
}

}  // namespace
