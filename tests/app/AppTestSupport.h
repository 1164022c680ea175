#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "model/AppModel.h"
#include "support/Fixtures.h"

namespace zuntest {

// A home of its own for one test: HOME and the XDG folders (user defaults, data, state, the
// log) point into a temporary folder, so no test sees the machine's settings or another's.
// Unless a test has set ZUN_DISCOS already, no disk is plugged in: an empty folder of disks.
class AppHome {
 public:
  AppHome();
  ~AppHome();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  // The user defaults file, for a test that writes defaults before the model starts.
  std::filesystem::path settingsFile() const;

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the event loop until `done` holds or `timeout` passes; the result of `done` then. The
// default is long: a state that comes returns at once, and a sanitized render of a real photo
// on a machine running many suites at a time can take well over twenty seconds.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Keeps a picture of a view for a person to look at, as `name`.png under ZUN_CAPTURAS; without
// that variable nothing is written.
void keepCapture(const QImage& image, const QString& name);
void keepCapture(const QPixmap& image, const QString& name);

// Lets queued calls to the GUI thread run (the closing of a mark group, for one).
void processEvents();

// Every name below `root` (hidden ones too), each with the SHA-256 of its bytes ("/" for a
// folder): equal maps mean nothing was written, renamed, added or removed there.
std::map<std::string, std::string> contentTree(const std::filesystem::path& root);

// Waits for the background import or re-read of `model` to finish and for every queued
// write of marks to land on disk.
bool settle(AppModel& model);

// The index of the photo named `name` ("IMG_1.CR2", or "IMG_1" for any extension) in the
// model's list; -1 and a test failure when none.
int indexOf(const AppModel& model, const std::string& name);

// A model started with `arguments` after the program name (no folder: "--none"); without a
// reference library unless the hooks give one.
std::unique_ptr<AppModel> startModel(QStringList arguments = {}, AppModel::Hooks hooks = {});

// A model on `folder` with the analysis and prefetch passes kept out of the way (the other
// hooks as given), its import settled; its own thumbnail loader serves every view.
std::unique_ptr<AppModel> startWithoutPasses(const std::filesystem::path& folder,
                                             AppModel::Hooks hooks = {});

// Keeps every thread of the process's pool busy until let go (at the latest when it goes): an
// opening's worker waits to start.
class BusyPool {
 public:
  BusyPool() {
    for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i) {
      QThreadPool::globalInstance()->start([state = state_] {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->released; });
      });
    }
  }
  BusyPool(const BusyPool&) = delete;
  BusyPool& operator=(const BusyPool&) = delete;
  ~BusyPool() { release(); }
  void release() {
    {
      const std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zuntest
