#include "support/MappedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <thread>

#include "Fixtures.h"
#include "support/ErrorText.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

const size_t kPage = size_t(::sysconf(_SC_PAGESIZE));

// Every byte of the mapping, read on another thread as LibRaw's workers would.
uint64_t sumOnAnotherThread(const MappedFile& mapped) {
  uint64_t sum = 0;
  std::thread reader([&] {
    for (uint8_t b : mapped.bytes()) sum += b;
  });
  reader.join();
  return sum;
}

}  // namespace

TEST(MappedFile, FileThatShrinksUnderTheMappingReadsAsZerosAndIsDamaged) {
  // Without the handler, touching a page past the new end raises SIGBUS and ends the program.
  struct Case {
    const char* what;
    size_t keep;
  };
  const size_t size = 4 * kPage + 100;
  for (Case c : {Case{"emptied", 0}, Case{"cut in its second page", kPage + 10},
                 Case{"cut inside its last page: no page is missing", 4 * kPage + 50}}) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir dir;
    const fs::path file = dir / "IMG_0001.CR2";
    zuntest::writeFile(file, std::vector<uint8_t>(size, 7));
    const MappedFile mapped(file);
    ASSERT_EQ(mapped.size(), size);
    EXPECT_FALSE(mapped.damaged());
    fs::resize_file(file, c.keep);
    EXPECT_EQ(sumOnAnotherThread(mapped), 7 * c.keep);
    EXPECT_TRUE(mapped.damaged());
  }
}

TEST(MappedFile, FileThatStaysOrGrowsIsNotDamaged) {
  zuntest::TempDir dir;
  const fs::path file = dir / "IMG_0001.CR2";
  zuntest::writeFile(file, std::vector<uint8_t>(3 * kPage, 1));
  const MappedFile mapped(file);
  EXPECT_EQ(sumOnAnotherThread(mapped), 3 * kPage);
  fs::resize_file(file, 5 * kPage);
  EXPECT_FALSE(mapped.damaged());
}

TEST(MappedFile, OpensWithoutWaitingAndRefusesWhatIsNotARegularFile) {
  zuntest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "IMG_0001.CR2").c_str(), 0600), 0);
  const auto reason = [](const fs::path& path) {
    try {
      MappedFile mapped(path);
      return std::string();
    } catch (const fs::filesystem_error& e) {
      return ErrorText::reason(e.code());
    }
  };
  EXPECT_EQ(reason(dir / "IMG_0001.CR2"), "no es un archivo común");
  EXPECT_EQ(reason("/dev/zero"), "no es un archivo común");
  EXPECT_EQ(reason(dir.path()), "es una carpeta");
  zuntest::writeFile(dir / "empty.CR2", {});
  EXPECT_TRUE(MappedFile(dir / "empty.CR2").bytes().empty());
}

// A fault in memory no MappedFile owns must still end the process, not be swallowed (the
// faulting read would run again forever).
TEST(MappedFileDeathTest, FaultOutsideEveryMappingStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zuntest::TempDir dir;
  const fs::path file = dir / "other.bin";
  zuntest::writeFile(file, std::vector<uint8_t>(2 * kPage, 1));
  { const MappedFile guard(file); }  // the handler is in place from here on
  EXPECT_DEATH(
      {
        const int fd = ::open(file.c_str(), O_RDWR);
        const auto* p = static_cast<const volatile uint8_t*>(
            ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0));
        if (::ftruncate(fd, 0) == 0) std::printf("%d", p[kPage]);
      },
      "");
}
