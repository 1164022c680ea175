#include "views/kit/PanelPicker.h"

#include <QComboBox>

#include "theme/ZV.h"

QComboBox* panelPicker(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setFont(ZV::label());
  box->setFocusPolicy(Qt::NoFocus);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  QPalette palette = box->palette();
  for (const auto role : {QPalette::Button, QPalette::Base, QPalette::Window}) {
    palette.setColor(role, ZV::surface2());
  }
  for (const auto role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText}) {
    palette.setColor(role, ZV::ink());
  }
  palette.setColor(QPalette::Highlight, ZV::selected());
  palette.setColor(QPalette::HighlightedText, ZV::inkStrong());
  box->setPalette(palette);
  return box;
}
