#include "support/InputFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Fixtures.h"
#include "support/ErrorText.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// The Spanish reason an opening or a read of path gives, or "" when it succeeds.
std::string refusal(const fs::path& path, uint64_t cap) {
  try {
    InputFile::read(path, cap);
    return "";
  } catch (const fs::filesystem_error& e) {
    return ErrorText::reason(e.code());
  }
}

}  // namespace

TEST(InputFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  zuntest::TempDir dir;
  const fs::path fifo = dir / "IMG_0001.CR2";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer forever; this returns at once.
  EXPECT_EQ(refusal(fifo, 1 << 20), "no es un archivo común");
  fs::create_directory(dir / "IMG_0002.xmp");
  EXPECT_EQ(refusal(dir / "IMG_0002.xmp", 1 << 20), "es una carpeta");
  EXPECT_EQ(refusal(dir / "falta.xmp", 1 << 20), "no existe");
  EXPECT_EQ(refusal("/dev/zero", 1 << 20), "no es un archivo común");
}

TEST(InputFile, ReadsWholeFilesUnderTheCapAndRefusesLargerOnes) {
  zuntest::TempDir dir;
  zuntest::writeFile(dir / "a.xmp", {1, 2, 3, 4, 5});
  EXPECT_EQ(InputFile::read(dir / "a.xmp", 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(refusal(dir / "a.xmp", 4), "es demasiado grande");
  EXPECT_EQ(InputFile::readText(dir / "a.xmp", 5).size(), 5u);

  const InputFile file(dir / "a.xmp");
  EXPECT_EQ(file.readAt(1, 3), (std::vector<uint8_t>{2, 3, 4}));
  // A file that ends before the bytes its size promised (it shrank) is an error, not zeros.
  fs::resize_file(dir / "a.xmp", 2);
  EXPECT_THROW(file.readAt(1, 3), fs::filesystem_error);
}
