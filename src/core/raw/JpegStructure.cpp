#include "raw/JpegStructure.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace ZunCore::JpegStructure {
namespace {

constexpr uint8_t kSOF0 = 0xC0;  // baseline
constexpr uint8_t kSOF1 = 0xC1;  // extended sequential
constexpr uint8_t kDHT = 0xC4;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDQT = 0xDB;
constexpr uint8_t kDRI = 0xDD;
constexpr uint8_t kTEM = 0x01;
constexpr uint8_t kCOM = 0xFE;

// libjpeg's own limits.
constexpr int64_t kMaxSide = 65500;
constexpr int kTables = 4;
constexpr int kMaxComponents = 4;
constexpr int kMaxBlocksInUnit = 10;

bool restart(uint8_t marker) {
  return marker >= 0xD0 && marker <= 0xD7;
}

bool application(uint8_t marker) {
  return marker >= 0xE0 && marker <= 0xEF;
}

struct Component {
  uint8_t id = 0;
  int h = 0, v = 0, quant = 0;
};

class Walk {
 public:
  explicit Walk(std::span<const uint8_t> jpeg) : s_(jpeg) {}

  std::optional<Frame> run() {
    if (s_.size() < 4 || s_[0] != 0xFF || s_[1] != kSOI) return std::nullopt;
    size_t at = 2;
    while (true) {
      // A marker: 0xFF, any fill bytes 0xFF, then its code.
      if (at >= s_.size() || s_[at] != 0xFF) return std::nullopt;
      while (at < s_.size() && s_[at] == 0xFF) ++at;
      if (at >= s_.size()) return std::nullopt;
      const uint8_t marker = s_[at++];
      if (marker == kEOI) {
        if (!scanned_) return std::nullopt;
        return Frame{width_, height_, int64_t(components_.size()), wholeFrameBytes()};
      }
      if (restart(marker) || marker == kTEM) continue;  // no segment
      if (s_.size() - at < 2) return std::nullopt;
      const size_t length = size_t(s_[at]) << 8 | s_[at + 1];
      if (length < 2 || length > s_.size() - at) return std::nullopt;
      const std::span<const uint8_t> segment = s_.subspan(at + 2, length - 2);
      at += length;
      bool fine = true;
      if (marker == kSOF0 || marker == kSOF1) {
        fine = frame(segment);
      } else if (marker == kDHT) {
        fine = huffman(segment);
      } else if (marker == kDQT) {
        fine = quantisation(segment);
      } else if (marker == kDRI) {
        fine = segment.size() == 2;
      } else if (marker == kSOS) {
        fine = scan(segment);
        if (fine) at = afterEntropyData(at);
      } else {
        fine = application(marker) || marker == kCOM;
      }
      if (!fine) return std::nullopt;
    }
  }

 private:
  bool frame(std::span<const uint8_t> seg) {
    if (framed_ || seg.size() < 6) return false;
    framed_ = true;
    const int precision = seg[0];
    height_ = int64_t(seg[1]) << 8 | seg[2];
    width_ = int64_t(seg[3]) << 8 | seg[4];
    const size_t count = seg[5];
    if (precision != 8 || height_ < 1 || width_ < 1 || height_ > kMaxSide || width_ > kMaxSide) {
      return false;
    }
    if (count < 1 || count > size_t(kMaxComponents) || seg.size() != 6 + 3 * count) return false;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* c = seg.data() + 6 + 3 * i;
      const Component component{c[0], c[1] >> 4, c[1] & 15, c[2]};
      if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 ||
          component.quant >= kTables || find(component.id)) {
        return false;
      }
      components_.push_back(component);
    }
    // libjpeg stretches each component by whole factors only.
    int maxH = 1, maxV = 1;
    for (const Component& c : components_) {
      maxH = std::max(maxH, c.h);
      maxV = std::max(maxV, c.v);
    }
    return std::all_of(components_.begin(), components_.end(),
                       [&](const Component& c) { return maxH % c.h == 0 && maxV % c.v == 0; });
  }

  // Each table: its class and index, sixteen counts of codes by length, then the values. The
  // codes are assigned in order of length; one made only of ones is not a code.
  bool huffman(std::span<const uint8_t> seg) {
    size_t i = 0;
    while (i < seg.size()) {
      if (seg.size() - i < 17) return false;
      const int type = seg[i] >> 4, index = seg[i] & 15;
      if (type > 1 || index >= kTables) return false;
      size_t total = 0;
      int64_t code = 0;
      for (int length = 1; length <= 16; ++length) {
        const size_t count = seg[i + size_t(length)];
        total += count;
        code += int64_t(count);
        if (code >= int64_t(1) << length) return false;
        code <<= 1;
      }
      i += 17;
      if (total > 256 || total > seg.size() - i) return false;
      // A DC value is the bit count of a difference.
      if (type == 0 && std::any_of(seg.begin() + ptrdiff_t(i), seg.begin() + ptrdiff_t(i + total),
                                   [](uint8_t v) { return v > 15; })) {
        return false;
      }
      i += total;
      (type == 0 ? dc_ : ac_)[size_t(index)] = true;
    }
    return true;
  }

  // Each table: its precision and index, then 64 values of one or two bytes.
  bool quantisation(std::span<const uint8_t> seg) {
    size_t i = 0;
    while (i < seg.size()) {
      const int precision = seg[i] >> 4, index = seg[i] & 15;
      if (precision > 1 || index >= kTables) return false;
      const size_t size = precision ? 128 : 64;
      ++i;
      if (seg.size() - i < size) return false;
      i += size;
      quant_[size_t(index)] = true;
    }
    return true;
  }

  bool scan(std::span<const uint8_t> seg) {
    if (!framed_ || seg.empty()) return false;
    const size_t count = seg[0];
    if (count < 1 || count > size_t(kMaxComponents) || seg.size() != 4 + 2 * count) return false;
    int blocks = 0;
    std::ptrdiff_t before = -1;  // the frame's place of the component listed before
    for (size_t i = 0; i < count; ++i) {
      const uint8_t id = seg[1 + 2 * i];
      const int dc = seg[2 + 2 * i] >> 4, ac = seg[2 + 2 * i] & 15;
      const Component* c = find(id);
      if (!c || c - components_.data() <= before) return false;
      before = c - components_.data();
      // Coded in an earlier scan: a sequential frame codes each component once.
      if (std::find(coded_.begin(), coded_.end(), id) != coded_.end()) return false;
      coded_.push_back(id);
      if (dc >= kTables || ac >= kTables || !dc_[size_t(dc)] || !ac_[size_t(ac)] ||
          !quant_[size_t(c->quant)]) {
        return false;
      }
      blocks += c->h * c->v;
    }
    if (count > 1 && blocks > kMaxBlocksInUnit) return false;
    if (!scanned_) firstScanWhole_ = count == components_.size();
    scanned_ = true;
    return true;
  }

  // libjpeg's whole-frame buffer: for each component its blocks across and down (the frame's
  // side scaled by the component's share of the largest sampling factor, in blocks of 8),
  // each rounded up to whole units, at 64 coefficients of two bytes.
  int64_t wholeFrameBytes() const {
    if (firstScanWhole_) return 0;
    int64_t maxH = 1, maxV = 1;
    for (const Component& c : components_) {
      maxH = std::max<int64_t>(maxH, c.h);
      maxV = std::max<int64_t>(maxV, c.v);
    }
    const auto blocks = [](int64_t side, int64_t factor, int64_t maxFactor) {
      const int64_t n = (side * factor + maxFactor * 8 - 1) / (maxFactor * 8);
      return (n + factor - 1) / factor * factor;
    };
    int64_t bytes = 0;
    for (const Component& c : components_) {
      bytes += blocks(width_, c.h, maxH) * blocks(height_, c.v, maxV) * 64 * 2;
    }
    return bytes;
  }

  // Where the next marker starts after a scan's coded data: the first 0xFF that is neither a
  // stuffed zero nor a restart marker. The end of the stream when there is none (then no EOI).
  size_t afterEntropyData(size_t at) const {
    while (at + 1 < s_.size()) {
      const void* ff = std::memchr(s_.data() + at, 0xFF, s_.size() - at);
      if (!ff) break;
      at = size_t(static_cast<const uint8_t*>(ff) - s_.data());
      if (at + 1 >= s_.size()) break;
      const uint8_t next = s_[at + 1];
      if (next == 0x00 || restart(next)) {
        at += 2;
      } else if (next == 0xFF) {
        ++at;  // fill before a marker
      } else {
        return at;
      }
    }
    return s_.size();
  }

  const Component* find(uint8_t id) const {
    const auto it = std::find_if(components_.begin(), components_.end(),
                                 [id](const Component& c) { return c.id == id; });
    return it == components_.end() ? nullptr : &*it;
  }

  std::span<const uint8_t> s_;
  bool framed_ = false, scanned_ = false, firstScanWhole_ = false;
  int64_t width_ = 0, height_ = 0;
  std::vector<Component> components_;
  std::vector<uint8_t> coded_;  // the components the scans so far carried
  std::array<bool, kTables> dc_{}, ac_{}, quant_{};
};

}  // namespace

std::optional<Frame> wellFormed(std::span<const uint8_t> jpeg) {
  return Walk(jpeg).run();
}

}  // namespace ZunCore::JpegStructure
