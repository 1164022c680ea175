// The archive memory test: the archive screen enters one large folder of the NeoFinder
// volumes after another while the process's resident memory is logged.
#include <QFile>
#include <memory>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveModel.h"
#include "tours/TourKit.h"
#include "tours/Tours.h"

using TourKit::say;

namespace {

constexpr int kMaxFolders = 80;
constexpr int64_t kLargeFolder = 300;  // items directly inside; more than this is large
constexpr int kStepMs = 1200;

// The resident memory of the process in whole mebibytes, "?" when it cannot be read.
QString footprint() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return "?";
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("VmRSS:")) continue;
    const QList<QByteArray> words = line.mid(6).simplified().split(' ');
    bool ok = false;
    const qulonglong kib = words.value(0).toULongLong(&ok);
    if (!ok || words.value(1) != "kB") return "?";
    return QString::number(kib >> 10) + " MB";
  }
  return "?";
}

}  // namespace

void startArchiveMemTest(QObject* guard, std::function<AppModel*()> model) {
  TourKit::after(guard, 0, [model] {
    if (AppModel* m = model()) m->setShowWelcome(false);
  });
  TourKit::after(guard, 2000, [guard, model] {
    AppModel* m = model();
    if (!m) return;
    m->setMode(AppModel::Mode::archive);
    ArchiveModel& archive = m->archive();
    archive.setTile(110);
    auto folders = std::make_shared<std::vector<ZunCore::ArchiveItem>>();
    for (const ZunCore::ArchiveVolume& volume : archive.volumes()) {
      if (volume.source != "neofinder" || volume.damaged || !archive.db()) continue;
      std::vector<ZunCore::ArchiveItem> top;
      try {
        top = archive.db()->children(volume.id, 0);
      } catch (...) {
        // An unreadable volume gives no folders; the others are still walked.
      }
      for (const ZunCore::ArchiveItem& item : top) {
        if (item.isDir && item.children > kLargeFolder) folders->push_back(item);
      }
    }
    if (folders->size() > kMaxFolders) folders->resize(kMaxFolders);
    say("memtest: " + QString::number(folders->size()) + " carpetas · al empezar " + footprint());
    for (size_t i = 0; i < folders->size(); ++i) {
      TourKit::after(guard, int(i + 1) * kStepMs, [model, folders, i] {
        AppModel* m = model();
        if (!m) return;
        m->archive().enter((*folders)[i]);
        if (i % 10 == 9) {
          say("memtest: " + QString::number(i + 1) + " carpetas · " + footprint());
        }
      });
    }
    TourKit::after(guard, int(folders->size() + 3) * kStepMs, [] {
      say("memtest: final " + footprint());
      // The normal ending: the temporary folder that held the run's defaults goes with it.
      TourKit::quit();
    });
  });
}
