// The recipe editor at the foot of the develop inspector, offscreen: the list with its ticks,
// adding and removing, and each control writing the selected recipe to the recipe file at
// once.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppTestSupport.h"
#include "export/ExportRecipes.h"
#include "export/SmugMugCredentials.h"
#include "theme/ZV.h"
#include "views/AlbumLink.h"
#include "views/develop/sections/RecipeSection.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVCheck.h"
#include "views/kit/ZVSlider.h"
#include "views/kit/ZVToggle.h"

using ZunCore::ExportRecipe;
using RecipeKind = ZunCore::ExportRecipe::Destination;

namespace {

// What the recipe file holds now; empty when it does not read as a list.
std::vector<ExportRecipe> storedRecipes() {
  std::ifstream in(ZunCore::ExportRecipes::fileURL(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return ZunCore::ExportRecipes::decode(text).value_or(std::vector<ExportRecipe>{});
}

// Types `text` into `field` one key at a time, letters outside ASCII included.
void typeInto(QWidget* field, const QString& text) {
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// A model with no folder and the section on it, shown at the inspector's width.
struct RecipeDesk {
  zuntest::AppHome home;
  std::unique_ptr<AppModel> app = zuntest::startModel({"--none"});
  std::unique_ptr<RecipeSection> section;
  int saves = 0;

  RecipeDesk() {
    section = std::make_unique<RecipeSection>(*app);
    // On the inspector's own surface, as it is seen there.
    section->setAutoFillBackground(true);
    QPalette palette = section->palette();
    palette.setColor(QPalette::Window, ZV::surface1());
    section->setPalette(palette);
    section->resize(280, section->sizeHint().height());
    section->show();
    QObject::connect(app.get(), &AppModel::recipesChanged, [this] { ++saves; });
  }
  void keep(const char* name) {
    // Twice: the wrapped note's height is known once the first layout has run.
    for (int pass = 0; pass < 2; ++pass) {
      const int hfw = section->hasHeightForWidth() ? section->heightForWidth(280) : 0;
      section->resize(280, std::max(hfw, section->sizeHint().height()));
      zuntest::processEvents();
    }
    zuntest::keepCapture(section->grab(), QString("%1").arg(name));
  }
  QString rowName(size_t i) const { return section->rows().at(i).name->text(); }
};

}  // namespace

TEST(RecipeSection, AddAndRemoveKeepTheListAndTheSelection) {
  RecipeDesk desk;
  RecipeSection& s = *desk.section;
  // At start nothing is selected: the list and the buttons, no editor.
  ASSERT_EQ(s.rows().size(), 3u);
  EXPECT_EQ(desk.rowName(0), QString::fromUtf8("Disco · completo"));
  EXPECT_EQ(s.rows()[0].size->text(), "completo");
  EXPECT_EQ(s.rows()[1].size->text(), "2048 px");
  EXPECT_FALSE(s.removeButton()->isEnabled());
  EXPECT_FALSE(s.editor()->isVisible());
  EXPECT_FALSE(s.albumButton()->isVisible());
  desk.keep("recipe-section-start");

  // Twice "+ Receta": two unticked "Nueva receta" at the end, the second being edited.
  QTest::mouseClick(s.addButton(), Qt::LeftButton);
  QTest::mouseClick(s.addButton(), Qt::LeftButton);
  const auto& list = desk.app->recipes();
  ASSERT_EQ(list.size(), 5u);
  for (size_t i : {3u, 4u}) {
    EXPECT_EQ(list[i].name, "Nueva receta");
    EXPECT_FALSE(list[i].enabled);
    EXPECT_EQ(list[i].maxPixel, 0);
    EXPECT_DOUBLE_EQ(list[i].quality, 0.92);
    EXPECT_TRUE(list[i].includeMetadata);
    EXPECT_TRUE(list[i].includePeople);
    EXPECT_EQ(list[i].smugFolder, "2026");
    EXPECT_EQ(list[i].destination, RecipeKind::disk);
  }
  EXPECT_NE(list[3].id, list[4].id);
  EXPECT_EQ(desk.app->selectedRecipe(), list[4].id);
  EXPECT_EQ(storedRecipes(), list);
  EXPECT_TRUE(s.editor()->isVisible());
  EXPECT_EQ(s.nameField()->text(), "Nueva receta");
  EXPECT_TRUE(s.diskRows()->isVisible());
  EXPECT_FALSE(s.smugRows()->isVisible());
  // The row being edited is the bright one.
  EXPECT_EQ(s.rows()[4].name->palette().color(QPalette::WindowText), ZV::inkStrong());
  EXPECT_EQ(s.rows()[3].name->palette().color(QPalette::WindowText), ZV::ink());
  desk.keep("recipe-section-editor");

  // A click on another row's name edits that recipe.
  QTest::mouseClick(s.rows()[1].select, Qt::LeftButton);
  EXPECT_EQ(desk.app->selectedRecipe(), desk.app->recipes()[1].id);
  EXPECT_EQ(s.nameField()->text(), QString::fromUtf8("Web · 2048"));

  // "Quitar" takes the selected one away and moves to the first.
  const ZunCore::UUID web = desk.app->recipes()[1].id;
  ASSERT_TRUE(s.removeButton()->isEnabled());
  QTest::mouseClick(s.removeButton(), Qt::LeftButton);
  ASSERT_EQ(desk.app->recipes().size(), 4u);
  for (const ExportRecipe& r : desk.app->recipes()) EXPECT_NE(r.id, web);
  EXPECT_EQ(desk.app->selectedRecipe(), desk.app->recipes()[0].id);
  EXPECT_TRUE(s.editor()->isVisible());
  EXPECT_EQ(storedRecipes(), desk.app->recipes());

  // With one recipe left the list cannot be emptied, selected or not.
  desk.app->setRecipes({desk.app->recipes()[0]});
  EXPECT_FALSE(s.removeButton()->isEnabled());
  QTest::mouseClick(s.removeButton(), Qt::LeftButton);
  EXPECT_EQ(desk.app->recipes().size(), 1u);
}

TEST(RecipeSection, EveryKeystrokeAndClickIsOneSave) {
  RecipeDesk desk;
  RecipeSection& s = *desk.section;
  QTest::mouseClick(s.rows()[0].select, Qt::LeftButton);
  const ZunCore::UUID id = desk.app->recipes()[0].id;
  auto stored = [&] {
    const auto list = storedRecipes();
    EXPECT_EQ(list.size(), 3u);
    return list.empty() ? ExportRecipe() : list[0];
  };

  // Four letters of a suffix: four saves, each holding what was typed so far.
  desk.saves = 0;
  const std::string typed = "-web";
  for (size_t i = 0; i < typed.size(); ++i) {
    QTest::keyClick(s.suffixField(), typed[i]);
    EXPECT_EQ(desk.saves, int(i + 1));
    EXPECT_EQ(stored().suffix, typed.substr(0, i + 1));
  }
  EXPECT_EQ(s.suffixField()->text(), "-web");
  QTest::keyClicks(s.subfolderField(), "web");
  EXPECT_EQ(stored().subfolder, "web");
  EXPECT_EQ(desk.saves, 7);

  // A tick flips that recipe only.
  QTest::mouseClick(s.rows()[1].check, Qt::LeftButton);
  EXPECT_TRUE(desk.app->recipes()[1].enabled);
  EXPECT_EQ(desk.app->activeRecipeCount(), 2);
  EXPECT_TRUE(static_cast<ZVCheck*>(s.rows()[1].check)->on());

  // To SmugMug: its rows show, the disk fields stay in the file.
  s.destinationPicker()->activated(1);
  EXPECT_EQ(stored().destination, RecipeKind::smugmug);
  EXPECT_EQ(stored().suffix, "-web");
  EXPECT_EQ(stored().subfolder, "web");
  EXPECT_TRUE(s.smugRows()->isVisible());
  EXPECT_FALSE(s.diskRows()->isVisible());
  EXPECT_EQ(s.smugFolderField()->placeholderText(), "2026");
  EXPECT_EQ(s.smugAlbumField()->placeholderText(), QString::fromUtf8("(nombre de la sesión: )"));
  typeInto(s.smugAlbumField(), QString::fromUtf8("Ñandú"));
  EXPECT_EQ(stored().smugAlbum, "Ñandú");
  desk.keep("recipe-section-smugmug");

  // The toggles.
  QTest::mouseClick(s.metadataToggle(), Qt::LeftButton);
  QTest::mouseClick(s.peopleToggle(), Qt::LeftButton);
  EXPECT_FALSE(stored().includeMetadata);
  EXPECT_FALSE(stored().includePeople);
  EXPECT_FALSE(s.metadataToggle()->isChecked());
  EXPECT_EQ(stored().id, id);

  // Return gives the typing focus back.
  s.nameField()->setFocus();
  QTest::keyClick(s.nameField(), Qt::Key_Return);
  EXPECT_FALSE(s.nameField()->hasFocus());
}

TEST(RecipeSection, SizesAndQualityWriteTheRecipe) {
  RecipeDesk desk;
  RecipeSection& s = *desk.section;
  ExportRecipe odd("A mano", 3000, 0.92, {}, {}, RecipeKind::disk, true);
  desk.app->setRecipes({odd});
  desk.app->setSelectedRecipe(odd.id);
  // A size written by hand: shown in its row, no chip lit.
  EXPECT_EQ(s.rows()[0].size->text(), "3000 px");
  ASSERT_EQ(s.sizeButtons().size(), 5u);
  for (RecipeSizeButton* b : s.sizeButtons()) EXPECT_FALSE(b->current()) << b->text().toStdString();

  struct Chip {
    size_t index;
    const char* text;
    int64_t maxPixel;
  };
  for (const Chip& c : {Chip{3, "2048", 2048}, Chip{1, "5K", 5120}, Chip{0, "completo", 0}}) {
    RecipeSizeButton* chip = s.sizeButtons()[c.index];
    EXPECT_EQ(chip->text(), c.text);
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(storedRecipes().at(0).maxPixel, c.maxPixel);
    for (RecipeSizeButton* b : s.sizeButtons()) EXPECT_EQ(b->current(), b == chip);
  }

  // The slider reads percent and writes whole percents; a double click puts back 0.92.
  ZVSlider* q = s.qualitySlider();
  EXPECT_EQ(q->text(), "92");
  EXPECT_EQ(q->lo(), 50);
  EXPECT_EQ(q->hi(), 100);
  const QRect track = q->trackRect();
  QTest::mousePress(q, Qt::LeftButton, {},
                    QPoint(track.left() + track.width() / 4, track.center().y()));
  QTest::mouseRelease(q, Qt::LeftButton, {},
                      QPoint(track.left() + track.width() / 4, track.center().y()));
  const double quality = storedRecipes().at(0).quality;
  EXPECT_LT(quality, 0.7);
  EXPECT_DOUBLE_EQ(quality * 100, std::round(quality * 100));
  QTest::mouseDClick(q, Qt::LeftButton, {}, track.center());
  EXPECT_DOUBLE_EQ(storedRecipes().at(0).quality, 0.92);
  EXPECT_EQ(q->text(), "92");
}

TEST(RecipeSection, CredentialsNoteAndAlbumButton) {
  RecipeDesk desk;
  RecipeSection& s = *desk.section;
  ExportRecipe smug("Galería", 5120, 0.92, {}, {}, RecipeKind::smugmug, true);
  desk.app->setRecipes({smug, ExportRecipe()});
  desk.app->setSelectedRecipe(smug.id);

  // No file: where it goes, in the warning colour.
  const std::filesystem::path file = ZunCore::SmugMugCredentials::fileURL();
  // The home folder is written "~", the way the photographer finds it in a shell.
  const std::string inHome = std::filesystem::relative(file, desk.home.path()).string();
  ASSERT_EQ(inHome.rfind("..", 0), std::string::npos);
  EXPECT_EQ(s.credentialsLabel()->text().toStdString(), "Faltan las credenciales: ~/" + inHome);
  EXPECT_EQ(s.credentialsLabel()->palette().color(QPalette::WindowText), ZV::warning());

  // A file others may read is refused; private, it explains the upload. Each redraw reads it.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"apiKey":"k","apiSecret":"s","accessToken":"t",)"
                         R"("accessTokenSecret":"u","username":"dedovav"})";
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  desk.app->setSelectedRecipe(std::nullopt);
  desk.app->setSelectedRecipe(smug.id);
  EXPECT_EQ(s.credentialsLabel()->text(), ZunCore::SmugMugCredentials::kTooOpenText);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  desk.app->setSelectedRecipe(std::nullopt);
  desk.app->setSelectedRecipe(smug.id);
  EXPECT_TRUE(s.credentialsLabel()->text().startsWith(QString::fromUtf8("Álbum unlisted")));
  EXPECT_EQ(s.credentialsLabel()->palette().color(QPalette::WindowText), ZV::inkFaint());

  // The album of the last export: its address as tooltip, opened in the browser.
  std::vector<QUrl> opened;
  const AlbumLink::Opener previous =
      AlbumLink::setOpener([&](const QUrl& url) { opened.push_back(url); });
  EXPECT_FALSE(s.albumButton()->isVisible());
  desk.app->setLastSmugAlbum(
      ZunCore::SmugMugAlbum{"k", "/api/v2/album/k", "https://dedovav.smugmug.com/Boda", "Boda"});
  EXPECT_TRUE(s.albumButton()->isVisible());
  EXPECT_EQ(s.albumButton()->toolTip(), "https://dedovav.smugmug.com/Boda");
  QTest::mouseClick(s.albumButton(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), "https://dedovav.smugmug.com/Boda");
  AlbumLink::setOpener(previous);
  desk.keep("recipe-section-album");
}
