#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Zeroed host memory for textures and buffers. Large blocks are mapped straight from the
// kernel and asked for transparent huge pages: a fresh full-size image is hundreds of
// megabytes, and touching it page by page (4 KiB at a time) costs more than computing it on
// a virtual machine; 2 MiB pages cut the faults 512-fold. Small blocks come from calloc.
namespace ZunCore::Compute {

class HostMemory {
 public:
  // Nothing when the memory cannot be had (or size is 0).
  static std::unique_ptr<HostMemory> allocate(size_t size);
  // Large blocks of these sizes mapped and faulted in now, while the caller has cores to
  // spare (beside a one-thread decode), for the next allocations of the same sizes, which
  // then cost no page faults. Replaces what an earlier call left unused; sizes below the
  // mapped range are passed over, and the whole is capped at kMostStocked bytes. Where the
  // system can fault pages in without writing them, the blocks serve allocations from the
  // start, while `threads` threads (this one among them) still fault them in, first block
  // first: a caller on another thread need not wait for the stock to end.
  static void stock(const std::vector<size_t>& sizes, int threads = 1);
  // Faults in the pages of [p, p + size) on the device's threads, without changing a byte, for
  // memory about to be filled by one thread (a picture read back from a texture): one thread
  // faulting in tens of megabytes of fresh pages takes longer than the copy. Nothing for
  // blocks below the mapped range or where the system cannot do it.
  static void faultIn(void* p, size_t size);
  // Blocks stocked and not yet taken, for tests.
  static size_t stocked();
  static constexpr size_t kMostStocked = size_t(3) << 30;
  ~HostMemory();
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  HostMemory() = default;
  uint8_t* data_ = nullptr;  // 2 MiB-aligned for mapped blocks
  size_t size_ = 0;
  // The whole mapping, when mapped; shared with a stock still faulting it in, so that it is
  // unmapped only once both are done with it.
  std::shared_ptr<void> mapping_;
};

}  // namespace ZunCore::Compute
