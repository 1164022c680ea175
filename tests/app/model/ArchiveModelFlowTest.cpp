#include <gtest/gtest.h>

#include <QStandardPaths>
#include <atomic>
#include <fstream>

#include "AppTestSupport.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveModel.h"
#include "support/TestDisks.h"

using namespace zuntest;
namespace ArchiveJobRunner = ZunCore::ArchiveJobRunner;
namespace fs = std::filesystem;

namespace {

// The job folder 2026/10/14_Boda under the home's Pictures: three photos and a note.
fs::path archiveFlowJob(const std::string& name = "14_Boda") {
  const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
  const fs::path folder = fs::path(pictures.first().toStdString()) / "2026" / "10" / name;
  fs::create_directories(folder);
  for (int i = 1; i <= 3; ++i) {
    writeFile(folder / ("IMG_" + std::to_string(i) + ".jpg"), encodeJpeg(quadrants(64 * i, 48)));
  }
  std::ofstream(folder / "notas.txt") << "cliente: Ana\n";
  return folder;
}

// Answers every confirmation with the action, counting them.
void archiveFlowAnswers(ArchiveModel& model, int& confirmations) {
  ArchiveModel::Prompter answers;
  answers.confirm = [&confirmations](const QString&, const QString&, const QString&, bool) {
    ++confirmations;
    return true;
  };
  model.setPrompter(answers);
}

std::optional<JobDraft> archiveFlowSheet(ArchiveModel& model, const fs::path& folder,
                                         const std::optional<std::string>& relPath) {
  model.setJobSheet(std::nullopt);
  model.beginArchive(folder.string(), relPath);
  if (!waitUntil([&] { return !model.busy(); })) return std::nullopt;
  return model.jobSheet();
}

bool archiveFlowRun(ArchiveModel& model, const JobDraft& draft) {
  model.runArchive(draft);
  return waitUntil([&] { return !model.busy(); }, std::chrono::seconds(60));
}

}  // namespace

TEST(ArchiveModelFlow, ArchivesToTwoDisksResumesTheMissingOneAndFreesTheComputer) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  disks.addDisk("ARCHIVO-B", "uuid-b");
  disks.addDisk("Mi archivo", "uuid-m");
  const fs::path folder = archiveFlowJob();
  const std::unique_ptr<AppModel> app = startModel();
  ArchiveModel& model = app->archive();
  ASSERT_TRUE(model.db());
  int confirmations = 0;
  archiveFlowAnswers(model, confirmations);
  // The photographer works in the job folder and archives it with the session open.
  app->open(folder);
  ASSERT_TRUE(settle(*app));
  ASSERT_TRUE(app->session());
  // The first opening analyses the photos into the catalog: the job is finished once it has.
  ASSERT_TRUE(waitUntil([&] { return app->analysis().size() == 3 && !app->analyzing(); }));
  ASSERT_TRUE(settle(*app));
  app->setCurrent(indexOf(*app, "IMG_2"));

  // Measured: every plugged disk offered, those named ARCHIVO… chosen, the path under Pictures.
  auto draft = archiveFlowSheet(model, folder, std::nullopt);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->relPath, "2026/10/14_Boda");
  EXPECT_EQ(draft->files, 5);  // the photos, the note and the session's catalog
  ASSERT_EQ(draft->disks.size(), 3u);
  EXPECT_EQ(draft->disks[0].name, "ARCHIVO-A");
  EXPECT_EQ(draft->disks[1].name, "ARCHIVO-B");
  EXPECT_EQ(draft->disks[2].name, "Mi archivo");
  EXPECT_TRUE(draft->disks[0].on && draft->disks[1].on && !draft->disks[2].on);
  EXPECT_EQ(draft->disks[0].pending, draft->bytes);

  // B is unplugged once it has verified its first file: A is archived, B's line says where it
  // stopped, and one copy is missing.
  std::atomic<int64_t> verifiedFiles = 0;
  const int64_t total = draft->files;
  ArchiveJobRunner::faults().verified = [&](int64_t, const std::string&) {
    if (++verifiedFiles == total + 1) disks.unplug("ARCHIVO-B");
  };
  const bool ran = archiveFlowRun(model, *draft);
  ArchiveJobRunner::faults() = {};
  ASSERT_TRUE(ran);
  EXPECT_FALSE(model.jobSheet());
  // The session was let go of while its folder was copied, and is back where it was.
  ASSERT_TRUE(app->session());
  EXPECT_EQ(app->session()->folder(), folder);
  ASSERT_TRUE(settle(*app));
  ASSERT_TRUE(app->current());
  EXPECT_EQ(fs::path(app->images()[size_t(*app->current())].path).filename(), "IMG_2.jpg");
  const QString first = model.message();
  EXPECT_TRUE(
      first.startsWith("14_Boda: ARCHIVO-A ✓ · Se desenchufó ARCHIVO-B a mitad de la copia"))
      << first.toStdString();
  EXPECT_TRUE(first.endsWith(" · falta la segunda copia")) << first.toStdString();
  ASSERT_TRUE(model.job());
  EXPECT_EQ(model.status(*model.job()).toStdString(),
            "ARCHIVO-B: 1 de " + std::to_string(total) + " (se cortó)");
  EXPECT_FALSE(model.freeable(*model.job()));

  // Not freeable yet: refused without asking.
  model.free(*model.job(), true);
  EXPECT_EQ(model.message().toStdString(),
            "Para liberar la compu hacen falta las dos copias verificadas");
  EXPECT_EQ(confirmations, 0);

  // Resumed with B back: A already holds every file, B gets them.
  disks.plugBack("ARCHIVO-B");
  model.resume(*model.job());
  ASSERT_TRUE(waitUntil([&] { return !model.busy() && model.jobSheet(); }));
  draft = model.jobSheet();
  ASSERT_EQ(draft->disks.size(), 3u);
  EXPECT_EQ(draft->files, total);
  EXPECT_EQ(draft->disks[0].has, draft->files);
  EXPECT_EQ(draft->disks[0].pending, 0);
  EXPECT_EQ(draft->disks[1].has, 1);
  draft->disks[0].on = false;
  ASSERT_TRUE(archiveFlowRun(model, *draft));
  EXPECT_EQ(model.message().toStdString(), "14_Boda: ARCHIVO-B ✓ · ya se puede liberar la compu");
  ASSERT_TRUE(model.job());
  EXPECT_EQ(model.status(*model.job()).toStdString(),
            "en ARCHIVO-A y ARCHIVO-B · se puede liberar");

  // Freed with the job folder open as the session: the session goes first, then the folder.
  ASSERT_TRUE(app->session());
  ASSERT_TRUE(settle(*app));
  const int64_t jobId = model.job()->id;
  model.free(*model.job(), true);
  EXPECT_EQ(confirmations, 1);
  EXPECT_FALSE(app->session());
  EXPECT_EQ(model.busy().value_or("").toStdString(), "Liberando 14_Boda…");
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(model.message().startsWith("14_Boda liberado: ")) << model.message().toStdString();
  EXPECT_FALSE(fs::exists(folder)) << model.message().toStdString();
  model.setJobId(jobId);
  ASSERT_TRUE(model.job());
  EXPECT_EQ(model.status(*model.job()).toStdString(), "Compu liberada · en ARCHIVO-A y ARCHIVO-B");
  // The path of the computer now leads to the archive.
  EXPECT_TRUE(model.reveal((folder / "IMG_2.jpg").string()));
  ASSERT_TRUE(model.selected());
  EXPECT_EQ(model.selected()->name, "IMG_2.jpg");
}

// A free refused because the folder changed since its copies leaves the folder on the computer:
// the session let go of for the check is open again, at the photo the photographer was on, and
// holds its catalog's locks again.
TEST(ArchiveModelFlow, AFreeRefusedOpensTheSessionAgainWhereItWas) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  disks.addDisk("ARCHIVO-B", "uuid-b");
  const fs::path folder = archiveFlowJob();
  const std::unique_ptr<AppModel> app = startModel();
  ArchiveModel& model = app->archive();
  ASSERT_TRUE(model.db());
  int confirmations = 0;
  archiveFlowAnswers(model, confirmations);
  app->open(folder);
  ASSERT_TRUE(settle(*app));
  ASSERT_TRUE(waitUntil([&] { return app->analysis().size() == 3 && !app->analyzing(); }));
  ASSERT_TRUE(settle(*app));
  const auto draft = archiveFlowSheet(model, folder, std::nullopt);
  ASSERT_TRUE(draft);
  ASSERT_TRUE(archiveFlowRun(model, *draft));
  ASSERT_TRUE(model.job());
  ASSERT_TRUE(model.freeable(*model.job()));
  ASSERT_TRUE(app->session());
  ASSERT_TRUE(settle(*app));
  app->setCurrent(indexOf(*app, "IMG_3"));

  std::ofstream(folder / "notas.txt", std::ios::app) << "hora: 18\n";
  model.free(*model.job(), true);
  EXPECT_FALSE(app->session());
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(model.message().contains("notas.txt")) << model.message().toStdString();
  EXPECT_TRUE(fs::exists(folder / "notas.txt"));
  ASSERT_TRUE(app->session());
  EXPECT_EQ(app->session()->folder(), folder);
  ASSERT_TRUE(settle(*app));
  ASSERT_TRUE(app->current());
  EXPECT_EQ(fs::path(app->images()[size_t(*app->current())].path).filename(), "IMG_3.jpg");
}

// A folder of the computer catalogued in the archive ("Catalogar un disco…" takes folders too)
// holds no copy, so it is no archive disk: a job in it is archived to two disks like any other.
TEST(ArchiveModelFlow, AJobInACataloguedFolderOfTheComputerIsArchived) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  disks.addDisk("ARCHIVO-B", "uuid-b");
  const fs::path folder = archiveFlowJob();
  const fs::path pictures = folder.parent_path().parent_path().parent_path();
  const std::unique_ptr<AppModel> app = startModel();
  ArchiveModel& model = app->archive();
  model.catalog(pictures.string(), "Pictures");
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
  ASSERT_EQ(model.volumes().size(), 1u);
  const auto draft = archiveFlowSheet(model, folder, std::nullopt);
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->refusal.isEmpty()) << draft->refusal.toStdString();
  ASSERT_TRUE(archiveFlowRun(model, *draft));
  EXPECT_EQ(model.message().toStdString(),
            "14_Boda: ARCHIVO-A ✓ · ARCHIVO-B ✓ · ya se puede liberar la compu");
}

TEST(ArchiveModelFlow, WhileAJobIsMeasuredNothingElseThatWritesStarts) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A");
  const fs::path folder = archiveFlowJob();
  const fs::path other = archiveFlowJob("15_Cumple");
  const std::unique_ptr<AppModel> app = startModel();
  ArchiveModel& model = app->archive();
  int confirmations = 0;
  archiveFlowAnswers(model, confirmations);

  model.beginArchive(folder.string(), std::nullopt);
  ASSERT_EQ(model.busy().value_or("").toStdString(), "Midiendo 14_Boda…");
  model.beginArchive(other.string(), std::nullopt);
  JobDraft draft;
  draft.folder = other.string();
  draft.relPath = "x";
  draft.disks = {{"ARCHIVO-A", disks.path("ARCHIVO-A").string(), 1LL << 40, 0, 0, true}};
  model.runArchive(draft);
  ZunCore::ArchiveJob job;
  job.sourcePath = other.string();
  job.relPath = "x";
  model.resume(job);
  EXPECT_EQ(model.busy().value_or("").toStdString(), "Midiendo 14_Boda…");
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
  ASSERT_TRUE(model.jobSheet());
  EXPECT_EQ(model.jobSheet()->folder, folder.string());
  processEvents();
  EXPECT_FALSE(model.busy());
  EXPECT_TRUE(model.jobs().empty());
}

// An archive disk is offered chosen only when the job fits on it: the sheet never opens on a
// start that cannot go.
TEST(ArchiveModelFlow, AnArchiveDiskWithoutRoomIsOfferedUnchosen) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a", "", 1'000'000);
  disks.addDisk("ARCHIVO-B", "uuid-b");
  const fs::path folder = archiveFlowJob();
  const std::unique_ptr<AppModel> app = startModel();
  const auto draft = archiveFlowSheet(app->archive(), folder, std::nullopt);
  ASSERT_TRUE(draft);
  ASSERT_EQ(draft->disks.size(), 2u);
  EXPECT_EQ(draft->disks[0].name, "ARCHIVO-A");
  EXPECT_EQ(draft->disks[0].free, 1'000'000);
  EXPECT_FALSE(draft->disks[0].on);
  EXPECT_TRUE(draft->disks[1].on);
  EXPECT_TRUE(draft->canStart());
}

// Files the copy leaves out (.DS_Store, "._" companions) are on no disk: the folder goes to the
// Trash with them only once the photographer was shown them and said yes.
TEST(ArchiveModelFlow, FilesNoCopyHoldsAreShownBeforeTheyGoToTheTrash) {
  struct Case {
    bool letThemGo;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.letThemGo);
    AppHome home;
    TestDisks disks;
    disks.addDisk("ARCHIVO-A", "uuid-a");
    disks.addDisk("ARCHIVO-B", "uuid-b");
    const fs::path folder = archiveFlowJob();
    const std::unique_ptr<AppModel> app = startModel();
    ArchiveModel& model = app->archive();
    ASSERT_TRUE(model.db());
    std::vector<QString> asked;
    QString shown;
    ArchiveModel::Prompter answers;
    answers.confirm = [&](const QString& title, const QString& informative, const QString&,
                          bool) {
      asked.push_back(title);
      if (asked.size() == 1) return true;
      shown = informative;
      return c.letThemGo;
    };
    model.setPrompter(answers);
    const auto draft = archiveFlowSheet(model, folder, std::nullopt);
    ASSERT_TRUE(draft);
    ASSERT_TRUE(archiveFlowRun(model, *draft));
    ASSERT_TRUE(model.job());
    ASSERT_TRUE(model.freeable(*model.job()));
    // Left behind on the computer after archiving, as a file manager or a card reader does.
    std::ofstream(folder / ".DS_Store") << "x";
    std::ofstream(folder / "._IMG_1.jpg") << "x";

    model.free(*model.job(), true);
    ASSERT_TRUE(waitUntil([&] { return !model.busy() && asked.size() == 2; },
                          std::chrono::seconds(60)))
        << model.message().toStdString();
    EXPECT_TRUE(shown.contains(".DS_Store") && shown.contains("._IMG_1.jpg"))
        << shown.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, std::chrono::seconds(60)));
    if (c.letThemGo) {
      EXPECT_FALSE(fs::exists(folder)) << model.message().toStdString();
      EXPECT_TRUE(model.message().startsWith("14_Boda liberado: "))
          << model.message().toStdString();
    } else {
      EXPECT_TRUE(fs::exists(folder / ".DS_Store"));
      EXPECT_TRUE(fs::exists(folder / "IMG_1.jpg"));
      EXPECT_TRUE(model.message().contains(".DS_Store")) << model.message().toStdString();
    }
    EXPECT_EQ(asked.size(), 2u);
  }
}

// The sheet says the size the job then copies, also with a session open in the folder: its
// log is folded into its catalog and its marks land before the folder is measured, as closing
// the session for the copy does.
TEST(ArchiveModelFlow, TheSheetMeasuresTheFolderAsTheJobCopiesIt) {
  AppHome home;
  TestDisks disks;
  disks.addDisk("ARCHIVO-A", "uuid-a");
  const fs::path folder = archiveFlowJob();
  const std::unique_ptr<AppModel> app = startModel();
  ArchiveModel& model = app->archive();
  app->open(folder);
  ASSERT_TRUE(settle(*app));
  ASSERT_TRUE(waitUntil([&] { return app->analysis().size() == 3 && !app->analyzing(); }));
  ASSERT_TRUE(settle(*app));
  app->setCurrent(indexOf(*app, "IMG_2"));
  app->rate(4);

  const auto draft = archiveFlowSheet(model, folder, std::nullopt);
  ASSERT_TRUE(draft);
  ASSERT_TRUE(archiveFlowRun(model, *draft));
  ASSERT_TRUE(model.job());
  EXPECT_EQ(model.job()->files, draft->files);
  EXPECT_EQ(model.job()->bytes, draft->bytes);
  EXPECT_EQ(draft->disks[0].pending, draft->bytes);
}
