#include "views/TopBar.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>

#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/BrandArcs.h"
#include "views/BrandWordmark.h"
#include "views/archive/ArchiveTopStatus.h"
#include "views/culling/MarksStrip.h"
#include "views/kit/MiniSlider.h"

using Mode = AppModel::Mode;

namespace {

// --- Symbols ---------------------------------------------------------------------------------
//
// The bar's icons, drawn in a 12 × 12 unit square scaled to the box they are given. Strokes
// are in the same units. `knockout` is the colour under the symbol, used where a filled
// symbol leaves a shape open or a front shape hides what lies behind it.

void strokePath(QPainter& p, const QPainterPath& path, const QColor& c, qreal width) {
  p.strokePath(path, QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void line(QPainter& p, QPointF a, QPointF b, const QColor& c, qreal width) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(a, b);
}

QPainterPath rounded(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

void drawSymbol(QPainter& p, const QString& name, const QRectF& box, const QColor& c,
                const QColor& knockout = Qt::transparent) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  p.scale(box.width() / 12.0, box.height() / 12.0);
  p.setBrush(Qt::NoBrush);
  const qreal w = 1.1;

  if (name == "square.grid.2x2") {
    for (const qreal y : {0.9, 6.6}) {
      for (const qreal x : {0.9, 6.6}) strokePath(p, rounded({x, y, 4.5, 4.5}, 1.1), c, w);
    }
  } else if (name == "square.grid.3x3") {
    for (const qreal y : {0.6, 4.5, 8.4}) {
      for (const qreal x : {0.6, 4.5, 8.4}) strokePath(p, rounded({x, y, 3.0, 3.0}, 0.6), c, 0.95);
    }
  } else if (name == "slider.horizontal.3") {
    const qreal ys[] = {2.2, 6.0, 9.8};
    const qreal knobs[] = {8.2, 3.6, 6.8};
    for (int i = 0; i < 3; ++i) {
      line(p, {0.6, ys[i]}, {11.4, ys[i]}, c, w);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QPointF(knobs[i], ys[i]), 1.8, 1.8);
      p.setBrush(Qt::NoBrush);
    }
  } else if (name == "archivebox") {
    strokePath(p, rounded({0.6, 1.4, 10.8, 3.0}, 0.8), c, w);
    strokePath(p, rounded({1.5, 4.4, 9.0, 6.6}, 0.8), c, w);
    line(p, {4.6, 6.9}, {7.4, 6.9}, c, w);
  } else if (name == "rectangle.inset.filled") {
    strokePath(p, rounded({0.6, 1.8, 10.8, 8.4}, 1.6), c, w);
    p.fillPath(rounded({2.4, 3.6, 7.2, 4.8}, 0.7), c);
  } else if (name == "rectangle.split.2x1") {
    strokePath(p, rounded({0.6, 1.8, 10.8, 8.4}, 1.6), c, w);
    line(p, {6.0, 1.8}, {6.0, 10.2}, c, w);
  } else if (name == "rectangle.bottomthird.inset.filled") {
    strokePath(p, rounded({0.6, 1.8, 10.8, 8.4}, 1.6), c, w);
    p.fillPath(rounded({2.2, 6.6, 7.6, 2.1}, 0.5), c);
  } else if (name == "sidebar.left" || name == "sidebar.right") {
    const bool left = name == "sidebar.left";
    strokePath(p, rounded({0.6, 1.8, 10.8, 8.4}, 1.6), c, w);
    const qreal divider = left ? 4.4 : 7.6;
    line(p, {divider, 1.8}, {divider, 10.2}, c, w);
    const qreal a = left ? 1.9 : 8.9;
    for (const qreal y : {3.9, 5.5}) line(p, {a, y}, {a + 1.2, y}, c, 0.9);
  } else if (name == "line.3.horizontal.decrease.circle" ||
             name == "line.3.horizontal.decrease.circle.fill") {
    const bool filled = name.endsWith(".fill");
    const QPointF centre(6, 6);
    if (filled) {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(centre, 5.8, 5.8);
      p.setBrush(Qt::NoBrush);
    } else {
      p.setPen(QPen(c, w));
      p.drawEllipse(centre, 5.3, 5.3);
    }
    const QColor ink = filled ? knockout : c;
    line(p, {3.4, 4.3}, {8.6, 4.3}, ink, w);
    line(p, {4.5, 6.1}, {7.5, 6.1}, ink, w);
    line(p, {5.4, 7.9}, {6.6, 7.9}, ink, w);
  } else if (name == "minus" || name == "plus") {
    line(p, {2.0, 6.0}, {10.0, 6.0}, c, 2.0);
    if (name == "plus") line(p, {6.0, 2.0}, {6.0, 10.0}, c, 2.0);
  } else if (name == "photo.on.rectangle.angled") {
    p.save();
    p.translate(5.2, 5.0);
    p.rotate(-12);
    strokePath(p, rounded({-4.4, -3.4, 8.8, 6.6}, 1.0), c, w);
    p.restore();
    const QRectF front(2.8, 3.8, 8.6, 6.8);
    p.fillPath(rounded(front, 1.0), knockout);
    strokePath(p, rounded(front, 1.0), c, w);
    QPainterPath hills;
    hills.moveTo(3.5, 9.8);
    hills.lineTo(6.1, 7.3);
    hills.lineTo(7.7, 8.7);
    hills.lineTo(8.7, 7.9);
    hills.lineTo(10.7, 9.8);
    strokePath(p, hills, c, 0.9);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(9.1, 5.7), 0.9, 0.9);
  } else if (name == "display.2") {
    strokePath(p, rounded({3.8, 0.8, 7.6, 5.6}, 0.9), c, w);
    const QRectF front(0.6, 3.4, 7.6, 5.6);
    p.fillPath(rounded(front, 0.9), knockout);
    strokePath(p, rounded(front, 0.9), c, w);
    line(p, {4.4, 9.0}, {4.4, 10.6}, c, w);
    line(p, {2.6, 10.9}, {6.2, 10.9}, c, w);
  } else if (name == "folder") {
    QPainterPath folder;
    folder.moveTo(0.7, 10.2);
    folder.lineTo(0.7, 2.2);
    folder.lineTo(4.4, 2.2);
    folder.lineTo(5.6, 3.6);
    folder.lineTo(11.3, 3.6);
    folder.lineTo(11.3, 10.2);
    folder.closeSubpath();
    strokePath(p, folder, c, w);
    line(p, {0.7, 5.2}, {11.3, 5.2}, c, w);
  }
  p.restore();
}

}  // namespace

// --- The bar's pieces ------------------------------------------------------------------------

namespace topbar {

// A rectangle 1 px wide and 18 high between groups of the bar.
class Separator : public QWidget {
 public:
  explicit Separator(QWidget* parent) : QWidget(parent) {
    setFixedSize(1, 18);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ZV::line());
  }
};

// One mode or sub-mode: the symbol and the title, 26 px high; compact, the symbol alone.
// It draws no background: its group paints the lit one.
class Segment : public QAbstractButton {
 public:
  Segment(const QString& symbol, const QString& title, const QString& help, QWidget* parent)
      : QAbstractButton(parent), symbol_(symbol) {
    setText(title);
    setToolTip(help);
    setObjectName(title.toLower());
    setFont(ZV::label());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }

  static constexpr int kHeight = 26;
  static constexpr int kPadding = 10;
  static constexpr int kSymbol = 11;
  static constexpr int kGap = 5;

  bool lit() const { return lit_; }
  void setLit(bool lit) {
    if (lit_ == lit) return;
    lit_ = lit;
    update();
  }
  void setCompact(bool compact) {
    if (compact_ == compact) return;
    compact_ = compact;
    update();
  }
  int fullWidth() const {
    return kPadding + kSymbol + kGap + fontMetrics().horizontalAdvance(text()) + kPadding;
  }
  static int compactWidth() { return kPadding + kSymbol + kPadding; }

  QSize sizeHint() const override { return {compact_ ? compactWidth() : fullWidth(), kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor ink = lit_ ? ZV::inkStrong() : ZV::inkMuted();
    const qreal top = (height() - kSymbol) / 2.0;
    drawSymbol(p, symbol_, QRectF(kPadding, top, kSymbol, kSymbol), ink);
    if (compact_) return;
    p.setFont(font());
    p.setPen(ink);
    const int x = kPadding + kSymbol + kGap;
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  QString symbol_;
  bool lit_ = false;
  bool compact_ = false;
};

// Segments 1 px apart on a rounded surface, the lit ones on a lighter fill, always at their
// own width.
class SegmentGroup : public QWidget {
 public:
  explicit SegmentGroup(QWidget* parent) : QWidget(parent) {}

  static constexpr qreal kRadius = 5;

  Segment* add(const QString& symbol, const QString& title, const QString& help,
               std::function<void()> action) {
    auto* s = new Segment(symbol, title, help, this);
    connect(s, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    segments_.push_back(s);
    place();
    return s;
  }
  void setLit(const std::vector<bool>& lit) {
    for (size_t i = 0; i < segments_.size() && i < lit.size(); ++i) segments_[i]->setLit(lit[i]);
    update();
  }
  void setCompact(bool compact) {
    if (compact_ == compact) return;
    compact_ = compact;
    for (Segment* s : segments_) s->setCompact(compact);
    place();
  }
  int width(bool compact) const {
    int w = int(segments_.size()) - 1;
    for (const Segment* s : segments_) w += compact ? Segment::compactWidth() : s->fullWidth();
    return std::max(0, w);
  }
  QSize sizeHint() const override { return {width(compact_), Segment::kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, ZV::surface2());
    p.setClipPath(shape);
    for (const Segment* s : segments_) {
      if (s->lit()) p.fillRect(s->geometry(), ZV::surface3());
    }
  }
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    int x = 0;
    for (Segment* s : segments_) {
      const int w = s->sizeHint().width();
      s->setGeometry(x, 0, w, Segment::kHeight);
      x += w + 1;
    }
    updateGeometry();
    update();
  }

  std::vector<Segment*> segments_;
  bool compact_ = false;
};

// The session's name over its status line (or its photo count). The name may carry a hint of
// how the session is open (" · solo lectura"): the name is cut, never the hint. A status too
// long for the width the bar gives it goes on over a second line; what still does not fit is
// cut with an ellipsis, and then the whole text is in the block's tooltip.
class StatusBlock : public QWidget {
 public:
  explicit StatusBlock(QWidget* parent) : QWidget(parent) { setObjectName("estado"); }

  static constexpr int kStatusLines = 2;

  void setLines(const QString& name, const QString& hint, const QString& line) {
    if (name == name_ && hint == hint_ && line == line_) return;
    name_ = name;
    hint_ = hint;
    title_ = name + hint;
    line_ = line;
    updateToolTip();
    update();
  }
  const QString& title() const { return title_; }
  const QString& line() const { return line_; }

  // The status as it is drawn at the block's width: one or two lines, the last perhaps cut.
  QStringList shownLines() const { return wrap(line_, width()).lines; }
  // The first line as drawn: the name cut first, the hint whole.
  QString shownTitle() const {
    const QFontMetrics a(ZV::label());
    if (a.horizontalAdvance(title_) <= width()) return title_;
    const int room = width() - a.horizontalAdvance(hint_);
    if (hint_.isEmpty() || room <= 0) return a.elidedText(title_, Qt::ElideRight, width());
    return a.elidedText(name_, Qt::ElideRight, room) + hint_;
  }
  // The least width that still shows the hint whole behind a stump of the name; 0 without one.
  int hintWidth() const {
    if (hint_.isEmpty()) return 0;
    const QFontMetrics a(ZV::label());
    return a.horizontalAdvance(name_.left(3) + QString::fromUtf8("…") + hint_);
  }

  // The narrowest width at which the name and the status still read whole, the status over
  // two lines if need be; found by halves.
  int twoLineWidth() const {
    const QFontMetrics a(ZV::label());
    int low = 1;
    int high = std::max(1, sizeHint().width());
    while (low < high) {
      const int mid = (low + high) / 2;
      if (a.horizontalAdvance(title_) <= mid && !wrap(line_, mid).cut) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low;
  }

  // Its width on one line each; its height holds the name and two lines of status.
  QSize sizeHint() const override {
    const QFontMetrics a(ZV::label());
    const QFontMetrics b(ZV::caption());
    return {std::max(a.horizontalAdvance(title_), b.horizontalAdvance(line_)),
            a.height() + 1 + kStatusLines * b.height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetrics a(ZV::label());
    const QFontMetrics b(ZV::caption());
    const QStringList lines = shownLines();
    // The name and the lines in use, centred together.
    int y = (height() - (a.height() + 1 + int(lines.size()) * b.height())) / 2;
    p.setFont(ZV::label());
    p.setPen(ZV::inkStrong());
    p.drawText(QRect(0, y, width(), a.height()), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
    y += a.height() + 1;
    p.setFont(ZV::caption());
    p.setPen(ZV::inkMuted());
    for (const QString& text : lines) {
      p.drawText(QRect(0, y, width(), b.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
      y += b.height();
    }
  }
  void resizeEvent(QResizeEvent*) override { updateToolTip(); }

 private:
  struct Wrapped {
    QStringList lines;
    bool cut = false;
  };
  // The text broken at spaces into at most two lines of `room` pixels (a word longer than a
  // line is broken where it must); the last line cut with an ellipsis when the rest is longer.
  static Wrapped wrap(const QString& text, int room) {
    const QFontMetrics b(ZV::caption());
    if (text.isEmpty()) return {};
    if (room <= 0) return {{}, true};
    if (b.horizontalAdvance(text) <= room) return {{text}};
    Wrapped out;
    QString rest = text;
    while (!rest.isEmpty() && int(out.lines.size()) < kStatusLines - 1) {
      // The longest start of `rest` that fits, found by halves.
      int low = 0;
      int high = int(rest.size());
      while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (b.horizontalAdvance(rest.left(mid)) <= room) {
          low = mid;
        } else {
          high = mid - 1;
        }
      }
      int cut = low;
      if (cut == 0) break;
      if (cut < int(rest.size()) && rest[cut] != ' ') {
        const int space = int(rest.lastIndexOf(' ', cut - 1));
        if (space > 0) cut = space;
      }
      out.lines << rest.left(cut).trimmed();
      rest = rest.mid(cut).trimmed();
    }
    if (!rest.isEmpty()) {
      const QString last = b.elidedText(rest, Qt::ElideRight, room);
      out.cut = last != rest;
      out.lines << last;
    }
    return out;
  }

  void updateToolTip() {
    const bool whole = shownTitle() == title_ && !wrap(line_, width()).cut;
    // What the block shows in full needs no tooltip; what it cuts is read there, whole.
    setToolTip(whole ? QString() : title_.isEmpty() ? line_ : title_ + "\n" + line_);
  }

  QString name_;
  QString hint_;
  QString title_;
  QString line_;
};

// The filter chip: a capsule with the filter symbol and "Sin filtro", or the active filter's
// summary and counts on the accent. Narrowed, its text is cut, down to the symbol alone; the
// bar narrows it only after every other piece has given way.
class FilterChip : public QAbstractButton {
 public:
  explicit FilterChip(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("filtro");
    setToolTip("Clic: mostrar u ocultar la barra de filtros ( ⇧F )");
    setFont(ZV::label());
    setFocusPolicy(Qt::NoFocus);
  }

  static constexpr int kHeight = 24;
  static constexpr int kPadding = 9;
  static constexpr int kSymbol = 12;
  static constexpr int kGap = 6;

  void set(bool active, const QString& text) {
    if (active == active_ && text == this->text()) return;
    active_ = active;
    setText(text);
    updateGeometry();
    update();
  }
  bool active() const { return active_; }

  int idealWidth() const {
    return kPadding + kSymbol + kGap + fontMetrics().horizontalAdvance(text()) + kPadding;
  }
  static int minimumWidth() { return kPadding + kSymbol + kPadding; }
  // Wide enough to read "Sin filtro", or as much of a filter's summary.
  int labelWidth() const {
    return std::min(idealWidth(),
                    kPadding + kSymbol + kGap + fontMetrics().horizontalAdvance(kNone) + kPadding);
  }
  static constexpr const char* kNone = "Sin filtro";
  QSize sizeHint() const override { return {idealWidth(), kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor back = active_ ? ZV::accent() : ZV::surface2();
    const QColor ink = active_ ? ZV::onAccent() : ZV::inkMuted();
    const qreal r = height() / 2.0;
    p.fillPath(rounded(QRectF(rect()), r), back);
    const int room = width() - minimumWidth() - kGap;
    // A stump of a letter or two says nothing: with room for fewer than four letters the
    // symbol shows alone.
    const int stump = std::min(fontMetrics().horizontalAdvance(text().left(4) + "…"),
                               fontMetrics().horizontalAdvance(text()));
    const bool withText = room >= stump;
    const qreal x = withText ? kPadding : (width() - kSymbol) / 2.0;
    drawSymbol(
        p, active_ ? "line.3.horizontal.decrease.circle.fill" : "line.3.horizontal.decrease.circle",
        QRectF(x, (height() - kSymbol) / 2.0, kSymbol, kSymbol), ink, back);
    if (!withText) return;
    p.setFont(font());
    p.setPen(ink);
    const int tx = kPadding + kSymbol + kGap;
    p.drawText(QRect(tx, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, room));
  }

 private:
  bool active_ = false;
};

// One running job: a 110 px bar filled by done over total, then its label. Narrowed, the
// label goes whole ("análisis 11 / …" reads as nothing), and the bar's tooltip says it.
class ProgressView : public QWidget {
 public:
  explicit ProgressView(QWidget* parent) : QWidget(parent) { setObjectName("progreso"); }

  static constexpr int kBar = 110;
  static constexpr int kGap = 8;
  static constexpr int kBarHeight = 4;

  void set(std::optional<TopBar::ShownProgress> shown) {
    if (shown == shown_) return;
    shown_ = std::move(shown);
    setToolTip(shown_ ? shown_->label : QString());
    update();
  }
  // Whether the label is drawn at the width the bar gave.
  bool labelShown() const {
    return shown_ &&
           width() - kBar - kGap >= QFontMetrics(ZV::caption()).horizontalAdvance(shown_->label);
  }
  const std::optional<TopBar::ShownProgress>& shown() const { return shown_; }

  int idealWidth() const {
    const QString label = shown_ ? shown_->label : QString();
    return kBar + kGap + QFontMetrics(ZV::caption()).horizontalAdvance(label);
  }
  QSize sizeHint() const override { return {idealWidth(), 16}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!shown_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF track(0, (height() - kBarHeight) / 2.0, kBar, kBarHeight);
    p.fillPath(rounded(track, kBarHeight / 2.0), ZV::surface3());
    // A total of 0 counts as 1: an empty bar rather than a division by zero.
    const double total = double(std::max<int64_t>(shown_->total, 1));
    const double part = std::clamp(double(shown_->done) / total, 0.0, 1.0);
    if (part > 0) {
      QRectF filled = track;
      filled.setWidth(std::max(kBarHeight * 1.0, track.width() * part));
      p.fillPath(rounded(filled, kBarHeight / 2.0), shown_->tint);
    }
    if (!labelShown()) return;
    p.setFont(ZV::caption());
    p.setPen(ZV::inkMuted());
    p.drawText(QRect(kBar + kGap, 0, width() - kBar - kGap, height()),
               Qt::AlignLeft | Qt::AlignVCenter, shown_->label);
  }

 private:
  std::optional<TopBar::ShownProgress> shown_;
};

// A plain symbol button of the thumbnail-size control: 18 × 20, the symbol bold at 9 px.
class MiniButton : public QAbstractButton {
 public:
  MiniButton(const QString& symbol, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
    setFixedSize(18, 20);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (isDown()) p.setOpacity(0.6);
    drawSymbol(p, symbol_, QRectF((width() - 9) / 2.0, (height() - 9) / 2.0, 9, 9), ZV::inkMuted());
  }

 private:
  QString symbol_;
};

// Minus, slider, plus: the size of the grid's thumbnails.
class ThumbSizeControl : public QWidget {
 public:
  static constexpr double kLow = 110;
  static constexpr double kHigh = 520;
  static constexpr double kStep = 40;

  ThumbSizeControl(std::function<double()> read, std::function<void(double)> write, QWidget* parent)
      : QWidget(parent),
        minus_(new MiniButton("minus", this)),
        slider_(new MiniSlider(kLow, kHigh, this)),
        plus_(new MiniButton("plus", this)) {
    setObjectName("tamanoMiniaturas");
    setToolTip("Tamaño de las miniaturas (Ctrl+ / Ctrl−)");
    slider_->setObjectName("deslizadorMiniaturas");
    minus_->setObjectName("menos");
    plus_->setObjectName("mas");
    minus_->move(0, 0);
    slider_->move(minus_->width() + 2, 0);
    plus_->move(slider_->x() + slider_->width() + 2, 0);
    setFixedSize(plus_->x() + plus_->width(), 20);
    connect(minus_, &QAbstractButton::clicked, this,
            [read, write] { write(std::clamp(read() - kStep, kLow, kHigh)); });
    connect(plus_, &QAbstractButton::clicked, this,
            [read, write] { write(std::clamp(read() + kStep, kLow, kHigh)); });
    slider_->onChange = write;
  }

  void setValue(double v) { slider_->setValue(v); }

 private:
  MiniButton* minus_;
  MiniSlider* slider_;
  MiniButton* plus_;
};

// The bar's square symbol button: 26 × 22 on a rounded fill, the symbol at 12 px; lit, on
// the accent; dimmed, in the faint ink (it still answers clicks).
class IconButton : public QAbstractButton {
 public:
  IconButton(const QString& name, const QString& symbol, const QString& help, QWidget* parent)
      : QAbstractButton(parent), symbol_(symbol) {
    setObjectName(name);
    setToolTip(help);
    setFixedSize(26, 22);
    setFocusPolicy(Qt::NoFocus);
  }

  void set(bool active, bool dim) {
    if (active == active_ && dim == dim_) return;
    active_ = active;
    dim_ = dim;
    update();
  }
  bool active() const { return active_; }
  bool dim() const { return dim_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) p.setOpacity(0.8);
    const QColor back = active_ ? ZV::accent() : QColor(Qt::transparent);
    if (active_) p.fillPath(rounded(QRectF(rect()), 4), back);
    const QColor ink = active_ ? ZV::onAccent() : dim_ ? ZV::inkFaint() : ZV::ink();
    drawSymbol(p, symbol_, QRectF((width() - 12) / 2.0, (height() - 12) / 2.0, 12, 12), ink,
               active_ ? back : ZV::surface0());
  }

 private:
  QString symbol_;
  bool active_ = false;
  bool dim_ = false;
};

}  // namespace topbar

using namespace topbar;

namespace {

// Icon buttons side by side, 2 px apart.
QWidget* buttonRow(QWidget* parent, const std::vector<IconButton*>& buttons) {
  auto* row = new QWidget(parent);
  int x = 0;
  for (IconButton* b : buttons) {
    b->setParent(row);
    b->move(x, 0);
    x += b->width() + 2;
  }
  row->setFixedSize(std::max(0, x - 2), 22);
  return row;
}

}  // namespace

// --- The bar ---------------------------------------------------------------------------------

TopBar::TopBar(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      arcs_(new BrandArcs(this)),
      bottomLine_(new QWidget(this)),
      wordmark_(new BrandWordmark(this)),
      modes_(new SegmentGroup(this)),
      separator1_(new Separator(this)),
      status_(new StatusBlock(this)),
      chip_(new FilterChip(this)),
      marks_(new MarksStrip(model, this)),
      progress_(new ProgressView(this)),
      subModes_(new SegmentGroup(this)),
      separator2_(new Separator(this)),
      separator3_(new Separator(this)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  // The 1 px line over the bar's bottom edge lies over the arcs too.
  bottomLine_->setAutoFillBackground(true);
  QPalette linePalette = bottomLine_->palette();
  linePalette.setColor(QPalette::Window, ZV::line());
  bottomLine_->setPalette(linePalette);
  bottomLine_->setAttribute(Qt::WA_TransparentForMouseEvents);
  arcs_->lower();

  modes_->setObjectName("modos");
  modes_->add("square.grid.2x2", "Culling", "Culling: grilla, lupa y comparar",
              [this] { model_.setMode(Mode::grid); });
  modes_->add("slider.horizontal.3", "Revelar", "Revelar (R)", [this] {
    if (model_.session() && model_.hooks().enterDevelop) model_.hooks().enterDevelop();
  });
  // Entering the archive looks again at which disks are plugged in: the screen itself never
  // does on its own.
  modes_->add("archivebox", "Archivo",
              "Archivo: los discos externos catalogados, buscables sin enchufarlos", [this] {
                model_.setMode(Mode::archive);
                model_.archive().refreshOnline();
              });
  archiveStatus_ = new ArchiveTopStatus(model_.archive(), this);
  connect(archiveStatus_, &ArchiveTopStatus::changed, this, [this] {
    if (model_.mode() == Mode::archive) relayout();
  });

  subModes_->setObjectName("submodos");
  subModes_->add("square.grid.3x3", "Grilla", "Grilla (G)", [this] { model_.setMode(Mode::grid); });
  subModes_->add("rectangle.inset.filled", "Lupa", "Lupa (E)", [this] {
    model_.setMode(Mode::loupe);
    if (model_.hooks().prefetch) model_.hooks().prefetch();
  });
  subModes_->add("rectangle.split.2x1", "Comparar", "Comparar (C)",
                 [this] { model_.enterCompare(); });

  connect(chip_, &QAbstractButton::clicked, this,
          [this] { model_.setShowFilterBar(!model_.showFilterBar()); });

  thumbSize_ = new ThumbSizeControl([this] { return model_.thumbSize(); },
                                    [this](double size) { model_.setThumbSize(size); }, this);

  renderedThumbs_ = new IconButton("miniaturasRevelado", "photo.on.rectangle.angled", {}, this);
  secondScreen_ = new IconButton("segundaPantalla", "display.2", "Segunda pantalla (D)", this);
  openFolder_ = new IconButton("abrirCarpeta", "folder", "Abrir carpeta…", this);
  tools_ = buttonRow(this, {renderedThumbs_, secondScreen_, openFolder_});
  connect(renderedThumbs_, &QAbstractButton::clicked, this, [this] {
    AppModel::Hooks& hooks = model_.hooks();
    if (model_.renderedThumbsOn()) {
      if (hooks.clearRenderedThumbnails) hooks.clearRenderedThumbnails();
    } else if (hooks.renderThumbnails) {
      hooks.renderThumbnails(false);
    }
  });
  connect(secondScreen_, &QAbstractButton::clicked, this, [this] {
    if (model_.keyHooks().toggleSecondScreen) model_.keyHooks().toggleSecondScreen();
  });
  connect(openFolder_, &QAbstractButton::clicked, this, [this] { model_.chooseFolder(); });

  leftPanel_ = new IconButton("panelIzquierdo", "sidebar.left", "Panel izquierdo ( [ )", this);
  filmstrip_ = new IconButton("tiraMiniaturas", "rectangle.bottomthird.inset.filled",
                              "Tira de miniaturas ( ' )", this);
  rightPanel_ = new IconButton("panelDerecho", "sidebar.right", "Panel derecho ( ] )", this);
  toggles_ = buttonRow(this, {leftPanel_, filmstrip_, rightPanel_});
  connect(leftPanel_, &QAbstractButton::clicked, this,
          [this] { model_.setShowLeftPanel(!model_.showLeftPanel()); });
  connect(filmstrip_, &QAbstractButton::clicked, this,
          [this] { model_.setShowFilmstrip(!model_.showFilmstrip()); });
  connect(rightPanel_, &QAbstractButton::clicked, this,
          [this] { model_.setShowRightPanel(!model_.showRightPanel()); });

  for (const auto signal :
       {&AppModel::modeChanged, &AppModel::folderNameChanged, &AppModel::statusChanged,
        &AppModel::imagesChanged, &AppModel::visibleChanged, &AppModel::filterChanged,
        &AppModel::currentChanged, &AppModel::importingChanged, &AppModel::analyzingChanged,
        &AppModel::renderingThumbsChanged, &AppModel::matchingChanged, &AppModel::exportingChanged,
        &AppModel::thumbSizeChanged, &AppModel::renderedThumbsOnChanged,
        &AppModel::showLeftPanelChanged, &AppModel::showFilmstripChanged,
        &AppModel::showRightPanelChanged, &AppModel::secondScreenOnChanged}) {
    connect(&model_, signal, this, &TopBar::refresh);
  }
  refresh();
}

std::optional<TopBar::ShownProgress> TopBar::pickProgress(const Jobs& jobs) {
  struct Row {
    const std::optional<AppModel::Progress>& progress;
    const char* prefix;
    QColor tint;
  };
  const Row rows[] = {
      {jobs.importing, "importando ", ZV::accent()},
      {jobs.analyzing, "análisis ", ZV::inkMuted()},
      {jobs.exporting, "exportando ", ZV::accent()},
      {jobs.faces, "caras ", ZV::inkMuted()},
      {jobs.renderingThumbs, "miniaturas ", ZV::accent()},
      {jobs.matching, "igualando ", ZV::accent()},
  };
  for (const Row& row : rows) {
    if (!row.progress) continue;
    // Plain digits, no grouping: the counts change too fast to be read as amounts.
    const QString label = QString::fromUtf8(row.prefix) + QString::number(row.progress->done) +
                          " / " + QString::number(row.progress->total);
    return ShownProgress{row.progress->done, row.progress->total, label, row.tint};
  }
  return std::nullopt;
}

TopBar::Jobs TopBar::jobs() const {
  Jobs jobs;
  if (const auto p = model_.importing()) jobs.importing = AppModel::Progress{p->done, p->total};
  jobs.analyzing = model_.analyzing();
  jobs.renderingThumbs = model_.renderingThumbs();
  jobs.matching = model_.matching();
  jobs.exporting = model_.exporting();
  // Face detection reports here once it runs in this program.
  return jobs;
}

std::optional<TopBar::ShownProgress> TopBar::shownProgress() const {
  return progress_->shown();
}

QString TopBar::statusTitle() const {
  return status_->title();
}

QString TopBar::statusLine() const {
  return status_->line();
}

QStringList TopBar::statusShownLines() const {
  return status_->shownLines();
}

QString TopBar::statusShownTitle() const {
  return status_->shownTitle();
}

bool TopBar::progressLabelShown() const {
  return progress_->isVisible() && progress_->labelShown();
}

QString TopBar::chipText() const {
  return chip_->text();
}

QAbstractButton* TopBar::control(const QString& name) const {
  return findChild<QAbstractButton*>(name);
}

QWidget* TopBar::statusBlock() const {
  return status_;
}

QWidget* TopBar::progressView() const {
  return progress_;
}

QWidget* TopBar::thumbSizeControl() const {
  return thumbSize_;
}

QWidget* TopBar::subModeSegments() const {
  return subModes_;
}

QWidget* TopBar::modeSegments() const {
  return modes_;
}

ArchiveTopStatus* TopBar::archiveStatus() const {
  return archiveStatus_;
}

void TopBar::refresh() {
  const Mode mode = model_.mode();
  modes_->setLit({mode == Mode::grid || mode == Mode::loupe || mode == Mode::compare,
                  mode == Mode::develop, mode == Mode::archive});
  subModes_->setLit({mode == Mode::grid, mode == Mode::loupe, mode == Mode::compare});

  const QString count =
      QString::fromStdString(ZunCore::Fmt::count(int64_t(model_.images().size()), "foto", "fotos"));
  // How the session is open follows its name, and is never cut: a copy on an archive disk
  // refuses marks, and what it accepts (settings, turns) lasts until the copy is closed, which
  // its line says after the count or whatever the status says (an opening always says
  // something, so a note kept for the quiet line alone was never seen).
  const bool readOnly = model_.sessionReadOnly();
  const QString hint = readOnly ? AppModel::readOnlyNote : "";
  QString line = model_.status().isEmpty() ? count : model_.status();
  if (readOnly) line += " · " + QString::fromUtf8(AppModel::readOnlyKept);
  status_->setLines(model_.folderName(), hint, line);

  if (model_.filter().restricts()) {
    const auto n = [](size_t v) { return QString::fromStdString(ZunCore::Fmt::count(int64_t(v))); };
    chip_->set(true, model_.filterSummary() + " · " + n(model_.visible().size()) + " de " +
                         n(model_.images().size()));
  } else {
    chip_->set(false, FilterChip::kNone);
  }

  progress_->set(pickProgress(jobs()));
  thumbSize_->setValue(model_.thumbSize());

  const bool rendered = model_.renderedThumbsOn();
  renderedThumbs_->set(rendered, model_.renderingThumbs().has_value());
  renderedThumbs_->setToolTip(
      rendered ? "Miniaturas con revelado activas: clic para volver a las de cámara"
               : "Armar las miniaturas con el revelado de cada foto (las que tienen edición "
                 "guardada)");
  secondScreen_->set(model_.secondScreenOn(), false);
  openFolder_->set(false, false);
  leftPanel_->set(model_.showLeftPanel(), false);
  filmstrip_->set(model_.showFilmstrip(), false);
  rightPanel_->set(model_.showRightPanel(), false);
  relayout();
}

void TopBar::relayout() {
  if (laying_) return;
  laying_ = true;
  const Mode mode = model_.mode();
  const bool archive = mode == Mode::archive;

  // Every piece the bar may hold, in order; `ideal` and `least` are widths, and the pieces
  // that can give up width say how (a smooth shrink, or a label dropped at once).
  enum class Give { none, smooth, compact, spacer };
  struct Piece {
    QWidget* widget;
    int ideal;
    int least;
    Give give;
    int dropOrder = -1;  // which piece is left out first when giving is not enough; -1 never
    int width = 0;
    bool dropped = false;
  };
  std::vector<Piece> pieces;
  int statusFloor = 0;
  int statusLeast = 0;
  const auto add = [&](QWidget* w, int ideal, int least = -1, Give give = Give::none,
                       int dropOrder = -1) {
    pieces.push_back({w, ideal, least < 0 ? ideal : least, give, dropOrder});
  };
  add(wordmark_, BrandWordmark::kWidth);
  // The modes keep their titles at every width: they are what the photographer reads to know
  // where he is.
  add(modes_, modes_->width(false));
  add(separator1_, 1);
  if (archive) {
    // The archive's status gives way by cutting what it says it is doing.
    add(archiveStatus_, archiveStatus_->idealWidth(), archiveStatus_->leastWidth(), Give::smooth);
    add(nullptr, 0, 0, Give::spacer);
  } else {
    // The status block leaves with the spacing after it, so it gives that up too. It first
    // goes over two lines, which costs nothing; then down to a floor where it still reads
    // (what it cuts is in its tooltip); below that only when nothing else can give, and never
    // narrower than its hint.
    const int oneLine = status_->sizeHint().width();
    const int twoLines =
        std::min(oneLine, std::clamp(status_->twoLineWidth(), kStatusFloor, kStatusRoomy));
    const int hint = status_->hintWidth();
    statusFloor = std::max(std::min(oneLine, kStatusFloor), std::min(oneLine, hint)) + kSpacing;
    statusLeast = hint > 0 ? std::min(oneLine, hint) + kSpacing : 0;
    add(status_, oneLine + kSpacing, std::max(twoLines, std::min(oneLine, hint)) + kSpacing,
        Give::smooth);
    add(chip_, chip_->idealWidth(), FilterChip::minimumWidth(), Give::smooth);
    const int marks = std::max(0, marks_->sizeHint().width());
    if (model_.currentImage() && marks > 0) add(marks_, marks, -1, Give::none, 0);
    if (progress_->shown()) {
      add(progress_, progress_->idealWidth(), ProgressView::kBar, Give::compact, 2);
    }
    add(nullptr, 0, 0, Give::spacer);
    if (mode != Mode::develop) {
      add(subModes_, subModes_->width(false), subModes_->width(true), Give::compact);
    }
    if (mode == Mode::grid) add(thumbSize_, thumbSize_->width(), -1, Give::none, 1);
    // The line between the view's controls and the tools leaves after the pieces that have
    // a place elsewhere: the sub-modes' capsule still sets the two apart.
    add(separator2_, 1, -1, Give::none, 3);
    add(tools_, tools_->width());
  }
  add(separator3_, 1);
  // Without the filmstrip toggle the row is one button narrower.
  leftPanel_->move(0, 0);
  QWidget* middle = archive ? static_cast<QWidget*>(leftPanel_) : filmstrip_;
  if (!archive) filmstrip_->move(leftPanel_->width() + 2, 0);
  rightPanel_->move(middle->x() + middle->width() + 2, 0);
  toggles_->setFixedWidth(rightPanel_->x() + rightPanel_->width());
  add(toggles_, toggles_->width());

  // What does not fit is taken from the pieces that can give, in this order. The status
  // block's width already holds the spacing after it.
  // The flexible space, once it has shrunk to nothing, leaves one gap between the pieces on
  // either side of it, not two.
  const bool spaced = std::any_of(pieces.begin(), pieces.end(),
                                  [](const Piece& p) { return p.give == Give::spacer; });
  int total = kTrailing + kSpacing * int(pieces.size() - (spaced ? 2 : 1));
  for (Piece& p : pieces) {
    p.width = p.ideal;
    total += p.ideal - (p.widget == status_ ? kSpacing : 0);
  }
  int excess = total - width();
  const auto find = [&pieces](const QWidget* w) -> Piece* {
    const auto it =
        std::find_if(pieces.begin(), pieces.end(), [w](const Piece& p) { return p.widget == w; });
    return it == pieces.end() ? nullptr : &*it;
  };
  const auto shrink = [&excess](Piece* p, int downTo) {
    if (!p || excess <= 0) return;
    const int take = std::min(p->width - downTo, excess);
    if (take <= 0) return;
    p->width -= take;
    excess -= take;
  };
  const auto compact = [&excess](Piece* p) {
    if (!p || excess <= 0 || p->width == p->least) return;
    excess -= p->width - p->least;
    p->width = p->least;
  };
  Piece* status = find(status_);
  Piece* chip = find(chip_);
  Piece* progress = find(progress_);
  Piece* subModes = find(subModes_);
  // 1. The status over two lines (the archive's, cut), then down to its floor.
  shrink(status, status ? status->least : 0);
  shrink(find(archiveStatus_), archiveStatus_->leastWidth());
  shrink(status, statusFloor);
  // 2. The progress label leaves whole; the bar stays, the label in its tooltip.
  compact(progress);
  // 3. The titles of the culling sub-modes (their help texts still name them).
  compact(subModes);
  // 4. Pieces the photographer has elsewhere leave whole: the marks (on the inspector and the
  // thumbnails), the thumbnail size (Ctrl+ and Ctrl−), the progress (its end is said on the
  // status line); then the line before the tools.
  for (int order = 0; order <= 3 && excess > 0; ++order) {
    for (Piece& p : pieces) {
      if (p.dropOrder != order) continue;
      excess -= p.width + kSpacing;
      p.width = 0;
      p.dropped = true;
    }
  }
  // 5. A filter's long summary, down to what "Sin filtro" takes: the chip must still say
  // whether a filter hides photos, which its symbol alone does not.
  shrink(chip, chip ? chip_->labelWidth() : 0);
  // 6. Then the status below its floor, down to its hint: what it cuts is in its tooltip.
  shrink(status, statusLeast);
  // 7. Only then the chip's text: cut short it reads as nothing ("S…").
  shrink(chip, chip ? chip->least : 0);
  // Dropping labels or pieces may free more than was missing: it goes back to the status (its
  // two lines first), the progress label, then the status's one line.
  const auto giveBack = [&excess](Piece* p, int upTo) {
    if (!p || p->dropped) return;
    const int back = std::min(upTo - p->width, -excess);
    if (back <= 0) return;
    p->width += back;
    excess += back;
  };
  if (excess < 0) giveBack(status, status ? std::max(status->least, statusFloor) : 0);
  if (progress && !progress->dropped && progress->width < progress->ideal &&
      -excess >= progress->ideal - progress->width) {
    excess += progress->ideal - progress->width;
    progress->width = progress->ideal;
  }
  if (excess < 0) giveBack(status, status ? status->ideal : 0);
  // A status cut to a few letters says nothing: it goes, and its place stays empty. One
  // that is short by nature ("0 fotos" under no name) was not cut and stays; one with a hint
  // keeps at least its hint.
  if (status && statusLeast == 0 && status->width > 0 && status->width < status->ideal &&
      status->width - kSpacing < kStatusLeast) {
    excess -= status->width;
    status->width = 0;
  }
  // What that freed goes back to the chip's text.
  if (excess < 0) giveBack(chip, chip ? chip->ideal : 0);
  for (Piece& p : pieces) {
    if (p.give == Give::spacer) p.width = std::max(0, -excess);
  }
  modes_->setCompact(false);
  subModes_->setCompact(subModes && subModes->width < subModes->ideal);

  // Left of the spacer from the left edge, right of it from the right edge; what of the left
  // run would slide under the right one is left out.
  std::vector<QWidget*> shown;
  const auto place = [&](const Piece& p, int x) {
    if (!p.widget) return;
    QWidget* w = p.widget;
    // Pieces of a fixed size say it by their limits, the others by their hint.
    const int h = w == wordmark_                             ? kHeight
                  : w->minimumHeight() == w->maximumHeight() ? w->minimumHeight()
                                                             : w->sizeHint().height();
    w->setGeometry(x, (kHeight - h) / 2, w == status_ ? p.width - kSpacing : p.width, h);
    shown.push_back(w);
  };
  const auto spacerAt = std::find_if(pieces.begin(), pieces.end(),
                                     [](const Piece& p) { return p.give == Give::spacer; });
  int right = width() - kTrailing;
  for (auto it = pieces.end(); it != spacerAt + 1;) {
    --it;
    if (it->dropped) continue;
    right -= it->width;
    place(*it, right);
    right -= kSpacing;
  }
  int x = 0;
  for (auto it = pieces.begin(); it != spacerAt; ++it) {
    if (it->dropped) continue;
    if (it->widget == status_) {
      if (it->width > kSpacing && x + it->width - kSpacing <= right) place(*it, x);
      x += it->width;
      continue;
    }
    if (x + it->width <= right) place(*it, x);
    x += it->width + kSpacing;
  }

  for (QWidget* w :
       {static_cast<QWidget*>(wordmark_), static_cast<QWidget*>(modes_), separator1_,
        static_cast<QWidget*>(status_), static_cast<QWidget*>(chip_), static_cast<QWidget*>(marks_),
        static_cast<QWidget*>(progress_), static_cast<QWidget*>(subModes_),
        static_cast<QWidget*>(thumbSize_), separator2_, tools_, separator3_, toggles_,
        static_cast<QWidget*>(archiveStatus_)}) {
    w->setVisible(std::find(shown.begin(), shown.end(), w) != shown.end());
  }
  filmstrip_->setVisible(!archive);

  arcs_->setGeometry(rect());
  bottomLine_->setGeometry(0, height() - 1, width(), 1);
  bottomLine_->raise();
  laying_ = false;
}

QSize TopBar::sizeHint() const {
  return {1440, kHeight};
}

QSize TopBar::minimumSizeHint() const {
  return {0, kHeight};
}

void TopBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::surface0());
}

void TopBar::resizeEvent(QResizeEvent*) {
  relayout();
}

bool TopBar::event(QEvent* event) {
  // A piece whose size changed (the marks strip, for one) asks its parent to lay out again.
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}
