#include "raw/RawFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "raw/LensResolver.h"
#include "support/BoxBuilder.h"
#include "support/ErrorText.h"
#include "support/Fixtures.h"
#include "support/MappedFile.h"
#include "support/TiffBuilder.h"

using namespace ZunCore;
using namespace zuntest;
namespace fs = std::filesystem;
using nlohmann::json;

namespace ZunCore {
void PrintTo(const RawFileError& e, std::ostream* os) {
  *os << e.text();
}
}  // namespace ZunCore

namespace {

// Calls f and returns the RawFileError it throws; fails the test when it throws none.
template <typename F>
std::optional<RawFileError> errorOf(F&& f) {
  try {
    f();
  } catch (const RawFileError& e) {
    return e;
  }
  ADD_FAILURE() << "no RawFileError";
  return std::nullopt;
}

void setMtime(const fs::path& file, std::time_t t) {
  const utimbuf times{t, t};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// A JPEG with the given APP1 payloads right after its start-of-image marker.
ByteVec jpegWithApp1(const std::vector<ByteVec>& app1Payloads, int width = 16, int height = 8) {
  const ByteVec plain = encodeJpeg(quadrants(width, height));
  ByteVec out = {0xFF, 0xD8};
  for (const ByteVec& p : app1Payloads) {
    out = cat({out, {0xFF, 0xE1}, be16(uint16_t(2 + p.size())), p});
  }
  out.insert(out.end(), plain.begin() + 2, plain.end());
  return out;
}

ByteVec exifPayload(const ByteVec& tiff) {
  return cat({text(std::string("Exif\0\0", 6)), tiff});
}

uint32_t crc32(const ByteVec& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

ByteVec pngChunk(const std::string& type, const ByteVec& data) {
  const ByteVec body = cat({text(type), data});
  return cat({be32(uint32_t(data.size())), body, be32(crc32(body))});
}

// The EXIF block of a camera JPEG: IFD0 with an EXIF directory behind it.
ByteVec cameraExif(bool le) {
  TiffBuilder t(le);
  const auto ifd0 = t.addIfd();
  const auto exif = t.addIfd();
  t.ascii(ifd0, 271, "Canon");
  t.ascii(ifd0, 272, "Canon EOS R6");
  t.shorts(ifd0, 274, {6});
  t.ascii(ifd0, 306, "2024:03:10 09:00:00");
  t.pointers(ifd0, 34665, {exif});
  t.shorts(exif, 34855, {3200});
  t.rationals(exif, 33434, {{1, 250}});
  t.rationals(exif, 33437, {{28, 10}});
  t.rationals(exif, 37386, {{50, 1}});
  t.ascii(exif, 42036, "RF50mm F1.2 L USM");
  t.ascii(exif, 36867, "2024:03:09 17:45:02");
  t.ascii(exif, 37521, "25");
  // Rendered files take neither of these.
  t.ascii(exif, 42033, "093022004357");
  t.rationals(exif, 42034, {{50, 1}, {50, 1}, {12, 10}, {12, 10}});
  return t.build();
}

ByteVec ifd0Only(std::optional<uint16_t> orientation, std::optional<std::string> dateTime) {
  TiffBuilder t;
  const auto ifd0 = t.addIfd();
  t.ascii(ifd0, 271, "Canon");
  if (orientation) t.shorts(ifd0, 274, {*orientation});
  if (dateTime) t.ascii(ifd0, 306, *dateTime);
  return t.build();
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(RawFileNames, ExtensionSetsAndFormat) {
  EXPECT_EQ(RawFile::extensions, (std::set<std::string>{"cr3", "cr2", "dng"}));
  EXPECT_EQ(RawFile::renderedExtensions,
            (std::set<std::string>{"jpg", "jpeg", "heic", "heif", "hif", "png", "tif", "tiff"}));
  struct Case {
    const char* name;
    bool raw;
    bool rendered;
    RawFormat format;
  };
  const Case cases[] = {
      {"IMG_1.CR3", true, false, RawFormat::cr3},
      {"img_1.cr3", true, false, RawFormat::cr3},
      {"IMG_1.Cr3", true, false, RawFormat::cr3},
      {"/photos/2024.03/IMG_2.CR2", true, false, RawFormat::cr2},
      {"IMG_3.DNG", true, false, RawFormat::dng},
      {"IMG_1.JPEG", false, true, RawFormat::jpeg},
      {"IMG_1.jpg", false, true, RawFormat::jpeg},
      {"IMG_1.HEIC", false, true, RawFormat::other},
      {"IMG_1.heif", false, true, RawFormat::other},
      {"IMG_0001.HIF", false, true, RawFormat::other},
      {"IMG_1.png", false, true, RawFormat::other},
      {"IMG_1.TIF", false, true, RawFormat::other},
      {"IMG_1.tiff", false, true, RawFormat::other},
      {"DSCF0001.RAF", false, false, RawFormat::other},
      {"IMG_1.CR3.xmp", false, false, RawFormat::other},
      {"CR3", false, false, RawFormat::other},
      {"folder.jpg/IMG_1", false, false, RawFormat::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RawFile::extensions.count(RawFile::lowerExtension(c.name)) > 0, c.raw);
    EXPECT_EQ(RawFile::isRendered(c.name), c.rendered);
    EXPECT_EQ(RawFile::format(c.name), c.format);
  }
}

TEST(RawFileErrorText, CarriesTheFileNameOnly) {
  const RawFileError unreadable = RawFileError::unreadable("/Volumes/Card/DCIM/IMG_0001.CR3");
  EXPECT_EQ(unreadable.kind(), RawFileError::Kind::unreadable);
  EXPECT_EQ(unreadable.name(), "IMG_0001.CR3");
  EXPECT_EQ(unreadable.text(), R"(unreadable("IMG_0001.CR3"))");
  EXPECT_STREQ(unreadable.what(), R"(unreadable("IMG_0001.CR3"))");

  const RawFileError unsupported = RawFileError::unsupported("DSCF0001.RAF");
  EXPECT_EQ(unsupported.text(), R"(unsupported("DSCF0001.RAF"))");
  EXPECT_FALSE(unsupported == RawFileError::unreadable("DSCF0001.RAF"));
  EXPECT_TRUE(unsupported == RawFileError::unsupported("/elsewhere/DSCF0001.RAF"));
}

// ---------------------------------------------------------------------------------------------
// Camera files

TEST(RawFileReadMeta, UnsupportedCameraFiles) {
  TempDir dir;
  writeFile(dir / "IMG_1.cr2", text("not a TIFF at all, just some bytes"));
  writeFile(dir / "IMG_2.CR3", text("....ftypheic............"));
  writeFile(dir / "IMG_3.dng", {});
  writeFile(dir / "DSCF0001.raf", text("FUJIFILMCCD-RAW "));
  // Outside the raw set the extension alone decides: even a missing file is unsupported.
  for (const char* name :
       {"IMG_1.cr2", "IMG_2.CR3", "IMG_3.dng", "DSCF0001.raf", "absent.raf", "absent.crw"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { RawFile::readMeta(dir / name); }), RawFileError::unsupported(name));
  }
}

TEST(RawFileReadMeta, MissingCameraFilePassesTheFileSystemErrorOn) {
  TempDir dir;
  for (const char* name : {"IMG_1.CR3", "IMG_1.cr2", "IMG_1.dng"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(RawFile::readMeta(dir / name), fs::filesystem_error);
  }
}

TEST(RawFileReadMeta, TheExtensionDecidesBetweenCr2AndDng) {
  // A CR2-shaped TIFF: IFD0 with its JPEG strip, IFD1 with the thumbnail.
  TiffBuilder t;
  const auto ifd0 = t.addIfd();
  const auto ifd1 = t.addIfd();
  t.chain(ifd0, ifd1);
  t.ascii(ifd0, 271, "Canon");
  t.ascii(ifd0, 272, "Canon EOS 5D Mark IV");
  t.longs(ifd0, 256, {1620});
  t.longs(ifd0, 257, {1080});
  const ByteVec jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  const auto strip = t.blob(jpeg);
  t.blobPointer(ifd0, 273, strip);
  t.longs(ifd0, 279, {uint32_t(jpeg.size())});
  t.blobPointer(ifd1, 513, strip);
  t.longs(ifd1, 514, {uint32_t(jpeg.size())});
  const ByteVec file = t.build();

  TempDir dir;
  writeFile(dir / "IMG_1.CR2", file);
  writeFile(dir / "IMG_1.dng", file);
  const RawMeta cr2 = RawFile::readMeta(dir / "IMG_1.CR2");
  const RawMeta dng = RawFile::readMeta(dir / "IMG_1.dng");
  EXPECT_EQ(cr2.format, RawFormat::cr2);
  EXPECT_EQ(dng.format, RawFormat::dng);
  EXPECT_EQ(cr2.model, "Canon EOS 5D Mark IV");
  EXPECT_EQ(dng.model, "Canon EOS 5D Mark IV");
  // Each was read as its own kind: the IFD0 strip is the full JPEG of a CR2 only.
  const JPEGLocation full{t.blobOffset(strip), int64_t(jpeg.size()), 1620, 1080};
  EXPECT_EQ(cr2.full, full);
  EXPECT_EQ(cr2.preview, full);
  EXPECT_FALSE(dng.full);
  EXPECT_FALSE(dng.preview);
}

// A card pulled or a copy rewriting the file while it is read: the bytes past the new end are
// gone from the mapping. Reading them must neither end the program (SIGBUS) nor give a
// record made of zeros.
TEST(RawFileReadMeta, FileThatShrinksWhileMappedIsUnreadable) {
  ZUN_REQUIRE_FIXTURES();
  struct Case {
    const char* fixture;
    uint64_t keep;
  };
  for (Case c : {
           Case{"raw/canon-eos-30d_IMG_5952.CR2", 0},
           Case{"raw/canon-eos-30d_IMG_5952.CR2", 4096},     // inside IFD0
           Case{"raw/canon-eos-30d_IMG_5952.CR2", 100000},   // directories kept, preview cut
           Case{"raw/canon-eos-30d_IMG_5952.CR2", 7000000},  // only raw data cut
           Case{"raw/canon-eos-6d_acr-lossy-linear.dng", 20000},
           Case{"raw-stripped/exiv2_canon-eos-r6_pruned.CR3", 20000},
           Case{"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", 5000},
       }) {
    SCOPED_TRACE(testing::Message() << c.fixture << " cut to " << c.keep);
    TempDir dir;
    const fs::path copy = dir / fs::path(c.fixture).filename();
    fs::copy_file(fixture(c.fixture), copy);
    const MappedFile mapped(copy);
    const RawMeta whole = RawFile::readMeta(mapped);
    EXPECT_EQ(whole, RawFile::readMeta(fixture(c.fixture)));
    fs::resize_file(copy, c.keep);
    EXPECT_EQ(errorOf([&] { RawFile::readMeta(mapped); }), RawFileError::unreadable(copy));
  }
}

// A FIFO (or a device) named like a photo: opening it for reading would wait for a writer
// forever and hang the import. Each entry refuses it at once.
TEST(RawFileReadMeta, NothingWaitsOnAFifo) {
  TempDir dir;
  for (const char* name : {"IMG_1.CR2", "IMG_1.CR3", "IMG_1.dng", "IMG_1.jpg", "IMG_1.heic"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    if (RawFile::isRendered(dir / name)) {
      EXPECT_EQ(errorOf([&] { RawFile::readMeta(dir / name); }), RawFileError::unreadable(name));
    } else {
      try {
        RawFile::readMeta(dir / name);
        ADD_FAILURE();
      } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(ErrorText::reason(e.code()), "no es un archivo común");
      }
    }
    EXPECT_THROW(RawFile::jpegData(dir / name, {0, 1, 0, 0}), fs::filesystem_error);
  }
}

// ---------------------------------------------------------------------------------------------
// Rendered files

TEST(RawFileRendered, JpegExifFields) {
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "II" : "MM");
    TempDir dir;
    // An XMP segment first, as editors write it: the EXIF one must still be found.
    const ByteVec xmp = text(std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
    const ByteVec jpeg = jpegWithApp1({xmp, exifPayload(cameraExif(le))}, 24, 16);
    writeFile(dir / "IMG_1.JPG", jpeg);
    const RawMeta m = RawFile::readMeta(dir / "IMG_1.JPG");

    RawMeta expected;
    expected.format = RawFormat::jpeg;
    expected.make = "Canon";
    expected.model = "Canon EOS R6";
    expected.iso = 3200;
    expected.exposureTime = 1.0 / 250;
    expected.fNumber = 28.0 / 10;
    expected.focalLength = 50;
    expected.lensModel = "RF50mm F1.2 L USM";
    expected.dateTimeOriginal = "2024:03:09 17:45:02";
    expected.subSec = "25";
    expected.width = 24;
    expected.height = 16;
    expected.orientation = 6;
    expected.preview = JPEGLocation{0, int64_t(jpeg.size()), 24, 16};
    expected.full = expected.preview;
    EXPECT_EQ(toJson(m), toJson(expected));
  }
}

TEST(RawFileRendered, FirstExifSegmentWins) {
  TiffBuilder other;
  other.ascii(other.addIfd(), 271, "Nikon");
  TempDir dir;
  writeFile(dir / "two.jpg",
            jpegWithApp1({exifPayload(cameraExif(true)), exifPayload(other.build())}));
  EXPECT_EQ(RawFile::readMeta(dir / "two.jpg").make, "Canon");
}

TEST(RawFileRendered, MirroredOrientationsReadAsUpright) {
  const std::pair<uint16_t, int64_t> cases[] = {{1, 1}, {2, 1}, {3, 3}, {4, 1}, {5, 1},
                                                {6, 6}, {7, 1}, {8, 8}, {0, 1}, {9, 1}};
  TempDir dir;
  for (auto [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    writeFile(dir / "o.jpg", jpegWithApp1({exifPayload(ifd0Only(stored, std::nullopt))}));
    EXPECT_EQ(RawFile::readMeta(dir / "o.jpg").orientation, expected);
  }
}

TEST(RawFileRendered, CaptureTimeFallsBackToDateTimeThenModificationTime) {
  ScopedTimeZone tz("<-03>3");
  TempDir dir;
  const fs::path file = dir / "d.jpeg";
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  const std::time_t mtime = 1700000000;

  writeFile(file, jpegWithApp1({exifPayload(ifd0Only(std::nullopt, "2020:01:02 03:04:05"))}));
  setMtime(file, mtime);
  EXPECT_EQ(RawFile::readMeta(file).dateTimeOriginal, "2020:01:02 03:04:05");

  writeFile(file, jpegWithApp1({exifPayload(ifd0Only(std::nullopt, std::nullopt))}));
  setMtime(file, mtime);
  EXPECT_EQ(RawFile::readMeta(file).dateTimeOriginal, "2023:11:14 19:13:20");

  writeFile(file, encodeJpeg(quadrants(8, 8)));
  setMtime(file, mtime);
  const RawMeta plain = RawFile::readMeta(file);
  EXPECT_EQ(plain.dateTimeOriginal, "2023:11:14 19:13:20");
  EXPECT_EQ(plain.make, "");
  EXPECT_EQ(plain.orientation, 1);
}

TEST(RawFileRendered, PngWithoutExif) {
  ZUN_REQUIRE_FIXTURES();
  ScopedTimeZone tz("<+09>-9");
  TempDir dir;
  const fs::path file = dir / "example.PNG";
  fs::copy_file(fixture("png/adobergb-xmp_example.png"), file);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  setMtime(file, 1700000000);
  const RawMeta m = RawFile::readMeta(file);

  RawMeta expected;
  expected.format = RawFormat::jpeg;
  expected.dateTimeOriginal = "2023:11:15 07:13:20";
  expected.width = 100;
  expected.height = 67;
  expected.preview = JPEGLocation{0, 17862, 100, 67};
  expected.full = expected.preview;
  EXPECT_EQ(toJson(m), toJson(expected));
}

TEST(RawFileRendered, PngExifChunk) {
  ZUN_REQUIRE_FIXTURES();
  const ByteVec png = readFile(fixture("png/adobergb-xmp_example.png"));
  ASSERT_GT(png.size(), 33u);
  // eXIf goes before the image data; right after IHDR (8 + 25 bytes) is always allowed.
  const ByteVec exif = cameraExif(false);
  const ByteVec withExif = cat({ByteVec(png.begin(), png.begin() + 33), pngChunk("eXIf", exif),
                                ByteVec(png.begin() + 33, png.end())});
  TempDir dir;
  writeFile(dir / "e.png", withExif);
  const RawMeta m = RawFile::readMeta(dir / "e.png");
  EXPECT_EQ(m.make, "Canon");
  EXPECT_EQ(m.iso, 3200);
  EXPECT_EQ(m.dateTimeOriginal, "2024:03:09 17:45:02");
  EXPECT_EQ(m.orientation, 6);
  EXPECT_EQ(m.width, 100);
  EXPECT_EQ(m.full, (JPEGLocation{0, int64_t(withExif.size()), 100, 67}));
}

// Sets the orientation entry of the first EXIF block (big-endian, as Apple writes it) in place.
void patchOrientation(ByteVec& file, uint16_t orientation) {
  const ByteVec header = text(std::string("Exif\0\0MM\0*", 10));
  auto it = std::search(file.begin(), file.end(), header.begin(), header.end());
  ASSERT_NE(it, file.end());
  const size_t tiff = size_t(it - file.begin()) + 6;
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | file.at(at + i);
    return v;
  };
  const size_t ifd0 = tiff + be(tiff + 4, 4);
  for (uint32_t i = 0; i < be(ifd0, 2); ++i) {
    const size_t entry = ifd0 + 2 + 12 * i;
    if (be(entry, 2) != 274) continue;
    file.at(entry + 8) = uint8_t(orientation >> 8);
    file.at(entry + 9) = uint8_t(orientation);
    return;
  }
  FAIL() << "no orientation entry";
}

TEST(RawFileRendered, HeicOrientationIsAlreadyApplied) {
  ZUN_REQUIRE_FIXTURES();
  // libheif hands out upright pixels, so the EXIF orientation must not turn them again.
  ByteVec heic = readFile(fixture("heif/iphone-xr_IMG_3578.heic"));
  ASSERT_NO_FATAL_FAILURE(patchOrientation(heic, 6));
  TempDir dir;
  writeFile(dir / "IMG_3578.HEIC", heic);
  const RawMeta m = RawFile::readMeta(dir / "IMG_3578.HEIC");
  EXPECT_EQ(m.make, "Apple");
  EXPECT_EQ(m.orientation, 1);
  EXPECT_EQ(m.width, 4032);
  EXPECT_EQ(m.height, 3024);
}

TEST(RawFileRendered, UnreadableFiles) {
  const ByteVec pngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const ByteVec jpeg = encodeJpeg(quadrants(8, 8));
  TiffBuilder noSize;
  noSize.ascii(noSize.addIfd(), 271, "Canon");
  struct Case {
    const char* name;
    std::optional<ByteVec> bytes;  // absent: no file at all
  };
  const std::vector<Case> cases = {
      {"missing.jpg", std::nullopt},
      {"empty.jpg", ByteVec{}},
      {"text.jpg", text("this is not an image")},
      {"only-soi.jpg", ByteVec{0xFF, 0xD8}},
      {"truncated.jpg", ByteVec(jpeg.begin(), jpeg.begin() + 20)},
      {"png.jpg", cat({pngSignature, pngChunk("IEND", {})})},
      {"ihdr-cut-short.png", cat({pngSignature, be32(13), text("IHDR"), be32(100)})},
      {"zero-width.png",
       cat({pngSignature, pngChunk("IHDR", cat({be32(0), be32(10), {8, 2, 0, 0, 0}}))})},
      {"no-size.tif", noSize.build()},
      {"garbage.heic", cat({be32(24), text("ftypheic"), ByteVec(12, 0)})},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) writeFile(dir / c.name, *c.bytes);
    EXPECT_EQ(errorOf([&] { RawFile::readMeta(dir / c.name); }), RawFileError::unreadable(c.name));
  }
  // A folder named like a photo.
  fs::create_directory(dir / "folder.jpg");
  EXPECT_EQ(errorOf([&] { RawFile::readMeta(dir / "folder.jpg"); }),
            RawFileError::unreadable("folder.jpg"));
}

// ---------------------------------------------------------------------------------------------
// Embedded JPEG bytes

TEST(RawFileJpegData, ExactRangeOrUnreadable) {
  TempDir dir;
  const fs::path file = dir / "IMG_1.CR3";
  ByteVec bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
  writeFile(file, bytes);

  EXPECT_EQ(RawFile::jpegData(file, {10, 20, 0, 0}),
            ByteVec(bytes.begin() + 10, bytes.begin() + 30));
  EXPECT_EQ(RawFile::jpegData(file, {0, 100, 0, 0}), bytes);
  EXPECT_EQ(RawFile::jpegData(file, {99, 1, 0, 0}), ByteVec{bytes[99]});

  const JPEGLocation bad[] = {
      {90, 11, 0, 0},       {100, 1, 0, 0},       {101, 1, 0, 0},
      {-1, 10, 0, 0},       {10, -1, 0, 0},       {INT64_MAX, 1, 0, 0},
      {1, INT64_MAX, 0, 0}, {INT64_MIN, 1, 0, 0}, {50, 0, 0, 0},
  };
  for (const JPEGLocation& at : bad) {
    SCOPED_TRACE(testing::Message() << at.offset << " + " << at.size);
    EXPECT_EQ(errorOf([&] { RawFile::jpegData(file, at); }), RawFileError::unreadable("IMG_1.CR3"));
  }
  EXPECT_THROW(RawFile::jpegData(dir / "absent.CR3", {0, 1, 0, 0}), fs::filesystem_error);
}

// A CR2 whose full-size JPEG strip claims `claimed` bytes, in a file (sparse past its header)
// long enough to hold them: the record is in range, only its length is not what a camera
// writes.
void writeCr2Claiming(const fs::path& file, uint32_t claimed) {
  TiffBuilder b;
  const auto ifd0 = b.addIfd();
  b.ascii(ifd0, 271, "Canon");
  b.ascii(ifd0, 272, "Canon EOS 5D Mark IV");
  ByteVec strip(64, 0x55);
  strip[0] = 0xFF;
  strip[1] = 0xD8;
  const auto jpeg = b.blob(strip);
  b.blobPointer(ifd0, 273, jpeg);
  b.longs(ifd0, 279, {claimed});
  writeFile(file, b.build());
  fs::resize_file(file, uint64_t(b.blobOffset(jpeg)) + claimed);
}

// Reading a record's JPEG allocates its whole length: a length beyond what a camera writes is
// refused with the file system's "too large" before anything is allocated, however large the
// file really is.
TEST(RawFileJpegData, ALengthBeyondWhatACameraWritesIsRefusedUnread) {
  TempDir dir;
  const uint32_t lengths[] = {uint32_t(RawFile::kMaxEmbeddedJPEGBytes) + 1, uint32_t(3) << 30};
  for (const uint32_t length : lengths) {
    SCOPED_TRACE(length);
    const fs::path file = dir / ("IMG_" + std::to_string(length) + ".CR2");
    writeCr2Claiming(file, length);
    const RawMeta meta = RawFile::readMeta(file);
    ASSERT_TRUE(meta.preview);
    EXPECT_EQ(meta.preview->size, int64_t(length));
    try {
      RawFile::jpegData(file, *meta.preview);
      ADD_FAILURE() << "read";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::errc::file_too_large);
      EXPECT_EQ(ErrorText::describe(e), "«" + file.string() + "»: es demasiado grande");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Real files

// The JSON form for comparison, with measured values cut to 9 significant digits so that a
// stored rational and its decimal spelling compare equal.
json comparable(json j) {
  for (const char* key : {"exposureTime", "fNumber", "focalLength"}) {
    if (!j.contains(key)) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", j[key].get<double>());
    j[key] = std::strtod(buf, nullptr);
  }
  return j;
}

json location(int64_t offset, int64_t size, int64_t width, int64_t height) {
  return {{"offset", offset}, {"size", size}, {"width", width}, {"height", height}};
}

// AF areas of one size at the given top-left corners, one of them in focus.
json afJson(int64_t W, int64_t H, double w, double h,
            const std::vector<std::pair<double, double>>& corners, size_t inFocus) {
  json points = json::array();
  for (size_t i = 0; i < corners.size(); ++i) {
    points.push_back({{"x", corners[i].first},
                      {"y", corners[i].second},
                      {"w", w},
                      {"h", h},
                      {"inFocus", i == inFocus}});
  }
  return {{"imageWidth", W}, {"imageHeight", H}, {"points", points}};
}

// A rendered file's preview and full image: the whole file.
json whole(const char* path, int64_t width, int64_t height) {
  const json all = location(0, int64_t(fs::file_size(fixture(path))), width, height);
  return {{"preview", all}, {"full", all}};
}

// A Canon camera JPEG carries the maker note of its RAW files: the 20D's names no lens type,
// but its focal range, serial and AF points are there, as exiftool reads them; a lens that
// reports its range is named by it, not taken for a manual one.
TEST(RawFileFixtures, ACanonJpegReadsItsMakerNote) {
  ZUN_REQUIRE_FIXTURES();
  const RawMeta m = RawFile::readMeta(fixture("jpeg/canon-eos-20d_downscaled.jpg"));
  EXPECT_EQ(LensResolver::name(m), "Lente 28-135 mm");
  EXPECT_EQ(m.bodySerial, "1731000068");
  ASSERT_TRUE(m.af);
  ASSERT_EQ(m.af->points.size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(m.af->points[i].inFocus, i == 4) << i;
}

// The SX60 names no lens and no type either: its own zoom reports 3.8 to 247 mm (380 and 24700
// in hundredths of a millimetre), and is named by that range as it gives it.
TEST(RawFileFixtures, ACompactsBuiltInZoomIsNamedAsSuch) {
  ZUN_REQUIRE_FIXTURES();
  const RawMeta m = RawFile::readMeta(fixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg"));
  EXPECT_EQ(m.lensMinFocal, 3.8);
  EXPECT_EQ(m.lensMaxFocal, 247);
  EXPECT_EQ(LensResolver::name(m), "Lente integrada 3,8-247 mm");
}

TEST(RawFileFixtures, EveryReadableSample) {
  ZUN_REQUIRE_FIXTURES();
  // Each record lists the fields that differ from the empty record.
  const std::vector<std::pair<const char*, json>> cases = {
      {"raw/canon-eos-30d_IMG_5952.CR2",
       {{"format", "cr2"},
        {"make", "Canon"},
        {"model", "Canon EOS 30D"},
        {"bodySerial", "1530910263"},
        {"iso", 640},
        {"exposureTime", 0.0025},
        {"fNumber", 22},
        {"focalLength", 22},
        // The 30D names its lens only in maker-note tag 0x95, and its lens type is 65535.
        {"lensModel", "EF-S18-55mm f/3.5-5.6"},
        {"lensMinFocal", 18},
        {"lensMaxFocal", 55},
        {"dateTimeOriginal", "2009:07:21 13:03:20"},
        {"width", 3504},
        {"height", 2336},
        // Its AF points are in the older record (tag 0x12). exiftool: 9 areas of 78 × 78 in
        // a 3504 × 2336 AF image, x 8 -555 571 -931 8 947 -555 571 8, y (up) 504 270 270 4 4
        // 4 -262 -262 -496, in focus: point 4. As top-left corners with y down:
        {"af", afJson(3504, 2336, 78, 78,
                      {{1721, 625},
                       {1158, 859},
                       {2284, 859},
                       {782, 1125},
                       {1721, 1125},
                       {2660, 1125},
                       {1158, 1391},
                       {2284, 1391},
                       {1721, 1625}},
                      4)},
        {"thumb", location(76800, 6555, 0, 0)},
        {"preview", location(83355, 373174, 1728, 1152)},
        {"full", location(83355, 373174, 1728, 1152)}}},
      {"raw/canon-eos-6d_acr-lossy-linear.dng",
       {{"format", "dng"},
        {"make", "Canon"},
        {"model", "Canon EOS 6D"},
        {"bodySerial", "033024001432"},
        {"iso", 1000},
        {"exposureTime", 1.0 / 60},
        {"fNumber", 5.6},
        {"focalLength", 65},
        {"lensModel", "EF24-105mm f/4L IS USM"},
        {"lensMinFocal", 24},
        {"lensMaxFocal", 105},
        {"dateTimeOriginal", "2019:06:06 07:29:51"},
        {"subSec", "00"},
        {"width", 1224},
        {"height", 816},
        // IFD0's 256x171 thumbnail is a strip, not a JPEGInterchangeFormat: no thumb.
        {"preview", location(145584, 57901, 1024, 683)}}},
      {"raw-stripped/exiv2_canon-eos-r6_pruned.CR3",
       {{"format", "cr3"},
        {"make", "Canon"},
        {"model", "Canon EOS R6"},
        {"bodySerial", "093022004357"},
        {"iso", 100},
        {"exposureTime", 0.25},
        {"fNumber", 25},
        {"focalLength", 200},
        {"lensModel", "RF70-200mm F2.8 L IS USM"},
        {"lensType", 61182},
        {"lensMinFocal", 70},
        {"lensMaxFocal", 200},
        {"dateTimeOriginal", "2021:05:12 12:21:21"},
        {"subSec", "92"},
        {"width", 3408},
        {"height", 2272},
        {"cameraRating", 0},
        {"af", {{"imageWidth", 3408}, {"imageHeight", 2272}, {"points", json::array()}}},
        {"thumb", location(18288, 16005, 160, 120)},
        {"preview", location(102176, 389450, 1620, 1080)},
        // The track table names a full-size JPEG at 492032 whose bytes were pruned away.
        {"cRaw", true}}},
      // The stripped samples replace their embedded images with short texts, which are no
      // JPEGs; their DNG maker note sits in DNGPrivateData, which is not read.
      {"raw-stripped/exiftool_canon-eos-350d_CanonRaw.cr2",
       {{"format", "cr2"},
        {"make", "Canon"},
        {"model", "Canon EOS 350D DIGITAL"},
        {"bodySerial", "0123456789"},
        {"iso", 400},
        {"exposureTime", 1.0 / 15},
        {"fNumber", 8},
        {"focalLength", 55},
        {"lensMinFocal", 18},
        {"lensMaxFocal", 55},
        {"dateTimeOriginal", "2005:08:03 18:59:18"},
        {"width", 3456},
        {"height", 2304},
        // exiftool: 7 areas of 189 × 188 in 3456 × 2304, x 0 -1237 -742 0 742 1237 0,
        // y (up) -617 0 0 0 0 0 617, in focus: point 3.
        {"af", afJson(3456, 2304, 189, 188,
                      {{1633.5, 1675},
                       {396.5, 1058},
                       {891.5, 1058},
                       {1633.5, 1058},
                       {2375.5, 1058},
                       {2870.5, 1058},
                       {1633.5, 441}},
                      3)},
        {"thumb", location(8620, 28, 0, 0)}}},
      {"raw-stripped/exiftool_canon-eos-350d_DNG.dng",
       {{"format", "dng"},
        {"make", "Canon"},
        {"model", "Canon EOS 350D DIGITAL"},
        {"iso", 400},
        {"exposureTime", 1.0 / 15},
        {"fNumber", 8},
        {"focalLength", 55},
        {"dateTimeOriginal", "2005:08:03 18:59:18"},
        {"width", 3516},
        {"height", 2328}}},
      {"raw-stripped/exiv2_iphone12pro_proraw_IMG_1361.dng",
       {{"format", "dng"},
        {"make", "Apple"},
        {"model", "iPhone 12 Pro"},
        {"iso", 32},
        {"exposureTime", 0.0001799856012},
        {"fNumber", 1.6},
        {"focalLength", 4.2},
        {"lensModel", "iPhone 12 Pro back triple camera 4.2mm f/1.6"},
        {"lensMinFocal", 807365.0 / 524263},  // LensSpecification 807365/524263 (1.54) to 6
        {"lensMaxFocal", 6},
        {"dateTimeOriginal", "2020:12:29 14:24:45"},
        {"subSec", "700"},
        {"width", 4032},
        {"height", 3024},
        {"orientation", 6}}},
      // Cut after 100000 bytes: IFD0 and the sub-directories survive, EXIF does not. The
      // wide preview they name (28672 + 2615738 bytes) is not in the file; the 160 × 120 one
      // is, whole.
      {"raw-stripped/filetype_leica-m10_truncated-100000.dng",
       {{"format", "dng"},
        {"make", "Leica Camera AG"},
        {"model", "LEICA M10"},
        {"width", 5984},
        {"height", 3992},
        {"orientation", 6},
        {"preview", location(14336, 14282, 160, 120)}}},
      // Camera JPEGs keep the maker note of the RAW files: the 20D's AF frame is the 30D's,
      // with the same point in focus (exiftool).
      {"jpeg/canon-eos-20d_downscaled.jpg",
       {{"format", "jpeg"},
        {"make", "Canon"},
        {"model", "Canon EOS 20D"},
        {"bodySerial", "1731000068"},
        {"iso", 100},
        {"exposureTime", 1.0 / 60},
        {"fNumber", 5.6},
        {"focalLength", 95},
        {"lensMinFocal", 28},
        {"lensMaxFocal", 135},
        {"dateTimeOriginal", "2006:08:02 21:53:01"},
        {"width", 150},
        {"height", 91},
        {"af", afJson(3504, 2336, 78, 78,
                      {{1721, 625},
                       {1158, 859},
                       {2284, 859},
                       {782, 1125},
                       {1721, 1125},
                       {2660, 1125},
                       {1158, 1391},
                       {2284, 1391},
                       {1721, 1625}},
                      4)}}},
      // Its maker note was moved 128 bytes by the program that made the HDR, and its footer
      // says from where (exiftool: "Adjusted MakerNotes base by -128"); its focal range is
      // 3.8 to 247 mm. Its AF points are in a record not read (AFInfo3).
      {"jpeg/canon-powershot-sx60hs_hdr_NO.jpg",
       {{"format", "jpeg"},
        {"make", "Canon"},
        {"model", "Canon PowerShot SX60 HS"},
        {"iso", 800},
        {"exposureTime", 1.0 / 60},
        {"fNumber", 5.6},
        {"focalLength", 57.01900238},
        {"lensMinFocal", 3.8},
        {"lensMaxFocal", 247},
        {"dateTimeOriginal", "2015:02:09 22:47:44"},
        {"width", 2048},
        {"height", 1536},
        {"orientation", 6}}},
      {"heif/iphone-xr_IMG_3578.heic",
       {{"format", "jpeg"},
        {"make", "Apple"},
        {"model", "iPhone XR"},
        {"iso", 320},
        {"exposureTime", 1.0 / 60},
        {"fNumber", 1.8},
        {"focalLength", 4.25},
        {"lensModel", "iPhone XR back camera 4.25mm f/1.8"},
        {"dateTimeOriginal", "2020:04:17 10:03:40"},
        {"subSec", "031"},
        {"width", 4032},
        {"height", 3024}}},
      // No EXIF: the capture time is the file's modification time, filled in below.
      {"png/adobergb-xmp_example.png", {{"format", "jpeg"}, {"width", 100}, {"height", 67}}},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif",
       {{"format", "jpeg"},
        {"make", "Canon"},
        {"model", "Canon EOS 6D"},
        {"iso", 100},
        {"exposureTime", 0.004},
        {"fNumber", 8},
        {"focalLength", 24},
        {"lensModel", "EF24-105mm f/4L IS USM"},
        {"dateTimeOriginal", "2015:11:20 05:20:30"},
        {"subSec", "00"},
        {"width", 100},
        {"height", 67}}},
  };

  for (const auto& [path, fields] : cases) {
    SCOPED_TRACE(path);
    json expected = toJson(RawMeta());
    expected.update(fields);
    if (expected["format"] == "jpeg") {
      expected.update(whole(path, expected["width"], expected["height"]));
      if (expected["dateTimeOriginal"] == "") {
        struct stat st {};
        ASSERT_EQ(::stat(fixture(path).c_str(), &st), 0);
        std::tm tm{};
        localtime_r(&st.st_mtime, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
        expected["dateTimeOriginal"] = buf;
      }
    }
    RawMeta m;
    ASSERT_NO_THROW(m = RawFile::readMeta(fixture(path)));
    EXPECT_EQ(comparable(toJson(m)), comparable(expected));
  }

  // Every sample in the folders is covered above, except the CIFF one nobody reads.
  size_t photos = 0;
  for (const char* folder : {"raw", "raw-stripped", "jpeg", "heif", "png", "tiff"}) {
    for (const auto& entry : fs::directory_iterator(fixture(folder))) {
      if (RawFile::lowerExtension(entry.path()) == "crw") {
        EXPECT_EQ(errorOf([&] { RawFile::readMeta(entry.path()); }),
                  RawFileError::unsupported(entry.path()));
        continue;
      }
      ++photos;
    }
  }
  EXPECT_EQ(photos, cases.size());
}

// The readers' checks, chosen by the bytes, on the real samples: the whole ones pass, and so
// does a pruned CR3 (its box tree is whole; its pictures' bytes are simply not there); the
// cut, stripped and hostile ones fail.
TEST(RawFileIntact, RealFiles) {
  ZUN_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    bool intact;
  };
  for (const Case& c : {
           Case{"raw/canon-eos-30d_IMG_5952.CR2", true},
           Case{"raw/canon-eos-6d_acr-lossy-linear.dng", true},
           Case{"raw-stripped/exiv2_canon-eos-r6_pruned.CR3", true},
           Case{"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", true},
           Case{"raw-stripped/exiv2_iphone12pro_proraw_IMG_1361.dng", false},
           Case{"raw-stripped/filetype_leica-m10_truncated-100000.dng", false},
           Case{"hostile/raw/libraw-spin_cr3-box-size-zero.cr3", false},
           Case{"hostile/raw/libraw-spin_lossy-dng-mutated.dng", false},
       }) {
    const std::vector<uint8_t> bytes = readFile(fixture(c.file));
    EXPECT_EQ(RawFile::intact(Bytes(bytes.data(), bytes.size())), c.intact) << c.file;
  }
}

}  // namespace
