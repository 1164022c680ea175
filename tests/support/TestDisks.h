#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/Fixtures.h"

namespace zuntest {

// Disks for a test: a fresh folder named by ZUN_DISCOS for the life of the object (the
// variable is restored afterwards), each subfolder one disk. The folder is "discos" inside a
// temporary folder of its own, so unplugged disks ("NAME.fuera" beside it) are removed with it.
class TestDisks {
 public:
  TestDisks();
  TestDisks(const TestDisks&) = delete;
  TestDisks& operator=(const TestDisks&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // Where the disk `name` is while plugged in.
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  // Plugs in a plain folder disk whose .disco says what is given: empty texts and no `free`
  // are left out. The folder appears whole, .disco included, in one rename.
  std::filesystem::path addDisk(const std::string& name, const std::string& uuid = "",
                                const std::string& label = "",
                                std::optional<int64_t> free = std::nullopt);
  // Moves the disk's folder out of the folder of disks, to DIR/../NAME.fuera, and back.
  void unplug(const std::string& name);
  void plugBack(const std::string& name);

 private:
  TempDir root_;
  std::filesystem::path dir_;
  ScopedEnv env_;
};

// What rot on a disk does to a file: one byte at `at` flipped in place, its size and its
// modification time kept, so only reading it back can tell.
void flipByte(const std::filesystem::path& file, int64_t at);

// A mount a test made on an existing empty folder, for tests that run as root. Unmounted with
// the object (lazily when something still holds it). When anything refuses, nothing is mounted
// and `whyNot()` says why: the test skips with it.
//   zuntest::LoopMount disk(at, zuntest::LoopMount::Tmpfs, 8 << 20);
//   if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
class TestMount {
 public:
  ~TestMount();
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }

 protected:
  explicit TestMount(std::filesystem::path at);
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string whyNot_;
};

// A file system of its own: an ext4 image (made with mkfs.ext4 in `imageFolder`, mounted with
// mount -o loop) or a tmpfs, of `bytes` bytes. Refused without root, a loop device or
// mkfs.ext4.
class LoopMount : public TestMount {
 public:
  enum Kind { Ext4, Tmpfs };
  struct Ext4Options {
    std::string label;
    std::string uuid;
  };
  LoopMount(std::filesystem::path at, Kind kind, int64_t bytes,
            const std::filesystem::path& imageFolder = {}, const Ext4Options& ext4 = {});
};

// `from` mounted a second time with mount --bind: the same file system reached by another path
// (which may be `from` itself), read-only there with `readOnly`, as a disk mounted read-only.
class BindMount : public TestMount {
 public:
  BindMount(const std::filesystem::path& from, std::filesystem::path at, bool readOnly = false);
};

}  // namespace zuntest
