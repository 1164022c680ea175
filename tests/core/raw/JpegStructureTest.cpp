#include "raw/JpegStructure.h"

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScannedJpeg.h"

using namespace ZunCore;

namespace {

// A baseline JPEG of a noisy 32 × 24 picture as libjpeg writes it (4:2:0, the standard
// Huffman tables): its coded data stuffs a zero after every 0xFF, and with `restarts` it holds
// a restart marker after every unit.
std::vector<uint8_t> noisyJpeg(bool restarts) {
  cv::Mat image(24, 32, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  std::vector<int> params{cv::IMWRITE_JPEG_QUALITY, 95};
  if (restarts) params.insert(params.end(), {cv::IMWRITE_JPEG_RST_INTERVAL, 1});
  std::vector<uint8_t> out;
  if (!cv::imencode(".jpg", image, out, params)) throw std::runtime_error("no JPEG encoder");
  return out;
}

// Where the first segment of `marker` among the headers starts (its 0xFF).
size_t segmentOf(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  size_t at = 2;
  while (at + 3 < jpeg.size() && jpeg[at] == 0xFF) {
    if (jpeg[at + 1] == marker) return at;
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  throw std::logic_error("no segment " + std::to_string(marker));
}

constexpr uint8_t kSOF0 = 0xC0, kDHT = 0xC4, kSOS = 0xDA, kDQT = 0xDB, kDRI = 0xDD, kAPP0 = 0xE0;

TEST(JpegStructure, WhatLibjpegReadsWithoutAnErrorAndWhatItStopsOn) {
  using Change = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* what;
    bool restarts;
    Change change;
    bool wellFormed;
  };
  const auto at = [](uint8_t marker, size_t offset, std::vector<uint8_t> bytes) -> Change {
    return [=](std::vector<uint8_t>& j) {
      const size_t s = segmentOf(j, marker) + offset;
      std::copy(bytes.begin(), bytes.end(), j.begin() + ptrdiff_t(s));
    };
  };
  const std::vector<Case> cases = {
      {"as written", false, [](auto&) {}, true},
      {"with restart markers", true, [](auto&) {}, true},
      {"bytes after the end", false,
       [](auto& j) {
         j.insert(j.end(), {0, 0, 0});
       },
       true},
      {"a comment first", false,
       [](auto& j) {
         j.insert(j.begin() + 2, {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'});
       },
       true},
      // The damage of a lossy DNG's tile that LibRaw leaked over: a table's length and its
      // first bytes overwritten.
      {"a quantisation table's length overwritten", false, at(kDQT, 4, {0xFF, 0xFF, 0xFF, 0xFF}),
       false},
      {"no start marker", false, [](auto& j) { j[1] = 0xD9; }, false},
      {"cut before its end marker", false, [](auto& j) { j.resize(j.size() - 2); }, false},
      {"cut inside the frame header", false, [](auto& j) { j.resize(segmentOf(j, kSOF0) + 6); },
       false},
      {"an end marker before any scan", false,
       [](auto& j) {
         j.resize(segmentOf(j, kSOF0));
         j.insert(j.end(), {0xFF, 0xD9});
       },
       false},
      {"12-bit samples", false, at(kSOF0, 4, {12}), false},
      {"no rows", false, at(kSOF0, 5, {0, 0}), false},
      {"a sampling factor of 0", false, at(kSOF0, 11, {0x01}), false},
      {"sampling factors of 2 and 3 across", false, at(kSOF0, 14, {0x31}), false},
      {"a progressive frame", false, at(kSOF0, 1, {0xC2}), false},
      {"a lossless frame", false, at(kSOF0, 1, {0xC3}), false},
      {"two one-bit codes, one of them all ones", false, at(kDHT, 5, {2, 1, 3}), false},
      {"a Huffman table numbered 4", false, at(kDHT, 4, {0x04}), false},
      {"a DC value of 16", false, at(kDHT, 21, {16}), false},
      {"a scan of a component the frame lacks", false, at(kSOS, 5, {9}), false},
      {"a scan with a table never defined", false, at(kSOS, 6, {0x03}), false},
      {"a marker libjpeg does not know", false, at(kAPP0, 1, {0xF0}), false},
      {"a restart interval of three bytes", true, at(kDRI, 3, {5}), false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> jpeg = noisyJpeg(c.restarts);
    c.change(jpeg);
    const auto frame = JpegStructure::wellFormed(jpeg);
    EXPECT_EQ(frame.has_value(), c.wellFormed) << c.what;
    if (frame) {
      EXPECT_EQ(*frame, (JpegStructure::Frame{32, 24, 3})) << c.what;
    }
  }
}

// A sequential frame's components come in one scan or in several. libjpeg stops on a scan
// that lists them out of the frame's order, and on any scan after one that carried them all;
// a component coded twice would be decoded twice. In several scans libjpeg holds every
// component's coefficients before its first row: 128 bytes a block of 8 × 8, each component
// rounded up to whole blocks (a 16 × 16 frame's are 2 × 2 blocks, a 100 × 60 one's 13 × 8).
TEST(JpegStructure, ScansAsLibjpegReadsThem) {
  struct Case {
    const char* what;
    int width, height;
    std::vector<std::vector<int>> scans;
    std::optional<int64_t> wholeFrameBytes;  // none: not well formed
  };
  const std::vector<Case> cases = {
      {"one scan of all three", 16, 16, {{0, 1, 2}}, 0},
      {"a scan for each", 16, 16, {{0}, {1}, {2}}, 3 * 4 * 128},
      {"a scan for each, the last first", 16, 16, {{2}, {1}, {0}}, 3 * 4 * 128},
      {"two, then the third", 16, 16, {{0, 1}, {2}}, 3 * 4 * 128},
      {"the third never coded", 16, 16, {{0}, {1}}, 3 * 4 * 128},
      {"a scan for each of 100 × 60", 100, 60, {{0}, {1}, {2}}, 3 * 13 * 8 * 128},
      {"a scan for each of 16,000 × 16,000",
       16000,
       16000,
       {{0}, {1}, {2}},
       int64_t(3) * 2000 * 2000 * 128},
      {"the first two the other way round", 16, 16, {{1, 0, 2}}, std::nullopt},
      {"the last two the other way round", 16, 16, {{0, 2, 1}}, std::nullopt},
      {"a scan after one of all three", 16, 16, {{0, 1, 2}, {0}}, std::nullopt},
      {"a component in two scans", 16, 16, {{0}, {1}, {2}, {1}}, std::nullopt},
      {"a component twice in one scan", 16, 16, {{0, 0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto frame = JpegStructure::wellFormed(zuntest::scannedJpeg(c.width, c.height, c.scans));
    EXPECT_EQ(frame.has_value(), c.wholeFrameBytes.has_value()) << c.what;
    if (frame && c.wholeFrameBytes) {
      EXPECT_EQ(*frame, (JpegStructure::Frame{c.width, c.height, 3, *c.wholeFrameBytes})) << c.what;
    }
  }
}

// The table of the cases above is the one libjpeg writes: the changes land where they mean to.
TEST(JpegStructure, TheWrittenStreamIsTheOneTheCasesChange) {
  const std::vector<uint8_t> jpeg = noisyJpeg(false);
  const size_t dht = segmentOf(jpeg, kDHT), sof = segmentOf(jpeg, kSOF0);
  // The luminance DC table first: one code of two bits, five of three.
  EXPECT_EQ(
      std::vector<uint8_t>(jpeg.begin() + ptrdiff_t(dht + 4), jpeg.begin() + ptrdiff_t(dht + 8)),
      (std::vector<uint8_t>{0x00, 0, 1, 5}));
  // Three components, the first sampled 2 × 2, the second 1 × 1.
  EXPECT_EQ(jpeg[sof + 9], 3);
  EXPECT_EQ(jpeg[sof + 11], 0x22);
  EXPECT_EQ(jpeg[sof + 14], 0x11);
  // Coded data with stuffed zeros.
  const size_t sos = segmentOf(jpeg, kSOS);
  bool stuffed = false;
  for (size_t i = sos + 14; i + 1 < jpeg.size(); ++i) {
    stuffed |= jpeg[i] == 0xFF && jpeg[i + 1] == 0;
  }
  EXPECT_TRUE(stuffed);
}

}  // namespace
