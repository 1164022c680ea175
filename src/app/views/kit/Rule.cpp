/*
 * Makes a divider without a paint event: Qt fills the widget from its palette's Window colour.
 */
#include "views/kit/Rule.h"

#include <QWidget>

#include "theme/ZV.h"

QWidget* rule(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, ZV::line());
  line->setPalette(palette);
  return line;
}
