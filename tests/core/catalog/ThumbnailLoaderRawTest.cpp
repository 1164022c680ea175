// The RAW stand-in of the thumbnail loader: a camera file whose embedded JPEGs give nothing
// is rendered from its RAW data at the kind's size and cached like a decoded JPEG; a file that
// does not decode is remembered; racing requests share one render.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "catalog/ThumbnailLoader.h"

namespace {

namespace fs = std::filesystem;
using ZunCore::Bitmap;
using ZunCore::CatalogImage;
using ZunCore::ThumbnailLoader;
using Kind = ThumbnailLoader::Kind;

// A camera file whose record lists no embedded JPEG.
CatalogImage withoutPreview(const fs::path& file, int64_t orientation = 1) {
  // The bytes are all zero and the record names no thumb, preview or full location, so load has no
  // JPEG to decode.
  zuntest::writeFile(file, std::vector<uint8_t>(256, 0));
  CatalogImage image;
  image.path = file.string();
  image.name = file.filename().string();
  image.meta.format = ZunCore::RawFormat::cr2;
  image.meta.orientation = orientation;
  image.fileSize = 256;
  // Fixed here and not taken from the file on disk, so a test can make the photo look rewritten by
  // changing this field alone.
  image.mtime = 1700000000.5;
  return image;
}

// A RAW render that records what it was asked for and, while closed, holds every call.
struct Renders {
  // Guards the fields below once threads are running. Tests set open and succeed directly only
  // while no render is in progress.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> sizes;
  std::vector<int64_t> orientations;
  bool open = true;
  bool succeed = true;

  // The returned function keeps a pointer to this object, so a Renders must outlive its use by the
  // loader. The tests declare it before the loader, which is then destroyed first.
  ThumbnailLoader::RawRender render() {
    return [this](const CatalogImage& image, int maxPixel,
                  const std::atomic<bool>*) -> std::optional<Bitmap> {
      std::unique_lock guard(lock);
      // Recorded before the wait, so waitCalls can return while the render is still held.
      sizes.push_back(maxPixel);
      orientations.push_back(image.meta.orientation);
      changed.notify_all();
      // Waiting gives up the lock, which lets calls, waitCalls and release run in the meantime.
      changed.wait(guard, [&] { return open; });
      if (!succeed) return std::nullopt;
      // Kept tiny whatever size was asked for: 360 and 20000 both give 36 × 24. The requested size
      // is therefore checked through sizes, not through the bitmap.
      return Bitmap::rgba8(std::min(maxPixel, 36), std::min(maxPixel, 24));
    };
  }
  int calls() {
    std::lock_guard guard(lock);
    return int(sizes.size());
  }
  void waitCalls(int n) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return int(sizes.size()) >= n; });
  }
  void release() {
    std::lock_guard guard(lock);
    // Changed under the lock, so a render that has just found it false cannot miss the
    // notification before it sleeps.
    open = true;
    changed.notify_all();
  }
};

}  // namespace

TEST(ThumbnailLoaderRaw, RendersAtTheKindsSizeAndCachesUnderItsKey) {
  zuntest::TempDir dir;
  Renders renders;
  ThumbnailLoader loader;
  loader.setRawRender(renders.render());
  const CatalogImage image = withoutPreview(dir / "IMG_1.CR2", 6);
  // load does not fall back on the render by itself; the caller has to ask loadRaw. Had it
  // rendered, sizes would hold an extra 360 below.
  EXPECT_FALSE(loader.load(image, Kind::grid(360)));
  ASSERT_TRUE(loader.rendersRaw(image));

  const ThumbnailLoader::Image grid = loader.loadRaw(image, Kind::grid(360));
  ASSERT_TRUE(grid);
  EXPECT_EQ(loader.cached(image, Kind::grid(360)), grid);
  EXPECT_EQ(loader.load(image, Kind::grid(360)), grid);
  // A repeated loadRaw is served from the cache, so 360 appears only once in sizes.
  EXPECT_EQ(loader.loadRaw(image, Kind::grid(360)), grid);
  ASSERT_TRUE(loader.loadRaw(image, Kind::preview()));
  ASSERT_TRUE(loader.loadRaw(image, Kind::loupe(2048)));
  ASSERT_TRUE(loader.loadRaw(image, Kind::full()));
  // One render per kind, at its decode size, upright as the photo's orientation says.
  EXPECT_EQ(renders.sizes, (std::vector<int>{360, 1620, 2048, 20000}));
  EXPECT_EQ(renders.orientations, (std::vector<int64_t>{6, 6, 6, 6}));
  EXPECT_FALSE(loader.undecodable(image));
}

TEST(ThumbnailLoaderRaw, OnlyCameraFilesAndOnlyWithARenderInstalled) {
  zuntest::TempDir dir;
  Renders renders;
  ThumbnailLoader without;
  const CatalogImage camera = withoutPreview(dir / "IMG_1.CR2");
  EXPECT_FALSE(without.rendersRaw(camera));
  EXPECT_FALSE(without.loadRaw(camera, Kind::grid(360)));

  ThumbnailLoader loader;
  loader.setRawRender(renders.render());
  // These records also say cr2 and hold the same zero bytes as a camera file. Only the name
  // differs, so the name must decide.
  for (const char* name : {"IMG_2.jpg", "IMG_3.HEIC", "IMG_4.png", "IMG_5.tif"}) {
    const CatalogImage rendered = withoutPreview(dir / name);
    EXPECT_FALSE(loader.rendersRaw(rendered)) << name;
    EXPECT_FALSE(loader.loadRaw(rendered, Kind::grid(360))) << name;
  }
  for (const char* name : {"IMG_6.CR3", "IMG_7.dng", "IMG_8.NEF"}) {
    EXPECT_TRUE(loader.rendersRaw(withoutPreview(dir / name))) << name;
  }
  // Asking rendersRaw starts no render, and the refused loadRaw calls never reached it.
  EXPECT_EQ(renders.calls(), 0);
}

TEST(ThumbnailLoaderRaw, AFileThatDoesNotDecodeIsNotTriedAgainUntilItChanges) {
  zuntest::TempDir dir;
  Renders renders;
  renders.succeed = false;
  ThumbnailLoader loader;
  loader.setRawRender(renders.render());
  CatalogImage image = withoutPreview(dir / "IMG_1.CR2");
  EXPECT_FALSE(loader.loadRaw(image, Kind::grid(360)));
  EXPECT_TRUE(loader.undecodable(image));
  // Nor for another kind.
  EXPECT_FALSE(loader.loadRaw(image, Kind::preview()));
  // Still one call: the failure is remembered for the file, not for the size that was asked for.
  EXPECT_EQ(renders.calls(), 1);
  // The file written again (another modification time) is tried again.
  image.mtime += 60;
  // Only the record's time moved; the bytes on disk are the same. The mark must therefore be tied
  // to that time.
  EXPECT_FALSE(loader.undecodable(image));
  renders.succeed = true;
  EXPECT_TRUE(loader.loadRaw(image, Kind::grid(360)));
  EXPECT_EQ(renders.calls(), 2);
}

TEST(ThumbnailLoaderRaw, ACancelledRequestRendersNothingAndMarksNothing) {
  zuntest::TempDir dir;
  Renders renders;
  ThumbnailLoader loader;
  loader.setRawRender(renders.render());
  const CatalogImage image = withoutPreview(dir / "IMG_1.CR2");
  std::atomic<bool> cancelled{true};
  // The flag is already set, so the request ends before the render is called.
  EXPECT_FALSE(loader.loadRaw(image, Kind::grid(360), &cancelled));
  EXPECT_EQ(renders.calls(), 0);

  // Given up while rendering: the render gives nothing, and that is no verdict on the file.
  ThumbnailLoader other;
  // The flag is still set here, which is how the loader can tell an abandoned render from a file
  // that does not decode. It must pass on the caller's own flag, not a copy.
  other.setRawRender([&](const CatalogImage&, int, const std::atomic<bool>* flag) {
    EXPECT_EQ(flag, &cancelled);
    return std::optional<Bitmap>();
  });
  EXPECT_FALSE(other.loadRaw(image, Kind::grid(360), &cancelled));
  cancelled = false;
  other.setRawRender(renders.render());
  // Succeeds only if the empty result above left no mark, since the path and modification time are
  // unchanged.
  EXPECT_TRUE(other.loadRaw(image, Kind::grid(360), &cancelled));
  EXPECT_FALSE(other.undecodable(image));
}

TEST(ThumbnailLoaderRaw, RacingRequestsShareOneRender) {
  zuntest::TempDir dir;
  Renders renders;
  // Closed before any thread starts, so the first render cannot finish early.
  renders.open = false;
  ThumbnailLoader loader;
  loader.setRawRender(renders.render());
  const CatalogImage image = withoutPreview(dir / "IMG_1.CR2");
  constexpr int kRequests = 6;
  // Sized up front with one slot per thread, so the threads write without a lock and nothing is
  // reallocated.
  std::vector<ThumbnailLoader::Image> results(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] { results[size_t(i)] = loader.loadRaw(image, Kind::grid(360)); });
  }
  // One request is inside the render; the other five must then be counted as waiting before the
  // release. Released sooner, a late request could find the cached bitmap, and the test would pass
  // without any sharing.
  renders.waitCalls(1);
  while (loader.waiting() < kRequests - 1) std::this_thread::yield();
  renders.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(renders.calls(), 1);
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  // Six empty results would also equal one another, so the shared one must be shown to exist.
  EXPECT_TRUE(results[0]);
}
