#include "views/culling/RightPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/OverlayScrollBar.h"
#include "views/culling/InspectorTexts.h"
#include "views/kit/PanelText.h"
#include "views/kit/SectionTitle.h"
#include "views/kit/Stars.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVToggle.h"

using namespace ZunCore;
namespace Texts = InspectorTexts;

namespace {

const char* const kLabels[] = {"Red", "Yellow", "Green", "Blue", "Purple"};

// Room between the label and the value of a fact row, and between the controls of a marks
// row that has no spacing of its own.
constexpr int kRowSpacing = 8;

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  setTextColour(label, colour);
  return label;
}

// A label that wraps to whatever width its column gives it. Its own width never pushes the
// column wider: a word longer than the line runs to the edge and is cut there.
void wrapToColumn(QLabel* label) {
  label->setWordWrap(true);
  QSizePolicy policy = label->sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Ignored);
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
}

// A one-line text that ends in "…" when the column is too narrow for it; `text()` keeps it
// whole.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = contentsRect();
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }
};

// A button of the clock block. The two of them are wider than the column in most fonts, so a
// label gives way with "…" rather than push the whole panel wider; its accessible name and,
// while it is cut, its tooltip keep the whole text.
class ElidingButton : public ZVButton {
 public:
  ElidingButton(const QString& text, const char* name, QWidget* parent)
      : ZVButton(text, false, parent), full_(text) {
    setObjectName(name);
    setAccessibleName(text);
    setFont(ZV::label());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  // A pixel or two to spare: the text's advance is rounded, and eliding at exactly that width
  // cut the text at its own size.
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_) + 2 * kPadding + 2, kHeight};
  }
  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QStringLiteral("M…")) + 2 * kPadding, kHeight};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    ZVButton::resizeEvent(event);
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width() - 2 * kPadding);
    setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
  }

 private:
  QString full_;
};

// A mark control: checked while it shows the current photo's mark. A click only reports;
// the state changes when the model says so, never by the click itself.
class MarkButton : public QAbstractButton {
 public:
  explicit MarkButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  void display(bool on) {
    if (isChecked() != on) setChecked(on);
  }

 protected:
  void nextCheckState() override {}
};

// One colour label: a 12 px dot in a 20 px square, ringed while it is the photo's label.
class LabelDot : public MarkButton {
 public:
  LabelDot(const std::string& value, QWidget* parent)
      : MarkButton(parent), colour_(ZV::labelColors().at(value)) {
    setObjectName(QString::fromStdString("dot-" + value));
    setToolTip(ZV::labelNames().at(value));
    setFixedSize(kFrame, kFrame);
  }

  static constexpr int kFrame = 20;
  static constexpr qreal kDot = 12;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot((width() - kDot) / 2, (height() - kDot) / 2, kDot, kDot);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(dot);
    if (isChecked()) {
      p.setPen(QPen(ZV::inkStrong(), 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(dot);
    }
  }

 private:
  QColor colour_;
};

// A flag: its text on a small rounded plate, brighter while on; a danger flag turns its text
// red while on.
class Flag : public MarkButton {
 public:
  Flag(const QString& text, const char* name, bool danger, QWidget* parent)
      : MarkButton(parent), danger_(danger) {
    setObjectName(name);
    setText(text);
    setFont(ZV::label());
    setFixedSize(QFontMetrics(font()).horizontalAdvance(text) + 2 * kPadding, kHeight);
  }

  static constexpr int kPadding = 8;
  static constexpr int kHeight = 22;
  static constexpr qreal kRadius = 4;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool on = isChecked();
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(plate, on ? ZV::surface3() : ZV::surface2());
    p.setClipPath(plate);
    p.setFont(font());
    p.setPen(!on ? ZV::inkMuted() : danger_ ? ZV::danger() : ZV::inkStrong());
    p.drawText(rect().adjusted(kPadding, 0, -kPadding, 0), Qt::AlignCenter | Qt::TextSingleLine,
               text());
  }

 private:
  bool danger_;
};

// A block of the panel: a column padded 12 px on every side.
QVBoxLayout* block(QWidget* widget, int spacing) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(RightPanel::kPadding, RightPanel::kPadding, RightPanel::kPadding,
                             RightPanel::kPadding);
  layout->setSpacing(spacing);
  return layout;
}

// A marks row: its name at the left, the controls at the right.
QHBoxLayout* marksRow(QVBoxLayout* column, const QString& name, int spacing) {
  auto* row = new QWidget(column->parentWidget());
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  layout->addWidget(makeLabel(name, ZV::label(), ZV::ink(), row));
  layout->addStretch(1);
  column->addWidget(row);
  return layout;
}

bool isCulling(AppModel::Mode mode) {
  return mode == AppModel::Mode::grid || mode == AppModel::Mode::loupe ||
         mode == AppModel::Mode::compare;
}

}  // namespace

RightPanel::RightPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ZV::surface1());
  setPalette(palette);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);

  auto* content = new QWidget(scroll_);
  content->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  header_ = new SectionTitle(Texts::headerTitle(0), {}, content);
  header_->setObjectName("header");
  column_->addWidget(header_);

  empty_ = makeLabel("Ninguna foto", ZV::label(), ZV::inkMuted(), content);
  empty_->setObjectName("empty");
  empty_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column_->addWidget(empty_);

  details_ = new QWidget(content);
  details_->setObjectName("details");
  auto* details = new QVBoxLayout(details_);
  details->setContentsMargins(0, 0, 0, 0);
  details->setSpacing(0);
  details->addWidget(buildInformation());
  details->addWidget(new SectionTitle("Marcas", {}, details_));
  details->addWidget(buildMarks());
  details->addWidget(new SectionTitle("Sincronizar hora", {}, details_));
  details->addWidget(buildClock());
  details->addWidget(new SectionTitle("Vista", {}, details_));
  details->addWidget(buildView());
  column_->addWidget(details_);
  column_->addStretch(1);

  scroll_->setWidget(content);
  new OverlayScrollBar(scroll_, Qt::Vertical);

  for (const auto signal :
       {&AppModel::currentChanged, &AppModel::imagesChanged, &AppModel::selectionChanged,
        &AppModel::visibleChanged, &AppModel::cameraOffsetsChanged, &AppModel::facesByPathChanged,
        &AppModel::peopleChanged, &AppModel::analysisChanged, &AppModel::stackOfChanged,
        &AppModel::stackSizeChanged, &AppModel::syncReferenceChanged, &AppModel::showAFChanged,
        &AppModel::zoom11Changed}) {
    connect(&model_, signal, this, &RightPanel::refresh);
  }
  // Leaving develop or the archive brings the inspector back as new: the field starts again
  // from the current photo.
  culling_ = isCulling(model_.mode());
  connect(&model_, &AppModel::modeChanged, this, [this] {
    const bool culling = isCulling(model_.mode());
    if (culling && !culling_) fillKeywords();
    culling_ = culling;
  });
  refresh();
}

QLabel* RightPanel::addFact(QVBoxLayout* block, const QString& label, const char* name) {
  auto* row = new QWidget(block->parentWidget());
  row->setObjectName(QString("row-") + name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kRowSpacing);
  QLabel* caption = makeLabel(label, ZV::caption(), ZV::inkMuted(), row);
  caption->setFixedWidth(kLabelWidth);
  caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(caption, 0, Qt::AlignTop);
  QLabel* value = makeLabel({}, ZV::value(), ZV::ink(), row);
  value->setObjectName(name);
  value->setTextFormat(Qt::PlainText);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  wrapToColumn(value);
  layout->addWidget(value, 1, Qt::AlignTop);
  block->addWidget(row);
  facts_[name] = value;
  return value;
}

QWidget* RightPanel::buildInformation() {
  auto* widget = new QWidget(details_);
  QVBoxLayout* layout = block(widget, 4);
  name_ = makeLabel({}, ZV::value(), ZV::inkStrong(), widget);
  name_->setObjectName("name");
  name_->setTextFormat(Qt::PlainText);
  wrapToColumn(name_);
  layout->addWidget(name_);
  addFact(layout, "Cámara", "camera");
  addFact(layout, "Lente", "lens");
  addFact(layout, "Toma", "shot");
  addFact(layout, "Hora", "time");
  addFact(layout, "Tamaño", "size");
  addFact(layout, "Personas", "people");
  addFact(layout, "Caras", "faces");
  addFact(layout, "Ráfaga", "burst");
  addFact(layout, "AF", "af");
  return widget;
}

QWidget* RightPanel::buildMarks() {
  auto* widget = new QWidget(details_);
  QVBoxLayout* layout = block(widget, 8);

  QHBoxLayout* stars = marksRow(layout, "Estrellas", kRowSpacing);
  stars_ = new Stars(
      0, 14, [this](int rating) { model_.rate(rating); }, widget);
  stars_->setObjectName("stars");
  stars->addWidget(stars_);

  QHBoxLayout* labels = marksRow(layout, "Etiqueta", 6);
  for (const char* value : kLabels) {
    auto* dot = new LabelDot(value, widget);
    connect(dot, &QAbstractButton::clicked, this,
            [this, v = std::string(value)] { model_.toggleLabel(v); });
    labels->addWidget(dot);
    dots_[value] = dot;
  }

  QHBoxLayout* flags = marksRow(layout, "Bandera", 6);
  pickFlag_ = new Flag("Elegida", "flag-pick", false, widget);
  rejectFlag_ = new Flag("Rechazada", "flag-reject", true, widget);
  connect(pickFlag_, &QAbstractButton::clicked, this, [this] { model_.togglePick("pick"); });
  connect(rejectFlag_, &QAbstractButton::clicked, this, [this] { model_.togglePick("reject"); });
  flags->addWidget(pickFlag_);
  flags->addWidget(rejectFlag_);

  QHBoxLayout* group = marksRow(layout, "Grupo", 6);
  groupFlag_ = new Flag("grupo  K", "flag-group", false, widget);
  connect(groupFlag_, &QAbstractButton::clicked, this, [this] { model_.toggleKeyword("grupo"); });
  group->addWidget(groupFlag_);

  auto* words = new QWidget(widget);
  auto* wordsLayout = new QVBoxLayout(words);
  wordsLayout->setContentsMargins(0, 0, 0, 0);
  wordsLayout->setSpacing(4);
  wordsLayout->addWidget(
      makeLabel("Keywords (separadas por coma)", ZV::caption(), ZV::inkMuted(), words));
  keywords_ = new QLineEdit(words);
  keywords_->setObjectName("keywords");
  keywords_->setFont(ZV::label());
  keywords_->setFixedHeight(24);
  keywords_->setFrame(false);
  // Only a click puts the keyboard here: a window that opens or a Tab never lands in the
  // field, so the keys reach the keyboard map until the photographer means to type.
  keywords_->setFocusPolicy(Qt::ClickFocus);
  keywords_->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; border: none; border-radius: 4px; "
              "padding: 0px 6px; selection-background-color: %3; selection-color: %4; }")
          .arg(ZV::surface2().name(), ZV::inkStrong().name(), ZV::accent().name(),
               ZV::onAccent().name()));
  connect(keywords_, &QLineEdit::returnPressed, this, &RightPanel::applyKeywords);
  wordsLayout->addWidget(keywords_);
  layout->addWidget(words);
  return widget;
}

QWidget* RightPanel::buildClock() {
  auto* widget = new QWidget(details_);
  QVBoxLayout* layout = block(widget, 6);

  reference_ = new ElidedLabel(widget);
  reference_->setObjectName("reference");
  reference_->setFont(ZV::caption());
  setTextColour(reference_, ZV::inkMuted());
  layout->addWidget(reference_);

  // One above the other: side by side in the column both were cut ("Esta es la refer…",
  // "Misma hora que la …"). Each keeps its own width, and still gives way with "…" (its name
  // and tooltip whole) in a column narrower than its text.
  auto* buttons = new QVBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(6);
  auto* mark = new ElidingButton("Esta es la referencia  S", "markReference", widget);
  connect(mark, &QAbstractButton::clicked, this, [this] { model_.markSyncReference(); });
  syncButton_ = new ElidingButton("Misma hora que la ref.  ⇧S", "syncToReference", widget);
  connect(syncButton_, &QAbstractButton::clicked, this,
          [this] { model_.syncCurrentToReference(); });
  buttons->addWidget(mark, 0, Qt::AlignLeft);
  buttons->addWidget(syncButton_, 0, Qt::AlignLeft);
  layout->addLayout(buttons);

  QLabel* explanation = makeLabel(
      "Elegí una foto de la cámara A, marcala como referencia, andá a la foto de la cámara B "
      "disparada en el mismo momento y apretá ⇧S. El ajuste se aplica a todas las fotos de B y "
      "va al XMP.",
      ZV::caption(), ZV::inkFaint(), widget);
  explanation->setObjectName("explanation");
  wrapToColumn(explanation);
  layout->addWidget(explanation);
  return widget;
}

QWidget* RightPanel::buildView() {
  auto* widget = new QWidget(details_);
  QVBoxLayout* layout = block(widget, 6);
  showAF_ = new ZVToggle("Mostrar punto de foco (A)", widget);
  showAF_->setObjectName("showAF");
  zoom11_ = new ZVToggle("Zoom 1:1 (Z)", widget);
  zoom11_->setObjectName("zoom11");
  // `clicked` comes from the user only, so following the model never writes back to it.
  connect(showAF_, &QAbstractButton::clicked, this, [this](bool on) { model_.setShowAF(on); });
  connect(zoom11_, &QAbstractButton::clicked, this, [this](bool on) { model_.setZoom11(on); });
  layout->addWidget(showAF_);
  layout->addWidget(zoom11_);
  return widget;
}

void RightPanel::setHeader(const QString& title, const QString& trailing) {
  if (header_->text() == title) {
    header_->setTrailing(trailing);
    return;
  }
  // The section title's text is fixed when it is made: a new title is a new bar.
  auto* next = new SectionTitle(title, trailing, header_->parentWidget());
  next->setObjectName("header");
  delete column_->replaceWidget(header_, next);
  delete header_;
  header_ = next;
}

void RightPanel::refresh() {
  const CatalogImage* image = model_.currentImage();
  setHeader(Texts::headerTitle(model_.selection().size()), model_.positionText());
  showAF_->setChecked(model_.showAF());
  zoom11_->setChecked(model_.zoom11());

  const Shown shown = image ? Shown{image->id, image->path} : Shown{};
  if (keywordsOf_ != shown || (image && keywordsFollow(*image))) fillKeywords();

  empty_->setVisible(!image);
  details_->setVisible(image != nullptr);
  if (!image) return;

  const RawMeta& meta = image->meta;
  const auto fact = [this](const char* name, const std::optional<QString>& text) {
    QLabel* value = facts_.at(name);
    if (text) value->setText(*text);
    value->parentWidget()->setVisible(text.has_value());
  };
  name_->setText(QString::fromStdString(image->name));
  fact("camera", Texts::camera(meta));
  fact("lens", QString::fromStdString(image->lens));
  fact("shot", Texts::shot(meta));
  fact("time", Texts::time(*image, model_.cameraOffsets()));
  fact("size", Texts::size(meta));

  static const std::vector<Face> kNoFaces;
  const auto found = model_.facesByPath().find(image->path);
  const std::vector<Face>& photoFaces =
      found == model_.facesByPath().end() ? kNoFaces : found->second;
  std::optional<QString> people;
  if (!photoFaces.empty()) people = Texts::people(photoFaces, model_.people());
  fact("people", people);
  std::optional<QString> faces;
  if (auto it = model_.analysis().find(image->path); it != model_.analysis().end()) {
    faces = Texts::faces(it->second, photoFaces);
  }
  fact("faces", faces);
  fact("burst", Texts::burst(model_.current(), model_.stackOf(), model_.stackSize()));
  fact("af", meta.af ? std::optional<QString>(Texts::af(*meta.af)) : std::nullopt);

  stars_->setValue(int(image->rating));
  for (const auto& [value, dot] : dots_) {
    static_cast<MarkButton*>(dot)->display(image->label == value);
  }
  static_cast<MarkButton*>(pickFlag_)->display(image->pick == "pick");
  static_cast<MarkButton*>(rejectFlag_)->display(image->pick == "reject");
  const auto& words = image->keywords;
  static_cast<MarkButton*>(groupFlag_)
      ->display(std::find(words.begin(), words.end(), "grupo") != words.end());

  reference_->setText(Texts::reference(model_.syncReference()));
  syncButton_->setEnabled(Texts::canSyncToReference(model_.syncReference(), *image));
}

void RightPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Coming back from a minimised window is not coming on screen anew.
  if (!event->spontaneous()) fillKeywords();
}

void RightPanel::fillKeywords() {
  const CatalogImage* image = model_.currentImage();
  keywordsOf_ = image ? Shown{image->id, image->path} : Shown{};
  filledWith_ = image ? Texts::keywordsText(image->keywords) : QString();
  keywords_->setText(filledWith_);
}

bool RightPanel::keywordsFollow(const CatalogImage& image) const {
  // What the photographer typed stays until another photo is current; a field left as it was
  // filled shows what the model added since, such as a person's name after naming a face.
  return !keywords_->hasFocus() && keywords_->text() == filledWith_ &&
         Texts::keywordsText(image.keywords) != filledWith_;
}

void RightPanel::applyKeywords() {
  // The typed text stays as it is: the field shows what was typed, not what was stored.
  model_.setKeywords(Texts::parseKeywords(keywords_->text()));
  // The keyboard goes back to the window, so the next key reaches the keyboard map.
  if (model_.hooks().clearFirstResponder) {
    model_.hooks().clearFirstResponder();
  } else if (QWidget* focus = QApplication::focusWidget()) {
    focus->clearFocus();
  }
}
