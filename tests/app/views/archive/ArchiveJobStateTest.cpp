// What the archive window says of a job's copies once one of them is not whole (the job's mark
// in the column and the detail, the session opened on that copy, the refusal to free, the
// program's log), the disks' free space read again, the job sheet's one-copy warning, a search
// the archive refuses, jobs of one name, and the keyboard after leaving the archive.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppEventFilter.h"
#include "ArchiveRootRig.h"
#include "MainWindow.h"
#include "StoreConnection.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "support/Log.h"
#include "theme/ZV.h"
#include "views/ContentView.h"
#include "views/archive/ArchiveDetail.h"
#include "views/archive/ArchiveDisks.h"
#include "views/archive/ArchiveSearchBar.h"
#include "views/archive/ArchiveView.h"

using namespace zuntest;
using archiveroot::Rig;
using ZunCore::ArchiveJob;
using ZunCore::ArchiveVolume;
using Mark = ArchiveModel::JobMark;
namespace fs = std::filesystem;

namespace {

void statePhoto(const fs::path& file) {
  fs::create_directories(file.parent_path());
  writeFile(file, encodeJpeg(quadrants(64, 48)));
}

int64_t stateVolume(const ArchiveModel& ar, const std::string& name) {
  for (const ArchiveVolume& v : ar.volumes()) {
    if (v.name == name) return v.id;
  }
  ADD_FAILURE() << "no volume " << name;
  return 0;
}

// The folder 14_Boda of two photos, archived by the window to the disks plugged in whose names
// begin with ARCHIVO, at 2026/10/14_Boda.
std::optional<ArchiveJob> archiveBoda(ArchiveModel& ar, const fs::path& folder) {
  statePhoto(folder / "IMG_1.jpg");
  statePhoto(folder / "IMG_2.jpg");
  ar.beginArchive(folder.string(), std::string("2026/10/14_Boda"));
  if (!waitUntil([&] { return !ar.busy() && ar.jobSheet(); })) return std::nullopt;
  // The model lets go of its draft as the run starts: the run gets a copy.
  const JobDraft draft = *ar.jobSheet();
  ar.runArchive(draft);
  if (!waitUntil([&] { return !ar.busy() && ar.job(); }, std::chrono::seconds(60))) {
    return std::nullopt;
  }
  return ar.job();
}

// Reads every copy of the job back and waits until what was found of `volume` is known.
bool verified(ArchiveModel& ar, const ArchiveJob& job, int64_t volume) {
  ar.verify(job);
  return waitUntil([&] { return !ar.busy() && ar.copyCheck(job.id, volume).has_value(); },
                   std::chrono::seconds(60));
}

std::string logText() {
  std::ifstream in(ZunCore::Log::file());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const kBodaOnB = "2026/10/14_Boda/IMG_2.jpg";

}  // namespace

// The job's mark, from what is known of it: only the copies' state varies.
TEST(ArchiveJobState, TheMarkIsASuccessOnlyWhileEveryCopyThatCountsIsWhole) {
  const auto job = [](bool freed, std::vector<bool> verifiedCopies) {
    ArchiveJob j;
    j.id = 1;
    if (freed) j.freedAt = 1.7e9;
    int64_t volume = 1;
    for (const bool v : verifiedCopies) {
      ArchiveJob::Copy c;
      c.volumeId = volume++;
      if (v) c.verifiedAt = 1.7e9;
      j.copies.push_back(c);
    }
    return j;
  };
  struct Case {
    const char* what;
    ArchiveJob job;
    bool freeable;
    bool damageFound;
    Mark mark;
  };
  const std::vector<Case> cases = {
      {"liberado, las dos copias enteras", job(true, {true, true}), false, false, Mark::freed},
      {"liberado, la copia de B ya no está verificada", job(true, {true, false}), false, false,
       Mark::warning},
      {"liberado, B dañado en esta sesión", job(true, {true, false}), false, true, Mark::warning},
      {"liberable", job(false, {true, true}), true, false, Mark::freeable},
      {"liberable con una tercera copia dañada", job(false, {true, true, false}), true, true,
       Mark::warning},
      {"una copia cortada", job(false, {true, false}), false, false, Mark::pending},
      {"sin copias", job(false, {}), false, false, Mark::pending},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveModel::markOf(c.job, c.freeable, c.damageFound), c.mark) << c.what;
  }
}

// A freed job whose copy on B a verification found damaged: a warning in the column and the
// detail, never the success colour; that copy opened from the folder tree says which file
// does not match; the work is in the program's log.
TEST(ArchiveJobState, AFreedJobWithADamagedCopyIsAWarningAndItsCopyOpensSayingWhichFile) {
  Rig rig;
  MainWindow::applyTheme();
  ArchiveModel& ar = rig.ar();
  rig.disks.addDisk("ARCHIVO-A", "uuid-a");
  rig.disks.addDisk("ARCHIVO-B", "uuid-b");
  const fs::path folder = rig.home / "Fotos" / "14_Boda";
  const std::optional<ArchiveJob> archived = archiveBoda(ar, folder);
  ASSERT_TRUE(archived);
  ASSERT_TRUE(ar.freeable(*archived)) << ar.message().toStdString();
  ar.free(*archived, false);
  ASSERT_TRUE(waitUntil([&] { return !ar.busy() && ar.job() && ar.job()->freedAt; },
                        std::chrono::seconds(60)))
      << ar.message().toStdString();
  EXPECT_EQ(ar.mark(*ar.job()), Mark::freed);

  const int64_t b = stateVolume(ar, "ARCHIVO-B");
  flipByte(rig.disks.path("ARCHIVO-B") / kBodaOnB, 100);
  ASSERT_TRUE(verified(ar, *ar.job(), b));
  const ArchiveJob job = *ar.job();
  EXPECT_EQ(ar.mark(job), Mark::warning);

  ArchiveDisks column(ar);
  column.resize(248, 700);
  column.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
  processEvents();
  ASSERT_EQ(column.jobRows().size(), 1u);
  EXPECT_EQ(column.jobRows().front()->look().state, ArchiveJobRow::State::warning);
  EXPECT_EQ(ArchiveJobRow::colour(column.jobRows().front()->look().state), ZV::warning());
  keepCapture(column.grab(), "archive-job-freed-damaged-column");

  ArchiveDetail detail(ar);
  detail.resize(304, 900);
  ar.setJobId(job.id);
  const QString status = "Compu liberada · en ARCHIVO-A · 1 archivo no coincide en ARCHIVO-B";
  ASSERT_TRUE(waitUntil([&] { return detail.texts().contains(status); }))
      << detail.texts().join(" | ").toStdString();
  EXPECT_EQ(detail.colourOf(status), ZV::warning());

  // Opened from the folder tree as any folder of a disk: read-only, and saying so first, also
  // once the opening's import is done.
  const QString note = "Copia dañada de «14_Boda» en ARCHIVO-B: no coincide IMG_2.jpg";
  rig.model->open(rig.disks.path("ARCHIVO-B") / "2026" / "10" / "14_Boda");
  ASSERT_TRUE(rig.model->sessionReadOnly());
  EXPECT_TRUE(rig.model->status().startsWith(note)) << rig.model->status().toStdString();
  ASSERT_TRUE(settle(*rig.model));
  EXPECT_TRUE(rig.model->status().startsWith(note)) << rig.model->status().toStdString();
  // The sound copy has nothing to say.
  rig.model->open(rig.disks.path("ARCHIVO-A") / "2026" / "10" / "14_Boda");
  ASSERT_TRUE(settle(*rig.model));
  EXPECT_FALSE(rig.model->status().contains("Copia")) << rig.model->status().toStdString();

  const std::string log = logText();
  const std::vector<std::string> lines = {
      "Archivo: 14_Boda copiado a ARCHIVO-A y verificado: 2 archivos, ",
      "Archivo: 14_Boda copiado a ARCHIVO-B y verificado: 2 archivos, ",
      "Archivo: 14_Boda liberado: ",
      " a la Papelera (2 archivos)",
      "Archivo: verificación de 14_Boda: ARCHIVO-A: 2 archivos verificados, todos coinciden.",
      "Archivo: verificación de 14_Boda: 1 archivo no coincide en ARCHIVO-B (IMG_2.jpg)"};
  for (const std::string& line : lines) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// What a verification found wrong on a copy is still said after the program starts again: the
// job's state, the copy's line and the session opened on that copy name the damaged copy and
// its file, never a copy merely left unfinished; read back sound, the copy is whole again.
TEST(ArchiveJobState, ADamagedCopyIsStillSaidDamagedAfterARestartUntilItIsReadBackSound) {
  Rig rig;
  MainWindow::applyTheme();
  rig.disks.addDisk("ARCHIVO-A", "uuid-a");
  rig.disks.addDisk("ARCHIVO-B", "uuid-b");
  const std::optional<ArchiveJob> archived = archiveBoda(rig.ar(), rig.home / "Fotos" / "14_Boda");
  ASSERT_TRUE(archived);
  rig.ar().free(*archived, false);
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().busy() && rig.ar().job()->freedAt; },
                        std::chrono::seconds(60)));
  const int64_t b = stateVolume(rig.ar(), "ARCHIVO-B");
  const fs::path onB = rig.disks.path("ARCHIVO-B") / kBodaOnB;
  flipByte(onB, 100);
  ASSERT_TRUE(verified(rig.ar(), *rig.ar().job(), b));

  // Started again on the same archive, as after quitting.
  const auto restart = [&] {
    rig.model.reset();
    rig.model = startModel({"--none"});
    ArchiveModel& ar = rig.ar();
    EXPECT_TRUE(waitUntil([&] { return !ar.loading() && !ar.jobs().empty(); }));
    return ar.jobs().front();
  };
  const ArchiveJob job = restart();
  ArchiveModel& ar = rig.ar();
  EXPECT_EQ(ar.status(job), "Compu liberada · en ARCHIVO-A · 1 archivo no coincide en ARCHIVO-B");
  EXPECT_EQ(ar.mark(job), Mark::warning);
  const auto check = ar.copyCheck(job.id, b);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->state, ArchiveModel::CopyCheck::State::damaged);
  EXPECT_EQ(check->differFiles, std::vector<std::string>{"IMG_2.jpg"});
  {
    ArchiveDetail detail(ar);
    detail.resize(304, 900);
    ar.setJobId(job.id);
    const QString line =
        "1 archivo no coincide en ARCHIVO-B (IMG_2.jpg): esa copia ya no cuenta como verificada.";
    EXPECT_TRUE(waitUntil([&] { return detail.texts().contains(line); }))
        << detail.texts().join(" | ").toStdString();
    EXPECT_EQ(detail.colourOf(line), ZV::danger());
    EXPECT_FALSE(detail.texts().join(" | ").contains("falta terminar"));
  }
  rig.model->open(rig.disks.path("ARCHIVO-B") / "2026" / "10" / "14_Boda");
  ASSERT_TRUE(settle(*rig.model));
  EXPECT_TRUE(rig.model->status().startsWith(
      "Copia dañada de «14_Boda» en ARCHIVO-B: no coincide IMG_2.jpg"))
      << rig.model->status().toStdString();

  // The byte put back and the copies read again: whole, also after the next start.
  rig.model->closeSession();
  flipByte(onB, 100);
  ASSERT_TRUE(verified(ar, job, b));
  const ArchiveJob mended = restart();
  EXPECT_EQ(rig.ar().status(mended), "Compu liberada · en ARCHIVO-A y ARCHIVO-B");
  EXPECT_EQ(rig.ar().mark(mended), Mark::freed);
  EXPECT_FALSE(rig.ar().copyCheck(mended.id, b));
}

// Freeing refused after a verification found damage names the copy and the file, whether
// the window still held the job as it was before the verification or as it is now.
TEST(ArchiveJobState, FreeingRefusedAfterAVerificationFoundDamageNamesTheCopyAndTheFile) {
  Rig rig;
  ArchiveModel& ar = rig.ar();
  rig.disks.addDisk("ARCHIVO-A", "uuid-a");
  rig.disks.addDisk("ARCHIVO-B", "uuid-b");
  const fs::path folder = rig.home / "Fotos" / "14_Boda";
  const std::optional<ArchiveJob> before = archiveBoda(ar, folder);
  ASSERT_TRUE(before);
  ASSERT_TRUE(ar.freeable(*before));
  flipByte(rig.disks.path("ARCHIVO-B") / kBodaOnB, 100);
  ASSERT_TRUE(verified(ar, *before, stateVolume(ar, "ARCHIVO-B")));
  const ArchiveJob now = *ar.job();
  ASSERT_FALSE(ar.freeable(now));

  const QString head =
      "Para liberar la compu hacen falta las dos copias completas y verificadas, y la de "
      "ARCHIVO-B no lo está: ";
  const std::vector<std::pair<ArchiveJob, QString>> cases = {
      {now, head + "no coincide IMG_2.jpg."},
      {*before, head + "IMG_2.jpg no está verificado (no coincidió al volver a leerlo, falta o "
                       "no se copió)."},
  };
  for (const auto& [job, says] : cases) {
    SCOPED_TRACE(says.toStdString());
    ar.setMessage("");
    ar.free(job, false);
    ASSERT_TRUE(waitUntil([&] { return !ar.busy() && !ar.message().isEmpty(); }));
    EXPECT_EQ(ar.message(), says);
    EXPECT_TRUE(fs::exists(folder / "IMG_2.jpg"));
    EXPECT_NE(logText().find("Archivo: no se liberó 14_Boda: " + says.toStdString()),
              std::string::npos);
  }
}

// Freeing while the archive's database cannot be read names that file and says the folder
// stayed; when only noting the move failed, it says the folder went to the Trash.
TEST(ArchiveJobState, FreeingWithTheArchiveUnreadableNamesItsFileAndWhereTheFolderIs) {
  struct Case {
    const char* damage;  // done to the archive behind the window's back
    bool moved;          // the folder went to the Trash
    const char* why;
  };
  const std::vector<Case> cases = {
      {"ALTER TABLE job_copies RENAME TO otra", false, "el archivo no es del tipo esperado"},
      {"CREATE TRIGGER nunca BEFORE UPDATE OF freed_at ON jobs "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
       true, "no queda espacio en el disco"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    Rig rig;
    ArchiveModel& ar = rig.ar();
    rig.disks.addDisk("ARCHIVO-A", "uuid-a");
    rig.disks.addDisk("ARCHIVO-B", "uuid-b");
    const fs::path folder = rig.home / "Fotos" / "14_Boda";
    const std::optional<ArchiveJob> job = archiveBoda(ar, folder);
    ASSERT_TRUE(job);
    ASSERT_TRUE(ar.freeable(*job));
    const fs::path database = ar.db()->url();
    StoreConnection(database, SQLITE_OPEN_READWRITE).exec(c.damage);

    ar.setMessage("");
    ar.free(*job, false);
    ASSERT_TRUE(waitUntil([&] { return !ar.busy() && !ar.message().isEmpty(); }));
    const std::string base =
        "la base de datos del archivo «" + database.string() + "» (" + c.why + ")";
    const std::string says =
        c.moved ? "«14_Boda» se mandó a la Papelera, pero no se pudo anotar en " + base + "."
                : "No se liberó «14_Boda»: no se pudo leer " + base +
                      ". La carpeta sigue en la compu: no se mandó nada a la Papelera.";
    EXPECT_EQ(ar.message().toStdString(), says);
    EXPECT_EQ(fs::exists(folder / "IMG_2.jpg"), !c.moved);
    EXPECT_NE(logText().find(says), std::string::npos);
  }
}

// The freeing's confirmation names the disks holding a verified copy that are not plugged in:
// the archive cannot look for the files on them now.
TEST(ArchiveJobState, TheFreeingsConfirmationSaysWhichCopyIsAway) {
  Rig rig;
  ArchiveModel& ar = rig.ar();
  rig.disks.addDisk("ARCHIVO-A", "uuid-a");
  rig.disks.addDisk("ARCHIVO-B", "uuid-b");
  const std::optional<ArchiveJob> job = archiveBoda(ar, rig.home / "Fotos" / "14_Boda");
  ASSERT_TRUE(job);
  ASSERT_TRUE(ar.freeable(*job));
  QString asked;
  ArchiveModel::Prompter prompter = ar.prompter();
  prompter.confirm = [&](const QString&, const QString& informative, const QString&, bool) {
    asked = informative;
    return false;
  };
  ar.setPrompter(prompter);
  struct Case {
    std::vector<const char*> away;
    QString says;  // "": no disk said to be away
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"ARCHIVO-B"},
       "ARCHIVO-B no está enchufado: no se puede revisar ahora que siga teniendo cada archivo."},
      {{"ARCHIVO-A", "ARCHIVO-B"},
       "ARCHIVO-A y ARCHIVO-B no están enchufados: no se puede revisar ahora que sigan teniendo "
       "cada archivo."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.away.size());
    for (const char* name : c.away) rig.disks.unplug(name);
    ASSERT_TRUE(waitUntil([&] { return ar.online().size() == 2 - c.away.size(); }));
    asked.clear();
    ar.free(*job, true);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.contains("enchufado"), !c.says.isEmpty()) << asked.toStdString();
    if (!c.says.isEmpty()) {
      EXPECT_TRUE(asked.contains(c.says)) << asked.toStdString();
    }
    EXPECT_TRUE(fs::exists(job->sourcePath));
    for (const char* name : c.away) rig.disks.plugBack(name);
    ASSERT_TRUE(waitUntil([&] { return ar.online().size() == 2; }));
  }
}

// What the window says of a copy or a verification as it goes: the files and the bytes, and
// once every byte is through while files are still read back, that it is reading them back,
// never a count of none with all the bytes done.
TEST(ArchiveJobState, TheProgressLineSaysWhileTheLastFilesAreReadBack) {
  struct Case {
    int64_t doneFiles, totalFiles, doneBytes, totalBytes;
    QString says;
  };
  const std::vector<Case> cases = {
      {0, 4, 0, 8'700'000, "14_Boda → ARCHIVO-A: 0 de 4 · 0\u00A0bytes de 8,7\u00A0MB"},
      {1, 4, 4'300'000, 8'700'000, "14_Boda → ARCHIVO-A: 1 de 4 · 4,3\u00A0MB de 8,7\u00A0MB"},
      {0, 4, 8'700'000, 8'700'000,
       "14_Boda → ARCHIVO-A: releyendo para verificar · 0 de 4 verificados"},
      {3, 4, 8'700'000, 8'700'000,
       "14_Boda → ARCHIVO-A: releyendo para verificar · 3 de 4 verificados"},
      {4, 4, 8'700'000, 8'700'000, "14_Boda → ARCHIVO-A: 4 de 4 · 8,7\u00A0MB de 8,7\u00A0MB"},
  };
  for (const Case& c : cases) {
    ZunCore::ArchiveJobRunner::Progress p;
    p.volume = "ARCHIVO-A";
    p.file = "IMG_4.jpg";
    p.doneFiles = c.doneFiles;
    p.totalFiles = c.totalFiles;
    p.doneBytes = c.doneBytes;
    p.totalBytes = c.totalBytes;
    EXPECT_EQ(ArchiveModel::progressText("14_Boda", p), c.says);
  }
}

// The free space beside a copy is read again on each occasion it may have changed, though no
// catalogued disk came or went.
TEST(ArchiveJobState, FreeSpaceIsReadAgainWhenTheSheetOpensADiskComesOrGoesAndAfterARun) {
  struct Case {
    const char* what;
    std::function<void(Rig&, const fs::path& folder, const ArchiveJob& job)> occasion;
  };
  const std::vector<Case> cases = {
      {"la hoja se abre",
       [](Rig& rig, const fs::path& folder, const ArchiveJob&) {
         rig.ar().beginArchive(folder.string(), std::nullopt);
       }},
      {"se enchufa otro disco",
       [](Rig& rig, const fs::path&, const ArchiveJob&) { rig.disks.addDisk("OTRO", "uuid-o"); }},
      {"se desenchufa otro disco",
       [](Rig& rig, const fs::path&, const ArchiveJob&) { rig.disks.unplug("PENDRIVE"); }},
      {"termina una verificación",
       [](Rig& rig, const fs::path&, const ArchiveJob& job) { rig.ar().verify(job); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ArchiveModel& ar = rig.ar();
    const fs::path root = rig.disks.addDisk("ARCHIVO-A", "uuid-a", "", int64_t(0));
    rig.disks.addDisk("PENDRIVE", "uuid-p");
    statePhoto(root / "2026" / "IMG_1.jpg");
    ar.catalog(root.string(), "ARCHIVO-A");
    ASSERT_TRUE(waitUntil([&] { return !ar.busy(); }));
    const int64_t a = stateVolume(ar, "ARCHIVO-A");
    const int64_t id = rig.job("14_Boda", {{a, true}});
    ar.reload();
    ASSERT_TRUE(waitUntil([&] { return !ar.loading(); }));
    const fs::path folder = rig.home / "Fotos" / "Otro";
    statePhoto(folder / "IMG_9.jpg");
    ASSERT_TRUE(waitUntil([&] { return ar.freeSpace(a) == int64_t(0); }));

    // The disk gets room without being plugged or unplugged.
    std::ofstream(root / ".disco", std::ios::binary | std::ios::trunc)
        << R"({"uuid":"uuid-a","free":250000000})";
    processEvents();
    EXPECT_EQ(ar.freeSpace(a), int64_t(0));
    std::optional<ArchiveJob> job;
    for (const ArchiveJob& j : ar.jobs()) {
      if (j.id == id) job = j;
    }
    ASSERT_TRUE(job);
    c.occasion(rig, folder, *job);
    EXPECT_TRUE(waitUntil([&] { return !ar.busy() && ar.freeSpace(a) == 250'000'000; }))
        << ar.freeSpace(a).value_or(-1);
  }
}

// The sheet warns of a single copy only when the run leaves one: the disks a job is already
// verified on count.
TEST(ArchiveJobState, OnlyARunThatLeavesOneCopyWarnsOfTheSecond) {
  Rig rig;
  for (const char* name : {"ARCHIVO-A", "ARCHIVO-B", "ARCHIVO-C"}) {
    ASSERT_TRUE(rig.catalogue(name, std::string("uuid-") + name));
  }
  ArchiveModel& ar = rig.ar();
  ar.reload();
  ASSERT_TRUE(waitUntil([&] { return !ar.loading(); }));
  struct Case {
    const char* job;
    std::vector<const char*> verifiedOn;
    std::vector<const char*> chosen;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"Nuevo", {}, {"ARCHIVO-A"}, true},
      {"OtraVez", {"ARCHIVO-A"}, {"ARCHIVO-A"}, true},
      {"Segunda", {"ARCHIVO-A"}, {"ARCHIVO-B"}, false},
      {"Tercera", {"ARCHIVO-A", "ARCHIVO-B"}, {"ARCHIVO-C"}, false},
      {"Dos", {}, {"ARCHIVO-A", "ARCHIVO-B"}, false},
  };
  std::vector<std::pair<const Case*, int64_t>> jobs;
  for (const Case& c : cases) {
    std::vector<std::pair<int64_t, bool>> copies;
    for (const char* d : c.verifiedOn) copies.emplace_back(stateVolume(ar, d), true);
    jobs.emplace_back(&c, rig.job(c.job, copies));
  }
  ar.reload();
  ASSERT_TRUE(waitUntil([&] { return !ar.loading(); }));
  for (const auto& [c, id] : jobs) {
    JobDraft draft;
    draft.job = id;
    for (const char* d : c->chosen) {
      JobDraft::Disk disk;
      disk.name = d;
      disk.mount = rig.disks.path(d).string();
      disk.free = 1'000'000'000;
      disk.on = true;
      draft.disks.push_back(disk);
    }
    EXPECT_EQ(ar.leavesOneCopy(draft), c->warns) << c->job;
  }
}

// A search the archive refuses is said in the window, in the archive's words; one it takes
// clears that.
TEST(ArchiveJobState, ASearchOfMoreThanThirtyTwoWordsSaysWhy) {
  Rig rig;
  ASSERT_TRUE(rig.catalogue("Fotos", "uuid-fotos"));
  ArchiveModel& ar = rig.ar();
  const auto words = [](int n) {
    QStringList list;
    for (int i = 0; i < n; ++i) list << "IMG";
    return list.join(" ");
  };
  const QString refused = "La búsqueda es demasiado larga: usá hasta 32 palabras.";
  struct Case {
    int words;
    bool refused;
  };
  for (const Case c : {Case{33, true}, Case{32, false}, Case{40, true}, Case{1, false}}) {
    SCOPED_TRACE(c.words);
    ar.setQuery(words(c.words));
    if (c.refused) {
      EXPECT_TRUE(waitUntil([&] { return ar.message() == refused; })) << ar.message().toStdString();
      EXPECT_FALSE(ar.results());
    } else {
      EXPECT_TRUE(waitUntil([&] { return ar.results().has_value(); }));
      EXPECT_NE(ar.message(), refused);
    }
  }
  // A field cleared, or left too short to search, asks for nothing: the refusal goes with it.
  for (const QString& left : {QString(), QString("I"), QString("   ")}) {
    SCOPED_TRACE(left.toStdString());
    ar.setQuery(words(33));
    ASSERT_TRUE(waitUntil([&] { return ar.message() == refused; }));
    ar.setQuery(left);
    EXPECT_EQ(ar.message(), "");
    EXPECT_FALSE(ar.results());
  }
}

// Two jobs of one name are told apart in the column by their places; a name of its own shows
// none.
TEST(ArchiveJobState, JobsOfOneNameShowTheirPlaces) {
  Rig rig;
  MainWindow::applyTheme();
  ArchiveModel& ar = rig.ar();
  ZunCore::ArchiveDB& db = *ar.db();
  const std::vector<ArchiveJob::File> files = {{"IMG_1.cr3", 10, 1.0e9, {}}};
  db.registerJob("14_Boda", "/home/ana/2025/14_Boda", "2025/03/14_Boda", files);
  db.registerJob("14_Boda", "/home/ana/2026/14_Boda", "2026/10/14_Boda", files);
  db.registerJob("Bosque", "/home/ana/Bosque", "2026/Bosque", files);
  ar.reload();
  ASSERT_TRUE(waitUntil([&] { return !ar.loading(); }));
  ArchiveDisks column(ar);
  column.resize(248, 700);
  column.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
  processEvents();
  std::set<std::pair<QString, QString>> shown;
  for (const ArchiveJobRow* row : column.jobRows()) {
    shown.emplace(row->look().name, row->look().place);
  }
  EXPECT_EQ(shown,
            (std::set<std::pair<QString, QString>>{
                {"14_Boda", "/2025/03/14_Boda"}, {"14_Boda", "/2026/10/14_Boda"}, {"Bosque", ""}}));
  keepCapture(column.grab(), "archive-jobs-one-name");
}

// The detail's open button: the accent while it can act, grey and dimmed when it cannot.
TEST(ArchiveJobState, TheOpenButtonIsNeverInTheAccentWhenItCannotAct) {
  Rig rig;
  MainWindow::applyTheme();
  ASSERT_TRUE(rig.catalogue("Fotos", "uuid-fotos"));
  ArchiveModel& ar = rig.ar();
  ar.reload();
  ASSERT_TRUE(waitUntil([&] { return !ar.loading() && !ar.listing().empty(); }));
  ArchiveDetail detail(ar);
  detail.resize(304, 900);
  detail.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&detail));
  const ZunCore::ArchiveItem folder = ar.listing().front();
  struct Case {
    const char* what;
    std::optional<ZunCore::ArchiveItem> selected;
    bool enabled;
  };
  for (const Case& c : {Case{"nada elegido", std::nullopt, false}, Case{"2024", folder, true}}) {
    SCOPED_TRACE(c.what);
    ar.setSelected(c.selected);
    QAbstractButton* open = detail.openButton();
    ASSERT_TRUE(waitUntil([&] { return open->isEnabled() == c.enabled; }));
    processEvents();
    const QImage image = open->grab().toImage();
    const QColor fill = image.pixelColor(8, image.height() / 2);
    // The accent is a warm orange; the grey surface has no hue to speak of.
    if (c.enabled) {
      EXPECT_GT(fill.hsvSaturation(), 80) << fill.name().toStdString();
    } else {
      EXPECT_LT(fill.hsvSaturation(), 30) << fill.name().toStdString();
    }
  }
}

// After the archive opens a folder in the photo screen, the keyboard is culling's: the
// archive's search field, out of sight, no longer takes the keys.
TEST(ArchiveJobState, OpeningAFolderInZunveraLeavesTheKeyboardToCulling) {
  Rig rig;
  MainWindow::applyTheme();
  ASSERT_TRUE(rig.catalogue("Fotos", "uuid-fotos"));
  ArchiveModel& ar = rig.ar();
  ar.reload();
  ASSERT_TRUE(waitUntil([&] { return !ar.loading() && !ar.listing().empty(); }));
  rig.model->setMode(AppModel::Mode::archive);
  MainWindow window(*rig.model);
  window.resize(1440, 900);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ArchiveView* view = window.content()->archiveArea();
  QLineEdit* field = view->searchBar()->field();
  field->setFocus();
  ASSERT_EQ(window.focusWidget(), field);

  ar.openInZunvera(ar.listing().front());
  ASSERT_TRUE(waitUntil([&] {
    return rig.model->mode() == AppModel::Mode::grid && rig.model->session() != nullptr;
  }));
  processEvents();
  QWidget* focus = window.focusWidget();
  EXPECT_FALSE(focus && view->isAncestorOf(focus)) << focus->objectName().toStdString();
  EXPECT_FALSE(AppEventFilter::textFocus(focus).active);
  ASSERT_TRUE(settle(*rig.model));
}

// The column and the detail of a freed job with a damaged copy, and of two jobs of one name,
// at the window's two sizes.
TEST(ArchiveJobState, PicturesOfTheMarksAndThePlaces) {
  Rig rig;
  MainWindow::applyTheme();
  ArchiveModel& ar = rig.ar();
  rig.disks.addDisk("ARCHIVO-A", "uuid-a");
  rig.disks.addDisk("ARCHIVO-B", "uuid-b");
  const std::optional<ArchiveJob> archived = archiveBoda(ar, rig.home / "Fotos" / "14_Boda");
  ASSERT_TRUE(archived);
  ar.free(*archived, false);
  ASSERT_TRUE(waitUntil([&] { return !ar.busy() && ar.job() && ar.job()->freedAt; },
                        std::chrono::seconds(60)));
  flipByte(rig.disks.path("ARCHIVO-B") / kBodaOnB, 100);
  ASSERT_TRUE(verified(ar, *ar.job(), stateVolume(ar, "ARCHIVO-B")));
  ar.db()->registerJob("14_Boda", "/home/ana/2025/14_Boda", "2025/03/14_Boda",
                       {{"IMG_1.cr3", 10, 1.0e9, {}}});
  ar.reload();
  ASSERT_TRUE(waitUntil([&] { return !ar.loading(); }));
  ar.setJobId(archived->id);
  ar.setSelected(std::nullopt);
  rig.model->setMode(AppModel::Mode::archive);
  MainWindow window(*rig.model);
  for (const QSize size : {QSize(1440, 900), QSize(1100, 700)}) {
    window.resize(size);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    processEvents();
    processEvents();
    keepCapture(window.grab(),
                QString("archive-job-state-%1x%2").arg(size.width()).arg(size.height()));
  }
  // Nothing chosen to open: the footer's button as it is drawn then.
  ar.setJobId(std::nullopt);
  ar.pick(*ar.volume(stateVolume(ar, "ARCHIVO-A")));
  processEvents();
  processEvents();
  keepCapture(window.grab(), "archive-job-state-open-disabled");
}
