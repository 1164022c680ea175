// The export footer under the session sidebar, offscreen: when its button may export, what it
// says, where the active recipes go, and the album link that only opens web addresses.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "export/SmugMug.h"
#include "views/AlbumLink.h"
#include "views/ContentView.h"
#include "views/ExportFooter.h"
#include "views/culling/LeftPanel.h"
#include "views/kit/ZVButton.h"

using namespace zuntest;
using ZunCore::ExportRecipe;
using FooterKind = ZunCore::ExportRecipe::Destination;

namespace {

// A session of `n` small camera files in the folder "Boda".
std::unique_ptr<AppModel> exportFooterSession(const TempDir& dir, int n) {
  // The folder's name matters: an album recipe without a name of its own is listed under it.
  const std::filesystem::path folder = dir / "Boda";
  std::filesystem::create_directories(folder);
  // The number is appended as a single digit to both the time and the file name, so n may be at
  // most 10. Photo 3 is IMG_0003.CR2, taken at 10:00:03; the times differ by a second, which gives
  // the photos a definite order.
  for (int i = 0; i < n; ++i) {
    TestCr2{.serial = "A1", .date = "2024:03:09 10:00:0" + std::to_string(i)}.write(
        folder / ("IMG_000" + std::to_string(i) + ".CR2"));
  }
  auto model = startModel({QString::fromStdString(folder.string())});
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
  // wait lets the session finish loading before a test picks photos by index.
  EXPECT_TRUE(settle(*model));
  return model;
}

// The footer alone, at the left column's width; kept as a PNG to look at.
std::unique_ptr<ExportFooter> shownFooter(AppModel& model) {
  // The footer works on the caller's model, so the model has to outlive it; the tests declare the
  // model first and so destroy it last.
  auto footer = std::make_unique<ExportFooter>(model);
  footer->resize(ContentView::kLeftWidth, footer->sizeHint().height());
  footer->show();
  return footer;
}

void keepFooter(ExportFooter& footer, const char* name) {
  // The number of recipe lines and the album button can change the height the footer wants, so it
  // is measured again before each picture, and pending events are handled so that the layout is up
  // to date.
  footer.resize(ContentView::kLeftWidth, footer.sizeHint().height());
  processEvents();
  zuntest::keepCapture(footer.grab(), QString("%1").arg(name));
}

}  // namespace

TEST(ExportFooter, ButtonNeedsASessionTargetsAndNoRunningExport) {
  AppHome home;
  // Shared by both models below: it must still be 0 after the empty one, and the later counts
  // build on that.
  int exports = 0;
  {
    // No folder open: dimmed, and a click does nothing.
    auto model = startModel({"--none"});
    // Replaces what the button triggers, so a click is counted and nothing is exported.
    model->keyHooks().exportSelected = [&] { ++exports; };
    auto footer = shownFooter(*model);
    EXPECT_FALSE(footer->exportButton()->isEnabled());
    EXPECT_DOUBLE_EQ(footer->exportButton()->opacity(), 0.45);
    QTest::mouseClick(footer->exportButton(), Qt::LeftButton);
    EXPECT_EQ(exports, 0);
    keepFooter(*footer, "export-footer-empty");
  }

  TempDir dir;
  auto model = exportFooterSession(dir, 4);
  model->keyHooks().exportSelected = [&] { ++exports; };
  auto footer = shownFooter(*model);
  ExportFooterButton* button = footer->exportButton();
  EXPECT_EQ(button->toolTip(),
            QString::fromUtf8("Exporta la selección (o la foto actual) con las recetas activas "
                              "( ⇧Ctrl+E ). Las recetas se eligen en Revelar → Recetas de "
                              "exportación."));

  // The current photo alone, then four selected with the current among them.
  model->setCurrent(0);
  // With nothing selected, the current photo is the only target.
  model->setSelection({});
  EXPECT_EQ(button->text(), "Exportar esta foto");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_DOUBLE_EQ(button->opacity(), 1.0);
  // The current photo is one of the four and is not counted twice: the text says 4, not 5.
  model->setSelection({0, 1, 2, 3});
  EXPECT_EQ(button->text(), "Exportar 4 fotos");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(exports, 1);
  keepFooter(*footer, "export-footer-four");

  // Dimmed while an export runs, active again when it ends.
  model->setExporting(AppModel::Progress{1, 4});
  EXPECT_FALSE(button->isEnabled());
  // The count stays at 1, so the running export blocks the click itself and not just the look.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(exports, 1);
  model->setExporting(std::nullopt);
  EXPECT_TRUE(button->isEnabled());

  // No target at all.
  model->setSelection({});
  model->setCurrent(std::nullopt);
  // The text is the same as for a single photo; only the enabled state tells that there is nothing
  // to export.
  EXPECT_EQ(button->text(), "Exportar esta foto");
  EXPECT_FALSE(button->isEnabled());
}

TEST(ExportFooter, ListsWhereTheActiveRecipesGo) {
  AppHome home;
  TempDir dir;
  auto model = exportFooterSession(dir, 1);
  model->setCurrent(0);
  auto footer = shownFooter(*model);
  // The expected lines below contain this name, so the test stops here if it is different.
  ASSERT_EQ(model->folderName(), "Boda");

  // The last argument says whether the recipe is ticked: full and smug are, web is not.
  ExportRecipe full("Disco · completo", 0, 0.92, {}, {}, FooterKind::disk, true);
  ExportRecipe web("Web · 2048", 2048, 0.9, "-web", "web", FooterKind::disk, false);
  ExportRecipe smug("Galería", 5120, 0.92, {}, {}, FooterKind::smugmug, true);
  ExportRecipe named = smug;
  // A copy carries the id of the recipe it was made from, so it is given its own.
  named.id = ZunCore::UUID::random();
  named.smugAlbum = "Ñandú 2026";
  struct Case {
    const char* what;
    std::vector<ExportRecipe> recipes;
    std::vector<QString> lines;
  };
  const std::vector<Case> cases = {
      {"only the ticked, in list order",
       {smug, web, full},
       {QString::fromUtf8("→ SmugMug · Boda"), QString::fromUtf8("→ Disco · completo")}},
      {"an album's own name", {named}, {QString::fromUtf8("→ SmugMug · Ñandú 2026")}},
      {"none ticked", {web}, {"Sin recetas activas"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same footer stays up through all the cases, so it has to follow each change of the
    // model's recipes without being built again.
    model->setRecipes(c.recipes);
    EXPECT_EQ(footer->lineTexts(), c.lines);
  }
  // With no recipe on the button still exports (the model says why it will not).
  EXPECT_TRUE(footer->exportButton()->isEnabled());

  model->setRecipes({smug, web, full});
  keepFooter(*footer, "export-footer-recipes");
}

// The default recipe, named "Disco · completo", read "→ Disco · Disco · completo": a disk
// recipe whose name starts by saying where it goes is not told so again.
TEST(ExportFooter, ADiskRecipeNamesItsDestinationOnce) {
  // The name must begin with the whole word, in upper or lower case. A space or a hyphen ends the
  // word, so "DISCO-web" stays as it is, while "Discoteca" and "Disco2" carry on with a letter or
  // a digit and get the prefix. "Mi disco" has the word, but not at the start.
  const std::pair<const char*, const char*> cases[] = {
      {"Disco · completo", "→ Disco · completo"},
      {"Disco", "→ Disco"},
      {"disco externo", "→ disco externo"},
      {"DISCO-web", "→ DISCO-web"},
      {"Web · 2048", "→ Disco · Web · 2048"},
      {"Discoteca", "→ Disco · Discoteca"},
      {"Disco2", "→ Disco · Disco2"},
      {"Mi disco", "→ Disco · Mi disco"},
  };
  for (const auto& [name, line] : cases) {
    const ExportRecipe recipe(name, 0, 0.92, {}, {}, FooterKind::disk, true);
    EXPECT_EQ(ExportFooter::recipeLine(recipe, "Boda"), QString::fromUtf8(line)) << name;
  }
}

TEST(ExportFooter, AlbumLinkOpensOnlyWebAddresses) {
  struct Case {
    const char* address;
    bool opens;
  };
  const Case cases[] = {
      {"https://dedovav.smugmug.com/2026/Boda", true},
      {"http://dedovav.smugmug.com/Boda", true},
      {"HTTPS://dedovav.smugmug.com/", true},
      {"", false},
      {"/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://servidor/fotos", false},
      {"https://", false},
      {"https://dedovav.smugmug.com/a\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(AlbumLink::address(c.address).has_value(), c.opens);
  }

  AppHome home;
  auto model = startModel({"--none"});
  auto footer = shownFooter(*model);
  std::vector<QUrl> opened;
  // The opener is static, shared by every link in the process. The test's own only records the
  // address, so no browser starts, and it refers to the local list, which is why the previous one
  // is put back at the end.
  const AlbumLink::Opener previous =
      AlbumLink::setOpener([&](const QUrl& url) { opened.push_back(url); });
  EXPECT_FALSE(footer->albumButton()->isVisible());

  // The button shows for any album, even one whose address may not be opened; the address is
  // checked when it is clicked.
  ZunCore::SmugMugAlbum album{"k", "/api/v2/album/k", "file:///etc/passwd", "Boda"};
  model->setLastSmugAlbum(album);
  EXPECT_TRUE(footer->albumButton()->isVisible());
  QTest::mouseClick(footer->albumButton(), Qt::LeftButton);
  EXPECT_TRUE(opened.empty());

  album.webUri = "https://dedovav.smugmug.com/2026/Boda";
  // The changed album has to be set again for the footer to show the new address in its tooltip.
  model->setLastSmugAlbum(album);
  EXPECT_EQ(footer->albumButton()->toolTip(), "https://dedovav.smugmug.com/2026/Boda");
  QTest::mouseClick(footer->albumButton(), Qt::LeftButton);
  // Exactly one entry: the earlier click on the file address added nothing, and the entry can be
  // read below.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl("https://dedovav.smugmug.com/2026/Boda"));
  AlbumLink::setOpener(previous);
  keepFooter(*footer, "export-footer-album");
}

TEST(ExportFooter, SitsUnderTheSidebar) {
  AppHome home;
  auto model = startModel({"--none"});
  ContentView view(*model);
  view.resize(1400, 900);
  view.show();
  processEvents();
  ExportFooter* footer = view.exportFooter();
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->parentWidget(), view.leftColumn());
  EXPECT_TRUE(footer->isVisible());
  // QRect's bottom() is the last row inside the panel, so a footer placed right under it starts
  // one row further down.
  EXPECT_GE(footer->geometry().top(), view.leftPanel()->geometry().bottom());
  // The footer's geometry is relative to its parent, the left column, so it is compared with the
  // column's rect(), which starts at (0, 0), and not with its geometry().
  EXPECT_EQ(footer->geometry().bottom(), view.leftColumn()->rect().bottom());
  EXPECT_EQ(footer->width(), ContentView::kLeftWidth);
  zuntest::keepCapture(view.leftColumn()->grab(), "export-footer-column");
}
