#include "AppEventFilter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWheelEvent>
#include <QWindow>

#include "MainWindow.h"
#include "model/AppModel.h"
#include "views/second/SecondWindow.h"

namespace {

// The widget whose window `window` is; none for a window that is not a widget's.
QWidget* widgetOf(const QWindow* window) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowHandle() == window) return w;
  }
  return nullptr;
}

}  // namespace

AppEventFilter::AppEventFilter(AppModel& model, QObject* parent) : QObject(parent), model_(model) {}

TextFocus AppEventFilter::textFocus(const QWidget* focus) {
  QString text;
  if (const auto* e = qobject_cast<const QLineEdit*>(focus)) {
    text = e->text();
  } else if (const auto* t = qobject_cast<const QTextEdit*>(focus)) {
    text = t->toPlainText();
  } else if (const auto* t = qobject_cast<const QPlainTextEdit*>(focus)) {
    text = t->toPlainText();
  } else if (const auto* s = qobject_cast<const QAbstractSpinBox*>(focus)) {
    text = s->text();
  } else {
    return {};
  }
  return {.active = true, .emptyText = text.trimmed().isEmpty()};
}

ScrollEvent AppEventFilter::scrollEvent(const QWheelEvent& event, const QWidget* content,
                                        QPointF position, double scale) {
  ScrollEvent s;
  if (!event.pixelDelta().isNull()) {
    s.precise = true;
    s.dx = event.pixelDelta().x();
    s.dy = event.pixelDelta().y();
  } else {
    // One notch of a wheel is 120 eighths of a degree: one line.
    s.dx = event.angleDelta().x() / 120.0;
    s.dy = event.angleDelta().y() / 120.0;
  }
  if (content) {
    s.width = content->width();
    s.height = content->height();
    s.x = position.x();
    s.y = content->height() - position.y();
  } else {
    s.hasWindow = false;
  }
  s.scale = scale;
  return s;
}

bool AppEventFilter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::ShortcutOverride) {
    // Offered first to what has the keyboard, the pop-up's list among them: a combo list
    // closes on that offer, so by the time the key press comes no pop-up is open any more.
    if (QApplication::activePopupWidget()) {
      const auto* key = static_cast<QKeyEvent*>(event);
      popupKey_ = PopupKey{key->key(), key->modifiers(), key->timestamp()};
    }
    return false;
  }
  if ((type != QEvent::KeyPress && type != QEvent::Wheel) || !watched->isWindowType()) {
    return false;
  }
  if (type == QEvent::KeyPress && popupKey_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool popups = popupKey_->key == key->key() && popupKey_->modifiers == key->modifiers() &&
                        popupKey_->timestamp == key->timestamp();
    popupKey_.reset();
    if (popups) return false;
  }
  auto* window = static_cast<QWindow*>(watched);
  QWidget* top = widgetOf(window);
  if (!top || qobject_cast<QDialog*>(top) || QApplication::activePopupWidget()) return false;

  if (type == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* focus = top->focusWidget();
    const auto resign = [focus] {
      if (focus) focus->clearFocus();
    };
    return model_.handleKey(KeyPress::fromEvent(*key), textFocus(focus), resign);
  }

  auto* wheel = static_cast<QWheelEvent*>(event);
  // The main window's root view is what the scroll map measures; any other window counts
  // with its whole inside.
  const auto* main = qobject_cast<MainWindow*>(top);
  QWidget* content = main && main->centralWidget() ? main->centralWidget() : top;
  const QPointF position = content->mapFrom(top, wheel->position());
  const double scale = window->screen() ? window->devicePixelRatio() : 0;
  ScrollEvent scroll = scrollEvent(*wheel, content, position, scale);
  // Over the second screen the wheel pans its own 1:1 view.
  scroll.secondScreen = qobject_cast<SecondWindow*>(top) || top == model_.secondWindow();
  return model_.handleScroll(scroll);
}
