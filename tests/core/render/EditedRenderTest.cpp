// A photo rendered with develop settings outside the develop screen: the size rule, the choice
// of camera profile, real camera files at a size, turned, and at 1:1 for a part of the frame,
// a kept photo rendered again without decoding, layers that need a mask, and files that give
// no picture.
#include "render/EditedRender.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "MarginDng.h"
#include "RenderTestSupport.h"
#include "TestDng.h"
#include "TestLayers.h"
#include "edit/DCPProfile.h"
#include "edit/RetouchSpot.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace ZunCore;
using EditedRender::Photo;
using EditedRender::Request;
using Window = RenderEngine::Window;

namespace {

Photo photoOf(const fs::path& file, const std::string& model = "Canon EOS 30D") {
  Photo photo;
  photo.path = file;
  photo.meta.model = model;
  photo.meta.iso = 640;
  return photo;
}

// Mean red, green and blue of a rectangle of an rgbx picture.
std::array<double, 3> meanOf(const RenderEngine::Image& image, int64_t x0, int64_t y0, int64_t w,
                             int64_t h) {
  std::array<double, 3> sum{};
  for (int64_t y = y0; y < y0 + h; ++y) {
    for (int64_t x = x0; x < x0 + w; ++x) {
      const uint8_t* p = image.bytes.data() + size_t((y * image.width + x) * 4);
      for (int c = 0; c < 3; ++c) sum[size_t(c)] += p[c];
    }
  }
  for (double& v : sum) v /= double(w * h);
  return sum;
}

double luma(const std::array<double, 3>& c) {
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// Camera profiles installed in a temporary XDG_DATA_HOME for the length of a test.
class InstalledProfiles {
 public:
  InstalledProfiles() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
  }
  ~InstalledProfiles() {
    if (saved_)
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  fs::path add(const std::string& name, const std::vector<uint8_t>& bytes = {}) {
    const fs::path path = home_.path() / "Adobe/CameraRaw/CameraProfiles" / name;
    fs::create_directories(path.parent_path());
    zuntest::writeFile(path, bytes);
    return path;
  }

 private:
  zuntest::TempDir home_;
  std::optional<std::string> saved_;
};

}  // namespace

TEST(EditedRender, OutputSizeFollowsTheRule) {
  struct Case {
    const char* what;
    std::pair<int64_t, int64_t> oriented;
    double crop;  // width and height of a crop at the origin
    std::optional<Window> region;
    int64_t maxPixel;
    std::pair<int64_t, int64_t> size;
  };
  const Window middle{{0.25f, 0.25f}, {0.5f, 0.5f}};
  const Case cases[] = {
      {"scaled down to the longer side", {2736, 1824}, 1, {}, 1600, {1600, 1066}},
      {"never scaled up", {2736, 1824}, 1, {}, 6000, {2736, 1824}},
      {"no limit", {2736, 1824}, 1, {}, 0, {2736, 1824}},
      {"a portrait", {1824, 2736}, 1, {}, 1600, {1066, 1600}},
      {"a tiny crop is still 16 on a side", {2736, 1824}, 0.004, {}, 1600, {16, 16}},
      {"a crop", {2736, 1824}, 0.5, {}, 6000, {1368, 912}},
      {"a region of the frame", {3522, 2348}, 1, middle, 0, {1761, 1174}},
      {"a region of a crop, scaled", {3522, 2348}, 0.5, middle, 440, {440, 293}},
  };
  for (const Case& c : cases) {
    Edit edit;
    edit.cropW = edit.cropH = c.crop;
    EXPECT_EQ(EditedRender::outputSize(c.oriented, edit, c.region, c.maxPixel), c.size) << c.what;
  }
}

TEST(EditedRender, ProfileChoiceByNameThenCameraStandardThenFirst) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string model;
    std::string profName;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"the named one",
       {"Canon EOS R5 Adobe Standard.dcp", "Canon EOS R5 Camera Standard.dcp",
        "Canon EOS R5 Camera Faithful.dcp"},
       "Canon EOS R5",
       "Canon EOS R5 Camera Faithful.dcp",
       "Canon EOS R5 Camera Faithful.dcp"},
      {"a name not installed: Camera Standard",
       {"Canon EOS R5 Adobe Standard.dcp", "Canon EOS R5 Camera Standard.dcp"},
       "Canon EOS R5",
       "Canon EOS R5 Camera Neutral.dcp",
       "Canon EOS R5 Camera Standard.dcp"},
      {"no name and no Camera Standard: the first by name",
       {"Canon EOS R5 Camera Faithful.dcp", "Canon EOS R5 Adobe Standard.dcp"},
       "Canon EOS R5",
       "",
       "Canon EOS R5 Adobe Standard.dcp"},
      {"the short spelling of the body",
       {"Canon EOS R5 Mark II Camera Standard.dcp"},
       "Canon EOS R5m2",
       "",
       "Canon EOS R5 Mark II Camera Standard.dcp"},
      {"nothing for the camera", {"Canon EOS 6D Camera Standard.dcp"}, "Canon EOS R5", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledProfiles profiles;
    for (const std::string& name : c.files) profiles.add(name);
    const auto chosen = EditedRender::profileFor(c.model, c.profName);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->filename().string(), *c.chosen);
    }
  }
}

TEST(EditedRender, WithoutAReadableProfileTheGenericOneIsInstalled) {
  RenderEngine engine{std::make_shared<Compute::Device>()};
  auto loaded = engine.load(zuntest::flatMosaic(zuntest::framed(64, 48), {0.2f, 0.2f, 0.2f, 0.2f}));
  InstalledProfiles profiles;
  const fs::path unreadable = profiles.add("Canon EOS 30D Camera Standard.dcp", {1, 2, 3});
  for (const std::optional<fs::path>& file :
       {std::optional<fs::path>(), std::optional(unreadable)}) {
    loaded->profile.reset();
    EXPECT_FALSE(EditedRender::installProfile(engine, *loaded, file, "Canon EOS 30D"));
    ASSERT_TRUE(loaded->profile);
    EXPECT_EQ(*loaded->profile, DCPProfile::generic(loaded->raw->camXYZ));
    EXPECT_FALSE(loaded->useForward);
  }
}

TEST(EditedRender, CameraFileAtASizeUprightAndTurned) {
  ZUN_REQUIRE_FIXTURES();
  InstalledProfiles none;  // the generic profile of the camera's matrix
  RenderEngine& engine = RenderEngine::shared();
  const Photo photo = photoOf(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  Request request;
  request.maxPixel = 360;
  EditedRender::Opened kept;
  const auto upright = EditedRender::render(engine, photo, request, &kept);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->image.width, 360);
  EXPECT_EQ(upright->image.height, 240);
  // The half-size camera image of the 3522 × 2348 mosaic.
  EXPECT_EQ(upright->frame, (std::pair<double, double>{1761, 1174}));
  ASSERT_TRUE(kept.loaded);
  EXPECT_FALSE(kept.loaded->useForward);  // no profile installed: the camera's matrix
  // The sky at the top, the forest at the bottom.
  const auto& u = upright->image;
  EXPECT_GT(luma(meanOf(u, 0, 0, 360, 80)), 2 * luma(meanOf(u, 0, 160, 360, 80)));

  // Shown as the session shows it after a clockwise turn: the sky on the right. The photo
  // kept from the first call serves, no second decode.
  const auto* first = kept.loaded.get();
  request.orientation = 6;
  const auto turned = EditedRender::render(engine, photo, request, &kept);
  ASSERT_TRUE(turned);
  EXPECT_EQ(kept.loaded.get(), first);
  const auto& t = turned->image;
  EXPECT_EQ(t.width, 240);
  EXPECT_EQ(t.height, 360);
  EXPECT_GT(luma(meanOf(t, 160, 0, 80, 360)), 2 * luma(meanOf(t, 0, 0, 80, 360)));

  // Another profile name is another preparation of the photo.
  request.profName = "Canon EOS 30D Camera Faithful.dcp";
  ASSERT_TRUE(EditedRender::render(engine, photo, request, &kept));
  EXPECT_NE(kept.key.find("Camera Faithful"), std::string::npos);
}

TEST(EditedRender, APartOfTheFrameAtOneToOne) {
  ZUN_REQUIRE_FIXTURES();
  InstalledProfiles none;
  RenderEngine& engine = RenderEngine::shared();
  const Photo photo = photoOf(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  EditedRender::Opened kept;
  Request whole;
  const auto half = EditedRender::render(engine, photo, whole, &kept);
  ASSERT_TRUE(half);
  ASSERT_EQ(half->image.width, 1761);

  // A part around a point of the sky's clouds, from the full-size demosaic, unscaled.
  Request part;
  part.fullRes = true;
  part.region = Window{{0.5f, 0.05f}, {0.1234f, 0.0987f}};
  const auto detail = EditedRender::render(engine, photo, part, &kept);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->frame, (std::pair<double, double>{3522, 2348}));
  // Whole pixels of the frame, one output pixel each.
  const double x = detail->region.origin.x * 3522, w = detail->region.size.x * 3522;
  const double y = detail->region.origin.y * 2348, h = detail->region.size.y * 2348;
  EXPECT_NEAR(x, std::round(x), 1e-3);
  EXPECT_NEAR(y, std::round(y), 1e-3);
  EXPECT_EQ(detail->image.width, std::lround(w));
  EXPECT_EQ(detail->image.height, std::lround(h));
  EXPECT_NEAR(w, 0.1234 * 3522, 1);
  EXPECT_NEAR(h, 0.0987 * 2348, 1);

  // It shows that part of the photo: its mean is the mean of the same part of the whole
  // frame at half size, within a few codes (the two sources are demosaiced differently).
  const auto got = meanOf(detail->image, 0, 0, detail->image.width, detail->image.height);
  const auto want = meanOf(half->image, std::lround(x / 2), std::lround(y / 2), std::lround(w / 2),
                           std::lround(h / 2));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 4) << c;
}

// A rendered file or a linear DNG at 1:1 is the photo at its own size, upright: its mosaic,
// twice that size, holds nothing finer.
TEST(EditedRender, AtOneToOneASyntheticMosaicIsThePhotosOwnSize) {
  ZUN_REQUIRE_FIXTURES();
  InstalledProfiles none;
  struct Case {
    const char* file;
    std::pair<double, double> own;
  };
  const Case cases[] = {
      {"png/adobergb-xmp_example.png", {100, 67}},
      {"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", {1536, 2048}},
      {"raw/canon-eos-6d_acr-lossy-linear.dng", {1224, 816}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Request whole;
    whole.fullRes = true;
    const auto rendered =
        EditedRender::render(RenderEngine::shared(), photoOf(zuntest::fixture(c.file)), whole);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->frame, c.own);
    EXPECT_EQ(rendered->image.width, int64_t(c.own.first));
    EXPECT_EQ(rendered->image.height, int64_t(c.own.second));
  }
}

TEST(EditedRender, InstalledCameraProfileIsUsed) {
  ZUN_REQUIRE_FIXTURES();
  InstalledProfiles profiles;
  profiles.add("Canon EOS 6D Camera Standard.dcp",
               zuntest::readFile(zuntest::fixture("dcp/Canon_EOS_6D.dcp")));
  EditedRender::Opened kept;
  Request request;
  request.maxPixel = 256;
  const auto image = EditedRender::render(
      RenderEngine::shared(),
      photoOf(zuntest::fixture("raw/canon-eos-6d_acr-lossy-linear.dng"), "Canon EOS 6D"), request,
      &kept);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->image.width, 256);
  ASSERT_TRUE(kept.loaded && kept.loaded->profile);
  EXPECT_TRUE(kept.loaded->useForward);
  EXPECT_EQ(kept.loaded->profile->lookDims, (std::array<int64_t, 3>{90, 30, 30}));
}

TEST(EditedRender, FilesWithoutAPictureGiveNothing) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir dir;
  zuntest::writeFile(dir / "notes.CR2", {'h', 'o', 'l', 'a'});
  const fs::path files[] = {
      dir / "notes.CR2",
      dir / "missing.CR2",
      zuntest::fixture("raw-stripped/exiftool_canon-eos-350d_CanonRaw.cr2"),
      zuntest::fixture("raw-stripped/exiftool_canon-eos-300d_CanonRaw.crw"),
      zuntest::fixture("raw-stripped/filetype_leica-m10_truncated-100000.dng"),
      zuntest::fixture("raw-stripped/exiv2_canon-eos-r6_pruned.CR3"),
      zuntest::fixture("hostile/image-decode_cr2-preview-cut-in-sos-header.CR2"),
  };
  for (const fs::path& file : files) {
    Request request;
    request.maxPixel = 360;
    EXPECT_FALSE(EditedRender::render(RenderEngine::shared(), photoOf(file), request))
        << file.filename();
  }
}

// A picture far smaller than the photo (a thumbnail) is made from the half-size decode: its
// source frame is a quarter of the photo's on each side instead of a half, and it shows the
// same picture. One larger than a quarter of the photo, or at 1:1, is made as ever.
TEST(EditedRender, ASmallPictureIsMadeFromTheHalfSizeDecode) {
  ZUN_REQUIRE_FIXTURES();
  InstalledProfiles none;
  Photo photo = photoOf(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2"));
  photo.meta.width = 3504;
  photo.meta.height = 2336;
  const auto render = [&](int64_t maxPixel, bool small, bool fullRes = false) {
    Request request;
    request.maxPixel = maxPixel;
    request.smallDecode = small;
    request.fullRes = fullRes;
    EXPECT_EQ(EditedRender::decodesSmall(photo, request), small && !fullRes && maxPixel <= 876);
    auto rendered = EditedRender::render(RenderEngine::shared(), photo, request);
    EXPECT_TRUE(rendered);
    return rendered;
  };
  const auto whole = render(320, false), small = render(320, true);
  ASSERT_TRUE(whole && small);
  EXPECT_EQ(whole->frame, (std::pair<double, double>{1761, 1174}));
  EXPECT_EQ(small->frame, (std::pair<double, double>{880, 587}));
  EXPECT_EQ(small->image.width, whole->image.width);
  EXPECT_EQ(small->image.height, whole->image.height);
  // The sky above, the forest below: the same light in each third.
  const int64_t w = whole->image.width, third = whole->image.height / 3;
  for (int64_t y : {int64_t(0), third, 2 * third}) {
    const auto a = meanOf(whole->image, 0, y, w, third), b = meanOf(small->image, 0, y, w, third);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[size_t(c)], a[size_t(c)], 4) << y << " " << c;
  }
  for (const auto& [maxPixel, fullRes] : {std::pair{int64_t(1000), false}, {int64_t(320), true}}) {
    SCOPED_TRACE(maxPixel);
    const auto asEver = render(maxPixel, true, fullRes);
    ASSERT_TRUE(asEver);
    EXPECT_EQ(asEver->frame, render(maxPixel, false, fullRes)->frame);
  }
}

// A thumbnail made from the half-size decode has the size the full decode gives it, wherever
// the active area starts: one two rows into the frame lost a block of rows, and a 3:2 photo's
// 48-pixel thumbnail came out 48 × 31.
TEST(EditedRender, ASmallPictureKeepsTheWholePicturesSize) {
  InstalledProfiles none;
  zuntest::TempDir dir;
  struct Case {
    uint32_t left, top;
  };
  for (const Case& c : {Case{0, 0}, Case{4, 2}, Case{2, 4}, Case{2, 2}, Case{6, 6}}) {
    SCOPED_TRACE(testing::Message() << c.left << "," << c.top);
    const fs::path file = dir / "IMG_0001.dng";
    // A flat grey, margins and all.
    zuntest::MarginDng dng{.w = 192 + c.left, .h = 128 + c.top, .left = c.left, .top = c.top,
                           .red = 3000, .other = 3000, .margin = 3000};
    dng.model = "Canon EOS 550D";
    zuntest::writeFile(file, dng.build());
    Photo photo = photoOf(file, "Canon EOS 550D");
    photo.meta.width = 192;
    photo.meta.height = 128;
    Request request;
    request.maxPixel = 48;
    const auto whole = EditedRender::render(RenderEngine::shared(), photo, request);
    request.smallDecode = true;
    ASSERT_TRUE(EditedRender::decodesSmall(photo, request));
    const auto small = EditedRender::render(RenderEngine::shared(), photo, request);
    ASSERT_TRUE(whole && small);
    EXPECT_EQ(whole->frame, (std::pair<double, double>{96, 64}));
    EXPECT_EQ(small->frame, (std::pair<double, double>{48, 32}));
    EXPECT_EQ(std::pair(small->image.width, small->image.height),
              std::pair(int64_t(48), int64_t(32)));
    EXPECT_EQ(std::pair(whole->image.width, whole->image.height),
              std::pair(int64_t(48), int64_t(32)));
  }
}

TEST(EditedRender, ACancelledCallGivesNothing) {
  ZUN_REQUIRE_FIXTURES();
  std::atomic<bool> cancelled{true};
  Request request;
  request.maxPixel = 360;
  EXPECT_FALSE(EditedRender::render(RenderEngine::shared(),
                                    photoOf(zuntest::fixture("raw/canon-eos-30d_IMG_5952.CR2")),
                                    request, nullptr, &cancelled));
}

// A brush layer develops where it was painted and nowhere else, on a fresh photo and on a kept
// one shown half a turn round (the mask found again for the way it stands).
TEST(EditedRender, BrushLayersDevelopWithTheirMask) {
  zuntest::TempDir dir;
  const fs::path file = dir / "IMG_1.dng";
  zuntest::writeTestDng(file, std::vector<uint16_t>(size_t(160 * 120), 3000), 160, 120);
  Photo photo;
  photo.path = file;
  Request request;
  request.edit.layers.push_back(zuntest::leftBandBrush(2));
  EditedRender::Opened kept;
  for (const int64_t turns : {0, 2}) {
    SCOPED_TRACE(turns);
    request.edit.quarterTurns = turns;
    const auto rendered = EditedRender::render(RenderEngine::shared(), photo, request, &kept);
    ASSERT_TRUE(rendered);
    const auto& image = rendered->image;
    const int64_t band = image.width / 10;
    const double left =
        luma(meanOf(image, image.width * 15 / 100 - band / 2, 0, band, image.height));
    const double right =
        luma(meanOf(image, image.width * 85 / 100 - band / 2, 0, band, image.height));
    EXPECT_GT(left, right + 30);
  }
}

// The filled spots of a render are kept beside the photo only as its place is asked about at
// each one: without the question nothing is kept (a disk being catalogued), and a place
// refused after the first spot (its disk became an archive disk while the spots were filled)
// keeps only that one.
TEST(EditedRender, FilledSpotsAreKeptBesideThePhotoOnlyAsItsPlaceAllows) {
  const struct {
    const char* what;
    bool asks;
    int allowed;  // how many times the place may be written before it refuses
    size_t kept;
  } cases[] = {
      {"nothing to ask", false, 0, 0},
      {"refused once the first spot is kept", true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir dir;
    const fs::path file = dir / "IMG_1.dng";
    zuntest::writeTestDng(file, std::vector<uint16_t>(size_t(400 * 300), 3000), 400, 300);
    Request request;
    request.maxPixel = 64;
    request.edit.retouch = {RetouchSpot({{0.3, 0.3}}, 0.03), RetouchSpot({{0.7, 0.6}}, 0.03)};
    int asked = 0;
    if (c.asks) request.mayCachePatches = [&] { return asked++ < c.allowed; };
    ASSERT_TRUE(EditedRender::render(RenderEngine::shared(), photoOf(file), request));
    size_t kept = 0;
    std::error_code none;
    for (auto it = fs::directory_iterator(dir / ".zunvera" / "retouch", none);
         !none && it != fs::directory_iterator(); ++it) {
      ++kept;
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(fs::exists(dir / ".zunvera"), c.kept > 0);
  }
}
