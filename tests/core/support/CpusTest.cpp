#include "support/Cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "render/device/Device.h"

using namespace ZunCore;

namespace {

// The processors the process may run on, by number.
std::vector<int> allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// Runs `check` on a thread of its own pinned to the first `n` of those processors, as taskset
// or a container's cpuset would pin the whole process; the test's own thread is left as it was.
template <typename Check>
void onPinnedThread(size_t n, Check check) {
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    const std::vector<int> cpus = allowed();
    for (size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    check();
  });
  pinned.join();
}

}  // namespace

// The machine's count (std::thread::hardware_concurrency) knows nothing of a process pinned to
// a few of its processors: a pool sized from it starts more workers than may run at once.
TEST(Cpus, CountsTheProcessorsTheThreadMayRunOn) {
  const std::vector<int> cpus = allowed();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(Cpus::usable(), int(cpus.size()));
  for (size_t n : {size_t(1), size_t(2), cpus.size()}) {
    if (n > cpus.size()) continue;
    SCOPED_TRACE(n);
    onPinnedThread(n, [n] {
      EXPECT_EQ(Cpus::usable(), int(n));
      // The render device's dispatches keep to them too.
      EXPECT_LE(Compute::dispatchThreads(), int(n));
      EXPECT_GE(Compute::dispatchThreads(), 1);
    });
  }
}
