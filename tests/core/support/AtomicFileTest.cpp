// The shared writer opens only the name it was given and replaces only a regular file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/AtomicFile.h"
#include "support/ErrorText.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// The folder's entries: nothing may appear in it, not even a temporary.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted because directory_iterator gives entries in no set order, and the tests compare a
  // listing taken before a write with one taken after it.
  std::sort(names.begin(), names.end());
  return names;
}

// Turns a refusal into a number that EXPECT_EQ can compare: the filesystem_error's code, or 0 when
// the write returned normally. An exception of another type passes through and fails the test.
int errorOf(const std::function<void()>& write) {
  try {
    write();
  } catch (const fs::filesystem_error& e) {
    return e.code().value();
  }
  return 0;
}

}  // namespace

TEST(AtomicFile, ANameHoldingANulOpensNothing) {
  // "IMG_1.CR2\0.jpg" reaches the system as IMG_1.CR2: the photo itself.
  zuntest::TempDir dir;
  zuntest::writeFile(dir / "IMG_1.CR2", {'r', 'a', 'w'});
  const std::vector<std::string> before = entriesOf(dir.path());
  // Each length is given because a string built from the bare literal would end at the first NUL:
  // "IMG_1.CR2" is 9 characters, the NUL is one and ".jpg" four, hence 14.
  for (const std::string& name :
       {std::string("IMG_1.CR2\0.jpg", 14), std::string("\0", 1), std::string("IMG_1.CR2\0", 10)}) {
    SCOPED_TRACE(name.size());
    const fs::path target = dir / name;
    EXPECT_EQ(errorOf([&] { writeFileAtomically(target, "jpeg"); }), EILSEQ);
    // Here the destination is a plain name and the NUL is in the third argument, the name for the
    // temporary.
    EXPECT_EQ(errorOf([&] { writeFileAtomically(dir / "x.jpg", "jpeg", name); }), EILSEQ);
    EXPECT_EQ(errorOf([&] { writeNewFileAtomically([&](int) { return target; }, "jpeg"); }),
              EILSEQ);
    // A later candidate is checked as well as the first.
    zuntest::writeFile(dir / "taken.jpg", {'t'});
    // Attempt 0 names a file that exists, so the writer has to ask again and gets the name with
    // the NUL from attempt 1.
    EXPECT_EQ(errorOf([&] {
                writeNewFileAtomically(
                    [&](int attempt) { return attempt == 0 ? dir / "taken.jpg" : target; }, "jpeg");
              }),
              EILSEQ);
    // `before` was listed ahead of the loop, so this extra file must go before the folder is
    // compared below.
    fs::remove(dir / "taken.jpg");
    EXPECT_EQ(zuntest::readFile(dir / "IMG_1.CR2"), (std::vector<uint8_t>{'r', 'a', 'w'}));
    EXPECT_EQ(entriesOf(dir.path()), before);
  }
}

TEST(AtomicFile, OnlyARegularFileIsReplaced) {
  struct Case {
    const char* what;
    int error;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"pipe", EINVAL, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", EISDIR, [](const fs::path& p) { fs::create_directory(p); }},
      {"link to a pipe", EINVAL,
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         // The link holds a bare name, which resolves from the link's own folder: out.jpg points
         // to out.jpg.fifo beside it.
         fs::create_symlink(p.filename().string() + ".fifo", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir dir;
    const fs::path target = dir / "out.jpg";
    c.make(target);
    const std::vector<std::string> before = entriesOf(dir.path());
    // symlink_status does not follow links, so a link swapped for a regular file would show up as
    // a change of type.
    const fs::file_type kind = fs::symlink_status(target).type();
    int error = 0;
    try {
      writeFileAtomically(target, "jpeg");
    } catch (const fs::filesystem_error& e) {
      error = e.code().value();
      const std::string words = ErrorText::describe(e);
      EXPECT_NE(words.find(error == EISDIR ? "es una carpeta" : "no es un archivo común"),
                std::string::npos)
          << words;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fs::symlink_status(target).type(), kind);
    EXPECT_EQ(entriesOf(dir.path()), before);

    // A temporary of a known name that is not a regular file is refused too, not waited on.
    const std::vector<std::string> beforeTemporary = entriesOf(dir.path());
    // copia.jpg does not exist, so the only obstacle is the occupied temporary name. Which error
    // comes back is left open; it just may not be success.
    EXPECT_NE(errorOf([&] { writeFileAtomically(dir / "copia.jpg", "jpeg", "out.jpg"); }), 0);
    EXPECT_EQ(fs::symlink_status(target).type(), kind);
    EXPECT_EQ(entriesOf(dir.path()), beforeTemporary);
  }
}

TEST(AtomicFile, ALinkToARegularFileIsStillWritten) {
  zuntest::TempDir dir;
  zuntest::writeFile(dir / "real.jpg", {'o', 'l', 'd'});
  fs::create_symlink("real.jpg", dir / "link.jpg");
  writeFileAtomically(dir / "link.jpg", "new");
  EXPECT_EQ(zuntest::readFile(dir / "link.jpg"), (std::vector<uint8_t>{'n', 'e', 'w'}));
}
