#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <fstream>
#include <thread>

#include "AppTestSupport.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveModel.h"
#include "archive/ArchiveScanner.h"
#include "archive/JobDraft.h"
#include "archive/SizeText.h"
#include "archive/ThumbCache.h"
#include "support/TestDisks.h"

using namespace zuntest;
using ZunCore::ArchiveItem;
using ZunCore::ArchiveJob;
using ZunCore::ArchiveVolume;
namespace fs = std::filesystem;

namespace {

// Long enough for a search that should not happen to have come back.
constexpr int kArchiveSettle = 4 * ArchiveModel::kSearchDelayMs;

// An archive model of its own: its archive and its user defaults in a temporary folder.
struct ArchiveRig {
  TempDir dir;
  QSettings settings{QString::fromStdString((dir / "Zunvera.conf").string()), QSettings::IniFormat};
  std::unique_ptr<ArchiveModel> model;

  explicit ArchiveRig(std::optional<fs::path> url = std::nullopt) {
    model = std::make_unique<ArchiveModel>(settings, url ? *url : dir / "archivo.sqlite");
  }
};

void archivePhoto(const fs::path& file) {
  fs::create_directories(file.parent_path());
  writeFile(file, encodeJpeg(quadrants(400, 300)));
}

// The disk "Fotos": 2024/Boda with two photos, 2024/Bosque with one, and a note at its root.
fs::path archiveFotosDisk(TestDisks& disks) {
  const fs::path root = disks.addDisk("Fotos", "", "", 123'456'789);
  archivePhoto(root / "2024" / "Boda" / "IMG_1.jpg");
  archivePhoto(root / "2024" / "Boda" / "IMG_2.jpg");
  archivePhoto(root / "2024" / "Bosque" / "IMG_3.jpg");
  std::ofstream(root / "notas.txt") << "tarjeta 1\n";
  return root;
}

// Reads the archive's lists again and waits for them.
bool archiveReloaded(ArchiveModel& model) {
  model.reload();
  return waitUntil([&] { return !model.loading(); });
}

bool archiveCatalogued(ArchiveModel& model, const fs::path& root, const std::string& name) {
  model.catalog(root.string(), name);
  return waitUntil([&] { return !model.busy(); });
}

std::vector<std::string> archiveNames(const std::vector<ArchiveItem>& items) {
  std::vector<std::string> names;
  for (const ArchiveItem& i : items) names.push_back(i.name);
  return names;
}

const ArchiveItem& archiveNamed(const std::vector<ArchiveItem>& items, const std::string& name) {
  for (const ArchiveItem& i : items) {
    if (i.name == name) return i;
  }
  ADD_FAILURE() << "no " << name;
  static const ArchiveItem none;
  return none;
}

}  // namespace

// The number and its unit are held together by a no-break space: a wrapped line never starts
// with the unit alone.
TEST(SizeText, DecimalUnitsWithACommaAndTheUnitChosenBeforeRounding) {
  const std::vector<std::pair<std::optional<int64_t>, const char*>> cases = {
      {std::nullopt, "sin medir"},
      {0, "0\u00A0bytes"},
      {1, "1\u00A0byte"},
      {-5, "-5\u00A0bytes"},
      {999, "999\u00A0bytes"},
      {1000, "1,0\u00A0KB"},
      {9'999, "10,0\u00A0KB"},
      {10'000, "10\u00A0KB"},
      {999'950, "1000\u00A0KB"},
      {1'000'000, "1,0\u00A0MB"},
      {1'500'000, "1,5\u00A0MB"},
      {12'345'678'901, "12\u00A0GB"},
      {5'000'000'000'000'000, "5000\u00A0TB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(SizeText::text(bytes).toStdString(), text) << (bytes ? *bytes : -1);
  }
}

TEST(ThumbCache, EvictsTheLeastRecentlyUsedDownToThreeQuartersOfTheLimit) {
  constexpr int64_t MiB = 1 << 20;
  const QImage img(4, 4, QImage::Format_RGB32);
  {
    // Eight entries fill 128 MiB exactly; the first one read last goes after all the others.
    ThumbCache cache;
    for (int64_t id = 1; id <= 8; ++id) cache.set(id, img, 16 * MiB);
    EXPECT_EQ(cache.total(), 128 * MiB);
    ASSERT_TRUE(cache.get(1));
    cache.set(99, img, 1);
    EXPECT_EQ(cache.total(), 80 * MiB + 1);
    for (int64_t id : {2, 3, 4}) EXPECT_FALSE(cache.contains(id)) << id;
    for (int64_t id : {1, 5, 6, 7, 8, 99}) EXPECT_TRUE(cache.contains(id)) << id;
  }
  {
    ThumbCache cache;
    cache.set(1, img, 100 * MiB);
    EXPECT_TRUE(cache.contains(1));
    EXPECT_EQ(cache.total(), 100 * MiB);
  }
  {
    // Too big to stay beside anything: it goes too, after every older entry.
    ThumbCache cache;
    cache.set(1, img, 30 * MiB);
    cache.set(2, img, 100 * MiB);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.total(), 0);
  }
  {
    // A replaced entry counts once, at its new cost, and as the newest.
    ThumbCache cache;
    cache.set(1, img, 40 * MiB);
    cache.set(2, img, 40 * MiB);
    cache.set(1, img, 48 * MiB);
    EXPECT_EQ(cache.total(), 88 * MiB);
    cache.set(3, img, 41 * MiB);
    EXPECT_FALSE(cache.contains(2));
    EXPECT_TRUE(cache.contains(1));
    EXPECT_EQ(cache.total(), 89 * MiB);
  }
}

// Whether the job can start, and, when it cannot, what the sheet says beside the start (a path
// that leaves the disks is said under the path, no disk at all by the list of disks).
TEST(JobDraft, StartsOnlyWithRoomOnEveryChosenDiskAndAPathInsideTheDisk) {
  const int64_t need = 5'000'000;
  struct Case {
    std::string relPath;
    std::vector<std::pair<int64_t, bool>> disks;  // (free, on)
    bool start;
    const char* warning;
    const char* blocker;
  };
  const char* outside = JobDraft::kPathOutside;
  const char* noRoom =
      "No entra en ARCHIVO: hacen falta 205\u00A0MB (con 200\u00A0MB de margen) y quedan "
      "205\u00A0MB.";
  const std::vector<Case> cases = {
      {"2026/10/14_Boda", {{need + JobDraft::kMargin, true}}, true, "", ""},
      {"2026/10/14_Boda", {{need + JobDraft::kMargin - 1, true}}, false, "", noRoom},
      {"2026/10/14_Boda", {{need + JobDraft::kMargin - 1, false}, {1LL << 40, true}}, true, "", ""},
      {"2026/10/14_Boda", {{1LL << 40, false}}, false, "", "Elegí al menos un disco."},
      {"2026/10/14_Boda", {}, false, "", ""},
      {"  2026/10/14_Boda ", {{1LL << 40, true}}, true, "", ""},
      {" \t ", {{1LL << 40, true}}, false, "", "Escribí en qué carpeta de los discos va."},
      {"", {{1LL << 40, true}}, false, "", "Escribí en qué carpeta de los discos va."},
      {"", {{1LL << 40, false}}, false, "", "Elegí al menos un disco."},
      {"../x", {{1LL << 40, true}}, false, outside, ""},
      {"2026/../../x", {{1LL << 40, true}}, false, outside, ""},
      {"/2026/x", {{1LL << 40, true}}, false, outside, ""},
      {"2026//x", {{1LL << 40, true}}, false, outside, ""},
      {"2026/x/", {{1LL << 40, true}}, false, outside, ""},
  };
  for (const Case& c : cases) {
    JobDraft draft;
    draft.relPath = c.relPath;
    draft.bytes = need;
    for (const auto& [free, on] : c.disks) {
      draft.disks.push_back({"ARCHIVO", "/media/ARCHIVO", free, need, 0, on});
    }
    EXPECT_EQ(draft.canStart(), c.start) << "«" << c.relPath << "» " << c.disks.size();
    EXPECT_EQ(draft.pathWarning().toStdString(), c.warning) << "«" << c.relPath << "»";
    EXPECT_EQ(draft.blocker().toStdString(), c.blocker) << "«" << c.relPath << "»";
  }
}

TEST(ArchiveModel, FreeingClosesOnlyASessionOfTheJobFolderOrInsideIt) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"/x/Trabajo", "/x/Trabajo", true},
      {"/x/Trabajo/", "/x/Trabajo", true},
      {"/x/Trabajo/Elegidas", "/x/Trabajo", true},
      {"/x/Trabajo2", "/x/Trabajo", false},
      {"/x/Trab", "/x/Trabajo", false},
      {"/x", "/x/Trabajo", false},
      {"/y/Trabajo", "/x/Trabajo", false},
  };
  for (const auto& [session, source, closes] : cases) {
    EXPECT_EQ(ArchiveModel::sessionInside(session, source), closes) << session << " " << source;
  }
}

TEST(ArchiveModel, TileFromTheUserDefaultsStaysWithinTheGridsRange) {
  const std::vector<std::pair<QVariant, double>> cases = {
      {QVariant(), 168}, {0.0, 168}, {-3.0, 168}, {50.0, 110}, {200.5, 200.5}, {900.0, 360},
  };
  for (const auto& [stored, tile] : cases) {
    TempDir dir;
    {
      QSettings settings(QString::fromStdString((dir / "Zunvera.conf").string()),
                         QSettings::IniFormat);
      if (stored.isValid()) settings.setValue("archiveTile", stored);
    }
    QSettings settings(QString::fromStdString((dir / "Zunvera.conf").string()),
                       QSettings::IniFormat);
    ArchiveModel model(settings, dir / "archivo.sqlite");
    EXPECT_EQ(model.tile(), tile) << stored.toString().toStdString();
  }
}

TEST(ArchiveModel, WithoutAnArchiveEverythingIsEmptyAndNothingIsSearched) {
  TempDir dir;
  std::ofstream(dir / "archivo") << "x";
  ArchiveRig rig(dir / "archivo" / "archivo.sqlite");
  ArchiveModel& model = *rig.model;
  EXPECT_EQ(model.db(), nullptr);
  EXPECT_TRUE(model.volumes().empty());
  EXPECT_FALSE(model.volumeId());
  EXPECT_TRUE(model.listing().empty());
  model.setQuery("boda");
  QTest::qWait(kArchiveSettle);
  EXPECT_FALSE(model.results());
  EXPECT_FALSE(model.reveal("/media/Fotos/2024"));
  EXPECT_TRUE(model.message().isEmpty());
}

TEST(ArchiveModel, MountedDisksAreTheWritableOnesInTheFileManagersOrder) {
  TestDisks disks;
  disks.addDisk("Disco 10");
  disks.addDisk("disco 3");
  disks.addDisk("Disco 2");
  const fs::path staging = disks.dir().parent_path() / "staging";
  fs::create_directories(staging);
  std::ofstream(staging / ".disco") << R"({"readOnly": true})";
  fs::rename(staging, disks.path("Disco 1"));
  const std::vector<std::string> expected = {disks.path("Disco 2").string(),
                                             disks.path("disco 3").string(),
                                             disks.path("Disco 10").string()};
  EXPECT_EQ(ArchiveModel::mountedDisks(), expected);
}

TEST(ArchiveModel, BrowsesACataloguedDiskAndFindsItsPathsUnplugged) {
  TestDisks disks;
  const fs::path root = archiveFotosDisk(disks);
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(model.db());
  EXPECT_TRUE(model.volumes().empty());

  ASSERT_TRUE(archiveCatalogued(model, root, "Fotos"));
  EXPECT_TRUE(model.message().startsWith("Fotos catalogado: 4 archivos en 3 carpetas ("))
      << model.message().toStdString();
  ASSERT_EQ(model.volumes().size(), 1u);
  const ArchiveVolume fotos = model.volumes()[0];
  EXPECT_EQ(model.volumeId(), fotos.id);
  EXPECT_EQ(model.online().at(fotos.id), root.string());
  EXPECT_EQ(archiveNames(model.listing()), (std::vector<std::string>{"2024", "notas.txt"}));
  EXPECT_TRUE(model.path().empty());

  model.enter(archiveNamed(model.listing(), "2024"));
  EXPECT_EQ(archiveNames(model.listing()), (std::vector<std::string>{"Boda", "Bosque"}));
  const ArchiveItem year = model.path().at(0);
  model.enter(archiveNamed(model.listing(), "Boda"));
  EXPECT_EQ(archiveNames(model.path()), (std::vector<std::string>{"2024", "Boda"}));
  EXPECT_EQ(archiveNames(model.listing()), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
  const ArchiveItem img1 = model.listing()[0];
  model.goTo(year.id);
  EXPECT_EQ(archiveNames(model.listing()), (std::vector<std::string>{"Boda", "Bosque"}));

  // A path of the disk is found in the catalogue, the file selected in its folder.
  EXPECT_TRUE(model.reveal((root / "2024" / "Boda" / "IMG_1.jpg").string()));
  EXPECT_EQ(model.selected(), img1);
  EXPECT_EQ(model.folderId(), img1.parentId);
  EXPECT_FALSE(model.reveal((root / "2024" / "Bodas").string()));
  EXPECT_FALSE(model.reveal(root.string() + "2/2024"));
  EXPECT_EQ(model.selected(), img1);

  // Where the file is and the disk's room are read in the background, then kept.
  EXPECT_EQ(model.location(img1), nullptr);
  ASSERT_TRUE(waitUntil([&] { return model.location(img1) != nullptr; }));
  ASSERT_TRUE(model.location(img1)->has_value());
  EXPECT_EQ((*model.location(img1))->path, (root / "2024" / "Boda" / "IMG_1.jpg").string());
  EXPECT_TRUE(waitUntil([&] { return model.freeSpace(fotos.id).has_value(); }));
  EXPECT_EQ(model.freeSpace(fotos.id), 123'456'789);

  // Unplugged: the watcher tells, and the catalogue still answers for the disk's paths.
  disks.unplug("Fotos");
  EXPECT_TRUE(waitUntil([&] { return model.online().empty(); }));
  EXPECT_FALSE(model.freeSpace(fotos.id));
  EXPECT_TRUE(waitUntil([&] { return model.location(img1) != nullptr; }));
  EXPECT_FALSE(model.location(img1)->has_value());
  EXPECT_FALSE(model.isOnline(fotos));
  EXPECT_TRUE(model.reveal(root.string()));
  EXPECT_EQ(model.folderId(), 0);
  EXPECT_FALSE(model.selected());
  EXPECT_EQ(archiveNames(model.listing()), (std::vector<std::string>{"2024", "notas.txt"}));
  // Opening a file of an unplugged disk only asks for the disk.
  AppHome home;
  const std::unique_ptr<AppModel> app = startModel();
  model.setApp(app.get());
  model.enter(img1);
  EXPECT_TRUE(waitUntil([&] { return !model.message().contains("catalogado"); }));
  EXPECT_EQ(model.message().toStdString(), "Para abrirla enchufá el disco «Fotos»");
  EXPECT_EQ(model.folderId(), 0);
  model.setApp(nullptr);

  disks.plugBack("Fotos");
  EXPECT_TRUE(waitUntil([&] { return model.online().count(fotos.id) == 1; }));
}

TEST(ArchiveModel, ThumbnailsAreDecodedOnceThenServedFromTheCache) {
  TestDisks disks;
  const fs::path root = archiveFotosDisk(disks);
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(archiveCatalogued(model, root, "Fotos"));
  const auto img = model.db()->item(model.volumes()[0].id, "2024/Boda/IMG_1.jpg");
  ASSERT_TRUE(img && img->hasThumb);

  QObject context;
  std::optional<QImage> got;
  model.thumb(img->id, &context, [&](const QImage& i) { got = i; });
  ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
  ASSERT_FALSE(got->isNull());
  EXPECT_EQ(std::max(got->width(), got->height()), 320);
  EXPECT_EQ(model.cache().total(), ThumbCache::costOf(*got));
  got.reset();
  model.thumb(img->id, &context, [&](const QImage& i) { got = i; });
  EXPECT_TRUE(got.has_value());  // at once, from the cache

  // An item without a thumbnail gives a null image and is not cached.
  const auto note = model.db()->item(model.volumes()[0].id, "notas.txt");
  ASSERT_TRUE(note);
  got.reset();
  model.thumb(note->id, &context, [&](const QImage& i) { got = i; });
  ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
  EXPECT_TRUE(got->isNull());
  EXPECT_EQ(model.cache().count(), 1u);
}

TEST(ArchiveModel, OnlyTheLastTextTypedIsSearchedAndANavigationDropsAPendingSearch) {
  TestDisks disks;
  const fs::path root = archiveFotosDisk(disks);
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(archiveCatalogued(model, root, "Fotos"));
  QSignalSpy answers(&model, &ArchiveModel::resultsChanged);

  // "bo" finds both folders; typed on to "boda" before the wait ends, only "boda" is searched.
  model.setQuery("b");
  model.setQuery("bo");
  model.setQuery("boda");
  ASSERT_TRUE(waitUntil([&] { return model.results().has_value(); }));
  QTest::qWait(kArchiveSettle);
  EXPECT_EQ(answers.count(), 1);
  EXPECT_EQ(archiveNames(model.results()->folders), (std::vector<std::string>{"Boda"}));
  EXPECT_EQ(archiveNames(model.results()->files),
            (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
  EXPECT_EQ(model.results()->total, 2);

  // Shorter than two characters once trimmed: the results go at once.
  model.setQuery("  b\t");
  EXPECT_FALSE(model.results());

  // A search still waiting when the grid moves is never shown.
  model.setQuery("bosque");
  model.pick(model.volumes()[0]);
  EXPECT_TRUE(model.query().isEmpty());
  QTest::qWait(kArchiveSettle);
  EXPECT_FALSE(model.results());

  // Two letters with a space between are three characters: searched.
  model.setQuery("b o");
  EXPECT_TRUE(waitUntil([&] { return model.results().has_value(); }));
}

TEST(ArchiveModel, ASearchAnsweredAfterANavigationIsDropped) {
  TestDisks disks;
  const fs::path root = archiveFotosDisk(disks);
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(archiveCatalogued(model, root, "Fotos"));

  // The archive's queue is held, so the search, once started, waits there; it is let go only
  // when the navigation has begun (its clearing of the text), and answers before the listing.
  std::atomic<bool> holding = false, navigated = false;
  QObject::connect(&model, &ArchiveModel::queryChanged, [&] {
    if (model.query().isEmpty()) navigated = true;
  });
  std::thread holder([&] {
    model.db()->batch([&](ZunCore::ArchiveDB::Batch&) {
      holding = true;
      while (!navigated) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  model.setQuery("boda");
  QTest::qWait(kArchiveSettle);  // the wait is over: the search waits on the queue
  model.pick(model.volumes()[0]);
  holder.join();
  QTest::qWait(kArchiveSettle);
  EXPECT_FALSE(model.results());
  EXPECT_EQ(archiveNames(model.listing()), (std::vector<std::string>{"2024", "notas.txt"}));
}

TEST(ArchiveModel, NothingThatWritesStartsWhileBusy) {
  TestDisks disks;
  const fs::path root = archiveFotosDisk(disks);
  const fs::path other = disks.addDisk("Otro");
  archivePhoto(other / "IMG_9.jpg");
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(archiveCatalogued(model, root, "Fotos"));
  ASSERT_TRUE(archiveCatalogued(model, other, "Otro"));
  ASSERT_EQ(model.volumes().size(), 2u);
  int asked = 0;
  ArchiveModel::Prompter answers;
  answers.chooseFolder = [&](const fs::path&, const QString&,
                             const QString&) -> std::optional<fs::path> {
    ++asked;
    return root;
  };
  answers.askName = [&](const QString&, const QString&, const QString& initial,
                        const QString&) -> std::optional<QString> {
    ++asked;
    return initial;
  };
  answers.confirm = [&](const QString&, const QString&, const QString&, bool) {
    ++asked;
    return true;
  };
  model.setPrompter(answers);

  model.recatalog(model.volumes()[0]);
  ASSERT_TRUE(model.busy());
  const QString busy = *model.busy();
  EXPECT_EQ(busy.toStdString(), "Catalogando Fotos…");
  model.catalog(other.string(), "Otro");
  model.catalogDisk();
  model.forget(model.volumes()[1]);
  model.setMirror(model.volumes()[0], model.volumes()[1]);
  EXPECT_EQ(model.busy(), busy);
  EXPECT_EQ(asked, 0);
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
  ASSERT_EQ(model.volumes().size(), 2u);
  for (const ArchiveVolume& v : model.volumes()) EXPECT_EQ(v.mirrorGroup, "") << v.name;

  // Idle again, the same calls go through.
  model.setMirror(model.volumes()[0], model.volumes()[1]);
  ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
  for (const ArchiveVolume& v : model.volumes()) EXPECT_EQ(v.mirrorGroup, "Fotos") << v.name;
  model.forget(model.volumes()[1]);
  ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(model.volumes().size(), 1u);
  EXPECT_EQ(model.volumes()[0].name, "Fotos");
}

TEST(ArchiveModel, AJobsStatusFollowsItsVerifiedCopiesOnCataloguedDisks) {
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(model.db());
  const auto save = [&](const std::string& name, const std::string& uuid = "") {
    ArchiveVolume v;
    v.name = name;
    v.uuid = uuid;
    v.source = "disco";
    v.rootPath = "/media/" + name;
    return model.db()->save(v);
  };
  const int64_t a = save("ARCHIVO-A", "uuid-a");
  const int64_t b = save("ARCHIVO-B", "uuid-b");
  // Two folders catalogued as disks: no UUID tells them apart.
  const int64_t f1 = save("Carpeta 1");
  const int64_t f2 = save("Carpeta 2");
  const int64_t gone = 999;
  ASSERT_TRUE(archiveReloaded(model));
  ASSERT_EQ(model.volumes().size(), 4u);

  const auto copy = [](int64_t volume, int64_t files, bool verified) {
    ArchiveJob::Copy c;
    c.volumeId = volume;
    c.verifiedFiles = files;
    c.copiedAt = 1.0e9;
    if (verified) c.verifiedAt = 1.0e9;
    return c;
  };
  struct Case {
    std::vector<ArchiveJob::Copy> copies;
    bool freed;
    const char* status;
    bool freeable;
  };
  const std::vector<Case> cases = {
      {{copy(a, 300, true), copy(b, 300, true)},
       true,
       "Compu liberada · en ARCHIVO-A y ARCHIVO-B",
       false},
      {{copy(a, 300, true), copy(b, 300, true)},
       false,
       "en ARCHIVO-A y ARCHIVO-B · se puede liberar",
       true},
      // Incomplete for a reason this session did not see (a cut, or damage found before it
      // started): how far, not why.
      {{copy(a, 300, true), copy(b, 120, false)},
       false,
       "ARCHIVO-B: 120 de 300 verificados",
       false},
      {{copy(gone, 120, false)}, false, "?: 120 de 300 verificados", false},
      {{copy(a, 300, true)}, false, "solo en ARCHIVO-A · falta la segunda copia", false},
      {{copy(a, 300, true), copy(gone, 300, true)},
       false,
       "solo en ARCHIVO-A · falta la segunda copia",
       false},
      {{copy(gone, 300, true)}, false, "sin copias todavía", false},
      {{copy(f1, 300, true), copy(f2, 300, true)},
       false,
       "en Carpeta 1 y Carpeta 2 · falta la segunda copia",
       false},
      {{}, false, "sin copias todavía", false},
  };
  for (const Case& c : cases) {
    ArchiveJob job;
    job.name = "14_Boda";
    job.files = 300;
    job.copies = c.copies;
    if (c.freed) job.freedAt = 1.1e9;
    EXPECT_EQ(model.status(job).toStdString(), c.status);
    EXPECT_EQ(model.freeable(job), c.freeable) << c.status;
  }
}

TEST(ArchiveModel, AJobFolderOfTheComputerIsFoundOnItsVerifiedCopy) {
  TestDisks disks;
  const fs::path root = archiveFotosDisk(disks);
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(archiveCatalogued(model, root, "Fotos"));
  const int64_t fotos = model.volumes()[0].id;
  const int64_t job =
      model.db()->registerJob("Trabajo", "/x/Trabajo", "2024/Boda", {{"IMG_1.jpg", 10, 1.0e9, {}}});
  model.db()->setCopy(job, fotos, "2024/Boda", true);
  ASSERT_TRUE(archiveReloaded(model));
  const auto boda = model.db()->item(fotos, "2024/Boda");
  const auto img1 = model.db()->item(fotos, "2024/Boda/IMG_1.jpg");
  ASSERT_TRUE(boda && img1);

  const std::vector<std::tuple<std::string, std::optional<ArchiveItem>>> cases = {
      {"/x/Trabajo", boda},
      {"/x/Trabajo/IMG_1.jpg", img1},
      {"/x/Trabajo/IMG_9.jpg", std::nullopt},
      {"/x/Trabajo2/IMG_1.jpg", std::nullopt},
      {"/x/Trabajo2", std::nullopt},
  };
  for (const auto& [path, shown] : cases) {
    model.pick(model.volumes()[0]);
    EXPECT_EQ(model.reveal(path), shown.has_value()) << path;
    EXPECT_EQ(model.selected(), shown) << path;
  }
}

TEST(ArchiveModel, TheTopBarSummaryCountsDisksFilesAndThePluggedOnes) {
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  EXPECT_EQ(model.summary().toStdString(), "0 discos · 0 archivos · 0 enchufados");
  TempDir folder;
  const std::vector<std::tuple<const char*, const char*, std::string, int64_t>> volumes = {
      {"Carpeta", "carpeta", folder.path().string(), 11500},
      {"Disco viejo", "disco", "/media/nadie/Disco viejo", 500},
      {"Vacío", "carpeta", (folder / "no-está").string(), 0},
  };
  for (const auto& [name, source, root, files] : volumes) {
    ArchiveVolume v;
    v.name = name;
    v.source = source;
    v.rootPath = root;
    v.files = files;
    model.db()->save(v);
  }
  ASSERT_TRUE(archiveReloaded(model));
  EXPECT_EQ(model.summary().toStdString(), "3 discos · 12.000 archivos · 1 enchufado");
  // One of each takes the singular.
  model.db()->deleteVolume(model.volumes()[1].id);
  model.db()->deleteVolume(model.volumes()[2].id);
  ArchiveVolume one = model.volumes()[0];
  one.files = 1;
  model.db()->save(one);
  ASSERT_TRUE(archiveReloaded(model));
  EXPECT_EQ(model.summary().toStdString(), "1 disco · 1 archivo · 1 enchufado");
}

// The archive's lists are read on the thread pool: an archive that does not answer (its queue
// held here by a long write) never holds the window, and its lists come once it answers.
TEST(ArchiveModel, ReloadReadsTheListsOffTheGuiThread) {
  TestDisks disks;
  const fs::path root = archiveFotosDisk(disks);
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(archiveCatalogued(model, root, "Fotos"));
  ArchiveVolume other;
  other.name = "Otro";
  other.source = "disco";
  model.db()->save(other);

  std::atomic<bool> holding = false, release = false;
  std::thread holder([&] {
    model.db()->batch([&](ZunCore::ArchiveDB::Batch&) {
      holding = true;
      // Let go at the latest after a while, so a reload that waits here ends the test.
      for (int i = 0; i < 1000 && !release; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  model.reload();
  const bool returnedWhileHeld = !release;
  EXPECT_TRUE(returnedWhileHeld);
  EXPECT_TRUE(model.loading());
  EXPECT_EQ(model.volumes().size(), 1u);
  release = true;
  holder.join();
  ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
  ASSERT_EQ(model.volumes().size(), 2u);
  EXPECT_EQ(model.volumes()[1].name, "Otro");
}

// A cataloguing gives what it walks new ids: the folder shown and the item selected are found
// again by their place, and a folder no longer there gives way to the disk's root.
TEST(ArchiveModel, AfterACataloguingTheFolderShownIsFoundAgainByItsPlace) {
  TestDisks disks;
  const fs::path root = archiveFotosDisk(disks);
  ArchiveRig rig;
  ArchiveModel& model = *rig.model;
  ASSERT_TRUE(archiveCatalogued(model, root, "Fotos"));
  const auto boda = model.db()->item(model.volumes()[0].id, "2024/Boda");
  ASSERT_TRUE(boda);
  model.showInFolder(*boda);
  model.setSelected(archiveNamed(model.listing(), "IMG_2.jpg"));

  // The folder walked again, as a copy does after archiving a job there.
  ZunCore::ArchiveScanner::run(root.string(), "Fotos", std::string("2024/Boda"), *model.db());
  ASSERT_TRUE(archiveReloaded(model));
  ASSERT_EQ(archiveNames(model.path()), (std::vector<std::string>{"2024", "Boda"}));
  EXPECT_EQ(archiveNames(model.listing()), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
  ASSERT_TRUE(model.selected());
  EXPECT_EQ(model.selected()->relPath, "2024/Boda/IMG_2.jpg");

  // Gone from the disk and walked again: the disk's root.
  fs::remove_all(root / "2024" / "Boda");
  ZunCore::ArchiveScanner::run(root.string(), "Fotos", std::nullopt, *model.db());
  ASSERT_TRUE(archiveReloaded(model));
  EXPECT_EQ(model.folderId(), 0);
  EXPECT_TRUE(model.path().empty());
  EXPECT_FALSE(model.selected());
  EXPECT_EQ(archiveNames(model.listing()), (std::vector<std::string>{"2024", "notas.txt"}));
}
