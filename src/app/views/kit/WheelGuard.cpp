#include "views/kit/WheelGuard.h"

#include <QEvent>
#include <QWidget>

namespace {

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    const auto* control = qobject_cast<QWidget*>(watched);
    if (!control || control->hasFocus()) return false;
    // Taken but left unaccepted: the control never sees it, and Qt hands the wheel on to the
    // parents, up to the scroll area.
    event->ignore();
    return true;
  }
};

}  // namespace

void wheelOnlyWhenFocused(QWidget* control) {
  if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
    control->setFocusPolicy(Qt::StrongFocus);
  }
  control->installEventFilter(new WheelGuard(control));
}
