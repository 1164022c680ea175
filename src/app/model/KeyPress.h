#pragma once

#include <QString>

class QKeyEvent;

// The hardware key codes the keyboard map tests before it looks at characters. They are the
// codes of the keys on the reference keyboard; `KeyPress::fromEvent` maps Qt's keys onto them.
namespace KeyCode {
inline constexpr int none = -1;
inline constexpr int returnKey = 36;
inline constexpr int keypadEnter = 76;
inline constexpr int tab = 48;
inline constexpr int space = 49;
inline constexpr int escape = 53;
inline constexpr int left = 123;
inline constexpr int right = 124;
inline constexpr int down = 125;
inline constexpr int up = 126;
inline constexpr int deleteKey = 51;  // the key left of the backspace position: erases backwards
}  // namespace KeyCode

// One key-down as the keyboard map sees it. The model never sees a QKeyEvent, so the tests
// and the application's event filter build the same record.
struct KeyPress {
  int code = KeyCode::none;
  // The characters the key gives with no modifier but Shift: "z" for Ctrl+Z, "Z" for
  // Shift+Ctrl+Z, "\x7f" for the Delete key.
  QString chars;
  bool command = false;  // Ctrl
  bool shift = false;
  bool option = false;  // Alt

  // Ctrl is the command key here, Alt the option key.
  static KeyPress fromEvent(const QKeyEvent& event);
};

// The text field or text view holding the keyboard focus when a key arrives, if any.
struct TextFocus {
  bool active = false;     // a text field or text view has the focus
  bool emptyText = false;  // its text, white space trimmed, is empty
};

// One scroll-wheel or trackpad event as the scroll map sees it.
struct ScrollEvent {
  bool hasWindow = true;
  bool secondScreen = false;  // it belongs to the second-screen window
  double dx = 0;
  double dy = 0;
  bool precise = false;  // trackpad pixels rather than wheel lines
  double x = 0;          // pointer in the window, origin at the bottom left
  double y = 0;
  double width = 0;  // the window's content, 0 by 0 without one
  double height = 0;
  double scale = 0;  // the screen's device pixel ratio; 0 when the window has no screen
};
