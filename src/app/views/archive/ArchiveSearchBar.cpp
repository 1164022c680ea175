/*
 * Passes what the user types, clicks or drags to the ArchiveModel, and fills the controls again
 * from the model's queryChanged and tileChanged signals. Both signals lead to follow(), so a
 * change made here and one made elsewhere reach the controls by the same path. The small classes
 * in archivesearch paint a button, the glass and the rounded box, and know nothing of the model.
 * The constructor builds the controls first, connects them next and calls follow() last, since
 * follow() uses the field, the clear button and the slider.
 */
#include "views/archive/ArchiveSearchBar.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "archive/ArchiveModel.h"
#include "theme/ZV.h"
#include "views/archive/DiskSymbols.h"
#include "views/kit/MiniSlider.h"

namespace archivesearch {

// A plain symbol button: the symbol centred in its box, nothing else.
class SymbolButton : public QAbstractButton {
 public:
  // `side` is the edge of the drawn symbol and `box` the area that takes clicks: the clear button
  // draws 12 px in a 16 by 16 box, which leaves 2 px around it.
  SymbolButton(const QString& symbol, int side, QSize box, QWidget* parent)
      : QAbstractButton(parent), symbol_(symbol), side_(side) {
    setFixedSize(box);
    // A click leaves the keyboard where it was, so typing in the field can go on after it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Being pressed is the one state that shows; hovered and disabled buttons look like idle ones.
    if (isDown()) p.setOpacity(0.6);
    DiskSymbols::draw(p, symbol_,
                      QRectF((width() - side_) / 2.0, (height() - side_) / 2.0, side_, side_),
                      ZV::inkMuted());
  }

 private:
  QString symbol_;
  int side_;
};

// The magnifying glass at the start of the search box.
class Glass : public QWidget {
 public:
  explicit Glass(QWidget* parent) : QWidget(parent) {
    setFixedSize(12, 12);
    // Clicks on the glass go to the box beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    DiskSymbols::draw(p, "magnifyingglass", QRectF(rect()), ZV::inkMuted());
  }
};

// The rounded surface the search field sits on.
class SearchBox : public QWidget {
 public:
  explicit SearchBox(QWidget* parent) : QWidget(parent) {}

 protected:
  // The corners outside the rounded shape stay unpainted, so the bar's own background shows there.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(shape, ZV::surface2());
  }
};

}  // namespace archivesearch

using namespace archivesearch;

// field_ takes box_ as its parent, so box_ must stay declared before field_ in the class: members
// are initialised in declaration order.
ArchiveSearchBar::ArchiveSearchBar(ArchiveModel& ar, QWidget* parent)
    : QWidget(parent), ar_(ar), box_(new SearchBox(this)), field_(new QLineEdit(box_)) {
  setObjectName("busquedaArchivo");
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  box_->setFixedHeight(kBoxHeight);
  box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  field_->setObjectName("buscar");
  field_->setFrame(false);
  field_->setFont(ZV::body());
  // On a narrow window the hint is cut: its tooltip reads it whole.
  const QString hint = "Buscar en todos los discos: carpeta, archivo, fecha («marzo 2023»), cámara…";
  field_->setPlaceholderText(hint);
  field_->setToolTip(hint);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // The field paints no background of its own, which would cover the rounded box; its text and
  // hint colours come from this palette, as the style sheet sets none.
  QPalette palette = field_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, ZV::inkStrong());
  palette.setColor(QPalette::PlaceholderText, ZV::inkFaint());
  field_->setPalette(palette);
  field_->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0; }");
  clear_ = new SymbolButton("xmark.circle.fill", 12, {16, 16}, box_);
  clear_->setObjectName("borrarBusqueda");
  clear_->setToolTip("Borrar la búsqueda");
  auto* inBox = new QHBoxLayout(box_);
  inBox->setContentsMargins(10, 0, 10, 0);
  inBox->setSpacing(6);
  inBox->addWidget(new Glass(box_));
  inBox->addWidget(field_, 1);
  inBox->addWidget(clear_);

  tiles_ = new QWidget(this);
  tiles_->setObjectName("tamanoMiniaturasArchivo");
  tiles_->setToolTip("Tamaño de las miniaturas");
  minus_ = new SymbolButton("minus", 9, {18, 20}, tiles_);
  minus_->setObjectName("menosTeselas");
  slider_ = new MiniSlider(ArchiveModel::kTileMin, ArchiveModel::kTileMax, tiles_);
  slider_->setObjectName("tamanoTeselas");
  plus_ = new SymbolButton("plus", 9, {18, 20}, tiles_);
  plus_->setObjectName("masTeselas");
  auto* tileRow = new QHBoxLayout(tiles_);
  tileRow->setContentsMargins(0, 0, 0, 0);
  tileRow->setSpacing(2);
  tileRow->addWidget(minus_);
  tileRow->addWidget(slider_);
  tileRow->addWidget(plus_);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(10);
  row->addWidget(box_, 1);
  row->addWidget(tiles_);

  // Return does nothing more: the search follows the text as it is typed.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { ar_.setQuery(text); });
  // Emptying the query drops the results at once (the model does, for text this short).
  connect(clear_, &QAbstractButton::clicked, this, [this] { ar_.setQuery(QString()); });
  // A step that would pass the limit stops on it: from 20 above kTileMin, a click goes down 20,
  // not 30.
  connect(minus_, &QAbstractButton::clicked, this,
          [this] { ar_.setTile(std::max(ar_.tile() - kTileStep, ArchiveModel::kTileMin)); });
  connect(plus_, &QAbstractButton::clicked, this,
          [this] { ar_.setTile(std::min(ar_.tile() + kTileStep, ArchiveModel::kTileMax)); });
  // The slider's value goes on without the buttons' clamp; the slider was built with the same two
  // limits.
  slider_->onChange = [this](double v) { ar_.setTile(v); };
  connect(&ar_, &ArchiveModel::queryChanged, this, &ArchiveSearchBar::follow);
  connect(&ar_, &ArchiveModel::tileChanged, this, &ArchiveSearchBar::follow);
  // The signals tell of later changes only, so the first values are read here.
  follow();
}

// Defined here because the header only declares SymbolButton: turning it into a QAbstractButton
// pointer needs the whole class.
QAbstractButton* ArchiveSearchBar::clearButton() const {
  return clear_;
}
QAbstractButton* ArchiveSearchBar::minusButton() const {
  return minus_;
}
QAbstractButton* ArchiveSearchBar::plusButton() const {
  return plus_;
}
QWidget* ArchiveSearchBar::slider() const {
  return slider_;
}

void ArchiveSearchBar::follow() {
  // Setting the same text again would move the cursor to the end while the user types in the
  // middle. setText() does not emit textEdited, so this does not write back to the model.
  if (field_->text() != ar_.query()) field_->setText(ar_.query());
  clear_->setVisible(!ar_.query().isEmpty());
  slider_->setValue(ar_.tile());
}

void ArchiveSearchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ZV::surface0());
}
