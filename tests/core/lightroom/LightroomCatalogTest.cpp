/*
 * Exercises the Lightroom catalog reader and the preview readers against catalogs and preview
 * folders built on disk, with a few checks on shared fixture files. The helpers build SQLite
 * catalogs, alter them with raw SQL, open them and collect the walked images, and the tests
 * compare those with the rows that went in. A builder lives in its own block, which ends before
 * the reader opens the file. Several tests snapshot the folder before the reader exists and again
 * after it is gone, so a leftover file or a changed original shows. Refusals are compared by their
 * exact Spanish text, so rewording a message in the library means editing it here too.
 */
#include "lightroom/LightroomCatalog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "StoreConnection.h"
#include "raw/RawFile.h"
#include "support/ErrorText.h"
#include "support/Fixtures.h"
#include "support/InputFile.h"
#include "support/LightroomBuilder.h"
#include "support/SqliteError.h"

using namespace ZunCore;
using namespace zuntest;
namespace fs = std::filesystem;

namespace {

// The two ids differ from the first character on, so anything filed under a prefix of the id lands
// in separate places, "0" against "9".
const std::string kUuidA = "0A1B2C3D-1111-2222-3333-444455556666";
const std::string kUuidB = "9F8E7D6C-AAAA-BBBB-CCCC-DDDDEEEEFFFF";

// Copies each image as it is handed over, because the callback receives only a reference. The
// count that images() returns must match the rows received. EXPECT is used since gtest's ASSERT
// macros do not compile in a function that returns a value.
std::vector<LightroomImage> lrAllImages(const LightroomCatalog& catalog) {
  std::vector<LightroomImage> out;
  const int64_t handed = catalog.images([&](const LightroomImage& im) { out.push_back(im); });
  EXPECT_EQ(handed, static_cast<int64_t>(out.size()));
  return out;
}

// The pointer points into the caller's vector, so that vector must outlive it and must not grow
// meanwhile. An unknown id gives null, which is why callers assert the result before they read
// through it.
const LightroomImage* lrById(const std::vector<LightroomImage>& images, int64_t id) {
  for (const auto& im : images)
    if (im.idLocal == id) return &im;
  return nullptr;
}

// The rows every case below needs: a full one, one of NULLs, a virtual copy, a video, a row
// developed only by its text, one without develop settings.
void lrFill(LrCatalogBuilder& b) {
  LrRow full;
  full.id = 10;
  full.uuid = kUuidA;
  full.fileUuid = "F-10";
  full.root = "/home/ana/Fotos de año/";
  full.folder = "Boda Núñez/";
  full.baseName = "IMG 0001";
  full.captureTime = "2024-03-02T10:11:12.50";
  full.camera = "Canon EOS 30D";
  full.lens = "EF 50mm f/1.4";
  full.iso = 400;
  full.focal = 50;
  full.aperture = 4.32;
  full.shutter = 6.64;
  full.rating = 4;
  full.pick = 1;
  full.fileFormat = "RAW";
  full.developText = "s = { Exposure2012 = 0.5, }";
  full.hasAdjustments = 1;
  b.add(full);

  // Fields left unset here keep the defaults of LrRow.
  // ReadsEveryRowWithItsDefaultsAndLeavesTheFolderAsItWas expects this row to come back with empty
  // strings, rating 0 and the path /fotos/2024/IMG_0002.CR2.
  LrRow nulls;
  nulls.id = 11;
  nulls.uuid = kUuidB;
  nulls.fileUuid = "F-11";
  nulls.baseName = "IMG_0002";
  b.add(nulls);

  // Starts from the full row, so it keeps file uuid F-10, the develop text and the adjustment
  // flag. With rootFile 10 it refers to the same file as image 10, and both must therefore report
  // the same path.
  LrRow copy = full;
  copy.id = 12;
  copy.uuid = "C0C0";
  copy.rootFile = 10;
  copy.copyName = "Copia virtual 1";
  copy.camera.reset();
  copy.lens.reset();
  b.add(copy);

  LrRow video;
  video.id = 13;
  video.uuid = "D0D0";
  video.fileUuid = "F-13";
  video.baseName = "MVI_0003";
  video.extension = "MOV";
  video.fileFormat = "VIDEO";
  video.hasAdjustments = 0;
  b.add(video);

  // The flag says 0 while the text holds settings. The reader must let the text win: this row
  // counts as developed and reports hasAdjustments as true.
  LrRow textOnly;
  textOnly.id = 14;
  textOnly.uuid = "E0E0";
  textOnly.fileUuid = "F-14";
  textOnly.baseName = "IMG_0004";
  textOnly.developText = "s = { Exposure2012 = -1, Contrast2012 = 10, }";
  textOnly.hasAdjustments = 0;
  b.add(textOnly);

  // There is no develop row at all here, unlike row 11, which just leaves its develop fields
  // unset. A join that demanded a develop row would drop this image and the walk would give 5 rows
  // instead of 6.
  LrRow bare;
  bare.id = 15;
  bare.uuid = "F0F0";
  bare.fileUuid = "F-15";
  bare.baseName = "IMG_0005";
  bare.hasDevelopRow = false;
  b.add(bare);
}

// Changes a built catalog with statements of the test's own.
void lrAlter(const fs::path& file, const char* sql) {
  // Without SQLITE_OPEN_CREATE a wrong path fails at once instead of leaving a new empty database
  // behind. The connection closes when the function returns, before the test opens the file
  // through the reader.
  StoreConnection db(file.string(), SQLITE_OPEN_READWRITE);
  db.exec(sql);
}

// How an opening of `file` and a walk of what it opened end: "abre, N imágenes" or the error in
// the photographer's words. One still running after 30 s fails the test (a hang guard, not a
// measure); it is then stopped, and a FIFO given a writer, so the test can end.
std::string lrOpening(const fs::path& file) {
  // Shared ownership lets both this function and the task hold the flag, whichever of them
  // finishes last.
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  // The explicit async policy matters. A deferred task would make wait_for return "deferred"
  // immediately, which is not "ready", and each opening would be reported as hung.
  auto opening = std::async(std::launch::async, [file, stop]() -> std::string {
    try {
      const LightroomCatalog catalog(file);
      return "abre, " + std::to_string(catalog.images([](const LightroomImage&) {}, stop.get())) +
             " imágenes";
    } catch (const std::exception& e) {
      // Errors become text inside the task, so success and refusal reach the caller as the same
      // kind of value and can be compared with one expected string.
      return ErrorText::describe(e);
    }
  });
  if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "still running on " << file;
    *stop = true;
    // Opening a FIFO for reading blocks until a writer appears, so opening and closing one
    // releases a blocked reader. O_NONBLOCK keeps this thread from blocking in turn: with no
    // reader waiting, open fails and returns -1. Nothing is written, and without O_TRUNC a regular
    // file keeps its contents.
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  // Waits for the task to end, even after a reported hang, which is why the flag and the writer
  // come first.
  return opening.get();
}

// Image rows whose file is nowhere before the one row that joins: SQLite works through all of
// them before it hands that row.
void lrRowsThatJoinNothing(const fs::path& file, int count) {
  {
    // The one row that joins gets id 1000000, far above the generated ids, which run from 1 to
    // count. Keep count below that number so the ids do not meet.
    LrCatalogBuilder b(file);
    LrRow last;
    last.id = 1000000;
    last.uuid = kUuidA;
    last.fileUuid = "F-1";
    last.developText = "s = { Exposure2012 = 0.5, }";
    last.hasAdjustments = 1;
    b.add(last);
  }
  StoreConnection db(file.string(), SQLITE_OPEN_READWRITE);
  // The recursive query yields 1 to count, and rootFile is the negated number, which matches no
  // file. With count 5000 the rows run from (1, NADA-1, -1) to (5000, NADA-5000, -5000). A count
  // of 0 would still insert one row, because the starting "select 1" is unconditional.
  auto insert = db.prepare(
      "with recursive n(x) as (select 1 union all select x + 1 from n where x < ?1) "
      "insert into Adobe_images(id_local, id_global, rootFile) select x, 'NADA-' || x, -x from n");
  insert.bind(1, int64_t{count});
  insert.run();
}

// Members are initialised in the order they are declared, and dir is built from tmp and file from
// dir, so the order must stay. The constructor creates only the folder; the catalog file does not
// exist until a test builds it.
struct LrFolder {
  TempDir tmp;
  // Spaces, accents and the characters that end or escape a URI.
  fs::path dir = tmp / "Catálogo de prueba #1 ?x=%20";
  fs::path file = dir / "Mis fotos 2024.lrcat";
  LrFolder() { fs::create_directories(dir); }
};

}  // namespace

TEST(LightroomCatalog, ReadsEveryRowWithItsDefaultsAndLeavesTheFolderAsItWas) {
  LrFolder f;
  {
    LrCatalogBuilder b(f.file);
    lrFill(b);
  }
  // Taken after the builder's block has ended, so the snapshot holds the finished catalog and
  // later differences come from the reader.
  const auto before = folderContents(f.dir);
  {
    LightroomCatalog catalog(f.file);
    EXPECT_FALSE(catalog.readsCopy());
    EXPECT_EQ(catalog.imageCount(), 6);
    EXPECT_EQ(catalog.developedCount(), 3);  // the full row, its copy, the text-only row
    const auto images = lrAllImages(catalog);
    ASSERT_EQ(images.size(), 6u);

    const auto* full = lrById(images, 10);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->uuid, kUuidA);
    EXPECT_EQ(full->fileUuid, "F-10");
    // The path is the root, the folder, the base name and the extension put together. Spaces and
    // accented letters must survive unchanged.
    EXPECT_EQ(full->path, "/home/ana/Fotos de año/Boda Núñez/IMG 0001.CR2");
    EXPECT_EQ(full->name, "IMG 0001.CR2");
    EXPECT_EQ(full->copyName, "");
    EXPECT_EQ(full->captured, "2024-03-02T10:11:12.50");
    EXPECT_EQ(full->camera, "Canon EOS 30D");
    EXPECT_EQ(full->lens, "EF 50mm f/1.4");
    EXPECT_EQ(full->iso, 400.0);
    EXPECT_EQ(full->focal, 50.0);
    EXPECT_EQ(full->aperture, 4.32);
    EXPECT_EQ(full->shutter, 6.64);
    EXPECT_EQ(full->rating, 4);
    EXPECT_EQ(full->pick, 1.0);
    EXPECT_EQ(full->format, "RAW");
    EXPECT_EQ(full->developText, "s = { Exposure2012 = 0.5, }");
    EXPECT_TRUE(full->hasAdjustments);

    const auto* nulls = lrById(images, 11);
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->path, "/fotos/2024/IMG_0002.CR2");
    EXPECT_EQ(nulls->camera, "");
    EXPECT_EQ(nulls->captured, "");
    EXPECT_FALSE(nulls->iso || nulls->focal || nulls->aperture || nulls->shutter);
    EXPECT_EQ(nulls->rating, 0);
    EXPECT_EQ(nulls->pick, 0.0);
    EXPECT_EQ(nulls->format, "");
    EXPECT_EQ(nulls->developText, "");
    EXPECT_FALSE(nulls->hasAdjustments);

    const auto* copy = lrById(images, 12);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->copyName, "Copia virtual 1");
    EXPECT_EQ(copy->path, full->path);
    EXPECT_EQ(copy->fileUuid, "F-10");

    ASSERT_TRUE(lrById(images, 13));
    EXPECT_EQ(lrById(images, 13)->format, "VIDEO");
    EXPECT_FALSE(lrById(images, 13)->hasAdjustments);
    ASSERT_TRUE(lrById(images, 14));
    EXPECT_TRUE(lrById(images, 14)->hasAdjustments);
    ASSERT_TRUE(lrById(images, 15));
    EXPECT_EQ(lrById(images, 15)->developText, "");
    EXPECT_FALSE(lrById(images, 15)->hasAdjustments);
  }
  // Compared after the catalog is destroyed, so files SQLite might put beside a database during
  // reading or closing would show up too.
  EXPECT_EQ(folderContents(f.dir), before);
}

TEST(LightroomCatalog, AMissingOrForeignFileDoesNotOpen) {
  LrFolder f;
  std::ofstream(f.dir / "junk.lrcat") << std::string(3000, 'x');
  // Three ways to fail: a path where nothing was created, 3000 bytes that are no SQLite database,
  // and a folder.
  for (const fs::path& file : {f.file, f.dir / "junk.lrcat", fs::path(f.dir)}) {
    try {
      LightroomCatalog catalog(file);
      ADD_FAILURE() << file;
    } catch (const CatalogError& e) {
      // message() holds just the path in these cases. The reason, such as "es una carpeta" for a
      // folder, appears when the error goes through ErrorText::describe, as lrOpening does.
      EXPECT_EQ(e.message(), "no abre el catálogo " + file.string());
    }
  }
  // A database of another program opens, and is refused for what it is.
  const fs::path other = f.dir / "sesion.lrcat";
  {
    StoreConnection db(other.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec("create table images(path text)");
  }
  try {
    LightroomCatalog catalog(other);
    ADD_FAILURE() << other;
  } catch (const CatalogError& e) {
    EXPECT_EQ(e.message(),
              "no abre el catálogo " + other.string() + ": no es un catálogo de Lightroom");
  }
}

// Only a regular file holding plain tables where the walk reads is read: anything else is
// refused at opening, without waiting and without running a query over it. Lightroom's own
// triggers and links to a catalog are no reason to refuse it.
TEST(LightroomCatalog, WhatIsNoRegularFileOrHoldsNoPlainTableIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string outcome;  // after "no abre el catálogo <path>: ", or what an opening gives
  };
  // Makes a function that builds the six-row catalog and then runs the SQL on it. Only the pointer
  // is captured, so the SQL must outlive the case list, which string literals do.
  const auto catalog = [](const char* sql) {
    return [sql](const fs::path& file) {
      {
        LrCatalogBuilder b(file);
        lrFill(b);
      }
      if (*sql) lrAlter(file, sql);
    };
  };
  // SQLite matches table names without regard to case, so a view spelled aginternedexiflens still
  // answers queries for AgInternedExifLens. The check has to ignore case as well, and the expected
  // message shows the name as the view was created.
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "no es un archivo común"},
      {"a link to a FIFO",
       [](const fs::path& f) {
         ASSERT_EQ(::mkfifo((f.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(f.string() + ".fifo", f);
       },
       "no es un archivo común"},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "es una carpeta"},
      {"images as a view that never ends",
       catalog("drop table Adobe_images; create view Adobe_images as with recursive "
               "r(x) as (select 1 union all select x + 1 from r) select x as id_local, "
               "'U' || x as id_global, x as rootFile, null as copyName, null as captureTime, "
               "0 as rating, 0.0 as pick, 'RAW' as fileFormat from r"),
       "«Adobe_images» no es una tabla común"},
      {"a lens table as a view named in other letters",
       catalog("drop table AgInternedExifLens; create view aginternedexiflens as "
               "select 1 as id_local, 'x' as value"),
       "«aginternedexiflens» no es una tabla común"},
      {"a virtual table",
       catalog("drop table AgLibraryRootFolder; create virtual table AgLibraryRootFolder "
               "using fts4(id_local, absolutePath)"),
       "«AgLibraryRootFolder» no es una tabla común"},
      {"Lightroom's own triggers and a view of its own",
       catalog("create table AgDNGProxyInfo (fileUUID text, status text);"
               "create trigger trigger_AgDNGProxyInfo_fileInserted after insert on "
               "AgLibraryFile for each row begin update AgDNGProxyInfo set status = 'U' "
               "where fileUUID = new.id_global; end;"
               "create view OtraVista as select 1"),
       "abre, 6 imágenes"},
      {"a link to a catalog",
       [&](const fs::path& f) {
         catalog("")(f.string() + ".real");
         fs::create_symlink(f.string() + ".real", f);
       },
       "abre, 6 imágenes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, since they all create something at the same path.
    LrFolder f;
    c.make(f.file);
    const std::string outcome = lrOpening(f.file);
    // Expected texts that start with "abre" are complete outcomes. The others are only the reason,
    // and the common opening with the path is put in front of them here.
    if (c.outcome.starts_with("abre"))
      EXPECT_EQ(outcome, c.outcome);
    else
      EXPECT_EQ(outcome, "no abre el catálogo " + f.file.string() + ": " + c.outcome);
  }
}

TEST(LightroomCatalog, TheSharedCatalogWhoseImagesNeverEndIsRefused) {
  ZUN_REQUIRE_FIXTURES();
  const fs::path file = fixture("hostile/lightroom_view-without-end.lrcat");
  EXPECT_EQ(lrOpening(file),
            "no abre el catálogo " + file.string() + ": «Adobe_images» no es una tabla común");
}

// A stop reaches SQLite inside a step: the walk's first row lies behind thousands that join
// nothing, and none is handed. Afterwards the catalog walks without the walk's flag.
TEST(LightroomCatalog, AStopEndsTheWalkInsideSQLite) {
  LrFolder f;
  lrRowsThatJoinNothing(f.file, 5000);
  const LightroomCatalog catalog(f.file);
  // Set before the walk begins, so the interruption does not depend on timing.
  const std::atomic<bool> stop{true};
  int64_t handed = 0;
  try {
    catalog.images([&](const LightroomImage&) { ++handed; }, &stop);
    ADD_FAILURE() << "the walk ended";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
  }
  EXPECT_EQ(handed, 0);
  // The same catalog object must work again after an interrupted walk. It yields 1 row, as the
  // 5000 others join no file.
  EXPECT_EQ(lrAllImages(catalog).size(), 1u);

  // A stop already set while the catalog opens ends the opening.
  try {
    // The constructor takes the flag too. Its failure is checked as the photographer's text,
    // whereas the interrupted walk above is checked by its SQLite code.
    const LightroomCatalog stopped(f.file, &stop);
    ADD_FAILURE() << "opened";
  } catch (const std::exception& e) {
    EXPECT_EQ(ErrorText::describe(e),
              "no abre el catálogo " + f.file.string() + ": se interrumpió");
  }
}

TEST(LightroomCatalog, TheBodysErrorEndsTheWalk) {
  LrFolder f;
  {
    LrCatalogBuilder b(f.file);
    lrFill(b);
  }
  LightroomCatalog catalog(f.file);
  int seen = 0;
  // The exception leaves through images() with its own type. Seen stays at 2 of 6 rows, which
  // shows that no further row is handed over after the throw.
  EXPECT_THROW(catalog.images([&](const LightroomImage&) {
    if (++seen == 2) throw std::runtime_error("basta");
  }),
               std::runtime_error);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(lrAllImages(catalog).size(), 6u);  // the statement was finalized, a walk runs again
}

// Pages torn in the middle of the image table: the walk fails with SQLite's text, it does not
// end as if it had read everything.
TEST(LightroomCatalog, ADamagedPageMidWalkThrows) {
  LrFolder f;
  {
    LrCatalogBuilder b(f.file);
    // 400 rows with 1500 characters of text each make at least 600,000 bytes, so the image data
    // spreads over many pages and the middle of the file is well away from the start.
    for (int i = 1; i <= 400; ++i) {
      LrRow r;
      r.id = i;
      r.uuid = "AB" + std::to_string(i);
      r.baseName = "IMG_" + std::to_string(i);
      r.developText = std::string(1500, 'a');
      b.add(r);
    }
  }
  // Scribble over the middle of the file, well after the schema page.
  {
    // Opening with both in and out keeps the existing contents; out alone would truncate the file.
    std::fstream io(f.file, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = fs::file_size(f.file);
    io.seekp(static_cast<std::streamoff>(size / 2));
    // The junk covers the stretch from one half to three quarters of the file. In a file of
    // 800,000 bytes that is offsets 400,000 to 599,999.
    const std::string junk(size / 4, '\xEE');
    io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // Stands outside the try block, so the opening itself has to succeed and the damage has to
  // surface during the walk.
  LightroomCatalog catalog(f.file);
  int64_t seen = 0;
  try {
    catalog.images([&](const LightroomImage&) { ++seen; });
    ADD_FAILURE() << "walk ended after " << seen << " rows";
  } catch (const CatalogError& e) {
    EXPECT_FALSE(e.message().empty());
    // Rows read before the damaged page may already have been handed over, so callers can hold a
    // partial result when the walk throws.
    EXPECT_LT(seen, 400);
  }
}

// A catalog Lightroom has open: its newest rows are still in the "-wal". They are read from a
// private copy, and nothing appears beside the catalog.
TEST(LightroomCatalog, ReadsTheNewestRowHeldInTheWalFromAPrivateCopy) {
  LrFolder f;
  // The original is built in a second folder, so the builder's working files stay out of the
  // folder whose contents are compared.
  TempDir work;
  {
    LrCatalogBuilder b(work / "orig.lrcat");
    lrFill(b);
    LrRow newest;
    newest.id = 99;
    newest.uuid = "ABCDEF";
    newest.fileUuid = "F-99";
    newest.baseName = "IMG_0099";
    newest.developText = "s = { Exposure2012 = 1, }";
    newest.hasAdjustments = 1;
    b.copyWithWal(newest, f.file);
  }
  ASSERT_TRUE(fs::exists(f.file.string() + "-wal"));
  const auto before = folderContents(f.dir);
  // Declared outside the block so the path is still known once the catalog is gone and its copy
  // must have been deleted.
  fs::path copyFolder;
  {
    LightroomCatalog catalog(f.file);
    ASSERT_TRUE(catalog.readsCopy());
    copyFolder = catalog.copyFolder();
    struct stat st {};
    ASSERT_EQ(stat(copyFolder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must give access to the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(copyFolder.parent_path(), f.dir);
    const auto images = lrAllImages(catalog);
    // Six rows from lrFill plus the one in the "-wal". That row has develop settings, so the
    // developed count below rises from 3 to 4.
    EXPECT_EQ(images.size(), 7u);
    ASSERT_TRUE(lrById(images, 99));
    EXPECT_EQ(lrById(images, 99)->name, "IMG_0099.CR2");
    EXPECT_EQ(catalog.developedCount(), 4);
  }
  EXPECT_FALSE(fs::exists(copyFolder));
  EXPECT_EQ(folderContents(f.dir), before);
}

TEST(LightroomCatalog, AJournalBesideTheCatalogIsReadThroughACopy) {
  LrFolder f;
  {
    LrCatalogBuilder b(f.file);
    lrFill(b);
  }
  // The temporary stream creates an empty file and closes it at the end of the statement. The
  // presence of the journal is enough to make the reader work on a copy.
  std::ofstream(f.file.string() + "-journal");  // what a crash mid-transaction may leave
  const auto before = folderContents(f.dir);
  {
    LightroomCatalog catalog(f.file);
    EXPECT_TRUE(catalog.readsCopy());
    EXPECT_EQ(lrAllImages(catalog).size(), 6u);
  }
  EXPECT_EQ(folderContents(f.dir), before);
}

TEST(LightroomCatalog, FindsItsSiblingFoldersOnlyWhenPresent) {
  LrFolder f;
  { LrCatalogBuilder b(f.file); }
  // Opened before the sibling folders exist and asked again after they are made, so the lookup
  // must happen at each call. The names come from the catalog's own without its extension: "Mis
  // fotos 2024.lrcat" gives "Mis fotos 2024 Previews.lrdata".
  LightroomCatalog catalog(f.file);
  EXPECT_FALSE(catalog.previewsDir());
  EXPECT_FALSE(catalog.smartPreviewsDir());
  fs::create_directory(f.dir / "Mis fotos 2024 Previews.lrdata");
  fs::create_directory(f.dir / "Mis fotos 2024 Smart Previews.lrdata");
  EXPECT_EQ(catalog.previewsDir(), f.dir / "Mis fotos 2024 Previews.lrdata");
  EXPECT_EQ(catalog.smartPreviewsDir(), f.dir / "Mis fotos 2024 Smart Previews.lrdata");
}

TEST(LightroomPreviews, LargestJPEGTakesTheLongestCompleteStream) {
  // Builds the bytes a JPEG scan looks for: FF D8 FF at the start, FF D9 at the end and neutral
  // filler between. For length 10,000 the end marker sits at offsets 9,998 and 9,999.
  auto stream = [](size_t length) {
    std::vector<uint8_t> s(length, 0x11);
    s[0] = 0xFF, s[1] = 0xD8, s[2] = 0xFF;
    s[length - 2] = 0xFF, s[length - 1] = 0xD9;
    return s;
  };
  auto small = stream(10'000), large = stream(200'000), other = stream(10'000);
  // One differing byte makes two streams of equal length distinguishable, otherwise the tie case
  // could not tell which was chosen.
  other[5] = 0x22;
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    // An end marker comes before any start, and each part is followed by a lone FF, so the scan
    // meets markers that belong to no stream.
    std::vector<uint8_t> out = {0x00, 0xFF, 0xD9, 0x01};
    for (const auto& p : parts) {
      out.insert(out.end(), p.begin(), p.end());
      out.insert(out.end(), {0x42, 0xFF, 0x00});
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<std::vector<uint8_t>> expected;
  };
  const std::vector<uint8_t> unterminated = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  const Case cases[] = {
      {"small then large", join({small, large}), large},
      {"equal lengths: the first", join({small, other}), small},
      {"start without an end adds nothing", join({small, unterminated}), small},
      {"only a start", unterminated, std::nullopt},
      {"no start", std::vector<uint8_t>(5000, 0xD9), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LightroomPreviews::largestJPEG(c.bytes), c.expected) << c.what;
}

TEST(LightroomPreviews, TheIndexKeepsTheLaterRowAndSkipsRowsWithoutDigest) {
  TempDir tmp;
  const fs::path dir = tmp / "Cat Previews.lrdata";
  EXPECT_FALSE(LightroomPreviews::open(dir));
  fs::create_directories(dir);
  EXPECT_FALSE(LightroomPreviews::open(dir));  // a folder without previews.db

  // Image 10 appears twice and the later digest, 00ff, must win. Image 11 lacks a digest and image
  // 12 lacks a uuid, so neither can name a file, and the count is 1.
  writePreviewsIndex(dir, {{"10", kUuidA, "0001"},
                           {"10", kUuidA, "00ff"},
                           {"11", kUuidB, std::nullopt},
                           {"12", std::nullopt, "0003"}});
  // The file for the replaced digest exists too, with different bytes. Getting the wanted bytes
  // back therefore proves which row was used, not merely which file was there.
  writePreviewFile(dir, kUuidA, kUuidA + "-0001.lrprev",
                   lrprevContainer({{0xFF, 0xD8, 0xFF, 1, 0xFF, 0xD9}}));
  const std::vector<uint8_t> wanted = {0xFF, 0xD8, 0xFF, 2, 2, 0xFF, 0xD9};
  writePreviewFile(dir, kUuidA, kUuidA + "-00ff.lrprev", lrprevContainer({wanted}));
  const auto before = folderContents(tmp.path());
  {
    auto previews = LightroomPreviews::open(dir);
    ASSERT_TRUE(previews);
    EXPECT_EQ(previews->count(), 1);
    EXPECT_EQ(previews->jpeg(10), wanted);
    EXPECT_FALSE(previews->jpeg(11));
    EXPECT_FALSE(previews->jpeg(99));
  }
  EXPECT_EQ(folderContents(tmp.path()), before);
}

// The index is read whole when it opens: a view without end in its table's place gives no
// reader instead of rows for ever.
TEST(LightroomPreviews, AnIndexWhoseTableIsAViewGivesNoReader) {
  TempDir tmp;
  const fs::path dir = tmp / "Cat Previews.lrdata";
  fs::create_directories(dir);
  writePreviewsIndex(dir, {{"10", kUuidA, "0001"}});
  lrAlter(dir / "previews.db",
          "drop table ImageCacheEntry; create view ImageCacheEntry as with recursive "
          "r(x) as (select 1 union all select x + 1 from r) "
          "select 1 as imageId, 'AB' || x as uuid, 'CD' as digest from r");
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  // Capturing dir by reference is sound because opening.get() waits for the task before dir goes
  // out of scope.
  auto opening = std::async(std::launch::async,
                            [&dir, stop] { return LightroomPreviews::open(dir, stop.get()); });
  // A hang guard, not a measure: the stop ends a reading that would not end.
  if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the index is still being read";
    *stop = true;
  }
  EXPECT_FALSE(opening.get());
}

TEST(LightroomPreviews, FindsTheLargestRealJPEGInAPreviewAndTheHighestNumberedFile) {
  ZUN_REQUIRE_FIXTURES();
  const auto small = InputFile::read(fixture("jpeg/canon-eos-20d_downscaled.jpg"), 1 << 20);
  const fs::path raw = fixture("raw/canon-eos-30d_IMG_5952.CR2");
  const RawMeta meta = RawFile::readMeta(raw);
  // Takes the full-size embedded JPEG and falls back to the preview. It must be longer than the
  // small fixture, or the container would not show that the larger one is picked.
  const auto at = meta.full ? meta.full : meta.preview;
  ASSERT_TRUE(at);
  const auto large = RawFile::jpegData(raw, *at);
  ASSERT_GT(large.size(), small.size());

  TempDir tmp;
  writePreviewFile(tmp.path(), kUuidA, kUuidA + "-abc.lrprev", lrprevContainer({small, large}));
  EXPECT_EQ(LightroomPreviews::jpeg(kUuidA, std::string("abc"), tmp.path()), large);
  // Without a digest the file is still found from the uuid alone, while a digest that matches no
  // file name gives nothing.
  EXPECT_EQ(LightroomPreviews::jpeg(kUuidA, std::nullopt, tmp.path()), large);
  EXPECT_FALSE(LightroomPreviews::jpeg(kUuidA, std::string("abd"), tmp.path()));

  // Numbered renditions are whole files: the greatest number wins over any .lrprev.
  writePreviewFile(tmp.path(), kUuidB, kUuidB + "-d1.lrprev", lrprevContainer({large}));
  // Of the suffixes 2, 5 and x5, the last is not a number, so 5 wins. The result is the small JPEG
  // although the .lrprev holds a larger one, so the number is weighed before the size.
  writePreviewFile(tmp.path(), kUuidB, kUuidB + "-d1_2", {1, 2});
  writePreviewFile(tmp.path(), kUuidB, kUuidB + "-d1_5", small);
  writePreviewFile(tmp.path(), kUuidB, kUuidB + "-d1_x5", {9});
  EXPECT_EQ(LightroomPreviews::jpeg(kUuidB, std::string("d1"), tmp.path()), small);
}

TEST(LightroomPreviews, HostileIdsBuildNoPath) {
  TempDir tmp;
  const fs::path dir = tmp / "p";
  // Previews that ids naming other folders would reach.
  writePreviewFile(tmp.path(), "ABCD", "ABCD-0.lrprev", {0xFF, 0xD8, 0xFF, 0xFF, 0xD9});
  writePreviewFile(dir, "ABCD", "ABCD-x.lrprev", {0xFF, 0xD8, 0xFF, 0xFF, 0xD9});
  EXPECT_FALSE(LightroomPreviews::jpeg("ABCD", std::string("x"), dir));  // "x" is no digest
  // The ids try empty values, parent steps, separators and absolute paths. An absolute id matters
  // because joining one to a std::filesystem path discards the folder on the left, so the result
  // would leave dir altogether.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"../..", std::nullopt},
      {"..", std::string("x")},
      {"/etc/passwd", std::nullopt},
      {"AB/CD", std::nullopt},
      {"ABCD", std::string("../a")},
      {"ABCD", std::string("")},
      {"../ABCD", std::string("0")},
      {dir.parent_path().string() + "/ABCD", std::string("0")},
  };
  for (const auto& [uuid, digest] : cases) {
    EXPECT_FALSE(LightroomPreviews::jpeg(uuid, digest, dir)) << uuid;
    EXPECT_FALSE(LightroomPreviews::smartPreview(uuid, dir)) << uuid;
  }
}

TEST(LightroomPreviews, ASmartPreviewIsFoundOnlyAtItsTwoLevelPlace) {
  TempDir tmp;
  const fs::path dir = tmp / "Cat Smart Previews.lrdata";
  // The place is the first character, then the first four, then the whole id: ABCDEF belongs at
  // A/ABCD/ABCDEF.dng.
  const fs::path dng = writeSmartPreview(dir, kUuidA);
  EXPECT_EQ(LightroomPreviews::smartPreview(kUuidA, dir), dng);
  EXPECT_TRUE(RawFile::readMeta(dng).width > 0);

  // Beside the folder, one level deep, or not a regular file: nothing.
  fs::copy_file(dng, dir / (kUuidB + ".dng"));
  fs::create_directories(dir / kUuidB.substr(0, 1));
  fs::copy_file(dng, dir / kUuidB.substr(0, 1) / (kUuidB + ".dng"));
  EXPECT_FALSE(LightroomPreviews::smartPreview(kUuidB, dir));
  const std::string fifoUuid = "ABCDEF";
  fs::create_directories(dir / "A" / "ABCD");
  // The FIFO sits at exactly the right place, so only its file type can rule it out. Opening it to
  // look would block, as it has no writer.
  ASSERT_EQ(mkfifo((dir / "A" / "ABCD" / (fifoUuid + ".dng")).c_str(), 0600), 0);
  EXPECT_FALSE(LightroomPreviews::smartPreview(fifoUuid, dir));
}
