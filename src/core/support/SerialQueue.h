#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace ZunCore {

// A named thread that runs jobs one after another, in the order they were queued: the
// serial queues of the stores ("zunvera.catalog") and of the writes of marks
// ("zunvera.persist"). `sync` waits for its job and hands back its result or exception.
class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue();  // runs the jobs already queued, then stops
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }

  void async(std::function<void()> job);

  // Runs `job` on the queue and waits for it. Called from a job of this same queue it runs
  // at once instead: waiting for itself would never end.
  template <typename F>
  auto sync(F&& job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (isCurrent()) return job();
    std::packaged_task<R()> task(std::forward<F>(job));
    auto result = task.get_future();
    async([&task] { task(); });
    return result.get();
  }

  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }
  // Waits until every job queued so far has run.
  void drain() {
    sync([] {});
  }

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace ZunCore
