#include "tours/TourKit.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "model/AppModel.h"
#include "support/SerialQueue.h"

namespace TourKit {

namespace {

// The program's own windows, not its menus, tooltips or dialogs: a sheet belongs to its window.
bool isMainKind(const QWidget* w) {
  return w->isWindow() && w->windowType() == Qt::Window && !qobject_cast<const QDialog*>(w);
}

}  // namespace

void say(const QString& line) {
  const QByteArray bytes = (line + "\n").toUtf8();
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
    if (n <= 0) return;
    done += n;
  }
}

QWidget* targetWindow() {
  // The main window is made first and is the one the scripts mean; the second screen after.
  QWidget* firstVisible = nullptr;
  QWidget* first = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!isMainKind(w)) continue;
    const bool main = qobject_cast<QMainWindow*>(w) != nullptr;
    if (w->isVisible() && (!firstVisible || (main && !qobject_cast<QMainWindow*>(firstVisible)))) {
      firstVisible = w;
    }
    if (!first || (main && !qobject_cast<QMainWindow*>(first))) first = w;
  }
  return firstVisible ? firstVisible : first;
}

QWidget* sheetOf(QWidget* window) {
  if (!window) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (dialog && dialog->isVisible() && dialog->parentWidget() &&
        dialog->parentWidget()->window() == window) {
      return dialog;
    }
  }
  return nullptr;
}

void save(QWidget* widget, const QString& dir, const QString& name) {
  const QPixmap pixmap = widget->grab();
  if (pixmap.isNull()) return;
  pixmap.save(QDir(dir).filePath(name), "PNG");
}

void shot(const QString& dir, const QString& name) {
  QWidget* window = targetWindow();
  if (!window) {
    say("shot " + name + ": sin ventana");
    return;
  }
  save(window, dir, name);
}

void pressKey(int qtKey, const QString& text, bool shift) {
  QWidget* window = targetWindow();
  if (!window || !window->windowHandle()) return;
  const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
  QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
  // Sent, not posted: the application's event filter runs the keyboard map inside this call.
  QApplication::sendEvent(window->windowHandle(), &press);
}

void postMouse(Mouse kind, QPointF fromBottomLeft) {
  QWidget* window = targetWindow();
  if (!window || !window->windowHandle()) return;
  const QPointF local(fromBottomLeft.x(), window->height() - fromBottomLeft.y());
  const QPointF global = window->mapToGlobal(local);
  QEvent::Type type = QEvent::MouseButtonPress;
  Qt::MouseButton button = Qt::LeftButton;
  Qt::MouseButtons held = Qt::LeftButton;
  if (kind == Mouse::dragged) {
    type = QEvent::MouseMove;
    button = Qt::NoButton;
  } else if (kind == Mouse::up) {
    type = QEvent::MouseButtonRelease;
    held = Qt::NoButton;
  }
  // Posted to the window as the platform delivers a click: Qt picks the widget under the
  // pointer and keeps the drag with the widget that took the press.
  QApplication::postEvent(window->windowHandle(), new QMouseEvent(type, local, local, global,
                                                                  button, held, Qt::NoModifier));
}

void after(QObject* guard, int ms, std::function<void()> step) {
  QTimer::singleShot(std::max(ms, 0), guard, std::move(step));
}

void when(QObject* guard, int leastMs, int mostMs, const QString& what, std::function<bool()> ready,
          std::function<void()> step) {
  after(guard, leastMs, [guard, mostMs, what, ready = std::move(ready), step = std::move(step)] {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [guard, mostMs, what, ready, step, clock, weak = std::weak_ptr(poll)] {
      if (ready()) {
        step();
        return;
      }
      if (clock->elapsed() >= mostMs) {
        say("espera: " + what + " no llegó en " + QString::number(mostMs / 1000) + " s (FALLA)");
        step();
        return;
      }
      if (auto self = weak.lock()) after(guard, 25, [self] { (*self)(); });
    };
    // The poll holds itself alive only through the timers it arms.
    auto first = poll;
    after(guard, 0, [first] { (*first)(); });
  });
}

int patience() {
  return 60000;
}

void exitNow() {
  AppModel::persistQueue().drain();
  // Without the normal ending: background work still running never meets torn-down statics.
  std::fflush(nullptr);
  ::_exit(0);
}

void quit() {
  // Closing the windows runs what the Quit command runs: the frame is kept and the event
  // loop ends with the last window.
  QApplication::closeAllWindows();
  QApplication::quit();
}

}  // namespace TourKit
