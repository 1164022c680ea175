// Verified copies to real file systems mounted in the test's own folder: the read-back reaching
// the device past the page cache, a tmpfs that is full or fills up mid-copy, a disk unmounted
// mid-copy, and what makes two disks two mirrors. Every test needs root and mounts; without them
// it skips, saying why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Failure = ArchiveJobRunner::Failure;

namespace {

// `size` bytes that differ from one seed to the next, so a file swapped for another shows too.
std::string copyRootBytes(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t k = 0; k < size; ++k)
    bytes[k] = char((k * 131 + k / 4099 + size_t(seed) * 17) & 0xff);
  return bytes;
}

// Whether any file or folder under `root` has a name ending in ".zunpart".
bool copyRootLeftovers(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".zunpart") return true;
  }
  return false;
}

template <typename Case>
std::optional<Case> copyRootFailure(const std::function<void()>& body,
                                    std::string* text = nullptr) {
  try {
    body();
  } catch (const Failure& f) {
    if (text) *text = f.what();
    if (const Case* c = std::get_if<Case>(&f.value)) return *c;
    ADD_FAILURE() << "another failure: " << f.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "no failure";
  return std::nullopt;
}

// One byte read through the page cache, as any program reads it.
std::optional<unsigned char> copyRootByte(const fs::path& path, off_t at) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char b = 0;
  const ssize_t n = ::pread(fd, &b, 1, at);
  ::close(fd);
  return n == 1 ? std::optional(b) : std::nullopt;
}

// Where byte `at` of the file lies on the device of its file system (for a loop device, in
// its image), from the file's extent map; none when the map does not place it plainly.
std::optional<uint64_t> copyRootOnDevice(const fs::path& path, uint64_t at) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  constexpr unsigned kExtents = 32;
  alignas(fiemap) char space[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(space);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  const int rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
  ::close(fd);
  if (rc != 0) return std::nullopt;
  constexpr uint32_t kNotPlain = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                                 FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_ENCRYPTED |
                                 FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE |
                                 FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;
  for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
    const fiemap_extent& e = map->fm_extents[i];
    if (at < e.fe_logical || at >= e.fe_logical + e.fe_length) continue;
    if (e.fe_flags & kNotPlain) return std::nullopt;
    return e.fe_physical + (at - e.fe_logical);
  }
  return std::nullopt;
}

// A mount the test makes itself (a bind mount, an image mounted once more), undone with the
// object, lazily when something still holds it.
class CopyRootMount {
 public:
  explicit CopyRootMount(fs::path at) : at_(std::move(at)) {}
  ~CopyRootMount() {
    if (mounted_ && ::umount2(at_.c_str(), 0) != 0 && errno == EBUSY)
      ::umount2(at_.c_str(), MNT_DETACH);
  }
  CopyRootMount(const CopyRootMount&) = delete;
  CopyRootMount& operator=(const CopyRootMount&) = delete;

  bool bind(const fs::path& from) {
    mounted_ = ::mount(from.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) why_ = std::string("bind mount refused: ") + std::strerror(errno);
    return mounted_;
  }
  bool image(const fs::path& image) {
    const std::string out = zuntest::commandOutput("mount -o loop '" + image.string() + "' '" +
                                                   at_.string() + "' 2>&1 && echo montado");
    mounted_ = out.find("montado") != std::string::npos;
    if (!mounted_) why_ = "mount -o loop refused: " + out;
    return mounted_;
  }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Sparse ext4 images: more than the room a copy keeps free on a disk beyond the job's bytes.
constexpr int64_t kCopyRootImage = int64_t(320) << 20;

class ArchiveCopyRootTest : public ::testing::Test {
 protected:
  zuntest::TempDir tmp;
  const fs::path discos = tmp / "discos";
  const fs::path images = tmp / "imagenes";
  const fs::path source = tmp / "compu" / "2024" / "05" / "Boda";
  zuntest::ScopedEnv disks{"ZUN_DISCOS", discos.string()};
  // The Trash on the job folder's own device, so freeing is one rename().
  zuntest::ScopedEnv data{"XDG_DATA_HOME", (tmp / "datos").string()};
  std::unique_ptr<ArchiveDB> db;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
    fs::create_directories(discos);
    fs::create_directories(images);
    fs::create_directories(source);
    db = std::make_unique<ArchiveDB>(tmp / "archivo.sqlite");
  }
  void TearDown() override { ArchiveJobRunner::faults() = {}; }

  // A folder of the disks, empty, for a file system to be mounted on.
  fs::path mountPoint(const std::string& name) {
    fs::create_directories(discos / name);
    return discos / name;
  }

  // `n` files of `size` bytes and more, each its own bytes, named IMG_1.CR3…
  void generated(int n, size_t size) {
    for (int i = 1; i <= n; ++i) {
      zuntest::writeText(source / ("IMG_" + std::to_string(i) + ".CR3"),
                         copyRootBytes(size + size_t(i) * 1000, i));
    }
  }

  ArchiveJob prepare() { return ArchiveJobRunner::prepare(source.string(), std::nullopt, *db); }
  ArchiveJob reread(const ArchiveJob& job) { return *db->job(job.id); }
  int64_t verifiedOn(const ArchiveJob& job, const fs::path& mount) {
    const auto v = ArchiveJobRunner::existingVolume(mount.string(), *db);
    return v ? int64_t(db->verifiedFiles(job.id, v->id).size()) : 0;
  }
  // sha256sum's answer, run in the destination's root as the manifest's paths ask.
  int sha256sum(const fs::path& mount) {
    const std::string out = zuntest::commandOutput(
        "cd '" + mount.string() +
        "' && sha256sum --quiet -c '_manifiestos/2024 · 05 · Boda.sha256' >/dev/null 2>&1; "
        "echo $?");
    return std::atoi(out.c_str());
  }
};

// The bytes of a flushed file are changed on the device behind the file system's back: its
// cached pages still hold the old ones, so only a read that reaches the device can tell.
TEST_F(ArchiveCopyRootTest, ReadBackPastCache) {
  const fs::path l = mountPoint("L");
  zuntest::LoopMount disk(l, zuntest::LoopMount::Ext4, kCopyRootImage, images, {"Lazo", ""});
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const fs::path image = images / "L.ext4";
  generated(2, 64 << 10);
  // More than one read-back chunk, its end not on a block boundary; the byte is in the file's
  // last partial block, the one part the copy writes through the page cache.
  zuntest::writeText(source / "IMG_3.CR3", copyRootBytes((9 << 20) + 3001, 3));
  const ArchiveJob job = prepare();

  constexpr off_t kAt = (9 << 20) + 1234;
  bool flipped = false;
  ArchiveJobRunner::faults().written = [&](const std::string& rel, const std::string& path) {
    if (rel != "IMG_3.CR3") return;
    const auto cached = copyRootByte(path, kAt);
    ASSERT_TRUE(cached) << path;
    const auto at = copyRootOnDevice(path, kAt);
    ASSERT_TRUE(at) << "no plain extent for byte " << kAt << " of " << path;
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << image;
    unsigned char b = 0;
    ASSERT_EQ(::pread(fd, &b, 1, off_t(*at)), 1);
    // The extent map is right only if the image holds the file's byte there.
    ASSERT_EQ(b, *cached) << "byte " << kAt << " of the file is not at " << *at << " of the image";
    b ^= 0x5a;
    ASSERT_EQ(::pwrite(fd, &b, 1, off_t(*at)), 1);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
    // Any plain read still gets the old byte from the file system's cache.
    EXPECT_EQ(copyRootByte(path, kAt), cached);
    flipped = true;
  };
  std::vector<std::string> modes;
  const auto record = [&](const ArchiveJobRunner::Progress& p) {
    if (!p.readback.empty()) modes.push_back(p.readback);
  };
  std::string text;
  const auto bad = copyRootFailure<Failure::Mismatch>(
      [&] { ArchiveJobRunner::copy(job, l.string(), *db, false, record); }, &text);
  ASSERT_TRUE(flipped);
  ASSERT_FALSE(modes.empty()) << "no read-back was reported";
  for (const std::string& mode : modes) {
    if (mode != "directo") FAIL() << "the copy read back with \"" << mode << "\", not O_DIRECT";
  }
  ASSERT_TRUE(bad) << text;
  EXPECT_EQ(bad->file, "IMG_3.CR3");
  EXPECT_EQ(bad->volume, "Lazo");
  EXPECT_FALSE(copyRootLeftovers(l));
  EXPECT_FALSE(fs::exists(l / job.relPath / "IMG_3.CR3"));
  EXPECT_EQ(verifiedOn(job, l), 2);
  EXPECT_TRUE(reread(job).verifiedCopies().empty());
}

// A disk with less room than the job: refused before anything is written, its other files as
// they were.
TEST_F(ArchiveCopyRootTest, AFullTmpfsRefusesAJobBiggerThanWhatIsLeft) {
  const fs::path t = mountPoint("T");
  zuntest::LoopMount disk(t, zuntest::LoopMount::Tmpfs, 16 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const std::string old = copyRootBytes(6 << 20, 99);
  zuntest::writeText(t / "otros" / "viejo.bin", old);
  const auto oldTime = fs::last_write_time(t / "otros" / "viejo.bin");
  generated(2, 6 << 20);  // 12 MB and more, where less than 10 MB is left
  const ArchiveJob job = prepare();
  const int64_t left = ArchiveJobRunner::freeSpace(t.string());
  ASSERT_LT(left, job.bytes);

  std::string text;
  const auto full = copyRootFailure<Failure::NoSpace>(
      [&] { ArchiveJobRunner::copy(job, t.string(), *db, false); }, &text);
  ASSERT_TRUE(full) << text;
  EXPECT_EQ(full->need, job.bytes);
  EXPECT_EQ(full->free, left);
  EXPECT_EQ(text.rfind("No entra en T: hacen falta ", 0), 0u) << text;
  EXPECT_TRUE(reread(job).copies.empty());
  EXPECT_EQ(verifiedOn(job, t), 0);
  EXPECT_FALSE(fs::exists(t / "2024"));
  EXPECT_FALSE(fs::exists(t / "_manifiestos"));
  EXPECT_FALSE(copyRootLeftovers(t));
  EXPECT_EQ(zuntest::readText(t / "otros" / "viejo.bin"), old);
  EXPECT_EQ(fs::last_write_time(t / "otros" / "viejo.bin"), oldTime);
  EXPECT_EQ(ArchiveJobRunner::freeSpace(t.string()), left);
}

// The disk fills up after the copy checked its room (another program writing, here the tmpfs
// shrunk under it): the write that finds it full removes its temporary file and records nothing
// for that file.
TEST_F(ArchiveCopyRootTest, ATmpfsThatFillsUpMidCopySaysSoAndLeavesNoTemporary) {
  const fs::path t = mountPoint("T");
  // Room enough on paper; a tmpfs takes memory only for what is written to it.
  zuntest::LoopMount disk(t, zuntest::LoopMount::Tmpfs, int64_t(1) << 30);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const std::string old = copyRootBytes(1 << 20, 99);
  zuntest::writeText(t / "otros" / "viejo.bin", old);
  zuntest::writeText(source / "IMG_1.CR3", copyRootBytes(2 << 20, 1));
  zuntest::writeText(source / "IMG_2.CR3", copyRootBytes(20 << 20, 2));
  const ArchiveJob job = prepare();

  bool shrunk = false;
  ArchiveJobRunner::faults().read = [&](const std::string&, int64_t) {
    if (shrunk) return;
    shrunk = ::mount("tmpfs", t.c_str(), "tmpfs", MS_REMOUNT, "size=16777216") == 0;
    ASSERT_TRUE(shrunk) << "the tmpfs could not be shrunk: " << std::strerror(errno);
  };
  std::string text;
  const auto full = copyRootFailure<Failure::NoSpace>(
      [&] { ArchiveJobRunner::copy(job, t.string(), *db, false); }, &text);
  ArchiveJobRunner::faults() = {};
  ASSERT_TRUE(full) << text;
  EXPECT_EQ(full->need, int64_t(20) << 20);  // what was still to be copied
  EXPECT_EQ(full->free, ArchiveJobRunner::freeSpace(t.string()));
  EXPECT_EQ(text.rfind("No entra en T: hacen falta 21 MB", 0), 0u) << text;
  EXPECT_FALSE(copyRootLeftovers(t));
  EXPECT_FALSE(fs::exists(t / job.relPath / "IMG_2.CR3"));
  EXPECT_EQ(zuntest::readText(t / job.relPath / "IMG_1.CR3"),
            zuntest::readText(source / "IMG_1.CR3"));
  EXPECT_EQ(verifiedOn(job, t), 1);
  EXPECT_TRUE(reread(job).verifiedCopies().empty());
  EXPECT_EQ(zuntest::readText(t / "otros" / "viejo.bin"), old);

  // With room again, the next copy puts the rest.
  ASSERT_EQ(::mount("tmpfs", t.c_str(), "tmpfs", MS_REMOUNT, "size=1073741824"), 0);
  ArchiveJobRunner::copy(job, t.string(), *db, false);
  EXPECT_EQ(reread(job).verifiedCopies().size(), 1u);
  EXPECT_EQ(sha256sum(t), 0);
}

// A disk lazily unmounted mid-copy leaves an empty mount point behind, a folder of the
// computer's own disk: nothing may be written there. Mounted again, the copy goes on from where
// it was. Unmounted after the second file, and after the last one (before the manifest).
class ArchiveCopyRootUnmountTest : public ArchiveCopyRootTest,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(ArchiveCopyRootUnmountTest, ALazyUnmountMidCopyStopsItAndTheRerunCopiesTheRest) {
  constexpr int kFiles = 5;
  const int k = GetParam();
  generated(kFiles, 32 << 10);
  const ArchiveJob job = prepare();
  const fs::path l = mountPoint("L");
  zuntest::LoopMount disk(l, zuntest::LoopMount::Ext4, kCopyRootImage, images);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();

  ArchiveJobRunner::faults().verified = [&](int64_t done, const std::string&) {
    if (done == k) {
      ASSERT_EQ(::umount2(l.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  };
  std::string text;
  const auto gone = copyRootFailure<Failure::DiskGone>(
      [&] { ArchiveJobRunner::copy(job, l.string(), *db, false); }, &text);
  ArchiveJobRunner::faults() = {};
  ASSERT_TRUE(gone) << text;
  EXPECT_EQ(gone->done, k);
  EXPECT_EQ(gone->total, kFiles);
  EXPECT_NE(text.find("quedaron " + std::to_string(k) + " de " + std::to_string(kFiles) +
                      " archivos verificados"),
            std::string::npos)
      << text;
  EXPECT_TRUE(fs::is_empty(l));

  CopyRootMount again(l);
  ASSERT_TRUE(again.image(images / "L.ext4")) << again.why();
  // What the cut run verified is read back; only the rest is copied.
  const std::set<std::string> before =
      db->verifiedFiles(job.id, ArchiveJobRunner::existingVolume(l.string(), *db)->id);
  int64_t copied = 0, readBack = 0;
  ArchiveJobRunner::faults().verified = [&](int64_t, const std::string& rel) {
    ++(before.count(rel) ? readBack : copied);
  };
  ArchiveJobRunner::copy(job, l.string(), *db, false);
  ArchiveJobRunner::faults() = {};
  EXPECT_EQ(copied, kFiles - k);
  EXPECT_EQ(readBack, k);
  EXPECT_EQ(verifiedOn(job, l), kFiles);
  EXPECT_EQ(reread(job).verifiedCopies().size(), 1u);
  EXPECT_EQ(sha256sum(l), 0);
  EXPECT_FALSE(copyRootLeftovers(l));
}

INSTANTIATE_TEST_SUITE_P(AfterFile, ArchiveCopyRootUnmountTest, ::testing::Values(2, 5));

// A copy started while the disk is away finds only the empty mount point: it writes nothing
// there and takes nothing away from what the disk holds verified.
TEST_F(ArchiveCopyRootTest, ACopyToADiskThatIsAwayChangesNothing) {
  const fs::path l = mountPoint("L");
  auto disk =
      std::make_unique<zuntest::LoopMount>(l, zuntest::LoopMount::Ext4, kCopyRootImage, images);
  if (!disk->mounted()) GTEST_SKIP() << disk->whyNot();
  generated(3, 16 << 10);
  const ArchiveJob job = prepare();
  ArchiveJobRunner::copy(job, l.string(), *db, false);
  ASSERT_EQ(reread(job).verifiedCopies().size(), 1u);
  disk.reset();
  ASSERT_TRUE(fs::is_empty(l));

  std::string text;
  try {
    ArchiveJobRunner::copy(job, l.string(), *db, false);
    ADD_FAILURE() << "copied to the empty mount point";
  } catch (const Failure& f) {
    text = f.what();
  }
  EXPECT_TRUE(fs::is_empty(l));
  EXPECT_EQ(reread(job).verifiedCopies().size(), 1u) << text;
  EXPECT_EQ(text.find("quedaron 0 de 3"), std::string::npos) << text;
}

// Two file systems of their own (two devices, two UUIDs) are two mirrors: the job may leave the
// computer.
TEST_F(ArchiveCopyRootTest, TwoFileSystemsAreTwoMirrors) {
  const std::string uuidA = "3f0e5a8c-7d41-4b6e-9a52-0c1d2e3f4a5b";
  const std::string uuidB = "b7c8d9e0-1f2a-4b3c-8d4e-5f6a7b8c9d0e";
  const fs::path a = mountPoint("A"), b = mountPoint("B");
  zuntest::LoopMount diskA(a, zuntest::LoopMount::Ext4, kCopyRootImage, images, {"DiscoA", uuidA});
  if (!diskA.mounted()) GTEST_SKIP() << diskA.whyNot();
  zuntest::LoopMount diskB(b, zuntest::LoopMount::Ext4, kCopyRootImage, images, {"DiscoB", uuidB});
  if (!diskB.mounted()) GTEST_SKIP() << diskB.whyNot();
  generated(3, 16 << 10);
  const ArchiveJob job = prepare();

  const ArchiveVolume va = ArchiveJobRunner::copy(job, a.string(), *db, false);
  const ArchiveVolume vb = ArchiveJobRunner::copy(job, b.string(), *db, false);
  // Told apart by what the file systems say of themselves, not by a .disco.
  EXPECT_EQ(va.uuid, uuidA);
  EXPECT_EQ(vb.uuid, uuidB);
  ASSERT_TRUE(reread(job).canFree());

  const auto trashed = ArchiveJobRunner::free(job, *db);
  ASSERT_TRUE(trashed);
  EXPECT_EQ(fs::path(*trashed), tmp / "datos" / "Trash" / "files" / "Boda");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_TRUE(fs::exists(tmp / "datos" / "Trash" / "files" / "Boda" / "IMG_3.CR3"));
  EXPECT_TRUE(reread(job).freedAt);
  for (const fs::path& mount : {a, b}) EXPECT_EQ(sha256sum(mount), 0) << mount;
}

// Two file systems without a UUID (tmpfs here; some cards and network shares have none) are
// told apart by their devices: two mirrors. While one of them is away nobody can tell, and
// freeing says so rather than calling the copies incomplete.
TEST_F(ArchiveCopyRootTest, TwoFileSystemsWithoutUuidsAreToldApartByTheirDevices) {
  const fs::path a = mountPoint("A"), away = tmp / "B.fuera";
  zuntest::LoopMount diskA(a, zuntest::LoopMount::Tmpfs, int64_t(1) << 30);
  if (!diskA.mounted()) GTEST_SKIP() << diskA.whyNot();
  // B is a tmpfs of its own reached through a bind mount, so unplugging it keeps its files.
  const fs::path whole = tmp / "cinta";
  fs::create_directories(whole);
  zuntest::LoopMount diskB(whole, zuntest::LoopMount::Tmpfs, int64_t(1) << 30);
  if (!diskB.mounted()) GTEST_SKIP() << diskB.whyNot();
  generated(2, 16 << 10);
  const ArchiveJob job = prepare();
  {
    CopyRootMount b(mountPoint("B"));
    if (!b.bind(whole)) GTEST_SKIP() << b.why();
    const ArchiveVolume va = ArchiveJobRunner::copy(job, a.string(), *db, false);
    const ArchiveVolume vb = ArchiveJobRunner::copy(job, (discos / "B").string(), *db, false);
    EXPECT_EQ(va.uuid, "");
    EXPECT_EQ(vb.uuid, "");
    ASSERT_TRUE(reread(job).canFree());
  }
  fs::rename(discos / "B", away);  // unplugged: not even its mount point is left
  std::string text;
  EXPECT_TRUE(
      copyRootFailure<Failure::NotTwoCopies>([&] { ArchiveJobRunner::free(job, *db); }, &text));
  EXPECT_EQ(text,
            "Para liberar la compu hacen falta dos copias verificadas en discos distintos: no se "
            "puede saber si A y B son discos distintos (enchufá los dos).");
  EXPECT_TRUE(fs::exists(source / "IMG_1.CR3"));

  fs::rename(away, discos / "B");
  CopyRootMount b(discos / "B");
  ASSERT_TRUE(b.bind(whole)) << b.why();
  const auto trashed = ArchiveJobRunner::free(job, *db);
  EXPECT_TRUE(trashed);
  EXPECT_FALSE(fs::exists(source));
}

// A disk unmounted and another mounted in its place, likely on the same loop device and with
// the same mount id, is that other disk: its copy is its own, not the first disk's.
TEST_F(ArchiveCopyRootTest, ADiskMountedWhereAnotherWasIsItself) {
  const std::string uuidX = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const std::string uuidY = "f0e1d2c3-b4a5-4968-8776-655443322110";
  const fs::path a = mountPoint("A");
  generated(2, 16 << 10);
  const ArchiveJob job = prepare();
  auto disk =
      std::make_unique<zuntest::LoopMount>(a, zuntest::LoopMount::Ext4, kCopyRootImage, images,
                                           zuntest::LoopMount::Ext4Options{"", uuidX});
  if (!disk->mounted()) GTEST_SKIP() << disk->whyNot();
  const ArchiveVolume vx = ArchiveJobRunner::copy(job, a.string(), *db, false);
  EXPECT_EQ(vx.uuid, uuidX);
  disk.reset();
  ASSERT_TRUE(fs::is_empty(a));

  disk = std::make_unique<zuntest::LoopMount>(a, zuntest::LoopMount::Ext4, kCopyRootImage, images,
                                              zuntest::LoopMount::Ext4Options{"", uuidY});
  if (!disk->mounted()) GTEST_SKIP() << disk->whyNot();
  int64_t copied = 0;
  ArchiveJobRunner::faults().verified = [&](int64_t, const std::string&) { ++copied; };
  const ArchiveVolume vy = ArchiveJobRunner::copy(job, a.string(), *db, false);
  EXPECT_EQ(vy.uuid, uuidY);
  EXPECT_NE(vy.id, vx.id);
  EXPECT_EQ(copied, 2);
  EXPECT_EQ(reread(job).verifiedCopies().size(), 2u);
}

// Two places on ONE file system are one mirror however they are reached: the job stays on the
// computer though both places hold verified copies.
TEST_F(ArchiveCopyRootTest, TwoPlacesOfOneFileSystemAreOneMirror) {
  const fs::path whole = tmp / "entero";
  fs::create_directories(whole);
  zuntest::LoopMount disk(whole, zuntest::LoopMount::Ext4, kCopyRootImage, images);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  fs::create_directories(whole / "uno");
  fs::create_directories(whole / "dos");
  fs::create_directories(whole / "uno" / "otra");
  // Two folders of the file system, each bind-mounted as a disk: one device, one UUID.
  const fs::path a1 = mountPoint("A1"), a2 = mountPoint("A2");
  CopyRootMount bind1(a1), bind2(a2);
  if (!bind1.bind(whole / "uno")) GTEST_SKIP() << bind1.why();
  if (!bind2.bind(whole / "dos")) GTEST_SKIP() << bind2.why();
  generated(2, 16 << 10);

  struct Case {
    const char* what;
    fs::path first, second;
  };
  const Case cases[] = {
      {"two bind mounts of one file system", a1, a2},
      // A folder on the disk taken as a destination has no UUID of its own: the device tells.
      {"the disk and a folder on it", a1, a1 / "otra"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case with an archive of its own: the copies the case before left, which only its
    // archive knew, go first (a disk holding another archive's copy at the place refuses it).
    for (const fs::path& root : {whole / "uno", whole / "dos"}) {
      fs::remove_all(root / "2024");
      fs::remove_all(root / "_manifiestos");
    }
    db = std::make_unique<ArchiveDB>(tmp / ("archivo" + std::to_string(++n) + ".sqlite"));
    const ArchiveJob job = prepare();
    ArchiveJobRunner::copy(job, c.first.string(), *db, false);
    ArchiveJobRunner::copy(job, c.second.string(), *db, false);
    EXPECT_EQ(sha256sum(c.first), 0);
    EXPECT_EQ(sha256sum(c.second), 0);
    std::string text;
    EXPECT_TRUE(
        copyRootFailure<Failure::NotTwoCopies>([&] { ArchiveJobRunner::free(job, *db); }, &text))
        << text;
    EXPECT_TRUE(fs::exists(source / "IMG_2.CR3"));
    EXPECT_FALSE(reread(job).freedAt);
  }
}

// A folder on a disk, taken as a destination, has no UUID to tell it apart from the disk; with
// the disk away its device cannot be compared either, so it never counts as a second mirror.
TEST_F(ArchiveCopyRootTest, AFolderOnADiskIsNoSecondMirrorWhileTheDiskIsAway) {
  const fs::path a = mountPoint("A");
  auto disk =
      std::make_unique<zuntest::LoopMount>(a, zuntest::LoopMount::Ext4, kCopyRootImage, images);
  if (!disk->mounted()) GTEST_SKIP() << disk->whyNot();
  fs::create_directories(a / "otra");
  generated(2, 16 << 10);
  const ArchiveJob job = prepare();
  ArchiveJobRunner::copy(job, a.string(), *db, false);
  ArchiveJobRunner::copy(job, (a / "otra").string(), *db, false);
  ASSERT_EQ(reread(job).verifiedCopies().size(), 2u);
  EXPECT_TRUE(copyRootFailure<Failure::NotTwoCopies>([&] { ArchiveJobRunner::free(job, *db); }));

  disk.reset();
  ASSERT_TRUE(fs::is_empty(a));
  std::string text;
  EXPECT_TRUE(
      copyRootFailure<Failure::NotTwoCopies>([&] { ArchiveJobRunner::free(job, *db); }, &text))
      << text;
  EXPECT_TRUE(fs::exists(source / "IMG_2.CR3"));
  EXPECT_FALSE(reread(job).freedAt);
}

}  // namespace
