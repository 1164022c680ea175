/*
 * Starts an AppModel over an AppHome and checks what it shows with nothing stored, with stored
 * defaults and with command-line options. Defaults go in through the settings file before
 * startModel and are read back from that file after the model is destroyed, so the checks cover
 * the trip through disk. Tour options are checked through recording hooks, which note what was
 * scheduled and run nothing.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <fstream>

#include "AppTestSupport.h"
#include "support/Log.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

void writeDefaults(const AppHome& home, const std::string& ini) {
  // An ofstream creates the file but not its folders; without this the write would fail silently
  // and the model would start with no defaults.
  fs::create_directories(home.settingsFile().parent_path());
  std::ofstream(home.settingsFile()) << "[General]\n" << ini;
}

// Opens the file anew at each call. Keys under [General] are read without a group name, so the
// plain key finds them.
QVariant storedDefault(const AppHome& home, const char* key) {
  return QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
      .value(key);
}

}  // namespace

TEST(AppModelStartup, WithoutUserDefaults) {
  AppHome home;
  auto model = startModel();
  EXPECT_TRUE(model->showWelcome());
  EXPECT_TRUE(model->showFilterBar());
  EXPECT_EQ(model->thumbSize(), 200);
  EXPECT_TRUE(model->showLeftPanel() && model->showRightPanel() && model->showFilmstrip());
  EXPECT_TRUE(model->showAF());
  EXPECT_TRUE(model->showFaces());
  EXPECT_TRUE(model->sortByTime());
  EXPECT_EQ(model->mode(), AppModel::Mode::grid);
  EXPECT_EQ(model->columns(), 6);
  EXPECT_FALSE(model->session());
  EXPECT_TRUE(model->status().isEmpty());
  // The root folder is the Pictures folder, and it is remembered.
  ASSERT_TRUE(model->rootFolder());
  EXPECT_EQ(*model->rootFolder(), home.path() / "Pictures");
  model.reset();
  EXPECT_EQ(storedDefault(home, "rootFolder").toString().toStdString(),
            (home.path() / "Pictures").string());
}

TEST(AppModelStartup, StoredDefaults) {
  struct Case {
    const char* ini;
    bool welcome, filterBar;
    double thumbSize;
  };
  // A size of 0 or below gives the default 200, and a text that is no boolean, such as quizás,
  // leaves the filter bar shown.
  const Case cases[] = {
      {"onboarded=true\nshowFilterBar=false\nthumbSize=320\n", false, false, 320},
      {"thumbSize=0\n", true, true, 200},
      {"thumbSize=-40\nshowFilterBar=quizás\n", true, true, 200},
  };
  for (const Case& c : cases) {
    AppHome home;
    writeDefaults(home, c.ini);
    auto model = startModel();
    EXPECT_EQ(model->showWelcome(), c.welcome) << c.ini;
    EXPECT_EQ(model->showFilterBar(), c.filterBar) << c.ini;
    EXPECT_EQ(model->thumbSize(), c.thumbSize) << c.ini;
  }
  // A stored 0 stays until the size is changed; changing it stores the new one.
  AppHome home;
  writeDefaults(home, "thumbSize=0\n");
  auto model = startModel();
  model.reset();
  EXPECT_EQ(storedDefault(home, "thumbSize").toDouble(), 0);
  model = startModel();
  model->setThumbSize(280);
  model->setShowFilterBar(false);
  model.reset();
  model = startModel();
  EXPECT_EQ(model->thumbSize(), 280);
  EXPECT_FALSE(model->showFilterBar());
}

TEST(AppModelStartup, TourOptionsAndTheStartLine) {
  struct Case {
    QStringList args;
    std::vector<std::string> scheduled;
    std::optional<bool> welcome;  // absent: as the user defaults say
  };
  // Tours keep their defaults in their directories: these are the test's own.
  TempDir dirs;
  const std::string t = (dirs / "t").string(), a = (dirs / "a").string(), f = (dirs / "c").string(),
                    j = (dirs / "j").string();
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  // A --shots with no directory after it schedules nothing. Adding --welcome hands the same
  // directory to the welcome hook and shows the welcome although onboarded is stored as true.
  const Case cases[] = {
      {{"--shots", q(t)}, {"shots " + t}, false},
      {{"--shots", q(t), "--welcome"}, {"welcome " + t}, true},
      {{"--shots"}, {}, std::nullopt},
      {{"--archivo-shots", q(a), "--carpetas-shots", q(f), "--archivo-memtest"},
       {"archive " + a, "memtest", "folders " + f},
       std::nullopt},
      {{"--archivar-shots", q(j)}, {"jobs " + j}, std::nullopt},
  };
  for (const Case& c : cases) {
    AppHome home;
    writeDefaults(home, "onboarded=true\n");
    std::vector<std::string> got;
    AppModel::Hooks hooks;
    auto record = [&got](const char* what) {
      return [&got, what](const QString& dir) { got.push_back(what + (" " + dir.toStdString())); };
    };
    hooks.scheduleShots = record("shots");
    hooks.scheduleWelcomeShot = record("welcome");
    hooks.scheduleArchiveShots = record("archive");
    hooks.scheduleArchiveJobShots = record("jobs");
    hooks.scheduleFolderShots = record("folders");
    hooks.scheduleArchiveMemTest = [&got] { got.push_back("memtest"); };
    auto model = startModel(c.args, hooks);
    // Order counts: one vector records every hook, and the memtest comes before the folders
    // although its option is given last.
    EXPECT_EQ(got, c.scheduled) << c.args.join(' ').toStdString();
    EXPECT_EQ(model->showWelcome(), c.welcome.value_or(false)) << c.args.join(' ').toStdString();
    std::ifstream log(ZunCore::Log::file());
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    // Compares only what follows the first 21 characters; substr throws if the line is shorter
    // than that.
    EXPECT_EQ(line.substr(21), "Zunvera ? inicia");
  }
}
