#pragma once

class QWidget;

// A control that changes a value under the wheel (a picker, a spin box, a slider) inside a
// scrolling panel takes the wheel only while it has the keyboard focus. Otherwise the wheel
// is left to the panel around it, which scrolls, and the value stays: scrolling the inspector
// past a picker must never change a setting (and save it) on the way.
//
// A control that would take the focus from the wheel itself is given the strong focus policy
// instead, so only a click or a key gives it the wheel. The guard lives as long as `control`.
void wheelOnlyWhenFocused(QWidget* control);
