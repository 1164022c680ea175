// Whose a place on an archive disk is: a copy writes only where everything it would replace is
// its own. The photographer's own folder at the job's place, another archive file's copies and
// manifest there, are never written over; the job's own earlier run there is gone on from. And
// the archive's marks: a disk is the archive's before the first file lands, and an archive file
// emptied or damaged while the archive's disks are plugged in is not made a new archive.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ArchiveFailureOf.h"
#include "StoreConnection.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveGuard.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveScanner.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// A folder of the computer, "…/2026/12/17_Boda", that goes to 2026/12/17_Boda on the disks, an
// archive, and the test disks A and C.
struct PlaceRig {
  zuntest::TempDir tmp;
  fs::path source = tmp / "compu" / "2026" / "12" / "17_Boda";
  zuntest::TestDisks disks;
  zuntest::ScopedEnv data{"XDG_DATA_HOME", (tmp / "datos").string()};
  std::unique_ptr<ArchiveDB> db = std::make_unique<ArchiveDB>(tmp / "archivo.sqlite");
  std::string a = disks.addDisk("A", "AAAA-1111", "ARCHIVO A").string();
  std::string c = disks.addDisk("C", "CCCC-3333", "TRABAJO C").string();
  fs::path place = fs::path(c) / "2026" / "12" / "17_Boda";

  PlaceRig() {
    zuntest::writeText(source / "IMG_0001.CR2", std::string(3000, '1'));
    zuntest::writeText(source / "IMG_0002.CR2", std::string(4000, '2'));
    zuntest::writeText(source / "sub" / "IMG_0003.JPG", std::string(5000, '3'));
  }
  ArchiveJob prepare() { return ArchiveJobRunner::prepare(source.string(), std::nullopt, *db); }
  // A copy to C stopped as it reaches the last file: a copy cut short there, with the files
  // before it written and verified.
  void cutCopy() {
    std::atomic<bool> stop = false;
    const ArchiveJob job = prepare();
    ArchiveJobRunner::copy(
        job, c, *db, false,
        [&](const ArchiveJobRunner::Progress& p) {
          if (p.file == "sub/IMG_0003.JPG") stop = true;
        },
        &stop);
    const auto v = ArchiveJobRunner::existingVolume(c, *db);
    ASSERT_TRUE(v);
    ASSERT_EQ(db->verifiedFiles(job.id, v->id),
              (std::set<std::string>{"IMG_0001.CR2", "IMG_0002.CR2"}));
  }
  // sha256sum's answer for the job's manifest on C, run in the disk's root as its paths ask.
  int sha256sum() const {
    return std::atoi(zuntest::commandOutput("cd '" + c +
                                            "' && sha256sum --quiet -c '_manifiestos/2026 · 12 · "
                                            "17_Boda.sha256' >/dev/null 2>&1; echo $?")
                         .c_str());
  }
};

// Everything under `root`: each file with its bytes, each folder ending in "/", each link with
// where it leads.
std::map<std::string, std::string> placeTestTree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = zuntest::readText(it->path());
    }
  }
  return out;
}

// A manifest of another copy at the place `rel`, as a copy writes it.
void placeTestManifest(const std::string& disk, const std::string& name, const std::string& head,
                       const std::string& lines) {
  zuntest::writeText(fs::path(disk) / "_manifiestos" / name, head + "\n" + lines);
}

const std::string kOtherSha(64, 'e');

}  // namespace

// What a disk may hold at a job's place before the job's first copy to it, and whether the copy
// takes the place: only where nothing it did not write would be replaced. A place that is taken
// leaves the disk as it was, says why naming what is there, and offers the next free place.
TEST(ArchivePlaces, ACopyWritesOnlyWhereNothingItDidNotWriteIsThere) {
  struct Case {
    const char* what;
    std::function<void(PlaceRig&)> before;
    bool taken;
    std::string says;      // in the refusal
    std::string proposal;  // the free place it offers
  };
  const std::vector<Case> cases = {
      {"the photographer's own photo at the place",
       [](PlaceRig& r) { zuntest::writeText(r.place / "IMG_0001.CR2", "la única foto"); }, true,
       "(2026/12/17_Boda/IMG_0001.CR2)", "2026/12/17_Boda-2"},
      {"a photo of the job's own name and size that the job never wrote",
       [](PlaceRig& r) { zuntest::writeText(r.place / "IMG_0001.CR2", std::string(3000, 'x')); },
       true, "(2026/12/17_Boda/IMG_0001.CR2)", "2026/12/17_Boda-2"},
      {"a file the job does not have, deep in the place",
       [](PlaceRig& r) { zuntest::writeText(r.place / "sub" / "otra" / "notas.txt", "mías"); },
       true, "(2026/12/17_Boda/sub/otra/notas.txt)", "2026/12/17_Boda-2"},
      {"a link where the place's folder goes",
       [](PlaceRig& r) {
         fs::create_directories(r.place.parent_path());
         fs::create_directories(r.tmp / "otra");
         fs::create_directory_symlink(r.tmp / "otra", r.place);
       },
       true, "(2026/12/17_Boda)", "2026/12/17_Boda-2"},
      {"a file where a folder of the place goes",
       [](PlaceRig& r) { zuntest::writeText(fs::path(r.c) / "2026" / "12", "un archivo"); }, true,
       "(2026/12)", ""},
      {"another archive's manifest naming the place, its copy gone",
       [](PlaceRig& r) {
         placeTestManifest(r.c, "2026 · 12 · 17_Boda.sha256",
                           "# Zunvera · 17_Boda · 2026/12/17_Boda · 1 archivos · "
                           "2025-06-01T10:00:00Z",
                           kOtherSha + "  2026/12/17_Boda/IMG_9.CR2\n");
       },
       true, "manifiesto «2026 · 12 · 17_Boda.sha256»", "2026/12/17_Boda-2"},
      {"another archive's manifest of a place around it",
       [](PlaceRig& r) {
         placeTestManifest(r.c, "2026 · 12.sha256",
                           "# Zunvera · 12 · 2026/12 · 1 archivos · 2025-06-01T10:00:00Z",
                           kOtherSha + "  2026/12/IMG_9.CR2\n");
       },
       true, "manifiesto «2026 · 12.sha256»", ""},
      {"a manifest of the place without the program's first line",
       [](PlaceRig& r) {
         placeTestManifest(r.c, "2026 · 12 · 17_Boda.sha256", "",
                           kOtherSha + "  2026/12/17_Boda/IMG_9.CR2\n");
       },
       true, "manifiesto «2026 · 12 · 17_Boda.sha256»", "2026/12/17_Boda-2"},
      {"another archive file's finished copy of a folder of the same name",
       [](PlaceRig& r) {
         const fs::path other = r.tmp / "otra" / "2026" / "12" / "17_Boda";
         zuntest::writeText(other / "IMG_0001.CR2", std::string(3000, 'o'));
         ArchiveDB second(r.tmp / "archivo-perdido.sqlite");
         const ArchiveJob job = ArchiveJobRunner::prepare(other.string(), std::nullopt, second);
         ArchiveJobRunner::copy(job, r.c, second, false);
       },
       true, "manifiesto «2026 · 12 · 17_Boda.sha256»", "2026/12/17_Boda-2"},
      {"an empty folder named as one of the job's files",
       [](PlaceRig& r) { fs::create_directories(r.place / "IMG_0001.CR2"); }, true,
       "ya tiene una carpeta donde va un archivo del trabajo (2026/12/17_Boda/IMG_0001.CR2)",
       "2026/12/17_Boda-2"},
      {"folders named as the job's files, in another letter case, deep in the place",
       [](PlaceRig& r) {
         fs::create_directories(r.place / "img_0002.cr2");
         fs::create_directories(r.place / "sub" / "IMG_0003.JPG" / "vacía");
       },
       true,
       "ya tiene carpetas donde van archivos del trabajo (2026/12/17_Boda/img_0002.cr2, "
       "2026/12/17_Boda/sub/IMG_0003.JPG)",
       "2026/12/17_Boda-2"},
      {"nothing", [](PlaceRig&) {}, false, "", ""},
      {"empty folders at the place",
       [](PlaceRig& r) { fs::create_directories(r.place / "sub" / "vacía"); }, false, "", ""},
      {"a dead copy's temporary files only",
       [](PlaceRig& r) {
         zuntest::writeText(r.place / "sub" / ".zun-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.zunpart",
                            "a medias");
       },
       false, "", ""},
      {"another place's copy and manifest beside it, of a name that starts the same",
       [](PlaceRig& r) {
         const fs::path beside = fs::path(r.c) / "2026" / "12" / "17_Boda de Ana";
         zuntest::writeText(beside / "IMG_9.CR2", "la de Ana");
         placeTestManifest(r.c, "2026 · 12 · 17_Boda de Ana.sha256",
                           "# Zunvera · 17_Boda de Ana · 2026/12/17_Boda de Ana · 1 archivos · "
                           "2025-06-01T10:00:00Z",
                           kOtherSha + "  2026/12/17_Boda de Ana/IMG_9.CR2\n");
       },
       false, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PlaceRig r;
    k.before(r);
    const auto onDisk = placeTestTree(r.c);
    const ArchiveJob job = r.prepare();
    ASSERT_EQ(job.relPath, "2026/12/17_Boda");
    ArchiveJobRunner::copy(job, r.a, *r.db, false);  // a disk where the place is free
    if (k.taken) {
      const auto taken = zuntest::archiveFailureOf<ArchiveJobRunner::Failure::PlaceTaken>(
          [&] { ArchiveJobRunner::copy(job, r.c, *r.db, false); });
      if (!taken) continue;
      const std::string said = ArchiveJobRunner::Failure(*taken).description;
      EXPECT_EQ(said.rfind("En TRABAJO C, «2026/12/17_Boda» ", 0), 0u) << said;
      EXPECT_NE(said.find(k.says), std::string::npos) << said;
      EXPECT_EQ(taken->proposal, k.proposal) << said;
      // Nothing written there, not even the mark of an archive disk.
      EXPECT_EQ(placeTestTree(r.c), onDisk);
      continue;
    }
    ArchiveJobRunner::copy(job, r.c, *r.db, false);
    EXPECT_EQ(r.sha256sum(), 0);
    const auto after = placeTestTree(r.c);
    for (const auto& [rel, bytes] : onDisk) {
      if (rel.find(".zunpart") != std::string::npos) continue;
      EXPECT_EQ(after.count(rel) ? after.at(rel) : "(gone)", bytes) << rel;
    }
    EXPECT_FALSE(
        after.count("2026/12/17_Boda/sub/.zun-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.zunpart"));
  }
}

// The place is judged as the copy starts; what someone puts there while it runs (the
// photographer, a second copy with another archive file) is not written over either: the copy
// refuses naming the place, and the newcomer stays as it came.
TEST(ArchivePlaces, WhatComesToThePlaceDuringACopyIsKept) {
  struct Case {
    const char* what;
    std::string rel;  // on the disk
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a photo where the copy writes", "2026/12/17_Boda/sub/IMG_0003.JPG", "la mía"},
      {"another archive's manifest of the place", "_manifiestos/2026 · 12 · 17_Boda.sha256",
       "# Zunvera · 17_Boda · 2026/12/17_Boda · 1 archivos · 2025-06-01T10:00:00Z\n" + kOtherSha +
           "  2026/12/17_Boda/IMG_9.CR2\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PlaceRig r;
    const fs::path dropped = fs::path(r.c) / k.rel;
    bool done = false;
    const auto taken = zuntest::archiveFailureOf<ArchiveJobRunner::Failure::PlaceTaken>([&] {
      ArchiveJobRunner::copy(r.prepare(), r.c, *r.db, false,
                             [&](const ArchiveJobRunner::Progress& p) {
                               if (done || p.file.empty()) return;
                               zuntest::writeText(dropped, k.bytes);
                               done = true;
                             });
    });
    ASSERT_TRUE(done);
    ASSERT_TRUE(taken);
    const std::string said = ArchiveJobRunner::Failure(*taken).description;
    EXPECT_EQ(said.rfind("En TRABAJO C, «2026/12/17_Boda» ", 0), 0u) << said;
    EXPECT_EQ(zuntest::readText(dropped), k.bytes);
  }
}

// The job's own earlier runs on the disk: what they wrote is the job's to write again, whatever
// the job's folder has become since; what anyone else put where the copy writes is not, and
// what was put beside its files stays as it is.
TEST(ArchivePlaces, ACopyGoesOnFromWhatItsOwnEarlierRunsWroteThere) {
  struct Case {
    const char* what;
    std::function<void(PlaceRig&)> before;
    bool taken;
  };
  const auto finished = [](PlaceRig& r) { ArchiveJobRunner::copy(r.prepare(), r.c, *r.db, false); };
  const std::vector<Case> cases = {
      {"a copy cut after its first file", [](PlaceRig& r) { r.cutCopy(); }, false},
      {"a cut copy whose folder then changed a file it wrote",
       [](PlaceRig& r) {
         r.cutCopy();
         zuntest::writeText(r.source / "IMG_0002.CR2", std::string(4100, 'n'));
       },
       false},
      {"a cut copy whose folder then lost a file it wrote",
       [](PlaceRig& r) {
         r.cutCopy();
         fs::remove(r.source / "IMG_0001.CR2");
       },
       false},
      {"a finished copy whose folder then changed a file and got another",
       [&](PlaceRig& r) {
         finished(r);
         zuntest::writeText(r.source / "IMG_0002.CR2", std::string(4500, 'n'));
         zuntest::writeText(r.source / "IMG_0004.CR2", std::string(6000, '4'));
       },
       false},
      {"a finished copy, made before the archive kept what copies wrote, whose folder changed",
       [&](PlaceRig& r) {
         finished(r);
         zuntest::StoreConnection raw(r.tmp / "archivo.sqlite", SQLITE_OPEN_READWRITE);
         raw.exec("DELETE FROM job_written");
         zuntest::writeText(r.source / "sub" / "IMG_0003.JPG", std::string(5100, 'n'));
       },
       false},
      {"a cut copy, then a file of the photographer's put beside its files",
       [](PlaceRig& r) {
         r.cutCopy();
         zuntest::writeText(r.place / "notas.txt", "mías");
       },
       false},
      {"a cut copy, then a photo of the photographer's where the copy writes next",
       [](PlaceRig& r) {
         r.cutCopy();
         zuntest::writeText(r.place / "sub" / "IMG_0003.JPG", "la mía");
       },
       true},
      {"a cut copy, then an empty folder where the copy writes next",
       [](PlaceRig& r) {
         r.cutCopy();
         fs::create_directories(r.place / "sub" / "IMG_0003.JPG");
       },
       true},
      {"a cut copy, then a photo of the photographer's where the copy writes next, in other case",
       [](PlaceRig& r) {
         r.cutCopy();
         zuntest::writeText(r.place / "sub" / "img_0003.jpg", "la mía");
       },
       true},
      {"a copy cut after its manifest, before the archive recorded the run",
       [&](PlaceRig& r) {
         finished(r);
         // As the run's start left the record: its end never came.
         zuntest::StoreConnection raw(r.tmp / "archivo.sqlite", SQLITE_OPEN_READWRITE);
         raw.exec("UPDATE job_copies SET copied_at=copied_at-600, verified_at=NULL");
       },
       false},
      {"a finished copy, whose manifest another archive then wrote over",
       [&](PlaceRig& r) {
         finished(r);
         placeTestManifest(r.c, "2026 · 12 · 17_Boda.sha256",
                           "# Zunvera · 17_Boda · 2026/12/17_Boda · 3 archivos · "
                           "2099-01-01T00:00:00Z",
                           kOtherSha + "  2026/12/17_Boda/IMG_0001.CR2\n");
       },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PlaceRig r;
    k.before(r);
    const auto onDisk = placeTestTree(r.c);
    const ArchiveJob job = r.prepare();
    if (k.taken) {
      EXPECT_TRUE(zuntest::archiveFailureOf<ArchiveJobRunner::Failure::PlaceTaken>(
          [&] { ArchiveJobRunner::copy(job, r.c, *r.db, false); }));
      EXPECT_EQ(placeTestTree(r.c), onDisk);
      continue;
    }
    ArchiveJobRunner::copy(job, r.c, *r.db, false);
    EXPECT_EQ(r.sha256sum(), 0);
    const auto copied = r.db->job(job.id);
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->verifiedCopies().size(), 1u);
    for (const ArchiveJob::File& f : ArchiveJobRunner::files(r.source.string())) {
      EXPECT_EQ(zuntest::readText(r.place / f.rel), zuntest::readText(r.source / f.rel)) << f.rel;
    }
    if (onDisk.count("2026/12/17_Boda/notas.txt")) {
      EXPECT_EQ(zuntest::readText(r.place / "notas.txt"), "mías");
    }
  }
}

// A catalogued folder of the computer given as a destination: the photographer's photos there,
// archived nowhere, are never replaced by a job of the same place.
TEST(ArchivePlaces, ACataloguedPicturesFolderAsADestinationKeepsItsUnarchivedPhotos) {
  PlaceRig r;
  const fs::path pictures = r.tmp / "home" / "Pictures";
  const fs::path theirs = pictures / "2026" / "12" / "17_Boda" / "IMG_0001.CR2";
  zuntest::writeText(theirs, "sin archivar");
  ArchiveScanner::run(pictures.string(), std::nullopt, std::nullopt, *r.db);
  const auto onDisk = placeTestTree(pictures);
  const auto taken = zuntest::archiveFailureOf<ArchiveJobRunner::Failure::PlaceTaken>(
      [&] { ArchiveJobRunner::copy(r.prepare(), pictures.string(), *r.db, false); });
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->proposal, "2026/12/17_Boda-2");
  EXPECT_EQ(placeTestTree(pictures), onDisk);
}

// A job whose first copies were all refused (the photographer's own photo at its place on
// every disk) has no copy anywhere, and so no place yet: asked for another place it goes there,
// asked for none it tries its first again and is offered a free one as a new job is, and
// meanwhile its first place holds nothing against another folder. With a copy on one disk its
// place is fixed. Nothing said tells the photographer to take their photo off a disk, and every
// disk keeps it.
TEST(ArchivePlaces, AJobRefusedOnEveryDiskHasNoPlaceYet) {
  struct Case {
    const char* what;
    bool ownOnA;  // else A is free, and the first copy lands there
    std::optional<std::string> asked;
    std::string place;  // the job's place after it is asked for `asked`
    bool lands;         // on the disks that refused it first
  };
  const std::vector<Case> cases = {
      {"the place offered", true, "2026/12/17_Boda-2", "2026/12/17_Boda-2", true},
      {"another place typed", true, "Sueltos/Boda", "Sueltos/Boda", true},
      {"none asked", true, std::nullopt, "2026/12/17_Boda", false},
      {"the place offered, with a copy on A", false, "2026/12/17_Boda-2", "2026/12/17_Boda",
       false},
  };
  using PlaceTaken = ArchiveJobRunner::Failure::PlaceTaken;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PlaceRig r;
    std::vector<std::string> refusing = {r.c};
    if (k.ownOnA) refusing.push_back(r.a);
    for (const std::string& disk : refusing) {
      zuntest::writeText(fs::path(disk) / "2026" / "12" / "17_Boda" / "PROPIA.jpg", "la propia");
    }
    const ArchiveJob first = r.prepare();
    if (!k.ownOnA) ArchiveJobRunner::copy(first, r.a, *r.db, false);
    for (const std::string& disk : refusing) {
      const auto taken = zuntest::archiveFailureOf<PlaceTaken>(
          [&] { ArchiveJobRunner::copy(*r.db->job(first.id), disk, *r.db, false); });
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->fixed, !k.ownOnA);
      EXPECT_EQ(taken->proposal, k.ownOnA ? "2026/12/17_Boda-2" : "");
    }
    const fs::path other = r.tmp / "otra" / "2026" / "12" / "17_Boda";
    zuntest::writeText(other / "IMG_9.CR2", "otra boda");
    EXPECT_EQ(ArchiveJobRunner::placeHolder("2026/12/17_Boda", other.string(), *r.db).has_value(),
              !k.ownOnA);

    const ArchiveJob again = ArchiveJobRunner::prepare(r.source.string(), k.asked, *r.db);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.relPath, k.place);
    for (const std::string& disk : refusing) {
      SCOPED_TRACE(disk);
      if (k.lands) {
        ArchiveJobRunner::copy(again, disk, *r.db, false);
        EXPECT_EQ(zuntest::readText(fs::path(disk) / k.place / "sub" / "IMG_0003.JPG"),
                  zuntest::readText(r.source / "sub" / "IMG_0003.JPG"));
      } else {
        const auto taken = zuntest::archiveFailureOf<PlaceTaken>(
            [&] { ArchiveJobRunner::copy(again, disk, *r.db, false); });
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->fixed, !k.ownOnA);
        const std::string said = ArchiveJobRunner::Failure(*taken).description;
        EXPECT_EQ(said.find("sacá"), std::string::npos) << said;
        EXPECT_NE(said.find(k.ownOnA ? "Usá otro lugar, por ejemplo «2026/12/17_Boda-2»."
                                     : "y no se puede cambiar: archivalo en otro disco."),
                  std::string::npos)
            << said;
      }
      EXPECT_EQ(zuntest::readText(fs::path(disk) / "2026" / "12" / "17_Boda" / "PROPIA.jpg"),
                "la propia");
    }
  }
}

// A copy cut before its manifest still leaves a disk that says it is the archive's, whether or
// not the archive can be read: the folder of manifests is made before the first file lands.
TEST(ArchivePlaces, ADiskIsMarkedTheArchivesBeforeItsFirstFileLands) {
  PlaceRig r;
  r.cutCopy();
  ASSERT_TRUE(fs::exists(r.place / "IMG_0001.CR2"));
  ASSERT_FALSE(fs::exists(r.place / "sub" / "IMG_0003.JPG"));
  ASSERT_FALSE(fs::exists(fs::path(r.c) / "_manifiestos" / "2026 · 12 · 17_Boda.sha256"));
  EXPECT_TRUE(fs::is_directory(fs::path(r.c) / "_manifiestos"));
  const ArchiveGuard::Answer without =
      ArchiveGuard::at((r.place / "IMG_0001.CR2").string(), nullptr, {{}, "no se pudo abrir"});
  EXPECT_EQ(without.kind, ArchiveGuard::Answer::Kind::on);
  EXPECT_EQ(without.disk, "TRABAJO C");
  // A disk a copy refuses gets no mark.
  zuntest::writeText(fs::path(r.a) / "2026" / "12" / "17_Boda" / "propia.jpg", "mía");
  EXPECT_TRUE(zuntest::archiveFailureOf<ArchiveJobRunner::Failure::PlaceTaken>(
      [&] { ArchiveJobRunner::copy(r.prepare(), r.a, *r.db, false); }));
  EXPECT_FALSE(fs::exists(fs::path(r.a) / "_manifiestos"));
}

// An archive file that exists without the archive's tables (emptied to zero bytes) opens as a
// new archive only while no disk of the archive is plugged in; with one, it cannot be read, and
// it is left as it is. One that lacks only some of them (a table renamed) is damaged, disks or
// not. A first start and an older archive of ours open.
TEST(ArchivePlaces, AnArchiveFileWithoutItsTablesIsUnreadableWhileArchiveDisksArePlugged) {
  const auto older = [](const fs::path& file) {
    {
      ArchiveDB db(file);
      db.registerJob("Boda", "/home/ana/Boda", "2024/Boda", {{"a.cr3", 10, 1000, {}}});
    }
    zuntest::StoreConnection raw(file, SQLITE_OPEN_READWRITE);
    raw.exec("DROP TABLE job_written; DROP TABLE job_file_damage;");
  };
  const auto renamed = [](const fs::path& file) {
    { ArchiveDB db(file); }
    zuntest::StoreConnection raw(file, SQLITE_OPEN_READWRITE);
    raw.exec("ALTER TABLE job_copies RENAME TO job_copies_viejo;");
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> file;
    bool archiveDisk;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"no file: a first start", [](const fs::path&) {}, true, true},
      {"zero bytes, no archive disk plugged", [](const fs::path& f) { zuntest::writeText(f, ""); },
       false, true},
      {"zero bytes, an archive disk plugged", [](const fs::path& f) { zuntest::writeText(f, ""); },
       true, false},
      {"its copies' table renamed, an archive disk plugged", renamed, true, false},
      {"its copies' table renamed, no archive disk plugged", renamed, false, false},
      {"an older archive of ours, an archive disk plugged", older, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    zuntest::TempDir tmp;
    zuntest::TestDisks disks;
    const fs::path plain = disks.addDisk("PLANO", "PPPP-0000");
    zuntest::writeText(plain / "fotos" / "x.jpg", "x");
    if (k.archiveDisk) {
      const fs::path a = disks.addDisk("A", "AAAA-1111", "ARCHIVO A");
      zuntest::writeText(a / "_manifiestos" / "2024 · Boda.sha256", "# Zunvera · Boda\n");
    }
    const fs::path file = tmp / "archivo.sqlite";
    k.file(file);
    const auto before = placeTestTree(tmp.path());
    try {
      ArchiveDB db(file);
      EXPECT_TRUE(k.opens) << "opened";
      db.volumes();
      db.archiveDisks();
    } catch (const ArchiveError& e) {
      EXPECT_FALSE(k.opens) << e.what();
      const std::string said = e.what();
      EXPECT_EQ(said.rfind("No se puede leer el archivo «" + file.string() + "»: le falta", 0), 0u)
          << said;
      if (k.archiveDisk) {
        EXPECT_NE(said.find("(ARCHIVO A)"), std::string::npos) << said;
      }
      EXPECT_EQ(placeTestTree(tmp.path()), before);
    }
  }
}
