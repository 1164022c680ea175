// Importing a Lightroom catalog into the reference library through the application model: the
// two dialogs, the status lines from start to report, the sources it publishes, one import at
// a time, and the failure told in the library's own words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "StoreConnection.h"
#include "catalog/Analyzer.h"
#include "catalog/Catalog.h"
#include "lightroom/LightroomDevelop.h"
#include "lightroom/ReferenceLibrary.h"
#include "support/LightroomBuilder.h"
#include "support/Sqlite.h"

using namespace zuntest;
using ZunCore::ReferenceLibrary;
namespace fs = std::filesystem;

namespace {

// A catalog of two developed photos and one that was never developed, without previews.
void refsCatalog(const fs::path& file,
                 const std::string& firstText = "s = { Exposure2012 = 0.5, }") {
  LrCatalogBuilder builder(file);
  LrRow first;
  first.id = 1;
  first.uuid = "0A1B2C3D-0001";
  first.fileUuid = "F-1";
  first.baseName = "IMG_0001";
  first.developText = firstText;
  first.hasAdjustments = 1;
  builder.add(first);
  // Starts as a copy of the first row, so the adjustments flag carries over. Its text is replaced,
  // so `firstText` reaches the first photo alone.
  LrRow second = first;
  second.id = 2;
  second.uuid = "0A1B2C3D-0002";
  second.fileUuid = "F-2";
  second.baseName = "IMG_0002";
  second.developText = "s = { Exposure2012 = -1, Contrast2012 = 10, }";
  builder.add(second);
  // Another copy of a developed row, so everything that marks it as developed has to be taken away
  // again: the develop row, the text and the flag. That is why an import of these three photos
  // reports 2.
  LrRow bare = first;
  bare.id = 3;
  bare.uuid = "0A1B2C3D-0003";
  bare.fileUuid = "F-3";
  bare.baseName = "IMG_0003";
  bare.hasDevelopRow = false;
  bare.developText.reset();
  bare.hasAdjustments.reset();
  builder.add(bare);
}

// A catalog of `count` developed photos.
void refsLargeCatalog(const fs::path& file, int count) {
  LrCatalogBuilder builder(file);
  // Each row needs its own id, uuids and base name to count as a separate photo. The settings can
  // be the same throughout, since only the number of rows matters.
  for (int i = 1; i <= count; ++i) {
    LrRow row;
    row.id = i;
    row.uuid = "0A1B2C3D-" + std::to_string(i);
    row.fileUuid = "F-" + std::to_string(i);
    row.baseName = "IMG_" + std::to_string(i);
    row.developText = "s = { Exposure2012 = 0.5, }";
    row.hasAdjustments = 1;
    builder.add(row);
  }
}

// A model whose dialogs answer what the test says, on a library of the test's own, with every
// status line it shows kept in order.
struct RefsDesk {
  // Members are built in the order written here: `library` opens a file under `home`, `catalog`
  // lies in `dir`, and `chosen` copies `catalog`. Moving one above what it uses would read an
  // unbuilt member.
  AppHome home;
  TempDir dir;
  fs::path catalog = dir / "Boda Ana.lrcat";
  ReferenceLibrary library{home / "referencias.sqlite"};
  // The answer of the file dialog; reset it to stand for a cancelled one. The catalog itself is
  // not created here, so a test writes it at `catalog` before importing.
  std::optional<fs::path> chosen = catalog;
  // Empty: the name is confirmed as offered.
  std::optional<std::optional<QString>> typed;
  int panels = 0;
  QStringList panelTexts;
  QStringList nameTexts;
  QStringList statuses;
  std::unique_ptr<AppModel> model;

  // The hooks and the status connection keep `this`, so a desk has to stay where it was built for
  // as long as its model lives.
  RefsDesk() {
    AppModel::Hooks hooks;
    hooks.referenceLibrary = [this] { return &library; };
    hooks.chooseFilePanel = [this](const QString& prompt, const QString& message,
                                   const QString& filter) {
      ++panels;
      panelTexts = {prompt, message, filter};
      return chosen;
    };
    hooks.askName = [this](const QString& message, const QString& informative,
                           const QString& initial, const QString& confirm) {
      nameTexts = {message, informative, initial, confirm};
      // `typed` has three states: unset gives back the offered name, set but holding nothing is a
      // cancelled dialog, and set with a string is that name, which may be empty.
      return typed ? *typed : std::optional<QString>(initial);
    };
    model = startModel({"--none"}, std::move(hooks));
    // Connected once the model has started, so `statuses` begins with the first change after start
    // and tests can compare the whole list.
    QObject::connect(model.get(), &AppModel::statusChanged,
                     [this] { statuses.push_back(model->status()); });
  }
  // The model goes first, while the library and the lists its callbacks write to still exist.
  ~RefsDesk() { model.reset(); }

  bool finished() {
    // The import ends through the event loop, so this keeps it turning until `importingRefs()` is
    // empty. A false result means the wait ran out with the import still going.
    return waitUntil([&] { return !model->importingRefs(); });
  }
};

}  // namespace

TEST(AppModelReferences, ACatalogWithoutPreviewsIsImportedAndAsksForThem) {
  RefsDesk desk;
  refsCatalog(desk.catalog);
  AppModel& model = *desk.model;
  EXPECT_TRUE(model.referenceSources().empty());

  model.importLightroomCatalog();
  // Both dialogs have been answered by the time the call returns, so their texts can be checked
  // without waiting for the import.
  EXPECT_EQ(desk.panelTexts,
            QStringList({"Importar",
                         "Elegí el catálogo de Lightroom (.lrcat). Si al lado está la carpeta "
                         "«… Previews.lrdata» o «… Smart Previews.lrdata», se usan para buscar "
                         "fotos parecidas.",
                         "*.lrcat"}));
  EXPECT_EQ(desk.nameTexts,
            QStringList({"¿De quién son estas ediciones?",
                         "Nombre de la fuente (por ejemplo, el nombre de quien editó). Después "
                         "aparece en «Proponer como…» del panel de Revelar.",
                         "Boda Ana", "Importar"}));
  // Checked before any wait: the import is still under way, and the model holds the confirmed name
  // for as long as it runs.
  ASSERT_TRUE(model.importingRefs());
  EXPECT_EQ(*model.importingRefs(), "Boda Ana");

  ASSERT_TRUE(desk.finished());
  // Just the start line and the report: two photos are too few for a running count, which first
  // shows at 500.
  EXPECT_EQ(desk.statuses,
            QStringList({"Importando Boda Ana.lrcat como «Boda Ana»…",
                         "«Boda Ana»: 2 revelados importados, 0 con imagen para buscar parecidas "
                         "· sin previews ni originales a mano: pedí la carpeta «… Previews.lrdata» "
                         "del catálogo"}));
  // The numbers are the developed photos stored and those of them with an image to compare by. The
  // third photo, never developed, is in neither.
  EXPECT_EQ(model.referenceSources(), std::vector<AppModel::ReferenceSource>({{"Boda Ana", 2, 0}}));
}

TEST(AppModelReferences, TheReportCountsSettingsBeyondTheirRange) {
  RefsDesk desk;
  // Both numbers are finite doubles, so they can be read and only their range is wrong. They sit
  // in one photo, and the report says 1: it counts photos, not values.
  refsCatalog(desk.catalog, "s = { Exposure2012 = 1.7976931348623157e308, Tint = -1e308, }");
  desk.model->importLightroomCatalog();
  ASSERT_TRUE(desk.finished());
  EXPECT_EQ(desk.model->status(),
            "«Boda Ana»: 2 revelados importados, 0 con imagen para buscar parecidas · 1 con "
            "valores fuera de rango, corregidos o descartados · sin previews ni originales a "
            "mano: pedí la carpeta «… Previews.lrdata» del catálogo");
}

TEST(AppModelReferences, TheRunningCountIsShownWithSpanishGrouping) {
  RefsDesk desk;
  // 1000 is the smallest count that needs a thousands separator, and it is also a multiple of 500,
  // so the last running count falls on the final photo.
  refsLargeCatalog(desk.catalog, 1000);
  // A name unlike the file's shows which of the two each line uses: the start line has both, the
  // later ones only the name.
  desk.typed.emplace(QString("Ana"));
  desk.model->importLightroomCatalog();
  ASSERT_TRUE(desk.finished());
  EXPECT_EQ(desk.statuses,
            QStringList({"Importando Boda Ana.lrcat como «Ana»…",
                         "Importando «Ana»: 500 revelados…", "Importando «Ana»: 1.000 revelados…",
                         "«Ana»: 1.000 revelados importados, 0 con imagen para "
                         "buscar parecidas · sin previews ni originales a mano: "
                         "pedí la carpeta «… Previews.lrdata» del catálogo"}));
}

TEST(AppModelReferences, TheSourcesAreReadFromTheLibraryAtStart) {
  AppHome home;
  // Filled before the model starts, and declared before it so that it outlives it; the hook hands
  // out a pointer to this object.
  ReferenceLibrary library(home / "referencias.sqlite");
  ZunCore::LightroomImage image;
  image.uuid = "u1";
  image.name = "IMG_1.CR2";
  // A print of the full length makes this photo count as one with an image; its values play no
  // part in the totals.
  library.upsert("Ana", image, ZunCore::LightroomDevelop{},
                 std::vector<float>(ZunCore::Analyzer::featurePrintLength, 0.5f));
  // A new uuid makes a second entry although the photo's name stays the same.
  image.uuid = "u2";
  library.upsert("Ana", image, ZunCore::LightroomDevelop{}, std::nullopt);

  AppModel::Hooks hooks;
  hooks.referenceLibrary = [&] { return &library; };
  const auto model = startModel({"--none"}, std::move(hooks));
  // Two photos, one of them with a print, read without any import having run.
  EXPECT_EQ(model->referenceSources(), std::vector<AppModel::ReferenceSource>({{"Ana", 2, 1}}));
}

TEST(AppModelReferences, ASecondRequestWhileOneRunsOnlySaysSo) {
  RefsDesk desk;
  refsCatalog(desk.catalog);
  desk.model->importLightroomCatalog();
  ASSERT_TRUE(desk.model->importingRefs());
  desk.model->importLightroomCatalog();
  EXPECT_EQ(desk.model->status(), "Ya hay una importación en curso");
  // The second request is turned down before the file dialog, so the panel count stays at 1.
  EXPECT_EQ(desk.panels, 1);
  ASSERT_TRUE(desk.finished());
  EXPECT_EQ(desk.model->referenceSources().size(), 1u);
}

TEST(AppModelReferences, ACancelledDialogOrAnEmptyNameImportsNothing) {
  struct Case {
    const char* what;
    bool chosen;
    std::optional<QString> name;
  };
  // Each row has one thing that stops the import. The first offers a good name, so only the
  // cancelled panel can be the cause.
  const Case cases[] = {
      {"cancelled panel", false, QString("Ana")},
      {"cancelled name", true, std::nullopt},
      {"emptied name", true, QString("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefsDesk desk;
    refsCatalog(desk.catalog);
    if (!c.chosen) desk.chosen.reset();
    // Sets the outer optional even when `c.name` is empty; otherwise a cancelled name would be
    // taken for one confirmed as offered.
    desk.typed.emplace(c.name);
    desk.model->importLightroomCatalog();
    EXPECT_FALSE(desk.model->importingRefs());
    EXPECT_TRUE(desk.statuses.isEmpty());
    // Gives an import started by mistake the chance to deliver something before the library is
    // looked at.
    processEvents();
    EXPECT_TRUE(desk.library.sources().empty());
  }
}

TEST(AppModelReferences, AFileThatIsNoCatalogIsToldInSpanish) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* why;  // after "no abre el catálogo <path>: "
  };
  const std::vector<Case> cases = {
      {"a text file", [](const fs::path& f) { writeFile(f, std::vector<uint8_t>(4096, 'x')); },
       "no es una base de datos"},
      {"a database of another program",
       [](const fs::path& f) {
         // A sound SQLite file without Lightroom's tables, so the refusal has to come from what it
         // holds. The connection closes at the end of the lambda, before the import opens the
         // file.
         StoreConnection db(f.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         db.exec("create table images(path text)");
       },
       "no es un catálogo de Lightroom"},
      {"a session's own catalog", [](const fs::path& f) { ZunCore::Catalog catalog(f); },
       "no es un catálogo de Lightroom"},
      {"a file that is gone", [](const fs::path&) {}, "no existe"},
      // Opening one for reading would wait for a writer for ever, and quitting with it.
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "no es un archivo común"},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "es una carpeta"},
      {"a catalog whose images are a view that never ends",
       [](const fs::path& f) {
         // Begins as a catalog that would import, so the view put in place of the table is the
         // only thing wrong with it.
         refsCatalog(f);
         StoreConnection db(f.string(), SQLITE_OPEN_READWRITE);
         // The recursion has no stopping condition, so reading the rows to the end would never
         // finish. The refusal has to rest on `Adobe_images` being a view, before its rows are
         // read.
         db.exec(
             "drop table Adobe_images; create view Adobe_images as with recursive "
             "r(x) as (select 1 union all select x + 1 from r) select x as id_local, "
             "'U' || x as id_global, x as rootFile, null as copyName, null as captureTime, "
             "0 as rating, 0.0 as pick, 'RAW' as fileFormat from r");
       },
       "«Adobe_images» no es una tabla común"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefsDesk desk;
    c.make(desk.catalog);
    desk.model->importLightroomCatalog();
    // Kept in a variable instead of asserted at once, because a failed assertion would leave the
    // test before the stuck opening is released below.
    const bool ended = desk.finished();
    if (!ended) {
      // A writer lets an opening stuck on a FIFO go, so the model can be closed.
      const int writer = ::open(desk.catalog.c_str(), O_WRONLY | O_NONBLOCK);
      // With `O_NONBLOCK`, opening a FIFO that has no reader fails at once instead of waiting, so
      // there may be no descriptor to close.
      if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(desk.model->status().toStdString(),
              "No pude importar el catálogo: no abre el catálogo " + desk.catalog.string() + ": " +
                  c.why);
    EXPECT_TRUE(desk.model->referenceSources().empty());
  }
}
