#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <cstdint>

class QFont;
class QPainter;
class QTimer;

// The two ways the archive's screens show a long operation: a thin bar filled by done over
// total (a total below 1 counts as 1, so an empty count shows an empty bar) and a small
// spinning indicator while nothing is counted.
namespace ArchiveProgress {

constexpr int kBarHeight = 4;

// The bar in `track`, done over total, filled with `tint` on the surface.
void drawBar(QPainter& p, const QRectF& track, int64_t done, int64_t total, const QColor& tint);
// The fraction of the bar that is filled.
double fraction(int64_t done, int64_t total);

// `text` wrapped to `width` in `font`, at most `maxLines` lines, the last one ending in "…"
// when the text goes on.
QStringList wrapped(const QString& text, const QFont& font, int width, int maxLines);
// Whether `text` is shown whole in `maxLines` lines of `width` (one line: not elided).
bool whole(const QString& text, const QFont& font, int width, int maxLines);

// A running operation's line shortened to `maxLines` lines of `width`, what it counts kept:
// the line says who, ": ", then what is done and how much ("14_Boda → ARCHIVO-A: 3 de 8 ·
// …"). Whole when it fits; else who is shortened in the middle; when even the rest does not
// fit, it is cut at its start, so its end (the counts) stays. A line without ": " is left as it
// is, for the caller to cut at the end.
QString fitted(const QString& text, const QFont& font, int width, int maxLines);
// The least one-line width at which `fitted` keeps all that follows who, with some of who;
// 0 for a line that does not say who.
int keptWidth(const QString& text, const QFont& font);

// Sets `widget`'s tooltip to `text` ("" for none); one shown at the time follows it, since a
// running operation's line changes under the pointer.
void setLiveToolTip(QWidget& widget, const QString& text);

}  // namespace ArchiveProgress

// The small indeterminate indicator: spokes fading around a circle, turning while shown.
class ArchiveSpinner : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSize = 16;

  explicit ArchiveSpinner(QWidget* parent = nullptr);

  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer* timer_;
  int step_ = 0;
};
