// Verifying a job's copies again, also once its folder left the computer: every plugged-in
// disk read back against the archive's digests and the disk's own manifest.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using State = ArchiveJobRunner::DiskCheck::State;

namespace {

class ArchiveVerifyTest : public ::testing::Test {
 protected:
  zuntest::TempDir tmp;
  zuntest::TestDisks disks;
  const fs::path source = tmp / "compu" / "2024" / "05" / "Boda";
  zuntest::ScopedEnv data{"XDG_DATA_HOME", (tmp / "datos").string()};
  std::unique_ptr<ArchiveDB> db;
  std::string a, b;
  ArchiveJob job;

  // A job of three files on disks A and B, freed.
  void SetUp() override {
    db = std::make_unique<ArchiveDB>(tmp / "archivo.sqlite");
    for (int i = 1; i <= 3; ++i) {
      zuntest::writeText(source / ("IMG_" + std::to_string(i) + ".CR3"),
                         std::string(size_t(1000 * i), char('0' + i)));
    }
    a = disks.addDisk("A", "AAAA-1111", "A").string();
    b = disks.addDisk("B", "BBBB-2222", "B").string();
    job = ArchiveJobRunner::prepare(source.string(), std::nullopt, *db);
    ArchiveJobRunner::copy(job, a, *db, false);
    ArchiveJobRunner::copy(job, b, *db, false);
    ASSERT_TRUE(ArchiveJobRunner::free(job, *db));
    job = *db->job(job.id);
  }

  int64_t volumeOf(const std::string& mount) {
    const auto v = ArchiveJobRunner::existingVolume(mount, *db);
    if (!v) {
      ADD_FAILURE() << "no volume at " << mount;
      return -1;
    }
    return v->id;
  }
  std::optional<ArchiveJob::Copy> copyOn(const std::string& mount) {
    return copyOnVolume(volumeOf(mount));
  }
  std::optional<ArchiveJob::Copy> copyOnVolume(int64_t volume) {
    const ArchiveJob now = *db->job(job.id);
    for (const ArchiveJob::Copy& c : now.copies) {
      if (c.volumeId == volume) return c;
    }
    return std::nullopt;
  }
};

TEST_F(ArchiveVerifyTest, AFreedJobIsReadAgainAndRotIsSaidAsSuch) {
  const double before = *db->lastVerified(job.id, volumeOf(a));
  zuntest::flipByte(fs::path(b) / job.relPath / "IMG_2.CR3", 500);
  std::vector<ArchiveJobRunner::Progress> reports;
  const auto result =
      ArchiveJobRunner::verify(job, *db, [&](const auto& p) { reports.push_back(p); });
  ASSERT_EQ(result.disks.size(), 2u);

  const auto& onA = result.disks[0];
  EXPECT_EQ(onA.volume, "A");
  EXPECT_EQ(onA.state, State::verified);
  EXPECT_EQ(onA.matched, 3);
  EXPECT_TRUE(onA.manifest);
  EXPECT_EQ(onA.message, "A: 3 archivos verificados, todos coinciden.");
  EXPECT_GE(*db->lastVerified(job.id, volumeOf(a)), before);
  EXPECT_TRUE(copyOn(a)->verifiedAt);

  const auto& onB = result.disks[1];
  EXPECT_EQ(onB.state, State::damaged);
  EXPECT_EQ(onB.matched, 2);
  EXPECT_EQ(onB.differ, std::vector<std::string>{"IMG_2.CR3"});
  EXPECT_EQ(onB.message,
            "1 archivo no coincide en B (IMG_2.CR3): esa copia ya no cuenta como verificada.");
  EXPECT_EQ(db->verifiedFiles(job.id, volumeOf(b)).size(), 2u);
  EXPECT_FALSE(copyOn(b)->verifiedAt);
  EXPECT_FALSE(db->lastVerified(job.id, volumeOf(b)));
  EXPECT_EQ(result.summary(), onA.message + " · " + onB.message);

  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().volume, "B");
  EXPECT_EQ(reports.back().readback, "directo");
}

// Without both disks, the one plugged in is verified and the other is said to be away; a
// disk of the same name that is not it is never read for it.
TEST_F(ArchiveVerifyTest, WithOneDiskAwayTheOtherIsVerifiedAndTheAbsenceSaid) {
  // Known before it goes: once away, B's mount path leads to another disk of its name.
  const int64_t onB = volumeOf(b);
  disks.unplug("B");
  disks.addDisk("B2", "CCCC-3333", "B");
  const auto result = ArchiveJobRunner::verify(job, *db);
  ASSERT_EQ(result.disks.size(), 2u);
  EXPECT_EQ(result.disks[0].state, State::verified);
  EXPECT_EQ(result.disks[1].state, State::absent);
  EXPECT_EQ(result.disks[1].message, "B no está enchufado: no se verificó.");
  EXPECT_EQ(result.disks[1].volumeId, onB);
  EXPECT_EQ(db->verifiedFiles(job.id, result.disks[1].volumeId).size(), 3u);
  const auto copy = copyOnVolume(onB);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->verifiedAt);
}

// A file gone, or a manifest gone, is damage on that disk; a stop or an unplug is a cut that
// changes nothing of what was not read.
TEST_F(ArchiveVerifyTest, WhatIsMissingIsDamageAndACutIsNot) {
  fs::remove(fs::path(a) / job.relPath / "IMG_3.CR3");
  fs::remove(fs::path(b) / "_manifiestos" / "2024 · 05 · Boda.sha256");
  auto result = ArchiveJobRunner::verify(job, *db);
  EXPECT_EQ(result.disks[0].state, State::damaged);
  EXPECT_EQ(result.disks[0].missing, std::vector<std::string>{"IMG_3.CR3"});
  EXPECT_EQ(result.disks[0].message,
            "Falta 1 archivo en A (IMG_3.CR3): esa copia ya no cuenta como verificada.");
  EXPECT_EQ(result.disks[1].state, State::damaged);
  EXPECT_FALSE(result.disks[1].manifest);
  EXPECT_EQ(result.disks[1].matched, 3);
  EXPECT_EQ(result.disks[1].message, "El manifiesto de B falta o no coincide con lo archivado.");

  // Unplugged after its first file: the rest keep their verification.
  const size_t before = db->verifiedFiles(job.id, volumeOf(b)).size();
  bool pulled = false;
  result = ArchiveJobRunner::verify(job, *db, [&](const ArchiveJobRunner::Progress& p) {
    if (p.volume == "B" && p.doneFiles == 1 && !pulled) {
      disks.unplug("B");
      pulled = true;
    }
  });
  ASSERT_TRUE(pulled);
  EXPECT_EQ(result.disks[1].state, State::interrupted);
  EXPECT_EQ(result.disks[1].message,
            "Se cortó la verificación de B: se leyeron 1 de 3 archivos; los demás quedan como "
            "estaban.");
  disks.plugBack("B");
  EXPECT_EQ(db->verifiedFiles(job.id, volumeOf(b)).size(), before);

  std::atomic<bool> stop = true;
  result = ArchiveJobRunner::verify(job, *db, {}, &stop);
  for (const auto& d : result.disks) EXPECT_EQ(d.state, State::interrupted) << d.volume;
}

// A copy that was never finished is incomplete, not damaged: what is there matches, the rest
// was never copied.
TEST_F(ArchiveVerifyTest, AnUnfinishedCopyIsIncompleteNotDamaged) {
  const fs::path viaje = tmp / "compu" / "Viaje";
  for (int i = 1; i <= 3; ++i) {
    zuntest::writeText(viaje / ("IMG_" + std::to_string(i) + ".CR3"), std::string(500, 'v'));
  }
  const ArchiveJob other = ArchiveJobRunner::prepare(viaje.string(), std::nullopt, *db);
  ArchiveJobRunner::copy(other, a, *db, false);
  std::atomic<bool> stop = false;
  ArchiveJobRunner::copy(
      other, b, *db, false,
      [&](const ArchiveJobRunner::Progress& p) {
        if (p.file == "IMG_2.CR3") stop = true;
      },
      &stop);
  const auto result = ArchiveJobRunner::verify(other, *db);
  ASSERT_EQ(result.disks.size(), 2u);
  EXPECT_EQ(result.disks[0].state, State::verified);
  EXPECT_EQ(result.disks[1].state, State::incomplete);
  EXPECT_EQ(result.disks[1].matched, 1);
  EXPECT_EQ(result.disks[1].pending, 2);
  EXPECT_EQ(result.disks[1].message,
            "B: 1 de 3 archivos verificados, todos coinciden; quedan 2 por copiar.");
}

// A job still on the computer whose copy on one disk a verification found not whole is not
// freed, and the refusal names that disk and the file: only what was done to the disk varies.
TEST_F(ArchiveVerifyTest, FreeingAfterAVerificationFoundACopyNotWholeNamesTheCopyAndTheFile) {
  struct Case {
    const char* folder;
    bool onA;  // else on B
    const char* file;
    bool removed;  // else one byte rotted
  };
  const Case cases[] = {{"Viaje", false, "IMG_2.CR3", false}, {"Playa", true, "IMG_3.CR3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = tmp / "compu" / c.folder;
    for (int i = 1; i <= 3; ++i) {
      zuntest::writeText(folder / ("IMG_" + std::to_string(i) + ".CR3"), std::string(700, 'p'));
    }
    const ArchiveJob other = ArchiveJobRunner::prepare(folder.string(), std::nullopt, *db);
    ArchiveJobRunner::copy(other, a, *db, false);
    ArchiveJobRunner::copy(other, b, *db, false);
    const fs::path onDisk = fs::path(c.onA ? a : b) / other.relPath / c.file;
    if (c.removed) {
      fs::remove(onDisk);
    } else {
      zuntest::flipByte(onDisk, 300);
    }
    ArchiveJobRunner::verify(other, *db);
    try {
      ArchiveJobRunner::free(other, *db);
      ADD_FAILURE() << "freed";
    } catch (const ArchiveJobRunner::Failure& f) {
      EXPECT_TRUE(std::holds_alternative<ArchiveJobRunner::Failure::NotTwoCopies>(f.value));
      EXPECT_EQ(std::string(f.what()),
                std::string("Para liberar la compu hacen falta las dos copias completas y "
                            "verificadas, y la de ") +
                    (c.onA ? "A" : "B") + " no lo está: " + c.file +
                    " no está verificado (no coincidió al volver a leerlo, falta o no se copió).");
    }
    EXPECT_TRUE(fs::exists(folder / c.file));
  }
}

}  // namespace
