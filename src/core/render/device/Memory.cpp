#include "render/device/Memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "support/HugePages.h"

namespace ZunCore::Compute {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this calloc serves; glibc maps such blocks itself, already zeroed.
constexpr size_t kMapFrom = size_t(8) << 20;

}  // namespace

std::unique_ptr<HostMemory> HostMemory::allocate(size_t size) {
  if (size == 0) return nullptr;
  std::unique_ptr<HostMemory> m(new (std::nothrow) HostMemory());
  if (!m) return nullptr;
  m->size_ = size;
  if (size < kMapFrom) {
    m->data_ = static_cast<uint8_t*>(std::calloc(size, 1));
    return m->data_ ? std::move(m) : nullptr;
  }
  // One huge page more than asked, so that an aligned start fits; anonymous mappings are
  // zero-filled.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < size || rounded + kHugePage < rounded) return nullptr;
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
