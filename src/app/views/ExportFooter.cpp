/*
 * Shows the export button, one line per enabled recipe and a button for the last SmugMug album.
 * The model's signals all lead to `follow`, which rereads the targets, recipes and album and
 * brings the widgets in line with them. The texts come from functions that work on their arguments
 * alone, so they can be checked without a window. Clicks change nothing here: they go to the
 * window's export hook or to `AlbumLink::open`.
 */
#include "views/ExportFooter.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/AlbumLink.h"
#include "views/kit/PanelSymbols.h"
#include "views/kit/PanelText.h"
#include "views/kit/Rule.h"
#include "views/kit/ZVButton.h"

using ZunCore::ExportRecipe;

// --- The button ---

ExportFooterButton::ExportFooterButton(QWidget* parent) : QAbstractButton(parent) {
  // Set before anything is measured, because the size hint and the painting both use this font's
  // metrics.
  setFont(ZV::label());
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  setToolTip(QString::fromUtf8(
      "Exporta la selección (o la foto actual) con las recetas activas ( ⇧Ctrl+E ). Las "
      "recetas se eligen en Revelar → Recetas de exportación."));
}

QSize ExportFooterButton::sizeHint() const {
  // The symbol, a gap, the full text and one spacing at each side: the width at which nothing is
  // cut off.
  return {kSymbolSide + kSpacing + fontMetrics().horizontalAdvance(text()) + 2 * kSpacing, kHeight};
}

QSize ExportFooterButton::minimumSizeHint() const {
  // With no minimum width a long text cannot widen the column; painting shortens it instead.
  return {0, kHeight};
}

// Limits clicks to the rounded shape that is painted, so the corners outside it do not react. The
// half pixel tests the middle of the pixel and not its top left corner.
bool ExportFooterButton::hitButton(const QPoint& pos) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  return shape.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void ExportFooterButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity());
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(shape, ZV::surface3());
  // Whatever is drawn after this stays inside the rounded fill.
  p.setClipPath(shape);

  // Symbol and text together, centred on the fill; the text gives way when the column is
  // too narrow for it.
  const int room = std::max(width() - 3 * kSpacing - kSymbolSide, 0);
  // `room` is what is left for the text after the symbol and three spacings. The extra pixel gives
  // the measured width some slack.
  const int textWidth = std::min(fontMetrics().horizontalAdvance(text()) + 1, room);
  const int whole = kSymbolSide + kSpacing + textWidth;
  // Centres symbol and text as one group, but never closer to the left edge than one spacing.
  const int left = std::max((width() - whole) / 2, kSpacing);
  const QRectF symbol(left, (height() - kSymbolSide) / 2.0, kSymbolSide, kSymbolSide);
  PanelSymbols::draw(p, "square.and.arrow.up", symbol, ZV::inkStrong());
  p.setPen(ZV::inkStrong());
  p.setFont(font());
  // Whatever `left` is, this box ends one spacing before the right edge: a group pushed to the
  // right by centring loses the same amount of width here.
  const QRect textBox(left + kSymbolSide + kSpacing, 0, room - (left - kSpacing), height());
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
}

// --- A line of the list ---

ExportFooterLine::ExportFooterLine(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text) {
  setFont(ZV::caption());
  // Ignoring the width hint lets the layout make the line narrower than its text, so a long album
  // name does not widen the column.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(fontMetrics().height());
}

QSize ExportFooterLine::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ExportFooterLine::minimumSizeHint() const {
  return {0, fontMetrics().height()};
}

void ExportFooterLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  // Recognises the placeholder by its words, so this text and the one in `recipeLines` have to be
  // changed together.
  p.setPen(text_ == "Sin recetas activas" ? ZV::inkFaint() : ZV::inkMuted());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text_, Qt::ElideRight, width()));
}

// --- The footer ---

QString ExportFooter::buttonText(int64_t targets) {
  // Zero and one share this wording, and `follow` disables the button at zero; three gives
  // "Exportar 3 fotos".
  if (targets < 2) return "Exportar esta foto";
  return "Exportar " + QString::number(qlonglong(targets)) + " fotos";
}

namespace {

// "Disco · name", or the name alone when it says the destination itself: as a word of its own
// at its start, in any case ("Disco", "Disco · completo", "disco externo", not "Discoteca").
QString withDestination(const QString& destination, const QString& name) {
  // The size test comes before the index, so a name equal to the destination is never read past
  // its end. In "Discoteca" the character after "Disco" is a letter, so the result is "Disco ·
  // Discoteca".
  const bool said =
      name.startsWith(destination, Qt::CaseInsensitive) &&
      (name.size() == destination.size() || !name[destination.size()].isLetterOrNumber());
  return said ? name : destination + QString::fromUtf8(" · ") + name;
}

}  // namespace

// For SmugMug the line names the album and leaves out the recipe's own name; for other
// destinations it is built from that name.
QString ExportFooter::recipeLine(const ExportRecipe& recipe, const QString& folderName) {
  const QString arrow = QString::fromUtf8("→ ");
  if (recipe.destination == ExportRecipe::Destination::smugmug) {
    // A recipe without an album name shows the folder's: folder "Playa" gives "→ SmugMug · Playa".
    const QString album =
        recipe.smugAlbum.empty() ? folderName : QString::fromStdString(recipe.smugAlbum);
    return arrow + QString::fromUtf8("SmugMug · ") + album;
  }
  return arrow + withDestination("Disco", QString::fromStdString(recipe.name));
}

// Keeps the recipes' order and never returns an empty list, so the footer has at least one line to
// show.
std::vector<QString> ExportFooter::recipeLines(const std::vector<ExportRecipe>& recipes,
                                               const QString& folderName) {
  std::vector<QString> lines;
  for (const ExportRecipe& recipe : recipes) {
    if (recipe.enabled) lines.push_back(recipeLine(recipe, folderName));
  }
  if (lines.empty()) lines.emplace_back("Sin recetas activas");
  return lines;
}

ExportFooter::ExportFooter(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName("pieExportar");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  column->addWidget(rule(this));

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(kButtonPadding, kButtonTop, kButtonPadding, 0);
  button_ = new ExportFooterButton(this);
  buttonRow->addWidget(button_);
  column->addLayout(buttonRow);
  // The same operation as the menu command and its keys, wherever the window points them.
  connect(button_, &QAbstractButton::clicked, this, [this] {
    // The hook is looked up at each click, so one set after this footer was built is used; while
    // it is empty the click does nothing.
    if (app_.keyHooks().exportSelected) app_.keyHooks().exportSelected();
  });

  auto* listBox = new QWidget(this);
  list_ = new QVBoxLayout(listBox);
  list_->setContentsMargins(kListPadding, 0, kListPadding, kListBottom);
  list_->setSpacing(1);
  column->addWidget(listBox);

  // The album the last export filled, for a look in the browser.
  album_ = new ZVButton({}, false, listBox);
  captionLabel(*album_, QString::fromUtf8("Abrir álbum"));
  // Added before any line exists. `follow` inserts the lines from index 0, which keeps this button
  // below them.
  list_->addWidget(album_, 0, Qt::AlignLeft);
  connect(album_, &ZVButton::clicked, this, [this] {
    // Reads the album at the moment of the click and does nothing if there is none.
    if (const auto& album = app_.lastSmugAlbum()) AlbumLink::open(*album);
  });

  for (auto signal :
       {&AppModel::recipesChanged, &AppModel::imagesChanged, &AppModel::currentChanged,
        &AppModel::selectionChanged, &AppModel::folderNameChanged, &AppModel::exportingChanged,
        &AppModel::lastSmugAlbumChanged}) {
    connect(&app_, signal, this, &ExportFooter::follow);
  }
  // Fills the button and the list for the first time, before any signal has come.
  follow();
}

std::vector<QString> ExportFooter::lineTexts() const {
  std::vector<QString> texts;
  for (const ExportFooterLine* line : lines_) texts.push_back(line->text());
  return texts;
}

void ExportFooter::follow() {
  const auto targets = int64_t(app_.targets().size());
  button_->setText(buttonText(targets));
  // All three have to hold: an open session, at least one target and no export already running.
  button_->setEnabled(app_.session() != nullptr && targets > 0 && !app_.exporting());

  const std::vector<QString> texts = recipeLines(app_.recipes(), app_.folderName());
  // The lines are rebuilt only if their words changed, so a mere change of selection leaves the
  // widgets alone. On the first call there are none, and the list always has a text, so they get
  // built.
  if (texts != lineTexts()) {
    for (ExportFooterLine* line : lines_) {
      // Taken out of the layout and deleted at once; the pointers in `lines_` dangle until the
      // `clear` after the loop, so nothing may read them in between.
      list_->removeWidget(line);
      delete line;
    }
    lines_.clear();
    int at = 0;
    for (const QString& text : texts) {
      auto* line = new ExportFooterLine(text, list_->parentWidget());
      list_->insertWidget(at++, line);
      lines_.push_back(line);
    }
  }

  const auto& album = app_.lastSmugAlbum();
  // The button shows only while the model holds an album, and its tooltip gives the address it
  // would open.
  album_->setVisible(album.has_value());
  album_->setToolTip(album ? QString::fromStdString(album->webUri) : QString());
  update();
}

void ExportFooter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::surface1());
}
