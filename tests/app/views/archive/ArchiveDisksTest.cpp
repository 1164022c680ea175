// The archive's disk column, offscreen: what each disk row says about its disk, the job rows,
// what rows and buttons call, and the footer while the archive works.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QHelpEvent>
#include <QImage>
#include <QScrollArea>
#include <QTest>
#include <QToolTip>

#include "ArchiveRootRig.h"
#include "MainWindow.h"
#include "archive/SizeText.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/archive/ArchiveDisks.h"
#include "views/archive/ArchiveProgress.h"
#include "views/kit/SectionTitle.h"

using namespace zuntest;
using archiveroot::Rig;
using ZunCore::ArchiveJob;
using ZunCore::ArchiveVolume;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<ArchiveDisks> disksColumn(ArchiveModel& ar, int height = 700) {
  auto column = std::make_unique<ArchiveDisks>(ar);
  column->setAutoFillBackground(true);
  QPalette palette = column->palette();
  palette.setColor(QPalette::Window, ZV::surface1());
  column->setPalette(palette);
  column->resize(248, height);
  column->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(column.get()));
  return column;
}

ArchiveDiskRow* disksRow(const ArchiveDisks& column, const std::string& name) {
  for (ArchiveDiskRow* row : column.diskRows()) {
    if (row->look().name.toStdString() == name) return row;
  }
  ADD_FAILURE() << "no row " << name;
  return nullptr;
}

const ArchiveVolume* disksVolume(ArchiveModel& ar, const std::string& name) {
  for (const ArchiveVolume& v : ar.volumes()) {
    if (v.name == name) return &v;
  }
  ADD_FAILURE() << "no volume " << name;
  return nullptr;
}

// The catalogue of the connection cases: "Fotos" plugged in (catalogued by the model) with
// its mirror "Espejo" unplugged, "Viejo" unplugged without a mirror, "Roto" damaged and
// unplugged, "Notas" a folder with a note whose folder is there.
void disksCatalogue(Rig& rig) {
  ASSERT_TRUE(rig.catalogue("Fotos", "uuid-fotos"));
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Espejo";
    v.uuid = "uuid-espejo";
    v.source = "disco";
    v.files = 1;
    v.bytes = 2;
  }));
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Viejo";
    v.uuid = "uuid-viejo";
    v.source = "disco";
    v.files = 12345;
    v.bytes = 1'500'000;
  }));
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Roto";
    v.source = "disco";
    v.files = 7;
    v.bytes = 10;
    v.damaged = true;
  }));
  const fs::path folder = rig.home / "Carpeta";
  fs::create_directories(folder);
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "Notas";
    v.source = "carpeta";
    v.rootPath = folder.string();
    v.files = 3;
    v.bytes = 999;
    v.note = "Falta la tarjeta 2";
  }));
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  rig.ar().setMirror(*disksVolume(rig.ar(), "Fotos"), *disksVolume(rig.ar(), "Espejo"));
  // The pair is read back in the background: the rows are drawn from it once it is in.
  ASSERT_TRUE(waitUntil([&] {
    return !rig.ar().loading() && !disksVolume(rig.ar(), "Espejo")->mirrorGroup.empty();
  }));
}

}  // namespace

TEST(ArchiveDisks, EachRowSaysWhatTheDiskHoldsAndHowItCanBeReached) {
  Rig rig;
  MainWindow::applyTheme();
  disksCatalogue(rig);
  auto column = disksColumn(rig.ar());
  EXPECT_EQ(column->disksTitle()->trailing(), "5");
  ASSERT_EQ(column->diskRows().size(), 5u);

  const QString fotosLine = QString::fromStdString(
      ZunCore::Fmt::count(disksVolume(rig.ar(), "Fotos")->files, "archivo", "archivos") + " · " +
      SizeText::text(disksVolume(rig.ar(), "Fotos")->bytes).toStdString());
  struct Case {
    const char* name;
    bool on;
    bool warning;
    const char* mirror;
    QString second;
    const char* third;
    QColor colour;
  };
  const std::vector<Case> cases = {
      {"Fotos", true, false, "Espejo: Fotos", fotosLine, "enchufado", ZV::success()},
      {"Espejo", true, false, "Espejo: Fotos", "1 archivo · 2\u00A0bytes", "enchufado su espejo",
       ZV::success()},
      {"Viejo", false, false, "", "12.345 archivos · 1,5\u00A0MB", "desconectado", ZV::inkFaint()},
      {"Roto", false, true, "", "catálogo dañado", "desconectado", ZV::inkFaint()},
      {"Notas", true, true, "", "3 archivos · 999\u00A0bytes", "enchufado", ZV::success()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveDiskRow* row = disksRow(*column, c.name);
    ASSERT_TRUE(row);
    const ArchiveDiskRow::Look& look = row->look();
    EXPECT_EQ(look.on, c.on);
    EXPECT_EQ(look.warning, c.warning);
    EXPECT_EQ(row->mirrorHelp(), c.mirror);
    EXPECT_EQ(row->mirrorRect().isEmpty(), QString(c.mirror).isEmpty());
    EXPECT_EQ(look.second, c.second);
    EXPECT_EQ(look.third, c.third);
    EXPECT_EQ(look.thirdColour, c.colour);
    // The dot as drawn: green when reachable, the grey surface when not.
    const QImage image = row->grab().toImage();
    const QPoint dot(ArchiveDiskRow::kPadX + 4,
                     ArchiveDiskRow::kPadY + ArchiveDiskRow::kDotTop + 4);
    EXPECT_EQ(image.pixelColor(dot), c.on ? ZV::success() : ZV::surface3());
  }
  // The mirror mark explains itself.
  ArchiveDiskRow* fotos = disksRow(*column, "Fotos");
  const QPoint mark = fotos->mirrorRect().center();
  QHelpEvent help(QEvent::ToolTip, mark, fotos->mapToGlobal(mark));
  QApplication::sendEvent(fotos, &help);
  EXPECT_EQ(QToolTip::text(), "Espejo: Fotos");
}

TEST(ArchiveDisks, RowsCallTheModelAndNoDiskIsHighlightedWhileResultsShow) {
  Rig rig;
  disksCatalogue(rig);
  const int64_t a = disksVolume(rig.ar(), "Viejo")->id;
  const int64_t job = rig.job("Boda", {{a, true}});
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  auto column = disksColumn(rig.ar());
  const auto highlighted = [&] {
    std::vector<std::string> names;
    for (const ArchiveDiskRow* row : column->diskRows()) {
      if (row->look().selected) names.push_back(row->look().name.toStdString());
    }
    return names;
  };
  // Cataloguing showed the disk it catalogued.
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Fotos"});
  const QImage picked = disksRow(*column, "Fotos")->grab().toImage();
  EXPECT_EQ(picked.pixelColor(picked.width() - 2, 2), ZV::selected());

  // The whole row answers, also where nothing is drawn.
  ArchiveDiskRow* viejo = disksRow(*column, "Viejo");
  QTest::mouseClick(viejo, Qt::LeftButton, {}, QPoint(viejo->width() - 2, viejo->height() - 2));
  EXPECT_EQ(rig.ar().volumeId(), a);
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Viejo"});

  // A job: its row lights, the disk's stays, and the selected item goes.
  ASSERT_EQ(column->jobRows().size(), 1u);
  rig.ar().setSelected(archiveroot::item(5, a));
  column->jobRows()[0]->click();
  EXPECT_EQ(rig.ar().jobId(), job);
  EXPECT_FALSE(rig.ar().selected());
  EXPECT_TRUE(column->jobRows()[0]->look().selected);
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Viejo"});
  // Choosing a disk lets the job go.
  disksRow(*column, "Fotos")->click();
  EXPECT_FALSE(rig.ar().jobId());
  EXPECT_FALSE(column->jobRows()[0]->look().selected);

  // Search results: no disk row lit, and the current one again once they go.
  rig.ar().setQuery("IMG");
  ASSERT_TRUE(waitUntil([&] { return rig.ar().results().has_value(); }));
  EXPECT_TRUE(highlighted().empty());
  rig.ar().setQuery("");
  EXPECT_EQ(highlighted(), std::vector<std::string>{"Fotos"});
}

TEST(ArchiveDisks, JobRowsShowTheirStateAndTheModelsStatus) {
  Rig rig;
  const int64_t a = rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "ARCHIVO-A";
    v.uuid = "uuid-a";
    v.source = "disco";
  }));
  const int64_t b = rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "ARCHIVO-B";
    v.uuid = "uuid-b";
    v.source = "disco";
  }));
  const int64_t pending = rig.job("Pendiente", {{a, true}, {b, false}});
  const int64_t freeable = rig.job("Lista", {{a, true}, {b, true}});
  const int64_t freed = rig.job("Liberada", {{a, true}, {b, true}});
  rig.ar().db()->setFreed(freed);
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  auto column = disksColumn(rig.ar());
  ASSERT_TRUE(column->jobsTitle()->isVisible());
  EXPECT_EQ(column->jobsTitle()->trailing(), "3");
  ASSERT_EQ(column->jobRows().size(), 3u);

  const std::vector<std::pair<int64_t, ArchiveJobRow::State>> cases = {
      {pending, ArchiveJobRow::State::pending},
      {freeable, ArchiveJobRow::State::freeable},
      {freed, ArchiveJobRow::State::freed},
  };
  for (const auto& [id, state] : cases) {
    SCOPED_TRACE(id);
    size_t index = 0;
    while (index < rig.ar().jobs().size() && rig.ar().jobs()[index].id != id) ++index;
    ASSERT_LT(index, rig.ar().jobs().size());
    const ArchiveJob& job = rig.ar().jobs()[index];
    const ArchiveJobRow* row = column->jobRows()[index];
    EXPECT_EQ(row->look().name.toStdString(), job.name);
    EXPECT_EQ(row->look().state, state);
    EXPECT_EQ(row->look().status, rig.ar().status(job));
    EXPECT_LE(row->statusLines().size(), 2);
    EXPECT_FALSE(row->statusLines().isEmpty());
  }
  EXPECT_EQ(ArchiveJobRow::symbol(ArchiveJobRow::State::freed), "checkmark.seal.fill");
  EXPECT_EQ(ArchiveJobRow::symbol(ArchiveJobRow::State::freeable), "checkmark.circle.fill");
  EXPECT_EQ(ArchiveJobRow::symbol(ArchiveJobRow::State::pending), "exclamationmark.circle");
  EXPECT_EQ(ArchiveJobRow::colour(ArchiveJobRow::State::pending), ZV::warning());

  // Forgetting a disk takes the freeable state away: two copies on catalogued disks count.
  rig.ar().db()->deleteVolume(b);
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  for (size_t i = 0; i < rig.ar().jobs().size(); ++i) {
    if (rig.ar().jobs()[i].id == freeable) {
      EXPECT_EQ(column->jobRows()[i]->look().state, ArchiveJobRow::State::pending);
    }
  }
}

TEST(ArchiveDisks, LongNamesAndStatusesStayInsideTheColumn) {
  Rig rig;
  const std::string longName(80, 'x');
  rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = longName + " disco";
    v.source = "disco";
    v.mirrorGroup = "Par";
  }));
  const int64_t a = rig.save(archiveroot::volume([&](ZunCore::ArchiveVolume& v) {
    v.name = "A";
    v.uuid = "ua";
    v.source = "disco";
  }));
  rig.job(longName, {{a, true}});
  rig.ar().reload();
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().loading(); }));
  auto column = disksColumn(rig.ar());
  ArchiveDiskRow* row = column->diskRows()[1];
  ASSERT_EQ(row->look().name.toStdString(), longName + " disco");
  // The mirror mark stays whole at the row's right edge.
  EXPECT_LE(row->mirrorRect().right(), row->width() - ArchiveDiskRow::kPadX);
  EXPECT_GE(row->mirrorRect().left(), ArchiveDiskRow::kPadX);
  // A status too long for two lines ends in an ellipsis on the second.
  const QStringList lines = ArchiveProgress::wrapped(
      QString("palabra ").repeated(40), ZV::caption(), 200, ArchiveJobRow::kStatusLines);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith("…"));
  EXPECT_LE(QFontMetrics(ZV::caption()).horizontalAdvance(lines[1]), 200);
}

TEST(ArchiveDisks, WhileTheArchiveWorksTheFooterWaitsAndTheListsStayUsable) {
  Rig rig;
  disksCatalogue(rig);
  auto column = disksColumn(rig.ar());
  EXPECT_FALSE(column->busyBox()->isVisible());
  EXPECT_TRUE(column->footer()->isEnabled());
  EXPECT_EQ(column->archiveButton()->opacity(), 1.0);
  EXPECT_EQ(column->archiveButton()->toolTip(),
            "Copia un trabajo entero a ARCHIVO-A y ARCHIVO-B, verifica cada archivo y después te "
            "deja liberar la compu");
  EXPECT_EQ(column->catalogButton()->toolTip(),
            "Recorre un disco (o una carpeta) y guarda la lista con una miniatura por foto. Solo "
            "lee: no mueve ni escribe nada en el disco.");
  column->catalogButton()->click();
  EXPECT_EQ(rig.asked, std::vector<std::string>{"chooseFolder"});
  rig.asked.clear();
  column->archiveButton()->click();
  EXPECT_EQ(rig.asked, std::vector<std::string>{"chooseFolder"});

  // A cataloguing says what it does at once, before anything is counted.
  rig.ar().catalog(rig.disks.path("Fotos").string(), "Fotos");
  ASSERT_TRUE(rig.ar().busy());
  EXPECT_TRUE(column->busyBox()->isVisible());
  EXPECT_EQ(column->busyBox()->text(), "Catalogando Fotos…");
  EXPECT_TRUE(column->busyBox()->indeterminate());
  EXPECT_TRUE(column->busyBox()->spinner()->isVisible());
  EXPECT_FALSE(column->footer()->isEnabled());
  for (ArchiveFooterButton* b : {column->archiveButton(), column->catalogButton()}) {
    EXPECT_FALSE(b->isEnabled());
    EXPECT_DOUBLE_EQ(b->opacity(), 0.45);
    // Grey, never the accent, while it cannot act (the accent is a warm orange; the grey
    // surface has no hue to speak of).
    const QImage look = b->grab().toImage();
    const QColor fill = look.pixelColor(8, look.height() / 2);
    EXPECT_LT(fill.hsvSaturation(), 30) << b->text().toStdString() << " " << fill.name().toStdString();
  }
  EXPECT_TRUE(column->scrollArea()->isEnabled());
  rig.asked.clear();
  column->archiveButton()->click();
  EXPECT_TRUE(rig.asked.empty());
  // The rows still answer.
  disksRow(*column, "Viejo")->click();
  EXPECT_EQ(rig.ar().volume()->name, "Viejo");
  ASSERT_TRUE(waitUntil([&] { return !rig.ar().busy(); }));
  EXPECT_FALSE(column->busyBox()->isVisible());
  EXPECT_TRUE(column->footer()->isEnabled());
  EXPECT_EQ(column->catalogButton()->opacity(), 1.0);
}

TEST(ArchiveDisks, BusyBoxShowsABarOnlyWhileTheWorkIsCounted) {
  ArchiveBusyBox box;
  box.resize(224, 60);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  const std::vector<std::tuple<std::optional<ArchiveModel::Progress>, bool, double>> cases = {
      {std::nullopt, true, 0.0},
      {ArchiveModel::Progress{0, 0}, false, 0.0},
      {ArchiveModel::Progress{3, 0}, false, 1.0},
      {ArchiveModel::Progress{1, 4}, false, 0.25},
  };
  for (const auto& [progress, spins, part] : cases) {
    box.set("Fotos: leyendo 1 / 4", progress);
    box.resize(224, box.heightForWidth(224));
    EXPECT_EQ(box.indeterminate(), spins);
    EXPECT_EQ(box.spinner()->isVisible(), spins);
    EXPECT_EQ(box.barRect().isEmpty(), spins);
    if (progress) {
      EXPECT_DOUBLE_EQ(ArchiveProgress::fraction(progress->done, progress->total), part);
      const QImage image = box.grab().toImage();
      const QRect bar = box.barRect();
      // The bar's start is filled once anything is done, its end only when all is.
      EXPECT_EQ(image.pixelColor(bar.right() - 1, bar.center().y()),
                part >= 1.0 ? ZV::accent() : ZV::surface3());
    }
  }
  // A long text takes two lines at most.
  box.set(QString("Catalogando un disco de nombre largo ").repeated(5), std::nullopt);
  EXPECT_EQ(box.lines().size(), 2);
}

// The line of a job with a long name keeps what it counts whole on its two lines (the name gives
// way, in the middle), and the whole line is in the tooltip.
TEST(ArchiveDisks, TheBusyBoxKeepsWhatALongLineCounts) {
  ArchiveBusyBox box;
  box.resize(224, 60);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  const auto bare = [](QString s) {
    s.removeIf([](QChar c) { return c.isSpace(); });
    return s;
  };
  const QString who =
      "2026-12-23_Grande_casamiento_de_Ana_y_Pedro_en_la_estancia_La_Candelaria → ARCHIVO-A";
  struct Case {
    QString text;
    QString kept;  // the end every width shows whole
    bool cut;
  };
  const std::vector<Case> cases = {
      {who + ": releyendo para verificar · 3 de 8 verificados",
       ": releyendo para verificar · 3 de 8 verificados", true},
      {who + ": 3 de 8 · 4,2\u00A0MB de 9,9\u00A0MB", ": 3 de 8 · 4,2\u00A0MB de 9,9\u00A0MB", true},
      {"14_Boda → ARCHIVO-A: 3 de 8 · 4,2\u00A0MB de 9,9\u00A0MB",
       "14_Boda → ARCHIVO-A: 3 de 8 · 4,2\u00A0MB de 9,9\u00A0MB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    box.set(c.text, ArchiveModel::Progress{1, 2});
    box.resize(224, box.heightForWidth(224));
    processEvents();
    const QStringList lines = box.lines();
    EXPECT_LE(lines.size(), 2);
    EXPECT_TRUE(bare(lines.join(QString())).endsWith(bare(c.kept))) << lines.join("|").toStdString();
    EXPECT_EQ(box.toolTip(), c.cut ? c.text : QString());
  }

  // A tooltip on screen follows the line as it goes on, and leaves once the line is whole.
  box.set(cases[0].text, ArchiveModel::Progress{1, 2});
  QToolTip::showText(box.mapToGlobal(QPoint(4, 4)), box.toolTip(), &box);
  ASSERT_TRUE(QToolTip::isVisible());
  box.set(cases[1].text, ArchiveModel::Progress{1, 2});
  EXPECT_EQ(QToolTip::text(), cases[1].text);
  box.set(cases[2].text, ArchiveModel::Progress{1, 2});
  EXPECT_TRUE(waitUntil([] { return !QToolTip::isVisible(); }));
}

TEST(ArchiveDisks, AnEmptyArchiveHasNoCountNoRowsAndNoJobs) {
  Rig rig;
  auto column = disksColumn(rig.ar());
  EXPECT_EQ(column->disksTitle()->text(), "Discos");
  EXPECT_EQ(column->disksTitle()->trailing(), "");
  EXPECT_TRUE(column->diskRows().empty());
  EXPECT_TRUE(column->jobRows().empty());
  EXPECT_FALSE(column->jobsTitle()->isVisible());
}
