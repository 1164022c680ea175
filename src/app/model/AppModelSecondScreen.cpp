// The second screen: one window, opened and closed by one toggle.
#include <QApplication>
#include <QScreen>
#include <QWindow>

#include "model/AppModel.h"
#include "views/second/SecondWindow.h"

namespace {

// The main window: the first visible window of the program that is not the second screen's
// (menus, tooltips and the like are not windows here).
QWidget* mainWindow(const QWidget* second) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    if (w == second || !w->isVisible() || (type != Qt::Window && type != Qt::Dialog)) continue;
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

  const QWidget* main = mainWindow(nullptr);
  const QScreen* mainScreen =
      main && main->windowHandle() ? main->windowHandle()->screen() : nullptr;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const std::optional<int> target = SecondWindow::targetIndex(screens, mainScreen);

  SecondWindow* window = nullptr;
  if (target) {
    window = new SecondWindow(*this, SecondWindow::Form::borderless, screens[*target]);
  } else {
    // The main display gives the decode size.
    QScreen* display =
        mainScreen ? const_cast<QScreen*>(mainScreen) : QGuiApplication::primaryScreen();
    window = new SecondWindow(*this, SecondWindow::Form::titled, display);
  }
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
