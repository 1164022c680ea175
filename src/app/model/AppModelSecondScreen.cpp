// The second screen: one window, opened and closed by one toggle.
#include <QApplication>
#include <QScreen>
#include <QWindow>

#include "model/AppModel.h"
#include "views/second/SecondWindow.h"

namespace {

// The main window: the first visible window of the program that is not the second screen's
// (menus, tooltips and the like are not windows here).
QWidget* mainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    if (qobject_cast<SecondWindow*>(w) || !w->isVisible() ||
        (type != Qt::Window && type != Qt::Dialog)) {
      continue;
    }
    return w;
  }
  return nullptr;
}

}  // namespace

void AppModel::toggleSecondScreen() {
  if (secondWindow_) {
    QWidget* window = secondWindow_;
    secondWindow_ = nullptr;
    window->close();  // deletes itself
    if (secondScreenOn_) {
      secondScreenOn_ = false;
      emit secondScreenOnChanged();
    }
    return;
  }

  const QWidget* main = mainWindow();
  QScreen* mainScreen = main && main->windowHandle() ? main->windowHandle()->screen() : nullptr;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const std::optional<int> target = SecondWindow::targetIndex(screens, mainScreen);

  // Over the target display; else an ordinary window, whose decode size the main display
  // chooses.
  auto* window = target
                     ? new SecondWindow(*this, SecondWindow::Form::borderless, screens[*target])
                     : new SecondWindow(*this, SecondWindow::Form::titled,
                                        mainScreen ? mainScreen : QGuiApplication::primaryScreen());
  connect(window, &SecondWindow::closed, this, [this, window] { secondWindowClosed(window); });
  window->show();
  window->raise();
  secondWindow_ = window;
  if (!secondScreenOn_) {
    secondScreenOn_ = true;
    emit secondScreenOnChanged();
  }
  if (target) setStatus("Segunda pantalla: " + screens[*target]->name());
}

void AppModel::secondWindowClosed(QWidget* window) {
  if (secondWindow_ != window) return;
  secondWindow_ = nullptr;
  if (secondScreenOn_) {
    secondScreenOn_ = false;
    emit secondScreenOnChanged();
  }
}
