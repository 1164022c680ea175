// Where the open panels open: each where its own last choice was, kept with the user defaults,
// else where its caller proposes, and never in a folder that does not exist.
#include "model/PanelFolders.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <optional>
#include <vector>

#include "AppTestSupport.h"
#include "archive/ArchiveModel.h"

using namespace zuntest;
using Panel = PanelFolders::Panel;
namespace fs = std::filesystem;

TEST(PanelFolders, OpensWhereItsLastChoiceWasOrTheNearestFolderThatStillExists) {
  TempDir dir;
  fs::create_directories(dir / "fotos" / "2026" / "10" / "14_Boda");
  fs::create_directories(dir / "discos");
  QSettings settings(QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat);
  PanelFolders folders(settings);

  // Nothing remembered: where the caller proposes, walked up to a folder that is there.
  EXPECT_EQ(folders.start(Panel::archiveJob, dir / "fotos"), dir / "fotos");
  EXPECT_EQ(folders.start(Panel::archiveJob, dir / "fotos" / "2027"), dir / "fotos");
  EXPECT_EQ(folders.start(Panel::archiveJob, fs::path()), fs::path());

  // A folder taken from a panel: that panel opens beside it, the others as before.
  folders.remember(Panel::archiveJob, dir / "fotos" / "2026" / "10" / "14_Boda");
  EXPECT_EQ(folders.start(Panel::archiveJob, dir / "discos"), dir / "fotos" / "2026" / "10");
  EXPECT_EQ(folders.start(Panel::catalogDisk, dir / "discos"), dir / "discos");
  // A file taken: its folder.
  folders.remember(Panel::lightroom, dir / "fotos" / "Lightroom.lrcat");
  EXPECT_EQ(folders.start(Panel::lightroom, dir / "discos"), dir / "fotos");

  // Kept with the user defaults, for the next start.
  settings.sync();
  QSettings again(QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat);
  EXPECT_EQ(PanelFolders(again).start(Panel::archiveJob, dir / "discos"),
            dir / "fotos" / "2026" / "10");

  // The folder gone (a job that left for the trash): the nearest one above it that is there.
  fs::remove_all(dir / "fotos" / "2026");
  EXPECT_EQ(folders.start(Panel::archiveJob, dir / "discos"), dir / "fotos");
}

// What a photographer met: the export panel opened one folder above the last export's, so
// every export of a job meant finding its folder again.
TEST(PanelFolders, TheExportPanelOpensInTheLastExportsFolder) {
  TempDir dir;
  const fs::path exported = dir / "Exportadas" / "14_Boda";
  fs::create_directories(exported);
  fs::create_directories(dir / "fotos" / "14_Boda");
  QSettings settings(QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat);
  PanelFolders folders(settings);
  struct Case {
    Panel panel;
    fs::path chosen;
    fs::path start;
  };
  const std::vector<Case> cases = {
      {Panel::exportTo, exported, exported},
      {Panel::exportTo, fs::path(exported.string() + "/"), exported},
      {Panel::session, dir / "fotos" / "14_Boda", dir / "fotos"},
      {Panel::archiveJob, dir / "fotos" / "14_Boda", dir / "fotos"},
  };
  for (const Case& c : cases) {
    folders.remember(c.panel, c.chosen);
    EXPECT_EQ(folders.start(c.panel, dir.path()), c.start) << c.chosen;
  }
}

// What a photographer met: every panel opened where the program first put it, whatever was
// chosen in it before.
TEST(PanelFolders, TheSessionAndRootPanelsOpenWhereTheirLastChoiceWas) {
  AppHome home;
  fs::create_directories(home / "fotos" / "2026" / "10" / "14_Boda");
  fs::create_directories(home / "raices" / "todas");
  std::vector<fs::path> starts;
  std::optional<fs::path> answer;
  AppModel::Hooks hooks;
  auto model = startModel({"--none"}, hooks);
  model->hooks().chooseFolderPanel = [&](const QString&, const QString&) {
    starts.push_back(model->panelStart());
    return answer;
  };

  model->chooseFolder();  // cancelled: nothing remembered
  const fs::path first = starts.back();
  EXPECT_TRUE(fs::is_directory(first)) << first;
  model->chooseFolder();
  EXPECT_EQ(starts.back(), first);

  answer = home / "fotos" / "2026" / "10" / "14_Boda";
  model->chooseFolder();
  ASSERT_TRUE(settle(*model));
  // Another session opened some other way (the folder tree): the panel still opens where it
  // was left, not beside the open session.
  fs::create_directories(home / "otra" / "sesion");
  model->open(home / "otra" / "sesion");
  ASSERT_TRUE(settle(*model));
  answer = std::nullopt;
  model->chooseFolder();
  EXPECT_EQ(starts.back(), home / "fotos" / "2026" / "10");

  // The root folder's panel keeps its own.
  answer = home / "raices" / "todas";
  model->chooseRoot();
  answer = std::nullopt;
  model->chooseRoot();
  EXPECT_EQ(starts.back(), home / "raices");
  model->chooseFolder();
  EXPECT_EQ(starts.back(), home / "fotos" / "2026" / "10");

  // And after the program starts again (on the last session, "otra/sesion").
  model.reset();
  auto again = startModel({"--none"});
  again->hooks().chooseFolderPanel = [&](const QString&, const QString&) {
    starts.push_back(again->panelStart());
    return std::optional<fs::path>();
  };
  again->chooseFolder();
  EXPECT_EQ(starts.back(), home / "fotos" / "2026" / "10");
}

// The job panel opened in Pictures/2026, a folder that need not exist, whatever root folder
// the welcome sheet was given.
TEST(PanelFolders, TheArchivePanelsOpenInTheRootFolderOrTheDisksThenWhereTheirLastChoiceWas) {
  AppHome home;
  fs::create_directories(home / "sesiones" / "2026" / "10" / "14_Boda");
  auto model = startModel({"--none"});
  model->setRootFolder(home / "sesiones");
  ArchiveModel& archive = model->archive();
  std::vector<fs::path> starts;
  std::optional<fs::path> answer;
  ArchiveModel::Prompter answers;
  answers.chooseFolder = [&](const fs::path& start, const QString&, const QString&) {
    starts.push_back(start);
    return answer;
  };
  answers.askName = [](const QString&, const QString&, const QString&, const QString&) {
    return std::optional<QString>();
  };
  archive.setPrompter(answers);

  archive.beginArchive();
  EXPECT_EQ(starts.back(), home / "sesiones");
  archive.catalogDisk();
  const fs::path disks = starts.back();
  EXPECT_TRUE(fs::is_directory(disks)) << disks;

  answer = home / "sesiones" / "2026" / "10" / "14_Boda";
  archive.beginArchive();
  ASSERT_TRUE(waitUntil([&] { return !archive.busy(); }));
  archive.setJobSheet(std::nullopt);
  answer = std::nullopt;
  archive.beginArchive();
  EXPECT_EQ(starts.back(), home / "sesiones" / "2026" / "10");
  // The disk panel keeps its own.
  archive.catalogDisk();
  EXPECT_EQ(starts.back(), disks);
}
