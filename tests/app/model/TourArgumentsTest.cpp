// What the command line makes of the screenshot tours: which tours start with which
// directory, which folder opens, where the defaults live. A tour must never open a tour
// directory as a session, never fall back on the user's last folder, and never read or write
// the user's own defaults.
#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "develop/DevelopModel.h"
#include "platform/VolumeMonitor.h"

using namespace zuntest;
namespace fs = std::filesystem;

namespace {

std::string tourArgsBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A folder holding one photo, so opening it makes a session.
fs::path tourArgsFolder(const fs::path& where) {
  fs::create_directories(where);
  linkFixture("raw/canon-eos-6d_acr-lossy-linear.dng", where / "A.dng");
  return where;
}

// The hooks of every tour, recording "kind DIR" in the order they are called.
AppModel::Hooks tourArgsRecorder(std::vector<std::string>& got) {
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
  return hooks;
}

}  // namespace

TEST(TourArguments, PlanOfTheCommandLine) {
  if (!fixturesAvailable()) GTEST_SKIP() << "sample files missing";
  AppHome home;
  const fs::path a = tourArgsFolder(home / "a");
  const fs::path last = tourArgsFolder(home / "ultima");
  // Tour directories that hold photos: opened as a session, one would get a catalog.
  const fs::path t1 = tourArgsFolder(home / "t1");
  const fs::path t2 = tourArgsFolder(home / "t2");
  const fs::path t3 = home / "t3";
  const fs::path t4 = home / "t4";
  const auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
  const fs::path user = home.settingsFile();
  struct Case {
    QStringList args;
    std::vector<std::string> scheduled;
    std::optional<fs::path> opened;
    std::optional<fs::path> settingsIn;  // absent: the user's own file
    bool metal;
    bool welcome;
  };
  const std::string s1 = t1.string(), s2 = t2.string(), s3 = t3.string(), s4 = t4.string();
  const Case cases[] = {
      // Not touring: the last folder opens, the user's defaults count.
      {{q(a)}, {}, a, std::nullopt, true, false},
      {{q(a), "--shots"}, {}, a, std::nullopt, true, false},
      {{"--shots"}, {}, last, std::nullopt, true, false},
      {{"--metal", "--welcome", q(a)}, {}, a, std::nullopt, true, false},
      // One tour: the folder only when named, never the last one.
      {{"--shots", q(t1), q(a)}, {"shots " + s1}, a, t1, false, false},
      {{q(a), "--shots", q(t1), "--metal"}, {"shots " + s1}, a, t1, true, false},
      {{"--shots", q(t1)}, {"shots " + s1}, std::nullopt, t1, false, false},
      {{"--shots", q(t1), "--welcome"}, {"welcome " + s1}, std::nullopt, t1, false, true},
      {{"--shots", q(t1), "--welcome", "--metal"}, {"welcome " + s1}, std::nullopt, t1, true, true},
      // Several tours: read in a fixed order whatever the order given; every directory is kept
      // out of the folder choice, and the defaults live in the first one of that order.
      {{"--shots", q(t1), "--carpetas-shots", q(t2)},
       {"shots " + s1, "folders " + s2},
       std::nullopt,
       t1,
       false,
       false},
      {{"--carpetas-shots", q(t2), q(t2), "--shots", q(t1), q(t1), q(a)},
       {"shots " + s1, "folders " + s2},
       a,
       t1,
       false,
       false},
      {{"--archivar-shots", q(t4), "--archivo-shots", q(t3), q(t4), q(t3)},
       {"archive " + s3, "jobs " + s4},
       std::nullopt,
       t3,
       true,
       false},
      {{"--carpetas-shots", q(t2), "--archivo-memtest"},
       {"memtest", "folders " + s2},
       std::nullopt,
       t2,
       true,
       false},
  };
  for (const Case& c : cases) {
    const std::string label = c.args.join(' ').toStdString();
    {
      QSettings defaults(QString::fromStdString(user.string()), QSettings::IniFormat);
      defaults.setValue("lastFolder", q(last));
      defaults.setValue("onboarded", true);
    }
    const std::string decoy = tourArgsBytes(user);
    std::vector<std::string> got;
    auto model = startModel(c.args, tourArgsRecorder(got));
    EXPECT_EQ(got, c.scheduled) << label;
    if (c.opened) {
      ASSERT_TRUE(model->session()) << label;
      EXPECT_EQ(model->session()->folder(), *c.opened) << label;
    } else {
      EXPECT_FALSE(model->session()) << label;
    }
    const fs::path settings = model->settings().fileName().toStdString();
    EXPECT_EQ(settings, c.settingsIn ? *c.settingsIn / "Zunvera.conf" : user) << label;
    EXPECT_EQ(model->develop().useMetal(), c.metal) << label;
    EXPECT_EQ(model->showWelcome(), c.welcome) << label;
    EXPECT_EQ(ZunCore::VolumeMonitor::testDisksOnly(), c.settingsIn.has_value()) << label;
    if (c.settingsIn) {
      // What a tour stores goes to its own file; the user's stays byte for byte.
      model->setShowFilterBar(false);
      model->setThumbSize(333);
      if (model->session()) {
        ASSERT_TRUE(settle(*model)) << label;
      }
      model.reset();
      EXPECT_EQ(tourArgsBytes(user), decoy) << label;
    } else if (model->session()) {
      ASSERT_TRUE(settle(*model)) << label;
    }
  }
}

TEST(TourArguments, MemoryTestAloneKeepsItsDefaultsInATemporaryFolder) {
  AppHome home;
  {
    QSettings defaults(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
    defaults.setValue("showFilterBar", true);
  }
  const std::string decoy = tourArgsBytes(home.settingsFile());
  std::vector<std::string> got;
  auto model = startModel({"--archivo-memtest"}, tourArgsRecorder(got));
  EXPECT_EQ(got, std::vector<std::string>{"memtest"});
  const fs::path settings = model->settings().fileName().toStdString();
  EXPECT_NE(settings, home.settingsFile());
  EXPECT_NE(settings.string().rfind(home.path().string(), 0), 0u) << settings;
  EXPECT_FALSE(model->session());
  model->setShowFilterBar(false);
  // The archive in that folder is read in the background as the model starts; a read still
  // under way when the folder is removed would write into it again.
  ASSERT_TRUE(settle(*model));
  model.reset();
  EXPECT_EQ(tourArgsBytes(home.settingsFile()), decoy);
  // The temporary folder goes with the model.
  EXPECT_FALSE(fs::exists(settings.parent_path()));
}
