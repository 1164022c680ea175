// Relative paths from stored records reach only what lies under their root: by their text
// (isSafe) and on the disk, where no ".." and no symbolic link may lead out (open).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Beneath.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// Only a component that is exactly "." or ".." is refused for its dots, so "..a", "a.." and "..."
// pass. Empty components fail too, which covers "a//b", "a/" and a leading "/".
TEST(Beneath, IsSafeTakesOnlyPlainNestedPaths) {
  // The last two rows pass an explicit length because a plain literal ends at its first NUL:
  // "a\0b" would arrive as "a", which is safe, and the row would fail.
  const struct {
    std::string rel;
    bool safe;
  } cases[] = {
      {"a", true},
      {"2024/05/Boda/IMG_0001.CR3", true},
      {"Boda Ñandú 100%/a b.jpg", true},
      {".oculto", true},
      {"..a", true},
      {"a..", true},
      {"...", true},
      {"a/.b/c", true},
      {"", false},
      {"/", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"//a", false},
      {".", false},
      {"./a", false},
      {"a/./b", false},
      {"a/.", false},
      {"..", false},
      {"../a", false},
      {"a/../b", false},
      {"a/..", false},
      {"a/b/../../..", false},
      {std::string("a\0b", 3), false},
      {std::string("a/\0", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.rel + "\"");
    EXPECT_EQ(Beneath::isSafe(c.rel), c.safe);
  }
}

// Members are initialised in the order they are declared, so temp must stay ahead of root and
// outside, which are built from it. The two folders are siblings, so one ".." from root is enough
// to leave it.
struct BeneathOpenTest : ::testing::Test {
  zuntest::TempDir temp;
  fs::path root = temp / "raiz";
  fs::path outside = temp / "fuera";
  // Stays -1 until SetUp opens the root, so TearDown closes nothing when SetUp fails earlier.
  int rootFd = -1;

  void SetUp() override {
    fs::create_directories(root / "2024" / "Boda");
    fs::create_directories(outside);
    std::ofstream(root / "2024" / "Boda" / "IMG_0001.CR3") << "adentro";
    std::ofstream(outside / "secreto.txt") << "afuera";
    std::ofstream(temp / "vecino.txt") << "afuera";
    // Links out by an absolute path, out by "..", and one that stays inside: none is followed.
    fs::create_directory_symlink(outside, root / "absoluto");
    // A link's text is resolved from the folder that holds it: this one names vecino.txt beside
    // the root.
    fs::create_symlink("../vecino.txt", root / "arriba");
    fs::create_directory_symlink("2024", root / "atajo");
    fs::create_symlink("IMG_0001.CR3", root / "2024" / "Boda" / "copia.CR3");
    rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
  }
  void TearDown() override {
    if (rootFd >= 0) ::close(rootFd);
  }

  // A single read of at most 64 bytes, enough for the 7 of "adentro"; an error or an empty file
  // gives an empty string. The descriptor stays the caller's to close.
  std::string readAll(int fd) {
    std::string text(64, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? size_t(n) : 0);
    return text;
  }
};

TEST_F(BeneathOpenTest, OpensPlainNestedPaths) {
  const int fd = Beneath::open(rootFd, "2024/Boda/IMG_0001.CR3", O_RDONLY);
  // A failure comes back as a negated errno, hence the -fd.
  ASSERT_GE(fd, 0) << std::strerror(-fd);
  EXPECT_EQ(readAll(fd), "adentro");
  ::close(fd);

  const int dir = Beneath::open(rootFd, "2024/Boda", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0) << std::strerror(-dir);
  // The flags passed in hold no O_CLOEXEC, so open has to add it itself.
  EXPECT_TRUE(::fcntl(dir, F_GETFD) & FD_CLOEXEC);
  ::close(dir);

  EXPECT_EQ(Beneath::open(rootFd, "2024/Boda/falta.CR3", O_RDONLY), -ENOENT);
}

TEST_F(BeneathOpenTest, CreatesUnderTheRootWithTheMode) {
  // With the mask fixed at 022, 0640 stays 0640 wherever the test runs; a mask of 077 would leave
  // 0600. The old mask is put back before an assertion can leave the test.
  const mode_t mask = ::umask(022);
  const int fd = Beneath::open(rootFd, "2024/Boda/nuevo.xmp", O_WRONLY | O_CREAT | O_EXCL, 0640);
  ::umask(mask);
  ASSERT_GE(fd, 0) << std::strerror(-fd);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat((root / "2024" / "Boda" / "nuevo.xmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Every way out is refused, and nothing is made where a refused path led.
TEST_F(BeneathOpenTest, RefusesEveryWayOut) {
  // Paths refused by their text must give EINVAL; those that meet a link on the disk may give
  // either ELOOP or EXDEV.
  const struct {
    std::string rel;
    int flags;
    std::vector<int> errors;  // what the refusal may be
  } cases[] = {
      {"../fuera/secreto.txt", O_RDONLY, {EINVAL}},
      {"2024/../../vecino.txt", O_RDONLY, {EINVAL}},
      {outside.string() + "/secreto.txt", O_RDONLY, {EINVAL}},
      {"", O_RDONLY, {EINVAL}},
      {"absoluto/secreto.txt", O_RDONLY, {ELOOP, EXDEV}},
      {"absoluto/nuevo.txt", O_WRONLY | O_CREAT, {ELOOP, EXDEV}},
      {"arriba", O_RDONLY, {ELOOP, EXDEV}},
      {"atajo/Boda/IMG_0001.CR3", O_RDONLY, {ELOOP, EXDEV}},
      {"2024/Boda/copia.CR3", O_RDONLY, {ELOOP, EXDEV}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const int fd = Beneath::open(rootFd, c.rel, c.flags, 0644);
    // The expectations below do not end the loop, so a descriptor opened by mistake is closed
    // here.
    if (fd >= 0) ::close(fd);
    EXPECT_LT(fd, 0);
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), -fd), c.errors.end())
        << std::strerror(-fd);
  }
  EXPECT_FALSE(fs::exists(outside / "nuevo.txt"));
}

}  // namespace
