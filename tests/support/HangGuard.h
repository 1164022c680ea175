#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace zuntest {

// Runs `body` on a thread of its own and gives what it returned, or nothing when it has not
// returned after `limit`: the test then fails (a hang guard, not a measure). A call stuck in a
// loop of a library cannot be stopped from outside, so its thread is left behind, detached, to
// end with the program; the test's own state must not be what the body uses (copy it in).
template <typename F>
std::optional<std::invoke_result_t<F>> withinLimit(
    F body, std::chrono::seconds limit = std::chrono::seconds(120)) {
  using Result = std::invoke_result_t<F>;
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<Result> result;
  };
  const auto shared = std::make_shared<Shared>();
  std::thread([shared, body = std::move(body)]() mutable {
    Result r = body();
    std::lock_guard guard(shared->lock);
    shared->result.emplace(std::move(r));
    shared->done.notify_all();
  }).detach();
  std::unique_lock guard(shared->lock);
  if (!shared->done.wait_for(guard, limit, [&] { return shared->result.has_value(); })) {
    ADD_FAILURE() << "still running after " << limit.count() << " s";
    return std::nullopt;
  }
  return std::move(shared->result);
}

}  // namespace zuntest
