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

#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "model/LoupeDetail.h"
#include "support/SerialQueue.h"
#include "views/culling/ComparePane.h"
#include "views/culling/CompareView.h"
#include "views/culling/GridView.h"
#include "views/culling/LoupeView.h"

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

bool developSettled(AppModel* model) {
  if (!model || model->mode() != AppModel::Mode::develop) return true;
  const ZunCore::CatalogImage* current = model->currentImage();
  if (!current) return true;
  const DevelopModel& dev = model->develop();
  // Not yet opened, or still decoding: the picture on screen is a stand-in.
  if (dev.path() != current->path || dev.loading()) return false;
  // A photo that could not be decoded shows its failure, and nothing more will come.
  if (!dev.loaded()) return true;
  return !dev.rendering() && !dev.pendingRender() && !dev.masksBusy() && !dev.isPlaceholder();
}

namespace {

bool gridShown(const AppModel& model, const GridView& grid) {
  const QRectF port = grid.viewport()->rect();
  for (int i : model.visible()) {
    if (!grid.cellRect(i).intersects(port)) continue;
    const ThumbnailCell::Look look = grid.lookOf(i);
    if (look.image.isNull() && !look.noPreview) return false;
  }
  return true;
}

bool loupeShown(const AppModel& model, const LoupeView& loupe) {
  const ZunCore::CatalogImage* current = model.currentImage();
  if (!current || loupe.noPreview()) return true;
  if (loupe.loadedFor() != current->path || loupe.shownImage().isNull()) return false;
  return !model.zoom11() || (!loupe.fullImage().isNull() && !loupe.detail().busy());
}

bool compareShown(const CompareView& compare) {
  for (const auto& [index, pane] : compare.panes()) {
    if (pane->shownImage().isNull()) return false;
  }
  return true;
}

}  // namespace

bool picturesShown(AppModel* model) {
  QWidget* window = targetWindow();
  if (!model || !window) return true;
  for (const GridView* grid : window->findChildren<GridView*>()) {
    if (grid->isVisible() && !gridShown(*model, *grid)) return false;
  }
  for (const LoupeView* loupe : window->findChildren<LoupeView*>()) {
    if (loupe->isVisible() && !loupeShown(*model, *loupe)) return false;
  }
  for (const CompareView* compare : window->findChildren<CompareView*>()) {
    if (compare->isVisible() && !compareShown(*compare)) return false;
  }
  return true;
}

int patience() {
  return 180000;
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
