/*
 * Shows the export recipes as rows and edits the selected one in a form below them. The
 * application model holds the list and the selected id; this widget keeps no recipe of its own.
 * Each edit copies the whole list, changes one recipe, found by id, and hands the list back
 * through setRecipes(). The model's signals then lead to refresh(), which rebuilds the rows and
 * refills the form. Because refilling follows each edit, the fields are set in ways that do not
 * count as new edits.
 */
#include "views/develop/sections/RecipeSection.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

#include "export/SmugMugCredentials.h"
#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/AlbumLink.h"
#include "views/develop/sections/SectionRows.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/PanelPicker.h"
#include "views/kit/PanelSymbols.h"
#include "views/kit/PanelText.h"
#include "views/kit/RowFrame.h"
#include "views/kit/Rule.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVCheck.h"
#include "views/kit/ZVSlider.h"
#include "views/kit/ZVToggle.h"

using ZunCore::ExportRecipe;

namespace {

constexpr int kRecipeSymbolSide = 11;
constexpr int kRowSpacing = 8;
constexpr qreal kRowRadius = 4;

// The destination's mark at the head of a recipe's name; it lets clicks through to the row.
class RecipeSymbolMark : public QWidget {
 public:
  RecipeSymbolMark(QString name, QWidget* parent) : QWidget(parent), name_(std::move(name)) {
    setFixedSize(kRecipeSymbolSide, kRecipeSymbolSide);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    PanelSymbols::draw(p, name_, QRectF(rect()), ZV::inkMuted());
  }

 private:
  QString name_;
};

QString fromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// A field shows the model's text without answering it as an edit, and never while the
// text is the same: the cursor stays where the person is typing.
void showText(QLineEdit* field, const std::string& text) {
  const QString value = fromStd(text);
  // Each keystroke returns here through writeSelected() and refresh() with the text already equal.
  // Calling setText() anyway would send the cursor to the end while someone types in the middle.
  if (field->text() != value) field->setText(value);
}

QString homeRelative(const QString& path) {
  const QString home = QDir::homePath();
  // The slash after the home path keeps similar names out: with home /home/u, "/home/u/a" becomes
  // "~/a" while "/home/u2/a" stays whole. A home of "/" is not shortened.
  if (!home.isEmpty() && home != "/" && path.startsWith(home + "/")) {
    return "~" + path.mid(home.size());
  }
  return path;
}

}  // namespace

// --- The size chips ---

RecipeSizeButton::RecipeSizeButton(const QString& text, int64_t maxPixel, QWidget* parent)
    : QAbstractButton(parent), maxPixel_(maxPixel) {
  setText(text);
  setFont(ZV::tag());
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kHeight);
}

void RecipeSizeButton::setCurrent(bool current) {
  // refresh() calls this for all the chips each time, so one whose state is the same skips the
  // repaint.
  if (current_ == current) return;
  current_ = current;
  update();
}

QSize RecipeSizeButton::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()) + 2 * kPadding, kHeight};
}

QSize RecipeSizeButton::minimumSizeHint() const {
  // The minimum equals the hint, so a chip's label is not squeezed when room is short; the flow
  // layout wraps the chips instead.
  return sizeHint();
}

void RecipeSizeButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(shape, current_ ? ZV::surface3() : ZV::surface2());
  // Set after the fill, to keep the text inside the rounded shape.
  p.setClipPath(shape);
  p.setFont(font());
  p.setPen(current_ ? ZV::inkStrong() : ZV::inkMuted());
  p.drawText(rect(), Qt::AlignCenter, text());
}

// --- Rules ---

const std::vector<RecipeSection::Size>& RecipeSection::sizes() {
  // Chips appear in this order. A maxPixel of 0 means no limit, and a recipe may hold a value that
  // is not listed here.
  static const std::vector<Size> list = {
      {0, "completo"}, {5120, "5K"}, {4096, "4096"}, {2048, "2048"}, {1200, "1200"}};
  return list;
}

QString RecipeSection::rowSizeText(int64_t maxPixel) {
  // No limit is full size, as the export reads it.
  if (maxPixel <= 0) return "completo";
  // The row gives the stored number even where the chip has a short name: 5120 reads "5120 px"
  // here and "5K" on the chip.
  return QString::number(qlonglong(maxPixel)) + " px";
}

QString RecipeSection::albumPlaceholder(const QString& folderName) {
  return QString::fromUtf8("(nombre de la sesión: ") + folderName + ")";
}

RecipeSection::CredentialsNote RecipeSection::credentialsNote() {
  std::string refusal;
  // Three outcomes: credentials that load give the plain note on how the album is made; a failure
  // with a reason shows that reason as a warning; a failure without one is reported as missing
  // credentials, with the path of the expected file.
  if (ZunCore::SmugMugCredentials::load(&refusal)) {
    return {QString::fromUtf8("Álbum unlisted, tamaño máximo 5K, orden por fecha de toma. Si ya "
                              "existe uno con ese nombre en la carpeta, agrega las fotos ahí."),
            false};
  }
  if (!refusal.empty()) return {fromStd(refusal), true};
  const QString file = QString::fromStdString(ZunCore::SmugMugCredentials::fileURL().string());
  return {"Faltan las credenciales: " + homeRelative(file), true};
}

// --- The body ---

RecipeSection::RecipeSection(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
  QVBoxLayout* column = SectionRows::column(this, kSpacing);

  // The rows have a container of their own, so rebuildRows() can append to its layout without
  // minding the buttons and the form below.
  auto* rows = new QWidget(this);
  rowsColumn_ = new QVBoxLayout(rows);
  rowsColumn_->setContentsMargins(0, 0, 0, 0);
  rowsColumn_->setSpacing(kSpacing);
  column->addWidget(rows);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(kSpacing);
  add_ = new ZVButton({}, false, this);
  captionLabel(*add_, "+ Receta");
  remove_ = new ZVButton({}, false, this);
  captionLabel(*remove_, "Quitar");
  album_ = new ZVButton({}, false, this);
  captionLabel(*album_, QString::fromUtf8("Abrir álbum"));
  buttons->addWidget(add_);
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  buttons->addWidget(album_);
  column->addLayout(buttons);
  connect(add_, &ZVButton::clicked, this, &RecipeSection::addRecipe);
  connect(remove_, &ZVButton::clicked, this, &RecipeSection::removeSelected);
  connect(album_, &ZVButton::clicked, this, [this] {
    // Looked up at the time of the click, so the link is that of the latest album, and nothing
    // happens if there is none.
    if (const auto& album = app_.lastSmugAlbum()) AlbumLink::open(*album);
  });

  // Creates the fields that refresh() fills, so it has to run before the first refresh() at the
  // end of this constructor.
  editor_ = buildEditor();
  column->addWidget(editor_);

  // Any of these changes redraws the whole section; there is no partial update to keep consistent.
  for (auto signal : {&AppModel::recipesChanged, &AppModel::selectedRecipeChanged,
                      &AppModel::lastSmugAlbumChanged, &AppModel::folderNameChanged}) {
    connect(&app_, signal, this, &RecipeSection::refresh);
  }
  refresh();
}

// Runs once. The form is not tied to a recipe: its handlers go through writeSelected(), which
// looks up the selected recipe at the moment of the edit, and refresh() fills in the values when
// the selection changes.
QWidget* RecipeSection::buildEditor() {
  auto* editor = new QWidget(this);
  QVBoxLayout* column = SectionRows::column(editor, kSpacing);

  column->addWidget(rule(editor));

  name_ = textRow(column, "Nombre", {}, &ExportRecipe::name);

  auto* destinationRow = new QHBoxLayout;
  destinationRow->setContentsMargins(0, 0, 0, 0);
  QLabel* destinationLabel = plainLabel("Destino", ZV::caption(), ZV::inkMuted(), editor);
  destinationLabel->setFixedWidth(kLabelWidth);
  destinationRow->addWidget(destinationLabel);
  destination_ = panelPicker(editor);
  // Entries are added in the order of kExportDestinations, so an index in the picker is also an
  // index in that array. The handler below and refresh() both depend on this.
  for (const auto kind : ZunCore::kExportDestinations) {
    const std::string_view text = ZunCore::label(kind);
    destination_->addItem(QString::fromUtf8(text.data(), qsizetype(text.size())));
  }
  destinationRow->addWidget(destination_, 1);
  column->addLayout(destinationRow);
  connect(destination_, &QComboBox::activated, this, [this](int index) {
    // Guards the array access, since a combo box uses -1 for no entry.
    if (index < 0 || size_t(index) >= ZunCore::kExportDestinations.size()) return;
    writeSelected(
        [&](ExportRecipe& r) { r.destination = ZunCore::kExportDestinations[size_t(index)]; });
  });

  auto* sizeRow = new QHBoxLayout;
  sizeRow->setContentsMargins(0, 0, 0, 0);
  sizeRow->setSpacing(kSpacing);
  QLabel* sizeLabel =
      plainLabel(QString::fromUtf8("Tamaño"), ZV::caption(), ZV::inkMuted(), editor);
  sizeLabel->setFixedWidth(kLabelWidth);
  sizeLabel->setFixedHeight(RecipeSizeButton::kHeight);
  sizeRow->addWidget(sizeLabel, 0, Qt::AlignTop);
  // The five sizes wrap onto a second line rather than push the last ones past the column.
  auto* sizeBox = new QWidget(editor);
  auto* flow = new FlowLayout(kSpacing, sizeBox);
  for (const Size& size : sizes()) {
    auto* button = new RecipeSizeButton(QString::fromUtf8(size.label), size.maxPixel, sizeBox);
    const int64_t value = size.maxPixel;
    connect(button, &QAbstractButton::clicked, this,
            [this, value] { writeSelected([&](ExportRecipe& r) { r.maxPixel = value; }); });
    flow->addWidget(button);
    sizeButtons_.push_back(button);
  }
  sizeRow->addWidget(sizeBox, 1);
  column->addLayout(sizeRow);

  quality_ = new ZVSlider(
      "Calidad JPEG", 92, 50, 100, 1, 92, false, [](double v) { return formatValue("%.0f", v); },
      editor);
  column->addWidget(quality_);
  // The slider works in percent and the recipe stores a fraction: 92 is written as 0.92, and
  // refresh() multiplies by 100 on the way back.
  connect(quality_, &ZVSlider::edited, this,
          [this](double v) { writeSelected([&](ExportRecipe& r) { r.quality = v / 100; }); });

  // The rows of the other destination stay in the recipe, only hidden.
  smugRows_ = new QWidget(editor);
  QVBoxLayout* smug = SectionRows::column(smugRows_, kSpacing);
  smugFolder_ = textRow(smug, "Carpeta SM", "2026", &ExportRecipe::smugFolder);
  smugAlbum_ = textRow(smug, QString::fromUtf8("Álbum"), {}, &ExportRecipe::smugAlbum);
  credentials_ = plainLabel({}, ZV::caption(), ZV::inkFaint(), smugRows_);
  credentials_->setWordWrap(true);
  smug->addWidget(credentials_);
  column->addWidget(smugRows_);

  diskRows_ = new QWidget(editor);
  QVBoxLayout* disk = SectionRows::column(diskRows_, kSpacing);
  subfolder_ = textRow(disk, "Subcarpeta", "(ninguna)", &ExportRecipe::subfolder);
  suffix_ = textRow(disk, "Sufijo", "(ninguno)", &ExportRecipe::suffix);
  column->addWidget(diskRows_);

  metadata_ = new ZVToggle("Metadatos EXIF e IPTC (autor, copyright, keywords)", editor);
  people_ = new ZVToggle("Incluir nombres de personas", editor);
  column->addWidget(metadata_);
  column->addWidget(people_);
  // `clicked` reports the person's action and not setChecked(), so refresh() can set both toggles
  // without writing the recipe again.
  connect(metadata_, &ZVToggle::clicked, this,
          [this](bool on) { writeSelected([&](ExportRecipe& r) { r.includeMetadata = on; }); });
  connect(people_, &ZVToggle::clicked, this,
          [this](bool on) { writeSelected([&](ExportRecipe& r) { r.includePeople = on; }); });
  return editor;
}

QLineEdit* RecipeSection::textRow(QVBoxLayout* column, const QString& label,
                                  const QString& placeholder, std::string ExportRecipe::*field) {
  // The column must already be installed on a widget: that widget becomes the parent of the
  // caption and the field.
  QWidget* owner = column->parentWidget();
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  QLabel* caption = plainLabel(label, ZV::caption(), ZV::inkMuted(), owner);
  caption->setFixedWidth(kLabelWidth);
  caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addWidget(caption);

  auto* edit = new QLineEdit(owner);
  edit->setObjectName(label);
  edit->setFont(ZV::label());
  edit->setFixedHeight(kFieldHeight);
  edit->setFrame(false);
  edit->setPlaceholderText(placeholder);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::PlaceholderText, ZV::inkFaint());
  edit->setPalette(palette);
  // The colours are copied into the style sheet as text when the row is built, so a field keeps
  // the colours of that moment.
  edit->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; border: none; border-radius: 4px; "
              "padding: 0 6px; selection-background-color: %3; selection-color: %4; }")
          .arg(ZV::surface2().name(), ZV::inkStrong().name(), ZV::accent().name(),
               ZV::onAccent().name()));
  row->addWidget(edit, 1);
  column->addLayout(row);

  // Every keystroke is a whole change of the list, saved at once; text set from the model
  // does not come back as an edit.
  connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& typed) {
    writeSelected([&](ExportRecipe& r) { r.*field = typed.toStdString(); });
  });
  // Enter has nothing left to save, because the text was written with each keystroke; it just
  // leaves the field. The application's hook does this if one is set, otherwise the focused widget
  // gives up the focus directly.
  connect(edit, &QLineEdit::returnPressed, this, [this] {
    // The keys go back to the keyboard map.
    if (app_.hooks().clearFirstResponder) {
      app_.hooks().clearFirstResponder();
    } else if (QWidget* focus = QApplication::focusWidget()) {
      focus->clearFocus();
    }
  });
  return edit;
}

// --- Following the model ---

const ExportRecipe* RecipeSection::selected() const {
  // Returns null both when nothing is selected and when the selected id is no longer in the list.
  // The pointer leads into the model's own list, so it must not be used after that list is
  // replaced.
  const auto& id = app_.selectedRecipe();
  if (!id) return nullptr;
  const auto& list = app_.recipes();
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const ExportRecipe& r) { return r.id == *id; });
  return it == list.end() ? nullptr : &*it;
}

// Works on a copy and hands the whole list back, so the model can tell that something changed. The
// change runs before this returns, which lets callers capture their locals by reference. Without a
// selected recipe in the list it is not called and nothing is written.
void RecipeSection::writeSelected(const std::function<void(ExportRecipe&)>& change) {
  const auto& id = app_.selectedRecipe();
  if (!id) return;
  std::vector<ExportRecipe> list = app_.recipes();
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const ExportRecipe& r) { return r.id == *id; });
  if (it == list.end()) return;
  change(*it);
  app_.setRecipes(std::move(list));
}

void RecipeSection::addRecipe() {
  ExportRecipe recipe("Nueva receta", 0, 0.92, {}, {}, ExportRecipe::Destination::disk, true);
  // A new recipe starts unticked; the check in its row turns it on.
  recipe.enabled = false;
  std::vector<ExportRecipe> list = app_.recipes();
  list.push_back(recipe);
  app_.setRecipes(std::move(list));
  // Selected after the list is set, because selected() has to find the id there; otherwise the
  // form would have no recipe to show. The list received a copy, so recipe.id is still valid here.
  app_.setSelectedRecipe(recipe.id);
}

void RecipeSection::removeSelected() {
  const auto id = app_.selectedRecipe();
  std::vector<ExportRecipe> list = app_.recipes();
  // The last recipe cannot be removed. refresh() disables the button by the same rule, and this
  // repeats it for the moment of the click.
  if (!id || list.size() < 2) return;
  std::erase_if(list, [&](const ExportRecipe& r) { return r.id == *id; });
  // Taken before the list is moved away. Removing B from A, B, C selects A, the first that
  // remains, and not the neighbour of the removed one.
  const std::optional<ZunCore::UUID> next =
      list.empty() ? std::nullopt : std::optional<ZunCore::UUID>(list.front().id);
  app_.setRecipes(std::move(list));
  // Between these two calls the selected id may name a recipe that is gone; selected() answers
  // null for it, and the form stays hidden until the new selection arrives.
  app_.setSelectedRecipe(next);
}

void RecipeSection::rebuildRows() {
  // The rows go after the current event: a row's own tick may be what changed the list.
  for (const Row& row : rows_) {
    // Deferred deletion leaves the old frames alive for a while, so they are taken out of the
    // layout and hidden now; otherwise they would be seen next to the new rows.
    rowsColumn_->removeWidget(row.frame);
    row.frame->hide();
    row.frame->deleteLater();
  }
  // The old entries point to widgets about to be deleted. recipeRow() adds the new ones itself, in
  // the order of the recipes.
  rows_.clear();
  const auto& id = app_.selectedRecipe();
  for (const ExportRecipe& recipe : app_.recipes()) {
    rowsColumn_->addWidget(recipeRow(recipe, id && *id == recipe.id));
  }
}

QWidget* RecipeSection::recipeRow(const ExportRecipe& recipe, bool isSelected) {
  auto* frame =
      new RowFrame(kRowHeight, kRowRadius, isSelected ? ZV::surface3() : ZV::surface2(), this);
  auto* line = new QHBoxLayout(frame);
  line->setContentsMargins(kRowInset, 0, kRowInset, 0);
  line->setSpacing(kRowSpacing);
  // The handlers capture this copy and not the recipe, which is a reference into a list that the
  // next setRecipes() replaces. An id also still finds the recipe if its position has changed.
  const ZunCore::UUID id = recipe.id;

  auto* check = new ZVCheck(recipe.enabled, frame);
  connect(check, &ZVCheck::clicked, this, [this, id] {
    // Ticking acts on this row's recipe, whether or not it is the selected one, so writeSelected()
    // does not serve here. The stored flag is flipped, and the rebuilt row shows the result.
    std::vector<ExportRecipe> list = app_.recipes();
    for (ExportRecipe& r : list) {
      if (r.id == id) {
        r.enabled = !r.enabled;
        break;
      }
    }
    app_.setRecipes(std::move(list));
  });
  line->addWidget(check, 0, Qt::AlignVCenter);

  // The mark, the name and the size sit on the button, so the whole rest of the row selects.
  QPushButton* button = rowTitleButton({}, isSelected, frame);
  auto* inside = new QHBoxLayout(button);
  inside->setContentsMargins(0, 0, 0, 0);
  inside->setSpacing(kRowSpacing);
  auto* mark = new RecipeSymbolMark(
      recipe.destination == ExportRecipe::Destination::smugmug ? "cloud" : "folder", button);
  // A long name ends in "…" before the size gives way.
  QLabel* name = elidingLabel(fromStd(recipe.name), ZV::label(),
                              isSelected ? ZV::inkStrong() : ZV::ink(), button);
  QLabel* size = plainLabel(rowSizeText(recipe.maxPixel), ZV::caption(), ZV::inkFaint(), button);
  // Like the mark, the two labels let the mouse through to the button beneath them.
  for (QLabel* label : {name, size}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  inside->addWidget(mark, 0, Qt::AlignVCenter);
  inside->addWidget(name, 1);
  inside->addWidget(size);
  connect(button, &QPushButton::clicked, this, [this, id] { app_.setSelectedRecipe(id); });
  line->addWidget(button, 1);

  // Keeps the parts of the row together; the next rebuildRows() uses the frame to remove it.
  rows_.push_back({frame, check, button, name, size});
  return frame;
}

void RecipeSection::refresh() {
  // Comes first and does not depend on the selection being valid: the rows are needed even when
  // the form below stays hidden.
  rebuildRows();

  const ExportRecipe* recipe = selected();
  // Matches the check in removeSelected(): something must be selected and at least one recipe must
  // remain.
  remove_->setEnabled(app_.selectedRecipe().has_value() && app_.recipes().size() >= 2);
  const auto& album = app_.lastSmugAlbum();
  album_->setVisible(album.has_value());
  album_->setToolTip(album ? fromStd(album->webUri) : QString());

  editor_->setVisible(recipe != nullptr);
  // The hidden form keeps its old values. They do no harm there, since the fields are filled again
  // before a newly selected recipe is shown.
  if (!recipe) return;
  showText(name_, recipe->name);
  {
    // Lasts to the end of this block, so that setting the index from the model is not announced as
    // a change.
    const QSignalBlocker quiet(destination_);
    const auto at = std::find(ZunCore::kExportDestinations.begin(),
                              ZunCore::kExportDestinations.end(), recipe->destination);
    destination_->setCurrentIndex(int(at - ZunCore::kExportDestinations.begin()));
  }
  for (RecipeSizeButton* button : sizeButtons_) {
    // Needs an exact match. A recipe limited to 3000 lights no chip, while its row still reads
    // "3000 px".
    button->setCurrent(button->maxPixel() == recipe->maxPixel);
  }
  quality_->setValue(recipe->quality * 100);

  const bool smug = recipe->destination == ExportRecipe::Destination::smugmug;
  smugRows_->setVisible(smug);
  diskRows_->setVisible(!smug);
  // The fields are filled for both destinations, including the hidden ones, so switching the
  // destination shows the stored texts at once.
  showText(smugFolder_, recipe->smugFolder);
  showText(smugAlbum_, recipe->smugAlbum);
  // Seen while the album field is empty, and kept current because folderNameChanged also leads
  // here.
  smugAlbum_->setPlaceholderText(albumPlaceholder(app_.folderName()));
  showText(subfolder_, recipe->subfolder);
  showText(suffix_, recipe->suffix);
  if (smug) {
    // Read again on every redraw: a file written while the program runs counts at once.
    const CredentialsNote note = credentialsNote();
    credentials_->setText(note.text);
    QPalette palette = credentials_->palette();
    // The colour is set in both cases, so the label returns to the faint ink once a warning no
    // longer applies.
    palette.setColor(QPalette::WindowText, note.warning ? ZV::warning() : ZV::inkFaint());
    credentials_->setPalette(palette);
  }
  metadata_->setChecked(recipe->includeMetadata);
  people_->setChecked(recipe->includePeople);
}
