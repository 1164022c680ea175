/*
 * Puts each application test in a temporary environment and lets it wait for work done on other
 * threads. An AppHome has to exist before the model starts, since it redirects the environment
 * variables. startModel and startWithoutPasses then build the model, and settle pumps the event
 * loop until the import ends and the queued writes are on disk. The waiting helpers process events
 * themselves, so they belong on the GUI thread.
 */
#include "AppTestSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThreadPool>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/SerialQueue.h"

namespace zuntest {

namespace {
const char* const kVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                  "XDG_STATE_HOME", "XDG_CACHE_HOME",  "ZUN_DISCOS"};
}

// Each old value is copied into a string before the first setenv, because a later setenv may
// invalidate the pointer getenv returned.
AppHome::AppHome() {
  for (const char* name : kVariables) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  ::setenv("HOME", path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  // No disks unless the test plugs some in: the model lists the mounted disks and walks them,
  // and the machine's own are none of a test's business.
  if (!std::getenv("ZUN_DISCOS")) {
    std::filesystem::create_directories(dir_ / "discos");
    ::setenv("ZUN_DISCOS", (dir_ / "discos").c_str(), 1);
  }
}

// This body runs before dir_ is destroyed, so the variables stop pointing into the folder while it
// still exists. A variable that was unset is unset again, not left empty.
AppHome::~AppHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

std::filesystem::path AppHome::settingsFile() const {
  return dir_ / "config" / "Zunvera" / "Zunvera.conf";
}

// The condition is tested before the clock, so a state already reached returns true without
// processing an event. The timeout is only looked at between calls of `done`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void keepCapture(const QImage& image, const QString& name) {
  if (const auto path = capturePath(name.toStdString() + ".png")) {
    image.save(QString::fromStdString(path->string()));
  }
}

void keepCapture(const QPixmap& image, const QString& name) {
  keepCapture(image.toImage(), name);
}

void processEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool settle(AppModel& model) {
  // An idle pool is not enough: a worker's result may still be waiting for the GUI thread, which
  // the events processed between two tries deliver.
  const bool ok = waitUntil([&] {
    QThreadPool::globalInstance()->waitForDone(10);
    return QThreadPool::globalInstance()->activeThreadCount() == 0 && !model.importing();
  });
  // Events go first: a call they run may queue a write, and the drain then covers it.
  processEvents();
  AppModel::persistQueue().drain();
  return ok;
}

int indexOf(const AppModel& model, const std::string& name) {
  // "IMG_1" has no dot, so it is compared with the stem of "IMG_1.CR2"; if several photos share
  // the stem, the first in the list wins.
  const bool stem = name.find('.') == std::string::npos;
  for (size_t i = 0; i < model.images().size(); ++i) {
    const std::string& file = model.images()[i].name;
    if (file == name || (stem && std::filesystem::path(file).stem() == name)) return int(i);
  }
  ADD_FAILURE() << "no photo " << name;
  return -1;
}

std::unique_ptr<AppModel> startModel(QStringList arguments, AppModel::Hooks hooks) {
  arguments.prepend("zunvera");
  // The process-wide library would stay in the first test's home, gone after that test.
  if (!hooks.referenceLibrary) hooks.referenceLibrary = [] { return nullptr; };
  return std::make_unique<AppModel>(arguments, std::move(hooks));
}

std::unique_ptr<AppModel> startWithoutPasses(const std::filesystem::path& folder,
                                             AppModel::Hooks hooks) {
  // These two replace whatever the caller passed in `hooks`.
  hooks.runAnalysis = [] {};
  hooks.prefetch = [] {};
  auto model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
  EXPECT_TRUE(settle(*model));
  return model;
}

// Keys are relative to `root`, so trees under different roots compare equal when their contents
// do. A folder's "/" cannot be mistaken for a file's 64 hexadecimal digits.
std::map<std::string, std::string> contentTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      tree[name] = "/";
      continue;
    }
    const std::vector<uint8_t> bytes = readFile(entry.path());
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    tree[name] = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
  }
  return tree;
}

}  // namespace zuntest
