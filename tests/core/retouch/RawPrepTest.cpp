#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Fixtures.h"
#include "RetouchTestSupport.h"
#include "raw/RawDecoder.h"
#include "retouch/RawPrep.h"
#include "support/InputFile.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

Edit withSpots(std::vector<RetouchSpot> spots, bool noiseAI = false, double grain = 30) {
  Edit edit;
  edit.retouch = std::move(spots);
  edit.noiseAI = noiseAI;
  edit.noiseGrain = grain;
  return edit;
}

size_t countFiles(const fs::path& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

// The suffix the cache gives patches of the fill this installation makes.
std::string methodSuffix() {
  return Retouch::available() ? "" : "-c";
}

// Where the patch of `spot` on the undenoised mosaic of `photo` is kept.
fs::path patchOf(const fs::path& photo, const RetouchSpot& spot) {
  return RawPrep::cacheFolder(photo) /
         (spot.id.text() + "-" + RawPrep::photoKey(photo) + "-raw" + methodSuffix() + ".u16");
}

}  // namespace

TEST(RawPrep, TheSettingsDecideWhetherAndUnderWhichTagToPrepare) {
  EXPECT_FALSE(RawPrep::needed(Edit{}));
  EXPECT_TRUE(RawPrep::needed(withSpots({}, true)));
  EXPECT_TRUE(RawPrep::needed(withSpots({RetouchSpot({{0.5, 0.5}}, 0.01)})));

  struct Case {
    bool denoised;
    double grain;
    const char* tag;
  };
  for (const Case& c : {Case{false, 30, "raw"}, Case{true, 25, "ai25"}, Case{true, 0, "ai0"},
                        Case{true, 25.9, "ai25"}, Case{true, 100, "ai100"}}) {
    EXPECT_EQ(RawPrep::tagFor(c.denoised, c.grain), c.tag) << c.denoised << " " << c.grain;
  }
}

TEST(RawPrep, WhereTheDenoiseDoesNotRunTheSpotsAreFilledOnTheDecodedMosaic) {
  zuntest::TempDir dir;
  const fs::path photo = dir / "IMG_1.CR2";
  auto decoded = zuntest::spotMosaic(400, 300, zuntest::flatGrey);
  auto rendered = zuntest::spotMosaic(400, 300, zuntest::flatGrey);
  rendered->isRendered = true;
  for (const auto& raw : {decoded, rendered}) {
    // Without spots the image itself comes back, denoise asked for or not.
    EXPECT_EQ(RawPrep::prepare(raw, withSpots({}, true), 3200, photo), raw);
    EXPECT_EQ(RawPrep::prepare(raw, withSpots({}), 3200, photo), raw);

    const RetouchSpot spot({{0.5, 0.5}}, 0.02);
    RawPrep::Report report;
    const auto prepared =
        RawPrep::prepare(raw, withSpots({spot}, true, 25), 3200, photo, {}, &report);
    ASSERT_TRUE(prepared);
    EXPECT_NE(prepared, raw);
    EXPECT_EQ(prepared->isRendered, raw->isRendered);
    EXPECT_FALSE(report.denoised);
    EXPECT_EQ(report.tag, "raw");
    EXPECT_TRUE(fs::exists(patchOf(photo, spot)));
  }
}

TEST(RawPrep, PatchesAreCachedBesideThePhotoAndReused) {
  zuntest::TempDir dir;
  const fs::path photo = dir / "IMG_2.CR2";
  const auto raw = zuntest::spotMosaic(500, 400, zuntest::textured);
  const Edit edit = withSpots({RetouchSpot({{0.3, 0.3}}, 0.03), RetouchSpot({}, 0.03),
                               RetouchSpot({{0.7, 0.6}, {0.8, 0.6}}, 0.02)});

  RawPrep::Report first;
  const auto a = RawPrep::prepare(raw, edit, 400, photo, {}, &first);
  ASSERT_TRUE(a);
  ASSERT_EQ(first.spots.size(), 2u) << "a spot without points is skipped";
  for (const auto& s : first.spots) EXPECT_FALSE(s.cached);
  EXPECT_EQ(countFiles(RawPrep::cacheFolder(photo)), 2u);

  RawPrep::Report second;
  const auto b = RawPrep::prepare(raw, edit, 400, photo, {}, &second);
  ASSERT_TRUE(b);
  ASSERT_EQ(second.spots.size(), 2u);
  for (const auto& s : second.spots) EXPECT_TRUE(s.cached);
  EXPECT_EQ(a->data, b->data);

  // A damaged file is made again and rewritten.
  const fs::path file = patchOf(photo, edit.retouch[0]);
  const auto good = InputFile::read(file, 1 << 24);
  zuntest::writeFile(file, std::vector<uint8_t>(good.begin(), good.begin() + 100));
  RawPrep::Report third;
  const auto c = RawPrep::prepare(raw, edit, 400, photo, {}, &third);
  ASSERT_TRUE(c);
  EXPECT_FALSE(third.spots[0].cached);
  EXPECT_TRUE(third.spots[1].cached);
  EXPECT_EQ(c->data, a->data);
  EXPECT_EQ(InputFile::read(file, 1 << 24), good);

  // Without a file nothing is cached, and every spot is filled again.
  RawPrep::Report uncached;
  const auto d = RawPrep::prepare(raw, edit, 400, fs::path(), {}, &uncached);
  ASSERT_TRUE(d);
  for (const auto& s : uncached.spots) EXPECT_FALSE(s.cached);
  EXPECT_EQ(d->data, a->data);
}

// Spots keep their ids when pasted onto other photos: a patch is found only by the photo
// (and the very file) it was made for, never blitted into another mosaic.
TEST(RawPrep, APatchServesOnlyThePhotoItWasMadeFor) {
  zuntest::TempDir dir;
  const fs::path a = dir / "IMG_A.CR2", b = dir / "IMG_B.CR2";
  zuntest::writeFile(a, std::vector<uint8_t>(100, 1));
  zuntest::writeFile(b, std::vector<uint8_t>(100, 2));
  const auto textured = zuntest::spotMosaic(400, 300, zuntest::textured);
  const auto grey = zuntest::spotMosaic(400, 300, zuntest::flatGrey);
  const Edit edit = withSpots({RetouchSpot({{0.5, 0.5}}, 0.03)});
  ASSERT_TRUE(RawPrep::prepare(textured, edit, 400, a));
  EXPECT_TRUE(fs::exists(patchOf(a, edit.retouch[0])));

  const struct {
    const char* what;
    std::function<void()> before;
    fs::path photo;
    std::shared_ptr<RawImage> raw;
    bool cached;
  } cases[] = {
      {"the same photo again", [] {}, a, textured, true},
      {"the spots pasted onto another photo", [] {}, b, grey, false},
      {"the photo's file rewritten in place",
       [&] { zuntest::writeFile(a, std::vector<uint8_t>(200, 3)); }, a, grey, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    RawPrep::Report report;
    const auto prepared = RawPrep::prepare(c.raw, edit, 400, c.photo, {}, &report);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(report.spots.size(), 1u);
    EXPECT_EQ(report.spots[0].cached, c.cached);
    const auto uncached = RawPrep::prepare(c.raw, edit, 400, fs::path());
    EXPECT_EQ(prepared->data, uncached->data);
  }
  EXPECT_NE(RawPrep::photoKey(a), RawPrep::photoKey(b));
}

// A spot that gives no patch (here: a colour matrix that cannot be inverted) is recorded as
// such beside the patches, under the same key: opening or exporting the photo again does not
// repeat the work, while another spot or a rewritten photo is tried afresh.
TEST(RawPrep, ASpotThatGivesNoPatchIsRecordedAndNotTriedAgain) {
  zuntest::TempDir dir;
  const fs::path photo = dir / "IMG_N.CR2";
  zuntest::writeFile(photo, std::vector<uint8_t>(100, 1));
  auto raw = zuntest::spotMosaic(300, 200, zuntest::flatGrey);
  raw->camXYZ = {{{1, 1, 1}, {1, 1, 1}, {0, 0, 1}}};
  const Edit edit = withSpots({RetouchSpot({{0.5, 0.5}}, 0.03)});
  RetouchSpot moved = edit.retouch[0];
  moved.id = UUID::random();

  RawPrep::Report first;
  ASSERT_TRUE(RawPrep::prepare(raw, edit, 400, photo, {}, &first));
  ASSERT_EQ(first.spots.size(), 1u);
  EXPECT_FALSE(first.spots[0].cached);
  EXPECT_EQ(first.spots[0].bytes, 0u);
  fs::path mark = patchOf(photo, edit.retouch[0]);
  mark.replace_extension(".none");
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_EQ(fs::file_size(mark), 0u);
  EXPECT_FALSE(fs::exists(patchOf(photo, edit.retouch[0])));

  const struct {
    const char* what;
    std::function<void()> before;
    Edit edit;
    bool cached;
  } cases[] = {
      {"the same spot on the same photo", [] {}, edit, true},
      {"another spot with the same stroke", [] {}, withSpots({moved}), false},
      {"the photo's file rewritten in place",
       [&] { zuntest::writeFile(photo, std::vector<uint8_t>(200, 3)); }, edit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    RawPrep::Report report;
    const auto prepared = RawPrep::prepare(raw, c.edit, 400, photo, {}, &report);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(report.spots.size(), 1u);
    EXPECT_EQ(report.spots[0].cached, c.cached);
    EXPECT_EQ(report.spots[0].bytes, 0u);
    EXPECT_EQ(prepared->data, raw->data);
  }
}

TEST(RawPrep, AStoppedPreparationEndsBeforeItsNextSpot) {
  const auto raw = zuntest::spotMosaic(300, 200, zuntest::flatGrey);
  const Edit edit = withSpots({RetouchSpot({{0.3, 0.3}}, 0.03), RetouchSpot({{0.6, 0.6}}, 0.03)});
  int asked = 0;
  RawPrep::Report report;
  const auto out = RawPrep::prepare(
      raw, edit, 100, fs::path(), [&] { return ++asked > 2; }, &report);
  EXPECT_FALSE(out);
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(report.spots.size(), 1u);
}

TEST(RawPrep, UndoingAnOverlappingEarlierSpotBringsItsAreaBack) {
  zuntest::TempDir dir;
  const fs::path photo = dir / "IMG_3.CR2";
  const auto raw = zuntest::spotMosaic(600, 400, zuntest::textured);
  const RetouchSpot first({{0.40, 0.5}}, 0.03);
  const RetouchSpot second({{0.44, 0.5}}, 0.03);
  ASSERT_TRUE(RawPrep::prepare(raw, withSpots({first, second}), 400, photo));

  // The second spot now comes from the cache, its patch made over the first's fill.
  RawPrep::Report report;
  const auto undone = RawPrep::prepare(raw, withSpots({second}), 400, photo, {}, &report);
  ASSERT_TRUE(undone);
  ASSERT_EQ(report.spots.size(), 1u);
  EXPECT_TRUE(report.spots[0].cached);
  int changed = 0;
  for (int64_t y = 0; y < raw->height; ++y) {
    for (int64_t x = 0; x < raw->width; ++x) {
      const size_t at = size_t((y + raw->top) * raw->rawWidth + x + raw->left);
      if (zuntest::outsideDisc(*raw, second, x, y)) {
        ASSERT_EQ(undone->data[at], raw->data[at]) << x << ", " << y;
      } else if (undone->data[at] != raw->data[at]) {
        ++changed;
      }
    }
  }
  EXPECT_GT(changed, 0);
}

TEST(RawPrep, ASpotOnARealPhotoChangesOnlyItsBoxAndIsReusedNextTime) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir dir;
  const fs::path photo = dir / "IMG_5952.CR2";
  zuntest::linkFixture("raw/canon-eos-30d_IMG_5952.CR2", photo);
  const auto raw = RawDecoder::decode(photo);
  ASSERT_TRUE(raw);
  const RetouchSpot spot({{0.62, 0.41}, {0.66, 0.45}}, 0.01);
  const Edit edit = withSpots({spot});

  RawPrep::Report first;
  const auto prepared = RawPrep::prepare(raw, edit, 400, photo, {}, &first);
  ASSERT_TRUE(prepared);
  ASSERT_EQ(first.spots.size(), 1u);
  EXPECT_FALSE(first.spots[0].cached);

  const fs::path file = patchOf(photo, spot);
  const auto patch = InputFile::read(file, 1 << 26);
  const auto head = zuntest::headerOf(patch);
  ASSERT_GT(head.w, 0);
  ASSERT_GT(head.h, 0);
  EXPECT_EQ(patch.size(), 16 + 2 * size_t(head.w) * size_t(head.h));
  EXPECT_EQ(first.spots[0].bytes, patch.size());

  int64_t changed = 0;
  for (int64_t y = 0; y < raw->rawHeight; ++y) {
    for (int64_t x = 0; x < raw->rawWidth; ++x) {
      const size_t at = size_t(y * raw->rawWidth + x);
      if (prepared->data[at] == raw->data[at]) continue;
      ++changed;
      ASSERT_TRUE(x >= head.x && x < head.x + head.w && y >= head.y && y < head.y + head.h)
          << x << ", " << y;
    }
  }
  EXPECT_GT(changed, 0);

  RawPrep::Report second;
  const auto again = RawPrep::prepare(raw, edit, 400, photo, {}, &second);
  ASSERT_TRUE(again);
  ASSERT_EQ(second.spots.size(), 1u);
  EXPECT_TRUE(second.spots[0].cached);
  EXPECT_EQ(again->data, prepared->data);
}

// The photo's place is asked about as each patch is about to be kept, not once before the
// spots: a place that may no longer be written when a later spot is done (its disk became an
// archive disk meanwhile) gets nothing more, not even the cache folder; what it already holds
// is still read.
TEST(RawPrep, APatchIsKeptOnlyWhenThePlaceMayBeWrittenAsItIsWritten) {
  const auto raw = zuntest::spotMosaic(240, 160, zuntest::textured);
  const Edit edit = withSpots({RetouchSpot({{0.3, 0.3}}, 0.03), RetouchSpot({{0.7, 0.6}}, 0.03)});
  const struct {
    const char* what;
    int allowed;  // how many times the place may be written before it refuses
    size_t kept;
  } cases[] = {
      {"refused from the start", 0, 0},
      {"refused once the first patch is kept", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir dir;
    const fs::path photo = dir / "IMG_G.CR2";
    int asked = 0;
    RawPrep::Report report;
    ASSERT_TRUE(
        RawPrep::prepare(raw, edit, 400, photo, {}, &report, [&] { return asked++ < c.allowed; }));
    ASSERT_EQ(report.spots.size(), 2u);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(countFiles(RawPrep::cacheFolder(photo)), c.kept);
    EXPECT_EQ(fs::exists(dir / ".zunvera"), c.kept > 0);
    EXPECT_EQ(fs::exists(patchOf(photo, edit.retouch[0])), c.kept > 0);
    if (c.kept == 0) continue;

    // Refused for good, the patch kept is read, and nothing more is written.
    RawPrep::Report again;
    ASSERT_TRUE(RawPrep::prepare(raw, edit, 400, photo, {}, &again, [] { return false; }));
    ASSERT_EQ(again.spots.size(), 2u);
    EXPECT_TRUE(again.spots[0].cached);
    EXPECT_FALSE(again.spots[1].cached);
    EXPECT_EQ(countFiles(RawPrep::cacheFolder(photo)), c.kept);
  }
}
