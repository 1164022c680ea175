// The keyboard map and the scroll wheel's panning of the 1:1 views.
#include <QKeyEvent>
#include <algorithm>

#include "model/AppModel.h"

using namespace ZunCore;
using Tool = AppModel::DevelopTool;

// Turns Qt key events into the model's own key form and runs each key through ordered steps, where
// the first step that claims it wins. A true result means the key or scroll was used; false leaves
// it to the caller. The order matters: the archive screen and a focused text field come before the
// Ctrl table, then keys are matched by code, and last by character. Develop is reached through
// hooks that may be unset, so each is tested before it is called. Scrolling moves the stored
// centre of the main or second screen's zoom, or is handed to develop's own hook.
KeyPress KeyPress::fromEvent(const QKeyEvent& event) {
  KeyPress key;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  key.command = modifiers.testFlag(Qt::ControlModifier);
  key.shift = modifiers.testFlag(Qt::ShiftModifier);
  key.option = modifiers.testFlag(Qt::AltModifier);
  switch (event.key()) {
    case Qt::Key_Return:
      key.code = KeyCode::returnKey;
      key.chars = "\r";
      break;
    case Qt::Key_Enter:
      key.code = KeyCode::keypadEnter;
      key.chars = "\x03";
      break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:  // what Qt calls Shift+Tab
      key.code = KeyCode::tab;
      key.chars = "\t";
      break;
    case Qt::Key_Space:
      key.code = KeyCode::space;
      key.chars = " ";
      break;
    case Qt::Key_Escape:
      key.code = KeyCode::escape;
      key.chars = "\x1b";
      break;
    case Qt::Key_Left:
      key.code = KeyCode::left;
      break;
    case Qt::Key_Right:
      key.code = KeyCode::right;
      break;
    case Qt::Key_Down:
      key.code = KeyCode::down;
      break;
    case Qt::Key_Up:
      key.code = KeyCode::up;
      break;
    case Qt::Key_Backspace:
      key.code = KeyCode::deleteKey;
      // 127 is the character the compare step of handleKey looks for, since no case of its key
      // code switch takes deleteKey.
      key.chars = QString(QChar(127));
      break;
    case Qt::Key_Delete:
      // PC keyboards also erase forwards with a Delete key of their own; it drops a photo
      // from compare just as well.
      key.chars = QString(QChar(127));
      break;
    default: {
      // Qt names a printable key by its character: a letter in upper case whatever Shift
      // says, any other symbol as Shift made it ("+" for Shift+=).
      const int code = event.key();
      // Qt numbers its non-character keys from 0x01000000 up, so below that the code is a Unicode
      // value. A key outside the range leaves chars empty and matches no character test later.
      if (code >= 0x20 && code < 0x01000000) {
        const char32_t c = char32_t(code);
        key.chars = QString::fromUcs4(&c, 1);
        // The case comes from Shift alone, so Caps Lock changes nothing: Key_A gives "a", and "A"
        // with Shift.
        if (key.chars.front().isLetter()) {
          key.chars = key.shift ? key.chars.toUpper() : key.chars.toLower();
        }
      }
      break;
    }
  }
  return key;
}

namespace {

// Holds only while the arrow codes run from left to up with no other key's code between them.
bool isArrow(int code) {
  return code >= KeyCode::left && code <= KeyCode::up;
}

}  // namespace

bool AppModel::handleKey(const KeyPress& key, const TextFocus& focus,
                         const std::function<void()>& resignFocus) {
  // The caller's own way of dropping focus comes first; the model's hook is only the fallback, and
  // with neither set nothing happens.
  auto resign = [&] {
    if (resignFocus) {
      resignFocus();
    } else if (hooks_.clearFirstResponder) {
      hooks_.clearFirstResponder();
    }
  };
  const KeyHooks& h = keyHooks_;
  // Without the hook every tool reads as 0, which means off, so Escape in develop then falls
  // through to the general steps.
  auto tool = [&h](Tool t) { return h.developTool ? h.developTool(t) : 0; };
  auto setTool = [&h](Tool t, int value) {
    if (h.setDevelopTool) h.setDevelopTool(t, value);
  };
  auto toggleTool = [&](Tool t) { setTool(t, tool(t) != 0 ? 0 : 1); };
  auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  const bool develop = mode_ == Mode::develop;

  // 1. The archive screen keeps its keys; Escape only ends the text being edited.
  if (mode_ == Mode::archive) {
    if (key.code == KeyCode::escape) resign();
    // False even after Escape, so the caller still gets the key.
    return false;
  }

  // 2. A text field with the keyboard keeps the keys, but for Escape and arrows out of an
  // empty field.
  if (focus.active) {
    // There is no return after this branch: the field lets go, and without Ctrl the same Escape
    // goes on to step 4, where it can end another tool or leave the 1:1 view.
    if (key.code == KeyCode::escape) {
      if (develop) {
        if (tool(Tool::normalizeMode) != 0) setTool(Tool::normalizeMode, 0);
        if (tool(Tool::colorPick) != 0) setTool(Tool::colorPick, 0);
        if (tool(Tool::retouchMode) != 0) setTool(Tool::retouchMode, 0);
      }
      resign();
    } else if (isArrow(key.code)) {
      // In a field with text the arrow moves the cursor; from an empty one it goes on and steps
      // through the photos.
      if (!focus.emptyText) return false;
      resign();
    } else {
      // Comes before the Ctrl table, so Ctrl+A or Ctrl+Z typed in a field never selects photos or
      // undoes marks.
      return false;
    }
  }

  const QString& c = key.chars;

  // 3. With Ctrl only this table; everything else goes on to the menus.
  if (key.command) {
    // Letters are compared with their case here. fromEvent gives Ctrl+Shift+Z as "Z"; the tests
    // for a lower-case letter plus shift accept a KeyPress filled in without that change.
    if (c == "a") {
      selectAll();
    } else if ((c == "z" && key.shift) || c == "Z") {
      if (!develop) {
        redoMarks();
      } else if (h.developCanRedo && h.developCanRedo() && h.developJump) {
        // Redo is a jump to the entry after the current one: at index 3 it jumps to 4.
        h.developJump((h.developHistoryIndex ? h.developHistoryIndex() : 0) + 1);
      }
    } else if (c == "z") {
      if (develop) {
        call(h.developUndo);
      } else {
        undoMarks();
      }
    } else if ((c == "c" && key.shift) || c == "C") {
      call(h.copyEdit);
    } else if ((c == "v" && key.shift && key.option) || (c == "V" && key.option)) {
      // Must stay ahead of the other V branches, which don't look at Alt and would paste instead.
      call(h.sameAsPrevious);
    } else if (c == "v" && key.shift) {
      if (h.pasteEdit) h.pasteEdit(pasteGroups_);
    } else if ((c == "e" && key.shift) || c == "E") {
      call(h.exportSelected);
    } else if (c == "c") {
      call(h.copyEdit);
    } else if (c == "v" || c == "V") {
      if (h.pasteEdit) h.pasteEdit(pasteGroups_);
    } else if (c == "]") {
      turn(true);
    } else if (c == "[") {
      turn(false);
    } else if (c == "+" || c == "=") {
      // Steps of 40, held between 110 and 520: from 500, one more press gives 520, not 540.
      setThumbSize(std::clamp(thumbSize_ + 40, 110.0, 520.0));
    } else if (c == "-") {
      setThumbSize(std::clamp(thumbSize_ - 40, 110.0, 520.0));
    } else {
      return false;
    }
    // The key counts as used even if its hook is unset or there was nothing to redo.
    return true;
  }

  // 4. By key code.
  switch (key.code) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
      // In develop, Return only finishes crop or upright, crop first, and is swallowed otherwise;
      // it never changes the mode there.
      if (develop) {
        if (tool(Tool::cropMode) != 0) {
          call(h.acceptCrop);
        } else if (tool(Tool::uprightMode) != 0) {
          setTool(Tool::uprightMode, 0);
        }
      } else {
        setMode(Mode::loupe);
        call(hooks_.prefetch);
      }
      return true;
    case KeyCode::tab:
      setShowPanels(!showPanels());
      return true;
    case KeyCode::space:
      // Only the grid leads to the loupe; from any other mode, develop included, Space goes back
      // to the grid.
      setMode(mode_ == Mode::grid ? Mode::loupe : Mode::grid);
      setZoom11(false);
      call(hooks_.prefetch);
      return true;
    case KeyCode::escape: {
      if (develop) {
        // Only the first tool that is on ends.
        if (tool(Tool::harmonyOn) != 0) {
          setTool(Tool::harmonyOn, 0);
          return true;
        }
        if (tool(Tool::cropMode) != 0) {
          call(h.cancelCrop);
          return true;
        }
        // The order is the priority: with retouchMode and zoom11 both on, the first Escape ends
        // retouchMode and the next one zoom11.
        for (Tool t : {Tool::uprightMode, Tool::retouchMode, Tool::colorPick, Tool::normalizeMode,
                       Tool::eyedropper, Tool::zoom11}) {
          if (tool(t) != 0) {
            setTool(t, 0);
            return true;
          }
        }
      }
      // One level per press: a zoomed loupe first leaves 1:1, then returns to the grid, where
      // another Escape empties the selection.
      if (zoom11_) {
        setZoom11(false);
      } else if (mode_ == Mode::grid) {
        setSelection({});
      } else {
        setMode(Mode::grid);
      }
      return true;
    }
    case KeyCode::left:
    case KeyCode::right: {
      const int d = key.code == KeyCode::left ? -1 : 1;
      if (mode_ == Mode::compare) {
        compareStep(d);
      } else {
        step(d, key.shift);
      }
      return true;
    }
    case KeyCode::down:
    case KeyCode::up: {
      // In the grid this moves a whole row: with 6 columns Down goes 6 photos on and Up 6 back.
      // Elsewhere, compare included, it moves by one.
      const int d = mode_ == Mode::grid ? columns_ : 1;
      step(key.code == KeyCode::down ? d : -d, key.shift);
      return true;
    }
    default:
      break;
  }

  // 5. By character, without regard to case.
  const QString k = c.toLower();
  // The size is tested first because k is empty for keys without a character, and k[0] would then
  // read outside it.
  if (k.size() == 1 && k[0] >= u'1' && k[0] <= u'5') {
    rate(k[0].digitValue());
  } else if (k == "0") {
    rate(0);
  } else if (k == "6" || k == "7" || k == "8" || k == "9") {
    static const char* const labels[] = {"Red", "Yellow", "Green", "Blue"};
    // '6' gives index 0, Red, and '9' index 3, Blue. The current photo decides for all targets: if
    // it already has the label, they all lose theirs.
    toggleLabel(labels[k[0].digitValue() - 6]);
  } else if (k == "p") {
    togglePick("pick");
  } else if (k == "x") {
    togglePick("reject");
  } else if (k == "u") {
    // In develop the letter is the guided upright's, as that section's help and button say;
    // there it never touches the photo's pick.
    if (develop) {
      toggleTool(Tool::uprightMode);
    } else {
      clearPick();
    }
  } else if (k == "g") {
    setMode(Mode::grid);
    setZoom11(false);
  } else if (k == "e") {
    setMode(Mode::loupe);
    call(hooks_.prefetch);
  } else if (k == "z") {
    if (develop) {
      // Develop keeps its 1:1 view as a tool, apart from zoom11_, which this branch leaves alone.
      toggleTool(Tool::zoom11);
    } else if (mode_ == Mode::grid) {
      setMode(Mode::loupe);
      setZoom11(true);
      call(hooks_.prefetch);
    } else {
      setZoom11(!zoom11_);
    }
  } else if (k == "a") {
    setShowAF(!showAF_);
  } else if (k == "d") {
    call(h.toggleSecondScreen);
  } else if (k == "c") {
    if (mode_ == Mode::compare) {
      setMode(Mode::grid);
    } else {
      enterCompare();
    }
  } else if (k == "r") {
    call(hooks_.enterDevelop);
  } else if (k == "w" || k == "i" || k == "t" || k == "m") {
    // Develop tools; the culling screens swallow the key all the same.
    if (develop) {
      toggleTool(k == "w"   ? Tool::eyedropper
                 : k == "i" ? Tool::isolateSkin
                 : k == "t" ? Tool::cropMode
                            : Tool::showMask);
    }
  } else if (k == "j" || k == "b" || k == "h") {
    // Develop tools whose letters the culling screens leave to the views.
    if (!develop) return false;
    toggleTool(k == "j" ? Tool::clipWarning : k == "b" ? Tool::retouchMode : Tool::harmonyOn);
  } else if (k == "[") {
    setShowLeftPanel(!showLeftPanel_);
  } else if (k == "]") {
    setShowRightPanel(!showRightPanel_);
  } else if (k == "\\" && key.shift) {
    setShowFilmstrip(!showFilmstrip_);
  } else if (k == "f" && key.shift) {
    setShowFilterBar(!showFilterBar_);
  } else if (k == "'") {
    setShowFilmstrip(!showFilmstrip_);
  } else if (k == "\\") {
    if (develop) toggleTool(Tool::showBefore);
  } else if (k == "k") {
    // If the current photo has the word it is removed from every target; otherwise it is added
    // where it is lacking.
    toggleKeyword("grupo");
  } else if (k == "n") {
    if (develop) {
      call(h.normalizeToggle);
    } else {
      setShowFaces(!showFaces_);
    }
  } else if (k == QString(QChar(127)) || k == QString(QChar(8))) {
    // Outside compare the key is reported as unused, so erasing never touches a photo here.
    if (mode_ != Mode::compare) return false;
    compareDrop();
  } else if (k == "s") {
    if (key.shift) {
      syncCurrentToReference();
    } else {
      markSyncReference();
    }
  } else {
    return false;
  }
  return true;
}

bool AppModel::handleScroll(const ScrollEvent& event) {
  if (!event.hasWindow || (event.dx == 0 && event.dy == 0)) return false;
  // Imprecise wheel steps are enlarged: a dy of 3 pans like 36 from a precise device.
  const double factor = event.precise ? 1 : 12;
  const double scale = event.scale > 0 ? event.scale : 2;
  const bool second = event.secondScreen;

  if (!second) {
    // Only over the photo: the panels, the filmstrip and the bars scroll themselves.
    const double w = event.width;
    const double h = event.height;
    // With everything shown, a session open and a 1400 by 900 window, the photo takes x between
    // 248 and 1096 and y between 104 and 805, edges excluded.
    const bool inside = event.x > (showLeftPanel_ ? 248 : 0) &&
                        event.x < (showRightPanel_ ? w - 304 : w) &&
                        event.y > (showFilmstrip_ ? 104 : 0) &&
                        event.y < (showFilterBar_ && session_ ? h - 60 - 35 : h - 60);
    if (!inside) return false;
  }
  const double dx = event.dx * factor;
  const double dy = event.dy * factor;

  if (mode_ == Mode::develop) {
    return keyHooks_.scrollPan && keyHooks_.scrollPan(dx, dy, scale, second);
  }

  // The loupe condition binds to zoom11_ alone; the second screen pans by zoom2_ whatever the main
  // view shows, develop having returned above.
  const bool on = second ? zoom2_ : zoom11_ && mode_ == Mode::loupe;
  const CatalogImage* image = currentImage();
  if (!on || !image) return false;
  const RawMeta& meta = image->meta;
  // EXIF orientations 6 and 8 are quarter turns, so a 6000 by 4000 file is shown 4000 wide and the
  // sides must be swapped.
  const bool sideways = meta.orientation == 6 || meta.orientation == 8;
  const double width = double(sideways ? meta.height : meta.width);
  const double height = double(sideways ? meta.width : meta.height);
  LoupeZoom& zoom = second ? loupeZoom2_ : loupeZoom_;
  // The centre is a fraction of the photo: dx 30 at scale 2 over a width of 6000 moves it by 0.01,
  // from 0.5 to 0.49. The floor of 1 prevents dividing by a zero size, and the clamp keeps the
  // centre on the photo.
  zoom.center = QPointF(std::clamp(zoom.center.x() - dx * scale / std::max(1.0, width), 0.0, 1.0),
                        std::clamp(zoom.center.y() - dy * scale / std::max(1.0, height), 0.0, 1.0));
  zoom.redraw();
  return true;
}
