// The top bar, offscreen: its pieces per mode, what its controls call, the one progress
// display and how it fits a narrow window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "MainWindow.h"
#include "TestPhotos.h"
#include "theme/ZV.h"
#include "views/BrandWordmark.h"
#include "views/TopBar.h"
#include "views/culling/MarksStrip.h"

namespace fs = std::filesystem;
using namespace zuntest;
using Mode = AppModel::Mode;
using Progress = AppModel::Progress;

namespace {

std::unique_ptr<AppModel> sessionModel(const fs::path& folder, int n, AppModel::Hooks hooks = {}) {
  fs::create_directories(folder);
  for (int i = 0; i < n; ++i) {
    TestCr2{.serial = "A1", .date = "2024:03:09 10:00:0" + std::to_string(i)}.write(
        folder / ("IMG_000" + std::to_string(i) + ".CR2"));
  }
  auto model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
  EXPECT_TRUE(settle(*model));
  return model;
}

std::unique_ptr<AppModel> sessionModel(const TempDir& folder, int n, AppModel::Hooks hooks = {}) {
  return sessionModel(folder.path(), n, std::move(hooks));
}

// A bar alone in a window of its own, `width` wide.
std::unique_ptr<TopBar> bar(AppModel& model, int width = 1800) {
  auto b = std::make_unique<TopBar>(model);
  b->resize(width, TopBar::kHeight);
  b->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(b.get()));
  return b;
}

bool shown(const TopBar& b, const QString& name) {
  const QAbstractButton* c = b.control(name);
  return c && c->isVisible();
}

}  // namespace

TEST(TopBar, ProgressShowsTheFirstRunningJobInTheFixedOrder) {
  AppHome home;
  TopBar::Jobs jobs{.importing = Progress{25, 1200},
                    .analyzing = Progress{1, 2},
                    .exporting = Progress{3, 4},
                    .faces = Progress{5, 6},
                    .renderingThumbs = Progress{7, 8},
                    .matching = Progress{0, 0}};
  struct Step {
    std::optional<Progress> TopBar::Jobs::*cleared;  // cleared after the check
    const char* label;
    QColor tint;
  };
  const std::vector<Step> steps = {
      {&TopBar::Jobs::importing, "importando 25 / 1200", ZV::accent()},
      {&TopBar::Jobs::analyzing, "análisis 1 / 2", ZV::inkMuted()},
      {&TopBar::Jobs::exporting, "exportando 3 / 4", ZV::accent()},
      {&TopBar::Jobs::faces, "caras 5 / 6", ZV::inkMuted()},
      {&TopBar::Jobs::renderingThumbs, "miniaturas 7 / 8", ZV::accent()},
      // A total of 0 still reads, and its bar stays empty.
      {&TopBar::Jobs::matching, "igualando 0 / 0", ZV::accent()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    const auto p = TopBar::pickProgress(jobs);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->label, QString::fromUtf8(s.label));
    EXPECT_EQ(p->tint, s.tint);
    jobs.*s.cleared = std::nullopt;
  }
  EXPECT_FALSE(TopBar::pickProgress(jobs));
}

TEST(TopBar, ProgressDisplayFollowsTheModelsJobs) {
  AppHome home;
  auto model = startModel({"--none"});
  auto b = bar(*model);
  EXPECT_FALSE(b->progressView()->isVisible());

  model->setRenderingThumbs(Progress{3, 10});
  model->setAnalyzing(Progress{1, 50});
  ASSERT_TRUE(b->shownProgress());
  EXPECT_EQ(b->shownProgress()->label, "análisis 1 / 50");
  EXPECT_TRUE(b->progressView()->isVisible());

  model->setAnalyzing(std::nullopt);
  EXPECT_EQ(b->shownProgress()->label, "miniaturas 3 / 10");
  model->setMatching(Progress{2, 4});
  model->setRenderingThumbs(std::nullopt);
  ASSERT_TRUE(b->shownProgress());
  EXPECT_EQ(b->shownProgress()->label, "igualando 2 / 4");
  model->setMatching(std::nullopt);
  EXPECT_FALSE(b->shownProgress());
  EXPECT_FALSE(b->progressView()->isVisible());
}

TEST(TopBar, IsSixtyHighWithTheWordmarkAtTheLeftAndTheTogglesAtTheRight) {
  AppHome home;
  auto model = startModel({"--none"});
  MainWindow window(*model);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  TopBar* b = window.findChild<TopBar*>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->height(), 60);
  EXPECT_EQ(b->width(), 1440);
  const auto* mark = b->findChild<BrandWordmark*>();
  EXPECT_EQ(mark->geometry(), QRect(0, 0, 196, 60));
  // The mode segments 14 px after the wordmark, the right panel toggle 12 px from the end.
  EXPECT_EQ(b->modeSegments()->x(), 196 + 14);
  const QAbstractButton* right = b->control("panelDerecho");
  EXPECT_EQ(right->mapTo(b, QPoint(right->width(), 0)).x(), 1440 - 12);
  EXPECT_EQ(right->size(), QSize(26, 22));
  EXPECT_EQ(b->grab().toImage().pixelColor(700, 59), ZV::line());
}

TEST(TopBar, PiecesFollowTheMode) {
  AppHome home;
  TempDir folder;
  auto model = sessionModel(folder, 2);
  auto b = bar(*model);
  struct Case {
    Mode mode;
    bool culling, subModes, thumbSize, filmstripToggle;
    std::vector<bool> litModes;     // Culling, Revelar, Archivo
    std::vector<bool> litSubModes;  // Grilla, Lupa, Comparar
  };
  const std::vector<Case> cases = {
      {Mode::grid, true, true, true, true, {true, false, false}, {true, false, false}},
      {Mode::loupe, true, true, false, true, {true, false, false}, {false, true, false}},
      {Mode::compare, true, true, false, true, {true, false, false}, {false, false, true}},
      {Mode::develop, true, false, false, true, {false, true, false}, {false, false, false}},
      {Mode::archive, false, false, false, false, {false, false, true}, {false, false, false}},
  };
  const QStringList modes = {"culling", "revelar", "archivo"};
  const QStringList subModes = {"grilla", "lupa", "comparar"};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    model->setMode(c.mode);
    EXPECT_EQ(b->statusBlock()->isVisible(), c.culling);
    EXPECT_EQ(shown(*b, "filtro"), c.culling);
    EXPECT_EQ(shown(*b, "abrirCarpeta"), c.culling);
    EXPECT_EQ(b->subModeSegments()->isVisible(), c.subModes);
    EXPECT_EQ(b->thumbSizeControl()->isVisible(), c.thumbSize);
    EXPECT_EQ(shown(*b, "tiraMiniaturas"), c.filmstripToggle);
    EXPECT_TRUE(shown(*b, "panelIzquierdo"));
    EXPECT_TRUE(shown(*b, "panelDerecho"));
    EXPECT_TRUE(shown(*b, "culling"));
    for (int i = 0; i < 3; ++i) {
      // A lit segment shows in the strong ink on the lighter fill.
      const QAbstractButton* m = b->control(modes[i]);
      const QColor fill = b->modeSegments()->grab().toImage().pixelColor(m->x() + 3, 3);
      EXPECT_EQ(fill, c.litModes[i] ? ZV::surface3() : ZV::surface2()) << modes[i].toStdString();
      if (!c.subModes) continue;
      const QAbstractButton* s = b->control(subModes[i]);
      const QColor subFill = b->subModeSegments()->grab().toImage().pixelColor(s->x() + 3, 3);
      EXPECT_EQ(subFill, c.litSubModes[i] ? ZV::surface3() : ZV::surface2());
    }
  }
}

TEST(TopBar, StatusBlockShowsTheNameAndTheStatusOrTheCount) {
  AppHome home;
  auto none = startModel({"--none"});
  auto b = bar(*none);
  EXPECT_EQ(b->statusTitle(), "");
  EXPECT_EQ(b->statusLine(), "0 fotos");
  none->setStatus("Seleccioná 2 a 4 fotos para comparar");
  EXPECT_EQ(b->statusLine(), "Seleccioná 2 a 4 fotos para comparar");
  none->setStatus("");
  EXPECT_EQ(b->statusLine(), "0 fotos");

  TempDir folder;
  auto model = sessionModel(folder, 3);
  auto withSession = bar(*model);
  EXPECT_EQ(withSession->statusTitle(), QString::fromStdString(folder.path().filename().string()));
  model->setStatus("");
  EXPECT_EQ(withSession->statusLine(), "3 fotos");

  TempDir lone;
  auto one = sessionModel(lone, 1);
  auto withOne = bar(*one);
  one->setStatus("");
  EXPECT_EQ(withOne->statusLine(), "1 foto");
}

TEST(TopBar, AShortStatusStaysWholeWhileOtherPiecesCanGive) {
  AppHome home;
  TempDir folder;
  auto none = startModel({"--none"});
  auto four = sessionModel(folder / "mar", 4);
  four->setStatus("");
  struct Case {
    const char* what;
    AppModel* model;
    QString title, line;
  };
  const std::vector<Case> cases = {
      {"no session", none.get(), "", "0 fotos"},
      {"a short name", four.get(), "mar", "4 fotos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = bar(*c.model, 1800);
    EXPECT_EQ(b->statusTitle(), c.title);
    EXPECT_EQ(b->statusLine(), c.line);
    const auto expectWhole = [&] {
      EXPECT_TRUE(b->statusBlock()->isVisible());
      EXPECT_EQ(b->statusBlock()->width(), b->statusBlock()->sizeHint().width());
      // 14 px after the separator that follows the mode segments.
      EXPECT_EQ(b->statusBlock()->x(), b->modeSegments()->geometry().right() + 1 + 14 + 1 + 14);
    };
    expectWhole();
    for (const int width : {1440, 1600}) {
      b->resize(width, TopBar::kHeight);
      processEvents();
      expectWhole();
    }
    zuntest::keepCapture(b->grab().toImage(), QString("topbar-status-%1").arg(c.line.left(1)));

    // The flexible space before the sub-modes, less the one gap it leaves when it has shrunk
    // to nothing, is what the bar can spare: with none of it left nothing is cut yet.
    int leftEnd = 0;
    for (QWidget* w : b->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!w->isVisible() || w->geometry() == b->rect() || w->height() == 1) continue;
      if (w->x() < b->subModeSegments()->x())
        leftEnd = std::max(leftEnd, w->geometry().right() + 1);
    }
    const int spare = b->subModeSegments()->x() - 14 - leftEnd;
    ASSERT_GT(spare, 0);
    const int snug = b->width() - spare;
    b->resize(snug, TopBar::kHeight);
    processEvents();
    expectWhole();
    // One pixel less: the sub-modes give up their titles; the modes keep theirs, the chip's
    // text and the status stay whole.
    const int chip = b->control("filtro")->width();
    const int subModes = b->subModeSegments()->width();
    const int modes = b->modeSegments()->width();
    b->resize(snug - 1, TopBar::kHeight);
    processEvents();
    expectWhole();
    EXPECT_EQ(b->control("filtro")->width(), chip);
    EXPECT_LT(b->subModeSegments()->width(), subModes);
    EXPECT_EQ(b->modeSegments()->width(), modes);
  }
}

// What a photographer met: with the marks of the current photo on the bar, the chip was cut
// to "S…", and nothing told that no filter was on.
TEST(TopBar, TheFilterChipReadsWholeBesideTheMarks) {
  AppHome home;
  MainWindow::applyTheme();
  TempDir folder;
  auto model = sessionModel(folder / "Casamiento Ana y Juan", 3);
  ASSERT_TRUE(model->currentImage());
  Filter filter;
  filter.hideRejected = true;
  auto b = bar(*model, 1440);
  for (const Mode mode : {Mode::grid, Mode::loupe, Mode::compare, Mode::develop}) {
    for (const bool filtered : {false, true}) {
      for (const int width : {1440, 1100}) {
        SCOPED_TRACE(std::to_string(int(mode)) + (filtered ? " filtered" : "") + " at " +
                     std::to_string(width));
        model->setMode(mode);
        model->setFilter(filtered ? filter : Filter{});
        model->setCurrent(model->visible().front());
        b->resize(width, TopBar::kHeight);
        // Work the opening left running (previews, analysis) shows its progress on the bar,
        // and the marks give way to it: the case is read once it is over.
        ASSERT_TRUE(waitUntil([&] { return !b->shownProgress(); }));
        processEvents();
        // Wide, the marks stay beside it; narrow, they may leave first (they are on the
        // inspector and on the thumbnails too).
        if (width == 1440) {
          EXPECT_TRUE(b->marksStrip()->isVisible());
        }
        const QAbstractButton* chip = b->control("filtro");
        EXPECT_TRUE(chip->isVisible());
        // At the window's least width a filter's long summary beside the culling sub-modes
        // is cut after everything else has given way: the modes keep their titles first.
        if (width == 1440 || !filtered || mode == Mode::develop) {
          EXPECT_EQ(chip->width(), chip->sizeHint().width()) << b->chipText().toStdString();
        }
      }
    }
  }
  b->resize(1100, TopBar::kHeight);
  b->grab().toImage().save(QString::fromStdString((folder / "chip-1100.png").string()));
}

// What a photographer met: "HDR: Las t…" in culling, and nothing at all with a filter on, so
// an export's end and a merge's refusal were only in the log.
TEST(TopBar, TheLastStatusIsReadInFullInEveryModeWithOrWithoutAFilter) {
  AppHome home;
  MainWindow::applyTheme();
  TempDir folder;
  auto model = sessionModel(folder / "Casamiento Ana y Juan", 3);
  ASSERT_TRUE(model->currentImage());
  // A filter that names a body and hides rejects: every photo stays, so the marks of the
  // current one crowd the bar too.
  Filter filter;
  filter.hideRejected = true;
  filter.serial = "A1";
  const QString merge = "HDR: Las tomas tienen la misma exposición: no es un bracket";
  const QString exported =
      "Se exportaron 12 fotos a /home/ana/Imágenes/Exportadas/Casamiento Ana y Juan 2024 con "
      "2 recetas (web 2048 px, impresión) · 1 no se pudo escribir: no queda espacio en el disco";
  struct Case {
    Mode mode;
    bool filtered;
    int width;
    bool job;  // an export running beside it
  };
  std::vector<Case> cases;
  for (const Mode mode : {Mode::grid, Mode::loupe, Mode::compare, Mode::develop}) {
    for (const bool filtered : {false, true}) {
      for (const int width : {1440, 1100}) cases.push_back({mode, filtered, width, false});
    }
    cases.push_back({mode, true, 1100, true});
  }
  auto b = bar(*model, 1440);
  for (const Case& c : cases) {
    const std::string what = std::to_string(int(c.mode)) + (c.filtered ? " filtered" : "") +
                             " at " + std::to_string(c.width) + (c.job ? " with a job" : "");
    SCOPED_TRACE(what);
    model->setMode(c.mode);
    model->setFilter(c.filtered ? filter : Filter{});
    ASSERT_EQ(model->visible().size(), 3u);
    model->setCurrent(model->visible().front());
    model->setExporting(c.job ? std::optional<Progress>(Progress{3, 12}) : std::nullopt);
    b->resize(c.width, TopBar::kHeight);
    for (const QString& status : {merge, exported}) {
      model->setStatus(status);
      processEvents();
      QWidget* block = b->statusBlock();
      ASSERT_TRUE(block->isVisible());
      const QStringList lines = b->statusShownLines();
      const bool whole = lines.join(' ') == status;
      // A status of a sentence or two reads on the bar itself, over two lines if need be.
      if (status == merge) {
        EXPECT_TRUE(whole) << lines.join(" / ").toStdString();
      }
      // Longer, what the bar cuts is in the block's tooltip, whole.
      if (!whole) {
        EXPECT_TRUE(block->toolTip().contains(status));
      }
      EXPECT_GE(block->width(), std::min(TopBar::kStatusFloor, block->sizeHint().width()));
      // Beside the chip, never under it.
      const QRect chip = b->control("filtro")->geometry();
      EXPECT_TRUE(b->control("filtro")->isVisible());
      EXPECT_LE(block->geometry().right() + TopBar::kSpacing, chip.left());
      EXPECT_EQ(b->childAt(block->geometry().center()), block);
    }
    zuntest::keepCapture(b->grab(), QString::fromStdString("topbar-long-" + what));
  }
}

// What a photographer met at 1100 × 700 in culling: below a catalog he could not write, the two
// lines of the opening's status squeezed the filter chip to its bare symbol, and nothing told
// whether a filter was on. The status gives way first; what it cuts is in its tooltip.
TEST(TopBar, TheFilterChipKeepsItsTextBesideTheStatusOfACatalogAbove) {
  AppHome home;
  MainWindow::applyTheme();
  TempDir folder;
  auto model = sessionModel(folder / "Casamiento Ana y Juan", 3);
  ASSERT_TRUE(model->currentImage());
  const QString statuses[] = {
      "Se usa el catálogo de «Casamiento Ana y Juan»: el de «Compartida» no se puede escribir "
      "(permiso denegado) · 3 fotos",
      "Solo lectura: el catálogo de «Compartida» no se puede escribir (permiso denegado) · "
      "3 fotos",
  };
  auto b = bar(*model, 1440);
  for (const Mode mode : {Mode::grid, Mode::loupe, Mode::compare}) {
    for (const QString& status : statuses) {
      for (const int width : {1440, 1100}) {
        const std::string what = std::to_string(int(mode)) + " at " + std::to_string(width) + " «" +
                                 status.left(12).toStdString() + "»";
        SCOPED_TRACE(what);
        model->setMode(mode);
        model->setCurrent(model->visible().front());
        model->setStatus(status);
        b->resize(width, TopBar::kHeight);
        processEvents();
        const QAbstractButton* chip = b->control("filtro");
        EXPECT_TRUE(chip->isVisible());
        EXPECT_EQ(chip->width(), chip->sizeHint().width()) << b->chipText().toStdString();
        QWidget* block = b->statusBlock();
        ASSERT_TRUE(block->isVisible());
        EXPECT_LE(block->geometry().right() + TopBar::kSpacing, chip->geometry().left());
        if (b->statusShownLines().join(' ') != status) {
          EXPECT_TRUE(block->toolTip().contains(status)) << block->toolTip().toStdString();
        }
        zuntest::keepCapture(b->grab(), QString::fromStdString("topbar-above-" + what));
      }
    }
  }
}

TEST(TopBar, FilterChipNamesTheActiveFilterAndTogglesTheFilterBar) {
  AppHome home;
  TempDir folder;
  auto model = sessionModel(folder, 3);
  auto b = bar(*model);
  EXPECT_EQ(b->chipText(), "Sin filtro");

  Filter f;
  f.includePossible = true;  // alone it hides nothing
  model->setFilter(f);
  EXPECT_EQ(b->chipText(), "Sin filtro");
  f.picksOnly = true;
  model->setFilter(f);
  EXPECT_EQ(b->chipText(), "elegidas · 0 de 3");
  const QImage chip = b->control("filtro")->grab().toImage();
  EXPECT_EQ(chip.pixelColor(chip.width() / 2, 2), ZV::accent());

  const bool before = model->showFilterBar();
  b->control("filtro")->click();
  EXPECT_NE(model->showFilterBar(), before);
  b->control("filtro")->click();
  EXPECT_EQ(model->showFilterBar(), before);
}

TEST(TopBar, ThumbnailSizeStepsByFortyWithinItsRange) {
  AppHome home;
  auto model = startModel({"--none"});
  auto b = bar(*model);
  struct Case {
    double from;
    const char* button;
    double to;
  };
  for (const Case& c : std::vector<Case>{{500, "mas", 520},
                                         {520, "mas", 520},
                                         {200, "mas", 240},
                                         {130, "menos", 110},
                                         {110, "menos", 110},
                                         {200, "menos", 160}}) {
    SCOPED_TRACE(std::to_string(c.from) + c.button);
    model->setThumbSize(c.from);
    b->control(c.button)->click();
    EXPECT_EQ(model->thumbSize(), c.to);
  }
  // The slider sets any size in the range where it is pressed.
  auto* slider = b->findChild<QWidget*>("deslizadorMiniaturas");
  ASSERT_NE(slider, nullptr);
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, 10));
  EXPECT_EQ(model->thumbSize(), 520);
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(0, 10));
  EXPECT_EQ(model->thumbSize(), 110);
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 2, 10));
  EXPECT_NEAR(model->thumbSize(), 315, 6);
}

TEST(TopBar, SegmentsAndButtonsCallTheModel) {
  AppHome home;
  std::vector<std::string> calls;
  AppModel::Hooks hooks;
  hooks.prefetch = [&] { calls.push_back("prefetch"); };
  hooks.enterDevelop = [&] { calls.push_back("enterDevelop"); };
  hooks.renderThumbnails = [&](bool quiet) { calls.push_back(quiet ? "render quiet" : "render"); };
  hooks.clearRenderedThumbnails = [&] { calls.push_back("clear"); };
  hooks.chooseFolderPanel = [&](const QString&, const QString&) {
    calls.push_back("panel");
    return std::optional<fs::path>();
  };
  auto model = startModel({"--none"}, hooks);
  auto b = bar(*model);

  // Without a session "Revelar" does nothing and "Comparar" says why it cannot.
  b->control("revelar")->click();
  EXPECT_EQ(model->mode(), Mode::grid);
  b->control("comparar")->click();
  EXPECT_EQ(model->status(), "Seleccioná 2 a 4 fotos para comparar");
  EXPECT_EQ(model->mode(), Mode::grid);

  b->control("lupa")->click();
  EXPECT_EQ(model->mode(), Mode::loupe);
  b->control("culling")->click();
  EXPECT_EQ(model->mode(), Mode::grid);
  b->control("archivo")->click();
  EXPECT_EQ(model->mode(), Mode::archive);
  b->control("culling")->click();
  EXPECT_EQ(model->mode(), Mode::grid);

  // The developed thumbnails: dimmed while they render, and still answering.
  b->control("miniaturasRevelado")->click();
  model->setRenderedThumbsOn(true);
  model->setRenderingThumbs(Progress{1, 9});
  b->control("miniaturasRevelado")->click();
  b->control("abrirCarpeta")->click();
  EXPECT_EQ(calls, (std::vector<std::string>{"prefetch", "render", "clear", "panel"}));

  b->control("panelIzquierdo")->click();
  b->control("tiraMiniaturas")->click();
  b->control("panelDerecho")->click();
  EXPECT_FALSE(model->showLeftPanel());
  EXPECT_FALSE(model->showFilmstrip());
  EXPECT_FALSE(model->showRightPanel());
  // Off, a toggle is no longer on the accent.
  const QImage toggle = b->control("panelIzquierdo")->grab().toImage();
  EXPECT_NE(toggle.pixelColor(1, 1), ZV::accent());
  b->control("panelIzquierdo")->click();
  EXPECT_EQ(b->control("panelIzquierdo")->grab().toImage().pixelColor(2, 2), ZV::accent());

  TempDir folder;
  auto withSession = sessionModel(folder, 2, hooks);
  auto b2 = bar(*withSession);
  calls.clear();
  b2->control("revelar")->click();
  EXPECT_EQ(calls, std::vector<std::string>{"enterDevelop"});
}

TEST(TopBar, NarrowBarsGiveUpSpaceWithoutOverlapping) {
  AppHome home;
  TempDir folder;
  auto model = sessionModel(folder, 3);
  Filter f;
  f.minStars = 2;
  f.picksOnly = true;
  f.hideRejected = true;
  f.lens = "EF24-70mm f/2.8L II USM";
  model->setFilter(f);
  model->setStatus("Una línea de estado bastante larga para el ancho que le queda");
  model->setRenderingThumbs(Progress{1234, 5678});
  auto b = bar(*model);

  for (const Mode mode : {Mode::grid, Mode::loupe, Mode::develop, Mode::archive}) {
    for (int width = 1100; width <= 2200; width += 50) {
      SCOPED_TRACE(std::to_string(int(mode)) + " at " + std::to_string(width));
      model->setMode(mode);
      b->resize(width, TopBar::kHeight);
      processEvents();
      std::vector<QRect> pieces;
      for (QWidget* w : b->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisible() || w->geometry() == b->rect() || w->height() == 1) continue;
        pieces.push_back(w->geometry());
      }
      for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_GE(pieces[i].left(), 0);
        EXPECT_LE(pieces[i].right(), width - 12);
        for (size_t j = i + 1; j < pieces.size(); ++j) {
          EXPECT_FALSE(pieces[i].intersects(pieces[j])) << i << " " << j;
        }
      }
      // The panel toggles, the tools, the modes and the status always stay.
      EXPECT_TRUE(shown(*b, "panelDerecho"));
      EXPECT_TRUE(shown(*b, "culling"));
      if (mode != Mode::archive) {
        EXPECT_TRUE(shown(*b, "abrirCarpeta"));
        EXPECT_TRUE(shown(*b, "filtro"));
        EXPECT_TRUE(b->statusBlock()->isVisible());
      }
    }
  }
  // Wide, everything is there in full: the status, the whole chip and the progress label.
  model->setMode(Mode::grid);
  b->resize(2400, TopBar::kHeight);
  processEvents();
  EXPECT_TRUE(b->statusBlock()->isVisible());
  EXPECT_EQ(b->statusBlock()->width(), b->statusBlock()->sizeHint().width());
  EXPECT_EQ(b->control("filtro")->width(), b->control("filtro")->sizeHint().width());
  EXPECT_EQ(b->progressView()->width(), b->progressView()->sizeHint().width());
}

TEST(TopBar, PictureOfEveryMode) {
  AppHome home;
  MainWindow::applyTheme();
  TempDir folder;
  auto model = sessionModel(folder, 3);
  model->setRenderingThumbs(Progress{12, 40});
  Filter f;
  f.minStars = 3;
  model->setFilter(f);
  auto b = bar(*model, 1440);
  for (const Mode mode : {Mode::grid, Mode::loupe, Mode::develop, Mode::archive}) {
    model->setMode(mode);
    processEvents();
    const QImage image = b->grab().toImage();
    zuntest::keepCapture(image, QString("topbar-%1").arg(int(mode)));
  }
  model->setMode(Mode::grid);
  b->resize(1100, TopBar::kHeight);
  processEvents();
  zuntest::keepCapture(b->grab().toImage(), "topbar-1100");
}

// What a photographer met at 1440 × 900: the modes down to their symbols as soon as the marks
// and a status shared the bar, "17_Boda · solo lectu…", and "análisis 11 / …", "permiso
// dene…" cut with no way to read them whole.
TEST(TopBar, TheModesTheHintAndEveryCutTextReadWhole) {
  AppHome home;
  MainWindow::applyTheme();
  TempDir folder;
  auto model = sessionModel(folder / "17_Boda", 3);
  model->openReadOnly(folder / "17_Boda");
  ASSERT_TRUE(settle(*model));
  ASSERT_TRUE(model->sessionReadOnly());
  model->setCurrent(model->visible().front());
  ASSERT_TRUE(model->currentImage());
  const QString denied = QString::fromUtf8(
      "No se pudo abrir: no tengo permiso para leer «Sin-permiso» · permiso denegado al leer "
      "los ajustes guardados de 12 fotos: quedan como estaban");
  const QString ranges = QString::fromUtf8(
      "Se revisaron 40 ajustes: 3 valores fuera de rango, corregidos o descartados según el "
      "caso; el resto quedó igual");
  struct Case {
    Mode mode;
    int width;
    QString status;
    bool job;
  };
  std::vector<Case> cases;
  for (const Mode mode : {Mode::grid, Mode::loupe, Mode::compare, Mode::develop}) {
    for (const int width : {1440, 1100}) {
      for (const QString& status : {QString(), denied, ranges}) {
        cases.push_back({mode, width, status, false});
        cases.push_back({mode, width, status, true});
      }
    }
  }
  auto b = bar(*model, 1440);
  for (const Case& c : cases) {
    const std::string what = std::to_string(int(c.mode)) + " at " + std::to_string(c.width) + " «" +
                             c.status.left(12).toStdString() + "»" + (c.job ? " with a job" : "");
    SCOPED_TRACE(what);
    model->setMode(c.mode);
    model->setStatus(c.status);
    model->setAnalyzing(c.job ? std::optional<Progress>(Progress{11, 240}) : std::nullopt);
    b->resize(c.width, TopBar::kHeight);
    processEvents();

    // The modes keep their titles.
    QWidget* modes = b->modeSegments();
    EXPECT_TRUE(modes->isVisible());
    EXPECT_EQ(modes->width(), modes->sizeHint().width());
    for (const char* name : {"culling", "revelar", "archivo"}) {
      const QAbstractButton* s = b->control(name);
      EXPECT_GE(s->width(), s->fontMetrics().horizontalAdvance(s->text())) << name;
    }
    // The hint is never cut; what the name gives up, and any cut status, is in the tooltip.
    QWidget* block = b->statusBlock();
    ASSERT_TRUE(block->isVisible());
    const QString hint = QString::fromUtf8(AppModel::readOnlyNote);
    EXPECT_EQ(b->statusTitle(), "17_Boda" + hint);
    EXPECT_TRUE(b->statusShownTitle().endsWith(hint))
        << b->statusShownTitle().toStdString();
    const bool whole = b->statusShownTitle() == b->statusTitle() &&
                       b->statusShownLines().join(' ') == b->statusLine();
    if (!whole) {
      EXPECT_TRUE(block->toolTip().contains(b->statusLine())) << block->toolTip().toStdString();
      EXPECT_TRUE(block->toolTip().contains(b->statusTitle()));
    }
    // The progress label reads whole beside its bar, or not at all; its tooltip says it.
    if (c.job && b->progressView()->isVisible()) {
      EXPECT_EQ(b->progressView()->toolTip(), "análisis 11 / 240");
      if (b->progressLabelShown()) {
        EXPECT_GE(b->progressView()->width(), b->progressView()->sizeHint().width());
      }
    }
    zuntest::keepCapture(b->grab(), QString::fromStdString("topbar-whole-" + what));
  }
}
