#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <utility>

class AppModel;

// For the model's background jobs: runs `f` with the model on the GUI thread once the event
// loop gets to it; nothing when the model is gone by then. Any thread.
template <typename F>
void onModel(const QPointer<AppModel>& weak, F&& f) {
  QMetaObject::invokeMethod(
      qApp,
      [weak, f = std::forward<F>(f)]() mutable {
        if (weak) f(*weak);
      },
      Qt::QueuedConnection);
}
