#include "catalog/ThumbnailLoader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "raw/ImageDecode.h"
#include "raw/RawFile.h"
#include "support/InputFile.h"
#include "support/Scratch.h"

namespace ZunCore {

namespace {

constexpr int kPreviewPixels = 1620;
constexpr int kFullPixels = 20000;
constexpr int kOverrideMin = 256;
constexpr int kOverrideMax = 1600;
// A waiter that can be cancelled looks at its flag this often; the decode's end wakes it at
// once either way.
constexpr auto kCancelCheck = std::chrono::milliseconds(5);

size_t costOf(const Bitmap& b) {
  return size_t(b.width) * size_t(b.height) * 4;
}

// The whole file, or nothing when it cannot be read: a vanished override is no error, and
// neither is a FIFO or a file too large to be a photo (refused before anything is read).
std::optional<std::vector<uint8_t>> readWhole(const std::filesystem::path& file) {
  try {
    return InputFile::read(file, ImageDecode::kMaxFileBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// --- Kind -----------------------------------------------------------------------------------

int ThumbnailLoader::Kind::decodePixels() const {
  switch (c) {
    case Case::grid:
    case Case::loupe:
      return maxPixel;
    case Case::preview:
      return kPreviewPixels;
    case Case::full:
      return kFullPixels;
  }
  return maxPixel;
}

std::optional<int> ThumbnailLoader::Kind::overridePixels() const {
  switch (c) {
    case Case::grid:
      return std::clamp(maxPixel, kOverrideMin, kOverrideMax);
    case Case::loupe:
    case Case::preview:
      return kOverrideMax;
    case Case::full:
      return std::nullopt;
  }
  return std::nullopt;
}

// --- Cache ----------------------------------------------------------------------------------

ThumbnailLoader::Image ThumbnailLoader::Cache::get(const std::string& key) {
  std::lock_guard guard(lock_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.use);
  return it->second.image;
}

void ThumbnailLoader::Cache::put(const std::string& key, Image image) {
  const size_t cost = costOf(*image);
  // The bitmaps this put drops (a replaced entry, evicted ones) are freed after the lock is
  // released: giving back a bitmap's memory can take as long as a page fault per page, and
  // every other thread's look into the cache would wait for it.
  std::vector<Image> dropped;
  std::lock_guard guard(lock_);
  if (const auto it = entries_.find(key); it != entries_.end()) {
    cost_ -= it->second.cost;
    order_.erase(it->second.use);
    dropped.push_back(std::move(it->second.image));
    entries_.erase(it);
  }
  order_.push_front(key);
  entries_.emplace(key, Entry{std::move(image), cost, order_.begin()});
  cost_ += cost;
  evict(dropped);
}

void ThumbnailLoader::Cache::evict(std::vector<Image>& dropped) {
  while (!order_.empty() &&
         (cost_ > costLimit_ || (countLimit_ > 0 && entries_.size() > countLimit_))) {
    const auto it = entries_.find(order_.back());
    cost_ -= it->second.cost;
    dropped.push_back(std::move(it->second.image));
    entries_.erase(it);
    order_.pop_back();
  }
}

void ThumbnailLoader::Cache::clear() {
  // The bitmaps are freed after the lock is released: the last reference may be large.
  std::unordered_map<std::string, Entry> dropped;
  {
    std::lock_guard guard(lock_);
    dropped.swap(entries_);
    order_.clear();
    cost_ = 0;
  }
}

// --- Loader ---------------------------------------------------------------------------------

ThumbnailLoader::ThumbnailLoader() : ThumbnailLoader(Limits{}) {}

ThumbnailLoader::ThumbnailLoader(Limits limits, Decode decode)
    : decode_(decode ? std::move(decode) : Decode(&ImageDecode::cgImage)),
      cache_(limits.cacheCost, limits.cacheCount),
      renderedCache_(limits.renderedCost, 0) {}

std::string ThumbnailLoader::key(const CatalogImage& image, const Kind& kind) {
  std::string k = image.path + "#o" + std::to_string(image.meta.orientation);
  switch (kind.c) {
    case Kind::Case::grid:
      k += "#g" + std::to_string(kind.maxPixel);
      break;
    case Kind::Case::loupe:
      k += "#l" + std::to_string(kind.maxPixel);
      break;
    case Kind::Case::preview:
      k += "#p";
      break;
    case Kind::Case::full:
      k += "#f";
      break;
  }
  return k;
}

ThumbnailLoader::Image ThumbnailLoader::load(const CatalogImage& image, const Kind& kind,
                                             const std::atomic<bool>* cancelled) {
  const std::string k = key(image, kind);
  if (const auto size = kind.overridePixels(); size && hasRendered(image.path)) {
    // An override that cannot be read falls back to the camera's JPEG.
    if (Image developed = rendered(image.path, *size)) return developed;
  }
  if (Image hit = cache_.get(k)) return hit;

  std::shared_ptr<Flight> flight;
  {
    std::unique_lock guard(flightLock_);
    if (const auto it = inflight_.find(k); it != inflight_.end()) {
      const std::shared_ptr<Flight> other = it->second;
      return waitFor(guard, k, *other, cancelled);
    }
    // A decode may have ended between the first look and taking the lock; it filled the
    // cache before leaving the in-flight map, so this look decides.
    if (Image hit = cache_.get(k)) return hit;
    flight = std::make_shared<Flight>();
    inflight_.emplace(k, flight);
  }

  Image result;
  try {
    result = decodeEmbedded(image, kind);
  } catch (...) {
    // Out of memory in the decoder or a failing decode hook: no image, like any failure.
  }
  // Stored before the key leaves the in-flight map, so no later request decodes it again.
  if (result) cache_.put(k, result);
  {
    std::lock_guard guard(flightLock_);
    flight->done = true;
    flight->result = result;
    inflight_.erase(k);
  }
  flight->finished.notify_all();
  return result;
}

ThumbnailLoader::Image ThumbnailLoader::waitFor(std::unique_lock<std::mutex>& guard,
                                                const std::string& key, Flight& flight,
                                                const std::atomic<bool>* cancelled) {
  ++waiting_;
  const auto isCancelled = [&] { return cancelled && cancelled->load(); };
  if (!cancelled) {
    flight.finished.wait(guard, [&] { return flight.done; });
  } else {
    while (!flight.done && !isCancelled()) flight.finished.wait_for(guard, kCancelCheck);
  }
  --waiting_;
  if (flight.done) {
    Image result = flight.result;
    guard.unlock();
    return result;
  }
  guard.unlock();
  return cache_.get(key);
}

ThumbnailLoader::Image ThumbnailLoader::decodeEmbedded(const CatalogImage& image,
                                                       const Kind& kind) const {
  const RawMeta& m = image.meta;
  if (RawFile::isRendered(image.path)) return decodeRenderedFile(image, kind);
  const std::optional<JPEGLocation>* order[3] = {};
  switch (kind.c) {
    case Kind::Case::grid:
      order[0] = &m.preview, order[1] = &m.full, order[2] = &m.thumb;
      break;
    case Kind::Case::loupe:
      order[0] = &m.full, order[1] = &m.preview;
      break;
    case Kind::Case::preview:
      order[0] = &m.preview, order[1] = &m.full;
      break;
    case Kind::Case::full:
      order[0] = &m.full, order[1] = &m.preview;
      break;
  }
  for (const auto* location : order) {
    if (!location || !*location) continue;
    // Each decoding thread reads into its own buffer, kept between photos: a fresh one would
    // be new memory every time, and with every core decoding, the threads then spend their
    // time waiting for the kernel to hand out and clear pages rather than decoding.
    thread_local std::vector<uint8_t> kept;
    std::vector<uint8_t> bytes;
    const ScratchLoan loan(kept, bytes);
    try {
      RawFile::jpegData(image.path, **location, bytes);
    } catch (const std::exception&) {
      return nullptr;  // gone, unreadable or short: no image
    }
    auto bitmap = decode_(bytes, kind.decodePixels(), m.orientation);
    if (!bitmap || bitmap->empty()) return nullptr;
    return std::make_shared<const Bitmap>(std::move(*bitmap));
  }
  return nullptr;
}

ThumbnailLoader::Image ThumbnailLoader::decodeRenderedFile(const CatalogImage& image,
                                                           const Kind& kind) const {
  // A rendered file is its own preview: read whole (bounded, never blocking), whatever size its
  // record gave when it was imported. A HEIF draws a thumbnail item when one covers the size.
  const auto bytes = readWhole(image.path);
  if (!bytes) return nullptr;
  auto bitmap = decode_(*bytes, kind.decodePixels(), image.meta.orientation);
  if (!bitmap || bitmap->empty()) return nullptr;
  return std::make_shared<const Bitmap>(std::move(*bitmap));
}

ThumbnailLoader::Image ThumbnailLoader::standIn(const CatalogImage& image, const Kind& kind) {
  if (kind.c != Kind::Case::grid || !RawFile::isRendered(image.path)) return nullptr;
  // Kept beside the image's own entry, never under its key: cached() must not take a stand-in
  // for the image, or nobody would ask for the image.
  const std::string k = key(image, kind) + "#t";
  if (Image hit = cache_.get(k)) return hit;
  std::optional<Bitmap> bitmap;
  try {
    bitmap = ImageDecode::standIn(image.path, kind.decodePixels(), image.meta.orientation);
  } catch (...) {
    // Out of memory in the decoder: no stand-in, the image itself still comes.
  }
  if (!bitmap || bitmap->empty()) return nullptr;
  Image result = std::make_shared<const Bitmap>(std::move(*bitmap));
  cache_.put(k, result);
  return result;
}

ThumbnailLoader::Image ThumbnailLoader::cached(const CatalogImage& image, const Kind& kind) const {
  if (const auto size = kind.overridePixels()) {
    std::optional<int64_t> version;
    {
      std::lock_guard guard(renderedLock_);
      if (const auto it = rendered_.find(image.path); it != rendered_.end()) {
        version = it->second.version;
      }
    }
    if (version) {
      return renderedCache_.get(image.path + "#" + std::to_string(*version) + "#" +
                                std::to_string(*size));
    }
  }
  return cache_.get(key(image, kind));
}

ThumbnailLoader::Image ThumbnailLoader::rendered(const std::string& path, int maxPixel) {
  Override entry;
  uint64_t clears = 0;
  {
    std::lock_guard guard(renderedLock_);
    const auto it = rendered_.find(path);
    if (it == rendered_.end()) return nullptr;
    entry = it->second;
    clears = clears_;
  }
  const std::string k = path + "#" + std::to_string(entry.version) + "#" + std::to_string(maxPixel);
  if (Image hit = renderedCache_.get(k)) return hit;

  const auto bytes = readWhole(entry.file);
  if (!bytes) return nullptr;
  std::optional<Bitmap> bitmap;
  try {
    // Developed previews are written upright.
    bitmap = decode_(*bytes, maxPixel, 1);
  } catch (...) {
  }
  if (!bitmap || bitmap->empty()) return nullptr;
  Image result = std::make_shared<const Bitmap>(std::move(*bitmap));
  {
    // A clear while this decoded would leave the bitmap under a version that a new
    // registration of the path may be given again.
    std::lock_guard guard(renderedLock_);
    if (clears == clears_) renderedCache_.put(k, result);
  }
  return result;
}

void ThumbnailLoader::setRendered(const std::string& path,
                                  const std::optional<std::filesystem::path>& file) {
  std::lock_guard guard(renderedLock_);
  if (!file) {
    rendered_.erase(path);
    return;
  }
  const int64_t version = ++lastVersion_[path];
  rendered_[path] = Override{*file, version};
}

bool ThumbnailLoader::hasRendered(const std::string& path) const {
  std::lock_guard guard(renderedLock_);
  return rendered_.count(path) > 0;
}

size_t ThumbnailLoader::renderedCount() const {
  std::lock_guard guard(renderedLock_);
  return rendered_.size();
}

void ThumbnailLoader::clearRendered() {
  {
    std::lock_guard guard(renderedLock_);
    rendered_.clear();
    lastVersion_.clear();
    ++clears_;
  }
  renderedCache_.clear();
}

size_t ThumbnailLoader::waiting() const {
  std::lock_guard guard(flightLock_);
  return waiting_;
}

// --- A camera file without a usable embedded JPEG -------------------------------------------

void ThumbnailLoader::setRawRender(RawRender render) {
  rawRender_ = std::move(render);
}

bool ThumbnailLoader::rendersRaw(const CatalogImage& image) const {
  return rawRender_ && !RawFile::isRendered(image.path);
}

std::string ThumbnailLoader::fileKey(const CatalogImage& image) {
  char mtime[64];
  const auto end = std::to_chars(mtime, mtime + sizeof mtime, image.mtime).ptr;
  return image.path + "#" + std::to_string(image.fileSize) + "#" + std::string(mtime, end);
}

bool ThumbnailLoader::undecodable(const CatalogImage& image) const {
  std::lock_guard guard(undecodableLock_);
  return undecodable_.count(fileKey(image)) > 0;
}

ThumbnailLoader::Image ThumbnailLoader::loadRaw(const CatalogImage& image, const Kind& kind,
                                                const std::atomic<bool>* cancelled) {
  const auto stopped = [&] { return cancelled && cancelled->load(); };
  if (!rendersRaw(image)) return nullptr;
  const std::string k = key(image, kind);
  // Its own in-flight entry: a JPEG decode of the same key may still be finishing.
  const std::string flightKey = k + "#raw";
  std::shared_ptr<Flight> flight;
  for (;;) {
    if (stopped() || undecodable(image)) return nullptr;
    if (Image hit = cache_.get(k)) return hit;
    std::unique_lock guard(flightLock_);
    const auto it = inflight_.find(flightKey);
    if (it == inflight_.end()) {
      if (Image hit = cache_.get(k)) return hit;
      flight = std::make_shared<Flight>();
      inflight_.emplace(flightKey, flight);
      break;
    }
    const std::shared_ptr<Flight> other = it->second;
    // A render given up by its own request leaves nothing: this one then renders.
    if (Image result = waitFor(guard, k, *other, cancelled)) return result;
  }

  Image result;
  try {
    if (auto bitmap = rawRender_(image, kind.decodePixels(), cancelled);
        bitmap && !bitmap->empty()) {
      result = std::make_shared<const Bitmap>(std::move(*bitmap));
    }
  } catch (...) {
    // A failing render is a file without a picture, like a decode that throws.
  }
  if (result) {
    cache_.put(k, result);
  } else if (!stopped()) {
    std::lock_guard guard(undecodableLock_);
    undecodable_.insert(fileKey(image));
  }
  {
    std::lock_guard guard(flightLock_);
    flight->done = true;
    flight->result = result;
    inflight_.erase(flightKey);
  }
  flight->finished.notify_all();
  return result;
}

}  // namespace ZunCore
