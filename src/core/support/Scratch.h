#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ZunCore {

// What a thread may keep between uses of a buffer it reuses on a hot path (a decode per
// thumbnail). Kept, the buffer's memory stays mapped, and the next use neither asks the
// allocator nor makes the kernel clear fresh pages; on a machine where every core decodes at
// once, those fresh pages are what the threads wait for. Larger buffers are rare (a loupe's
// or an export's full-size decode) and are given back.
inline constexpr size_t kScratchKeep = size_t(4) << 20;

// Lends a thread's kept buffer to `into` for a scope and keeps it again at the end, unless it
// grew past kScratchKeep. A nested use on the same thread (a decode hook that decodes) finds
// nothing kept and starts an empty buffer, so the two never share memory. What the buffer
// held before is still in it: a user writes every byte it reads.
class ScratchLoan {
 public:
  ScratchLoan(std::vector<uint8_t>& kept, std::vector<uint8_t>& into) : kept_(kept), into_(into) {
    into_ = std::exchange(kept_, {});
  }
  ~ScratchLoan() {
    if (into_.capacity() <= kScratchKeep) kept_ = std::move(into_);
  }
  ScratchLoan(const ScratchLoan&) = delete;
  ScratchLoan& operator=(const ScratchLoan&) = delete;

 private:
  std::vector<uint8_t>& kept_;
  std::vector<uint8_t>& into_;
};

}  // namespace ZunCore
