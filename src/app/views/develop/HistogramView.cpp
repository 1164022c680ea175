/*
 * Shows a photo's histogram with a row of short facts below it and two clipping badges over the
 * graph. setHistogram stores the data, passes the clip fractions to the badges, decides whether
 * they are visible and then places them; paintEvent draws the curves and the facts from the stored
 * values. The badges are child widgets that paint themselves, so they stay above the curves. The
 * static helpers hold the rules for scale, curve shape and badge wording and depend on their
 * arguments alone.
 */
#include "views/develop/HistogramView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "theme/ZV.h"
#include "views/kit/PanelText.h"

namespace {

constexpr qreal kGraphRadius = 2;
constexpr qreal kFillOpacity = 0.85;
constexpr qreal kLumaOpacity = 0.9;
// A channel counts as clipped above this fraction (0.05 %).
constexpr float kLetterFloor = 0.0005f;
// Under this percentage the badge reads "0 %".
constexpr float kZeroPercent = 0.05f;

const QColor kRed(224, 80, 74);
const QColor kGreen(75, 179, 110);
const QColor kBlue(74, 132, 224);
const QColor kLuma(199, 199, 197);
const QColor kBlackBadge(42, 107, 255);
const QColor kWhiteBadge(255, 42, 42);

// The worst channel decides the percentage, not the sum or the mean: {0.012, 0.003, 0} gives 1.2.
// Non-finite fractions are ignored and negative ones count as 0.
float percentOf(const std::array<float, 3>& f) {
  float most = 0;
  for (float v : f) {
    if (std::isfinite(v)) most = std::max(most, v);
  }
  return 100.0f * most;
}

// One clip badge: a small swatch and the text, on a dark rounded plate.
class ClipBadge : public QWidget {
 public:
  ClipBadge(const QColor& colour, const QString& label, QWidget* parent)
      : QWidget(parent), colour_(colour) {
    setToolTip("Píxeles recortados en " + label + ", por canal");
    setAttribute(Qt::WA_TranslucentBackground);
  }

  // The text sets the badge's width, so it is resized here at once. The caller must place the
  // badges again afterwards, because the right one is positioned by its own width.
  void setFractions(const std::array<float, 3>& fractions) {
    text_ = HistogramView::badgeText(fractions);
    lit_ = HistogramView::badgeLit(fractions);
    resize(sizeHint());
    update();
  }

  QSize sizeHint() const override {
    const QFontMetrics metrics(ZV::tag());
    return {kPadX + kSwatch + kGap + metrics.horizontalAdvance(text_) + kPadX,
            std::max(metrics.height(), int(kSwatch)) + 2 * kPadY};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 2, 2);
    p.fillPath(plate, QColor(0, 0, 0, qRound(0.35 * 255)));
    const QRectF swatch(kPadX, (height() - kSwatch) / 2.0, kSwatch, kSwatch);
    QPainterPath mark;
    mark.addRoundedRect(swatch, 1.5, 1.5);
    if (lit_) {
      p.fillPath(mark, colour_);
    } else {
      // The faint swatch is drawn at half opacity, which is reset before the text so that the
      // label keeps its full ink.
      p.setOpacity(0.5);
      p.fillPath(mark, ZV::inkFaint());
      p.setOpacity(1);
    }
    p.setFont(ZV::tag());
    p.setPen(lit_ ? ZV::inkStrong() : ZV::inkFaint());
    p.drawText(QRectF(swatch.right() + kGap, 0, width() - swatch.right() - kGap, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
  }

 private:
  static constexpr int kPadX = 4;
  static constexpr int kPadY = 2;
  static constexpr int kGap = 4;
  static constexpr int kSwatch = 8;
  QColor colour_;
  QString text_ = "0 %";
  bool lit_ = false;
};

}  // namespace

HistogramView::HistogramView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  low_ = new ClipBadge(kBlackBadge, "negros", this);
  high_ = new ClipBadge(kWhiteBadge, "blancos", this);
  // Sends the initial histogram through the normal path, so badge text, visibility and position
  // agree with hist_ from the start.
  setHistogram(hist_);
}

void HistogramView::setHistogram(const ZunCore::Histogram& hist) {
  hist_ = hist;
  // The cast holds because the constructor creates both badges as ClipBadge; any replacement must
  // keep that type.
  static_cast<ClipBadge*>(low_)->setFractions(hist_.clipLow);
  static_cast<ClipBadge*>(high_)->setFractions(hist_.clipHigh);
  // Before the first render of a photo, or for one that cannot be developed, there is no
  // picture to tell clipping of.
  const bool shown = counted(hist_);
  low_->setVisible(shown);
  high_->setVisible(shown);
  placeBadges();
  update();
}

// A single bin above zero in any of the four curves is enough. NaN fails the comparison and does
// not count.
bool HistogramView::counted(const ZunCore::Histogram& hist) {
  for (const auto* bins : {&hist.r, &hist.g, &hist.b, &hist.l}) {
    for (float v : *bins) {
      if (v > 0) return true;
    }
  }
  return false;
}

bool HistogramView::showsBadges() const {
  // isHidden reports the badges' own state, so the answer is right even while the parent window is
  // not on screen, when isVisible would be false.
  return !low_->isHidden() && !high_->isHidden();
}

void HistogramView::setFacts(const QStringList& facts) {
  facts_ = facts;
  update();
}

QRectF HistogramView::graphRect() const {
  // The width stops at 0 in a very narrow widget, and paintEvent then leaves the graph out.
  return {qreal(kPadding), qreal(kPadding), std::max<qreal>(width() - 2 * kPadding, 0),
          qreal(kGraphHeight)};
}

QSize HistogramView::sizeHint() const {
  const int facts = QFontMetrics(ZV::value()).height();
  return {240, kPadding + kGraphHeight + kSpacing + facts + kPadding};
}

// The width may shrink to the bare padding, while the height stays that of sizeHint.
QSize HistogramView::minimumSizeHint() const {
  return {2 * kPadding, sizeHint().height()};
}

// The three colour channels share one scale, so their heights can be compared. Starting from 1
// prevents a division by zero for an empty histogram. Luma is left out, so a luma peak above the
// colour peaks is cut off by the frame's clip.
float HistogramView::scaleOf(const ZunCore::Histogram& hist) {
  float m = 1;
  for (const auto* bins : {&hist.r, &hist.g, &hist.b}) {
    for (float v : *bins) {
      if (std::isfinite(v)) m = std::max(m, v);
    }
  }
  return m;
}

QPainterPath HistogramView::channelPath(std::span<const float> bins, float scale, qreal w,
                                        qreal h) {
  QPainterPath path;
  const size_t n = bins.size();
  // Two bins are the minimum because positions divide by n - 1. The negated test on scale also
  // rejects NaN.
  if (n < 2 || !(scale > 0) || !std::isfinite(scale) || w <= 0 || h <= 0) return path;
  path.moveTo(0, h);
  for (size_t i = 0; i < n; ++i) {
    // A count that is not a number or below zero draws as nothing.
    const float v = std::isfinite(bins[i]) ? std::max(bins[i], 0.0f) : 0.0f;
    // The square root lifts small counts so they stay visible beside a tall peak: with scale 400,
    // a bin of 100 rises to half the height instead of a quarter.
    const float rise = std::sqrt(v / scale);
    path.lineTo(w * qreal(i) / qreal(n - 1), h * (1 - qreal(rise)));
  }
  // Closing along the bottom makes an area that can be filled. The luma curve is stroked from the
  // same kind of path, so its line also follows the sides and the baseline.
  path.lineTo(w, h);
  path.closeSubpath();
  return path;
}

QString HistogramView::badgeText(const std::array<float, 3>& fractions) {
  const float p = percentOf(fractions);
  if (p < kZeroPercent) return "0 %";
  // Below 1 % one decimal is kept, since rounding to whole numbers would turn 0.4 into 0.
  QString text = p < 1 ? decimalCommaFormat("%.1f %%", p) : formatValue("%.0f %%", p);
  QString letters;
  const char* names[3] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    // Letters name the channels above the floor: {0.02, 0.0007, 0} gives 2 % followed by RG,
    // although green alone would be far below 1 %.
    if (fractions[c] > kLetterFloor) letters += names[c];
  }
  if (!letters.isEmpty()) text += " " + letters;
  return text;
}

bool HistogramView::badgeLit(const std::array<float, 3>& fractions) {
  // Uses the same threshold as badgeText, so a badge lights up exactly when its text is more than
  // a plain "0 %".
  return percentOf(fractions) >= kZeroPercent;
}

void HistogramView::resizeEvent(QResizeEvent*) {
  // The right badge hangs from the graph's right edge, which moves with the width.
  placeBadges();
}

void HistogramView::placeBadges() {
  const QRectF graph = graphRect();
  constexpr int inset = 4;
  low_->move(int(graph.left()) + inset, int(graph.top()) + inset);
  high_->move(int(graph.right()) - inset - high_->width(), int(graph.top()) + inset);
}

void HistogramView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF graph = graphRect();
  if (graph.width() > 0) {
    QPainterPath frame;
    frame.addRoundedRect(graph, kGraphRadius, kGraphRadius);
    p.fillPath(frame, ZV::surface0());
    p.save();
    // The clip is set before the translation because the frame is in widget coordinates; the
    // channel paths that follow start at the graph's own corner.
    p.setClipPath(frame);
    p.translate(graph.topLeft());
    const float m = scaleOf(hist_);
    const qreal w = graph.width();
    const qreal h = graph.height();
    // Overlapping channels lighten toward white, as light does.
    p.setCompositionMode(QPainter::CompositionMode_Screen);
    p.setOpacity(kFillOpacity);
    p.fillPath(channelPath(hist_.r, m, w, h), kRed);
    p.fillPath(channelPath(hist_.g, m, w, h), kGreen);
    p.fillPath(channelPath(hist_.b, m, w, h), kBlue);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(kLumaOpacity);
    p.strokePath(channelPath(hist_.l, m, w, h), QPen(kLuma, 1));
    // Drops the clip, offset, blend mode and opacity together; without this the facts below the
    // graph would be clipped away.
    p.restore();
  }

  // The facts start at the left edge, in the order given.
  const QFont font = ZV::value();
  const QFontMetrics metrics(font);
  p.setFont(font);
  p.setPen(ZV::inkMuted());
  const qreal top = graph.bottom() + kSpacing;
  qreal x = kPadding;
  constexpr qreal gap = 8;
  for (const QString& fact : facts_) {
    const qreal advance = metrics.horizontalAdvance(fact);
    // The extra point leaves room for rounding so the last glyph is not cropped. It is not added
    // to x, so the gap between facts stays at 8.
    p.drawText(QRectF(x, top, advance + 1, metrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, fact);
    x += advance + gap;
  }
}
