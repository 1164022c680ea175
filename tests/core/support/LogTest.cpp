/*
 * Tests the line log by appending to it and reading the file back from disk. The log's path
 * follows XDG_STATE_HOME, so a test that writes points that variable at a place of its own first,
 * and lines() then splits the file for checking. The stamp takes the first 21 characters of a
 * line, and the message checks cut at that offset.
 */
#include "support/Log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/Fixtures.h"

using namespace ZunCore;

namespace {

// The destructor body runs before dir is destroyed, so the variable is unset before its folder
// goes away.
struct StateHome {
  zuntest::TempDir dir;
  StateHome() { ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1); }
  ~StateHome() { ::unsetenv("XDG_STATE_HOME"); }
};

// A missing file gives an empty list, so a size check on the result also shows that the file
// exists.
std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(Log, FirstLineCreatesTheFileAndLaterLinesAppend) {
  StateHome home;
  EXPECT_EQ(Log::file(), home.dir.path() / "Zunvera" / "Zunvera.log");
  Log::append("Zunvera 0.1.0 inicia");
  Log::append("segunda línea");
  const auto got = lines(Log::file());
  ASSERT_EQ(got.size(), 2u);
  // "yyyy-MM-dd HH:mm:ss" and two spaces.
  const std::string shape = "dddd-dd-dd dd:dd:dd  ";
  // A 'd' in shape takes any digit and every other character must match itself: 19 for date and
  // time plus 2 spaces make the 21 skipped below.
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = got[0][i];
    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == shape[i])
        << got[0];
  }
  EXPECT_EQ(got[0].substr(21), "Zunvera 0.1.0 inicia");
  EXPECT_EQ(got[1].substr(21), "segunda línea");
}

TEST(Log, LinesFromManyThreadsArriveWhole) {
  StateHome home;
  constexpr int threads = 8, each = 200;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t] {
      for (int i = 0; i < each; ++i) {
        Log::append("hilo " + std::to_string(t) + " línea " + std::to_string(i) + " " +
                    std::string(100, 'x'));
      }
    });
  }
  for (auto& th : pool) th.join();
  const auto got = lines(Log::file());
  ASSERT_EQ(got.size(), size_t(threads * each));
  std::set<std::string> seen;
  for (const std::string& line : got) {
    // 121 is the 21 of the stamp plus the 100 x's. A longer line leaves something between them,
    // and keeps the subtractions below from wrapping around.
    ASSERT_EQ(line.size() > 121, true) << line;
    EXPECT_EQ(line.substr(line.size() - 100), std::string(100, 'x')) << line;
    // What remains names one thread and one count, as in "hilo 3 línea 7 ". A set of 8 * 200 =
    // 1600 of them means that none was lost or written twice.
    seen.insert(line.substr(21, line.size() - 121));
  }
  EXPECT_EQ(seen.size(), size_t(threads * each));
}

TEST(Log, AFolderThatCannotBeMadeLosesTheLineQuietly) {
  zuntest::TempDir dir;
  zuntest::writeFile(dir / "file", {1});
  ::setenv("XDG_STATE_HOME", (dir / "file").c_str(), 1);  // a file where a folder must go
  Log::append("se pierde");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(zuntest::readFile(dir / "file"), std::vector<uint8_t>{1});
}

// A test run writes nothing of the user's: its home is its own, under the temporary folder, and
// a log that would go anywhere else ends the program before a byte is written.
TEST(Log, ATestRunLogsOnlyInsideItsTemporaryFolder) {
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  const auto inside = [&](const std::filesystem::path& p) {
    // The comparison is of text alone: under /tmp, /tmp/x gives "x" and /home/u gives "../home/u".
    // An empty result means that no relative path exists.
    const std::filesystem::path relative = p.lexically_relative(temporary);
    return !relative.empty() && *relative.begin() != "..";
  };
  ASSERT_NE(std::getenv("HOME"), nullptr);
  EXPECT_TRUE(inside(std::getenv("HOME"))) << std::getenv("HOME");
  EXPECT_TRUE(inside(Log::file())) << Log::file();

  // This style starts the test program anew for the death check, so the variable set inside it
  // changes only that child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // /proc takes no new folder: were the check missing, nothing would be written there either.
  EXPECT_DEATH(
      {
        ::setenv("XDG_STATE_HOME", "/proc/zunvera-prueba", 1);
        Log::append("no va");
      },
      "el registro iría a /proc/zunvera-prueba/Zunvera/Zunvera.log, fuera de");
}
