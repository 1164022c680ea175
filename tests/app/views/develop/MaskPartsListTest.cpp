// The list of a layer's mask parts: the combine menu, the base and part rows, the operation of a
// part, and the selection of the mask being edited.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "theme/ZV.h"
#include "views/develop/MaskPartsList.h"
#include "views/kit/ZVIconButton.h"

using namespace zuntest;
using ZunCore::Layer;
using PartsKind = ZunCore::Layer::Kind;
using PartsOp = ZunCore::Layer::MaskOp;

namespace {

// The action of kind `kind` in the combine menu's submenu of `op`.
QAction* combineAction(MaskPartsList& list, const QString& op, const QString& kind) {
  for (QAction* sub : list.combine()->menu()->actions()) {
    if (sub->text() != op || !sub->menu()) continue;
    for (QAction* a : sub->menu()->actions()) {
      if (a->text() == kind) return a;
    }
  }
  return nullptr;
}

QString partsRowTitle(QWidget* row) {
  const auto buttons = row->findChildren<QPushButton*>();
  return buttons.empty() ? QString() : buttons.front()->text();
}

}  // namespace

TEST(MaskPartsListTest, TitlesOfOperationsAndParts) {
  EXPECT_EQ(MaskPartsList::opTitle(PartsOp::add), "+  Sumar");
  EXPECT_EQ(MaskPartsList::opTitle(PartsOp::subtract), QString::fromUtf8("−  Restar"));
  EXPECT_EQ(MaskPartsList::opButtonText(PartsOp::intersect), QString::fromUtf8("∩ Intersecar"));
  Layer luminance(PartsKind::luminance);
  EXPECT_EQ(MaskPartsList::partTitle(luminance), "Luminancia");
  luminance.invert = true;
  EXPECT_EQ(MaskPartsList::partTitle(luminance), "Luminancia (invertida)");
}

TEST(MaskPartsListTest, CombiningAddsASelectedPartAndItsOperationChangesInPlace) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  m.addLayer(PartsKind::persons);
  MaskPartsList list(m, 0);
  list.resize(280, 200);
  list.show();

  // Only the header: every kind under every operation, 24 choices.
  EXPECT_EQ(list.rowCount(), 0);
  int choices = 0;
  for (QAction* sub : list.combine()->menu()->actions())
    choices += int(sub->menu()->actions().size());
  EXPECT_EQ(choices, 24);

  QAction* radial = combineAction(list, QString::fromUtf8("−  Restar"), "Radial");
  ASSERT_NE(radial, nullptr);
  radial->trigger();
  ASSERT_EQ(m.edit().layers[0].parts.size(), 1u);
  const Layer part = m.edit().layers[0].parts[0];
  EXPECT_EQ(part.op, PartsOp::subtract);
  EXPECT_EQ(m.selectedPart(), part.id);
  ASSERT_EQ(list.rowCount(), 2);
  EXPECT_EQ(partsRowTitle(list.row(0)), QString::fromUtf8("Base · Personas"));
  EXPECT_EQ(partsRowTitle(list.row(1)), "Radial");
  const auto opButton = list.row(1)->findChild<QToolButton*>();
  ASSERT_NE(opButton, nullptr);
  EXPECT_EQ(opButton->text(), QString::fromUtf8("− Restar"));

  // A second part, then the first's operation: same place, same geometry, still selected.
  m.addPart(PartsOp::add, PartsKind::luminance);
  m.setSelectedPart(part.id);
  list.setOp(part.id, PartsOp::intersect);
  const auto& parts = m.edit().layers[0].parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].id, part.id);
  EXPECT_EQ(parts[0].op, PartsOp::intersect);
  EXPECT_EQ(parts[0].rx, part.rx);
  EXPECT_EQ(m.selectedPart(), part.id);
  // A part the layer does not hold, and a stale layer index, change nothing.
  const ZunCore::Edit before = m.edit();
  list.setOp(ZunCore::UUID::random(), PartsOp::add);
  MaskPartsList(m, 5).setOp(part.id, PartsOp::add);
  EXPECT_EQ(m.edit(), before);

  // The base row selects the layer's own mask.
  QTest::mouseClick(list.row(0)->findChild<QPushButton*>(), Qt::LeftButton);
  EXPECT_EQ(m.selectedPart(), std::nullopt);

  // As the panel holds it: on its surface, the rows shown once the event loop has run.
  QPalette palette = list.palette();
  palette.setColor(QPalette::Window, ZV::surface1());
  list.setPalette(palette);
  list.setAutoFillBackground(true);
  QTest::qWait(0);
  EXPECT_TRUE(list.row(1)->isVisible());
  zuntest::keepCapture(list.grab(), "mask-parts");
}

TEST(MaskPartsListTest, RemovingTheSelectedPartSelectsTheBase) {
  DevelopDesk desk(false);
  DevelopModel& m = *desk.model;
  m.addLayer(PartsKind::radial);
  m.addPart(PartsOp::add, PartsKind::linear);
  m.addPart(PartsOp::subtract, PartsKind::brush);
  const auto first = m.edit().layers[0].parts[0].id, second = m.edit().layers[0].parts[1].id;
  MaskPartsList list(m, 0);
  list.show();
  ASSERT_EQ(list.rowCount(), 3);

  // Another part's bin leaves the selection alone.
  ASSERT_EQ(m.selectedPart(), second);
  list.row(1)->findChild<ZVIconButton*>()->click();
  EXPECT_EQ(m.selectedPart(), second);
  ASSERT_EQ(m.edit().layers[0].parts.size(), 1u);
  EXPECT_NE(m.edit().layers[0].parts[0].id, first);
  ASSERT_EQ(list.rowCount(), 2);
  // The selected one's selects the base, and the last part gone takes the base row with it.
  list.row(1)->findChild<ZVIconButton*>()->click();
  EXPECT_EQ(m.selectedPart(), std::nullopt);
  EXPECT_TRUE(m.edit().layers[0].parts.empty());
  EXPECT_EQ(list.rowCount(), 0);
}
