#pragma once

#include <QString>

class QFont;
class QToolButton;
class QWidget;

// The panels' borderless menu: its title as plain text at its natural size, the menu opening
// on a click (no arrow drawn). The caller fills `button->menu()`.
QToolButton* menuButton(const QString& title, const QFont& font, QWidget* parent);
