/*
 * Keeps images in a map, with a use counter as their clock and a running total of their costs,
 * which set() checks against the limit.
 */
#include "archive/ThumbCache.h"

#include <algorithm>
#include <vector>

std::optional<QImage> ThumbCache::get(int64_t id) {
  const auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  it->second.tick = ++tick_;
  return it->second.img;
}

void ThumbCache::set(int64_t id, const QImage& img, int64_t cost) {
  ++tick_;
  // A replaced image's cost leaves first, or it would be counted twice.
  if (const auto it = items_.find(id); it != items_.end()) total_ -= it->second.cost;
  items_[id] = Entry{img, cost, tick_};
  total_ += cost;
  if (total_ <= limit_) return;
  std::vector<std::pair<int64_t, int64_t>> byUse;  // (tick, id)
  byUse.reserve(items_.size());
  for (const auto& [key, entry] : items_) byUse.emplace_back(entry.tick, key);
  std::sort(byUse.begin(), byUse.end());
  // The default limit of 128 MiB gives a target of 96 MiB.
  const int64_t target = limit_ - limit_ / 4;
  for (const auto& [tick, key] : byUse) {
    if (total_ <= target) break;
    const auto it = items_.find(key);
    total_ -= it->second.cost;
    items_.erase(it);
  }
}

void ThumbCache::clear() {
  items_.clear();
  total_ = 0;
}
