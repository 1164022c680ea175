/*
 * Supplies the colours, label tables and fonts of the interface as plain functions. A colour is
 * made afresh from its constants at each call, while a font or label table is built inside its
 * function on the first call and kept. Text fonts and monospaced fonts each go through a helper of
 * their own, which picks the family and then sets size and weight. The fonts ask Qt's font
 * database, so the first call to one must come after the application object exists.
 */
#include "theme/ZV.h"

#include <QFontDatabase>

namespace ZV {

namespace {

// Channels run from 0 to 255; QColor turns a value outside that range into an invalid colour
// instead of clamping it.
constexpr QColor rgb(int r, int g, int b) {
  return QColor(r, g, b);
}

// A text token: "Geist" at the size when the font database has it, else the general font
// of the system. Decided once per token, on first use.
QFont textFont(int points, QFont::Weight weight) {
  QFont f;
  if (QFontDatabase::families().contains("Geist")) {
    f = QFont("Geist");
  } else {
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  }
  // A pixel size replaces the point size that the system font brings along, so text does not scale
  // with the screen's logical DPI.
  f.setPixelSize(points);  // one point of the design is one device-independent pixel
  f.setWeight(weight);
  return f;
}

QFont monoFont(int points, QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(points);  // one point of the design is one device-independent pixel
  f.setWeight(weight);
  return f;
}

}  // namespace

QColor surface0() {
  return rgb(36, 36, 34);
}
QColor surface1() {
  return rgb(46, 46, 44);
}
QColor surface2() {
  return rgb(67, 67, 65);
}
QColor surface3() {
  return rgb(80, 80, 78);
}
QColor selected() {
  return rgb(94, 94, 91);
}
QColor line() {
  return rgb(20, 20, 18);
}
QColor lineSoft() {
  return rgb(58, 58, 56);
}
QColor lineControl() {
  return rgb(158, 158, 156);
}
QColor inkStrong() {
  return rgb(245, 245, 243);
}
QColor ink() {
  return rgb(215, 215, 213);
}
QColor inkMuted() {
  return rgb(183, 183, 181);
}
QColor inkFaint() {
  return rgb(137, 137, 135);
}
QColor accent() {
  return rgb(239, 184, 124);
}
QColor onAccent() {
  return rgb(28, 20, 12);
}
QColor success() {
  return rgb(101, 206, 173);
}
QColor warning() {
  return rgb(235, 198, 105);
}
QColor danger() {
  return rgb(241, 114, 100);
}
QColor info() {
  return rgb(123, 185, 229);
}
QColor canvasIron() {
  return rgb(67, 67, 67);
}
QColor canvasDark() {
  return rgb(20, 20, 20);
}
QColor canvasBlack() {
  return rgb(0, 0, 0);
}
QColor guide() {
  // Built directly because rgb() takes no alpha; here channels run from 0 to 1.
  return QColor::fromRgbF(1, 1, 1, 0.7f);
}

// Iteration follows the sorted keys, Blue, Green, Purple, Red, Yellow, not the order written here.
// Look words up with find(), since at() throws for one without an entry.
const std::map<std::string, QColor>& labelColors() {
  static const std::map<std::string, QColor> colors{{"Red", rgb(229, 76, 74)},
                                                    {"Yellow", rgb(233, 201, 68)},
                                                    {"Green", rgb(76, 184, 106)},
                                                    {"Blue", rgb(60, 141, 218)},
                                                    {"Purple", rgb(149, 101, 199)}};
  return colors;
}

// Holds the same five keys as labelColors(), so a label added to one table needs its entry in the
// other.
const std::map<std::string, QString>& labelNames() {
  static const std::map<std::string, QString> names{{"Red", "Rojo"},
                                                    {"Yellow", "Amarillo"},
                                                    {"Green", "Verde"},
                                                    {"Blue", "Azul"},
                                                    {"Purple", "Violeta"}};
  return names;
}

// Callers get a copy, so changing it leaves the kept font as it was.
QFont display() {
  static const QFont f = textFont(28, QFont::DemiBold);
  return f;
}
QFont title() {
  static const QFont f = textFont(15, QFont::DemiBold);
  return f;
}
QFont body() {
  static const QFont f = textFont(13, QFont::Normal);
  return f;
}
QFont heading() {
  static const QFont f = textFont(12, QFont::DemiBold);
  return f;
}
QFont label() {
  static const QFont f = textFont(12, QFont::Normal);
  return f;
}
QFont caption() {
  static const QFont f = textFont(11, QFont::Normal);
  return f;
}
QFont value() {
  static const QFont f = monoFont(12, QFont::Normal);
  return f;
}
QFont tag() {
  static const QFont f = monoFont(11, QFont::Medium);
  return f;
}

}  // namespace ZV
