#include "lightroom/LightroomImport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "StoreConnection.h"
#include "catalog/Analyzer.h"
#include "edit/EditRanges.h"
#include "raw/RawFile.h"
#include "support/ErrorText.h"
#include "support/Fixtures.h"
#include "support/InputFile.h"
#include "support/LightroomBuilder.h"
#include "support/Sqlite.h"
#include "support/TiffBuilder.h"
#include "support/Json.h"

using namespace ZunCore;
using namespace zuntest;
namespace fs = std::filesystem;

namespace {

const std::string kDeveloped = "s = { Exposure2012 = 0.5, }";
const std::string kWithLocal =
    "s = { Exposure2012 = 0.2, MaskGroupBasedCorrections = { { LocalExposure2012 = 0.5, "
    "CorrectionMasks = { { What = \"Mask/CircularGradient\", Left = 0.1, Right = 0.5, "
    "Top = 0.2, Bottom = 0.6 } } } } }";

// Global ids as Lightroom writes them: hex digits and dashes, one per row id.
std::string importUuid(int64_t id) {
  char text[40];
  std::snprintf(text, sizeof text, "%08llX-0000-4000-8000-00000000CAFE",
                static_cast<unsigned long long>(id));
  return text;
}

LrRow developedRow(int64_t id, const std::string& name, const std::string& text = kDeveloped) {
  LrRow row;
  row.id = id;
  row.uuid = importUuid(id);
  row.fileUuid = "F-" + std::to_string(id);
  row.baseName = name;
  row.developText = text;
  row.hasAdjustments = 1;
  return row;
}

LrRow plainRow(int64_t id, const std::string& name) {
  LrRow row = developedRow(id, name);
  row.developText.reset();
  row.hasAdjustments = 0;
  return row;
}

// A catalog in a folder of its own, its sibling previews folders, and a library elsewhere.
struct ImportFolder {
  TempDir tmp;
  fs::path dir = tmp / "Catálogo de Núñez";
  fs::path file = dir / "Fotos 2024.lrcat";
  fs::path previews = dir / "Fotos 2024 Previews.lrdata";
  fs::path smart = dir / "Fotos 2024 Smart Previews.lrdata";
  fs::path libraryFile = tmp / "biblioteca" / "referencias.sqlite";
  std::unique_ptr<ReferenceLibrary> library;

  ImportFolder() {
    fs::create_directories(dir);
    library = std::make_unique<ReferenceLibrary>(libraryFile);
  }

  void write(const std::vector<LrRow>& rows) {
    LrCatalogBuilder b(file);
    for (const auto& row : rows) b.add(row);
  }

  LightroomImport::Result run(const std::string& filter = "", int64_t max = INT64_MAX,
                              bool withPrint = false,
                              const std::function<void(int64_t)>& progress = {},
                              const std::atomic<bool>* stop = nullptr) {
    const LightroomCatalog catalog(file);
    return LightroomImport::run(catalog, "Lightroom", *library, filter, max, withPrint, progress,
                                stop);
  }

  // The stored rows of a source in the order they were first written.
  std::vector<ReferenceEdit> rows(const std::string& source = "Lightroom") const {
    std::vector<int64_t> ids;
    StoreConnection db(libraryFile.string(), SQLITE_OPEN_READONLY);
    auto st = db.prepare("SELECT id FROM refs WHERE source = ?1 ORDER BY id");
    st.bind(1, source);
    while (st.step() == SQLITE_ROW) ids.push_back(st.int64(0));
    return library->fetch(ids);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(r.name);
    return out;
  }

  // Every row's stored print in the order of the rows, empty for none.
  std::vector<std::vector<uint8_t>> storedPrints() const {
    std::vector<std::vector<uint8_t>> out;
    StoreConnection db(libraryFile.string(), SQLITE_OPEN_READONLY);
    auto st = db.prepare("SELECT fp FROM refs ORDER BY id");
    while (st.step() == SQLITE_ROW) out.push_back(st.blob(0));
    return out;
  }

  // The catalog file the library noted for a source, when it noted one.
  std::optional<std::string> notedCatalog(const std::string& source = "Lightroom") const {
    StoreConnection db(libraryFile.string(), SQLITE_OPEN_READONLY);
    auto st = db.prepare("SELECT catalog FROM sources WHERE name = ?1");
    st.bind(1, source);
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.text(0);
  }
};

std::vector<uint8_t> fixtureBytes(const std::string& relative) {
  return InputFile::read(fixture(relative), 64 << 20);
}

// The 30D's large embedded JPEG: a real preview of another size than the 20D's.
std::vector<uint8_t> large30DJpeg() {
  const fs::path raw = fixture("raw/canon-eos-30d_IMG_5952.CR2");
  const RawMeta meta = RawFile::readMeta(raw);
  return RawFile::jpegData(raw, *(meta.full ? meta.full : meta.preview));
}

}  // namespace

TEST(LightroomImport, NothingDevelopedIsAllSkippedAndTheSourceStillNoted) {
  ImportFolder f;
  f.write({plainRow(1, "IMG_0001"), plainRow(2, "IMG_0002"), plainRow(3, "IMG_0003")});
  const auto before = folderContents(f.dir);

  LightroomImport::Result expected;
  expected.skipped = 3;
  EXPECT_EQ(f.run(), expected);
  EXPECT_TRUE(f.rows().empty());
  EXPECT_EQ(f.notedCatalog(), f.file.string());
  EXPECT_EQ(folderContents(f.dir), before);
}

TEST(LightroomImport, LimitAndFilterSkipButTheWalkGoesOn) {
  ImportFolder f;
  std::vector<LrRow> rows;
  rows.push_back(developedRow(1, "IMG_0001"));
  rows.back().folder = "Boda Núñez/";
  LrRow video = developedRow(2, "MVI_0002");
  video.extension = "MOV";
  video.fileFormat = "VIDEO";
  rows.push_back(video);
  rows.push_back(plainRow(3, "IMG_0003"));
  rows.push_back(developedRow(4, "IMG_0004"));
  rows.back().folder = "boda NÚÑEZ extra/";
  rows.push_back(developedRow(5, "IMG_0005", kWithLocal));
  rows.push_back(developedRow(6, "Boda_0006"));
  rows.push_back(developedRow(7, "IMG_0007"));
  f.write(rows);

  struct Case {
    std::string filter;
    int64_t max;
    std::vector<std::string> names;
    int64_t skipped;
    int64_t locals;
  };
  const Case cases[] = {
      {"",
       INT64_MAX,
       {"IMG_0001.CR2", "IMG_0004.CR2", "IMG_0005.CR2", "Boda_0006.CR2", "IMG_0007.CR2"},
       2,
       1},
      {"", 0, {}, 7, 0},
      // The fourth developed image onwards is passed over, the walk still counts them.
      {"", 3, {"IMG_0001.CR2", "IMG_0004.CR2", "IMG_0005.CR2"}, 4, 1},
      // Part of the folder, in another case and with accents folded.
      {"BODA núñez", INT64_MAX, {"IMG_0001.CR2", "IMG_0004.CR2"}, 5, 0},
      {"boda", INT64_MAX, {"IMG_0001.CR2", "IMG_0004.CR2", "Boda_0006.CR2"}, 4, 0},
      {"boda", 1, {"IMG_0001.CR2"}, 6, 0},
      {"/FOTOS/2024/img_0007.cr2", INT64_MAX, {"IMG_0007.CR2"}, 6, 0},
      {"nada de esto", INT64_MAX, {}, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter + " max " + std::to_string(c.max));
    f.library->deleteSource("Lightroom");
    const auto result = f.run(c.filter, c.max);
    EXPECT_EQ(result.imported, static_cast<int64_t>(c.names.size()));
    EXPECT_EQ(result.skipped, c.skipped);
    EXPECT_EQ(result.locals, c.locals);
    EXPECT_EQ(result.parseFail, 0);
    EXPECT_EQ(f.names(), c.names);
  }
}

TEST(LightroomImport, ParseFailuresAreCountedWithTheFirstFiveNames) {
  ImportFolder f;
  std::vector<LrRow> rows;
  for (int64_t i = 1; i <= 9; ++i) {
    const bool good = i == 3 || i == 9;
    rows.push_back(developedRow(i, "IMG_000" + std::to_string(i),
                                good ? kDeveloped : "s = { Exposure2012 = , }"));
  }
  f.write(rows);

  const auto result = f.run();
  EXPECT_EQ(result.imported, 2);
  EXPECT_EQ(result.parseFail, 7);
  EXPECT_EQ(result.failed, (std::vector<std::string>{"IMG_0001.CR2", "IMG_0002.CR2", "IMG_0004.CR2",
                                                     "IMG_0005.CR2", "IMG_0006.CR2"}));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"IMG_0003.CR2", "IMG_0009.CR2"}));
}

TEST(LightroomImport, ProgressEveryFiveHundredWrittenAndTheStopFlag) {
  ImportFolder f;
  std::vector<LrRow> rows;
  int64_t id = 1;
  for (int i = 0; i < 1050; ++i) {
    rows.push_back(developedRow(id++, "IMG_" + std::to_string(i)));
    // Skipped and failed rows between them move nothing.
    if (i % 100 == 0) rows.push_back(plainRow(id++, "OTRA_" + std::to_string(i)));
    if (i % 250 == 0) rows.push_back(developedRow(id++, "MAL_" + std::to_string(i), "s = {"));
  }
  f.write(rows);

  std::vector<int64_t> told;
  const auto all = f.run("", INT64_MAX, false, [&](int64_t n) { told.push_back(n); });
  EXPECT_EQ(all.imported, 1050);
  EXPECT_EQ(all.skipped, 11);
  EXPECT_EQ(all.parseFail, 5);
  EXPECT_EQ(told, (std::vector<int64_t>{500, 1000}));

  // Stopped when told of the 500th: no image after it is written, even those whose prints
  // were already being made; what was written stays and the source is noted.
  for (const bool withPrint : {false, true}) {
    SCOPED_TRACE(withPrint ? "with prints" : "without prints");
    f.library->deleteSource("Lightroom");
    std::atomic<bool> stop{false};
    told.clear();
    const auto stopped = f.run(
        "", INT64_MAX, withPrint,
        [&](int64_t n) {
          told.push_back(n);
          stop = true;
        },
        &stop);
    EXPECT_EQ(stopped.imported, 500);
    EXPECT_EQ(told, (std::vector<int64_t>{500}));
    EXPECT_EQ(f.rows().size(), 500u);
    EXPECT_EQ(f.notedCatalog(), f.file.string());
  }
}

// A stop that reaches SQLite inside a step (the first row lies behind thousands that join
// nothing) ends the import as any stop does: no error, nothing written, the source noted.
TEST(LightroomImport, AStopInsideSQLiteEndsTheImportAsAStop) {
  ImportFolder f;
  f.write({developedRow(1000000, "ULTIMA")});
  {
    StoreConnection db(f.file.string(), SQLITE_OPEN_READWRITE);
    db.exec(
        "with recursive n(x) as (select 1 union all select x + 1 from n where x < 5000) "
        "insert into Adobe_images(id_local, id_global, rootFile) "
        "select x, 'NADA-' || x, -x from n");
  }
  for (const bool withPrint : {false, true}) {
    SCOPED_TRACE(withPrint ? "with prints" : "without prints");
    const std::atomic<bool> stop{true};
    LightroomImport::Result stopped;
    ASSERT_NO_THROW(stopped = f.run("", INT64_MAX, withPrint, {}, &stop));
    EXPECT_EQ(stopped, LightroomImport::Result{});
    EXPECT_EQ(f.notedCatalog(), f.file.string());
  }
  EXPECT_EQ(f.run().imported, 1);
}

// Writes reach the library's file in batches of 5000: another connection sees none of the
// first 5000 until the 5000th is written, then exactly those.
TEST(LightroomImport, WritesAreCommittedEveryFiveThousand) {
  ImportFolder f;
  std::vector<LrRow> rows;
  for (int64_t id = 1; id <= 5500; ++id)
    rows.push_back(developedRow(id, "IMG_" + std::to_string(id)));
  f.write(rows);

  std::vector<std::pair<int64_t, int64_t>> seen;  // (written, committed)
  const auto result = f.run("", INT64_MAX, false, [&](int64_t n) {
    StoreConnection db(f.libraryFile.string(), SQLITE_OPEN_READONLY);
    auto st = db.prepare("SELECT count(*) FROM refs");
    st.step();
    if (n == 500 || n == 5000 || n == 5500) seen.emplace_back(n, st.int64(0));
  });
  EXPECT_EQ(result.imported, 5500);
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{500, 0}, {5000, 0}, {5500, 5000}}));
  EXPECT_EQ(f.rows().size(), 5500u);
}

// The library's own file refuses the seventh row through a trigger made by another connection.
TEST(LightroomImport, AWriteErrorOnTheSeventhKeepsTheFirstSixAndIsThrown) {
  for (const bool withPrint : {false, true}) {
    SCOPED_TRACE(withPrint ? "with prints" : "without prints");
    ImportFolder f;
    std::vector<LrRow> rows;
    for (int64_t i = 1; i <= 10; ++i) rows.push_back(developedRow(i, "IMG_" + std::to_string(i)));
    f.write(rows);
    {
      StoreConnection db(f.libraryFile.string(), SQLITE_OPEN_READWRITE);
      db.exec(
          "CREATE TRIGGER lleno BEFORE INSERT ON refs WHEN (SELECT count(*) FROM refs) >= 6 "
          "BEGIN SELECT RAISE(ABORT, 'lleno'); END");
    }
    std::vector<int64_t> told;
    try {
      f.run("", INT64_MAX, withPrint, [&](int64_t n) { told.push_back(n); });
      ADD_FAILURE() << "the run did not throw";
    } catch (const CatalogError& e) {
      EXPECT_NE(e.message().find("lleno"), std::string::npos) << e.message();
    }
    EXPECT_EQ(f.names(), (std::vector<std::string>{"IMG_1.CR2", "IMG_2.CR2", "IMG_3.CR2",
                                                   "IMG_4.CR2", "IMG_5.CR2", "IMG_6.CR2"}));
    EXPECT_EQ(f.notedCatalog(), f.file.string());
  }
}

// A catalog torn in the middle: what was walked before the failing step is written and kept,
// the source noted, and the walk's error reaches the caller.
TEST(LightroomImport, AWalkCutShortKeepsWhatItWroteAndIsThrown) {
  ImportFolder f;
  {
    // Long image rows fill most pages of the file, so the page torn below is one of theirs and
    // the walk fails when it reaches it, not before its first row.
    LrCatalogBuilder b(f.file);
    for (int64_t i = 1; i <= 400; ++i) {
      LrRow row = developedRow(i, "IMG_" + std::to_string(i));
      row.copyName = std::string(1500, 'c');
      b.add(row);
    }
  }
  {
    std::fstream io(f.file, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = fs::file_size(f.file);
    io.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    const std::string junk(4096, '\xEE');
    io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  int64_t walked = 0;
  try {
    LightroomCatalog(f.file).images([&](const LightroomImage&) { ++walked; });
  } catch (const CatalogError&) {
  }
  ASSERT_GT(walked, 0);
  ASSERT_LT(walked, 400);

  for (const bool withPrint : {false, true}) {
    SCOPED_TRACE(withPrint ? "with prints" : "without prints");
    f.library->deleteSource("Lightroom");
    EXPECT_THROW(f.run("", INT64_MAX, withPrint), CatalogError);
    EXPECT_EQ(f.rows().size(), static_cast<size_t>(walked));
    EXPECT_EQ(f.notedCatalog(), f.file.string());
  }
}

// A catalog whose develop texts hold the largest finite numbers: every reference is stored
// within its settings' ranges and counted, and five of them blend into an edit a photo takes.
TEST(LightroomImport, SettingsBeyondTheirRangeAreStoredWithinAndCounted) {
  ZUN_REQUIRE_FIXTURES();
  ImportFolder f;
  linkFixture("hostile/lightroom_sliders-1e308.lrcat", f.file);
  const auto result = f.run();
  ASSERT_GT(result.imported, 5);
  EXPECT_EQ(result.outOfRange, result.imported);
  EXPECT_EQ(result.parseFail, 0);

  const auto rows = f.rows();
  ASSERT_EQ(rows.size(), static_cast<size_t>(result.imported));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.edit.exposure, 5);
    EXPECT_EQ(row.edit.contrast, 100);
    EXPECT_EQ(EditRanges::fault(row.edit), std::nullopt);
    EXPECT_EQ(row.lookAmount, 2);
  }
  std::vector<ReferenceLibrary::Neighbour> five;
  for (size_t i = 0; i < 5; ++i) five.push_back({rows[i], float(i)});
  const auto blend = ReferenceLibrary::suggest(five, {});
  ASSERT_TRUE(blend);
  EXPECT_EQ(EditRanges::fault(blend->edit), std::nullopt);
  EXPECT_NO_THROW(toJson(blend->edit));
}

TEST(LightroomImport, WithoutPrintsNothingIsLookedAtAndNoRowHasAPrint) {
  ZUN_REQUIRE_FIXTURES();
  ImportFolder f;
  LrRow row = developedRow(1, "IMG_5952");
  linkFixture("raw/canon-eos-30d_IMG_5952.CR2", f.tmp / "IMG_5952.CR2");
  row.root = f.tmp.path().string() + "/";
  row.folder = "";
  f.write({row});
  writePreviewsIndex(f.previews, {{"1", importUuid(1), "ab"}});
  writePreviewFile(f.previews, importUuid(1), importUuid(1) + "-ab.lrprev",
                   lrprevContainer({fixtureBytes("jpeg/canon-eos-20d_downscaled.jpg")}));
  writeSmartPreview(f.smart, importUuid(1), 64);
  const auto before = folderContents(f.dir);

  const auto result = f.run();
  EXPECT_EQ(result.imported, 1);
  EXPECT_EQ(result.prints + result.fromPreview + result.fromSmart + result.fromRaw, 0);
  ASSERT_EQ(f.rows().size(), 1u);
  EXPECT_FALSE(f.rows()[0].hasPrint);
  EXPECT_EQ(folderContents(f.dir), before);
}

// Each image finds its picture where the first step that yields one leads.
TEST(LightroomImport, APictureFallsThroughPreviewSmartPreviewAndTheOwnFile) {
  ZUN_REQUIRE_FIXTURES();
  ImportFolder f;
  const fs::path photos = f.tmp / "Fotos con espacios";
  fs::create_directories(photos);
  linkFixture("raw/canon-eos-30d_IMG_5952.CR2", photos / "IMG_5952.CR2");
  linkFixture("jpeg/canon-eos-20d_downscaled.jpg", photos / "IMG_20D.jpg");
  ASSERT_EQ(mkfifo((photos / "TUBO.CR2").c_str(), 0600), 0);
  fs::create_directories(photos / "CARPETA.CR2");
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 1, 2, 3, 0xFF, 0xD9};

  struct Case {
    std::string name;     // the file under `photos`
    std::string preview;  // "jpeg", "junk" or none
    std::string smart;  // its Smart Preview: "built" (ours, no JPEG inside), "lossy" (Camera Raw's)
    std::string expected;  // the thumbnail's label, "" for none
  };
  const std::vector<Case> cases = {
      {"IMG_5952.CR2", "jpeg", "built", "preview"},
      {"IMG_5952.CR2", "junk", "built", "smart"},
      {"FALTA.CR2", "", "lossy", "smart"},
      {"IMG_5952.CR2", "junk", "", "raw"},
      {"IMG_20D.jpg", "", "", "raw"},
      {"FALTA.CR2", "", "", ""},
      {"TUBO.CR2", "junk", "", ""},
      {"CARPETA.CR2", "", "", ""},
  };
  std::vector<LrRow> rows;
  std::vector<LrCacheEntry> index;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const int64_t id = static_cast<int64_t>(i) + 1;
    const fs::path file = photos / c.name;
    LrRow row = developedRow(id, file.stem().string());
    row.root = photos.string() + "/";
    row.folder = "";
    row.extension = file.extension().string().substr(1);
    rows.push_back(row);
    if (!c.preview.empty()) {
      index.push_back({std::to_string(id), row.uuid, "d0"});
      writePreviewFile(f.previews, row.uuid, row.uuid + "-d0.lrprev",
                       lrprevContainer({c.preview == "jpeg" ? large30DJpeg() : junk}));
    }
    if (c.smart == "built") writeSmartPreview(f.smart, row.uuid, 64);
    if (c.smart == "lossy") {
      const fs::path place = f.smart / row.uuid.substr(0, 1) / row.uuid.substr(0, 4);
      fs::create_directories(place);
      linkFixture("raw/canon-eos-6d_acr-lossy-linear.dng", place / (row.uuid + ".dng"));
    }
  }
  // An id that would make the preview's path the catalog's own folder, where a preview lies.
  LrRow hostile = developedRow(99, "HOSTIL");
  hostile.uuid = "..";
  hostile.root = photos.string() + "/";
  hostile.folder = "";
  rows.push_back(hostile);
  index.push_back({"99", hostile.uuid, std::nullopt});
  writeFile(f.dir / "...lrprev",
            lrprevContainer({fixtureBytes("jpeg/canon-eos-20d_downscaled.jpg")}));
  f.write(rows);
  writePreviewsIndex(f.previews, index);
  const auto before = folderContents(f.dir);

  {
    const LightroomCatalog catalog(f.file);
    const auto previews = LightroomPreviews::open(f.previews);
    ASSERT_TRUE(previews);
    size_t i = 0;
    catalog.images([&](const LightroomImage& image) {
      const std::string expected = i < cases.size() ? cases[i].expected : "";
      SCOPED_TRACE(image.path);
      const auto thumb = LightroomImport::thumbnail(image, previews.get(), f.smart);
      EXPECT_EQ(thumb ? thumb->label : "", expected);
      if (thumb) {
        EXPECT_LE(std::max(thumb->image.width, thumb->image.height),
                  LightroomImport::kThumbnailSide);
        EXPECT_GT(std::min(thumb->image.width, thumb->image.height), 8);
      }
      ++i;
    });
    EXPECT_EQ(i, cases.size() + 1);
  }

  const auto result = f.run("", INT64_MAX, true);
  EXPECT_EQ(result.imported, static_cast<int64_t>(cases.size()) + 1);
  EXPECT_EQ(result.fromPreview, 1);
  EXPECT_EQ(result.fromSmart, 2);
  EXPECT_EQ(result.fromRaw, 2);
  EXPECT_EQ(result.prints, 5);
  std::vector<bool> printed;
  for (const auto& r : f.rows()) printed.push_back(r.hasPrint);
  EXPECT_EQ(printed, (std::vector<bool>{true, true, true, true, true, false, false, false, false}));
  EXPECT_EQ(folderContents(f.dir), before);
}

// The originals a catalog names may be of any size, and a print worker (or a proposal) must not
// read one into memory whole: a rendered file beyond what is decoded, and a camera file whose
// embedded JPEG claims more than a camera writes, are refused unread (the files here are sparse,
// gigabytes of nothing), with the reason in Spanish.
TEST(LightroomImport, OriginalsBeyondWhatIsReadAreRefusedUnread) {
  TempDir dir;
  const fs::path rendered = dir / "PANORAMA.jpg";
  writeFile(rendered, encodeJpeg(quadrants(64, 32)));
  fs::resize_file(rendered, uint64_t(4) << 30);

  const fs::path camera = dir / "IMG_0001.CR2";
  TiffBuilder b;
  const auto ifd0 = b.addIfd();
  b.ascii(ifd0, 271, "Canon");
  std::vector<uint8_t> strip(64, 0x55);
  strip[0] = 0xFF;
  strip[1] = 0xD8;
  const auto jpeg = b.blob(strip);
  b.blobPointer(ifd0, 273, jpeg);
  const uint32_t claimed = uint32_t(3) << 30;
  b.longs(ifd0, 279, {claimed});
  writeFile(camera, b.build());
  fs::resize_file(camera, uint64_t(b.blobOffset(jpeg)) + claimed);

  for (const fs::path& file : {rendered, camera}) {
    SCOPED_TRACE(file.filename());
    EXPECT_FALSE(LightroomImport::embeddedPicture(file));
    EXPECT_FALSE(LightroomImport::picture(file));
    try {
      LightroomImport::readEmbeddedPicture(file);
      ADD_FAILURE() << "read";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(ErrorText::describe(e), "«" + file.string() + "»: es demasiado grande");
    }
  }
}

// A rendered original is decoded by our readers whatever its kind, and turned by its own record.
TEST(LightroomImport, ARenderedOriginalIsItsOwnPicture) {
  ZUN_REQUIRE_FIXTURES();
  TempDir dir;
  linkFixture("heif/iphone-xr_IMG_3578.heic", dir / "IMG_3578.heic");
  linkFixture("jpeg/canon-eos-20d_downscaled.jpg", dir / "IMG_20D.jpg");
  for (const char* name : {"IMG_3578.heic", "IMG_20D.jpg"}) {
    SCOPED_TRACE(name);
    const auto picture = LightroomImport::readEmbeddedPicture(dir / name, 32);
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::max(picture->width, picture->height), 32);
  }
}

TEST(LightroomImport, AReimportWithoutPrintsKeepsIdsAndPrints) {
  ZUN_REQUIRE_FIXTURES();
  ImportFolder f;
  linkFixture("jpeg/canon-eos-20d_downscaled.jpg", f.tmp / "IMG_20D.jpg");
  LrRow photo = developedRow(1, "IMG_20D");
  photo.root = f.tmp.path().string() + "/";
  photo.folder = "";
  photo.extension = "jpg";
  f.write({photo, developedRow(2, "FALTA"), developedRow(3, "OTRA", kWithLocal)});

  const auto first = f.run("", INT64_MAX, true);
  EXPECT_EQ(first.prints, 1);
  const auto before = f.rows();
  ASSERT_EQ(before.size(), 3u);
  const auto storedBefore = f.storedPrints();

  const auto second = f.run("", INT64_MAX, false);
  EXPECT_EQ(second.imported, 3);
  EXPECT_EQ(second.prints, 0);
  EXPECT_EQ(second.locals, 1);
  const auto after = f.rows();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].uuid, before[i].uuid);
    EXPECT_EQ(after[i].hasPrint, before[i].hasPrint);
  }
  EXPECT_EQ(f.storedPrints(), storedBefore);
  EXPECT_EQ(f.library->sources(),
            (std::vector<ReferenceLibrary::Source>{{"Lightroom", 3, 1, f.file.string()}}));
}

TEST(LightroomImport, TakesTheRowHeldInTheWalAndLeavesTheFolderAsItWas) {
  ImportFolder f;
  const fs::path original = f.tmp / "original.lrcat";
  {
    LrCatalogBuilder b(original);
    b.add(developedRow(1, "IMG_0001"));
    b.add(plainRow(2, "IMG_0002"));
    b.copyWithWal(developedRow(3, "IMG_NUEVA"), f.file);
  }
  ASSERT_TRUE(fs::exists(f.file.string() + "-wal"));
  const auto before = folderContents(f.dir);

  const auto result = f.run();
  EXPECT_EQ(result.imported, 2);
  EXPECT_EQ(result.skipped, 1);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"IMG_0001.CR2", "IMG_NUEVA.CR2"}));
  EXPECT_EQ(folderContents(f.dir), before);
}

// Prints made on several workers still reach the library, and the counters, in the catalog's
// order, each with the print a lone thread makes of the same picture.
TEST(LightroomImport, PrintsMadeOnWorkersKeepTheCatalogOrder) {
  ZUN_REQUIRE_FIXTURES();
  ImportFolder f;
  const std::vector<uint8_t> jpegs[] = {fixtureBytes("jpeg/canon-eos-20d_downscaled.jpg"),
                                        large30DJpeg()};
  std::vector<LrRow> rows;
  std::vector<LrCacheEntry> index;
  for (int64_t id = 1; id <= 60; ++id) {
    rows.push_back(id % 7 == 0 ? plainRow(id, "IMG_" + std::to_string(id))
                               : developedRow(id, "IMG_" + std::to_string(id)));
    // Every third image has no preview; the others alternate a small and a large one.
    if (id % 3 == 0) continue;
    const std::string uuid = importUuid(id);
    index.push_back({std::to_string(id), uuid, "d0"});
    writePreviewFile(f.previews, uuid, uuid + "-d0.lrprev", lrprevContainer({jpegs[id % 2]}));
  }
  f.write(rows);
  writePreviewsIndex(f.previews, index);

  std::vector<std::optional<std::vector<float>>> expected;
  std::vector<std::string> names;
  {
    const LightroomCatalog catalog(f.file);
    const auto previews = LightroomPreviews::open(f.previews);
    catalog.images([&](const LightroomImage& image) {
      if (!image.hasAdjustments) return;
      names.push_back(image.name);
      const auto thumb = LightroomImport::thumbnail(image, previews.get(), std::nullopt);
      expected.push_back(thumb ? Analyzer::featurePrint(thumb->image) : std::nullopt);
    });
  }

  const auto result = f.run("", INT64_MAX, true);
  EXPECT_EQ(result.imported, static_cast<int64_t>(names.size()));
  EXPECT_EQ(result.fromPreview, result.prints);
  EXPECT_EQ(f.names(), names);
  // Each row holds the print a lone thread makes of its own picture.
  const auto stored = f.storedPrints();
  ASSERT_EQ(stored.size(), expected.size());
  int64_t printed = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(names[i]);
    if (!expected[i]) {
      EXPECT_TRUE(stored[i].empty());
      continue;
    }
    ++printed;
    std::vector<uint8_t> bytes(expected[i]->size() * sizeof(float));
    std::memcpy(bytes.data(), expected[i]->data(), bytes.size());
    EXPECT_EQ(stored[i], bytes);
  }
  EXPECT_EQ(result.prints, printed);
}

// An imported develop text past what one edit may hold is written trimmed, and the result
// counts the edits trimmed and what they lost.
TEST(LightroomImport, EditsPastTheBoundAreWrittenTrimmedAndCounted) {
  std::string many = "s = { MaskGroupBasedCorrections = {";
  for (size_t i = 0; i < EditLimits::kLayers + 30; ++i) {
    many += " { LocalExposure2012 = 0.5, CorrectionMasks = { { What = \"Mask/Gradient\" } } },";
  }
  many += " } }";
  ImportFolder f;
  f.write({developedRow(1, "IMG_0001", kWithLocal), developedRow(2, "IMG_0002", many),
           developedRow(3, "IMG_0003", many)});

  const auto result = f.run();
  EXPECT_EQ(result.imported, 3);
  EXPECT_EQ(result.trimmed, 2);
  EXPECT_EQ(result.dropped.layers, 60);
  EXPECT_EQ(result.dropped, (EditLimits::Dropped{.layers = 60}));
  const auto rows = f.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].edit.layers.size(), 1u);
  EXPECT_EQ(rows[1].edit.layers.size(), EditLimits::kLayers);
  EXPECT_FALSE(rows[1].dropped.any());  // stored within the bound
  EXPECT_EQ(rows[1].locals, int64_t(EditLimits::kLayers + 30));
}
