/*
 * Turns numbers into the panels' value texts and builds the labels that show text. Value texts
 * come from a pattern scanner that copies literal characters and passes its one number to a
 * locale-free conversion; the comma variant only rewrites the finished result. Both label builders
 * go through one template, so they differ just in widget class. The eliding class reports its own
 * size hints and paints its text itself, which is how a layout can squeeze it below its full text.
 */
#include "views/kit/PanelText.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "edit/ColorNames.h"
#include "theme/ZV.h"

namespace {

// Beyond this many decimals the panels show nothing a person could read.
constexpr int kMaxPrecision = 17;

std::string fixed(double value, int precision, bool plus) {
  // A double printed in fixed notation is at most 309 digits before the point.
  std::array<char, 400> buffer{};
  // With a sign, the point and at most 17 decimals, the longest text is 328 characters, so the
  // buffer holds every finite double.
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, precision);
  if (error != std::errc()) return {};
  std::string text(buffer.data(), end);
  // Zero and infinity get the plus too ("+0.0", "+inf"); a negative zero keeps its minus.
  if (plus && !text.empty() && text.front() != '-' && text != "nan") text.insert(0, "+");
  return text;
}

}  // namespace

QString hueTitle(double hue) {
  const double shown = std::isfinite(hue) && std::abs(hue) < 1e15 ? hue : 0;
  QStringList words = QString::fromStdString(ZunCore::ColorNames::name(shown)).split(' ');
  for (QString& word : words) {
    // Two spaces in a row split into an empty word, which has no first letter to raise.
    if (!word.isEmpty()) word[0] = word[0].toUpper();
  }
  // Truncated, not rounded: 42.9 reads 42°.
  return words.join(' ') + " " + QString::number(qlonglong(std::trunc(shown))) + "°";
}

QString formatValue(std::string_view format, double value) {
  std::string out;
  bool used = false;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // A conversion: "%", an optional "+", an optional ".N", then "f".
    size_t j = i + 1;
    bool plus = false;
    if (j < format.size() && format[j] == '+') {
      plus = true;
      ++j;
    }
    // A bare "%f" gets six decimals as in printf, while "%.f" gets none.
    int precision = 6;
    if (j < format.size() && format[j] == '.') {
      ++j;
      precision = 0;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        // Capping at each digit keeps a long run from overflowing the int: "%.25f" goes 2, then 25
        // cut to 17.
        precision = std::min(precision * 10 + (format[j] - '0'), kMaxPrecision);
        ++j;
      }
    }
    if (!used && j < format.size() && format[j] == 'f') {
      out += fixed(value, precision, plus);
      used = true;
      i = j + 1;
    } else {
      // Only the "%" is copied here; the characters after it return through the loop as literals.
      // With 2.5, "%.1f %.1f" gives "2.5 %.1f".
      out += c;
      ++i;
    }
  }
  return QString::fromStdString(out);
}

QString decimalCommaFormat(std::string_view format, double value) {
  return formatValue(format, value).replace(QChar('.'), QChar(','));
}

void captionLabel(QAbstractButton& button, const QString& text) {
  button.setText(text);
  button.setFont(ZV::caption());
}

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  if (palette.color(QPalette::WindowText) == colour &&
      palette.color(QPalette::ButtonText) == colour) {
    return;
  }
  // Setting a role without a colour group covers active, inactive and disabled alike, so disabling
  // the widget does not change this colour.
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

namespace {

template <typename Label>
Label* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new Label(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  return styledLabel<QLabel>(text, font, colour, parent);
}

ElidingLabel* elidingLabel(const QString& text, const QFont& font, const QColor& colour,
                           QWidget* parent) {
  return styledLabel<ElidingLabel>(text, font, colour, parent);
}

QSize ElidingLabel::sizeHint() const {
  // The text's fractional advance rounded up, and a pixel more: given its hint, a text is never
  // taken for too long and elided.
  const QSize base = QLabel::sizeHint();
  const QMargins m = contentsMargins();
  const int whole =
      text().isEmpty() ? 0 : int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
  return {std::max(base.width(), whole + m.left() + m.right()), base.height()};
}

QSize ElidingLabel::minimumSizeHint() const {
  const QSize whole = QLabel::minimumSizeHint();
  // The smaller of the two widths wins, so the label never demands more than QLabel itself would.
  return {std::min(whole.width(), fontMetrics().horizontalAdvance(QString::fromUtf8("…"))),
          whole.height()};
}

void ElidingLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  // An enabled label uses the Normal group even when its window is inactive.
  p.setPen(
      palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
  const QRect room = contentsRect();
  // Text that fits comes back from elidedText unchanged.
  p.drawText(room, int(alignment()) | Qt::TextSingleLine,
             fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}
