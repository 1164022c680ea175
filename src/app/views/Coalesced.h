#pragma once

#include <QMetaObject>
#include <QObject>

// Runs `call` once the current event has been handled, however many times it is asked for
// before then: a view that follows several model changes of one operation reacts to their
// end state only. `pending` is the owner's flag for this call; the call is dropped with the
// owner.
template <class Call>
void runCoalesced(QObject* owner, bool& pending, Call call) {
  if (pending) return;
  pending = true;
  QMetaObject::invokeMethod(
      owner,
      [&pending, call] {
        pending = false;
        call();
      },
      Qt::QueuedConnection);
}
