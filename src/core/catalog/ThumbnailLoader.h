#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/CatalogImage.h"
#include "support/Bitmap.h"

namespace ZunCore {

// Turns a photo of the session into a displayable bitmap without touching its RAW data: one
// of the JPEGs the camera embedded in the file (a rendered file is its own), decoded
// downscaled and upright, kept in a cache bounded by memory. A developed preview registered for a
// photo (a rendered override) is preferred to the camera's JPEG for every kind but the full-size
// one.
//
// Every method may be called from any thread at once. Concurrent requests for the same image
// share one decode; no lock is held while a file is read or decoded.
class ThumbnailLoader {
 public:
  // Bitmaps are shared between the cache and every caller and never change.
  using Image = std::shared_ptr<const Bitmap>;

  // What to produce. The factories are the way to make one.
  struct Kind {
    enum class Case { grid, loupe, preview, full };
    Case c = Case::grid;
    int maxPixel = 0;  // grid and loupe: the long side asked for; unused by preview and full

    static Kind grid(int maxPixel) { return {Case::grid, maxPixel}; }
    static Kind loupe(int maxPixel) { return {Case::loupe, maxPixel}; }
    static Kind preview() { return {Case::preview, 0}; }
    static Kind full() { return {Case::full, 0}; }

    // The long side the embedded JPEG is decoded to.
    int decodePixels() const;
    // The size a rendered override is scaled to; absent for full, which never uses one.
    std::optional<int> overridePixels() const;

    bool operator==(const Kind&) const = default;
  };

  struct Limits {
    size_t cacheCost = size_t(1200) << 20;  // bytes of pixels (width × height × 4)
    size_t cacheCount = 6000;               // entries; 0 = no limit
    size_t renderedCost = size_t(500) << 20;
  };

  // Decodes image bytes upright to at most maxPixel on the long side. The loader uses
  // ImageDecode::cgImage; tests put a counting or blocking one in its place.
  using Decode = std::function<std::optional<Bitmap>(std::span<const uint8_t> bytes, int maxPixel,
                                                     int64_t orientation)>;

  // Makes a picture of a camera file from its RAW data, upright at the photo's orientation
  // and at most maxPixel on its longer side; nothing when the file cannot be decoded or
  // `cancelled` turned true. The application installs the render engine's; this room does
  // not render.
  using RawRender = std::function<std::optional<Bitmap>(const CatalogImage& image, int maxPixel,
                                                        const std::atomic<bool>* cancelled)>;

  ThumbnailLoader();
  explicit ThumbnailLoader(Limits limits, Decode decode = nullptr);
  ThumbnailLoader(const ThumbnailLoader&) = delete;
  ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

  // The cache key: the path, "#o" and the orientation, then "#g360", "#l2048", "#p" or "#f".
  static std::string key(const CatalogImage& image, const Kind& kind);

  // The image of a photo: the rendered override (not for full), else the cached bitmap, else
  // the one being decoded for another request, else a decode of its own. Null when none can
  // be made. A request that waits for another's decode returns at once, with whatever the
  // cache holds, when `cancelled` turns true; a decode that has begun always finishes and
  // fills the cache.
  Image load(const CatalogImage& image, const Kind& kind,
             const std::atomic<bool>* cancelled = nullptr);

  // A picture to show at once while load makes the image, when making it is slow and the file
  // holds a smaller picture of it: for a grid request of a HEIF photo larger than its thumbnail
  // item, that item (upright, never enlarged). Null for every other photo and kind, and when an
  // item covers the size (load draws it then, as quickly). Cached apart from the image: cached()
  // never returns it.
  Image standIn(const CatalogImage& image, const Kind& kind);

  // What is there without reading any file or waiting: for every kind but full, the override
  // already scaled to the kind's size; when an override is registered but not scaled yet,
  // null (so the caller asks load, which prefers the override); else the cache's entry.
  Image cached(const CatalogImage& image, const Kind& kind) const;

  // The registered override of a path scaled to maxPixel, decoded on the caller's thread
  // when not cached yet; null without an override or when its file cannot be read.
  Image rendered(const std::string& path, int maxPixel);
  // Registers, replaces or (with nothing) removes the override of a path. Each registration
  // gets a version above every earlier one of the path since the last clearRendered, so a
  // bitmap scaled from an older file is never shown for a newer one.
  void setRendered(const std::string& path, const std::optional<std::filesystem::path>& file);
  bool hasRendered(const std::string& path) const;
  size_t renderedCount() const;
  // Forgets every override and its scaled bitmaps; the camera-JPEG cache stays.
  void clearRendered();

  // Requests now waiting for another request's decode (for tests and diagnostics).
  size_t waiting() const;

  // --- A camera file without a usable embedded JPEG ---

  // Installed once, before the first loadRaw.
  void setRawRender(RawRender render);
  // Whether the RAW data may stand in when load gives nothing: a camera file, and a RAW
  // render installed.
  bool rendersRaw(const CatalogImage& image) const;
  // The image of a camera file in a kind made from its RAW data, for a photo whose embedded
  // JPEGs gave nothing: rendered at the kind's decode size and cached under the kind's key as
  // a decoded JPEG would be, so cached() serves it from then on. Concurrent requests share one
  // render. A file that cannot be decoded is remembered (by path, size and modification time)
  // and not tried again. Null when none can be made, or when `cancelled` turned true first.
  Image loadRaw(const CatalogImage& image, const Kind& kind,
                const std::atomic<bool>* cancelled = nullptr);
  // The photo's file was found not to decode.
  bool undecodable(const CatalogImage& image) const;

 private:
  // A thread-safe map evicting the least recently used entries beyond a total cost or count.
  class Cache {
   public:
    Cache(size_t costLimit, size_t countLimit) : costLimit_(costLimit), countLimit_(countLimit) {}
    Image get(const std::string& key);
    void put(const std::string& key, Image image);
    void clear();

   private:
    using Order = std::list<std::string>;
    struct Entry {
      Image image;
      size_t cost;
      Order::iterator use;
    };
    void evict(std::vector<Image>& dropped);  // with lock_ held; the caller frees `dropped`

    const size_t costLimit_, countLimit_;
    std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    Order order_;  // most recently used first
    size_t cost_ = 0;
  };

  // One decode in progress, shared with the requests that wait for it.
  struct Flight {
    bool done = false;
    Image result;
    std::condition_variable finished;
  };

  struct Override {
    std::filesystem::path file;
    int64_t version = 0;
  };

  Image decodeEmbedded(const CatalogImage& image, const Kind& kind) const;
  Image decodeRenderedFile(const CatalogImage& image, const Kind& kind) const;
  // With flightLock_ held in `guard`; the caller keeps `flight` alive.
  Image waitFor(std::unique_lock<std::mutex>& guard, const std::string& key, Flight& flight,
                const std::atomic<bool>* cancelled);

  Decode decode_;
  mutable Cache cache_;
  mutable Cache renderedCache_;

  mutable std::mutex flightLock_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> inflight_;
  size_t waiting_ = 0;

  // Guards the overrides; held for the map access only.
  mutable std::mutex renderedLock_;
  std::unordered_map<std::string, Override> rendered_;
  std::unordered_map<std::string, int64_t> lastVersion_;  // outlives removals until a clear
  uint64_t clears_ = 0;  // a scaled bitmap decoded across a clear is not kept

  static std::string fileKey(const CatalogImage& image);
  RawRender rawRender_;
  mutable std::mutex undecodableLock_;
  std::unordered_set<std::string> undecodable_;  // by fileKey
};

}  // namespace ZunCore
