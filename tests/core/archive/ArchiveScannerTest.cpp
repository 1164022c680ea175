// Cataloguing a disk or a folder into the archive: which volume a walk belongs to, what the
// walk takes in and leaves out, ids by generation, folder sizes and covers, thumbnails kept for
// unchanged files, re-cataloguing one folder, and a root that is missing or goes away.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveScanner.h"
#include "raw/ImageDecode.h"
#include "raw/ImageEncode.h"
#include "support/DamagedRaws.h"
#include "support/Fixtures.h"
#include "support/HangGuard.h"
#include "support/TestDng.h"
#include "support/TestPhotos.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace archive_scanner_test {

// A small real JPEG: a gradient `w` × `h`, tinted by `seed` so two files differ.
void writeJpeg(const fs::path& file, int w = 64, int h = 48, int seed = 0) {
  // Four bytes a pixel. The loop sets the first three and leaves the fourth at the zero the vector
  // starts with.
  std::vector<uint8_t> rgbx(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgbx[(size_t(y) * w + x) * 4];
      // Integer division keeps both ramps below 255: at a width of 64 the last column gives 63 *
      // 255 / 64 = 251.
      p[0] = uint8_t(x * 255 / w);
      p[1] = uint8_t(y * 255 / h);
      // The product wraps at 256, so seeds 0 to 31 give 32 different blues: 6 gives 240, and 7
      // gives 280 - 256 = 24.
      p[2] = uint8_t(seed * 40);
    }
  }
  // The struct points into `rgbx` and owns nothing, so the vector has to outlive the encode call.
  // Rows are packed, with a stride of four bytes times the width.
  ImageEncode::Pixels px{rgbx.data(), w, h, size_t(w) * 4, ImageEncode::Order::rgbx, rgbx.size()};
  const std::vector<uint8_t> bytes = ImageEncode::jpeg(px, 90);
  // A fatal assertion in a helper leaves the helper alone: the calling test is marked as failed
  // but carries on.
  ASSERT_FALSE(bytes.empty());
  fs::create_directories(file.parent_path());
  // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
  // before a test asks for its size or scans it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // An existing file is truncated and replaced. As above, the temporary stream has closed before
  // the function returns.
  std::ofstream(file, std::ios::binary) << text;
}

void setMtime(const fs::path& file, int64_t sec, long nsec) {
  // The first entry is the access time and the second the modification time. The nanoseconds must
  // lie between 0 and 999999999, so a time before a whole second is passed as the earlier second
  // plus a positive fraction.
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Every item of a volume, by relative path, read back through the folder listing.
std::map<std::string, ArchiveItem> itemsOf(ArchiveDB& db, int64_t volume) {
  std::map<std::string, ArchiveItem> out;
  // Parent id 0 stands for the top level of the volume. The walk goes down from there through
  // parent ids, so a row whose parent chain is broken would be absent from the result, and a test
  // that compares paths checks those links too.
  std::vector<int64_t> parents = {0};
  while (!parents.empty()) {
    const int64_t parent = parents.back();
    parents.pop_back();
    for (const ArchiveItem& item : db.children(volume, parent)) {
      // Folders wait on a stack, so they are not visited in path order. That doesn't matter,
      // because the map sorts by path.
      if (item.isDir) parents.push_back(item.id);
      out.emplace(item.relPath, item);
    }
  }
  return out;
}

std::set<std::string> relsOf(const std::map<std::string, ArchiveItem>& items) {
  std::set<std::string> rels;
  for (const auto& [rel, item] : items) rels.insert(rel);
  return rels;
}

// The highest id in a listing, or 0 for an empty one. Tests compare against it to tell rows
// written by a later scan from those that were there before.
int64_t maxId(const std::map<std::string, ArchiveItem>& items) {
  int64_t most = 0;
  for (const auto& [rel, item] : items) most = std::max(most, item.id);
  return most;
}

// Gives each test its own folder to catalogue, disks' folder and archive. Member order matters:
// the paths, the environment variable and the database are all built from `dir`, which therefore
// comes first, and destruction runs backwards, so the database goes before the directory that
// holds it. The archive lies beside `root`, not inside it, so a scan never meets its own database.
class ArchiveScannerTest : public ::testing::Test {
 protected:
  ArchiveScannerTest() {
    fs::create_directories(disks);
    fs::create_directories(root);
  }

  // With no arguments this is a full scan under the name "Fotos". Passing nullopt as the name is a
  // different case: the scanner then has to find the volume and its name by itself.
  ArchiveVolume scan(const std::optional<std::string>& name = "Fotos",
                     const std::optional<std::string>& only = std::nullopt,
                     const std::function<void(const ArchiveScanner::Progress&)>& progress = {}) {
    return ArchiveScanner::run(root.string(), name, only, db, progress);
  }

  zuntest::TempDir dir;
  // Test disks only: no disk of the machine ever takes part.
  fs::path disks = dir / "discos";
  zuntest::ScopedEnv discos{"ZUN_DISCOS", disks.string()};
  fs::path root = dir / "Fotos";
  ArchiveDB db{dir / "archivo" / "archivo.sqlite"};
};

// Scans an untouched tree twice. The volume must stay the same while its rows are all replaced, so
// an item id holds for one generation and must not be kept across scans.
TEST_F(ArchiveScannerTest, CataloguingTwiceUnderOneNameIsOneVolumeWithOnlyTheNewRows) {
  writeJpeg(root / "a.jpg");
  writeJpeg(root / "Sub/b.jpg", 64, 48, 1);
  writeText(root / "Sub/notas.txt", "hola");
  fs::create_directories(root / "Sub/Vacia");

  const ArchiveVolume first = scan();
  EXPECT_GT(first.id, 0);
  EXPECT_EQ(first.name, "Fotos");
  EXPECT_EQ(first.source, "carpeta");
  // A plain folder has no disk identity, so its uuid stays empty and its path and name have to
  // identify it.
  EXPECT_EQ(first.uuid, "");
  EXPECT_EQ(first.rootPath, root.string());
  EXPECT_TRUE(first.catalogedAt);
  EXPECT_GT(first.capacity, 0);  // the file system the folder lies on
  EXPECT_EQ(first.files, 3);
  EXPECT_EQ(first.folders, 2);
  // The two pictures plus the four bytes of "hola". Folders add nothing of their own.
  EXPECT_EQ(first.bytes,
            int64_t(fs::file_size(root / "a.jpg") + fs::file_size(root / "Sub/b.jpg") + 4));
  const auto before = itemsOf(db, first.id);
  ASSERT_EQ(relsOf(before),
            (std::set<std::string>{"a.jpg", "Sub", "Sub/b.jpg", "Sub/notas.txt", "Sub/Vacia"}));

  const ArchiveVolume second = scan();
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(db.volumes().size(), 1u);
  const auto after = itemsOf(db, second.id);
  EXPECT_EQ(relsOf(after), relsOf(before));
  // Unchanged files get new ids as well: each row of the second scan lies above the highest id of
  // the first.
  for (const auto& [rel, item] : after) EXPECT_GT(item.id, maxId(before)) << rel;
  for (const auto& [rel, item] : before) {
    EXPECT_FALSE(db.item(item.id)) << rel;
    EXPECT_FALSE(db.thumb(item.id)) << rel;
  }
  // Parent links must point at the new generation. A link to the old id of "Sub" would lead to a
  // row that no longer exists.
  EXPECT_EQ(after.at("Sub/b.jpg").parentId, after.at("Sub").id);
  // The thumbnail has to be reachable under the new id, since the old id no longer gives one.
  EXPECT_TRUE(db.thumb(after.at("a.jpg").id));
}

TEST_F(ArchiveScannerTest, AFolderIsFoundByPathAndNameAndADiskByItsUuidWhereverItIsMounted) {
  writeText(root / "x.txt", "x");
  const ArchiveVolume fotos = scan("Fotos");
  const ArchiveVolume again = scan(std::nullopt);
  EXPECT_EQ(again.id, fotos.id);
  EXPECT_EQ(again.name, "Fotos");  // a re-scan without a name keeps the stored one
  // Same path, other name: for a folder both have to match, so this makes a second volume and
  // leaves the first alone.
  const ArchiveVolume other = scan("Otra");
  EXPECT_NE(other.id, fotos.id);  // a folder under another name is another volume
  EXPECT_EQ(db.volumes().size(), 2u);

  const fs::path disk = disks / "D1";
  writeText(disk / "DCIM/y.txt", "y");
  // This small file gives a test disk its identity. The uuid decides which volume it is, and the
  // label serves as the name when the caller gives none.
  writeText(disk / ".disco", R"({"uuid": "1234-ABCD", "label": "Sandisk"})");
  const ArchiveVolume plugged = ArchiveScanner::run(disk.string(), std::nullopt, std::nullopt, db);
  EXPECT_EQ(plugged.name, "Sandisk");
  EXPECT_EQ(plugged.source, "disco");
  EXPECT_EQ(plugged.uuid, "1234-ABCD");
  // For a disk, a new name renames the volume found by uuid instead of making another, unlike the
  // folder case above.
  const ArchiveVolume renamed = ArchiveScanner::run(disk.string(), "Bodas", std::nullopt, db);
  EXPECT_EQ(renamed.id, plugged.id);
  EXPECT_EQ(renamed.name, "Bodas");

  const fs::path moved = disks / "D2";
  // Moving the folder plays the part of the same disk mounted somewhere else. The volume must
  // follow the uuid, keep the name "Bodas" and take the new path.
  fs::rename(disk, moved);
  const ArchiveVolume elsewhere =
      ArchiveScanner::run(moved.string(), std::nullopt, std::nullopt, db);
  EXPECT_EQ(elsewhere.id, plugged.id);
  EXPECT_EQ(elsewhere.name, "Bodas");
  EXPECT_EQ(elsewhere.rootPath, moved.string());
  // "Fotos", "Otra" and the one disk, which was scanned three times.
  EXPECT_EQ(db.volumes().size(), 3u);
  EXPECT_TRUE(db.item(elsewhere.id, "DCIM/y.txt"));
}

TEST_F(ArchiveScannerTest, TwoCardsOfOneLabelMountedAtOnePathAreTwoVolumes) {
  const fs::path card = disks / "EOS_DIGITAL";
  writeText(card / "DCIM/uno.txt", "1");
  // No label here, so nothing but the uuid tells this card from the next one, which is mounted at
  // the same path and ends up with the same name.
  writeText(card / ".disco", R"({"uuid": "1111-1111"})");
  const ArchiveVolume first = ArchiveScanner::run(card.string(), std::nullopt, std::nullopt, db);
  const auto firstItems = itemsOf(db, first.id);

  fs::remove_all(card);
  writeText(card / "DCIM/dos.txt", "2");
  writeText(card / ".disco", R"({"uuid": "2222-2222"})");
  const ArchiveVolume second = ArchiveScanner::run(card.string(), std::nullopt, std::nullopt, db);
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.uuid, "2222-2222");
  EXPECT_EQ(first.name, second.name);
  // Compares whole items, ids included: scanning the second card must not touch a row of the
  // first, although both have the same root path.
  EXPECT_EQ(itemsOf(db, first.id), firstItems);
  EXPECT_EQ(db.volumes().size(), 2u);
}

TEST_F(ArchiveScannerTest, AnImportedCatalogueOfTheSamePathIsNeverTakenForTheFolder) {
  writeText(root / "x.txt", "x");
  ArchiveVolume imported;
  imported.name = "Fotos";
  imported.source = "neofinder";
  imported.rootPath = root.string();
  imported.origin = "Fotos.nfd";
  // The id is stored back into the struct so that the comparison of the whole volume at the end
  // can hold.
  imported.id = db.save(imported);

  // Name and path both match the imported volume, so the source has to keep them apart. Without
  // that check the scan would replace an imported catalogue with the folder's rows.
  const ArchiveVolume scanned = scan("Fotos");
  EXPECT_NE(scanned.id, imported.id);
  EXPECT_EQ(scanned.source, "carpeta");
  const auto volumes = db.volumes();
  ASSERT_EQ(volumes.size(), 2u);
  const auto kept = std::find_if(volumes.begin(), volumes.end(),
                                 [&](const ArchiveVolume& v) { return v.id == imported.id; });
  ASSERT_NE(kept, volumes.end());
  EXPECT_EQ(*kept, imported);
}

TEST_F(ArchiveScannerTest, HiddenNamesSystemFoldersAndWhatLinksPointAtStayOut) {
  writeJpeg(root / "a.jpg");
  writeJpeg(root / ".oculta.jpg");
  writeJpeg(root / ".cache/x.jpg");
  // This name and "System Volume Information" don't begin with a dot, so leaving out hidden names
  // isn't enough: they have to be excluded by name.
  writeJpeg(root / "$RECYCLE.BIN/y.jpg");
  writeText(root / "System Volume Information/z.txt", "z");
  writeText(root / ".zunvera/catalog.sqlite", "q");
  writeText(root / ".Trashes/501/t.txt", "t");
  writeText(root / "Guardar/c.txt", "c");
  // A sibling of the root, reachable from it through the two links alone. If either file shows up
  // in the catalogue by its path, the walk has followed a link.
  const fs::path outside = dir / "afuera";
  writeJpeg(outside / "grande.jpg");
  writeText(outside / "secreto.txt", "s");
  fs::create_symlink(outside / "grande.jpg", root / "enlace.jpg");
  fs::create_symlink(outside, root / "carpeta-enlace");
  ASSERT_EQ(::mkfifo((root / "tubo.jpg").c_str(), 0644), 0);  // a reader would wait on it forever

  const ArchiveVolume v = scan();
  const auto items = itemsOf(db, v.id);
  // The links and the pipe are catalogued as entries in their own right, but nothing from behind
  // the folder link is.
  EXPECT_EQ(relsOf(items), (std::set<std::string>{"a.jpg", "Guardar", "Guardar/c.txt", "enlace.jpg",
                                                  "carpeta-enlace", "tubo.jpg"}));
  const ArchiveItem& link = items.at("enlace.jpg");
  EXPECT_FALSE(link.isDir);
  EXPECT_EQ(link.size, int64_t((outside / "grande.jpg").string().size()));  // the link's own size
  EXPECT_FALSE(link.hasThumb);
  // The kind comes from the file name, so a link called .jpg counts as a photo even though its
  // target is not read for a thumbnail.
  EXPECT_EQ(link.kind, "foto");
  const ArchiveItem& dirLink = items.at("carpeta-enlace");
  // A link to a folder is a leaf. Treating it as a folder would draw in files from outside the
  // root, and could loop if a link pointed at a folder above it.
  EXPECT_FALSE(dirLink.isDir);
  EXPECT_EQ(dirLink.kind, "otro");
  EXPECT_EQ(dirLink.children, 0);
  EXPECT_FALSE(items.at("tubo.jpg").hasThumb);
  EXPECT_TRUE(items.at("a.jpg").hasThumb);
}

TEST_F(ArchiveScannerTest, FolderSizesAndCountsAddUpBelowThemAndRootFilesBelongToNoFolder) {
  writeText(root / "suelto.txt", std::string(10, 'x'));
  writeText(root / "A/uno.txt", std::string(100, 'x'));
  writeText(root / "A/B/dos.txt", std::string(1000, 'x'));
  fs::create_directories(root / "A/B/C");
  fs::create_directories(root / "D");

  const ArchiveVolume v = scan();
  EXPECT_EQ(v.files, 3);
  EXPECT_EQ(v.folders, 4);
  EXPECT_EQ(v.bytes, 1110);
  const auto items = itemsOf(db, v.id);
  struct Expect {
    const char* rel;
    const char* parent;  // "" at the root
    int64_t size;
    int64_t children;
    const char* kind;
  };
  // Sizes add up through all levels, while children counts direct entries alone. "A" holds 100 +
  // 1000 = 1100 bytes but has two children, uno.txt and B; the file inside B is not a third.
  const Expect table[] = {
      {"suelto.txt", "", 10, 0, "otro"},
      {"A", "", 1100, 2, "carpeta"},
      {"A/uno.txt", "A", 100, 0, "otro"},
      {"A/B", "A", 1000, 2, "carpeta"},
      {"A/B/dos.txt", "A/B", 1000, 0, "otro"},
      {"A/B/C", "A/B", 0, 0, "carpeta"},
      {"D", "", 0, 0, "carpeta"},
  };
  // Checked first, so that a surplus row the table doesn't name fails the test too.
  ASSERT_EQ(items.size(), std::size(table));
  for (const Expect& e : table) {
    const ArchiveItem& item = items.at(e.rel);
    // An empty parent string means the top level, where the parent id is 0.
    EXPECT_EQ(item.parentId, *e.parent ? items.at(e.parent).id : 0) << e.rel;
    EXPECT_EQ(item.size, e.size) << e.rel;
    EXPECT_EQ(item.children, e.children) << e.rel;
    EXPECT_EQ(item.kind, e.kind) << e.rel;
    EXPECT_EQ(item.volumeId, v.id) << e.rel;
  }
  // The loose file, "A" and "D". Its 10 bytes count in the volume's total of 1110 but in no
  // folder's size.
  EXPECT_EQ(db.children(v.id, 0).size(), 3u);
}

TEST_F(ArchiveScannerTest, AFolderIsCoveredByItsFirstPhotoInTheFileManagersOrder) {
  // In plain byte order "B" comes before "a", and "IMG_10" before "IMG_9". Both pairs are here so
  // that a scanner sorting by bytes would choose the wrong cover.
  writeJpeg(root / "X/a.jpg", 64, 48, 0);
  writeJpeg(root / "X/B/1.jpg", 64, 48, 1);
  writeText(root / "X/Notas/leeme.txt", "texto");
  fs::create_directories(root / "X/Vacia/Sub");
  writeJpeg(root / "N/IMG_10.jpg", 64, 48, 2);
  writeJpeg(root / "N/IMG_9.jpg", 64, 48, 3);
  // Named like a photo but impossible to decode. A folder holding nothing else must end up without
  // a cover instead of pointing at a file with no thumbnail.
  writeText(root / "Z/rota.jpg", "no es una foto");

  const ArchiveVolume v = scan();
  const auto items = itemsOf(db, v.id);
  const std::pair<const char*, const char*> covers[] = {
      {"X", "X/a.jpg"},  // a before B: letter case only breaks ties
      {"X/B", "X/B/1.jpg"},     {"X/Notas", nullptr}, {"X/Vacia", nullptr},
      {"X/Vacia/Sub", nullptr}, {"N", "N/IMG_9.jpg"},  // digit runs by their value
      {"Z", nullptr},
  };
  for (const auto& [folder, file] : covers) {
    // A cover id of 0 means none. The cover is the item's id, so it has to belong to the same
    // generation as the folder.
    EXPECT_EQ(items.at(folder).coverId, file ? items.at(file).id : 0) << folder;
  }
  const ArchiveItem& a = items.at("X/a.jpg");
  EXPECT_TRUE(a.hasThumb);
  EXPECT_EQ(a.width, 64);
  EXPECT_EQ(a.height, 48);
  const auto thumb = db.thumb(a.id);
  ASSERT_TRUE(thumb);
  ASSERT_GE(thumb->size(), 2u);
  // FF D8 opens every JPEG stream, so these two bytes show that a JPEG was stored.
  EXPECT_EQ((*thumb)[0], 0xFF);
  EXPECT_EQ((*thumb)[1], 0xD8);
  EXPECT_FALSE(items.at("Z/rota.jpg").hasThumb);
}

TEST_F(ArchiveScannerTest, AnUnchangedPhotoKeepsItsThumbnailAndAChangedOneGetsANewOne) {
  struct Case {
    const char* name;
    double shift;  // seconds the modification time moves between the two walks
    bool grows;    // a byte appended: same picture, another size
    bool keeps;
  };
  // A photo counts as unchanged when its size is the same and its time has moved by less than a
  // second either way. A full second, or one more byte at the same time, calls for a new
  // thumbnail.
  const Case cases[] = {
      {"igual.jpg", 0.0, false, true},  {"medio.jpg", 0.5, false, true},
      {"antes.jpg", -0.5, false, true}, {"segundo.jpg", 1.0, false, false},
      {"dos.jpg", 2.0, false, false},   {"crece.jpg", 0.0, true, false},
  };
  constexpr int64_t base = 1700000000;
  const auto placeAt = [&](const fs::path& file, double shift) {
    // Starting at a quarter second makes the shift of -0.5 cross a second boundary: 0.25 - 0.5 =
    // -0.25, whose floor is -1, giving second base - 1 and 750000000 ns. The file must still keep
    // its thumbnail, so comparing whole seconds would not do.
    const double at = 0.25 + shift;
    const double whole = std::floor(at);
    setMtime(file, base + int64_t(whole), long(std::lround((at - whole) * 1e9)));
  };
  int seed = 0;
  for (const Case& c : cases) {
    writeJpeg(root / c.name, 64, 48, seed++);
    placeAt(root / c.name, 0);
  }
  writeText(root / "rota.jpg", "no es una foto");

  const ArchiveVolume v = scan();
  const auto before = itemsOf(db, v.id);
  // A stored thumbnail that no decoder would make tells a kept one from a new one.
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> marks;
  for (const Case& c : cases) {
    ASSERT_TRUE(before.at(c.name).hasThumb) << c.name;
    const int64_t id = before.at(c.name).id;
    // The low byte of the id makes the marks differ from one another, so a thumbnail handed to the
    // wrong file shows up as well.
    marks.push_back({id, {0xFF, 0xD8, uint8_t(id), 0x5A}});
  }
  db.insertThumbs(marks);
  for (const Case& c : cases) {
    // Appending sets the modification time to now, so the time is put back afterwards. For
    // "crece.jpg" the shift is 0, which leaves the size as the one difference.
    if (c.grows) std::ofstream(root / c.name, std::ios::binary | std::ios::app) << '\0';
    placeAt(root / c.name, c.shift);
  }

  scan();
  const auto after = itemsOf(db, v.id);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ArchiveItem& item = after.at(c.name);
    EXPECT_GT(item.id, maxId(before)) << c.name;
    EXPECT_TRUE(item.hasThumb) << c.name;
    const auto thumb = db.thumb(item.id);
    ASSERT_TRUE(thumb) << c.name;
    // Equal to the mark means the old thumbnail was carried over to the new id; different means
    // the photo was decoded again.
    EXPECT_EQ(*thumb == marks[i].second, c.keeps) << c.name;
    EXPECT_FALSE(db.thumb(marks[i].first)) << c.name;
  }
  // A file that gave no thumbnail the first time is not taken for one that has it.
  EXPECT_FALSE(after.at("rota.jpg").hasThumb);
}

TEST_F(ArchiveScannerTest, ACameraFileIsDescribedByItsOwnRecord) {
  // The expected capture time is a fixed UTC moment. The zone is pinned so that the machine's own
  // setting can't move the result.
  const zuntest::ScopedTimeZone zone("UTC");
  zuntest::TestCr2 cr2;
  cr2.write(root / "IMG_0001.CR2");
  writeText(root / "IMG_0002.CR2", "dañado");

  const ArchiveVolume v = scan();
  const auto items = itemsOf(db, v.id);
  const ArchiveItem& good = items.at("IMG_0001.CR2");
  EXPECT_EQ(good.kind, "raw");
  EXPECT_EQ(good.camera, "Canon EOS 5D Mark IV");
  EXPECT_EQ(good.lens, "EF24-70mm f/2.8L II USM");
  EXPECT_EQ(good.capture, 1709978400.0);  // 2024-03-09 10:00:00 UTC
  // The kind still follows the extension, but what would come from the file's contents stays
  // empty: no capture time, no camera, no thumbnail.
  const ArchiveItem& bad = items.at("IMG_0002.CR2");
  EXPECT_EQ(bad.kind, "raw");
  EXPECT_FALSE(bad.capture);
  EXPECT_EQ(bad.camera, "");
  EXPECT_FALSE(bad.hasThumb);
}

// A folder of a job as culling shows it: every photo there is a photo on the disk too, with its
// camera, size and a thumbnail of its own picture, and the folder counts them all.
TEST_F(ArchiveScannerTest, EveryPhotoCullingShowsIsCataloguedAsAPhotoWithItsThumbnail) {
  ZUN_REQUIRE_FIXTURES();
  struct Case {
    const char* name;
    const char* fixture;  // none: a DNG of the test camera without any embedded JPEG
    const char* kind;
    const char* camera;
    int64_t w, h;
    int tw, th;  // the thumbnail
  };
  // The first four rows are one picture under four spellings of its extension. Its thumbnail fits
  // a long side of 320: 4032 / 12.6 = 320 and 3024 / 12.6 = 240. The JPEG of 150 × 91 is already
  // smaller and must not be enlarged, and the DNG comes out at half its 400 × 300.
  const Case cases[] = {
      {"IMG_0001.HIF", "heif/iphone-xr_IMG_3578.heic", "foto", "iPhone XR", 4032, 3024, 320, 240},
      {"IMG_0002.hif", "heif/iphone-xr_IMG_3578.heic", "foto", "iPhone XR", 4032, 3024, 320, 240},
      {"IMG_0003.HEIF", "heif/iphone-xr_IMG_3578.heic", "foto", "iPhone XR", 4032, 3024, 320, 240},
      {"IMG_0004.HEIC", "heif/iphone-xr_IMG_3578.heic", "foto", "iPhone XR", 4032, 3024, 320, 240},
      {"IMG_0005.JPG", "jpeg/canon-eos-20d_downscaled.jpg", "foto", "Canon EOS 20D", 150, 91, 150,
       91},
      {"IMG_0006.DNG", nullptr, "raw", "Cámara de prueba", 400, 300, 200, 150},
  };
  // One flat value for each of the 400 × 300 samples. The DNG made from it has no embedded JPEG,
  // so its thumbnail has to be made from the samples themselves.
  std::vector<uint16_t> mosaic(400 * 300, 4000);
  for (const Case& c : cases) {
    fs::create_directories(root / "Trabajo");
    if (c.fixture) {
      zuntest::linkFixture(c.fixture, root / "Trabajo" / c.name);
    } else {
      zuntest::writeTestDng(root / "Trabajo" / c.name, mosaic, 400, 300);
    }
  }
  writeText(root / "Trabajo/notas.txt", "hola");

  const ArchiveVolume v = scan();
  const auto items = itemsOf(db, v.id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArchiveItem& item = items.at(std::string("Trabajo/") + c.name);
    EXPECT_EQ(item.kind, c.kind);
    EXPECT_EQ(item.camera, c.camera);
    EXPECT_EQ(item.width, c.w);
    EXPECT_EQ(item.height, c.h);
    EXPECT_TRUE(item.hasThumb);
    const auto thumb = db.thumb(item.id);
    ASSERT_TRUE(thumb);
    const auto picture = ImageDecode::cgImage(*thumb, 0, 1);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.tw);
    EXPECT_EQ(picture->height, c.th);
  }
  const auto counts = db.folderCounts(v.id);
  // One row, since a single folder holds photos. Its numbers cover the six cases, one raw and five
  // photos, and leave out notas.txt.
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].raw, 1);
  EXPECT_EQ(counts[0].photo, 5);
}

// A disk holding damaged camera files among good ones: the scan ends in seconds, every file is
// catalogued, the good ones with their thumbnails and the damaged ones with none (never a black
// one). Run on a disk and an archive of its own, so that a scan held up in a loop for good
// would hold only its own.
TEST(ArchiveScannerDamaged, TheDisksOtherFilesAreCatalogued) {
  ZUN_REQUIRE_FIXTURES();
  struct Disk {
    zuntest::TempDir dir;
    fs::path root = dir / "Disco";
    ArchiveDB db{dir / "archivo.sqlite"};
  };
  // Shared ownership matters here: the lambda below takes its own copy of the pointer, so a scan
  // still running after the limit keeps its folder and database alive even when the test has
  // returned.
  const auto disk = std::make_shared<Disk>();
  const zuntest::ScopedEnv discos("ZUN_DISCOS", (disk->dir / "discos").string());
  const std::vector<zuntest::DamagedRaw> damaged = zuntest::writeDamagedRaws(disk->root / "Rotos");
  writeJpeg(disk->root / "Buenos/IMG_0001.JPG", 640, 480);
  zuntest::linkFixture("raw/canon-eos-6d_acr-lossy-linear.dng", disk->root / "Buenos/IMG_2533.dng");
  std::vector<uint16_t> mosaic(400 * 300, 4000);
  zuntest::writeTestDng(disk->root / "Buenos/IMG_0003.dng", mosaic, 400, 300);  // no JPEG in it

  // Captures the pointer by value and returns the items by value, so nothing in the scan refers to
  // this function's stack.
  const auto scanned = zuntest::withinLimit([disk] {
    const ArchiveVolume v =
        ArchiveScanner::run(disk->root.string(), "Disco", std::nullopt, disk->db);
    return itemsOf(disk->db, v.id);
  });
  ASSERT_TRUE(scanned);
  const auto& items = *scanned;
  // The three good files and the folders "Rotos" and "Buenos" on top of the damaged ones.
  EXPECT_EQ(items.size(), damaged.size() + 3 + 2);  // and the two folders
  for (const char* good : {"Buenos/IMG_0001.JPG", "Buenos/IMG_2533.dng", "Buenos/IMG_0003.dng"}) {
    SCOPED_TRACE(good);
    ASSERT_TRUE(items.count(good));
    EXPECT_TRUE(items.at(good).hasThumb);
    const auto thumb = disk->db.thumb(items.at(good).id);
    ASSERT_TRUE(thumb);
    EXPECT_TRUE(ImageDecode::cgImage(*thumb, 0, 1));
  }
  for (const zuntest::DamagedRaw& d : damaged) {
    SCOPED_TRACE(d.name);
    const ArchiveItem& item = items.at("Rotos/" + d.name);
    EXPECT_EQ(item.kind, "raw");
    // Only the small JPEG a damaged file still holds, never a render of it.
    EXPECT_EQ(item.hasThumb, d.keepsAJpeg);
    EXPECT_EQ(disk->db.thumb(item.id).has_value(), d.keepsAJpeg);
  }
}

TEST_F(ArchiveScannerTest, RecataloguingOneFolderReplacesOnlyItsRows) {
  writeJpeg(root / "2024/Boda/a.jpg");
  writeJpeg(root / "2024/Boda/Sel/b.jpg", 64, 48, 1);
  // "2024/Bodas" begins with the text "2024/Boda". Choosing the rows to replace by a bare prefix
  // would delete this folder too, so the match has to stop at a path separator.
  writeJpeg(root / "2024/Bodas/c.jpg", 64, 48, 2);
  writeText(root / "2024/x.txt", "xx");
  writeText(root / "2025/y.txt", "y");
  const ArchiveVolume v = scan();
  const auto before = itemsOf(db, v.id);

  fs::remove(root / "2024/Boda/Sel/b.jpg");
  writeText(root / "2024/Boda/nuevo.txt", "12345");
  std::vector<ArchiveScanner::Progress> reports;
  const ArchiveVolume again = scan(
      std::nullopt, "2024/Boda", [&](const ArchiveScanner::Progress& p) { reports.push_back(p); });
  ASSERT_FALSE(reports.empty());
  // The progress text names the folder being walked, not the volume.
  EXPECT_EQ(reports.front().phase, "Recorriendo Boda…");

  const auto after = itemsOf(db, v.id);
  EXPECT_EQ(relsOf(after),
            (std::set<std::string>{"2024", "2024/Boda", "2024/Boda/a.jpg", "2024/Boda/Sel",
                                   "2024/Boda/nuevo.txt", "2024/Bodas", "2024/Bodas/c.jpg",
                                   "2024/x.txt", "2025", "2025/y.txt"}));
  // Rows outside the folder keep their ids, including "2024" above it, whose totals change in
  // place.
  for (const char* kept : {"2024", "2024/Bodas", "2024/Bodas/c.jpg", "2024/x.txt", "2025"}) {
    EXPECT_EQ(after.at(kept).id, before.at(kept).id) << kept;
  }
  for (const char* gone :
       {"2024/Boda", "2024/Boda/a.jpg", "2024/Boda/Sel", "2024/Boda/Sel/b.jpg"}) {
    EXPECT_FALSE(db.item(before.at(gone).id)) << gone;
  }
  const ArchiveItem& boda = after.at("2024/Boda");
  EXPECT_GT(boda.id, maxId(before));
  EXPECT_EQ(boda.parentId, before.at("2024").id);
  // a.jpg, the now empty "Sel" and nuevo.txt.
  EXPECT_EQ(boda.children, 3);
  EXPECT_EQ(after.at("2024/Boda/a.jpg").parentId, boda.id);
  EXPECT_TRUE(after.at("2024/Boda/a.jpg").hasThumb);  // unchanged: its thumbnail stays

  const int64_t a = int64_t(fs::file_size(root / "2024/Boda/a.jpg"));
  const int64_t c = int64_t(fs::file_size(root / "2024/Bodas/c.jpg"));
  EXPECT_EQ(boda.size, a + 5);
  EXPECT_EQ(after.at("2024").children, 3);
  // The change must reach the folders above. "2024" adds a.jpg, the 5 bytes of nuevo.txt, c.jpg
  // and the 2 bytes of x.txt.
  EXPECT_EQ(after.at("2024").size, a + 5 + c + 2);
  EXPECT_EQ(again.id, v.id);
  EXPECT_EQ(again.name, "Fotos");
  // The volume's totals cover the whole catalogue, not just the part walked: a.jpg, nuevo.txt,
  // c.jpg, x.txt and y.txt, in the folders 2024, Boda, Sel, Bodas and 2025.
  EXPECT_EQ(again.files, 5);
  EXPECT_EQ(again.folders, 5);
  EXPECT_EQ(again.bytes, a + 5 + c + 2 + 1);
}

TEST_F(ArchiveScannerTest, RecataloguingAFolderOfAVolumeNotYetCataloguedMakesTheFoldersAbove) {
  writeJpeg(root / "2024/Boda/a.jpg");
  writeText(root / "2024/Bodas/b.txt", "b");
  const ArchiveVolume v = scan("Nuevo", "2024/Boda");
  const auto items = itemsOf(db, v.id);
  // "2024" gets a row because "2024/Boda" needs a parent, but its other contents were not walked.
  // "Bodas" is therefore missing and "2024" has one child, although the disk has two.
  EXPECT_EQ(relsOf(items), (std::set<std::string>{"2024", "2024/Boda", "2024/Boda/a.jpg"}));
  EXPECT_EQ(items.at("2024").parentId, 0);
  EXPECT_EQ(items.at("2024/Boda").parentId, items.at("2024").id);
  EXPECT_EQ(items.at("2024").children, 1);
  EXPECT_EQ(v.name, "Nuevo");
  EXPECT_EQ(v.files, 1);
  EXPECT_EQ(v.folders, 2);
}

TEST_F(ArchiveScannerTest, AFolderOutsideTheRootOrNotThereIsRefusedAndNothingChanges) {
  writeText(root / "2024/x.txt", "x");
  writeText(dir / "afuera/z.txt", "z");
  // In order: a path that climbs out, an absolute one, an empty one, three that are not in plain
  // form (double slash, dot, trailing slash), a folder that isn't there, and a file where a folder
  // is needed.
  for (const char* only :
       {"../afuera", "/etc", "", "2024//x", "2024/./x", "2024/", "2024/Nada", "2024/x.txt"}) {
    EXPECT_THROW(scan("Fotos", std::string(only)), ArchiveScanner::Failure) << only;
  }
  // The refusal comes before the volume is saved, so a bad path doesn't leave an empty volume
  // behind.
  EXPECT_TRUE(db.volumes().empty());

  const ArchiveVolume v = scan();
  const auto before = itemsOf(db, v.id);
  for (const char* only : {"../afuera", "2024/Nada"}) {
    EXPECT_THROW(scan("Fotos", std::string(only)), ArchiveScanner::Failure) << only;
  }
  // Ids are part of the comparison, so this also shows that no rows were rewritten with the same
  // contents.
  EXPECT_EQ(itemsOf(db, v.id), before);
  EXPECT_EQ(db.volumes(), std::vector<ArchiveVolume>{v});
}

TEST_F(ArchiveScannerTest, AFolderThatHasBeenEmptiedHasNothingLeft) {
  writeJpeg(root / "A/a.jpg");
  writeText(root / "b.txt", "b");
  const ArchiveVolume v = scan();
  const auto before = itemsOf(db, v.id);
  fs::remove_all(root / "A");
  fs::remove(root / "b.txt");

  // A root that is there and can be read but holds nothing is a valid result: the volume stays
  // with zero totals and its rows go. Compare the unplugged disk further down, where an empty
  // folder must be refused.
  const ArchiveVolume empty = scan();
  EXPECT_EQ(empty.id, v.id);
  EXPECT_EQ(empty.files, 0);
  EXPECT_EQ(empty.folders, 0);
  EXPECT_EQ(empty.bytes, 0);
  EXPECT_TRUE(itemsOf(db, v.id).empty());
  for (const auto& [rel, item] : before) EXPECT_FALSE(db.item(item.id)) << rel;
  EXPECT_EQ(db.volumes(), std::vector<ArchiveVolume>{empty});
}

// 2045 entries: a folder, 1999 other files and 45 that look like photos to their name.
void writeLargeTree(const fs::path& root) {
  // One folder + 1999 + 45 = 2045 entries, so the walk passes 2000 once and stops short of 4000.
  fs::create_directories(root / "Lote");
  for (int i = 0; i < 1999; ++i) {
    // Opening the stream is enough to create an empty file.
    std::ofstream(root / "Lote" / ("f" + std::to_string(10000 + i) + ".txt"));
  }
  for (int i = 0; i < 45; ++i) writeText(root / ("g" + std::to_string(100 + i) + ".jpg"), "?");
}

TEST_F(ArchiveScannerTest, ProgressCountsTheWalkByTwoThousandsAndThePhotosByTwenties) {
  writeLargeTree(root);
  // Guards the reports in case progress arrives from more than one thread. For the same reason the
  // thumbnail counts are sorted before they are compared.
  std::mutex lock;
  std::vector<ArchiveScanner::Progress> reports;
  scan("Fotos", std::nullopt, [&](const ArchiveScanner::Progress& p) {
    std::lock_guard guard(lock);
    reports.push_back(p);
  });

  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().phase, "Recorriendo Fotos…");
  EXPECT_EQ(reports.front().done, 0);
  EXPECT_EQ(reports.front().total, 0);
  std::vector<int64_t> walked, thumbs;
  for (const auto& p : reports) {
    // The trailing space tells a report with a count from the opening "Recorriendo Fotos…", which
    // has none.
    if (p.phase.starts_with("Recorriendo Fotos… ")) {
      EXPECT_EQ(p.phase, "Recorriendo Fotos… 2000 archivos");
      EXPECT_EQ(p.total, 0);
      walked.push_back(p.done);
    } else if (p.phase == "Miniaturas") {
      EXPECT_EQ(p.total, 45);
      thumbs.push_back(p.done);
    }
  }
  EXPECT_EQ(walked, std::vector<int64_t>{2000});
  std::sort(thumbs.begin(), thumbs.end());
  // A report at the start, one at each twenty, and a last one at 45, which is not a multiple of
  // twenty.
  EXPECT_EQ(thumbs, (std::vector<int64_t>{0, 20, 40, 45}));
  EXPECT_EQ(reports.back().phase, "Guardando");
  EXPECT_EQ(reports.back().done, 45);
  EXPECT_EQ(reports.back().total, 45);
}

TEST_F(ArchiveScannerTest, ADiskUnpluggedBeforeItsWalkIsWrittenKeepsTheOldCatalogue) {
  const fs::path disk = disks / "D1";
  writeLargeTree(disk);
  writeText(disk / ".disco", R"({"uuid": "AAAA-0001", "label": "Campo"})");
  const ArchiveVolume v = ArchiveScanner::run(disk.string(), std::nullopt, std::nullopt, db);
  // 1999 + 45 files. The hidden .disco file is not counted.
  ASSERT_EQ(v.files, 2044);
  const auto before = itemsOf(db, v.id);

  // Unplugging a test disk is moving its folder out of the disks' folder.
  const fs::path out = dir / "D1.fuera";
  struct Moment {
    const char* when;
    std::function<bool(const ArchiveScanner::Progress&)> matches;
    bool emptyMountPointLeft;  // a real disk leaves its mount point behind, empty
  };
  // The last moment repeats the first but leaves an empty folder at the path. The root can then
  // still be opened, so a scanner that only checked that it exists would take the disk for an
  // emptied one and wipe its catalogue.
  const Moment moments[] = {
      {"during the walk", [](const auto& p) { return p.done == 2000 && p.total == 0; }, false},
      {"while thumbnails are made", [](const auto& p) { return p.phase == "Miniaturas"; }, false},
      {"just before writing", [](const auto& p) { return p.phase == "Guardando"; }, false},
      {"during the walk", [](const auto& p) { return p.done == 2000 && p.total == 0; }, true},
  };
  for (const Moment& m : moments) {
    bool unplugged = false;
    try {
      ArchiveScanner::run(disk.string(), std::nullopt, std::nullopt, db,
                          [&](const ArchiveScanner::Progress& p) {
                            // Several reports can match, "Miniaturas" for one. The flag makes the
                            // move happen once, as a second rename would find no folder and throw.
                            if (!unplugged && m.matches(p)) {
                              unplugged = true;
                              fs::rename(disk, out);
                              if (m.emptyMountPointLeft) fs::create_directory(disk);
                            }
                          });
      ADD_FAILURE() << "no failure when unplugged " << m.when;
    } catch (const ArchiveScanner::Failure& failure) {
      EXPECT_TRUE(std::string(failure.what()).starts_with("No se pudo recorrer «" + disk.string()))
          << failure.what();
    }
    EXPECT_TRUE(unplugged) << m.when;
    // Neither the rows nor the volume's record may change, whatever the moment of the failure, so
    // nothing of a walk may be stored before it is known to be complete.
    EXPECT_EQ(itemsOf(db, v.id), before) << m.when;
    EXPECT_EQ(db.volumes(), std::vector<ArchiveVolume>{v}) << m.when;
    if (m.emptyMountPointLeft) fs::remove(disk);
    fs::rename(out, disk);
  }

  // Not plugged in at all.
  fs::rename(disk, out);
  EXPECT_THROW(ArchiveScanner::run(disk.string(), std::nullopt, std::nullopt, db),
               ArchiveScanner::Failure);
  EXPECT_EQ(itemsOf(db, v.id), before);
  // A path that never existed must fail in the same way, without creating a volume called "Nunca".
  EXPECT_THROW(ArchiveScanner::run((dir / "nunca").string(), "Nunca", std::nullopt, db),
               ArchiveScanner::Failure);
  EXPECT_EQ(db.volumes(), std::vector<ArchiveVolume>{v});
}

TEST_F(ArchiveScannerTest, AnotherWriterKeepsTheScannerOutButTheWritersOwnThreadMayScan) {
  writeText(root / "x.txt", "x");
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread other([&] {
    // The writer lock is taken before `held` is set, so once the main thread wakes the archive is
    // certain to be locked. The wait below gives up the mutex `m`, but the writer stays held until
    // this thread ends.
    const auto writer = db.writer();
    std::unique_lock lock(m);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  // The scan must fail at once instead of waiting: `release` is set further down, so a scan that
  // waited for the writer would never return. The check is not fatal, so the other thread is still
  // released and joined when it fails.
  EXPECT_THROW(scan(), ArchiveBusy);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  other.join();
  EXPECT_TRUE(db.volumes().empty());

  // A verified copy catalogues the folder it filled while it holds the lock itself.
  const auto writer = db.writer();
  const ArchiveVolume v = scan();
  EXPECT_EQ(v.files, 1);
}

// Gives up root for good: the last test of the file.
TEST_F(ArchiveScannerTest, AnUnreadableFolderIsEmptyButAnUnreadableRootKeepsTheOldCatalogue) {
  writeText(root / "Abierta/a.txt", "a");
  writeText(root / "Cerrada/b.txt", "b");
  // Root can read a folder whatever its mode, so the chmod calls below would have no effect while
  // the test still ran as root.
  if (!zuntest::withoutRoot({dir.path()})) GTEST_SKIP() << "cannot give up root";
  ASSERT_EQ(::chmod((root / "Cerrada").c_str(), 0), 0);

  const ArchiveVolume v = scan();
  const auto before = itemsOf(db, v.id);
  // The closed folder keeps its own row with no children, and b.txt is missing without any
  // failure: one unreadable folder doesn't stop the rest from being catalogued.
  EXPECT_EQ(relsOf(before), (std::set<std::string>{"Abierta", "Abierta/a.txt", "Cerrada"}));
  EXPECT_EQ(before.at("Cerrada").children, 0);

  // Closing the root doesn't affect the archive, which lies outside it, so the checks afterwards
  // can still read the database.
  ASSERT_EQ(::chmod(root.c_str(), 0), 0);
  try {
    scan();
    ADD_FAILURE() << "an unreadable root was catalogued";
  } catch (const ArchiveScanner::Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "No se pudo recorrer «" + root.string() + "»: permiso denegado");
  }
  // With the root itself unreadable there is no telling what is on it, so the scan fails and the
  // earlier catalogue stays whole, instead of being replaced by an empty one.
  EXPECT_EQ(itemsOf(db, v.id), before);
  EXPECT_EQ(db.volumes(), std::vector<ArchiveVolume>{v});
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "Cerrada").c_str(), 0755);
}

}  // namespace archive_scanner_test
