/*
 * Rounds the start up and the end down to 2 MiB, so memory beside the buffer is not advised; a
 * failing madvise is ignored.
 */
#include "support/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace ZunCore::HugePages {

void advise(void* p, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t huge = uintptr_t(2) << 20;
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (begin + huge - 1) & ~(huge - 1);
  const uintptr_t last = (begin + size) & ~(huge - 1);
  if (p && last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace ZunCore::HugePages
