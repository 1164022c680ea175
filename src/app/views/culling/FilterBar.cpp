#include "views/culling/FilterBar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <functional>
#include <string>

#include "model/AppModel.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/culling/MarksStrip.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVButton.h"

namespace {

const char* const kLabels[] = {"Red", "Yellow", "Green", "Blue", "Purple"};

QString countText(size_t n) {
  return QString::fromStdString(ZunCore::Fmt::count(int64_t(n)));
}

// A button of the bar: it draws itself, answers a click anywhere in its rectangle and never
// takes the keyboard, so keys keep reaching the model's keyboard map. `on` is the state it
// shows, set by the bar from the model.
class BarButton : public QAbstractButton {
 public:
  using Paint = std::function<void(QPainter&, const BarButton&)>;

  BarButton(const QString& name, QSize size, const QString& help, Paint paint, QWidget* parent)
      : QAbstractButton(parent), size_(size), paint_(std::move(paint)) {
    setObjectName(name);
    setToolTip(help);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(size);
  }

  bool on() const { return on_; }
  void setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    update();
  }

  QSize sizeHint() const override { return size_; }
  QSize minimumSizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p, *this);
  }

 private:
  QSize size_;
  Paint paint_;
  bool on_ = false;
};

// The separator between groups.
class Separator : public QWidget {
 public:
  explicit Separator(QWidget* parent) : QWidget(parent) { setFixedSize(1, 16); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ZV::line()); }
};

// A toggle chip: a symbol and a title on a rounded fill, accent while on.
enum class ChipIcon { flag, cross };

constexpr int kChipHeight = 22;
constexpr int kChipPadding = 8;
constexpr int kChipGap = 5;
constexpr int kChipIcon = 9;

BarButton* makeChip(const QString& name, const QString& title, ChipIcon icon, const QString& help,
                    QWidget* parent) {
  const QFontMetrics metrics(ZV::caption());
  const int width =
      kChipPadding + kChipIcon + kChipGap + metrics.horizontalAdvance(title) + kChipPadding;
  auto paint = [title, icon](QPainter& p, const BarButton& b) {
    const bool on = b.on();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(b.rect()), 4, 4);
    p.fillPath(shape, on ? ZV::accent() : ZV::surface2());
    const QColor ink = on ? ZV::onAccent() : ZV::ink();
    const QRectF glyph(kChipPadding, (b.height() - kChipIcon) / 2.0, kChipIcon, kChipIcon);
    if (icon == ChipIcon::flag) {
      MarkGlyphs::drawFlag(p, glyph, ink);
    } else {
      MarkGlyphs::drawCross(p, glyph.adjusted(0.5, 0.5, -0.5, -0.5), ink, 1.6);
    }
    p.setFont(ZV::caption());
    p.setPen(ink);
    const int x = kChipPadding + kChipIcon + kChipGap;
    p.drawText(QRect(x, 0, b.width() - x, b.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
  };
  return new BarButton(name, QSize(width, kChipHeight), help, paint, parent);
}

// The size a control of the bar is laid out at: its fixed size if it has one, else its hint.
QSize extent(const QWidget* w) {
  return w->minimumSize() == w->maximumSize() ? w->minimumSize() : w->sizeHint();
}

QWidget* row(QWidget* parent, int spacing) {
  auto* group = new QWidget(parent);
  auto* layout = new QHBoxLayout(group);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return group;
}

}  // namespace

FilterBar::FilterBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Every control edits a copy of the filter and hands it back in one assignment.
  const auto edit = [this](const std::function<void(Filter&)>& change) {
    return [this, change] {
      Filter next = model_.filter();
      change(next);
      model_.setFilter(next);
    };
  };

  title_ = new QLabel("Filtro", this);
  title_->setObjectName("title");
  title_->setFont(ZV::label());

  // Stars: the minimum rating, and the threshold it reads as.
  stars_ = row(this, 1);
  stars_->setObjectName("stars");
  for (int n = 1; n <= 5; ++n) {
    const QString help = QString::number(n) + " estrella" + (n == 1 ? "" : "s") + " o más";
    auto* star = new BarButton(
        "star" + QString::number(n), QSize(26, 26), help,
        [](QPainter& p, const BarButton& b) {
          const QRectF glyph(b.width() / 2.0 - 7.5, b.height() / 2.0 - 7.5, 15, 15);
          MarkGlyphs::drawStar(p, glyph, b.on(), b.on() ? ZV::accent() : ZV::inkMuted());
        },
        stars_);
    connect(star, &QAbstractButton::clicked, this,
            edit([n](Filter& f) { f.minStars = f.minStars == n ? 0 : n; }));
    stars_->layout()->addWidget(star);
  }
  stars_->setFixedSize(stars_->sizeHint());
  // The threshold follows the stars 1 px after them, as one more item of their row; it is
  // its own widget so that it can be given up without them.
  threshold_ = new QLabel(this);
  threshold_->setObjectName("threshold");
  threshold_->setFont(ZV::caption());
  threshold_->setFixedSize(4 + 52, 26);
  threshold_->setContentsMargins(4, 0, 0, 0);
  threshold_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setTextColour(threshold_, ZV::inkMuted());

  separator1_ = new Separator(this);
  BarButton* picks =
      makeChip("picksOnly", "Elegidas", ChipIcon::flag, "Solo las elegidas (P)", this);
  connect(picks, &QAbstractButton::clicked, this,
          edit([](Filter& f) { f.picksOnly = !f.picksOnly; }));
  picks_ = picks;
  BarButton* rejects = makeChip("hideRejected", "Sin rechazadas", ChipIcon::cross,
                                "Ocultar las rechazadas (X)", this);
  connect(rejects, &QAbstractButton::clicked, this,
          edit([](Filter& f) { f.hideRejected = !f.hideRejected; }));
  rejects_ = rejects;
  separator2_ = new Separator(this);

  // Colour labels: a dot each, ringed while it is the filter's.
  labels_ = row(this, 2);
  labels_->setObjectName("labels");
  for (const char* value : kLabels) {
    const std::string v = value;
    const QColor colour = ZV::labelColors().at(v);
    auto* button = new BarButton(
        QString("label-") + value, QSize(24, 26), "Etiqueta: " + ZV::labelNames().at(v),
        [colour](QPainter& p, const BarButton& b) {
          const QPointF c = QRectF(b.rect()).center();
          p.setPen(Qt::NoPen);
          p.setBrush(colour);
          p.drawEllipse(c, 6, 6);
          if (b.on()) {
            p.setPen(QPen(ZV::inkStrong(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, 9, 9);
          }
        },
        labels_);
    connect(button, &QAbstractButton::clicked, this, edit([v](Filter& f) {
              if (f.label == v) {
                f.label.reset();
              } else {
                f.label = v;
              }
            }));
    labels_->layout()->addWidget(button);
  }
  labels_->setFixedSize(labels_->sizeHint());

  count_ = new QLabel(this);
  count_->setObjectName("count");
  count_->setFont(ZV::tag());

  clear_ = new ZVButton("Quitar filtro", false, this);
  clear_->setObjectName("clear");
  clear_->setFont(ZV::caption());
  connect(clear_, &QAbstractButton::clicked, this, [this] { model_.setFilter(Filter{}); });

  auto* hide = new BarButton(
      "hide", QSize(22, 22),
      "Ocultar la barra de filtros ( ⇧F ). Vuelve con el botón de filtros de arriba.",
      [](QPainter& p, const BarButton& b) {
        const QRectF glyph(b.width() / 2.0 - 4.5, b.height() / 2.0 - 4.5, 9, 9);
        MarkGlyphs::drawChevronUp(p, glyph, ZV::inkMuted(), 1.7);
      },
      this);
  connect(hide, &QAbstractButton::clicked, this, [this] { model_.setShowFilterBar(false); });
  hide_ = hide;

  connect(&model_, &AppModel::filterChanged, this, &FilterBar::refresh);
  connect(&model_, &AppModel::visibleChanged, this, &FilterBar::refresh);
  connect(&model_, &AppModel::imagesChanged, this, &FilterBar::refresh);
  refresh();
}

void FilterBar::refresh() {
  const Filter& f = model_.filter();
  const bool active = f.restricts();
  setTextColour(title_, active ? ZV::accent() : ZV::inkMuted());

  for (int n = 1; n <= 5; ++n) {
    if (auto* star = findChild<BarButton*>("star" + QString::number(n))) {
      star->setOn(n <= f.minStars);
    }
  }
  threshold_->setText(f.minStars == 0 ? QString("todas") : QString::number(f.minStars) + " o más");
  if (auto* chip = findChild<BarButton*>("picksOnly")) chip->setOn(f.picksOnly);
  if (auto* chip = findChild<BarButton*>("hideRejected")) chip->setOn(f.hideRejected);
  for (const char* value : kLabels) {
    if (auto* button = findChild<BarButton*>(QString("label-") + value)) {
      button->setOn(f.label == value);
    }
  }

  const size_t all = model_.images().size();
  if (active) {
    count_->setText(countText(model_.visible().size()) + " de " + countText(all));
    setTextColour(count_, ZV::inkStrong());
  } else {
    count_->setText(QString::fromStdString(ZunCore::Fmt::count(int64_t(all), "foto", "fotos")));
    setTextColour(count_, ZV::inkMuted());
  }
  relayout();
}

int FilterBar::widthFor(const std::vector<QWidget*>& shown) const {
  // The flexible space is one more item of the row, with the spacing on both of its sides.
  int width = 2 * kPadding + kFlexibleLeast + kSpacing * int(shown.size());
  for (const QWidget* w : shown) {
    // The threshold is part of the stars' row: 1 px after them, not a group's spacing.
    width += w == threshold_ ? 1 - kSpacing : 0;
    width += extent(w).width();
  }
  return width;
}

void FilterBar::relayout() {
  // Left to right; the flexible space lies between the labels and the count.
  std::vector<QWidget*> left = {title_, stars_,   threshold_,  separator1_,
                                picks_, rejects_, separator2_, labels_};
  std::vector<QWidget*> right = {count_};
  if (model_.filter().restricts()) right.push_back(clear_);
  right.push_back(hide_);

  // What is given up first, in order; a separator leaves with the group after it.
  const std::vector<std::vector<QWidget*>> givingUp = {
      {title_}, {threshold_}, {separator2_, labels_}, {rejects_}, {separator1_, picks_}, {count_},
      {clear_}, {stars_}};
  const auto all = [&] {
    std::vector<QWidget*> shown = left;
    shown.insert(shown.end(), right.begin(), right.end());
    return shown;
  };
  std::vector<QWidget*> shown = all();
  for (const auto& step : givingUp) {
    if (widthFor(shown) <= width()) break;
    for (QWidget* w : step) {
      shown.erase(std::remove(shown.begin(), shown.end(), w), shown.end());
    }
  }
  const auto isShown = [&](QWidget* w) {
    return std::find(shown.begin(), shown.end(), w) != shown.end();
  };
  const auto place = [&](QWidget* w, int x) {
    const QSize size = extent(w);
    w->setGeometry(x, (kHeight - size.height()) / 2, size.width(), size.height());
  };

  int x = kPadding;
  for (QWidget* w : left) {
    if (!isShown(w)) continue;
    if (w == threshold_) x += 1 - kSpacing;
    place(w, x);
    x += w->width() + kSpacing;
  }
  int end = width() - kPadding;
  for (auto it = right.rbegin(); it != right.rend(); ++it) {
    QWidget* w = *it;
    if (!isShown(w)) continue;
    end -= extent(w).width();
    place(w, end);
    end -= kSpacing;
  }
  // "Quitar filtro" is not in the row while no filter is active; it is hidden all the same.
  for (QWidget* w : every()) w->setVisible(isShown(w));
}

std::vector<QWidget*> FilterBar::every() const {
  return {title_,      stars_,  threshold_, separator1_, picks_, rejects_,
          separator2_, labels_, count_,     clear_,      hide_};
}

QSize FilterBar::sizeHint() const {
  return {widthFor(every()), kHeight};
}

QSize FilterBar::minimumSizeHint() const {
  // Narrower, the bar gives up controls: it never holds its column wider than the hide button.
  return {2 * kPadding + hide_->width(), kHeight};
}

void FilterBar::resizeEvent(QResizeEvent*) {
  relayout();
}

void FilterBar::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), ZV::surface0());
}
