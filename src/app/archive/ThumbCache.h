#pragma once

#include <QImage>
#include <cstdint>
#include <map>
#include <optional>

// The archive's decoded thumbnails by item id, bounded by the bytes of their bitmaps. Past the
// limit it drops the least recently used ones in one batch, down to three quarters of the
// limit, so scrolling a big folder does not evict on every new tile. GUI thread only.
class ThumbCache {
 public:
  static constexpr int64_t kDefaultLimit = 128LL << 20;

  explicit ThumbCache(int64_t limit = kDefaultLimit) : limit_(limit) {}

  // The image, which counts as just used; none when it is not cached.
  std::optional<QImage> get(int64_t id);
  // Stores or replaces the image of `id`, `cost` bytes, then evicts when over the limit: the
  // new image goes too when it alone is above three quarters of the limit.
  void set(int64_t id, const QImage& img, int64_t cost);
  // Forgets every image; the use counter goes on.
  void clear();

  bool contains(int64_t id) const { return items_.count(id) > 0; }
  size_t count() const { return items_.size(); }
  int64_t total() const { return total_; }
  int64_t limit() const { return limit_; }
  // What a decoded thumbnail costs: its bitmap's bytes.
  static int64_t costOf(const QImage& img) { return int64_t(img.bytesPerLine()) * img.height(); }

 private:
  struct Entry {
    QImage img;
    int64_t cost = 0;
    int64_t tick = 0;
  };
  std::map<int64_t, Entry> items_;
  int64_t total_ = 0;
  int64_t tick_ = 0;
  int64_t limit_;
};
