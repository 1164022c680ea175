#include "views/kit/ZVSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QVBoxLayout>
#include <optional>

#include "theme/ZV.h"
#include "views/kit/PanelSymbols.h"

namespace {

constexpr int kChevronWidth = 10;
constexpr int kIconWidth = 16;
constexpr int kSymbolSize = 11;
constexpr int kChevronSize = 9;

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
class SectionHeader : public QWidget {
 public:
  explicit SectionHeader(QWidget* parent) : QWidget(parent) {
    setFixedHeight(ZVSection::kHeaderHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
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
    const int text = QFontMetrics(ZV::heading()).horizontalAdvance(title_);
    return {kChevronWidth + ZVSection::kSpacing + kIconWidth + ZVSection::kSpacing + text,
            ZVSection::kHeaderHeight};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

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
    const qreal textLeft = iconLeft + kIconWidth + ZVSection::kSpacing;
    p.setFont(ZV::heading());
    p.setPen(ZV::inkStrong());
    p.drawText(QRectF(textLeft, 0, width() - textLeft, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
  }

 private:
  QString icon_;
  QString title_;
  std::function<bool()> open_;
  std::function<void()> press_;
  bool pressed_ = false;
};

// The trailing text, on one line: when the header is too narrow for it, it gives way to the
// title and ends in "…" rather than widening the inspector's column.
class SectionTrailing : public QLabel {
 public:
  SectionTrailing(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QString::fromUtf8("…")), sizeHint().height()};
  }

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

}  // namespace

ZVSection::ZVSection(QSettings& defaults, const QString& key, const QString& icon,
                     const QString& title, const QString& trailing, const QString& help,
                     bool defaultOpen, Content content, QWidget* accessory, QWidget* parent)
    : QWidget(parent), defaults_(defaults), key_(key), content_(std::move(content)) {
  open_ = storedOpen(defaults_, defaultsKey(key_)).value_or(defaultOpen);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->setAlignment(Qt::AlignTop);

  header_ = new SectionHeader(this);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(kPadding, 0, kPadding, 0);
  row->setSpacing(kSpacing);
  titleButton_ = new SectionTitleButton(
      icon, title, [this] { return open_; }, [this] { toggle(); }, header_);
  row->addWidget(titleButton_);
  row->addStretch(1);
  if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
  trailing_ = new SectionTrailing(trailing, header_);
  trailing_->setFont(ZV::value());
  QPalette palette = trailing_->palette();
  palette.setColor(QPalette::WindowText, ZV::inkMuted());
  trailing_->setPalette(palette);
  trailing_->setVisible(!trailing.isEmpty());
  row->addWidget(trailing_, 0, Qt::AlignVCenter);
  if (!help.isEmpty()) {
    help_ = new SectionHelp(help, header_);
    row->addWidget(help_, 0, Qt::AlignVCenter);
  }
  layout_->addWidget(header_);
  if (open_) buildBody();
}

void ZVSection::setTrailing(const QString& trailing) {
  trailing_->setText(trailing);
  trailing_->setVisible(!trailing.isEmpty());
}

void ZVSection::setHelp(const QString& help) {
  if (!help_) {
    if (help.isEmpty()) return;
    // Last in the header row, where the constructor would have put it.
    help_ = new SectionHelp(help, header_);
    header_->layout()->addWidget(help_);
    header_->layout()->setAlignment(help_, Qt::AlignVCenter);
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
  layout_->addWidget(body_);
  // A child added to a widget already on screen stays hidden until shown.
  body_->show();
}
