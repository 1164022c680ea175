#pragma once

#include <QObject>
#include <QPointF>
#include <optional>

#include "model/KeyPress.h"

class AppModel;
class QWheelEvent;
class QWidget;
class QWindow;

// Every key-down and every wheel or trackpad scroll of the program's own windows passes
// through the model's keyboard and scroll maps before any widget sees it; what the maps use
// goes no further. Installed once on the application. It takes each event where it enters a
// window, so an event that travels up the widget tree is looked at once only; Qt's own
// dialogs (the folder panel) and open pop-ups (menus, combo lists, completers) keep their
// keys, also the one that closes them.
class AppEventFilter : public QObject {
  Q_OBJECT

 public:
  explicit AppEventFilter(AppModel& model, QObject* parent = nullptr);

  bool eventFilter(QObject* watched, QEvent* event) override;

  // The text field or text view `focus` is, if it is one: QLineEdit, QTextEdit,
  // QPlainTextEdit or a spin box.
  static TextFocus textFocus(const QWidget* focus);
  // A wheel event at `position` (in `content`'s coordinates) as the scroll map wants it:
  // the content's size, the position from its bottom left corner, pixel deltas as precise
  // ones, else wheel steps as lines; `scale` the screen's pixel ratio (0 without a screen).
  static ScrollEvent scrollEvent(const QWheelEvent& event, const QWidget* content, QPointF position,
                                 double scale);

 private:
  // A key offered to an open pop-up: some close on the offer (a combo list on Escape), before
  // the key itself goes out, which then belongs to them all the same.
  struct PopupKey {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    quint64 timestamp = 0;
  };
  AppModel& model_;
  std::optional<PopupKey> popupKey_;
};
