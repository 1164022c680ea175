#pragma once

// What the archive model's files share: posting back to the GUI thread, and the small texts
// and paths its operations are made of.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/VolumeMonitor.h"
#include "support/ErrorText.h"
#include "support/Log.h"

class ArchiveModel;

// For the archive model's background work: runs `f` with the model on the GUI thread once the
// event loop gets to it; nothing when the model is gone by then. Any thread.
template <typename F>
void onArchive(const QPointer<ArchiveModel>& weak, F&& f) {
  QMetaObject::invokeMethod(
      qApp,
      [weak, f = std::forward<F>(f)]() mutable {
        if (weak) f(*weak);
      },
      Qt::QueuedConnection);
}

namespace ArchiveText {

inline QString q(const std::string& text) {
  return QString::fromStdString(text);
}

inline QString joined(const std::vector<std::string>& parts, const char* separator) {
  QStringList list;
  for (const std::string& p : parts) list << q(p);
  return list.join(separator);
}

// A folder's path as jobs and volumes store it: lexically normal, no trailing "/".
inline std::string plainFolder(const std::string& folder) {
  std::string p = std::filesystem::path(folder).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

inline std::string lastComponent(const std::string& path) {
  return std::filesystem::path(plainFolder(path)).filename().string();
}

inline std::string describe(const std::exception& e) {
  return ZunCore::ErrorText::describe(e);
}

// Where disks are mounted, most particular first: the test disks' folder when one is set,
// then the user's and the system's mount folders.
inline std::vector<std::string> mountBases() {
  std::vector<std::string> bases;
  if (const char* test = std::getenv("ZUN_DISCOS"); test && *test) {
    bases.push_back(plainFolder(test));
  }
  // A tour sees the test disks alone.
  if (ZunCore::VolumeMonitor::testDisksOnly()) return bases;
  if (const char* user = std::getenv("USER"); user && *user) {
    bases.push_back(std::string("/media/") + user);
    bases.push_back(std::string("/run/media/") + user);
  }
  bases.push_back("/media");
  bases.push_back("/mnt");
  return bases;
}

// One line of archive work in the program's log (copies, verifications, refusals, freeings):
// what the photographer may ask about later, when the window no longer says it. Any thread.
inline void logArchive(const std::string& line) {
  ZunCore::Log::append("Archivo: " + line);
}

}  // namespace ArchiveText
