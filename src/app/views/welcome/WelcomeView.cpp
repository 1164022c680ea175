/*
 * Runs the first-start sheet, a fixed-size modal dialog of three pages: a tour, a form for author
 * data and the choice of the root folder. The constructor builds header, pages and footer, fills
 * the fields from the settings and only then starts listening to the name field. setPage moves
 * between pages and sets titles, counter and buttons to match. The fields and folder_ hold the
 * answers until finish writes them to the settings and the model; closing the sheet earlier stores
 * nothing and closes the owner's window.
 */
#include "views/welcome/WelcomeView.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <array>

#include "catalog/IPTCTemplate.h"
#include "model/AppModel.h"
#include "model/PanelFolders.h"
#include "support/Json.h"
#include "theme/ZV.h"
#include "views/kit/PanelSymbols.h"
#include "views/kit/PanelText.h"
#include "views/kit/Rule.h"
#include "views/kit/ZVButton.h"

namespace fs = std::filesystem;

namespace {

// One row of the tour: a symbol name for PanelSymbols, a heading and a paragraph. The pointers
// refer to string literals, which live as long as the program, so nothing is owned.
struct TourEntry {
  const char* symbol;
  const char* title;
  const char* text;
};

const std::array<TourEntry, 4> kTour = {{
    {"square.grid.2x2", "Culling",
     "Abrís una carpeta con RAW y la grilla aparece al instante con los JPEG de la cámara. "
     "Estrellas (1 a 5), elegida (P), rechazada (X), colores (6 a 9), zoom 1:1 en el punto de "
     "foco (Z). Todo se guarda en sidecars .xmp que Lightroom entiende."},
    {"face.smiling", "Caras y personas",
     "Cuando lo necesites, apretá Detectar caras en el panel Personas. Nombrá una cara en la "
     "lupa y el resto de la carpeta se asigna solo; después filtrás por persona y los nombres "
     "van como keywords."},
    {"slider.horizontal.3", "Revelar",
     "R abre el revelado propio: perfil de cámara, balance en Kelvin con gotero, luces y sombras "
     "locales, curva, recorte, Upright, capas con máscaras y herramientas de piel. Cada sección "
     "del panel se pliega y tiene su ⓘ con la explicación."},
    {"square.and.arrow.up", "Exportar",
     "Exportá la selección a JPEG con la receta (tamaño, calidad, metadatos) y tus datos de "
     "autor y copyright en IPTC. Copiá y pegá ajustes entre fotos, por grupos, o aplicá "
     "presets."},
}};

// Indexed by page number, as is kSubtitles, so the entries must keep the order in which the
// constructor adds the pages.
const std::array<const char*, WelcomeView::kPages> kTitles = {"Bienvenido a Zunvera", "Tus datos",
                                                              "Tus fotos"};
const std::array<const char*, WelcomeView::kPages> kSubtitles = {
    "Un recorrido de un minuto por lo que hace la app.",
    "Van en los metadatos de cada exportación.", "La carpeta raíz donde guardás las sesiones."};

constexpr int kOuterPadding = 20;
constexpr int kFooterPadding = 16;
constexpr int kFieldHeight = 26;

// A token's typeface ("Geist" when installed, else the system's) at another size and weight.
QFont textFont(int pixels, QFont::Weight weight) {
  QFont f = ZV::body();
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

// The trimming of what a field holds: the white space of a line (spaces, tabs, the
// other Unicode spaces) goes from both ends; a line break is content.
bool isLineSpace(QChar c) {
  // A tab is a control character to Unicode and not in the space category, so it is tested by
  // itself. The no-break space is in that category and is trimmed too; a line feed is not.
  return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Two indexes close in from the ends: two spaces, Ana, a space and a tab make seven units, begin
// stops at 2, end at 5, and three are kept. With nothing but spaces begin meets end and the result
// is empty.
QString trimmedSpaces(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isLineSpace(text[begin])) ++begin;
  while (end > begin && isLineSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// The text without its last character as the reader sees it (a letter with its accent, an
// emoji), not its last UTF-16 unit.
QString withoutLastCharacter(const QString& text) {
  if (text.isEmpty()) return text;
  // With an e followed by a combining accent at the end, José is five UTF-16 units; the last
  // boundary before the end is at 3, so Jos remains, with both units of the letter gone.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.toEnd();
  const qsizetype at = finder.toPreviousBoundary();
  // toPreviousBoundary answers -1 when it finds none, which left would take as the whole text.
  return text.left(std::max<qsizetype>(at, 0));
}

// The sheet's mark: "Zv" on a rounded square, an accent dot in its top right corner.
class Mark : public QWidget {
 public:
  explicit Mark(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, 32, 32), 7, 7);
    p.fillPath(square, ZV::surface3());
    p.setPen(ZV::inkStrong());
    p.setFont(textFont(14, QFont::Bold));
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, "Zv");
    p.setPen(Qt::NoPen);
    p.setBrush(ZV::accent());
    // Its left edge is at 32 - 7 - 4 = 21, which leaves 4 pixels to the right as well as above.
    p.drawEllipse(QRectF(32 - 7 - 4, 4, 7, 7));
  }
};

// One of our symbols in the accent colour, `side` pixels square, optionally on a rounded box.
class Symbol : public QWidget {
 public:
  // A box no larger than the symbol means no box: side 18 with box 34 gives a 34-pixel widget with
  // a background, side 14 with box 0 a bare 14-pixel one.
  Symbol(const QString& name, int side, int box, QWidget* parent)
      : QWidget(parent), name_(name), side_(side), boxed_(box > side) {
    setFixedSize(std::max(side, box), std::max(side, box));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (boxed_) {
      QPainterPath box;
      box.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(box, ZV::surface2());
    }
    const QRectF where((width() - side_) / 2.0, (height() - side_) / 2.0, side_, side_);
    PanelSymbols::draw(p, name_, where, ZV::accent());
  }

 private:
  QString name_;
  int side_;
  bool boxed_;
};

// A one-line text shortened in the middle when the row is too narrow: the start and the end
// of a path say more than either alone.
class MiddleElided : public QLabel {
 public:
  using QLabel::QLabel;
  // Lets the layout squeeze the row down to a lone ellipsis; a plain label would ask for its whole
  // text and push the row wider.
  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QString::fromUtf8("…")), QLabel::sizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QRect room = contentsRect();
    // Shortened on each paint from the width at hand, so text() keeps the whole path and a wider
    // row shows more of it.
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width()));
  }
};

QLabel* wrapping(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  QLabel* label = plainLabel(text, font, colour, parent);
  label->setWordWrap(true);
  return label;
}

// A wrapping text whose "ⓘ" is the panels' own info symbol, as the panels draw it: few
// typefaces carry the character, and the text means that very symbol.
QLabel* wrappingWithInfo(const QString& text, const QFont& font, const QColor& colour,
                         QWidget* parent) {
  const QChar info(0x24D8);
  QLabel* label = wrapping(text, font, colour, parent);
  if (!text.contains(info)) return label;
  // The symbol is as tall as the font's ascent: at 12 pixels the image is 36 by 36 and the tag
  // below shows it at 12 by 12.
  const int side = QFontMetrics(font).ascent();
  constexpr int kScale = 3;  // sharp on screens of up to three pixels per point
  QImage image(side * kScale, side * kScale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is saved, as drawing has to be finished by
    // then.
    QPainter p(&image);
    PanelSymbols::draw(p, "info.circle", QRectF(image.rect()), colour);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // The PNG travels inside the text as base64, so the label needs no resource or file. %2 serves
  // for both width and height.
  const QString symbol = QString(
                             "<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%2\" "
                             "style=\"vertical-align: middle\">")
                             .arg(QString::fromLatin1(png.toBase64()), QString::number(side));
  label->setTextFormat(Qt::RichText);
  // Escaping comes first: done after the replacement it would turn the image tag itself into
  // visible text.
  label->setText(text.toHtmlEscaped().replace(info, symbol));
  return label;
}

QVBoxLayout* column(QWidget* owner, int spacing, int padding = 0) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

WelcomeView::WelcomeView(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("welcome");
  setWindowTitle("Zunvera");
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ZV::surface1());
  setPalette(palette);

  // The header, pages and footer create the labels, fields and buttons that the rest of the
  // constructor and setPage use, so all three are built before anything is filled in.
  auto* layout = column(this, 0);
  layout->addWidget(header());
  layout->addWidget(rule(this));
  pages_ = new QStackedWidget(this);
  // The order of these calls gives the page numbers: 0 tour, 1 form, 2 folder. updateNext relies
  // on the form being 1.
  pages_->addWidget(tourPage());
  pages_->addWidget(formPage());
  pages_->addWidget(folderPage());
  layout->addWidget(pages_, 1);
  layout->addWidget(rule(this));
  layout->addWidget(footer());

  // What the photographer gave before, or the built-in defaults; the country stays Argentina
  // unless one was given.
  const QVariant stored = model_.settings().value("iptcDefaults");
  const ZunCore::IPTCTemplate iptc = ZunCore::IPTCTemplate::defaults(
      stored.isValid() ? std::optional<std::string>(stored.toByteArray().toStdString())
                       : std::nullopt);
  name_->setText(QString::fromStdString(iptc.creator));
  copyright_->setText(QString::fromStdString(iptc.copyright));
  city_->setText(QString::fromStdString(iptc.city));
  if (!iptc.country.empty()) country_->setText(QString::fromStdString(iptc.country));
  folder_ = model_.rootFolder();
  showFolder();
  // Connected only now: the values just read are not the user's typing.
  connect(name_, &QLineEdit::textChanged, this, [this] {
    follow();
    updateNext();
  });
  // Fills in the header, which is built with empty labels, and sets the buttons for the first
  // page.
  setPage(0);
}

QWidget* WelcomeView::header() {
  auto* box = new QWidget(this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(kOuterPadding, kOuterPadding, kOuterPadding, kOuterPadding);
  row->setSpacing(10);
  row->addWidget(new Mark(box), 0, Qt::AlignVCenter);
  auto* texts = new QWidget(box);
  auto* lines = column(texts, 1);
  title_ = plainLabel({}, textFont(18, QFont::DemiBold), ZV::inkStrong(), texts);
  subtitle_ = plainLabel({}, ZV::caption(), ZV::inkMuted(), texts);
  lines->addWidget(title_);
  lines->addWidget(subtitle_);
  row->addWidget(texts, 0, Qt::AlignVCenter);
  row->addStretch(1);
  counter_ = plainLabel({}, ZV::value(), ZV::inkFaint(), box);
  row->addWidget(counter_, 0, Qt::AlignVCenter);
  return box;
}

QWidget* WelcomeView::footer() {
  auto* box = new QWidget(this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(kFooterPadding, kFooterPadding, kFooterPadding, kFooterPadding);
  row->setSpacing(8);
  const auto button = [box](const QString& text, bool primary) {
    auto* b = new ZVButton(text, primary, box);
    b->setFont(ZV::label());
    // Return in a field must not press a button of the sheet behind the user's back.
    b->setAutoDefault(false);
    return b;
  };
  back_ = button("Atrás", false);
  next_ = button("Siguiente", true);
  start_ = button("Empezar", true);
  row->addWidget(back_);
  row->addStretch(1);
  row->addWidget(next_);
  row->addWidget(start_);
  connect(back_, &QAbstractButton::clicked, this, [this] { setPage(page_ - 1); });
  connect(next_, &QAbstractButton::clicked, this, [this] { setPage(page_ + 1); });
  connect(start_, &QAbstractButton::clicked, this, [this] { finish(); });
  return box;
}

QWidget* WelcomeView::tourPage() {
  auto* page = new QWidget(this);
  auto* list = column(page, 12, kOuterPadding);
  for (const TourEntry& entry : kTour) {
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new Symbol(entry.symbol, 18, 34, page), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(plainLabel(entry.title, ZV::heading(), ZV::inkStrong(), page));
    texts->addWidget(
        wrappingWithInfo(QString::fromUtf8(entry.text), ZV::caption(), ZV::ink(), page));
    row->addLayout(texts, 1);
    list->addLayout(row);
  }
  list->addSpacing(4);
  list->addWidget(wrapping(QString::fromUtf8("Atajos: Tab oculta los paneles · [ y ] los paneles "
                                             "de a uno · flechas pasan fotos · R revela · \\ "
                                             "antes y después."),
                           ZV::caption(), ZV::inkFaint(), page));
  list->addStretch(1);
  return page;
}

// Builds a caption above a line edit and hands the edit back through the reference, so this call
// has to come before anything uses the member passed in. The caption also becomes the edit's
// object name.
QWidget* WelcomeView::field(const QString& label, QLineEdit*& edit, const QString& placeholder) {
  auto* box = new QWidget(this);
  auto* lines = column(box, 4);
  lines->addWidget(plainLabel(label, ZV::caption(), ZV::inkMuted(), box));
  edit = new QLineEdit(box);
  edit->setObjectName(label);
  edit->setPlaceholderText(placeholder);
  edit->setFont(ZV::label());
  edit->setFixedHeight(kFieldHeight);
  edit->setFrame(false);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::PlaceholderText, ZV::inkFaint());
  edit->setPalette(palette);
  edit->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; border: none; border-radius: 4px; "
              "padding: 0 8px; selection-background-color: %3; selection-color: %4; }")
          .arg(ZV::surface2().name(), ZV::inkStrong().name(), ZV::accent().name(),
               ZV::onAccent().name()));
  lines->addWidget(edit);
  return box;
}

QWidget* WelcomeView::formPage() {
  auto* page = new QWidget(this);
  auto* list = column(page, 12, kOuterPadding);
  list->addWidget(field("Nombre (autor)", name_, "Nombre y apellido"));
  list->addWidget(field("Copyright", copyright_, QString::fromUtf8("© Tu nombre o estudio")));
  auto* place = new QHBoxLayout;
  place->setSpacing(12);
  place->addWidget(field("Ciudad", city_, "Ciudad"), 1);
  place->addWidget(field("País", country_, "País"), 1);
  list->addLayout(place);
  // Possible only after field has created the edit; the constructor replaces it when the template
  // has a country.
  country_->setText("Argentina");
  list->addWidget(wrapping(
      "Estos datos se graban en los JPEG exportados (IPTC: autor, copyright, ciudad, país) y se "
      "pueden cambiar por sesión en el panel Sesión (IPTC).",
      ZV::caption(), ZV::inkFaint(), page));
  list->addStretch(1);
  return page;
}

QWidget* WelcomeView::folderPage() {
  auto* page = new QWidget(this);
  auto* list = column(page, 12, kOuterPadding);
  list->addWidget(
      plainLabel("¿Dónde van a estar las fotos?", ZV::heading(), ZV::inkStrong(), page));
  list->addWidget(wrapping(
      "Elegí la carpeta raíz: Zunvera la recorre y muestra adentro cada carpeta que tenga RAW. "
      "Cada sesión guarda su catálogo en una subcarpeta oculta .zunvera y los sidecars .xmp al "
      "lado de los RAW; los archivos originales no se tocan.",
      ZV::caption(), ZV::ink(), page));

  auto* box = new QWidget(page);
  box->setObjectName("folderBox");
  // Asks for the style sheet's background to be painted on this plain widget; the #folderBox
  // selector below keeps the rule from reaching the children.
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(
      QString("#folderBox { background: %1; border-radius: 6px; }").arg(ZV::surface2().name()));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  row->addWidget(new Symbol("folder", 14, 0, box), 0, Qt::AlignVCenter);
  folderText_ = new MiddleElided(box);
  folderText_->setFont(ZV::value());
  QPalette palette = folderText_->palette();
  palette.setColor(QPalette::WindowText, ZV::inkStrong());
  folderText_->setPalette(palette);
  row->addWidget(folderText_, 1);
  auto* chooser = new ZVButton("Elegir carpeta…", false, box);
  chooser->setFont(ZV::label());
  chooser->setAutoDefault(false);
  choose_ = chooser;
  row->addWidget(choose_, 0, Qt::AlignVCenter);
  connect(choose_, &QAbstractButton::clicked, this, [this] { choose(); });
  list->addWidget(box);

  list->addWidget(wrapping(
      "Si usás la app Quenbar para bajar las tarjetas, elegí la misma carpeta donde Quenbar deja "
      "las jornadas.",
      ZV::caption(), ZV::inkFaint(), page));
  list->addStretch(1);
  return page;
}

void WelcomeView::setPage(int page) {
  // Clamped to valid indexes, since the title arrays are read with it below.
  page_ = std::clamp(page, 0, kPages - 1);
  pages_->setCurrentIndex(page_);
  title_->setText(kTitles[size_t(page_)]);
  subtitle_->setText(kSubtitles[size_t(page_)]);
  counter_->setText(QString::number(page_ + 1) + " / " + QString::number(kPages));
  back_->setVisible(page_ > 0);
  next_->setVisible(page_ < kPages - 1);
  start_->setVisible(page_ == kPages - 1);
  updateNext();
}

void WelcomeView::follow() {
  // Typing at the end of the name is followed: the line still reads what the name one
  // character ago gave it. A line written by hand, or a name changed any other way, is left.
  const QString name = name_->text();
  const QString line = copyright_->text();
  // With the name going from An to Ana, a line of © An matches and becomes © Ana. Deleting from
  // Ana to An expects © A, finds © Ana and leaves it. An empty line is filled from the name
  // however that changed, pasted text included.
  if (!line.isEmpty() && line != QString::fromUtf8("© ") + withoutLastCharacter(name)) return;
  const QString next = name.isEmpty() ? QString() : QString::fromUtf8("© ") + name;
  if (next != line) copyright_->setText(next);
}

void WelcomeView::updateNext() {
  // A blank name holds the user on page 1; spaces alone count as blank, and the other pages do not
  // depend on the name.
  next_->setEnabled(page_ != 1 || !trimmedSpaces(name_->text()).isEmpty());
}

void WelcomeView::showFolder() {
  folderText_->setText(folder_ ? QString::fromStdString(folder_->string()) : "Sin elegir");
}

void WelcomeView::choose() {
  // An answer without a folder leaves the earlier choice as it was.
  if (const auto chosen =
          model_.askFolder(PanelFolders::Panel::root, "Elegir", "Carpeta raíz de las fotos")) {
    folder_ = *chosen;
    showFolder();
  }
}

// Collects the answers, trimmed, and stores them in turn: author data, the open session's own
// data, root folder, the onboarded mark. Ending the sheet comes last, when the rest has been
// handed over.
void WelcomeView::finish() {
  ZunCore::IPTCTemplate iptc;
  iptc.creator = trimmedSpaces(name_->text()).toStdString();
  iptc.copyright = trimmedSpaces(copyright_->text()).toStdString();
  iptc.city = trimmedSpaces(city_->text()).toStdString();
  iptc.country = trimmedSpaces(country_->text()).toStdString();
  QSettings& defaults = model_.settings();
  try {
    const std::string text =
        ZunCore::json(iptc).dump(-1, ' ', false, ZunCore::json::error_handler_t::replace);
    defaults.setValue("iptcDefaults", QByteArray::fromStdString(text));
  } catch (...) {
    // Not stored; the rest of onboarding still goes on.
  }
  // A session already open gets the data at once; without one only the defaults carry it.
  if (model_.session()) {
    model_.setSessionIPTC(iptc);
    model_.saveIPTC();
  }
  if (folder_) model_.setRootFolder(*folder_);  // stores it and reads its tree again
  defaults.setValue("onboarded", true);
  // Set before the calls that take the sheet down, so a close event coming from them does not
  // close the main window.
  finished_ = true;
  model_.setShowWelcome(false);
  accept();
}

void WelcomeView::reject() {
  // Escape does not leave the sheet: "Empezar" is the way on.
}

void WelcomeView::closeEvent(QCloseEvent* event) {
  // The base class is left out: QDialog's own handler calls reject, which does nothing here, and
  // would then ignore the event and keep the sheet open.
  event->accept();
  if (finished_) return;
  // The sheet blocks its window, the menu's "Salir" included: closing the sheet is how the
  // photographer quits before onboarding, which then comes back at the next start.
  if (QWidget* owner = parentWidget()) {
    // Queued, so the owner closes after this event has been handled and not from within it.
    QMetaObject::invokeMethod(owner->window(), &QWidget::close, Qt::QueuedConnection);
  }
}
