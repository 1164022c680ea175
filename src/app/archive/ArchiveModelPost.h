#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <utility>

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
