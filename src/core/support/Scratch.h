#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZunCore {

// What a thread may keep between uses of a buffer it reuses on a hot path (a decode per
// thumbnail). Kept, the buffer's memory stays mapped, and the next use neither asks the
// allocator nor makes the kernel clear fresh pages; on a machine where every core decodes at
// once, those fresh pages are what the threads wait for. Larger buffers are rare (a loupe's
// or an export's full-size decode) and are given back.
inline constexpr size_t kScratchKeep = size_t(4) << 20;

// On leaving its scope, frees the buffer when its capacity passed kScratchKeep, so a thread
// keeps at most that much whatever it decoded last.
class ScratchRelease {
 public:
  explicit ScratchRelease(std::vector<uint8_t>& buffer) : buffer_(buffer) {}
  ~ScratchRelease() {
    if (buffer_.capacity() > kScratchKeep) std::vector<uint8_t>().swap(buffer_);
  }
  ScratchRelease(const ScratchRelease&) = delete;
  ScratchRelease& operator=(const ScratchRelease&) = delete;

 private:
  std::vector<uint8_t>& buffer_;
};

}  // namespace ZunCore
