// Built with the sample folder pointed at one that does not exist; CTest runs it with CI set
// and without, and reads the verdicts from the output.
#include "Fixtures.h"

TEST(MissingFixtures, ARealFileTest) {
  ZUN_REQUIRE_FIXTURES();
  ADD_FAILURE() << "the test went on without the sample files";
}

TEST(MissingFixtures, ARealFileCheckInsideALargerTest) {
  if (zuntest::fixturesAvailable()) ADD_FAILURE() << "the sample folder should be missing";
}
