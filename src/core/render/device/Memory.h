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
  // mapped range are passed over, and the whole is capped at kMostStocked bytes.
  static void stock(const std::vector<size_t>& sizes);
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
  void* mapping_ = nullptr;  // the whole mapping, when mapped
  size_t mappingSize_ = 0;
};

}  // namespace ZunCore::Compute
