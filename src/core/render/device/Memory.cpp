#include "render/device/Memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "support/HugePages.h"

namespace ZunCore::Compute {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this calloc serves; glibc maps such blocks itself, already zeroed.
constexpr size_t kMapFrom = size_t(8) << 20;

// Mapped blocks faulted in ahead of use, zero as the kernel gave them; see stock.
std::mutex stockMutex;
std::vector<std::unique_ptr<HostMemory>> stockBlocks;

size_t roundedUp(size_t size) {
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  return rounded < size || rounded + kHugePage < rounded ? 0 : rounded;
}

}  // namespace

void HostMemory::stock(const std::vector<size_t>& sizes) {
  std::vector<std::unique_ptr<HostMemory>> made;
  size_t total = 0;
  for (const size_t size : sizes) {
    const size_t rounded = roundedUp(size);
    if (size < kMapFrom || rounded == 0 || rounded > kMostStocked - total) continue;
    std::unique_ptr<HostMemory> m = allocate(size);
    if (!m) break;
    // A write a page faults it in; zero keeps the block as fresh as the kernel gave it.
    for (size_t at = 0; at < rounded; at += 4096) {
      reinterpret_cast<volatile uint8_t*>(m->data_)[at] = 0;
    }
    total += rounded;
    made.push_back(std::move(m));
  }
  std::lock_guard lock(stockMutex);
  stockBlocks.swap(made);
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
  void* p = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
  m->mapping_ = p;
  m->mappingSize_ = rounded + kHugePage;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  m->data_ = reinterpret_cast<uint8_t*>(start);
  // Only a hint: without huge pages the memory works the same, page by page.
  HugePages::advise(m->data_, rounded);
  return m;
}

HostMemory::~HostMemory() {
  if (mapping_) {
    munmap(mapping_, mappingSize_);
  } else {
    std::free(data_);
  }
}

}  // namespace ZunCore::Compute
