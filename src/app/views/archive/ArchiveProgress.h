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
