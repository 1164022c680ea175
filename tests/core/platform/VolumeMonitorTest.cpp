// The disks that come and go: lines of the kernel's mount table, the folder-backed test disks of
// ZUN_DISCOS with what their .disco declares, and (as root) real file systems mounted where
// disks are looked for.

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/VolumeMonitor.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// ---- The mount table ----

struct VolumeMountLine {
  const char* what;
  // The rows fill these members by position, so a member moved or inserted shifts every value
  // after it. The line's optional fields have no member here.
  std::string line;
  int64_t id, parent;
  unsigned major, minor;
  std::string root, mountPoint, options, fsType, source, superOptions;
};

// Between the mount options and the "-" a line may carry no optional field or several (four in the
// third row), so what follows can only be found from the "-", not by counting from the start.
TEST(VolumeMonitorMountInfo, ReadsEachField) {
  // An escape is a backslash and three octal digits that fit in a byte: \040 is a space, \011 a
  // tab, \012 a newline, \134 the backslash itself. In the row before the last, \400 would be 256,
  // 9 is no octal digit and \07 is a digit short, so all three stay as written.
  const VolumeMountLine cases[] = {
      {"one optional field",
       "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", 36, 35, 98,
       0, "/mnt1", "/mnt2", "rw,noatime", "ext3", "/dev/root", "rw,errors=continue"},
      {"no optional field", "21 27 0:20 / /proc rw,relatime - proc proc rw", 21, 27, 0, 20, "/",
       "/proc", "rw,relatime", "proc", "proc", "rw"},
      {"several optional fields",
       "612 29 8:17 / /media/ana/FOTOS ro,nosuid shared:5 master:1 propagate_from:2 unbindable - "
       "vfat /dev/sdb1 ro,fmask=0022",
       612, 29, 8, 17, "/", "/media/ana/FOTOS", "ro,nosuid", "vfat", "/dev/sdb1", "ro,fmask=0022"},
      {"escaped space, tab, newline and backslash",
       "700 29 8:33 /a\\040b /run/media/ana/Fotos\\0402024\\011x\\012y\\134z rw - exfat "
       "/dev/disk\\040one rw",
       700, 29, 8, 33, "/a b", "/run/media/ana/Fotos 2024\tx\ny\\z", "rw", "exfat", "/dev/disk one",
       "rw"},
      {"a backslash that is no escape stays", "5 1 259:3 / /mnt/a\\400\\9\\07 rw - ext4 /dev/x rw",
       5, 1, 259, 3, "/", "/mnt/a\\400\\9\\07", "rw", "ext4", "/dev/x", "rw"},
      {"the line's own newline", "7 1 7:0 / /mnt/Disco rw - ext4 /dev/loop0 rw\n", 7, 1, 7, 0, "/",
       "/mnt/Disco", "rw", "ext4", "/dev/loop0", "rw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto info = VolumeMonitor::parseMountInfoLine(c.line);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->id, c.id);
    EXPECT_EQ(info->parent, c.parent);
    // The table gives the device as "major:minor"; makedev packs the pair into the form that
    // stat's st_dev has.
    EXPECT_EQ(info->device, makedev(c.major, c.minor));
    EXPECT_EQ(info->root, c.root);
    EXPECT_EQ(info->mountPoint, c.mountPoint);
    EXPECT_EQ(info->options, c.options);
    EXPECT_EQ(info->fsType, c.fsType);
    EXPECT_EQ(info->source, c.source);
    EXPECT_EQ(info->superOptions, c.superOptions);
  }
}

// A bad line gives no record at all, never one filled in part.
TEST(VolumeMonitorMountInfo, RefusesMalformedLines) {
  // The fields are split at single spaces, so a doubled or trailing one makes an empty field and
  // spoils the line. An escaped NUL is refused, unlike the escapes that are merely kept as text
  // above. The last row keeps 20 characters, "36 35 98:0 / /mnt/a ", and so ends before the
  // options.
  const std::string cases[] = {
      "",
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 ext3 /dev/root rw",  // no "-"
      "36 35 98:0 /mnt1 /mnt2 rw - ext3 /dev/root",                    // a field short
      "36 35 98:0 /mnt1 /mnt2 rw - ext3 /dev/root rw extra",           // one too many
      "1 2 8:1 / - ext4 /dev/sdb1 rw",                                 // no options
      "x 35 98:0 / /mnt/a rw - ext3 /dev/root rw",                     // id
      "-1 35 98:0 / /mnt/a rw - ext3 /dev/root rw",                    // negative id
      "99999999999999999999 35 98:0 / /mnt/a rw - ext3 /dev/root rw",  // id past 64 bits
      "36 35 98-0 / /mnt/a rw - ext3 /dev/root rw",                    // device
      "36 35 98:x / /mnt/a rw - ext3 /dev/root rw",                    // minor
      "36 35 98:0 / /mnt/a  rw - ext3 /dev/root rw",                   // two spaces
      "36 35 98:0 / /mnt/a rw - ext3 /dev/root rw ",                   // trailing space
      "36 35 98:0 / mnt/a rw - ext3 /dev/root rw",                     // relative
      "36 35 98:0 / /mnt/a\\000b rw - ext3 /dev/root rw",              // an escaped NUL
      std::string("36 35 98:0 / /mnt/a rw - ext3 /dev/root rw", 20),   // cut short
  };
  for (const auto& line : cases) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(VolumeMonitor::parseMountInfoLine(line).has_value());
  }
}

// ---- Test disks ----

struct VolumeDisksTest : ::testing::Test {
  // Must come before stateEnv, whose initialiser asks it for its path.
  zuntest::TempDir state;
  // Sends the program's log into the temporary folder, where log() reads it, so a test finds only
  // what it caused itself.
  zuntest::ScopedEnv stateEnv{"XDG_STATE_HOME", state.path().string()};
  zuntest::TestDisks disks;

  // Keeps the order that mounted() gives, so comparing the list checks the order too.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& v : VolumeMonitor::mounted()) out.push_back(v.name);
    return out;
  }
  // A log that was not written reads as an empty string.
  std::string log() {
    std::ifstream in(state.path() / "Zunvera" / "Zunvera.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// "Viajes" is made before "Bodas", so the expected order cannot come from the order of creation.
// The hidden folder, the plain file and the link to a folder must all be left out, which gives the
// count of two.
TEST_F(VolumeDisksTest, EverySubfolderIsADiskInNameOrder) {
  fs::create_directory(disks.path("Viajes"));
  disks.addDisk("Bodas");
  fs::create_directory(disks.path(".oculto"));
  std::ofstream(disks.dir() / "notas.txt") << "no es un disco";
  fs::create_directory_symlink(disks.path("Bodas"), disks.path("Enlace"));

  const auto volumes = VolumeMonitor::mounted();
  ASSERT_EQ(volumes.size(), 2u);
  // These disks are plain folders on one file system, so each must report the device number of the
  // folder that holds them.
  struct stat dir {};
  ASSERT_EQ(::stat(disks.dir().c_str(), &dir), 0);
  EXPECT_EQ(volumes[0].path, disks.path("Bodas").string());
  EXPECT_EQ(volumes[1].path, disks.path("Viajes").string());
  for (const auto& v : volumes) {
    EXPECT_EQ(v.name, fs::path(v.path).filename().string());
    EXPECT_EQ(v.uuid, "");
    EXPECT_FALSE(v.readOnly);
    // -1 stands for a disk with no mount of its own; the mounted ones further down must give 0 or
    // more.
    EXPECT_EQ(v.mountId, -1);
    EXPECT_EQ(v.device, dir.st_dev);
    EXPECT_GT(v.capacity, 0);
    EXPECT_GT(v.free, 0);
    EXPECT_LE(v.free, v.capacity);
  }
}

TEST_F(VolumeDisksTest, MissingFolderHasNoDisks) {
  // Replaces the fixture's folder of disks with one that does not exist: that reads as no disks,
  // and going from none to none is no change for refresh().
  zuntest::ScopedEnv gone("ZUN_DISCOS", (disks.dir() / "no-existe").string());
  EXPECT_TRUE(VolumeMonitor::mounted().empty());
  VolumeMonitor monitor;
  EXPECT_TRUE(monitor.volumes().empty());
  EXPECT_FALSE(monitor.refresh());
}

TEST_F(VolumeDisksTest, DiscoDeclaresUuidLabelReadOnlyAndFree) {
  disks.addDisk("A");
  // The unknown key "otro" must not spoil the file: the four known values still come through.
  std::ofstream(disks.path("A") / ".disco")
      << R"({"uuid":"5C3B-1F2E","label":"Boda Ñandú","readOnly":true,"free":1234,"otro":[1]})";
  // A declared 0 is a figure like any other and must come back as 0, not as the real free space.
  disks.addDisk("B", "", "", 0);
  // 2^62 must come back whole: it is far past 32 bits and is not cut down to the capacity.
  disks.addDisk("C", "", "", int64_t(1) << 62);

  const auto volumes = VolumeMonitor::mounted();
  ASSERT_EQ(volumes.size(), 3u);
  // The label takes the place of the folder's name but not its place in the list: "Boda Ñandú"
  // sorts after "B", yet folder A still comes first.
  EXPECT_EQ(volumes[0].name, "Boda Ñandú");
  EXPECT_EQ(volumes[0].uuid, "5C3B-1F2E");
  EXPECT_TRUE(volumes[0].readOnly);
  EXPECT_EQ(volumes[0].free, 1234);
  EXPECT_GT(volumes[0].capacity, 0);
  EXPECT_EQ(volumes[1].name, "B");
  EXPECT_EQ(volumes[1].free, 0);
  EXPECT_FALSE(volumes[1].readOnly);
  EXPECT_EQ(volumes[2].free, int64_t(1) << 62);
}

// A .disco that cannot be taken whole is ignored whole: each one below also names a label,
// which must not come through. The disk reads as a plain folder and the log says why.
TEST_F(VolumeDisksTest, BadDiscoIsIgnoredWholeAndLogged) {
  // The rows cover values of the wrong type, numbers that are no whole count of bytes in a signed
  // 64-bit integer (18446744073709551615 is 2^64 - 1), a label whose \n the JSON parser turns into
  // a real newline, a uuid of 300 characters, a top level that is no object, an object left open
  // and a second one after the first. The last row is valid JSON, refused for its 70,000 spaces.
  const std::string cases[] = {
      R"({"label":"Parcial","uuid":7})",
      R"({"label":"Parcial","uuid":null})",
      R"({"label":["Parcial"]})",
      R"({"label":"Parcial","readOnly":"true"})",
      R"({"label":"Parcial","free":-1})",
      R"({"label":"Parcial","free":1.5})",
      R"({"label":"Parcial","free":"100"})",
      R"({"label":"Parcial","free":1e300})",
      R"({"label":"Parcial","free":18446744073709551615})",
      R"({"label":"Parcial\nlínea"})",
      R"({"label":"Parcial","uuid":")" + std::string(300, 'a') + R"("})",
      R"(["label","Parcial"])",
      R"({"label":"Parcial")",
      R"({"label":"Parcial"} {})",
      "{\"label\":\"Parcial\"," + std::string(70000, ' ') + "}",
  };
  int n = 0;
  for (const auto& text : cases) {
    // Shortened because the last row would put over 70,000 characters into each failure message.
    SCOPED_TRACE(text.substr(0, 80));
    const std::string name = "Malo" + std::to_string(++n);
    const fs::path disk = disks.addDisk(name);
    std::ofstream(disk / ".disco", std::ios::binary) << text;
    const auto volumes = VolumeMonitor::mounted();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].name, name);
    EXPECT_EQ(volumes[0].uuid, "");
    EXPECT_FALSE(volumes[0].readOnly);
    EXPECT_NE(log().find((disk / ".disco").string()), std::string::npos);
    // Disk and log both go before the next round: the count must be 1 again, and an old log must
    // not answer for a new row.
    fs::remove_all(disk);
    fs::remove(state.path() / "Zunvera" / "Zunvera.log");
  }
}

// A .disco that is no plain file is passed over without waiting on it.
TEST_F(VolumeDisksTest, DiscoThatIsNoFileIsPassedOver) {
  // Opening a FIFO to read normally blocks until someone opens it to write, so a careless open of
  // this .disco would hang the test.
  const fs::path fifo = disks.addDisk("Tubo");
  ASSERT_EQ(::mkfifo((fifo / ".disco").c_str(), 0600), 0);
  const fs::path folder = disks.addDisk("Carpeta");
  fs::create_directory(folder / ".disco");
  const fs::path link = disks.addDisk("Enlace");
  // Hidden and a plain file, so it is no disk itself. If the link to it were followed, that disk
  // would be called "Ajeno".
  std::ofstream(disks.dir() / ".real") << R"({"label":"Ajeno"})";
  fs::create_symlink(disks.dir() / ".real", link / ".disco");
  EXPECT_EQ(names(), (std::vector<std::string>{"Carpeta", "Enlace", "Tubo"}));
}

TEST_F(VolumeDisksTest, UnplugAndPlugBackAreSeenByRefresh) {
  disks.addDisk("A", "uuid-a");
  disks.addDisk("B", "uuid-b");
  VolumeMonitor monitor;
  ASSERT_GE(monitor.fd(), 0);
  // Folder-backed disks signal with POLLIN, while the mount table in DisksBelowMnt signals with
  // POLLPRI; whoever polls must therefore ask events() and not assume a flag.
  EXPECT_EQ(monitor.events(), POLLIN);
  ASSERT_EQ(monitor.volumes().size(), 2u);
  // With a timeout of 0, poll answers at once: 0 for nothing pending, 1 for a ready descriptor. It
  // only rewrites revents, so the same entry serves for the whole test.
  pollfd p{monitor.fd(), monitor.events(), 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing happened yet";

  disks.unplug("A");
  // Unplugging moves the folder out of the disks' folder and keeps it, which is how plugBack can
  // return the same disk with its uuid.
  EXPECT_TRUE(fs::is_directory(disks.dir().parent_path() / "A.fuera"));
  // Polled before refresh(), which empties the descriptor; the other way round there would be
  // nothing left to see.
  ASSERT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(monitor.refresh());
  ASSERT_EQ(monitor.volumes().size(), 1u);
  EXPECT_EQ(monitor.volumes()[0].uuid, "uuid-b");
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "refresh() drains what was read";
  // The list was read again just above and nothing has moved since, so a second call finds no
  // change.
  EXPECT_FALSE(monitor.refresh());

  disks.plugBack("A");
  ASSERT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(monitor.refresh());
  ASSERT_EQ(monitor.volumes().size(), 2u);
  EXPECT_EQ(monitor.volumes()[0].uuid, "uuid-a");

  disks.addDisk("C");
  // poll counts ready descriptors, not events, so the answer is 1 however many events a new disk
  // causes.
  ASSERT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(monitor.refresh());
  EXPECT_EQ(monitor.volumes().size(), 3u);
}

// Free space moves with every write, so it alone is no change of the disks; it is still
// kept as read.
TEST_F(VolumeDisksTest, RefreshCountsFreeSpaceAloneAsNoChange) {
  const fs::path disk = disks.addDisk("A", "uuid-a", "Boda", 10);
  VolumeMonitor monitor;
  ASSERT_EQ(monitor.volumes().size(), 1u);
  EXPECT_EQ(monitor.volumes()[0].free, 10);

  // Only the free space differs from what the monitor last read, 20 against 10.
  std::ofstream(disk / ".disco") << R"({"uuid":"uuid-a","label":"Boda","free":20})";
  EXPECT_FALSE(monitor.refresh());
  EXPECT_EQ(monitor.volumes()[0].free, 20);

  // The free space stays at 20, so the change reported next can only come from the label.
  std::ofstream(disk / ".disco") << R"({"uuid":"uuid-a","label":"Casamiento","free":20})";
  EXPECT_TRUE(monitor.refresh());
  EXPECT_EQ(monitor.volumes()[0].name, "Casamiento");
}

TEST_F(VolumeDisksTest, VolumeAtOnlyForTheExactRoot) {
  disks.addDisk("Fotos", "uuid-f");
  // Makes the "2024/.." spelling a real path. The "x" in "/x/../Fotos" does not exist, so that one
  // can be matched only by tidying the path's text, not by resolving it on the disk.
  fs::create_directories(disks.path("Fotos") / "2024" / "05");
  const std::string root = disks.path("Fotos").string();
  const std::string dir = disks.dir().string();
  for (const std::string& path :
       {root, root + "/", root + "//", root + "/2024/..", root + "/./", dir + "/x/../Fotos"}) {
    SCOPED_TRACE(path);
    const auto v = VolumeMonitor::volumeAt(path);
    ASSERT_TRUE(v.has_value());
    // The answer holds the tidy root, whichever spelling was asked for.
    EXPECT_EQ(v->path, root);
    EXPECT_EQ(v->uuid, "uuid-f");
  }
  // The last rows catch a comparison by prefix: "Fotos2" begins with the disk's path, and "Foto"
  // is the beginning of it.
  for (const std::string& path : {root + "/2024", root + "/2024/05", dir, dir + "/", root + "2",
                                  dir + "/Foto", std::string("/")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(VolumeMonitor::volumeAt(path).has_value());
  }
}

TEST_F(VolumeDisksTest, FreeSpaceOfAPathOnADisk) {
  disks.addDisk("A", "", "", 5000);
  disks.addDisk("AB");
  fs::create_directories(disks.path("A") / "2024" / "Boda");
  fs::create_directories(disks.path("AB") / "x");
  EXPECT_EQ(VolumeMonitor::freeSpace(disks.path("A").string()), 5000);
  EXPECT_EQ(VolumeMonitor::freeSpace((disks.path("A") / "2024" / "Boda").string()), 5000);
  // Appending an empty component leaves a trailing slash, "Boda/", which must not change the
  // answer.
  EXPECT_EQ(VolumeMonitor::freeSpace((disks.path("A") / "2024" / "Boda" / "").string()), 5000);
  // The declared figure is the disk's own, not its neighbour's whose name starts the same way.
  const int64_t other = VolumeMonitor::freeSpace((disks.path("AB") / "x").string());
  EXPECT_GT(other, 0);
  EXPECT_NE(other, 5000);
  // A path that does not exist and an empty one both give 0, so a caller cannot tell them from a
  // full disk.
  EXPECT_EQ(VolumeMonitor::freeSpace((disks.dir() / "no" / "existe").string()), 0);
  EXPECT_EQ(VolumeMonitor::freeSpace(""), 0);
}

// ---- Real file systems (root only) ----

// A file system mounted over a disk folder reads as that mount, whatever the folder declared.
TEST_F(VolumeDisksTest, TmpfsOverADiskFolderReadsAsTheMount) {
  // The mount goes over the folder once its .disco is written and so hides it: the uuid, the label
  // and the 7 free bytes declared here must not appear.
  const fs::path at = disks.addDisk("Montado", "uuid-de-la-carpeta", "Carpeta", 7);
  zuntest::LoopMount mount(at, zuntest::LoopMount::Tmpfs, 8 << 20);
  if (!mount.mounted()) GTEST_SKIP() << mount.whyNot();
  disks.addDisk("Plano");

  const auto volumes = VolumeMonitor::mounted();
  ASSERT_EQ(volumes.size(), 2u);
  const MountedVolume& v = volumes[0];
  struct stat dir {};
  ASSERT_EQ(::stat(disks.dir().c_str(), &dir), 0);
  EXPECT_EQ(v.path, at.string());
  EXPECT_EQ(v.name, "Montado");
  EXPECT_EQ(v.uuid, "");
  EXPECT_GE(v.mountId, 0);
  EXPECT_NE(v.device, dir.st_dev);
  // 8 << 20 is 8,388,608 bytes, the size given to the mount, and not the capacity of the file
  // system beneath it.
  EXPECT_EQ(v.capacity, 8 << 20);
  EXPECT_GT(v.free, 7);
  EXPECT_FALSE(v.readOnly);
  // The plain folder beside it keeps the parent's device and has no mount id, so the mount changes
  // only its own disk.
  EXPECT_EQ(volumes[1].device, dir.st_dev);
  EXPECT_EQ(volumes[1].mountId, -1);
  // A folder inside the mount must be answered from the mount as well, not from the declared 7.
  fs::create_directory(at / "sub");
  EXPECT_GT(VolumeMonitor::freeSpace((at / "sub").string()), 7);
}

TEST_F(VolumeDisksTest, Ext4OverADiskFolderGivesItsLabelAndUuid) {
  // Declared before the mount, so it is destroyed after it and the folder handed to the mount
  // outlasts it.
  zuntest::TempDir images;
  const fs::path at = disks.addDisk("Imagen");
  zuntest::LoopMount mount(at, zuntest::LoopMount::Ext4, 8 << 20, images.path(),
                           {"Fotos 2024", "0b7e5a1c-3d2f-4c8e-9a61-2f5d7c9e1b34"});
  if (!mount.mounted()) GTEST_SKIP() << mount.whyNot();

  const auto v = VolumeMonitor::volumeAt(at.string());
  ASSERT_TRUE(v.has_value());
  // Here the label and uuid come from the file system itself; the label wins over the folder's
  // name, "Imagen".
  EXPECT_EQ(v->name, "Fotos 2024");
  EXPECT_EQ(v->uuid, "0b7e5a1c-3d2f-4c8e-9a61-2f5d7c9e1b34");
  EXPECT_GE(v->mountId, 0);
}

// What a child process in a mount namespace of its own saw, one line per disk below /mnt.
std::vector<std::string> volumeChildSaw(int fd) {
  // Reads until end of file, which a pipe gives only once every write end is closed. The parent
  // must therefore close its own copy before calling this, or the read never ends.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The real mount table, in a mount namespace of the test's own so the machine's /mnt is left
// alone: mounts below /mnt are disks, /mnt itself is not, a mount point mounted over twice is
// one disk, and the monitor's descriptor tells of a new mount.
TEST(VolumeMonitorRealMounts, DisksBelowMnt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (!fs::is_directory("/mnt")) GTEST_SKIP() << "no /mnt";
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Only the child changes its mounts. It is a copy of the process, so a failed expectation there
  // would not reach the parent; it sends text instead and the parent compares it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string out;
    auto say = [&](const std::string& s) { out += s + "\n"; };
    auto report = [&](const std::vector<MountedVolume>& volumes) {
      for (const auto& v : volumes) {
        // Leaves out the machine's other disks, which the copied mount table still lists.
        if (v.path.rfind("/mnt", 0) == 0) {
          // The mount id differs from run to run, so only its presence is written.
          say(v.path + "|" + v.name + "|" + (v.readOnly ? "ro" : "rw") + "|" +
              std::to_string(v.capacity) + "|" + (v.mountId >= 0 ? "id" : "-"));
        }
      }
    };
    ::unsetenv("ZUN_DISCOS");
    // The order matters. A new namespace starts with copies of the mounts, and shared ones would
    // pass new mounts back to the machine until they are made private. The tmpfs on /mnt then
    // gives an empty place for the folders. The first step that fails stops the chain, and errno
    // tells why.
    bool ok = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount("tmpfs", "/mnt", "tmpfs", 0, "size=1m") == 0 &&
              ::mkdir("/mnt/Fotos 2024", 0755) == 0 && ::mkdir("/mnt/Solo", 0755) == 0 &&
              ::mkdir("/mnt/Nuevo", 0755) == 0 &&
              ::mount("tmpfs", "/mnt/Fotos 2024", "tmpfs", 0, "size=2m") == 0 &&
              ::mount("tmpfs", "/mnt/Solo", "tmpfs", 0, "size=3m") == 0 &&
              ::mount("tmpfs", "/mnt/Solo", "tmpfs", MS_RDONLY, "size=4m") == 0;
    if (!ok) {
      // The parent turns this line into a skipped test, since some systems refuse these calls even
      // to root.
      say(std::string("skip|") + std::strerror(errno));
    } else {
      report(VolumeMonitor::mounted());
      // Created once the first disks are mounted, so that only "Nuevo" counts as a change.
      VolumeMonitor monitor;
      pollfd p{monitor.fd(), monitor.events(), 0};
      say(std::string("before|") + std::to_string(::poll(&p, 1, 0)));
      ::mount("tmpfs", "/mnt/Nuevo", "tmpfs", 0, "size=1m");
      const int ready = ::poll(&p, 1, 0);
      // The kernel reports a changed mount table as an exceptional condition, POLLPRI, and not as
      // data to read.
      const bool priority = p.revents & POLLPRI;
      const bool changed = monitor.refresh();
      say("after|" + std::to_string(ready) + "|" + (priority ? "pri" : "-") + "|" +
          (changed ? "changed" : "same"));
      report(monitor.volumes());
    }
    (void)!::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  // Read before waiting for the child: if its text filled the pipe, it would block in write and
  // never exit, and a wait placed first would not return.
  const auto lines = volumeChildSaw(pipeFds[0]);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(lines.empty());
  if (lines[0].rfind("skip|", 0) == 0) GTEST_SKIP() << lines[0];
  // Sizes are in bytes: 2m is 2 × 1,048,576 = 2,097,152. "Solo" shows the upper of its two mounts,
  // read-only and of 4m, not the 3m one below. "Nuevo" comes last although it sorts before "Solo",
  // as it was mounted last. /mnt, a tmpfs too, has no line.
  const std::vector<std::string> expected = {
      "/mnt/Fotos 2024|Fotos 2024|rw|2097152|id",
      "/mnt/Solo|Solo|ro|4194304|id",
      "before|0",
      "after|1|pri|changed",
      "/mnt/Fotos 2024|Fotos 2024|rw|2097152|id",
      "/mnt/Solo|Solo|ro|4194304|id",
      "/mnt/Nuevo|Nuevo|rw|1048576|id",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
