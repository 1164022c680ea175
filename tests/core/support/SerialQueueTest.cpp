/*
 * Tests a queue that runs its jobs one by one on a thread of its own. Jobs go in with async, which
 * does not wait, or with sync, which waits and hands back the job's result or exception. Plain
 * variables shared with jobs need no lock here, because they are touched on the queue's thread and
 * read after drain or through another sync.
 */
#include "support/SerialQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ZunCore;

TEST(SerialQueue, RunsJobsOneAtATimeInQueuedOrder) {
  SerialQueue queue("zunvera.test");
  std::vector<int> order;
  // Each job copies i, since the loop variable has moved on by the time the job runs. order is
  // reached by reference and read only after drain.
  for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
  queue.drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST(SerialQueue, SyncHandsBackResultsAndExceptions) {
  SerialQueue queue("zunvera.test");
  EXPECT_EQ(queue.sync([] { return 42; }), 42);
  EXPECT_EQ(queue.sync([] { return std::string("texto"); }), "texto");
  // The lambda only throws, so its return type is written out to give sync an int result.
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  // A job that failed does not stop the queue, whether it was waited for or not.
  queue.async([] { throw std::runtime_error("lost"); });
  EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

TEST(SerialQueue, SyncFromItsOwnJobRunsAtOnce) {
  SerialQueue queue("zunvera.test");
  EXPECT_FALSE(queue.isCurrent());
  const int inner = queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    return queue.sync([] { return 7; }) + 1;  // waiting for itself would never end
  });
  EXPECT_EQ(inner, 8);
}

TEST(SerialQueue, RunsOnAThreadNamedAfterIt) {
  SerialQueue queue("zunvera.catalog");
  EXPECT_EQ(queue.name(), "zunvera.catalog");
  const std::string name = queue.sync([] {
    char buf[32] = {};
    // Linux thread names take up to 16 bytes with the closing NUL, so 32 leaves room and a cut
    // name comes from the thread, not from this buffer.
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return std::string(buf);
  });
  EXPECT_EQ(name, "zunvera.catalog");
  SerialQueue longer("zunvera.persist.and.more");
  EXPECT_EQ(longer.sync([] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return std::string(buf);
  }),
            "zunvera.persist");  // the kernel keeps fifteen characters
}

TEST(SerialQueue, CallsFromManyThreadsNeverOverlap) {
  SerialQueue queue("zunvera.test");
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int64_t total = 0;  // touched only on the queue
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        queue.sync([&] {
          // fetch_add returns the count before it was raised, so anything but 0 means that another
          // job was still between the two calls.
          if (inside.fetch_add(1) != 0) ++overlaps;
          ++total;
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(queue.sync([&] { return total; }), 8 * 200);
}

TEST(SerialQueue, DestructionRunsWhatWasQueuedFirst) {
  // Declared outside the block so that it outlives the queue, whose destructor still runs jobs
  // that raise it.
  std::atomic<int> ran{0};
  {
    SerialQueue queue("zunvera.test");
    // The sleep keeps the queue busy, so the fifty short jobs are most likely still waiting when
    // the destructor starts.
    queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 50);
}
