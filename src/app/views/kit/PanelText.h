#pragma once

#include <QLabel>
#include <QString>
#include <string_view>

class QAbstractButton;
class QColor;
class QFont;
class QWidget;

// The small texts the develop panels share: the caption of a compact button and the value
// texts handed to ZVSlider.
//
// The formats are the panels' own fixed patterns ("%+.1f°", "%.0f %%", "±%.0f°"), read by a
// small formatter of ours rather than printf: the text never depends on the C library's
// locale, and no pattern can reach past its one value. It knows literal text, "%%" and one
// "%[+][.N]f" conversion that takes the value; any other conversion is copied as written.
QString formatValue(std::string_view format, double value);
// formatValue with every "." of the result turned into "," (a negative value keeps its "-").
QString decimalCommaFormat(std::string_view format, double value);

// A colour's title in the panels: its Spanish name with capitals and its whole degrees
// ("Naranja 42°"). A stored hue with no whole-number reading (not finite, or beyond 1e15, which
// a hand-written edit can hold) reads as 0°: converting it would be undefined.
QString hueTitle(double hue);

// Gives `button` the label `text` in the caption font: the compact buttons of the panels.
void captionLabel(QAbstractButton& button, const QString& text);

// Gives `widget` the text colour `colour`: a label's text and a button's caption. A widget
// already in that colour is left alone, so setting it again changes no palette and repaints
// nothing.
void setTextColour(QWidget* widget, const QColor& colour);

// A plain-text label in `font` and `colour` (rich text is never read from it).
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour,
                   QWidget* parent = nullptr);

// A one-line label that gives way in a narrow row: it asks for its whole text but takes less,
// down to an ellipsis, and then ends its text in "…" instead of being cut mid-letter. For the
// names of rows (a recipe, a layer, a colour range) beside controls that must stay whole.
class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// plainLabel's eliding kind.
ElidingLabel* elidingLabel(const QString& text, const QFont& font, const QColor& colour,
                           QWidget* parent = nullptr);
