// Archive jobs before any copy: the texts of their failures, what a job folder holds, where it
// goes on the disks, its record, and the volume record of a disk or a plain folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

void jobRunnerWrite(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ArchiveJobRunnerTest, FailuresSayWhatHappenedInTheWindowsWords) {
  using F = ArchiveJobRunner::Failure;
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

TEST(ArchiveJobRunnerTest, DefaultPathOnTheDisks) {
  const std::string pics = "/home/ana/Imágenes";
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

TEST(ArchiveJobRunnerTest, AJobHoldsTheRegularFilesInTheFileManagersOrder) {
  zuntest::TempDir dir;
  const fs::path f = dir / "Boda";
  for (const char* name : {"IMG_10.CR3", "IMG_9.CR3", ".oculto", "sub/img_2.jpg", "sub/deep/x.xmp",
                           ".DS_Store", ".localized", "._IMG_9.CR3", "sub/.DS_Store", "sub/._x"}) {
    jobRunnerWrite(f / name, name);
  }
  fs::create_directories(f / "vacía");
  fs::create_symlink("IMG_9.CR3", f / "enlace.CR3");
  fs::create_directory_symlink(dir.path(), f / "afuera");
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
  EXPECT_EQ(list[1].size, int64_t(sizeof "IMG_9.CR3" - 1));
  EXPECT_NEAR(list[1].mtime, double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9, 1e-6);
  EXPECT_FALSE(list[1].sha);

  EXPECT_TRUE(ArchiveJobRunner::files((dir / "no-está").string()).empty());
}

// A session's catalog open in the folder: SQLite's shared-memory index beside the database is
// no file of the job, its log is (it may hold what the database does not yet). A "-shm" that is
// not beside a database is the photographer's file like any other.
TEST(ArchiveJobRunnerTest, AJobLeavesOutTheIndexOfAnOpenDatabaseOnly) {
  zuntest::TempDir dir;
  const fs::path f = dir / "Boda";
  const std::string database = std::string("SQLite format 3") + '\0' + std::string(84, '\x01');
  jobRunnerWrite(f / ".zunvera" / "catalog.sqlite", database);
  jobRunnerWrite(f / ".zunvera" / "catalog.sqlite-wal", "log");
  jobRunnerWrite(f / ".zunvera" / "catalog.sqlite-shm", "index");
  jobRunnerWrite(f / "notas", "texto");
  jobRunnerWrite(f / "notas-shm", "texto");
  jobRunnerWrite(f / "solo-shm", "texto");
  jobRunnerWrite(f / "corto", "SQLite");
  jobRunnerWrite(f / "corto-shm", "texto");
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

class ArchiveJobPrepareTest : public ::testing::Test {
 protected:
  zuntest::TempDir dir;
  ArchiveDB db{dir / "archivo.sqlite"};
};

TEST_F(ArchiveJobPrepareTest,
       AMissingFolderOrAPathThatLeavesTheDiskIsRefusedBeforeAnythingIsWritten) {
  try {
    ArchiveJobRunner::prepare((dir / "Boda").string(), std::nullopt, db);
    FAIL() << "prepared a missing folder";
  } catch (const ArchiveJobRunner::Failure& f) {
    EXPECT_EQ(f.what(), "No está la carpeta " + (dir / "Boda").string() + ".");
  }
  jobRunnerWrite(dir / "Boda" / "a.CR3", "a");
  for (const char* rel : {"", "/abs", "../arriba", "a/../../b", "a//b", "a/./b", "a/"}) {
    EXPECT_THROW(ArchiveJobRunner::prepare((dir / "Boda").string(), std::string(rel), db),
                 ArchiveJobRunner::Failure)
        << rel;
  }
  EXPECT_TRUE(db.jobs().empty());
}

TEST_F(ArchiveJobPrepareTest, PreparingAgainRefreshesTheSameJobKeepingItsPlace) {
  jobRunnerWrite(dir / "Boda" / "a.CR3", "aaaa");
  const ArchiveJob first = ArchiveJobRunner::prepare((dir / "Boda/").string(), "2024/05/Boda", db);
  EXPECT_EQ(first.name, "Boda");
  EXPECT_EQ(first.sourcePath, (dir / "Boda").string());
  EXPECT_EQ(first.relPath, "2024/05/Boda");
  EXPECT_EQ(first.files, 1);
  EXPECT_EQ(first.bytes, 4);

  jobRunnerWrite(dir / "Boda" / "b.CR3", "bb");
  const ArchiveJob again = ArchiveJobRunner::prepare((dir / "Boda").string(), "otra/ruta", db);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.relPath, "2024/05/Boda");
  EXPECT_EQ(again.files, 2);
  EXPECT_EQ(again.bytes, 6);
  EXPECT_EQ(db.jobs().size(), 1u);
}

TEST_F(ArchiveJobPrepareTest, TheDefaultPlaceFollowsTheDesktopsPicturesFolder) {
  zuntest::ScopedEnv home("HOME", (dir / "casa").string());
  zuntest::ScopedEnv config("XDG_CONFIG_HOME", (dir / "casa" / ".config").string());
  jobRunnerWrite(dir / "casa" / ".config" / "user-dirs.dirs",
                 "# escrito por xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                 "XDG_PICTURES_DIR=\"$HOME/Imágenes\"\n");
  jobRunnerWrite(dir / "casa" / "Imágenes" / "2024" / "Boda" / "a.CR3", "a");
  jobRunnerWrite(dir / "casa" / "Pictures" / "2024" / "Viaje" / "a.CR3", "a");
  EXPECT_EQ(ArchiveJobRunner::prepare((dir / "casa/Imágenes/2024/Boda").string(), std::nullopt, db)
                .relPath,
            "2024/Boda");
  EXPECT_EQ(ArchiveJobRunner::prepare((dir / "casa/Pictures/2024/Viaje").string(), std::nullopt, db)
                .relPath,
            "Sueltos/Viaje");
}

TEST_F(ArchiveJobPrepareTest, APlainFolderBecomesACarpetaFoundAgainByItsPath) {
  zuntest::ScopedEnv noDisks("ZUN_DISCOS", (dir / "ninguno").string());
  fs::create_directories(dir / "destino" / "uno");
  fs::create_directories(dir / "destino" / "dos");
  EXPECT_FALSE(ArchiveJobRunner::existingVolume((dir / "destino/uno").string(), db));

  const ArchiveVolume uno = ArchiveJobRunner::volume((dir / "destino/uno/").string(), db);
  EXPECT_GT(uno.id, 0);
  EXPECT_EQ(uno.source, "carpeta");
  EXPECT_EQ(uno.name, "uno");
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
  EXPECT_FALSE(ArchiveJobRunner::existingVolume((dir / "destino/tres").string(), db));
}

TEST_F(ArchiveJobPrepareTest, ATestDiskBecomesADiscoFoundAgainByItsUuid) {
  const fs::path discos = dir / "discos";
  zuntest::ScopedEnv disks("ZUN_DISCOS", discos.string());
  jobRunnerWrite(discos / "A" / ".disco", R"({"uuid": "1111-AAAA", "label": "Archivo A"})");
  const ArchiveVolume a = ArchiveJobRunner::volume((discos / "A").string(), db);
  EXPECT_EQ(a.source, "disco");
  EXPECT_EQ(a.name, "Archivo A");
  EXPECT_EQ(a.uuid, "1111-AAAA");

  // Plugged in again under another folder name, it is the same disk.
  fs::rename(discos / "A", discos / "A2");
  const auto again = ArchiveJobRunner::existingVolume((discos / "A2").string(), db);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, a.id);
}

}  // namespace
