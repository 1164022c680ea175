#pragma once

class QWidget;

// A rule 1 px high across its column, filled with the line colour (a frame would draw with
// the style's colours, not ours).
QWidget* rule(QWidget* parent);
