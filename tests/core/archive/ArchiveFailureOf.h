#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>

#include "archive/ArchiveJobRunner.h"

namespace zuntest {

// The archive failure of kind `Case` that `body` throws; none, with the test failed, when it
// throws another kind or nothing.
template <typename Case>
std::optional<Case> archiveFailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ZunCore::ArchiveJobRunner::Failure& f) {
    if (const Case* c = std::get_if<Case>(&f.value)) return *c;
    ADD_FAILURE() << "another failure: " << f.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "no failure";
  return std::nullopt;
}

}  // namespace zuntest
