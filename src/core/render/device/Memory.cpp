#include "render/device/Memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "render/device/Device.h"
#include "support/HugePages.h"

namespace ZunCore::Compute {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this calloc serves; glibc maps such blocks itself, already zeroed.
constexpr size_t kMapFrom = size_t(8) << 20;
// A stock faults its blocks in runs of this many bytes, so that several threads share a block.
constexpr size_t kFaultRun = size_t(8) << 20;

// Mapped blocks faulted in ahead of use, zero as the kernel gave them; see stock.
std::mutex stockMutex;
std::vector<std::unique_ptr<HostMemory>> stockBlocks;

size_t roundedUp(size_t size) {
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  return rounded < size || rounded + kHugePage < rounded ? 0 : rounded;
}

// Whether the kernel faults pages in for writing without writing them (Linux 5.14 and later):
// then a block may be faulted in while its owner already writes to it.
bool faultsWithoutWriting() {
#ifdef MADV_POPULATE_WRITE
  static const bool can = [] {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    const bool ok = madvise(p, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(p, 4096);
    return ok;
  }();
  return can;
#else
  return false;
#endif
}

// A stretch of a stocked block still to be faulted in; holds the mapping, which its block's
// owner may meanwhile have let go of.
struct FaultRun {
  std::shared_ptr<void> mapping;
  uint8_t* at = nullptr;
  size_t size = 0;
};

}  // namespace

void HostMemory::stock(const std::vector<size_t>& sizes, int threads) {
  const bool besideUse = faultsWithoutWriting();
  std::vector<std::unique_ptr<HostMemory>> made;
  std::vector<FaultRun> runs;
  size_t total = 0;
  for (const size_t size : sizes) {
    const size_t rounded = roundedUp(size);
    if (size < kMapFrom || rounded == 0 || rounded > kMostStocked - total) continue;
    std::unique_ptr<HostMemory> m = allocate(size);
    if (!m) break;
    if (besideUse) {
      for (size_t at = 0; at < rounded; at += kFaultRun) {
        runs.push_back({m->mapping_, m->data_ + at, std::min(kFaultRun, rounded - at)});
      }
    } else {
      // A write a page faults it in; zero keeps the block as fresh as the kernel gave it. Done
      // before the block is handed out, as the write would clobber its owner's.
      for (size_t at = 0; at < rounded; at += 4096) {
        reinterpret_cast<volatile uint8_t*>(m->data_)[at] = 0;
      }
    }
    total += rounded;
    made.push_back(std::move(m));
  }
  {
    std::lock_guard lock(stockMutex);
    stockBlocks.swap(made);
  }
#ifdef MADV_POPULATE_WRITE
  if (runs.empty()) return;
  // Runs are taken in order, so the first block (the first one a render asks for) is whole
  // first. A run that cannot be faulted in (memory short) is left to fault on first use.
  std::atomic<size_t> next{0};
  const auto faultIn = [&runs, &next] {
    for (size_t i = next++; i < runs.size(); i = next++) {
      madvise(runs[i].at, runs[i].size, MADV_POPULATE_WRITE);
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads && size_t(t) < runs.size(); ++t) {
    try {
      helpers.emplace_back(faultIn);
    } catch (const std::system_error&) {
      break;
    }
  }
  faultIn();
  for (std::thread& helper : helpers) helper.join();
#endif
}

void HostMemory::faultIn(void* p, size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (!p || size < kMapFrom || !faultsWithoutWriting()) return;
  constexpr uintptr_t page = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
  // Huge pages' worth at a time, so that the threads share a block of a few dozen megabytes.
  const int64_t runs = int64_t((end - begin + kHugePage - 1) / kHugePage);
#pragma omp parallel for schedule(dynamic, 1) num_threads(dispatchThreads()) if (runs > 1)
  for (int64_t i = 0; i < runs; ++i) {
    const uintptr_t at = begin + uintptr_t(i) * kHugePage;
    madvise(reinterpret_cast<void*>(at), std::min<uintptr_t>(kHugePage, end - at),
            MADV_POPULATE_WRITE);
  }
#else
  (void)p;
  (void)size;
#endif
}

size_t HostMemory::stocked() {
  std::lock_guard lock(stockMutex);
  return stockBlocks.size();
}

std::unique_ptr<HostMemory> HostMemory::allocate(size_t size) {
  if (size == 0) return nullptr;
  if (size >= kMapFrom) {
    std::lock_guard lock(stockMutex);
    const size_t rounded = roundedUp(size);
    auto found = std::find_if(stockBlocks.begin(), stockBlocks.end(),
                              [&](const auto& b) { return roundedUp(b->size_) == rounded; });
    if (found != stockBlocks.end()) {
      std::unique_ptr<HostMemory> m = std::move(*found);
      stockBlocks.erase(found);
      m->size_ = size;
      return m;
    }
  }
  std::unique_ptr<HostMemory> m(new (std::nothrow) HostMemory());
  if (!m) return nullptr;
  m->size_ = size;
  if (size < kMapFrom) {
    m->data_ = static_cast<uint8_t*>(std::calloc(size, 1));
    return m->data_ ? std::move(m) : nullptr;
  }
  // One huge page more than asked, so that an aligned start fits; anonymous mappings are
  // zero-filled.
  const size_t rounded = roundedUp(size);
  if (rounded == 0) return nullptr;
  const size_t mapped = rounded + kHugePage;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  try {
    m->mapping_ = std::shared_ptr<void>(p, [mapped](void* q) { munmap(q, mapped); });
  } catch (const std::bad_alloc&) {
    return nullptr;  // the mapping was let go of by the failed constructor
  }
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  m->data_ = reinterpret_cast<uint8_t*>(start);
  // Only a hint: without huge pages the memory works the same, page by page.
  HugePages::advise(m->data_, rounded);
  return m;
}

HostMemory::~HostMemory() {
  if (!mapping_) std::free(data_);
}

}  // namespace ZunCore::Compute
