// The main of the core's test programs: their tests run in a home of their own under the
// temporary folder, and none may log outside it.
#include <gtest/gtest.h>

#include "Fixtures.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const zuntest::RunHome home;
  zuntest::rootAgainAfterEachTest();
  return zuntest::suiteExitCode(RUN_ALL_TESTS());
}
