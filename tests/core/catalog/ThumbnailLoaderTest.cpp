#include "catalog/ThumbnailLoader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "HeifBuilder.h"
#include "raw/ImageDecode.h"
#include "raw/RawFile.h"

namespace {

namespace fs = std::filesystem;
using ZunCore::Bitmap;
using ZunCore::CatalogImage;
using ZunCore::JPEGLocation;
using ZunCore::ThumbnailLoader;
using Kind = ThumbnailLoader::Kind;
using zuntest::TempDir;

// The embedded JPEGs of the camera-shaped test file differ in aspect, so the shape of a
// result tells which one was decoded, whatever the scale or turn.
constexpr int kThumbW = 64, kThumbH = 48;          // 4:3
constexpr int kPreviewW = 300, kPreviewH = 200;    // 3:2
constexpr int kFullW = 600, kFullH = 300;          // 2:1
constexpr int kOverrideW = 450, kOverrideH = 150;  // 3:1, the developed preview

enum class Source { none, thumb, preview, full, override };

Source sourceOf(const ThumbnailLoader::Image& image) {
  if (!image) return Source::none;
  const double aspect =
      double(std::max(image->width, image->height)) / std::min(image->width, image->height);
  auto near = [&](double a) { return std::abs(aspect - a) < 0.05; };
  if (near(4.0 / 3)) return Source::thumb;
  if (near(1.5)) return Source::preview;
  if (near(2.0)) return Source::full;
  if (near(3.0)) return Source::override;
  ADD_FAILURE() << "unexpected shape " << image->width << " x " << image->height;
  return Source::none;
}

std::vector<uint8_t> solidJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Bitmap bitmap = Bitmap::rgba8(w, h);
  for (size_t i = 0; i < bitmap.pixels.size(); i += 4) {
    bitmap.pixels[i] = r, bitmap.pixels[i + 1] = g, bitmap.pixels[i + 2] = b;
    bitmap.pixels[i + 3] = 255;
  }
  return zuntest::encodeJpeg(bitmap);
}

bool isRed(const ThumbnailLoader::Image& image) {
  const uint8_t* p = image->pixel(image->width / 2, image->height / 2);
  return p[0] > 200 && p[1] < 60 && p[2] < 60;
}
bool isBlue(const ThumbnailLoader::Image& image) {
  const uint8_t* p = image->pixel(image->width / 2, image->height / 2);
  return p[0] < 60 && p[1] < 60 && p[2] > 200;
}

// A camera-shaped file: a header the loader never reads, then the thumbnail, preview and
// full-size JPEGs, with a record that lists only the ones asked for.
struct CameraFile {
  bool thumb = true, preview = true, full = true;
  int64_t orientation = 1;

  CatalogImage write(const fs::path& file) const {
    std::vector<uint8_t> bytes(64, 0);
    auto append = [&](const std::vector<uint8_t>& jpeg, int w, int h) {
      JPEGLocation at{int64_t(bytes.size()), int64_t(jpeg.size()), w, h};
      bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
      return at;
    };
    CatalogImage image;
    image.path = file.string();
    image.name = file.filename().string();
    image.meta.format = ZunCore::RawFormat::cr2;
    image.meta.orientation = orientation;
    const auto t = append(zuntest::encodeJpeg(zuntest::quadrants(kThumbW, kThumbH)), 0, 0);
    const auto p =
        append(zuntest::encodeJpeg(zuntest::quadrants(kPreviewW, kPreviewH)), kPreviewW, kPreviewH);
    const auto f = append(zuntest::encodeJpeg(zuntest::quadrants(kFullW, kFullH)), kFullW, kFullH);
    if (thumb) image.meta.thumb = t;
    if (preview) image.meta.preview = p;
    if (full) image.meta.full = f;
    zuntest::writeFile(file, bytes);
    return image;
  }
};

// The real decoder, counting its calls and keeping the size and turn of the last one.
struct Recorder {
  std::mutex lock;
  int calls = 0;
  int maxPixel = 0;
  int64_t orientation = 0;

  ThumbnailLoader::Decode decode() {
    return [this](std::span<const uint8_t> bytes, int max, int64_t o) {
      {
        std::lock_guard guard(lock);
        ++calls, maxPixel = max, orientation = o;
      }
      return ZunCore::ImageDecode::cgImage(bytes, max, o);
    };
  }
  int count() {
    std::lock_guard guard(lock);
    return calls;
  }
};

// A decoder that holds every call until the test opens it, then succeeds or fails.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0;
  bool open = false;
  bool succeed = true;

  ThumbnailLoader::Decode decode() {
    return [this](std::span<const uint8_t>, int, int64_t) -> std::optional<Bitmap> {
      std::unique_lock guard(lock);
      ++entered;
      changed.notify_all();
      changed.wait(guard, [&] { return open; });
      if (!succeed) return std::nullopt;
      return Bitmap::rgba8(30, 20);
    };
  }
  void waitEntered(int n) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  int count() {
    std::lock_guard guard(lock);
    return entered;
  }
};

void waitForWaiters(const ThumbnailLoader& loader, size_t n) {
  while (loader.waiting() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---------------------------------------------------------------------------------------------

TEST(ThumbnailLoaderKey, PathOrientationAndKind) {
  CatalogImage image;
  image.path = "/fotos/2024/IMG_0001.CR3";
  image.meta.orientation = 6;
  const struct {
    Kind kind;
    std::string suffix;
  } cases[] = {
      {Kind::grid(360), "#o6#g360"},
      {Kind::loupe(2048), "#o6#l2048"},
      {Kind::preview(), "#o6#p"},
      {Kind::full(), "#o6#f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(ThumbnailLoader::key(image, c.kind), image.path + c.suffix);
  }
  image.meta.orientation = 1;
  EXPECT_EQ(ThumbnailLoader::key(image, Kind::grid(810)), image.path + "#o1#g810");
}

TEST(ThumbnailLoaderKinds, EachKindTakesTheFirstPresentJpegAtItsSize) {
  const struct {
    const char* name;
    CameraFile file;
    Kind kind;
    Source source;
    int decodePixels;  // what the decoder was asked for
  } cases[] = {
      {"all, grid", {}, Kind::grid(100), Source::preview, 100},
      {"all, loupe", {}, Kind::loupe(2048), Source::full, 2048},
      {"all, preview", {}, Kind::preview(), Source::preview, 1620},
      {"all, full", {}, Kind::full(), Source::full, 20000},
      {"no preview, grid", {.preview = false}, Kind::grid(360), Source::full, 360},
      {"thumb only, grid", {.preview = false, .full = false}, Kind::grid(360), Source::thumb, 360},
      {"thumb only, loupe", {.preview = false, .full = false}, Kind::loupe(2048), Source::none, 0},
      {"thumb only, preview", {.preview = false, .full = false}, Kind::preview(), Source::none, 0},
      {"thumb only, full", {.preview = false, .full = false}, Kind::full(), Source::none, 0},
      {"preview only, loupe",
       {.thumb = false, .full = false},
       Kind::loupe(800),
       Source::preview,
       800},
      {"preview only, full", {.thumb = false, .full = false}, Kind::full(), Source::preview, 20000},
      {"full only, preview",
       {.thumb = false, .preview = false},
       Kind::preview(),
       Source::full,
       1620},
      {"none, grid",
       {.thumb = false, .preview = false, .full = false},
       Kind::grid(360),
       Source::none,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Recorder recorder;
    ThumbnailLoader loader({}, recorder.decode());
    const CatalogImage image = c.file.write(dir / "IMG_1.CR2");
    const auto result = loader.load(image, c.kind);
    EXPECT_EQ(sourceOf(result), c.source);
    EXPECT_EQ(recorder.count(), c.source == Source::none ? 0 : 1);
    if (result) {
      EXPECT_EQ(recorder.maxPixel, c.decodePixels);
      EXPECT_LE(std::max(result->width, result->height), c.decodePixels);
      EXPECT_EQ(loader.cached(image, c.kind), result) << "kept under its key";
    } else {
      EXPECT_FALSE(loader.cached(image, c.kind));
    }
  }
}

TEST(ThumbnailLoaderKinds, UnreadableOrUndecodableJpegGivesNothingAndIsTriedAgain) {
  TempDir dir;
  Recorder recorder;
  ThumbnailLoader loader({}, recorder.decode());
  CatalogImage image = CameraFile{}.write(dir / "IMG_1.CR2");
  // The first present location decides: a damaged preview does not fall back to the full one.
  image.meta.preview->offset = 1;  // not a JPEG there
  EXPECT_FALSE(loader.load(image, Kind::grid(360)));
  EXPECT_FALSE(loader.load(image, Kind::grid(360)));
  EXPECT_EQ(recorder.count(), 2) << "a failure is not cached";

  image.meta.full->size += 1000;  // runs past the end of the file: a short read
  EXPECT_FALSE(loader.load(image, Kind::full()));
  CatalogImage gone = image;
  gone.path = (dir / "absent.CR2").string();
  EXPECT_FALSE(loader.load(gone, Kind::loupe(1024)));
  EXPECT_EQ(recorder.count(), 2) << "nothing read, nothing decoded";
}

TEST(ThumbnailLoaderKinds, OrientationTurnsTheImageAndMakesANewKey) {
  TempDir dir;
  Recorder recorder;
  ThumbnailLoader loader({}, recorder.decode());
  CatalogImage image = CameraFile{}.write(dir / "IMG_1.CR2");
  const auto upright = loader.load(image, Kind::preview());
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->width, kPreviewW);

  image.meta.orientation = 6;  // a quarter turn applied in the session
  const auto turned = loader.load(image, Kind::preview());
  ASSERT_TRUE(turned);
  EXPECT_EQ(recorder.count(), 2);
  EXPECT_EQ(recorder.orientation, 6);
  EXPECT_EQ(turned->width, kPreviewH);
  EXPECT_EQ(turned->height, kPreviewW);
  CatalogImage before = image;
  before.meta.orientation = 1;
  EXPECT_EQ(loader.cached(before, Kind::preview()), upright) << "the old entry stays";
}

// ---------------------------------------------------------------------------------------------
// Concurrent requests

TEST(ThumbnailLoaderConcurrency, RacingRequestsShareOneDecode) {
  for (bool succeed : {true, false}) {
    SCOPED_TRACE(succeed ? "decode succeeds" : "decode fails");
    TempDir dir;
    Gate gate;
    gate.succeed = succeed;
    ThumbnailLoader loader({}, gate.decode());
    const CatalogImage image = CameraFile{}.write(dir / "IMG_1.CR2");

    constexpr int kRequests = 8;
    std::vector<ThumbnailLoader::Image> results(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
      threads.emplace_back([&, i] { results[i] = loader.load(image, Kind::grid(360)); });
    }
    // Everyone but the decoding request waits for it; none gives up or decodes on its own.
    gate.waitEntered(1);
    waitForWaiters(loader, kRequests - 1);
    gate.release();
    for (auto& t : threads) t.join();

    EXPECT_EQ(gate.count(), 1);
    EXPECT_EQ(loader.waiting(), 0u);
    for (const auto& r : results) {
      if (succeed) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r, results[0]) << "the very bitmap the decode made";
      } else {
        EXPECT_FALSE(r);
      }
    }
    // Afterwards: a hit, or (after a failure) a new attempt.
    loader.load(image, Kind::grid(360));
    EXPECT_EQ(gate.count(), succeed ? 1 : 2);
  }
}

TEST(ThumbnailLoaderConcurrency, CancelledWaiterLeavesAndTheDecodeStillFillsTheCache) {
  TempDir dir;
  Gate gate;
  ThumbnailLoader loader({}, gate.decode());
  const CatalogImage image = CameraFile{}.write(dir / "IMG_1.CR2");

  std::atomic<bool> decoderCancelled{false}, waiterCancelled{false};
  ThumbnailLoader::Image decoded, waited;
  std::thread decoder([&] { decoded = loader.load(image, Kind::grid(360), &decoderCancelled); });
  gate.waitEntered(1);
  std::thread waiter([&] { waited = loader.load(image, Kind::grid(360), &waiterCancelled); });
  waitForWaiters(loader, 1);

  waiterCancelled = true;
  waiter.join();  // while the decode is still held
  EXPECT_FALSE(waited);
  EXPECT_EQ(loader.waiting(), 0u);

  // An already cancelled request does not wait either.
  EXPECT_FALSE(loader.load(image, Kind::grid(360), &waiterCancelled));

  decoderCancelled = true;  // its cell scrolled away
  gate.release();
  decoder.join();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(loader.cached(image, Kind::grid(360)), decoded);
  EXPECT_EQ(loader.load(image, Kind::grid(360), &waiterCancelled), decoded) << "a cache hit";
  EXPECT_EQ(gate.count(), 1);
}

TEST(ThumbnailLoaderConcurrency, ManyPhotosAndKindsFromManyThreads) {
  // Under the sanitizers this is the data-race check of the caches and the in-flight map.
  TempDir dir;
  Recorder recorder;
  // Small limits so that eviction runs while others read.
  ThumbnailLoader loader({.cacheCost = 600 * 1024, .cacheCount = 12}, recorder.decode());
  std::vector<CatalogImage> images;
  for (int i = 0; i < 6; ++i) {
    images.push_back(CameraFile{}.write(dir / ("IMG_" + std::to_string(i) + ".CR2")));
  }
  const Kind kinds[] = {Kind::grid(64), Kind::grid(128), Kind::loupe(300), Kind::preview()};
  const fs::path developed = dir / "developed.jpg";
  zuntest::writeFile(developed, zuntest::encodeJpeg(zuntest::quadrants(kOverrideW, kOverrideH)));

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const CatalogImage& image = images[(t + round) % images.size()];
        const Kind& kind = kinds[(t * 3 + round) % 4];
        if (round % 10 == t) loader.setRendered(image.path, developed);
        if (round % 13 == t) loader.setRendered(image.path, std::nullopt);
        if (round == 25 && t == 0) loader.clearRendered();
        if (!loader.load(image, kind)) ++failures;
        loader.cached(image, kind);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(loader.waiting(), 0u);
}

// Photos of different sizes and pictures, asked for from many threads at once with the real
// decoder: each thread reads and decodes into memory it keeps from photo to photo, and every
// request must still get its own photo's picture, whole, whatever the thread did before.
TEST(ThumbnailLoaderConcurrency, EveryPhotoGetsItsOwnPictureWhicheverThreadDecodesIt) {
  TempDir dir;
  // Small limits so that photos are decoded again, on other threads, after others.
  ThumbnailLoader loader({.cacheCost = 400 * 1024, .cacheCount = 5});
  const struct {
    int w, h;
    int64_t turn;  // drawn turned, so pictures of one size differ
  } shapes[] = {{640, 480, 1}, {64, 48, 1},  {64, 48, 3},
                {300, 200, 6}, {90, 600, 1}, {417, 313, 8}};
  std::vector<CatalogImage> images;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const auto jpeg = zuntest::encodeJpeg(
        ZunCore::ImageDecode::rotate(zuntest::quadrants(shapes[i].w, shapes[i].h), shapes[i].turn));
    std::vector<uint8_t> bytes(100 + 7 * i, 0);  // a header the loader never reads
    CatalogImage image;
    image.path = (dir / ("IMG_" + std::to_string(i) + ".CR2")).string();
    image.meta.format = ZunCore::RawFormat::cr2;
    image.meta.preview = JPEGLocation{int64_t(bytes.size()), int64_t(jpeg.size()), 0, 0};
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    bytes.resize(bytes.size() + 50, 0xEE);  // and a tail after the preview
    zuntest::writeFile(image.path, bytes);
    images.push_back(image);
  }
  const Kind kinds[] = {Kind::grid(64), Kind::grid(360), Kind::preview()};
  // What each request must give: the photo's preview decoded alone.
  std::vector<std::vector<Bitmap>> want(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const auto jpeg = ZunCore::RawFile::jpegData(images[i].path, *images[i].meta.preview);
    for (const Kind& kind : kinds) {
      std::optional<Bitmap> b;
      std::thread([&] { b = ZunCore::ImageDecode::cgImage(jpeg, kind.decodePixels(), 1); }).join();
      ASSERT_TRUE(b);
      want[i].push_back(std::move(*b));
    }
  }

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        // Neighbouring threads ask for the same photo at about the same time.
        const size_t i = size_t(t / 2 + round) % images.size();
        const size_t k = size_t(round + t % 2) % std::size(kinds);
        const auto image = loader.load(images[i], kinds[k]);
        const Bitmap& w = want[i][k];
        if (!image || image->width != w.width || image->height != w.height ||
            image->pixels != w.pixels) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(loader.waiting(), 0u);
}

// The bytes a decode is handed stay its own photo's while it runs, even when the decode asks
// the loader, on its thread, for another photo first (whose bytes are read meanwhile).
TEST(ThumbnailLoaderConcurrency, ADecodeThatLoadsAnotherPhotoKeepsItsOwnBytes) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& jpeg) {
    CatalogImage image;
    image.path = (dir / name).string();
    image.meta.format = ZunCore::RawFormat::cr2;
    image.meta.preview = JPEGLocation{0, int64_t(jpeg.size()), 0, 0};
    zuntest::writeFile(image.path, jpeg);
    return image;
  };
  const CatalogImage red = write("IMG_1.CR2", solidJpeg(300, 200, 230, 20, 20));
  const CatalogImage blue = write("IMG_2.CR2", solidJpeg(640, 480, 20, 20, 230));
  ThumbnailLoader* self = nullptr;
  bool asked = false;
  ThumbnailLoader::Image nested;
  ThumbnailLoader loader({}, [&](std::span<const uint8_t> bytes, int max, int64_t o) {
    if (self && !std::exchange(asked, true)) nested = self->load(blue, Kind::grid(max));
    return ZunCore::ImageDecode::cgImage(bytes, max, o);
  });
  self = &loader;
  const auto image = loader.load(red, Kind::grid(128));
  ASSERT_TRUE(image);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(isRed(image));
  EXPECT_EQ(image->width, 128);
  EXPECT_TRUE(isBlue(nested));
}

// ---------------------------------------------------------------------------------------------
// Cache limits

TEST(ThumbnailLoaderCache, EvictsTheLeastRecentlyUsedBeyondEitherLimit) {
  // Every decode gives 10 × 10 pixels: 400 bytes. Either limit holds two of them.
  const ThumbnailLoader::Limits limits[] = {
      {.cacheCost = 800, .cacheCount = 0},
      {.cacheCost = size_t(1) << 30, .cacheCount = 2},
  };
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.cacheCount ? "count limit" : "cost limit");
    TempDir dir;
    std::atomic<int> decodes{0};
    ThumbnailLoader loader(limit, [&](std::span<const uint8_t>, int, int64_t) {
      ++decodes;
      return std::optional<Bitmap>(Bitmap::rgba8(10, 10));
    });
    const CatalogImage image = CameraFile{}.write(dir / "IMG_1.CR2");
    const Kind a = Kind::grid(10), b = Kind::grid(11), c = Kind::grid(12);
    const auto first = loader.load(image, a);
    loader.load(image, b);
    EXPECT_EQ(loader.load(image, a), first) << "a is now the most recently used";
    loader.load(image, c);
    EXPECT_EQ(decodes, 3);
    EXPECT_EQ(loader.cached(image, a), first);
    EXPECT_TRUE(loader.cached(image, c));
    EXPECT_FALSE(loader.cached(image, b)) << "the least recently used went";
    EXPECT_TRUE(first) << "a caller's bitmap outlives its eviction";
  }
}

// ---------------------------------------------------------------------------------------------
// Rendered overrides

struct OverrideFixture {
  TempDir dir;
  Recorder recorder;
  ThumbnailLoader loader{{}, recorder.decode()};
  CatalogImage image;
  fs::path developed = dir / "developed.jpg";

  OverrideFixture() {
    CameraFile camera;
    camera.orientation = 6;  // the override is written upright and never turned
    image = camera.write(dir / "IMG_1.CR2");
    zuntest::writeFile(developed, zuntest::encodeJpeg(zuntest::quadrants(kOverrideW, kOverrideH)));
  }
};

TEST(ThumbnailLoaderOverride, SizePerKindAndFullNeverUsesIt) {
  const struct {
    Kind kind;
    Source source;
    int decodePixels;
  } cases[] = {
      {Kind::grid(200), Source::override, 256},   {Kind::grid(360), Source::override, 360},
      {Kind::grid(2000), Source::override, 1600}, {Kind::loupe(4096), Source::override, 1600},
      {Kind::preview(), Source::override, 1600},  {Kind::full(), Source::full, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ThumbnailLoader::key(CatalogImage{}, c.kind));
    OverrideFixture f;
    f.loader.setRendered(f.image.path, f.developed);
    const auto result = f.loader.load(f.image, c.kind);
    // The full-size camera JPEG comes turned (2:1 stood up as 1:2); the override does not.
    if (c.source == Source::full) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->width, kFullH);
      EXPECT_EQ(result->height, kFullW);
    } else {
      EXPECT_EQ(sourceOf(result), c.source);
      EXPECT_EQ(f.recorder.orientation, 1);
    }
    EXPECT_EQ(f.recorder.maxPixel, c.decodePixels);
    EXPECT_EQ(f.recorder.count(), 1);
    if (c.source == Source::override) {
      EXPECT_EQ(f.loader.rendered(f.image.path, c.decodePixels), result)
          << "scaled once, then served from the override cache";
      EXPECT_EQ(f.recorder.count(), 1);
    }
  }
}

TEST(ThumbnailLoaderOverride, RegistrationsNeverReuseAnOldBitmap) {
  OverrideFixture f;
  const Kind grid = Kind::grid(360);
  zuntest::writeFile(f.developed, solidJpeg(kOverrideW, kOverrideH, 255, 0, 0));
  f.loader.setRendered(f.image.path, f.developed);
  EXPECT_TRUE(f.loader.hasRendered(f.image.path));
  EXPECT_EQ(f.loader.renderedCount(), 1u);
  const auto red = f.loader.load(f.image, grid);
  ASSERT_TRUE(red);
  EXPECT_TRUE(isRed(red));

  // Removed: the camera's JPEG again.
  f.loader.setRendered(f.image.path, std::nullopt);
  EXPECT_FALSE(f.loader.hasRendered(f.image.path));
  EXPECT_EQ(f.loader.renderedCount(), 0u);
  EXPECT_EQ(sourceOf(f.loader.load(f.image, grid)), Source::preview);

  // Developed again into the same file: the new registration shows the new pixels.
  zuntest::writeFile(f.developed, solidJpeg(kOverrideW, kOverrideH, 0, 0, 255));
  f.loader.setRendered(f.image.path, f.developed);
  const auto blue = f.loader.load(f.image, grid);
  ASSERT_TRUE(blue);
  EXPECT_TRUE(isBlue(blue));

  // Replaced without a removal between: the same.
  zuntest::writeFile(f.developed, solidJpeg(kOverrideW, kOverrideH, 255, 0, 0));
  EXPECT_TRUE(isBlue(f.loader.load(f.image, grid))) << "the registered version is cached";
  f.loader.setRendered(f.image.path, f.developed);
  EXPECT_TRUE(isRed(f.loader.load(f.image, grid)));
}

TEST(ThumbnailLoaderOverride, VanishedFileFallsBackToTheCameraJpeg) {
  OverrideFixture f;
  f.loader.setRendered(f.image.path, f.dir / "never-written.jpg");
  EXPECT_FALSE(f.loader.rendered(f.image.path, 360));
  EXPECT_EQ(sourceOf(f.loader.load(f.image, Kind::grid(360))), Source::preview);

  // Registered and scaled, then the file goes: the scaled bitmap still serves that size; a
  // size never scaled falls back.
  f.loader.setRendered(f.image.path, f.developed);
  EXPECT_EQ(sourceOf(f.loader.load(f.image, Kind::grid(360))), Source::override);
  fs::remove(f.developed);
  EXPECT_EQ(sourceOf(f.loader.load(f.image, Kind::grid(360))), Source::override);
  EXPECT_EQ(sourceOf(f.loader.load(f.image, Kind::preview())), Source::preview);
}

TEST(ThumbnailLoaderOverride, CachedNeverReadsAFileAndPrefersTheOverride) {
  OverrideFixture f;
  const Kind grid = Kind::grid(360);
  EXPECT_FALSE(f.loader.cached(f.image, grid));
  const auto camera = f.loader.load(f.image, grid);
  EXPECT_EQ(f.loader.cached(f.image, grid), camera);

  // Registered but not scaled yet: nothing, so that the caller asks load for the override
  // rather than showing the camera's JPEG.
  f.loader.setRendered(f.image.path, f.developed);
  EXPECT_FALSE(f.loader.cached(f.image, grid));
  EXPECT_EQ(f.recorder.count(), 1);
  const auto developed = f.loader.load(f.image, grid);
  EXPECT_EQ(sourceOf(developed), Source::override);
  EXPECT_EQ(f.loader.cached(f.image, grid), developed);
  EXPECT_EQ(f.loader.cached(f.image, Kind::full()), nullptr) << "full was never decoded";

  // Clearing the overrides leaves the camera cache as it was.
  f.loader.clearRendered();
  EXPECT_FALSE(f.loader.hasRendered(f.image.path));
  EXPECT_EQ(f.loader.renderedCount(), 0u);
  EXPECT_FALSE(f.loader.rendered(f.image.path, 360));
  EXPECT_EQ(f.loader.cached(f.image, grid), camera);
  EXPECT_EQ(f.loader.load(f.image, grid), camera);
  EXPECT_EQ(f.recorder.count(), 2);

  // After a clear versions start again; the bitmaps scaled before it are gone with it.
  zuntest::writeFile(f.developed, solidJpeg(kOverrideW, kOverrideH, 0, 0, 255));
  f.loader.setRendered(f.image.path, f.developed);
  EXPECT_TRUE(isBlue(f.loader.load(f.image, grid)));
}

// ---------------------------------------------------------------------------------------------
// Rendered files

// A rendered photo as the catalog records it: the whole file is its preview.
CatalogImage renderedPhoto(const fs::path& file, int64_t orientation = 1) {
  CatalogImage image;
  image.path = file.string();
  image.name = file.filename().string();
  image.meta.format = ZunCore::RawFormat::jpeg;
  image.meta.orientation = orientation;
  const JPEGLocation whole{0, 1000, 0, 0};
  image.meta.preview = whole;
  image.meta.full = whole;
  return image;
}

// A FIFO would block the open for a writer that never comes; a sparse file of 4 GiB would be
// read whole; a file that grew since its record was made is read as it is now.
TEST(ThumbnailLoaderRendered, FilesAreReadAsTheyAreAndOnlyWhenTheyArePhotos) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  zuntest::writeFile(dir / "huge.jpg", zuntest::encodeJpeg(zuntest::quadrants(64, 48)));
  fs::resize_file(dir / "huge.jpg", uint64_t(4) << 30);
  zuntest::writeFile(dir / "photo.jpg", zuntest::encodeJpeg(zuntest::quadrants(600, 300)));
  const struct {
    const char* name;
    bool image;
  } cases[] = {{"fifo.jpg", false}, {"huge.jpg", false}, {"photo.jpg", true}, {"gone.jpg", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThumbnailLoader loader;
    const auto result = loader.load(renderedPhoto(dir / c.name), Kind::grid(360));
    EXPECT_EQ(bool(result), c.image);
    if (result) {
      EXPECT_EQ(sourceOf(result), Source::full);
    }
  }
  // An override that is not a regular file is no override.
  ThumbnailLoader loader;
  loader.setRendered("/fotos/IMG_1.CR2", dir / "fifo.jpg");
  EXPECT_FALSE(loader.rendered("/fotos/IMG_1.CR2", 256));
}

// A camera file whose preview is cut inside its scan header, then an intact one, on one thread:
// the failed decode must not leave the thread's decoder broken for the next photo.
TEST(ThumbnailLoaderRendered, DamagedPreviewLeavesTheNextPhotoIntact) {
  TempDir dir;
  const auto jpeg = zuntest::encodeJpeg(zuntest::quadrants(kPreviewW, kPreviewH));
  size_t sos = 2;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA))
    sos += 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
  std::vector<uint8_t> damaged(64, 0);
  damaged.insert(damaged.end(), jpeg.begin(), jpeg.begin() + std::ptrdiff_t(sos + 5));
  zuntest::writeFile(dir / "IMG_1.CR2", damaged);
  CatalogImage broken;
  broken.path = (dir / "IMG_1.CR2").string();
  broken.meta.format = ZunCore::RawFormat::cr2;
  broken.meta.preview = JPEGLocation{64, int64_t(sos + 5), kPreviewW, kPreviewH};
  const CatalogImage intact = CameraFile{}.write(dir / "IMG_2.CR2");

  ThumbnailLoader loader;
  EXPECT_FALSE(loader.load(broken, Kind::grid(100)));
  EXPECT_EQ(sourceOf(loader.load(intact, Kind::grid(100))), Source::preview);
}

TEST(ThumbnailLoaderRendered, DamagedSampleFileLeavesTheNextPhotoIntact) {
  ZUN_REQUIRE_FIXTURES();
  CatalogImage broken, intact;
  for (auto [image, name] :
       {std::pair{&broken, "hostile/image-decode_cr2-preview-cut-in-sos-header.CR2"},
        std::pair{&intact, "raw/canon-eos-30d_IMG_5952.CR2"}}) {
    image->path = zuntest::fixture(name).string();
    image->meta = ZunCore::RawFile::readMeta(image->path);
  }
  ThumbnailLoader loader;
  EXPECT_FALSE(loader.load(broken, Kind::grid(360)));
  const auto result = loader.load(intact, Kind::grid(360));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->width, 360);
}

// A red HEIF with a blue thumbnail item: the colour tells which one a result was drawn from.
TEST(ThumbnailLoaderRendered, HeifThumbnailItemAtOnceAndTheImageWhenLarger) {
  TempDir dir;
  zuntest::HeifFile heif;
  heif.primary = zuntest::HeifPicture::solid(640, 480, 220, 30, 30);
  heif.thumbnail = zuntest::HeifPicture::solid(640, 480, 30, 30, 220);
  zuntest::writeFile(dir / "IMG_0001.HIF", heif.encode());
  const CatalogImage image = renderedPhoto(dir / "IMG_0001.HIF");
  ThumbnailLoader loader;

  // Covered by the item: drawn from it, no stand-in needed.
  EXPECT_FALSE(loader.standIn(image, Kind::grid(100)));
  const auto small = loader.load(image, Kind::grid(100));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 100);
  EXPECT_TRUE(isBlue(small));

  // Larger than the item: the item stands in, never enlarged and never taken for the image.
  const auto standIn = loader.standIn(image, Kind::grid(400));
  ASSERT_TRUE(standIn);
  EXPECT_EQ(standIn->width, 160);
  EXPECT_TRUE(isBlue(standIn));
  EXPECT_FALSE(loader.cached(image, Kind::grid(400)));
  const auto large = loader.load(image, Kind::grid(400));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->width, 400);
  EXPECT_TRUE(isRed(large));
  EXPECT_EQ(loader.cached(image, Kind::grid(400)), large);

  // Stand-ins are for the grid; the other kinds are the image or nothing.
  EXPECT_FALSE(loader.standIn(image, Kind::loupe(2048)));
  EXPECT_FALSE(loader.standIn(image, Kind::preview()));
}

// A thumbnail item is its own size, not the picture it was coded in: a camera's 320 × 214
// thumbnail coded 320 × 320 brings 106 rows of padding (mostly green here) that no cell may
// show.
TEST(ThumbnailLoaderRendered, HeifThumbnailItemIsCutToItsOwnSize) {
  TempDir dir;
  zuntest::HeifFile padded;
  padded.primary = zuntest::HeifPicture::solid(480, 480, 220, 30, 30);
  // Scaled by half to a 320 × 320 thumbnail, green from its row 220 down.
  padded.thumbnail = zuntest::HeifPicture::solid(640, 640, 30, 30, 220);
  for (size_t i = size_t(440) * 640 * 3; i < padded.thumbnail->rgb.size(); i += 3) {
    padded.thumbnail->rgb[i] = 30, padded.thumbnail->rgb[i + 1] = 220;
    padded.thumbnail->rgb[i + 2] = 30;
  }
  padded.thumbnailSide = 320;
  padded.thumbnailDeclared = {{320, 214}};
  zuntest::writeFile(dir / "IMG_0001.HIF", padded.encode());

  struct Case {
    fs::path file;
    int width, height;
    bool blue;  // the whole thumbnail is the builder's blue
  };
  std::vector<Case> cases{{dir / "IMG_0001.HIF", 320, 214, true}};
  if (zuntest::fixturesAvailable() || zuntest::fixturesRequired()) {
    cases.push_back({zuntest::fixture("heif/iphone-xr_IMG_3578.heic"), 320, 240, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const CatalogImage image = renderedPhoto(c.file);
    ThumbnailLoader loader;
    // The item stands in for a larger cell, and is drawn from for a smaller one.
    for (const auto& thumb :
         {loader.standIn(image, Kind::grid(400)), loader.load(image, Kind::grid(200))}) {
      ASSERT_TRUE(thumb);
      EXPECT_NEAR(thumb->height, double(thumb->width) * c.height / c.width, 1) << "its shape";
      if (!c.blue) continue;
      const uint8_t* corner = thumb->pixel(0, thumb->height - 1);
      EXPECT_TRUE(corner[2] > 200 && corner[1] < 60) << "no padding in the last row";
    }
    const auto standIn = loader.standIn(image, Kind::grid(400));
    EXPECT_EQ(standIn->width, c.width);
    EXPECT_EQ(standIn->height, c.height);
  }
}

// ---------------------------------------------------------------------------------------------
// Sample files

TEST(ThumbnailLoaderFixtures, CameraAndRenderedFiles) {
  ZUN_REQUIRE_FIXTURES();
  const struct {
    const char* file;
    Kind kind;
    int width, height;  // 0: no image
  } cases[] = {
      // preview and full are the same 1728 × 1152 JPEG; the thumbnail is never reached.
      {"raw/canon-eos-30d_IMG_5952.CR2", Kind::grid(360), 360, 240},
      {"raw/canon-eos-30d_IMG_5952.CR2", Kind::loupe(4096), 1728, 1152},
      {"raw/canon-eos-30d_IMG_5952.CR2", Kind::preview(), 1620, 1080},
      // Only a 1024 × 683 preview.
      {"raw/canon-eos-6d_acr-lossy-linear.dng", Kind::grid(360), 360, 240},
      {"raw/canon-eos-6d_acr-lossy-linear.dng", Kind::full(), 1024, 683},
      // The full-size JPEG of the pruned file was cut away, so its record has none: loupe
      // falls back on the 1620 × 1080 preview.
      {"raw-stripped/exiv2_canon-eos-r6_pruned.CR3", Kind::grid(810), 810, 540},
      {"raw-stripped/exiv2_canon-eos-r6_pruned.CR3", Kind::loupe(2048), 1620, 1080},
      // Its only embedded image is a short text in place of the thumbnail.
      {"raw-stripped/exiftool_canon-eos-350d_CanonRaw.cr2", Kind::grid(360), 0, 0},
      {"jpeg/canon-eos-20d_downscaled.jpg", Kind::grid(360), 0, 0},  // checked by shape
      {"heif/iphone-xr_IMG_3578.heic", Kind::grid(360), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + ThumbnailLoader::key(CatalogImage{}, c.kind));
    const fs::path file = zuntest::fixture(c.file);
    CatalogImage image;
    image.path = file.string();
    image.meta = ZunCore::RawFile::readMeta(file);
    ThumbnailLoader loader;
    const auto result = loader.load(image, c.kind);
    if (ZunCore::RawFile::isRendered(file)) {
      // A rendered file is its own preview: the whole file, decoded at the size.
      ASSERT_TRUE(result);
      EXPECT_EQ(std::max(result->width, result->height),
                std::min<int64_t>(360, std::max(image.meta.width, image.meta.height)));
    } else if (c.width == 0) {
      EXPECT_FALSE(result);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->width, c.width);
      EXPECT_EQ(result->height, c.height);
    }
  }
}

}  // namespace
