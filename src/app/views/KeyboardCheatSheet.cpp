/*
 * Lays out a fixed table of key texts and descriptions as two columns of labels. The constructor
 * walks rows() once, makes both labels of each row through textLabel, and stores them in two
 * parallel vectors that the header's accessors index. Nothing changes after construction, and the
 * labels belong to the widget as their parent.
 */
#include "views/KeyboardCheatSheet.h"

#include <QGridLayout>
#include <QLabel>

#include "theme/ZV.h"

namespace {

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Left to itself, QLabel guesses whether a text is rich text, which would collapse double
  // spaces.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

const std::vector<KeyboardCheatSheet::Row>& KeyboardCheatSheet::rows() {
  // The dashes are en dashes, the dots middle dots and row 15 ends in a minus sign; the
  // command key is named the way this platform's menus name it.
  static const std::vector<Row> rows{
      {QStringLiteral("1–5  0"), QStringLiteral("estrellas · borrar")},
      {QStringLiteral("P  X  U"), QStringLiteral("elegir · rechazar · quitar")},
      {QStringLiteral("6–9"), QStringLiteral("rojo · amarillo · verde · azul")},
      {QStringLiteral("← → ↑ ↓"), QStringLiteral("moverse")},
      {QStringLiteral("E  G  espacio"), QStringLiteral("lupa · grilla · alternar")},
      {QStringLiteral("C"), QStringLiteral("comparar 2–4 (←→ principal, ⌫ saca)")},
      {QStringLiteral("K"), QStringLiteral("keyword grupo")},
      {QStringLiteral("N"), QStringLiteral("cajas de caras")},
      {QStringLiteral("R  \\"), QStringLiteral("revelar · antes/después")},
      {QStringLiteral("Z"), QStringLiteral("zoom 1:1 en el foco")},
      {QStringLiteral("A"), QStringLiteral("punto de foco")},
      {QStringLiteral("D"), QStringLiteral("segunda pantalla")},
      {QStringLiteral("S  ⇧S"), QStringLiteral("referencia · igualar hora")},
      {QStringLiteral("Ctrl+clic ⇧clic Ctrl+A"), QStringLiteral("seleccionar varias")},
      {QStringLiteral("Ctrl++  Ctrl+−"), QStringLiteral("tamaño de miniaturas")},
      {QStringLiteral("Tab"), QStringLiteral("paneles")},
  };
  return rows;
}

KeyboardCheatSheet::KeyboardCheatSheet(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  grid->setHorizontalSpacing(kColumnGap);
  grid->setVerticalSpacing(kSpacing);
  grid->setColumnMinimumWidth(0, kKeyWidth);
  // Spare width goes to the descriptions alone. They start at x = 12 + 96 + 8 = 116 from the
  // padding, key column and gap.
  grid->setColumnStretch(1, 1);
  const auto& list = rows();
  for (int i = 0; i < int(list.size()); ++i) {
    QLabel* key = textLabel(list[i].key, ZV::tag(), ZV::inkStrong(), this);
    // With word wrap on, the fixed width makes a long key text break instead of widening the
    // column.
    key->setFixedWidth(kKeyWidth);
    QLabel* description = textLabel(list[i].description, ZV::caption(), ZV::inkMuted(), this);
    grid->addWidget(key, i, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(description, i, 1, Qt::AlignVCenter);
    // Both vectors grow together, so index i means the same row in them, in the grid and in
    // rows().
    keys_.push_back(key);
    descriptions_.push_back(description);
  }
}
