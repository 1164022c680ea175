// Archive jobs before any copy: the texts of their failures, what a job folder holds, where it
// goes on the disks, its record, and the volume record of a disk or a plain folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "support/Fixtures.h"
#include "support/Utf8.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, so a test can name a deep path at once. The stream is
// a temporary, closed at the end of its statement, so the bytes are on the disk before the next
// line looks at them.
void jobRunnerWrite(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each Failure case carries only its data, and what() builds the Spanish sentence from it. The
// sentences are compared whole, so changing a word, a quote mark or a number format means changing
// this table too.
TEST(ArchiveJobRunnerTest, FailuresSayWhatHappenedInTheWindowsWords) {
  using F = ArchiveJobRunner::Failure;
  // Sizes are in decimal units with a comma: 1'234'567'890 bytes gives "1,23 GB", and 3'500'000
  // gives "3,5 MB" with no trailing zero. Three changed paths are all listed, while five are cut
  // to the first three followed by an ellipsis.
  const std::pair<F::Case, std::string> cases[] = {
      {F::DiskGone{"Archivo A", 3, 10},
       "Se desenchufó Archivo A a mitad de la copia: quedaron 3 de 10 archivos verificados. "
       "Enchufalo y tocá «Seguir archivando»: sigue desde ahí."},
      {F::NoSpace{"B", 1'234'567'890, 3'500'000},
       "No entra en B: hacen falta 1,23 GB y quedan 3,5 MB."},
      {F::Mismatch{"A", "RAW/IMG_1.CR3"},
       "La copia de RAW/IMG_1.CR3 en A no coincide con el original (se volvió a leer y el hash es "
       "distinto). Puede ser el disco: probá otra vez."},
      {F::SourceChanged{{"a", "b", "c"}},
       "El trabajo cambió en la compu desde que se archivó (a, b, c). Archivalo de nuevo antes de "
       "liberar."},
      {F::SourceChanged{{"a", "b", "c", "d", "e"}},
       "El trabajo cambió en la compu desde que se archivó (a, b, c…). Archivalo de nuevo antes "
       "de liberar."},
      {F::MissingSource{"/home/x/Boda"}, "No está la carpeta /home/x/Boda."},
      {F::NotTwoCopies{},
       "Para liberar la compu hacen falta las dos copias (A y B) completas y verificadas."},
  };
  for (const auto& [c, text] : cases) EXPECT_EQ(F(c).what(), text);
}

// A folder under the pictures folder keeps its path below it. Elsewhere, a year and a month as the
// two folders just above the job are kept, and what fits neither rule goes under "Sueltos" with
// its own name.
TEST(ArchiveJobRunnerTest, DefaultPathOnTheDisks) {
  const std::string pics = "/home/ana/Imágenes";
  // Years from 1991 to 2099 count: 1990 and 2100 fall to "Sueltos". The month only has to be a
  // whole number, so 13 and 0 pass while "5a" and "-" do not, and the text is kept as written
  // ("+2024/5"). "ImágenesViejas" begins with the letters of the pictures folder but is another
  // folder, so paths must be compared by whole components. "/2024/Boda" has a year but no month.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ana/Imágenes/2024/05/Boda", "2024/05/Boda"},
      {"/home/ana/Imágenes/Boda", "Boda"},
      {"/home/ana/Imágenes/Boda/", "Boda"},
      {"/home/ana/Imágenes/a/../Boda", "Boda"},
      {"/media/ana/X/2024/05/Boda", "2024/05/Boda"},
      {"/media/ana/X/2023/07/Retratos", "2023/07/Retratos"},
      {"/media/ana/X/+2024/5/Boda", "+2024/5/Boda"},
      {"/media/ana/X/1991/13/Boda", "1991/13/Boda"},
      {"/media/ana/X/2099/0/Boda", "2099/0/Boda"},
      {"/media/ana/X/1990/05/Boda", "Sueltos/Boda"},
      {"/media/ana/X/2100/05/Boda", "Sueltos/Boda"},
      {"/media/ana/X/2024/Mayo/Boda", "Sueltos/Boda"},
      {"/media/ana/X/2024/5a/Boda", "Sueltos/Boda"},
      {"/media/ana/X/2024/-/Boda", "Sueltos/Boda"},
      {"/home/ana/ImágenesViejas/Boda", "Sueltos/Boda"},
      {"/Boda", "Sueltos/Boda"},
      {"/2024/Boda", "Sueltos/Boda"},
  };
  for (const auto& [folder, rel] : cases) {
    EXPECT_EQ(ArchiveJobRunner::defaultRelPath(folder, pics), rel) << folder;
  }
}

// The order is natural, with numbers compared as numbers: IMG_9 comes before IMG_10, though plain
// text order would reverse them. Hidden files such as ".oculto" belong to the job, but the desktop
// leftovers ".DS_Store", ".localized" and "._*" do not, at the top or inside a subfolder.
TEST(ArchiveJobRunnerTest, AJobHoldsTheRegularFilesInTheFileManagersOrder) {
  zuntest::TempDir dir;
  const fs::path f = dir / "Boda";
  for (const char* name : {"IMG_10.CR3", "IMG_9.CR3", ".oculto", "sub/img_2.jpg", "sub/deep/x.xmp",
                           ".DS_Store", ".localized", "._IMG_9.CR3", "sub/.DS_Store", "sub/._x"}) {
    jobRunnerWrite(f / name, name);
  }
  // An empty folder has no file to carry it, so it shows up neither in the list nor among what is
  // left uncopied.
  fs::create_directories(f / "vacía");
  fs::create_symlink("IMG_9.CR3", f / "enlace.CR3");
  // This link leads back to the folder that contains the job. A walk that followed it would come
  // round to "Boda" again and list files from outside the job.
  fs::create_directory_symlink(dir.path(), f / "afuera");
  // A pipe with no writer blocks whoever opens it for reading, so it has to be told apart by its
  // type, without opening it.
  ASSERT_EQ(mkfifo((f / "tubo").c_str(), 0600), 0);

  const auto list = ArchiveJobRunner::files(f.string());
  std::vector<std::string> rels;
  for (const auto& e : list) rels.push_back(e.rel);
  const std::vector<std::string> want = {".oculto", "IMG_9.CR3", "IMG_10.CR3", "sub/deep/x.xmp",
                                         "sub/img_2.jpg"};
  EXPECT_EQ(rels, want);
  ASSERT_FALSE(list.empty());
  struct stat st {};
  ASSERT_EQ(stat((f / "IMG_9.CR3").c_str(), &st), 0);
  // Each file holds its own name as content. The sizeof of the literal counts the closing NUL,
  // hence the 1 taken off: 9 bytes for "IMG_9.CR3", which is the second in the order checked
  // above.
  EXPECT_EQ(list[1].size, int64_t(sizeof "IMG_9.CR3" - 1));
  // The time keeps its fraction of a second. A double holding today's seconds resolves to roughly
  // a quarter of a microsecond, so the two values are compared within 1e-6 and not for equality.
  EXPECT_NEAR(list[1].mtime, double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9, 1e-6);
  // Listing does not hash: the digest stays unset at this stage.
  EXPECT_FALSE(list[1].sha);

  // What no job copies is named, not dropped: freeing must know it is there.
  const ArchiveJobRunner::Listing listing = ArchiveJobRunner::survey(f.string());
  EXPECT_EQ(listing.uncopied, (std::vector<std::string>{"afuera", "enlace.CR3", "tubo"}));
  EXPECT_TRUE(listing.unreadable.empty());
  // A folder that is not there gives an empty listing with nothing unreadable, not an error. A
  // caller cannot tell it from an empty folder by the listing alone; prepare is what answers with
  // MissingSource.
  EXPECT_TRUE(ArchiveJobRunner::files((dir / "no-está").string()).empty());
  EXPECT_TRUE(ArchiveJobRunner::survey((dir / "no-está").string()).unreadable.empty());
}

// Root reads everything: the folder is handed to "nobody", who cannot read what is closed.
TEST(ArchiveJobRunnerTest, WhatCannotBeReadIsNamedAndNoJobIsMadeOfIt) {
  zuntest::TempDir dir;
  const fs::path f = dir / "J";
  jobRunnerWrite(f / "a.jpg", "a");
  jobRunnerWrite(f / "privada" / "b.CR2", "b");
  jobRunnerWrite(f / "cerrado.CR3", "c");
  jobRunnerWrite(f / "abierta" / "d.jpg", "d");
  // The files are written before root is given up and closed only afterwards. The database below
  // is opened later still, so its file is created by the same user that goes on to write in it.
  if (!zuntest::withoutRoot({dir.path()})) GTEST_SKIP() << "cannot give up root";
  fs::permissions(f / "privada", fs::perms::none);
  fs::permissions(f / "cerrado.CR3", fs::perms::none);

  const ArchiveJobRunner::Listing listing = ArchiveJobRunner::survey(f.string());
  // A closed folder is named once, with a trailing slash, because what it holds cannot be known. A
  // closed file is named without one.
  EXPECT_EQ(listing.unreadable, (std::vector<std::string>{"cerrado.CR3", "privada/"}));
  std::vector<std::string> rels;
  for (const auto& e : listing.files) rels.push_back(e.rel);
  // The walk goes on past what it cannot read: the rest is still listed, so the user sees every
  // obstacle in one go and not one per attempt.
  EXPECT_EQ(rels, (std::vector<std::string>{"a.jpg", "abierta/d.jpg"}));

  ArchiveDB db(dir / "archivo.sqlite");
  // Caught by hand and not with EXPECT_THROW, because the case inside the failure and its paths
  // are checked as well as the throw.
  try {
    ArchiveJobRunner::prepare(f.string(), std::nullopt, db);
    ADD_FAILURE() << "prepared a folder it cannot read whole";
  } catch (const ArchiveJobRunner::Failure& e) {
    const auto* unreadable = std::get_if<ArchiveJobRunner::Failure::Unreadable>(&e.value);
    ASSERT_TRUE(unreadable) << e.what();
    EXPECT_EQ(unreadable->paths, listing.unreadable);
    EXPECT_EQ(std::string(e.what()),
              "En «J» hay cosas que no se pueden leer (cerrado.CR3, privada/): sin ellas el "
              "trabajo quedaría incompleto. Dales permiso de lectura, o sacalas de la carpeta, y "
              "probá de nuevo.");
  }
  // The refusal comes before the job is registered, so a partial listing never becomes a record
  // that looks complete.
  EXPECT_TRUE(db.jobs().empty());

  // The folder itself closed.
  fs::permissions(f, fs::perms::owner_write);
  // With write permission only, the job folder itself cannot be listed. It is named by its path
  // relative to itself, the empty string, so one empty entry here is not the same as no entries.
  EXPECT_EQ(ArchiveJobRunner::survey(f.string()).unreadable, std::vector<std::string>{""});
  // The job folder is opened first: without search permission on it, the paths of the two entries
  // inside could not be reached to change them.
  fs::permissions(f, fs::perms::owner_all);
  fs::permissions(f / "privada", fs::perms::owner_all);
  fs::permissions(f / "cerrado.CR3", fs::perms::owner_all);
  // With everything readable again, the same call succeeds and counts the four files, including
  // the one inside "privada" that the listing could not see before.
  EXPECT_EQ(ArchiveJobRunner::prepare(f.string(), std::nullopt, db).files, 4);
}

// Two places clash when they are equal, when one contains the other, or when both would write the
// same manifest file. Letter case is ignored, accented letters included.
TEST(ArchiveJobRunnerTest, TwoPlacesClashWhenOneHoldsTheOtherOrTheyShareAManifest) {
  struct Case {
    const char *a, *b;
    bool clash;
  };
  // Containment goes by whole path components: "Sueltos/Boda" is a text prefix of "Sueltos/Bodas"
  // and of "Sueltos/Boda-2", yet neither lies inside it. Free places are proposed with such a
  // suffix, so "-2" must not clash with the original.
  const Case cases[] = {
      {"Sueltos/Boda", "Sueltos/Boda", true},
      {"Sueltos/Boda", "sueltos/BODA", true},  // one folder on a disk that ignores case
      {"Sueltos", "Sueltos/Boda", true},
      {"2024/05/Boda", "2024", true},
      {"Sueltos/Boda", "Sueltos/Bodas", false},
      {"Sueltos/Boda", "Sueltos/Boda-2", false},
      {"Sueltos/Boda", "Sueltos/Viaje", false},
      {"2024/05/Boda", "2024/06/Boda", false},
      {"A/B", "A · B", true},  // "A · B.sha256" is the manifest of both
      {"Árbol/Ñandú", "árbol/ñandú", true},
  };
  for (const Case& c : cases) {
    // Asked in both orders, since the caller may hold either the outer or the inner place.
    EXPECT_EQ(ArchiveJobRunner::placesClash(c.a, c.b), c.clash) << c.a << " | " << c.b;
    EXPECT_EQ(ArchiveJobRunner::placesClash(c.b, c.a), c.clash) << c.b << " | " << c.a;
  }
}

// The components of a place are joined with " · " to make one file name. A name that would be too
// long is shortened, but must still end in ".sha256", be valid UTF-8 and differ from that of
// another place.
TEST(ArchiveJobRunnerTest, AManifestNameAlwaysFitsAndStaysItsPlaces) {
  EXPECT_EQ(ArchiveJobRunner::manifestName("2024/05/Boda"), "2024 · 05 · Boda.sha256");
  EXPECT_EQ(ArchiveJobRunner::manifestName("Sueltos/Boda"), "Sueltos · Boda.sha256");
  // "Sueltos · " takes 11 bytes, since the middle dot is two bytes in UTF-8. With 240 letters and
  // the 7 bytes of ".sha256" the full name would be 258 bytes, over the 255 that common file
  // systems allow.
  const std::string longFolder(240, 'b');
  const std::string accents = std::string(200, 'x') + "/" + std::string(30, 'a') + "ñññññ";
  for (const std::string& place : {"Sueltos/" + longFolder, "Sueltos/" + longFolder + "c",
                                   longFolder + "/" + longFolder, accents}) {
    const std::string name = ArchiveJobRunner::manifestName(place);
    EXPECT_LE(name.size(), 255u) << place;
    EXPECT_TRUE(name.ends_with(".sha256")) << name;
    // Valid UTF-8 comes back from the repair unchanged, so a difference here would mean that the
    // name was cut inside a multi-byte character.
    EXPECT_EQ(Utf8::repaired(name), name) << "a character cut in two";
  }
  // The two places differ only in a last letter that lies beyond the 248 bytes left before the
  // extension. Simply cutting the end would give both the same name, and the manifest of one job
  // would overwrite that of the other.
  EXPECT_NE(ArchiveJobRunner::manifestName("Sueltos/" + longFolder),
            ArchiveJobRunner::manifestName("Sueltos/" + longFolder + "c"));
}

// A session's catalog open in the folder: SQLite's shared-memory index beside the database is
// no file of the job, its log is (it may hold what the database does not yet). A "-shm" that is
// not beside a database is the photographer's file like any other.
TEST(ArchiveJobRunnerTest, AJobLeavesOutTheIndexOfAnOpenDatabaseOnly) {
  // A "-shm" file is left out only when the file beside it, without the suffix, is a regular file
  // that starts as a SQLite database. Each pair below breaks one part of that condition, except
  // the catalog, which meets it whole.
  zuntest::TempDir dir;
  const fs::path f = dir / "Boda";
  // The 15 characters and their NUL are the 16 bytes that open every SQLite database, and the 84
  // after them complete its 100-byte header. The NUL is added apart because a string built from a
  // literal stops at the first one.
  const std::string database = std::string("SQLite format 3") + '\0' + std::string(84, '\x01');
  jobRunnerWrite(f / ".zunvera" / "catalog.sqlite", database);
  jobRunnerWrite(f / ".zunvera" / "catalog.sqlite-wal", "log");
  jobRunnerWrite(f / ".zunvera" / "catalog.sqlite-shm", "index");
  jobRunnerWrite(f / "notas", "texto");
  jobRunnerWrite(f / "notas-shm", "texto");
  jobRunnerWrite(f / "solo-shm", "texto");
  // This holds just the first letters of the SQLite mark and then ends. A file too short to hold
  // the whole mark is no database, so "corto-shm" stays in the job.
  jobRunnerWrite(f / "corto", "SQLite");
  jobRunnerWrite(f / "corto-shm", "texto");
  // The link leads to a real database, but it is not one itself and is not copied either.
  // Following it would wrongly drop "enlace-shm", a file with content of its own.
  fs::create_symlink(".zunvera/catalog.sqlite", f / "enlace");
  jobRunnerWrite(f / "enlace-shm", "texto");

  std::vector<std::string> rels;
  for (const auto& e : ArchiveJobRunner::files(f.string())) rels.push_back(e.rel);
  const std::vector<std::string> want = {".zunvera/catalog.sqlite",
                                         ".zunvera/catalog.sqlite-wal",
                                         "corto",
                                         "corto-shm",
                                         "enlace-shm",
                                         "notas",
                                         "notas-shm",
                                         "solo-shm"};
  EXPECT_EQ(rels, want);
}

// The folder is declared before the database, so it exists when the database is opened in it, and
// the database is closed before the folder goes away.
class ArchiveJobPrepareTest : public ::testing::Test {
 protected:
  zuntest::TempDir dir;
  ArchiveDB db{dir / "archivo.sqlite"};
};

// Neither refusal may leave a trace: the job list is still empty after all of them.
TEST_F(ArchiveJobPrepareTest,
       AMissingFolderOrAPathThatLeavesTheDiskIsRefusedBeforeAnythingIsWritten) {
  try {
    ArchiveJobRunner::prepare((dir / "Boda").string(), std::nullopt, db);
    FAIL() << "prepared a missing folder";
  } catch (const ArchiveJobRunner::Failure& f) {
    EXPECT_EQ(f.what(), "No está la carpeta " + (dir / "Boda").string() + ".");
  }
  // From here on the folder exists and holds a file, so the refusals that follow can only come
  // from the place that is asked for.
  jobRunnerWrite(dir / "Boda" / "a.CR3", "a");
  // A place must be relative and made of plain components. Refused are the empty path, an absolute
  // one, ".." at the start or in the middle, "." as a component, a doubled slash and a trailing
  // slash.
  for (const char* rel : {"", "/abs", "../arriba", "a/../../b", "a//b", "a/./b", "a/"}) {
    EXPECT_THROW(ArchiveJobRunner::prepare((dir / "Boda").string(), std::string(rel), db),
                 ArchiveJobRunner::Failure)
        << rel;
  }
  EXPECT_TRUE(db.jobs().empty());
}

TEST_F(ArchiveJobPrepareTest, PreparingAgainRefreshesTheSameJobKeepingItsPlace) {
  jobRunnerWrite(dir / "Boda" / "a.CR3", "aaaa");
  // The trailing slash of the folder is dropped before the path is stored. The path is what finds
  // the job again, so the same folder written with and without the slash must give one job.
  const ArchiveJob first = ArchiveJobRunner::prepare((dir / "Boda/").string(), "2024/05/Boda", db);
  EXPECT_EQ(first.name, "Boda");
  EXPECT_EQ(first.sourcePath, (dir / "Boda").string());
  EXPECT_EQ(first.relPath, "2024/05/Boda");
  EXPECT_EQ(first.files, 1);
  EXPECT_EQ(first.bytes, 4);

  // A copy on some disk fixes the place (a job with none has no place yet).
  db.setCopy(first.id, 1, first.relPath, false);
  jobRunnerWrite(dir / "Boda" / "b.CR3", "bb");
  // "otra/ruta" is ignored, because the files already on a disk lie under the first place. The
  // totals are counted anew: 4 and 2 bytes make 6.
  const ArchiveJob again = ArchiveJobRunner::prepare((dir / "Boda").string(), "otra/ruta", db);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.relPath, "2024/05/Boda");
  EXPECT_EQ(again.files, 2);
  EXPECT_EQ(again.bytes, 6);
  EXPECT_EQ(db.jobs().size(), 1u);
}

// Two folders of one name from two cards: the second may not take the place of the first on
// the disks, freed or not, nor a place inside or around it. A free name is proposed.
TEST_F(ArchiveJobPrepareTest, APlaceAnotherJobHoldsIsRefusedNamingItWithAFreeOne) {
  jobRunnerWrite(dir / "X" / "Boda" / "IMG_0001.CR3", "x");
  jobRunnerWrite(dir / "Y" / "Boda" / "IMG_0001.CR3", "y");
  jobRunnerWrite(dir / "Z" / "Sueltos" / "a.CR3", "z");
  const ArchiveJob x = ArchiveJobRunner::prepare((dir / "X" / "Boda").string(), std::nullopt, db);
  ASSERT_EQ(x.relPath, "Sueltos/Boda");
  // This job has no copy on record: being freed is enough for it to hold its place. Its folder is
  // gone from the computer by then, so the copies at that place may be the last ones.
  db.setFreed(x.id);
  const std::string y = (dir / "Y" / "Boda").string();
  // The folder is passed along with the place so that the job of that same folder can be left out
  // of the search. The answer is the job in the way, or nothing.
  EXPECT_EQ(ArchiveJobRunner::placeHolder("Sueltos/Boda", y, db)->id, x.id);
  EXPECT_EQ(ArchiveJobRunner::freePlace("Sueltos/Boda", y, db), "Sueltos/Boda-2");

  struct Case {
    std::string folder;
    std::optional<std::string> place;
    std::string taken, proposal;
  };
  // The suffix goes on the component that clashes, not always on the last one. For
  // "Sueltos/Boda/RAW" the proposal is "Sueltos/Boda-2/RAW", since "Sueltos/Boda/RAW-2" would
  // still lie inside the place of the other job. "Sueltos" contains that place, so it becomes
  // "Sueltos-2". The proposal keeps the letter case it was given.
  const Case cases[] = {
      {y, std::nullopt, "Sueltos/Boda", "Sueltos/Boda-2"},
      {y, "sueltos/boda", "sueltos/boda", "sueltos/boda-2"},
      {y, "Sueltos/Boda/RAW", "Sueltos/Boda/RAW", "Sueltos/Boda-2/RAW"},
      {(dir / "Z" / "Sueltos").string(), "Sueltos", "Sueltos", "Sueltos-2"},
  };
  for (const Case& c : cases) {
    try {
      ArchiveJobRunner::prepare(c.folder, c.place, db);
      ADD_FAILURE() << "took " << c.taken;
    } catch (const ArchiveJobRunner::Failure& f) {
      const auto* taken = std::get_if<ArchiveJobRunner::Failure::PlaceTaken>(&f.value);
      ASSERT_TRUE(taken) << f.what();
      EXPECT_EQ(taken->place, c.taken);
      ASSERT_TRUE(taken->holder);
      EXPECT_EQ(taken->holder->id, x.id);
      EXPECT_EQ(taken->proposal, c.proposal);
    }
  }
  // None of the four refusals registered a job: only the first one is there.
  EXPECT_EQ(db.jobs().size(), 1u);
  try {
    ArchiveJobRunner::prepare(y, std::nullopt, db);
  } catch (const ArchiveJobRunner::Failure& f) {
    EXPECT_EQ(std::string(f.what()),
              "«Sueltos/Boda» ya es el lugar en los discos del trabajo «Boda» (" +
                  (dir / "X" / "Boda").string() +
                  ", ya liberado): archivarlo ahí pisaría sus copias. Usá otro lugar, por "
                  "ejemplo «Sueltos/Boda-2».");
  }

  // The proposal is free, and the next one skips it once taken: by a copy there, not by a
  // job only registered under it.
  const ArchiveJob second = ArchiveJobRunner::prepare(y, "Sueltos/Boda-2", db);
  EXPECT_EQ(second.relPath, "Sueltos/Boda-2");
  // "W" is never created: the path only says who is asking. The second job is registered under
  // "-2" but has no copy yet, so that name is still proposed to others until setCopy records one
  // there.
  EXPECT_EQ(ArchiveJobRunner::freePlace("Sueltos/Boda", (dir / "W").string(), db),
            "Sueltos/Boda-2");
  db.setCopy(second.id, 1, second.relPath, false);
  EXPECT_EQ(ArchiveJobRunner::freePlace("Sueltos/Boda", (dir / "W").string(), db),
            "Sueltos/Boda-3");
  // A job is no rival of itself: preparing it again keeps its place.
  EXPECT_EQ(ArchiveJobRunner::prepare(y, std::nullopt, db).id, second.id);
  EXPECT_FALSE(ArchiveJobRunner::placeHolder("Sueltos/Boda-2", y, db));
}

// A job folder reached through a link is the folder it leads to: that is what its copies hold
// and what goes to the Trash.
TEST_F(ArchiveJobPrepareTest, AFolderGivenByALinkIsRegisteredAsTheFolderItself) {
  jobRunnerWrite(dir / "real" / "Boda" / "a.CR3", "a");
  fs::create_directory_symlink(dir / "real" / "Boda", dir / "Boda");
  const ArchiveJob job = ArchiveJobRunner::prepare((dir / "Boda").string(), "2024/Boda", db);
  // Compared with the canonical path because the temporary folder may itself be reached through a
  // link on some systems.
  EXPECT_EQ(job.sourcePath, fs::canonical(dir / "real" / "Boda").string());
  EXPECT_EQ(job.name, "Boda");
  EXPECT_EQ(job.files, 1);
  // Either way in, it is one job.
  EXPECT_EQ(ArchiveJobRunner::prepare((dir / "real" / "Boda").string(), std::nullopt, db).id,
            job.id);
  EXPECT_EQ(ArchiveJobRunner::prepare((dir / "Boda").string(), std::nullopt, db).id, job.id);
  EXPECT_EQ(db.jobs().size(), 1u);
}

// Both variables point inside the temporary folder, so the result does not depend on the settings
// of whoever runs the test.
TEST_F(ArchiveJobPrepareTest, TheDefaultPlaceFollowsTheDesktopsPicturesFolder) {
  zuntest::ScopedEnv home("HOME", (dir / "casa").string());
  zuntest::ScopedEnv config("XDG_CONFIG_HOME", (dir / "casa" / ".config").string());
  // The parser has to skip the comment and the other key, take the value out of its quotes and
  // replace $HOME with the folder set above.
  jobRunnerWrite(dir / "casa" / ".config" / "user-dirs.dirs",
                 "# escrito por xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                 "XDG_PICTURES_DIR=\"$HOME/Imágenes\"\n");
  jobRunnerWrite(dir / "casa" / "Imágenes" / "2024" / "Boda" / "a.CR3", "a");
  jobRunnerWrite(dir / "casa" / "Pictures" / "2024" / "Viaje" / "a.CR3", "a");
  // "2024/Boda" can only come from the configured pictures folder: with a year and no month, the
  // year and month rule does not apply. The same shape under "Pictures" goes to "Sueltos", so the
  // English name is not assumed once another one is configured.
  EXPECT_EQ(ArchiveJobRunner::prepare((dir / "casa/Imágenes/2024/Boda").string(), std::nullopt, db)
                .relPath,
            "2024/Boda");
  EXPECT_EQ(ArchiveJobRunner::prepare((dir / "casa/Pictures/2024/Viaje").string(), std::nullopt, db)
                .relPath,
            "Sueltos/Viaje");
}

TEST_F(ArchiveJobPrepareTest, APlainFolderBecomesACarpetaFoundAgainByItsPath) {
  // The variable names a folder that does not exist, so no test disk can be found and the
  // destinations count as plain folders.
  zuntest::ScopedEnv noDisks("ZUN_DISCOS", (dir / "ninguno").string());
  fs::create_directories(dir / "destino" / "uno");
  fs::create_directories(dir / "destino" / "dos");
  // existingVolume only looks up and leaves nothing behind, while volume records the folder when
  // it is not known yet.
  EXPECT_FALSE(ArchiveJobRunner::existingVolume((dir / "destino/uno").string(), db));

  const ArchiveVolume uno = ArchiveJobRunner::volume((dir / "destino/uno/").string(), db);
  EXPECT_GT(uno.id, 0);
  EXPECT_EQ(uno.source, "carpeta");
  EXPECT_EQ(uno.name, "uno");
  // A plain folder has no identity apart from its location, so the uuid stays empty and the path,
  // stored without its trailing slash, is the key.
  EXPECT_EQ(uno.uuid, "");
  EXPECT_EQ(uno.rootPath, (dir / "destino" / "uno").string());

  const ArchiveVolume dos = ArchiveJobRunner::volume((dir / "destino/dos").string(), db);
  EXPECT_NE(dos.id, uno.id);
  EXPECT_EQ(ArchiveJobRunner::volume((dir / "destino/uno").string(), db).id, uno.id);
  EXPECT_EQ(db.volumes().size(), 2u);

  // A volume read from another program's catalogue is never taken for a folder by its path.
  ArchiveVolume imported = uno;
  imported.id = 0;
  imported.source = "neofinder";
  imported.rootPath = (dir / "destino" / "tres").string();
  db.save(imported);
  fs::create_directories(dir / "destino" / "tres");
  // The path exists and matches a row exactly, and only the source of that row differs. A lookup
  // by path alone would hand back the imported volume and record copies on it.
  EXPECT_FALSE(ArchiveJobRunner::existingVolume((dir / "destino/tres").string(), db));
}

TEST_F(ArchiveJobPrepareTest, ATestDiskBecomesADiscoFoundAgainByItsUuid) {
  const fs::path discos = dir / "discos";
  zuntest::ScopedEnv disks("ZUN_DISCOS", discos.string());
  // Under ZUN_DISCOS, a folder with a ".disco" file stands for a mounted disk, and its JSON gives
  // the uuid and the label that a real disk would report.
  jobRunnerWrite(discos / "A" / ".disco", R"({"uuid": "1111-AAAA", "label": "Archivo A"})");
  const ArchiveVolume a = ArchiveJobRunner::volume((discos / "A").string(), db);
  EXPECT_EQ(a.source, "disco");
  EXPECT_EQ(a.name, "Archivo A");
  EXPECT_EQ(a.uuid, "1111-AAAA");

  // Plugged in again under another folder name, it is the same disk.
  fs::rename(discos / "A", discos / "A2");
  // The root path on record still ends in "A", so a match by path would fail here. Disks go by
  // uuid because their mount point can change from one day to the next.
  const auto again = ArchiveJobRunner::existingVolume((discos / "A2").string(), db);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, a.id);
}

}  // namespace
