#include "support/Cpus.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace ZunCore::Cpus {

namespace {

// The processors in a mask of `cpus` bits; -1 when the mask is too small for the machine's
// processor numbers, 0 when it cannot be read at all.
int countIn(size_t cpus) {
  cpu_set_t* set = CPU_ALLOC(cpus);
  if (!set) return 0;
  const size_t bytes = CPU_ALLOC_SIZE(cpus);
  CPU_ZERO_S(bytes, set);
  const int rc = sched_getaffinity(0, bytes, set);
  const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : errno == EINVAL ? -1 : 0;
  CPU_FREE(set);
  return count;
}

}  // namespace

int usable() {
  // Asked at every dispatch of the render device, so the usual mask is read on the stack.
  cpu_set_t fixed;
  CPU_ZERO(&fixed);
  int count = sched_getaffinity(0, sizeof fixed, &fixed) == 0 ? CPU_COUNT(&fixed)
              : errno == EINVAL                               ? -1
                                                              : 0;
  for (size_t cpus = 2 * CPU_SETSIZE; count < 0 && cpus <= (size_t(1) << 20); cpus *= 2) {
    count = countIn(cpus);
  }
  return count > 0 ? count : 1;
}

int workers() {
  // OpenMP's count follows OMP_NUM_THREADS, else the mask the process had when it started.
  return std::max(1, std::min(omp_get_max_threads(), usable()));
}

}  // namespace ZunCore::Cpus
