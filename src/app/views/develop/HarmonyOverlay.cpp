/*
 * Shows the colour harmony panel: a reading of the photo's colours, a wheel, one row per proposed
 * move, a scheme chooser and the correction's controls. The model owns all of the state. Clicks
 * and slider edits call the model, its change signals call refresh, and refresh takes a State from
 * stateOf and hands it to showState, which brings every widget in line with it. Rows and scheme
 * buttons are matched by index with the moves and with Harmony::allSchemes(), so those orders must
 * agree. Numbers from the model are checked for being finite before they are shown.
 */
#include "views/develop/HarmonyOverlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "develop/DevelopModel.h"
#include "edit/ColorNames.h"
#include "theme/ZV.h"
#include "views/CellSymbols.h"
#include "views/develop/HarmonyWheel.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/PanelSymbols.h"
#include "views/kit/ZVSlider.h"

namespace Harmony = ZunCore::Harmony;
using Kind = Harmony::Action::Kind;

namespace {

// The theme's font at `px` points and `weight`; monospaced from the theme's value font.
QFont harmonyFont(int px, QFont::Weight weight, bool mono = false) {
  QFont f = mono ? ZV::value() : ZV::body();
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

QLabel* harmonyLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap,
                     QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setWordWrap(wrap);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// NaN and both infinities become the fallback; all other values pass unchanged, however large, so
// limits are up to the caller.
double finiteOr(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

// A whole number of `v` for display: stored values are outside input, so a value that is not
// a number or is huge never reaches an integer conversion.
QString wholeText(double v) {
  // The order matters: std::clamp cannot tame a NaN, so finiteOr goes first. A NaN or an infinity
  // prints as 0, and 1e12 as 1000000000.
  return QString::number(std::clamp(finiteOr(v, 0), -1e9, 1e9), 'f', 0);
}

// The small busy indicator beside the header, turning while shown.
class HarmonySpinner : public QWidget {
 public:
  HarmonySpinner(const double& phase, QWidget* parent) : QWidget(parent), phase_(phase) {
    setFixedSize(16, 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    CellSymbols::spinner(p, QRectF(rect()).center(), 14, ZV::inkMuted(), phase_);
  }

 private:
  // A reference, not a copy: the overlay's timer advances the number and the next paint reads it
  // from here. It has to stay alive for as long as the spinner can paint.
  const double& phase_;
};

}  // namespace

// --- HarmonyButton ---

HarmonyButton::HarmonyButton(const QString& text, const QFont& font, double inset, double height,
                             double radius, QWidget* parent)
    : QAbstractButton(parent), inset_(inset), height_(height), radius_(radius) {
  setText(text);
  setFont(font);
  // Clicking one of these buttons leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
}

HarmonyButton* HarmonyButton::symbol(const QString& name, double side, double symbolSize,
                                     double radius, QWidget* parent) {
  auto* b = new HarmonyButton({}, QFont(), 0, side, radius, parent);
  // A symbolSize_ above 0 is what marks a symbol button. sizeHint and paintEvent both test it, so
  // with 0 the button would be drawn as one with empty text.
  b->symbolSize_ = symbolSize;
  b->symbol_ = name;
  b->setFixedSize(int(side), int(side));
  return b;
}

void HarmonyButton::setColours(const QColor& text, const QColor& fill) {
  // showState sets the colours at every refresh, so equal ones return early without a repaint.
  if (text_ == text && fill_ == fill) return;
  text_ = text;
  fill_ = fill;
  update();
}

void HarmonyButton::setSymbol(const QString& name) {
  if (symbol_ == name) return;
  symbol_ = name;
  update();
}

QSize HarmonyButton::sizeHint() const {
  if (symbolSize_ > 0) return {int(height_), int(height_)};
  const double w = fontMetrics().horizontalAdvance(text()) + 2 * inset_;
  // Rounded up so that the last letter is not cut: text 100.2 wide with an inset of 12 on each
  // side asks for 125.
  return {int(std::ceil(w)), int(height_)};
}

void HarmonyButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Being pressed is the one state drawn here. A disabled button gets no look of its own, so
  // whoever disables it must also pass fainter colours, as showState does for apply_.
  if (isDown()) p.setOpacity(0.8);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius_, radius_);
  if (fill_.isValid() && fill_.alpha() > 0) p.fillPath(shape, fill_);
  if (symbolSize_ > 0) {
    const QRectF box(QRectF(rect()).center() - QPointF(symbolSize_ / 2, symbolSize_ / 2),
                     QSizeF(symbolSize_, symbolSize_));
    // text_ is the colour of the symbol too; the button's text is not drawn in this case.
    PanelSymbols::draw(p, symbol_, box, text_);
    return;
  }
  p.setFont(font());
  p.setPen(text_);
  p.drawText(QRectF(rect()).adjusted(inset_, 0, -inset_, 0), Qt::AlignCenter | Qt::TextSingleLine,
             text());
}

// --- HarmonyRow ---

HarmonyRow::HarmonyRow(DevelopModel& dev, QWidget* parent)
    : QWidget(parent), dev_(dev), lock_(HarmonyButton::symbol("lock.open", 36, 15, 5, this)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(lock_, &QAbstractButton::clicked, this,
          [this] { dev_.toggleHarmonyLock(move_.swatch.hue); });
}

QSize HarmonyRow::sizeHint() const {
  return {360, kHeight};
}

void HarmonyRow::setMove(int index, const Harmony::Move& move, bool locked) {
  index_ = index;
  move_ = move;
  const bool skin = move.swatch.isSkin;
  // Skin comes before the lock: such a row shows the person symbol even near a locked hue, and its
  // button is disabled below.
  lock_->setSymbol(skin ? "person.fill" : locked ? "lock.fill" : "lock.open");
  lock_->setColours(locked ? ZV::onAccent() : ZV::inkMuted(),
                    locked ? ZV::accent() : ZV::surface2());
  lock_->setEnabled(!skin);
  lock_->setToolTip(skin ? QString::fromUtf8("Es la piel: no se toca")
                    : locked
                        ? QString::fromUtf8("Fijado: la herramienta no lo toca. Clic para soltarlo")
                        : QString::fromUtf8("Fijar este color para que no se toque"));
  update();
}

QString HarmonyRow::nameText(const Harmony::Swatch& swatch) {
  QString name = QString::fromStdString(swatch.name());
  // Indexing into an empty string is not allowed, hence the test.
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return name;
}

QString HarmonyRow::hueText(double hue) {
  return wholeText(hue) + QString::fromUtf8("°");
}

QString HarmonyRow::shareText(double share) {
  // The share is a fraction of 1: 0.25 reads "25 %", and a share that is not finite "0 %".
  return wholeText(finiteOr(share, 0) * 100) + " %";
}

QString HarmonyRow::actionText(const Harmony::Move& move) {
  // There is no default case, so that a compiler can warn when a new kind is not handled. Such a
  // kind would fall through to the empty text at the end.
  switch (move.action.kind) {
    case Kind::fits:
      return move.swatch.isSkin ? QString::fromUtf8("piel · encaja") : QString("encaja");
    case Kind::rotate: {
      const double d = finiteOr(move.action.degrees, 0);
      const QString sign = d > 0 ? QString("+") : QString::fromUtf8("\u2212");
      // Halves away from zero, as the moves round their turns.
      const double n = std::round(std::min(std::abs(d), 1e9));
      // The sign is put on by hand so that a negative turn gets the typographic minus: -22.5
      // becomes "girar −23° → " and the name of the target hue.
      return "girar " + sign + QString::number(n, 'f', 0) + QString::fromUtf8("° → ") +
             QString::fromStdString(ZunCore::ColorNames::name(move.target));
    }
    case Kind::mute:
      return QString::fromUtf8("desentona → apagarlo");
    case Kind::lockedOut:
      return QString::fromUtf8("no encaja · fijado");
    case Kind::skin:
      return QString::fromUtf8("piel · no se toca");
    case Kind::mainOut:
      return QString::fromUtf8("no encaja · color principal");
  }
  return {};
}

QColor HarmonyRow::actionColour(Kind kind) {
  switch (kind) {
    case Kind::fits:
      return ZV::inkFaint();
    case Kind::rotate:
    case Kind::mute:
      // The accent marks exactly the two kinds that hasProposal counts, those that Aplicar would
      // change.
      return ZV::accent();
    case Kind::lockedOut:
    case Kind::skin:
    case Kind::mainOut:
      return ZV::inkMuted();
  }
  return ZV::inkMuted();
}

void HarmonyRow::resizeEvent(QResizeEvent*) {
  // The row has no layout, so the lock is placed by hand: 12 points from the right edge and
  // centred in height.
  lock_->move(width() - 12 - lock_->width(), (kHeight - lock_->height()) / 2);
}

double HarmonyRow::shareRight() const {
  // Margin, lock and gap, 60 points in all: in a row 360 wide the share ends at 300. The 36 must
  // stay equal to the side given to the lock in the constructor.
  return width() - 12 - 36 - 12;
}

double HarmonyRow::textColumn() const {
  const double shareW = QFontMetricsF(harmonyFont(17, QFont::Medium, true))
                            .horizontalAdvance(shareText(move_.swatch.share));
  // What lies between the chip and the share, less a 4-point gap. A wider share takes room from
  // the name, and in a very narrow row the column is 0, never negative.
  return std::max(0.0, shareRight() - shareW - 4 - kTextLeft);
}

double HarmonyRow::textTop() const {
  const double name = QFontMetricsF(harmonyFont(17, QFont::DemiBold)).height();
  // Centres the name line, a 1-point gap and the action line as one block. It measures the action
  // at its full 13 pixels, so the name stays put when paintEvent shrinks the action.
  return kHeight / 2.0 - (name + 1 + QFontMetricsF(harmonyFont(13, QFont::Normal)).height()) / 2;
}

HarmonyRow::Title HarmonyRow::title() const {
  const QFontMetricsF nameM(harmonyFont(17, QFont::DemiBold));
  const QFontMetricsF hueM(harmonyFont(13, QFont::Normal, true));
  const double columnW = textColumn();
  const double top = textTop();
  const QString hue = hueText(move_.swatch.hue);
  const double hueW = std::ceil(hueM.horizontalAdvance(hue)) + 1;
  // The hue is the row's number, short and exact: the name gives way to it, never the other way.
  const double nameRoom = std::max(0.0, columnW - kHueGap - hueW);
  Title t;
  t.name = nameM.elidedText(nameText(move_.swatch), Qt::ElideRight, nameRoom);
  // Measured on the elided name, so the hue follows right behind a short name instead of sitting
  // at the column's end. The extra point is slack against cutting the last letter.
  const double nameW = std::min(std::ceil(nameM.horizontalAdvance(t.name)) + 1, nameRoom);
  t.nameRect = QRectF(kTextLeft, top, nameW, nameM.height());
  t.hueRect = QRectF(kTextLeft + nameW + kHueGap, top, hueW, nameM.height());
  return t;
}

void HarmonyRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r(rect());
  QPainterPath shape;
  shape.addRoundedRect(r, 6, 6);
  p.fillPath(shape, ZV::surface1());

  const double mid = r.height() / 2;
  double x = 12;
  // 1. The number, as on the wheel's dot.
  p.setFont(harmonyFont(13, QFont::DemiBold, true));
  p.setPen(ZV::inkMuted());
  p.drawText(QRectF(x, 0, 16, r.height()), Qt::AlignCenter, QString::number(index_));
  x += 16 + 12;
  // 2. The chip.
  const Harmony::Swatch& s = move_.swatch;
  const QRectF chip(x, mid - 17, 34, 34);
  QPainterPath chipShape;
  chipShape.addRoundedRect(chip, 5, 5);
  p.fillPath(chipShape,
             HarmonyWheel::hueColour(std::clamp(finiteOr(s.lightness, 0.6), 0.35, 0.85),
                                     std::max(finiteOr(s.chroma, 0), 0.04), finiteOr(s.hue, 0)));
  p.strokePath(chipShape, QPen(ZV::line(), 1));
  // 5. The share, against the lock.
  const QFont shareFont = harmonyFont(17, QFont::Medium, true);
  const QString share = shareText(s.share);
  const double shareW = QFontMetricsF(shareFont).horizontalAdvance(share);
  p.setFont(shareFont);
  p.setPen(ZV::ink());
  p.drawText(QRectF(shareRight() - shareW, 0, shareW + 1, r.height()),
             Qt::AlignVCenter | Qt::AlignRight, share);
  // 3. Name and hue over the action.
  const double columnW = textColumn();
  const double top = textTop();
  const Title t = title();
  p.setFont(harmonyFont(17, QFont::DemiBold));
  p.setPen(ZV::inkStrong());
  p.drawText(t.nameRect, Qt::AlignLeft | Qt::AlignVCenter, t.name);
  p.setFont(harmonyFont(13, QFont::Normal, true));
  p.setPen(ZV::inkFaint());
  p.drawText(t.hueRect, Qt::AlignLeft | Qt::AlignVCenter, hueText(s.hue));
  // The action on one line, shrinking to 0.8 of its size before it is cut.
  QFont actionFont = harmonyFont(13, QFont::Normal);
  const QString action = actionText(move_);
  const double full = QFontMetricsF(actionFont).horizontalAdvance(action);
  if (full > columnW && full > 0) {
    actionFont.setPixelSize(
        std::max(int(std::floor(13 * 0.8)), int(std::floor(13 * columnW / full))));
  }
  const QFontMetricsF actionM(actionFont);
  p.setFont(actionFont);
  p.setPen(actionColour(move_.action.kind));
  p.drawText(QRectF(kTextLeft, top + t.nameRect.height() + 1, columnW, actionM.height()),
             Qt::AlignLeft | Qt::AlignVCenter, actionM.elidedText(action, Qt::ElideRight, columnW));
}

// --- HarmonyOverlay ---

HarmonyOverlay::HarmonyOverlay(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 1, 0);  // the rule at the right edge stays visible
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);

  // Has no parent until setWidget below, which makes the scroll area its owner.
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);

  // 1. Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  QFont kicker = harmonyFont(13, QFont::DemiBold);
  kicker.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  header->addWidget(
      harmonyLabel(QString::fromUtf8("Armonía").toUpper(), kicker, ZV::accent(), false, content));
  spin_ = new QTimer(this);
  spin_->setInterval(80);
  connect(spin_, &QTimer::timeout, this, [this] {
    // Twelve ticks of 80 ms take the phase once from 0 to 1, a bit under a second. busy_ is
    // created after this connection, which works because the timer is first started in showState.
    phase_ = std::fmod(phase_ + 1.0 / 12, 1.0);
    busy_->update();
  });
  busy_ = new HarmonySpinner(phase_, content);
  header->addWidget(busy_);
  header->addStretch(1);
  close_ = HarmonyButton::symbol("xmark", 30, 13, 0, content);
  close_->setColours(ZV::inkMuted(), Qt::transparent);
  close_->setToolTip("Cerrar (H o Esc)");
  // Only tells the model; the panel does not close or delete itself here.
  connect(close_, &QAbstractButton::clicked, this, [this] { dev_.setHarmonyOn(false); });
  header->addWidget(close_);
  column->addLayout(header);

  // 2. Reading.
  auto* reading = new QVBoxLayout;
  reading->setSpacing(8);
  title_ = harmonyLabel({}, harmonyFont(28, QFont::DemiBold), ZV::inkStrong(), true, content);
  detail_ = harmonyLabel({}, harmonyFont(16, QFont::Normal), ZV::ink(), true, content);
  reading->addWidget(title_);
  reading->addWidget(detail_);
  column->addLayout(reading);

  // 3. The wheel.
  wheel_ = new HarmonyWheel(content);
  wheel_->setFixedHeight(330);
  wheel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QPalette wheelPalette = wheel_->palette();
  wheelPalette.setColor(QPalette::WindowText, ZV::inkStrong());
  wheel_->setPalette(wheelPalette);
  column->addWidget(wheel_);

  // 4. The rows.
  rowsBox_ = new QWidget(content);
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(6);
  column->addWidget(rowsBox_);

  // 5. The scheme chooser.
  auto* schemes = new QVBoxLayout;
  schemes->setSpacing(8);
  schemes->addWidget(
      harmonyLabel("Esquema", harmonyFont(13, QFont::DemiBold), ZV::inkMuted(), false, content));
  auto* flowBox = new QWidget(content);
  auto* flow = new FlowLayout(6, flowBox);
  for (Harmony::Scheme scheme : Harmony::allSchemes()) {
    auto* b = new HarmonyButton(QString::fromStdString(Harmony::label(scheme)),
                                harmonyFont(14, QFont::Medium), 12, 32, 5, flowBox);
    b->setToolTip(QString::fromStdString(Harmony::explain(scheme)));
    // The scheme is captured by value, since the loop variable is gone by the time of a click.
    connect(b, &QAbstractButton::clicked, this, [this, scheme] { dev_.setHarmonyScheme(scheme); });
    flow->addWidget(b);
    // Pushed in the order of allSchemes(); showState relies on it to find the button of the chosen
    // scheme.
    schemeButtons_.push_back(b);
  }
  QSizePolicy flowPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The buttons wrap, so the height of this box depends on the width it gets.
  flowPolicy.setHeightForWidth(true);
  flowBox->setSizePolicy(flowPolicy);
  schemes->addWidget(flowBox);
  explanation_ = harmonyLabel({}, harmonyFont(13, QFont::Normal), ZV::inkFaint(), true, content);
  schemes->addWidget(explanation_);
  column->addLayout(schemes);

  // 6. The correction.
  auto* correction = new QVBoxLayout;
  correction->setSpacing(10);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  const QFont buttonFont = harmonyFont(15, QFont::DemiBold);
  apply_ = new HarmonyButton("Aplicar la propuesta", buttonFont, 18, 40, 6, content);
  connect(apply_, &QAbstractButton::clicked, this, [this] {
    dev_.writeHarmonyRanges();
    // Asks the model again after writing: when the proposal left nothing applied, the status line
    // says so instead of the click seeming to do nothing.
    if (!dev_.harmonyApplied()) dev_.setStatus(kNothingToCorrect);
  });
  remove_ =
      new HarmonyButton(QString::fromUtf8("Quitar la corrección"), buttonFont, 18, 40, 6, content);
  remove_->setColours(ZV::ink(), ZV::surface3());
  connect(remove_, &QAbstractButton::clicked, this, [this] { dev_.removeHarmony(); });
  note_ = harmonyLabel({}, harmonyFont(13, QFont::Normal), ZV::inkMuted(), true, content);
  actions->addWidget(apply_);
  actions->addWidget(remove_);
  // While shown, the note outweighs the stretch after it by 100 to 1 and so gets nearly all of the
  // spare width to wrap in.
  actions->addWidget(note_, 100);
  // Without the note the button keeps to the left.
  actions->addStretch(1);
  correction->addLayout(actions);
  amount_ = new ZVSlider(
      "Cantidad", dev_.edit().harmonyAmount, 0, 100, 1, 100.0, false,
      [](double v) { return wholeText(v) + " %"; }, content);
  connect(amount_, &ZVSlider::edited, this, [this](double v) { dev_.setHarmonyAmount(v); });
  correction->addWidget(amount_);
  correction->addWidget(harmonyLabel(
      QString::fromUtf8("El candado fija un color: la herramienta no lo toca aunque no encaje (un "
                        "vestido, un logo). La piel nunca se toca. La corrección queda como rangos "
                        "del Color Editor, por si querés retocarla a mano."),
      harmonyFont(12, QFont::Normal), ZV::inkFaint(), true, content));
  column->addLayout(correction);
  column->addStretch(1);
  scroll_->setWidget(content);
  // The scroll area fills what it holds; the panel's own translucent surface shows instead.
  content->setAutoFillBackground(false);

  // The list holds member pointers of one type, so it can only take signals with the same
  // parameters; another kind needs a connect of its own. Each signal leads to a full refresh,
  // which is why the setters skip unchanged values.
  for (const auto signal : {&DevelopModel::harmonyChanged, &DevelopModel::harmonyFitChanged,
                            &DevelopModel::harmonyMovesChanged, &DevelopModel::harmonyBusyChanged,
                            &DevelopModel::harmonyAppliedChanged, &DevelopModel::editChanged}) {
    connect(&dev_, signal, this, &HarmonyOverlay::refresh);
  }
  refresh();
}

bool HarmonyOverlay::hasProposal(const std::vector<Harmony::Move>& moves) {
  return std::any_of(moves.begin(), moves.end(), [](const Harmony::Move& m) {
    // These are the kinds that change a colour. With the others alone there is nothing to apply,
    // and showState disables the button and explains why.
    return m.action.kind == Kind::rotate || m.action.kind == Kind::mute;
  });
}

QString HarmonyOverlay::noProposalNote(const std::vector<Harmony::Move>& moves) {
  const auto any = [&](Kind kind) {
    return std::any_of(moves.begin(), moves.end(),
                       [kind](const Harmony::Move& m) { return m.action.kind == kind; });
  };
  // Each reason appears once and in this fixed order, however many moves share it: one mainOut and
  // two skin moves give "(color principal · piel)". If everything fits, or there are no moves, the
  // list stays empty.
  QStringList why;
  if (any(Kind::mainOut)) why << "color principal";
  if (any(Kind::lockedOut)) why << "fijado";
  if (any(Kind::skin)) why << "piel";
  if (why.isEmpty()) return "No hay nada para corregir.";
  return QString::fromUtf8("Sin propuesta: lo que no encaja queda como está (") +
         why.join(QString::fromUtf8(" · ")) + ").";
}

Harmony::Scheme HarmonyOverlay::chosenScheme(const std::string& raw) {
  // A stored name that matches no scheme counts as automatic.
  return Harmony::schemeNamed(raw).value_or(Harmony::Scheme::automatic);
}

QString HarmonyOverlay::explanation(Harmony::Scheme chosen, const Harmony::Fit& fit) {
  if (chosen != Harmony::Scheme::automatic) return QString::fromStdString(Harmony::explain(chosen));
  // On automatic the text names the scheme the fit arrived at, so the user sees what was picked
  // for them.
  return "Elijo yo: " + QString::fromStdString(Harmony::label(fit.scheme)).toLower() + ". " +
         QString::fromStdString(Harmony::explain(fit.scheme));
}

bool HarmonyOverlay::busyShown() const {
  // isHidden rather than isVisible: the latter is also false while the panel itself is not on
  // screen, whatever the busy state.
  return !busy_->isHidden();
}

HarmonyOverlay::State HarmonyOverlay::stateOf(const DevelopModel& dev) {
  // Gathers all that showState displays, so that one call draws from one set of values and does
  // not go back to the model halfway.
  return {dev.harmony(), dev.harmonyFit(), dev.harmonyMoves(), dev.harmonyBusy(), dev.edit()};
}

void HarmonyOverlay::refresh() {
  showState(stateOf(dev_));
}

void HarmonyOverlay::showState(const State& state) {
  const Harmony::Analysis& analysis = state.analysis;
  const Harmony::Fit& fit = state.fit;
  const std::vector<Harmony::Move>& moves = state.moves;
  const ZunCore::Edit& edit = state.edit;

  busy_->setVisible(state.busy);
  if (state.busy) {
    // The timer runs only while busy, so an idle panel does not keep repainting.
    spin_->start();
  } else {
    spin_->stop();
  }

  const Harmony::Reading reading = Harmony::reading(analysis, fit, moves);
  title_->setText(QString::fromStdString(reading.title));
  detail_->setText(QString::fromStdString(reading.detail));
  // When hidden, an empty detail takes no line and no spacing in the column.
  detail_->setVisible(!reading.detail.empty());

  wheel_->setValues(analysis, fit, moves, edit.harmonyLocked);

  // An analysis without swatches shows no rows, even with moves left over.
  const size_t n = analysis.swatches.empty() ? 0 : moves.size();
  // Only the difference in number is made or dropped: going from 5 moves to 3 removes the last two
  // rows, and the three kept get new contents below.
  while (rows_.size() > n) {
    HarmonyRow* row = rows_.back();
    rows_.pop_back();
    // deleteLater acts only once control is back in the event loop; hiding the row takes it out of
    // the layout's space at once.
    row->hide();
    row->deleteLater();  // it may be the one whose lock was just clicked
  }
  while (rows_.size() < n) {
    auto* row = new HarmonyRow(dev_, rowsBox_);
    rowsLayout_->addWidget(row);
    rows_.push_back(row);
  }
  // Row k shows moves[k] under the number k + 1, so the first move is 1, as on the wheel.
  for (size_t k = 0; k < n; ++k) {
    // The model's own rule for a locked colour: a locked hue within 14° around the circle.
    rows_[k]->setMove(int(k) + 1, moves[k],
                      HarmonyWheel::lockedNear(moves[k].swatch.hue, edit.harmonyLocked));
  }
  rowsBox_->setVisible(n > 0);

  const Harmony::Scheme chosen = chosenScheme(edit.harmonyScheme);
  const auto& all = Harmony::allSchemes();
  for (size_t i = 0; i < schemeButtons_.size() && i < all.size(); ++i) {
    const bool on = all[i] == chosen;
    schemeButtons_[i]->setColours(on ? ZV::onAccent() : ZV::ink(),
                                  on ? ZV::accent() : ZV::surface2());
  }
  explanation_->setText(explanation(chosen, fit));

  // Tested on the edit in the state, not on dev_, so the buttons agree with everything else shown
  // in this pass.
  const bool applied = DevelopModel::harmonyApplied(edit);
  const bool proposal = hasProposal(moves);
  // There are three outcomes. Applied: the remove button, a note and the slider. Not applied but
  // with a proposal: an enabled apply button and the slider, no note. Neither: a faint, disabled
  // apply button and a note with the reason, no slider.
  apply_->setVisible(!applied);
  remove_->setVisible(applied);
  apply_->setEnabled(proposal);
  apply_->setColours(proposal ? ZV::onAccent() : ZV::inkFaint(),
                     proposal ? ZV::accent() : ZV::surface2());
  if (applied) {
    note_->setText(QString::fromUtf8("Aplicada. Con \\ ves el antes y el después."));
  } else if (!proposal) {
    note_->setText(noProposalNote(moves));
  } else {
    note_->clear();
  }
  note_->setVisible(applied || !proposal);
  amount_->setVisible(applied || proposal);
  // The slider's own edits may come back here through editChanged, so it is not set while being
  // dragged. An amount that is not finite shows as 0.
  if (!amount_->dragging()) amount_->setValue(finiteOr(edit.harmonyAmount, 0));
}

void HarmonyOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor back = ZV::surface0();
  back.setAlphaF(0.96f);
  p.fillRect(rect(), back);
  // Fills the one-point column that the outer layout's right margin keeps free of the scroll area.
  p.fillRect(QRectF(width() - 1, 0, 1, height()), ZV::line());
}
