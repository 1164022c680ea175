#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>

class AppModel;
class QWidget;

// What every screenshot tour shares: window captures into its directory, typed keys and mouse
// clicks as a user makes them, check lines on standard error, waits for the models and the
// two ways to end. Everything runs on the GUI thread.
namespace TourKit {

// Writes `line` and a line feed on standard error in one write, so lines of tours running
// side by side never interleave.
void say(const QString& line);

// The first visible top-level window, else the first one; none without windows.
QWidget* targetWindow();
// The window-modal dialog shown over `window`, if any (a sheet).
QWidget* sheetOf(QWidget* window);

// Saves `widget` as a PNG file `name` in `dir`. A write failure is silent.
void save(QWidget* widget, const QString& dir, const QString& name);
// Captures the target window into `dir`/`name`; "shot NAME: sin ventana" without one.
void shot(const QString& dir, const QString& name);

// A key typed on the target window, through the application's event filter: the keyboard
// map has handled it when this returns. `code` is Qt's key; `text` its characters.
void pressKey(int qtKey, const QString& text, bool shift = false);

// A left-button event posted to the target window at `point`, given from the window's
// bottom-left corner as the tour scripts write them; it is handled after the step returns.
enum class Mouse { down, dragged, up };
void postMouse(Mouse kind, QPointF fromBottomLeft);

// Runs `step` on the GUI thread after `ms` milliseconds, while `guard` lives.
void after(QObject* guard, int ms, std::function<void()> step);

// Runs `step` once `ready` holds, at the earliest after `leastMs`; when it still does not hold
// after `mostMs`, says "espera: WHAT no llegó en N s (FALLA)" and runs the step all the same,
// so the tour always reaches its end. `ready` reads the models' published state.
void when(QObject* guard, int leastMs, int mostMs, const QString& what, std::function<bool()> ready,
          std::function<void()> step);

// Develop shows the current photo as its settings say: the photo decoded (or its decoding
// given up) and its last render published, masks included. Outside develop, or without a
// current photo, there is nothing to wait for.
bool developSettled(AppModel* model);

// The main window shows the pictures of its photo screen: every grid cell on screen its
// thumbnail, the loupe the current photo (at 1:1 its full-resolution image and the RAW detail
// that goes over it), each compared photo its picture. A photo that has none counts as shown.
bool picturesShown(AppModel* model);

// The generous upper bound of a wait, in milliseconds: the sanitizer build with every tour at
// once on one busy core is many times slower than a release build on a quiet machine.
int patience();

// Ends the process at once with status 0 once every queued mark has reached its catalog.
[[noreturn]] void exitNow();
// Ends the way the Quit command does.
void quit();

}  // namespace TourKit
