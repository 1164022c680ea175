/*
 * Checks how ExifReader carries the entries of a TIFF directory into a RawMeta. Each test
 * describes a directory with TiffBuilder, and apply builds it in memory, parses it and hands it to
 * applyIFD0 or applyExif. The RawMeta is passed by reference, so a test can fill fields beforehand
 * or apply a second directory to see what is kept, replaced or cleared.
 */
#include "raw/ExifReader.h"

#include <gtest/gtest.h>

#include "TiffBuilder.h"

using namespace ZunCore;
using zuntest::TiffBuilder;

namespace {

// Builds one directory with `fill`, reads it back and applies it to `meta`.
template <typename Fill>
void apply(bool exif, RawMeta& meta, Fill fill, bool le = true) {
  TiffBuilder b(le);
  auto ifd = b.addIfd();
  fill(b, ifd);
  const auto bytes = b.build();
  const Bytes data(bytes.data(), bytes.size());
  const auto tiff = TIFF::make(data, 0);
  // A classic TIFF header takes 8 bytes, so this expects the builder to put its first directory
  // directly behind it.
  const auto dir = tiff->ifd(8);
  if (exif) ExifReader::applyExif(*tiff, dir, meta);
  else ExifReader::applyIFD0(*tiff, dir, meta);
}

TEST(ExifReaderIFD0, TextTagsOnlyFromTextTypes) {
  RawMeta m;
  apply(false, m, [](TiffBuilder& b, auto ifd) {
    b.ascii(ifd, 271, "Canon");
    // The spaces on both sides must be gone from the model expected below.
    b.ascii(ifd, 272, "  Canon EOS R6  ", 7);  // UNDEFINED counts as text
    b.shorts(ifd, 274, {8});
  });
  EXPECT_EQ(m.make, "Canon");
  EXPECT_EQ(m.model, "Canon EOS R6");
  EXPECT_EQ(m.orientation, 8);

  RawMeta shorts;
  shorts.make = "kept";
  apply(false, shorts, [](TiffBuilder& b, auto ifd) {
    b.shorts(ifd, 271, {'C', 'a'});  // the same bytes as SHORT are not text
  });
  EXPECT_EQ(shorts.make, "kept");
}

TEST(ExifReaderIFD0, ImageSizeOnlyFillsAnEmptySize) {
  RawMeta m;
  apply(false, m, [](TiffBuilder& b, auto ifd) {
    b.shorts(ifd, 256, {160});
    b.longs(ifd, 257, {120});
  });
  EXPECT_EQ(m.width, 160);
  EXPECT_EQ(m.height, 120);
  // The second directory meets a size of 160 × 120 already in place, so its 999s must not get
  // through.
  apply(false, m, [](TiffBuilder& b, auto ifd) {
    b.shorts(ifd, 256, {999});
    b.shorts(ifd, 257, {999});
  });
  EXPECT_EQ(m.width, 160);
  RawMeta onlyWidth;
  // A width without a height is no size: neither is stored, and the width stays 0.
  apply(false, onlyWidth, [](TiffBuilder& b, auto ifd) { b.shorts(ifd, 256, {160}); });
  EXPECT_EQ(onlyWidth.width, 0);
}

TEST(ExifReaderIFD0, EmbeddedXmpRatingSetsAndClears) {
  auto xmp = [](const std::string& packet) {
    return [packet](TiffBuilder& b, TiffBuilder::Id ifd) {
      // Type 1 is BYTE, so the count equals the packet's length.
      b.raw(ifd, 700, 1, uint32_t(packet.size()), std::vector<uint8_t>(packet.begin(), packet.end()));
    };
  };
  RawMeta m;
  apply(false, m, xmp(R"(<rdf:Description xmp:Rating="3"/>)"));
  EXPECT_EQ(m.cameraRating, 3);
  // The rating of 3 is still set here, so an empty result proves that a packet without one clears
  // it.
  apply(false, m, xmp("<rdf:Description/>"));
  EXPECT_FALSE(m.cameraRating);
}

// The parameter is the byte order handed to apply: true builds a little-endian file, false a
// big-endian one.
class ExifReaderExif : public ::testing::TestWithParam<bool> {};

TEST_P(ExifReaderExif, MapsExposureLensAndDate) {
  RawMeta m;
  // Unlike the size in IFD0, the one in the Exif directory replaces a size already present: 160 ×
  // 120 becomes 6000 × 4000.
  m.width = 160;
  m.height = 120;
  apply(
      true, m,
      [](TiffBuilder& b, auto ifd) {
        b.rationals(ifd, 33434, {{1, 250}});
        b.rationals(ifd, 33437, {{28, 10}});
        b.shorts(ifd, 34855, {6400});
        b.ascii(ifd, 36867, "2024:03:09 17:45:02");
        b.ascii(ifd, 37521, "25");
        b.rationals(ifd, 37386, {{50, 1}});
        b.ascii(ifd, 42033, "093022004357");
        b.ascii(ifd, 42036, "RF50mm F1.2 L USM");
        b.longs(ifd, 40962, {6000});
        b.shorts(ifd, 40963, {4000});
        // The first two values are the focal range: 35/2 = 17.5 and 111/2 = 55.5.
        b.rationals(ifd, 42034, {{35, 2}, {111, 2}, {4, 1}, {4, 1}});
      },
      GetParam());
  EXPECT_EQ(m.exposureTime, 1.0 / 250);
  EXPECT_EQ(m.fNumber, 2.8);
  EXPECT_EQ(m.iso, 6400);
  EXPECT_EQ(m.dateTimeOriginal, "2024:03:09 17:45:02");
  EXPECT_EQ(m.subSec, "25");
  EXPECT_EQ(m.focalLength, 50);
  EXPECT_EQ(m.bodySerial, "093022004357");
  EXPECT_EQ(m.lensModel, "RF50mm F1.2 L USM");
  EXPECT_EQ(m.width, 6000);
  EXPECT_EQ(m.height, 4000);
  EXPECT_EQ(m.lensMinFocal, 17.5);  // as the camera gives it, decimals kept
  EXPECT_EQ(m.lensMaxFocal, 55.5);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ExifReaderExif, ::testing::Bool());

TEST(ExifReaderExif, MissingOrEmptyValuesKeepFields) {
  RawMeta m;
  m.width = 160;
  m.height = 120;
  m.bodySerial = "123";
  m.lensModel = "old";
  m.lensMinFocal = 24;
  m.lensMaxFocal = 105;
  apply(true, m, [](TiffBuilder& b, auto ifd) {
    b.ascii(ifd, 42033, "   ");               // blank serial: ignored
    b.ascii(ifd, 42036, "");                  // empty lens model: set
    b.longs(ifd, 40962, {0});                 // a zero width keeps the old size
    // This height is valid, yet it is dropped with the zero width, as the two count only as a
    // pair.
    b.longs(ifd, 40963, {4000});
    b.rationals(ifd, 42034, {{70, 1}, {200, 1}});  // a range is already known
    b.rationals(ifd, 33434, {{1, 0}});        // no usable value
  });
  EXPECT_EQ(m.bodySerial, "123");
  EXPECT_EQ(m.lensModel, "");
  EXPECT_EQ(m.width, 160);
  EXPECT_EQ(m.height, 120);
  EXPECT_EQ(m.lensMinFocal, 24);
  EXPECT_FALSE(m.exposureTime);

  RawMeta zeroRange;
  apply(true, zeroRange, [](TiffBuilder& b, auto ifd) {
    // A zero at the short end discards the whole range, the usable 105 included.
    b.rationals(ifd, 42034, {{0, 1}, {105, 1}, {4, 1}, {4, 1}});
  });
  EXPECT_FALSE(zeroRange.lensMinFocal);
  EXPECT_FALSE(zeroRange.lensMaxFocal);
}

}  // namespace
