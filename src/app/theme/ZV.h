#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <map>
#include <string>

// The colour and font tokens every view takes its look from. The interface is dark and warm
// grey. Built once, on first use; never changed while the program runs.
namespace ZV {

// Colours (sRGB, opaque).
QColor surface0();
QColor surface1();
QColor surface2();
QColor surface3();
QColor selected();
QColor line();
QColor lineSoft();
QColor lineControl();
QColor inkStrong();
QColor ink();
QColor inkMuted();
QColor inkFaint();
QColor accent();
QColor onAccent();
QColor success();
QColor warning();
QColor danger();
QColor info();
QColor canvasIron();
QColor canvasDark();
QColor canvasBlack();
// White at opacity 0.7: lines and outlines drawn over photos.
QColor guide();

// Colour labels, keyed by their stored English words ("Red" … "Purple"); another word has
// no entry.
const std::map<std::string, QColor>& labelColors();
const std::map<std::string, QString>& labelNames();

// Fonts: "Geist" when installed, else the system's sans-serif; the last two monospaced.
QFont display();
QFont title();
QFont body();
QFont heading();
QFont label();
QFont caption();
QFont value();
QFont tag();

}  // namespace ZV
