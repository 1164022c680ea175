#include "views/kit/ZVSection.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "theme/ZV.h"
#include "views/kit/PanelSymbols.h"

namespace {

constexpr int kChevronWidth = 10;
constexpr int kIconWidth = 16;
constexpr int kSymbolSize = 11;
constexpr int kChevronSize = 9;
constexpr int kTextLeft = kChevronWidth + ZVSection::kSpacing + kIconWidth + ZVSection::kSpacing;
// A trailing text that takes a line of its own sits this high under the header's first row.
constexpr int kSecondLine = 14;

// The width that shows `text` whole: its fractional advance rounded up, and a pixel more, so a
// text given exactly this width is never taken for too long and elided.
int wholeWidth(const QString& text, const QFont& font) {
  return text.isEmpty() ? 0 : int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

// The stored flag of a section, or nothing. QSettings keeps INI values as text: only the two
// Boolean spellings count.
std::optional<bool> storedOpen(QSettings& defaults, const QString& key) {
  const QVariant v = defaults.value(key);
  if (!v.isValid()) return std::nullopt;
  const QString text = v.toString();
  if (text == "true" || text == "false") return text == "true";
  return std::nullopt;
}

// The header's surface with its rule along the top edge, which parts consecutive sections.
// Its height follows its width (see HeaderLayout).
class SectionHeader : public QWidget {
 public:
  explicit SectionHeader(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ZV::surface2());
    p.fillRect(QRect(0, 0, width(), 1), ZV::line());
  }
};

// Chevron, symbol and title: the one part of the header that opens and closes the section.
class SectionTitleButton : public QWidget {
 public:
  SectionTitleButton(const QString& icon, const QString& title, std::function<bool()> open,
                     std::function<void()> press, QWidget* parent)
      : QWidget(parent),
        icon_(icon),
        title_(title),
        open_(std::move(open)),
        press_(std::move(press)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  QSize sizeHint() const override {
    return {kTextLeft + wholeWidth(title_, ZV::heading()), ZVSection::kHeaderHeight};
  }
  // Only when even the accessory and the help leave no room does the title give way.
  QSize minimumSizeHint() const override {
    const int ellipsis = QFontMetrics(ZV::heading()).horizontalAdvance(QString::fromUtf8("…"));
    return {kTextLeft + ellipsis, ZVSection::kHeaderHeight};
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) pressed_ = true;
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) press_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal mid = height() / 2.0;
    const QRectF chevron(0, mid - kChevronSize / 2.0, kChevronWidth, kChevronSize);
    PanelSymbols::draw(p, open_() ? "chevron.down" : "chevron.right", chevron, ZV::inkMuted());
    const qreal iconLeft = kChevronWidth + ZVSection::kSpacing;
    const QRectF icon(iconLeft, mid - kSymbolSize / 2.0, kIconWidth, kSymbolSize);
    PanelSymbols::draw(p, icon_, icon, ZV::inkMuted());
    p.setFont(ZV::heading());
    p.setPen(ZV::inkStrong());
    const QString shown =
        QFontMetrics(ZV::heading()).elidedText(title_, Qt::ElideRight, width() - kTextLeft);
    p.drawText(QRectF(kTextLeft, 0, width() - kTextLeft, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }

 private:
  QString icon_;
  QString title_;
  std::function<bool()> open_;
  std::function<void()> press_;
  bool pressed_ = false;
};

// The trailing text, on one line. HeaderLayout gives it a line of its own when the first row
// has no room for it; only a text wider than the whole header then ends in "…".
class SectionTrailing : public QLabel {
 public:
  SectionTrailing(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QString::fromUtf8("…")), sizeHint().height()};
  }
  int naturalWidth() const { return wholeWidth(text(), font()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
};

// The help symbol; its text is the tooltip.
class SectionHelp : public QWidget {
 public:
  SectionHelp(const QString& help, QWidget* parent) : QWidget(parent) {
    setToolTip(help);
    setFixedSize(kSymbolSize, kSymbolSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    PanelSymbols::draw(p, "info.circle", QRectF(rect()), ZV::inkFaint());
  }
};

// The header's row: the title button, free space, the accessory, the trailing text and the
// help symbol, 12 px in from both sides and 6 px apart, each centred in the 34 px row. It never
// asks for more width than its column has: when the trailing text does not fit beside the
// others it takes a line of its own under them, against the right edge (a crop's size stays
// whole however many buttons the header carries); when even the title does not fit beside the
// accessory and the help, the title ends in "…".
class HeaderLayout : public QLayout {
 public:
  enum Role { title, accessory, trailing, help, roles };

  explicit HeaderLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(ZVSection::kPadding, 0, ZVSection::kPadding, 0);
    setSpacing(ZVSection::kSpacing);
  }
  ~HeaderLayout() override {
    for (QLayoutItem*& item : items_) {
      delete item;
      item = nullptr;
    }
  }

  void set(Role role, QWidget* widget) {
    addChildWidget(widget);
    delete items_[role];
    items_[role] = new QWidgetItem(widget);
    invalidate();
  }

  // Whether the trailing text needs a line of its own at `width`.
  bool twoLines(int width) const {
    const int trailing = shown(Role::trailing) ? trailingWidth() : 0;
    return trailing > 0 && firstRow(true) > width;
  }

  void addItem(QLayoutItem* item) override {
    // Widgets come in through set(), each in its place; nothing else belongs in the row.
    delete item;
  }
  int count() const override {
    int n = 0;
    for (QLayoutItem* item : items_) n += item != nullptr;
    return n;
  }
  QLayoutItem* itemAt(int index) const override {
    for (QLayoutItem* item : items_) {
      if (item && index-- == 0) return item;
    }
    return nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    for (QLayoutItem*& item : items_) {
      if (item && index-- == 0) {
        QLayoutItem* taken = item;
        item = nullptr;
        return taken;
      }
    }
    return nullptr;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return ZVSection::kHeaderHeight + (twoLines(width) ? kSecondLine : 0);
  }
  QSize sizeHint() const override { return {firstRow(true), ZVSection::kHeaderHeight}; }
  QSize minimumSize() const override { return {firstRow(false), ZVSection::kHeaderHeight}; }

  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    const int left = rect.left() + ZVSection::kPadding;
    const int right = rect.right() + 1 - ZVSection::kPadding;
    const int mid = rect.top() + ZVSection::kHeaderHeight / 2;
    const bool apart = twoLines(rect.width());
    // From the right edge leftwards: help, trailing text (on this row), accessory.
    int x = right;
    const auto place = [&](Role role, int width, int top, int height) {
      items_[role]->setGeometry(QRect(x - width, top, width, height));
      x -= width + spacing();
    };
    if (shown(Role::help)) {
      const QSize size = items_[Role::help]->sizeHint();
      place(Role::help, size.width(), mid - size.height() / 2, size.height());
    }
    if (shown(Role::trailing)) {
      const int height = items_[Role::trailing]->sizeHint().height();
      if (apart) {
        // Its own line, as wide as the header allows.
        const int width = std::min(trailingWidth(), right - left);
        items_[Role::trailing]->setGeometry(
            QRect(right - width, rect.top() + ZVSection::kHeaderHeight - 4, width, height));
      } else {
        place(Role::trailing, trailingWidth(), mid - height / 2, height);
      }
    }
    if (shown(Role::accessory)) {
      const QSize size = items_[Role::accessory]->sizeHint();
      place(Role::accessory, size.width(), mid - size.height() / 2, size.height());
    }
    // The title takes what is left of the row, up to its whole text.
    const int room = std::max(x - left, 0);
    const int titleWidth = std::min(items_[Role::title]->sizeHint().width(), room);
    items_[Role::title]->setGeometry(
        QRect(left, mid - ZVSection::kHeaderHeight / 2, titleWidth, ZVSection::kHeaderHeight));
  }

 private:
  bool shown(Role role) const { return items_[role] && !items_[role]->isEmpty(); }
  int trailingWidth() const {
    const auto* label = static_cast<SectionTrailing*>(items_[Role::trailing]->widget());
    return label->naturalWidth();
  }
  // The row's width with the title whole (`whole`) or given way, the trailing text counted in
  // it only when it is whole too.
  int firstRow(bool whole) const {
    int width = 2 * ZVSection::kPadding;
    int parts = 0;
    const auto add = [&](int w) {
      width += w;
      ++parts;
    };
    add(whole ? items_[Role::title]->sizeHint().width()
              : items_[Role::title]->minimumSize().width());
    if (shown(Role::accessory)) add(items_[Role::accessory]->sizeHint().width());
    if (whole && shown(Role::trailing)) add(trailingWidth());
    if (shown(Role::help)) add(items_[Role::help]->sizeHint().width());
    return width + (parts - 1) * spacing();
  }

  std::array<QLayoutItem*, roles> items_{};
};

// The section's column: the header, the body while open, then free space. A section given more
// height than it needs keeps its header and body at their heights, the rest under them, and it
// never asks its own column for more.
class SectionColumn : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;
  Qt::Orientations expandingDirections() const override {
    return QVBoxLayout::expandingDirections() & ~Qt::Vertical;
  }
};

}  // namespace

ZVSection::ZVSection(QSettings& defaults, const QString& key, const QString& icon,
                     const QString& title, const QString& trailing, const QString& help,
                     bool defaultOpen, Content content, QWidget* accessory, QWidget* parent)
    : QWidget(parent), defaults_(defaults), key_(key), content_(std::move(content)) {
  open_ = storedOpen(defaults_, defaultsKey(key_)).value_or(defaultOpen);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  // Not an alignment to the top: a layout aligned so lays its items out at their height hints
  // and would squeeze a header or body whose height follows its width.
  layout_ = new SectionColumn(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  header_ = new SectionHeader(this);
  auto* row = new HeaderLayout(header_);
  titleButton_ = new SectionTitleButton(
      icon, title, [this] { return open_; }, [this] { toggle(); }, header_);
  row->set(HeaderLayout::title, titleButton_);
  if (accessory) row->set(HeaderLayout::accessory, accessory);
  trailing_ = new SectionTrailing(trailing, header_);
  trailing_->setFont(ZV::value());
  QPalette palette = trailing_->palette();
  palette.setColor(QPalette::WindowText, ZV::inkMuted());
  trailing_->setPalette(palette);
  trailing_->setVisible(!trailing.isEmpty());
  row->set(HeaderLayout::trailing, trailing_);
  if (!help.isEmpty()) {
    help_ = new SectionHelp(help, header_);
    row->set(HeaderLayout::help, help_);
  }
  layout_->addWidget(header_);
  layout_->addStretch(1);
  if (open_) buildBody();
}

void ZVSection::setTrailing(const QString& trailing) {
  if (trailing_->text() == trailing) return;
  trailing_->setText(trailing);
  trailing_->setVisible(!trailing.isEmpty());
  // A longer text may need the line of its own, a shorter one no longer.
  header_->layout()->invalidate();
  header_->updateGeometry();
}

void ZVSection::setHelp(const QString& help) {
  if (!help_) {
    if (help.isEmpty()) return;
    // Last in the header row, where the constructor would have put it.
    help_ = new SectionHelp(help, header_);
    static_cast<HeaderLayout*>(header_->layout())->set(HeaderLayout::help, help_);
    help_->show();
    return;
  }
  help_->setToolTip(help);
  help_->setVisible(!help.isEmpty());
}

void ZVSection::toggle() {
  open_ = !open_;
  defaults_.setValue(defaultsKey(key_), open_);
  if (open_) {
    buildBody();
  } else if (body_) {
    // A closed section's body is not kept: it is built again, fresh, when the section opens.
    delete body_;
    body_ = nullptr;
  }
  titleButton_->update();
  emit toggled(open_);
}

void ZVSection::buildBody() {
  if (body_) return;
  body_ = new QWidget(this);
  auto* frame = new QVBoxLayout(body_);
  frame->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  frame->setSpacing(0);
  if (content_) {
    if (QWidget* inner = content_()) frame->addWidget(inner);
  }
  layout_->insertWidget(1, body_);
  // A child added to a widget already on screen stays hidden until shown.
  body_->show();
}
