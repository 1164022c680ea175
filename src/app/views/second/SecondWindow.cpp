/*
 * Builds the second display's window around one SecondScreenView, in borderless or titled form.
 * The constructor picks the flags and frame first, then derives the decode size the view needs. In
 * titled form moving, resizing and closing write the frame to the settings, from which the next
 * window restores it; closing also emits the closed signal, once.
 */
#include "views/second/SecondWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "views/second/SecondScreenView.h"

SecondWindow::SecondWindow(AppModel& model, Form form, QScreen* screen, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), form_(form) {
  // The model lets go of the window when it closes; the view inside goes with it.
  setAttribute(Qt::WA_DeleteOnClose);
  // Closing the main window ends the program even while this one is open.
  setAttribute(Qt::WA_QuitOnClose, false);
  // The main window keeps the keyboard.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);

  double scale = 2;
  double width = 1500;
  if (screen) {
    scale = screen->devicePixelRatio();
    width = screen->geometry().width();
  }
  if (form_ == Form::borderless && screen) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setScreen(screen);
    setGeometry(screen->geometry());
  } else {
    // Borderless without a screen falls back to titled, and the stored form follows, since
    // saveFrame goes by it.
    form_ = Form::titled;
    // Closable and resizable, never minimised: it is put away with the toggle.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    setWindowTitle(QString::fromUtf8(kTitle));
    const QByteArray frame = model_.settings().value(kFrameKey).toByteArray();
    if (frame.isEmpty() || !restoreGeometry(frame)) setGeometry(kFirstFrame);
  }
  maxPixel_ = maxPixelFor(width, scale);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new SecondScreenView(model_, maxPixel_, this);
  layout->addWidget(view_);
}

SecondWindow::~SecondWindow() = default;

std::optional<int> SecondWindow::targetIndex(const QList<QScreen*>& screens,
                                             const QScreen* mainScreen) {
  if (screens.size() < 2) return std::nullopt;
  for (int k = 0; k < screens.size(); ++k) {
    if (screens[k] != mainScreen) return k;
  }
  return 1;
}

int SecondWindow::maxPixelFor(double width, double scale) {
  // 1500 points at scale 2 are 3000 device pixels, so 4096; 1280 at 2 are 2560, so 2048. Exactly
  // 2600 still gives 2048.
  return width * scale > 2600 ? 4096 : 2048;
}

void SecondWindow::saveFrame() {
  // Geometry events before the window is shown are left out, so the constructor's own placement
  // does not overwrite the stored frame.
  if (form_ != Form::titled || !isVisible()) return;
  model_.settings().setValue(kFrameKey, saveGeometry());
}

void SecondWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  saveFrame();
}

void SecondWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  saveFrame();
}

void SecondWindow::closeEvent(QCloseEvent* event) {
  saveFrame();
  QWidget::closeEvent(event);
  // The flag keeps the signal to one even if another close event follows.
  if (!closing_) {
    closing_ = true;
    emit closed();
  }
}
