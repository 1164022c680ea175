#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "support/Bitmap.h"

namespace zuntest {

// The shared sample files nobody here wrote (../shared/fixtures beside the checkout).
std::filesystem::path fixture(const std::string& relative);

// The sample file `relative` placed at `to`: a hard link where the file system allows one,
// else a copy.
void linkFixture(const std::string& relative, const std::filesystem::path& to);
// The sample file `relative` copied to `to`, a file of its own. What the archive copies must
// be: other tests link and unlink the shared file all the while, and every link made or removed
// changes its status time, which a copy rightly takes for the file changing under it.
void copyFixture(const std::string& relative, const std::filesystem::path& to);
// Whether the sample files are there. Without them a real-file test skips, except under CI
// (the variable CI set and not empty), where a skip would let a broken reader pass unseen: there
// their absence also fails the running test.
bool fixturesAvailable();
bool fixturesRequired();

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// What every test program's main sets up before its tests, for the life of the object: HOME
// and the XDG folders (config, data, state, cache) in a fresh folder under the temporary
// folder, so no test reads or writes the user's own; that folder as the temporary folder
// (TMPDIR) of the run and of every program it starts, so that what a child that ends without
// cleaning up leaves goes with it; and the application log kept inside it: a test that would
// log anywhere else ends the program with a message.
class RunHome {
 public:
  RunHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Permission bits do not stop root, so a test about a folder that cannot be read or written
// first gives up root: the given trees and the run's home are handed to the unprivileged user
// "nobody" and the process acts as that user until the test ends (see rootAgainAfterEachTest).
// True when the process is not root afterwards; nothing changes when it was not root to begin
// with.
bool withoutRoot(std::initializer_list<std::filesystem::path> trees = {});

// The tests of a suite share a process: after each test that gave up root, the process (every
// thread of it) is root again, with the groups it had, so the next test starts as the last
// one did. A test main calls this once, after InitGoogleTest.
void rootAgainAfterEachTest();

// What a test main returns for RUN_ALL_TESTS' `result`: kSkippedSuite when no case ran to a
// pass or a failure and some were skipped (the sample files missing outside CI), which CTest
// counts as a skipped suite. The suite's printed summary cannot tell it: "0 tests" passed is
// also what a suite whose every case failed prints.
inline constexpr int kSkippedSuite = 77;
int suiteExitCode(int result);

// Sets (or with nothing, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Runs a test body in a fixed time zone and restores the machine's afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();

 private:
  std::optional<std::string> saved_;
};

// Runs a test body under the C library locale the application runs in: es_AR.UTF-8, whose
// decimal separator is a comma, as QApplication sets it from the environment. The locale is
// built here with localedef, so the test does not depend on the machine having generated it;
// construction throws when it cannot be built. The previous locale comes back afterwards.
class ScopedCommaLocale {
 public:
  ScopedCommaLocale();
  ~ScopedCommaLocale();

  // The same locale for C++ streams, to install with std::locale::global.
  std::locale cxx() const;

 private:
  TempDir dir_;
  std::string savedLocale_;
  std::optional<std::string> savedLocPath_;
};

// Where a test keeps a picture it drew for a person to look at: `file` inside the folder
// ZUN_CAPTURAS names (the folders on the way made), or none when the variable is unset or empty,
// and then the picture is not written anywhere.
std::optional<std::filesystem::path> capturePath(const std::string& file);

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::filesystem::path& path);
// Text files of a test tree: the folders on the way are made; a missing file reads as "".
void writeText(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);

// A test picture whose quadrants have distinct colours (top-left red, top-right green,
// bottom-left blue, bottom-right white), so a turn or a mirror shows.
ZunCore::Bitmap quadrants(int width, int height);
// JPEG bytes of a bitmap (TurboJPEG, 4:4:4); grey writes a single-channel JPEG.
std::vector<uint8_t> encodeJpeg(const ZunCore::Bitmap& image, bool grey = false, int quality = 92);

// What a shell command writes to its standard output (its errors go where the test's go).
std::string commandOutput(const std::string& command);
// Every tag exiftool reads from a file, by name, numbers as numbers, as its JSON text; "" when
// exiftool gives nothing.
std::string exiftoolJson(const std::filesystem::path& file);

}  // namespace zuntest

// Under CI the failure is already recorded by fixturesAvailable(); the test stops there.
#define ZUN_REQUIRE_FIXTURES()                          \
  do {                                                  \
    if (!zuntest::fixturesAvailable()) {                \
      if (zuntest::fixturesRequired()) return;          \
      GTEST_SKIP() << "../shared/fixtures not present"; \
    }                                                   \
  } while (0)
