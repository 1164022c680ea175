#pragma once

namespace ZunCore::Cpus {

// How many processors the calling thread may run on: its affinity mask, which a thread takes
// from the one that started it, so at start-up the process's own (taskset, a container's
// cpuset). Every pool of worker threads is sized from this, never from the processors the
// machine has: on a process pinned to four of eight cores, eight workers would only take turns.
// At least 1, also when the mask cannot be read.
int usable();

// The threads a parallel loop or a dispatch started from this thread uses: usable(), or fewer
// when OMP_NUM_THREADS asks for fewer. At least 1.
int workers();

}  // namespace ZunCore::Cpus
