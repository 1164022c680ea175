#pragma once

class QComboBox;
class QWidget;

// The panels' pop-up picker: a combo box in the label font and the panel's dark surfaces and
// inks, box and list alike, that takes no keyboard focus (keys stay with the model's map) and
// so never the wheel either: the wheel over it scrolls the panel, a click picks.
QComboBox* panelPicker(QWidget* parent);
