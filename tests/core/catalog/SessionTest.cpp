#include "catalog/Session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "HangGuard.h"
#include "LockProbe.h"
#include "StoreConnection.h"
#include "StoreStates.h"
#include "TestDisks.h"
#include "TreeState.h"
#include "catalog/XMPSidecar.h"
#include "raw/LensResolver.h"
#include "raw/RawFile.h"
#include "support/ErrorText.h"
#include "support/Fixtures.h"
#include "support/Fmt.h"
#include "support/Sqlite.h"
#include "support/TestPhotos.h"

using namespace ZunCore;
using namespace zuntest;
namespace fs = std::filesystem;

namespace {

using Cr2 = TestCr2;

std::vector<uint8_t> smallJpeg() {
  return encodeJpeg(quadrants(8, 8));
}

// A sidecar as Lightroom writes it, in attribute form; absent parts are left out.
void writeSidecar(const fs::path& file, std::optional<std::string> rating,
                  std::optional<std::string> label, const std::vector<std::string>& keywords) {
  std::string x =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
  if (rating) x += " xmp:Rating=\"" + *rating + "\"";
  if (label) x += " xmp:Label=\"" + *label + "\"";
  x += ">";
  if (!keywords.empty()) {
    x += "<dc:subject><rdf:Bag>";
    for (const std::string& k : keywords) x += "<rdf:li>" + k + "</rdf:li>";
    x += "</rdf:Bag></dc:subject>";
  }
  x += "</rdf:Description></rdf:RDF></x:xmpmeta>";
  writeFile(file, std::vector<uint8_t>(x.begin(), x.end()));
}

void setMtime(const fs::path& file, int64_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

std::vector<fs::path> paths(const fs::path& dir, std::initializer_list<const char*> names) {
  std::vector<fs::path> out;
  for (const char* n : names) out.push_back(dir / n);
  return out;
}

// Progress reports gathered from the worker threads.
struct Reports {
  std::mutex lock;
  std::vector<std::pair<int64_t, int64_t>> seen;
  Session::Progress callback() {
    return [this](const Session::ImportProgress& p) {
      std::lock_guard guard(lock);
      seen.emplace_back(p.done, p.total);
    };
  }
  std::vector<std::pair<int64_t, int64_t>> sorted() {
    std::lock_guard guard(lock);
    auto s = seen;
    std::sort(s.begin(), s.end());
    return s;
  }
};

// The one value of a query on the session's catalog file, through a connection of our own.
std::string query(const Session& session, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "<none>";
  if (openStore(session.catalog()->url(), &db, SQLITE_OPEN_READONLY) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : folder_(dir_ / "shoot") { fs::create_directory(folder_); }

  std::vector<std::string> storedNames(Session& s) {
    std::vector<std::string> out;
    for (const CatalogImage& image : s.catalog()->all()) {
      out.push_back(fs::relative(image.path, folder_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  const CatalogImage* find(const std::vector<CatalogImage>& all, const std::string& relative) {
    for (const CatalogImage& image : all) {
      if (image.path == (folder_ / relative).string()) return &image;
    }
    return nullptr;
  }

  ScopedTimeZone utc_{"UTC"};
  TempDir dir_;
  fs::path folder_;
};

// Restores a folder's permissions whatever the test's outcome.
struct Unreadable {
  fs::path folder;
  explicit Unreadable(fs::path f) : folder(std::move(f)) {
    fs::permissions(folder, fs::perms::none);
  }
  ~Unreadable() { fs::permissions(folder, fs::perms::owner_all); }
};

// ---------------------------------------------------------------------------------------------
// Which files are photos

TEST(SessionPick, RawFilesShadowTheirRenderedTwinsAndPngsWithoutRawsOnly) {
  const fs::path d = "/s";
  struct Case {
    std::vector<fs::path> raws, rendered, expected;
  };
  const Case cases[] = {
      {paths(d, {"A.CR3"}), paths(d, {"A.JPG", "B.JPG"}), paths(d, {"A.CR3", "B.JPG"})},
      {{}, paths(d, {"x.png", "y.jpg"}), paths(d, {"x.png", "y.jpg"})},
      {paths(d, {"z.cr2"}), paths(d, {"x.png", "y.jpg"}), paths(d, {"z.cr2", "y.jpg"})},
      {paths(d, {"IMG_1.CR3"}), paths(d, {"img_1.jpg", "IMG_1.HEIC", "IMG_2.tif"}),
       paths(d, {"IMG_1.CR3", "IMG_2.tif"})},
      // Base names match across folders, and a RAW's own order is kept.
      {paths(d, {"b.dng", "a.Cr3"}), paths(d, {"sub/a.jpeg", "c.JPEG"}),
       paths(d, {"b.dng", "a.Cr3", "c.JPEG"})},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Session::pick(c.raws, c.rendered), c.expected);
  }
}

TEST(SessionPick, PhotoCountOfFileNames) {
  struct Case {
    std::vector<std::string> names;
    int64_t expected;
  };
  const Case cases[] = {
      {{"IMG_1.CR3", "IMG_1.DNG", "IMG_1.JPG", "IMG_2.JPG", "shot.png"}, 2},
      {{"x.png", "y.jpg"}, 2},
      {{"x.png", "y.jpg", "z.cr2"}, 2},
      {{"a.Cr3", "A.jpeg", "b.JPEG", "c.Png"}, 2},
      {{"notes.txt", "IMG_1.xmp", "Thumbs.db", "noext"}, 0},
      {{"a.heic", "b.HEIF", "c.tif", "d.TIFF", "e.png", "f.HIF"}, 6},
      {{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Session::photoCount(c.names), c.expected) << ::testing::PrintToString(c.names);
  }
}

TEST_F(SessionTest, ScanFindsPhotosBelowTheFolderInFinderOrder) {
  fs::create_directories(folder_ / "sub" / "deeper");
  fs::create_directories(folder_ / ".cache");
  for (const char* name :
       {"IMG_10.CR3", "IMG_9.CR3", "a.Cr3", "A.jpg", "b.JPEG", "c.png", "notes.txt", ".hidden.CR3",
        "sub/IMG_1.dng", "sub/deeper/x.tif", ".cache/y.CR3", "IMG_9.xmp"}) {
    writeFile(folder_ / name, {});
  }
  Session session(folder_);
  writeFile(folder_ / ".zunvera" / "inside.CR3", {});
  EXPECT_EQ(session.scanFiles(), paths(folder_, {"a.Cr3", "b.JPEG", "IMG_9.CR3", "IMG_10.CR3",
                                                 "sub/deeper/x.tif", "sub/IMG_1.dng"}));
  EXPECT_TRUE(session.catalog()->all().empty());  // scanning writes nothing
}

// ---------------------------------------------------------------------------------------------
// Import

TEST_F(SessionTest, FirstImportThenNothingThenEverythingWhenForced) {
  Cr2{}.write(folder_ / "IMG_1.CR2");
  writeFile(folder_ / "IMG_2.JPG", smallJpeg());
  fs::create_directory(folder_ / "sub");
  writeFile(folder_ / "sub" / "IMG_3.jpeg", smallJpeg());
  Session session(folder_);

  Reports first;
  EXPECT_EQ(session.importNew(false, first.callback()), 3);
  EXPECT_EQ(first.sorted(), (std::vector<std::pair<int64_t, int64_t>>{{3, 3}}));
  EXPECT_EQ(storedNames(session),
            (std::vector<std::string>{"IMG_1.CR2", "IMG_2.JPG", "sub/IMG_3.jpeg"}));
  const auto all = session.catalog()->all();
  const CatalogImage* raw = find(all, "IMG_1.CR2");
  ASSERT_TRUE(raw);
  const RawMeta meta = RawFile::readMeta(folder_ / "IMG_1.CR2");
  EXPECT_EQ(raw->meta, meta);
  EXPECT_EQ(raw->lens, LensResolver::name(meta));
  EXPECT_EQ(raw->fileSize, int64_t(fs::file_size(folder_ / "IMG_1.CR2")));
  EXPECT_EQ(raw->rating, 0);

  Reports second;
  EXPECT_EQ(session.importNew(false, second.callback()), 0);
  EXPECT_EQ(second.sorted(), (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_EQ(session.importNew(false), 0);  // no callback is fine too

  session.catalog()->setRating(raw->id, 4);
  Reports forced;
  EXPECT_EQ(session.importNew(true, forced.callback()), 3);
  EXPECT_EQ(forced.sorted(), (std::vector<std::pair<int64_t, int64_t>>{{3, 3}}));
  EXPECT_EQ(session.catalog()->all().size(), 3u);
  EXPECT_EQ(find(session.catalog()->all(), "IMG_1.CR2")->rating, 4);  // marks survive
}

// Rows an older metadata reader wrote (here: a lens name it could not read) are read again
// once, keeping their marks; a view reads its own again but leaves the record to the
// catalog's own folder, and a newer program's record is never lowered.
TEST_F(SessionTest, RowsOfAnOlderReaderAreReadAgainOnceKeepingTheirMarks) {
  fs::create_directory(folder_ / "sub");
  const fs::path file = folder_ / "sub" / "IMG_1.CR2";
  Cr2{}.write(file);
  const std::string lens = LensResolver::name(RawFile::readMeta(file));
  const std::string current = std::to_string(Session::metadataReader);
  fs::path catalog;
  {
    Session first(folder_);
    catalog = first.catalog()->url();
    ASSERT_EQ(first.importNew(false), 1);
    EXPECT_FALSE(first.lastImportReread());  // a new catalog holds nothing old
    EXPECT_EQ(query(first, "SELECT value FROM settings WHERE key='metadata_reader'"), current);
    first.catalog()->setRating(first.catalog()->all().at(0).id, 5);
  }
  const struct {
    std::optional<std::string> stored;  // the catalog's record; none: never recorded
    bool view;                          // opened at the subfolder
    bool reread;
    std::string after;
  } cases[] = {
      {std::nullopt, false, true, current}, {"1", false, true, current},
      {"basura", false, true, current},     {current, false, false, current},
      {"99", false, false, "99"},           {std::nullopt, true, true, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)") + (c.view ? " view" : ""));
    {
      StoreConnection db(catalog.string(), SQLITE_OPEN_READWRITE);
      db.exec(
          "UPDATE images SET lens='Manual 18-55 mm';"
          "DELETE FROM settings WHERE key='metadata_reader'");
      if (c.stored) {
        db.prepare("INSERT INTO settings(key, value) VALUES('metadata_reader', ?)")
            .bind(1, std::string_view(*c.stored))
            .run();
      }
    }
    Session session(c.view ? folder_ / "sub" : folder_);
    EXPECT_EQ(session.importNew(false), c.reread ? 1 : 0);
    EXPECT_EQ(session.lastImportReread(), c.reread);
    const CatalogImage image = session.catalog()->all().at(0);
    EXPECT_EQ(image.lens, c.reread ? lens : "Manual 18-55 mm");
    EXPECT_EQ(image.rating, 5);
    EXPECT_EQ(query(session, "SELECT value FROM settings WHERE key='metadata_reader'"), c.after);
    EXPECT_EQ(session.importNew(false), c.view ? 1 : 0);  // once, for the catalog's folder
  }
}

TEST_F(SessionTest, ChangedFileIsReadAgainAndKeepsItsMarks) {
  const fs::path file = folder_ / "IMG_1.CR2";
  Cr2{.model = "Canon EOS R6", .serial = "111"}.write(file);
  writeSidecar(folder_ / "IMG_1.xmp", "2", "Red", {"boda"});
  setMtime(file, 1710000000, 500000000);
  Session session(folder_);
  ASSERT_EQ(session.importNew(false), 1);
  const int64_t id = session.catalog()->all().at(0).id;
  session.catalog()->setRating(id, 5);
  session.catalog()->setPick(id, "pick");
  session.catalog()->setKeywords(id, {"misa"});

  // Unchanged time and size: left alone, even though the content differs.
  Cr2{.model = "Canon EOS R5", .serial = "222"}.write(file);
  setMtime(file, 1710000000, 500000000);
  EXPECT_EQ(session.importNew(false), 0);
  EXPECT_EQ(session.catalog()->all().at(0).meta.model, "Canon EOS R6");

  // A millisecond later is a change.
  writeSidecar(folder_ / "IMG_1.xmp", "1", "Blue", {"otra"});
  setMtime(file, 1710000000, 501000000);
  EXPECT_EQ(session.importNew(false), 1);
  const CatalogImage image = session.catalog()->all().at(0);
  EXPECT_EQ(image.id, id);
  EXPECT_EQ(image.meta.model, "Canon EOS R5");
  EXPECT_EQ(image.meta.bodySerial, "222");
  EXPECT_EQ(image.mtime, 1710000000.501);
  EXPECT_EQ(image.rating, 5);
  EXPECT_EQ(image.label, "Red");
  EXPECT_EQ(image.pick, "pick");
  EXPECT_EQ(image.keywords, std::vector<std::string>{"misa"});
}

TEST_F(SessionTest, NewPhotosTakeTheirMarksFromSidecarThenCamera) {
  struct Case {
    const char* name;
    std::optional<int> camera;
    bool sidecar;
    std::optional<std::string> rating, label;
    std::vector<std::string> keywords;
    int64_t expected;
  };
  const Case cases[] = {
      {"minus.CR2", 4, true, "-1", std::nullopt, {}, 0},  // rejected in Lightroom: no stars
      {"norating.CR2", 3, true, std::nullopt, "Green", {"a", "b c"}, 3},
      {"both.CR2", 2, true, "5", "Yellow", {}, 5},
      {"camera.CR2", 1, false, std::nullopt, std::nullopt, {}, 1},
      {"neither.CR2", std::nullopt, false, std::nullopt, std::nullopt, {}, 0},
      {"cameraminus.CR2", -1, false, std::nullopt, std::nullopt, {}, 0},
  };
  for (const Case& c : cases) {
    Cr2{.rating = c.camera}.write(folder_ / c.name);
    if (c.sidecar) {
      writeSidecar((folder_ / c.name).replace_extension("xmp"), c.rating, c.label, c.keywords);
    }
  }
  Session session(folder_);
  ASSERT_EQ(session.importNew(false), int64_t(std::size(cases)));
  const auto all = session.catalog()->all();
  for (const Case& c : cases) {
    const CatalogImage* image = find(all, c.name);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->rating, c.expected) << c.name;
    EXPECT_EQ(image->label, c.label) << c.name;
    EXPECT_EQ(image->keywords, c.keywords) << c.name;
    EXPECT_FALSE(image->pick) << c.name;  // a sidecar carries no pick
  }
}

TEST_F(SessionTest, FilesThatAreGoneOrShadowedLoseOnlyTheirImageRows) {
  writeFile(folder_ / "a.jpg", smallJpeg());
  writeFile(folder_ / "b.jpg", smallJpeg());
  writeFile(folder_ / "c.jpg", smallJpeg());
  Session session(folder_);
  ASSERT_EQ(session.importNew(false), 3);
  const std::string a = (folder_ / "a.jpg").string();
  auto catalog = session.catalog();
  catalog->saveEdit(a, Edit(), "Adobe Color");
  catalog->saveHistory(a, {HistoryEntry{"Importación", Edit(), "", 1}}, 0);
  catalog->saveAnalysis(a, PhotoAnalysis{});
  catalog->saveFaces(a, {Catalog::NewFace{{0, 0, 1, 1}, 1, 1, 1, {}}});

  fs::remove(folder_ / "a.jpg");
  Cr2{}.write(folder_ / "C.CR2");  // shadows c.jpg
  Reports reports;
  EXPECT_EQ(session.importNew(false, reports.callback()), 1);
  EXPECT_EQ(reports.sorted(), (std::vector<std::pair<int64_t, int64_t>>{{1, 1}}));
  EXPECT_EQ(storedNames(session), (std::vector<std::string>{"C.CR2", "b.jpg"}));
  EXPECT_TRUE(catalog->edit(a));
  EXPECT_TRUE(catalog->history(a));
  EXPECT_EQ(catalog->allAnalysis().count(a), 1u);
  EXPECT_EQ(catalog->allFaces().size(), 1u);
  EXPECT_EQ(catalog->facesDone().count(a), 1u);
}

TEST_F(SessionTest, ProgressComesEveryTwentyFiveFilesAndAtTheEnd) {
  for (int i = 0; i < 60; ++i) {
    Cr2{.serial = "111"}.write(folder_ / ("IMG_" + std::to_string(i) + ".CR2"));
  }
  Session session(folder_);
  Reports reports;
  EXPECT_EQ(session.importNew(false, reports.callback()), 60);
  EXPECT_EQ(reports.sorted(),
            (std::vector<std::pair<int64_t, int64_t>>{{25, 60}, {50, 60}, {60, 60}}));
  EXPECT_EQ(session.catalog()->all().size(), 60u);
  EXPECT_EQ(session.catalog()->cameraOffsets(), (std::map<std::string, double>{{"111", 0}}));
}

// A photo file that does not read is not imported and is not counted as imported, however
// many files the run had; it is named, with why, for the status to tell.
TEST_F(SessionTest, UnreadableFilesAreNotImportedAndAreNamed) {
  struct Case {
    int good;
    int bad;
  };
  for (const Case c : {Case{2, 1}, Case{0, 1}, Case{0, 3}}) {
    SCOPED_TRACE(testing::Message() << c.good << " good, " << c.bad << " bad");
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    std::vector<std::pair<fs::path, std::string>> bad;
    for (int i = 0; i < c.good; ++i) Cr2{}.write(folder_ / ("IMG_" + std::to_string(i) + ".CR2"));
    for (int i = 0; i < c.bad; ++i) {
      const fs::path file = folder_ / ("bad_" + std::to_string(i) + ".CR2");
      writeFile(file, {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
      bad.emplace_back(file, ErrorText::describe(RawFileError::unsupported(file)));
    }
    Session session(folder_);
    int64_t count = -1;
    EXPECT_NO_THROW(count = session.importNew(false));
    EXPECT_EQ(count, c.good);
    EXPECT_EQ(session.catalog()->all().size(), size_t(c.good));
    EXPECT_EQ(session.lastImportUnread().photos, bad);
    EXPECT_TRUE(session.lastImportUnread().sidecars.empty());

    // They have no row, so every later import tries them again, and names them again.
    Reports reports;
    EXPECT_EQ(session.importNew(false, reports.callback()), 0);
    EXPECT_EQ(reports.sorted().back(), (std::pair<int64_t, int64_t>{c.bad, c.bad}));
    EXPECT_EQ(session.lastImportUnread().photos, bad);
    EXPECT_EQ(session.catalog()->all().size(), size_t(c.good));
  }
}

// A sidecar that is there but does not read is not a missing one, nor a reason to leave its
// photo out: the photo comes in with the camera's rating alone, the sidecar is named, and no
// later write of marks replaces it (its own marks would be lost).
TEST_F(SessionTest, PhotosWhoseSidecarsDoNotReadComeInWithoutTheirMarks) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // the sidecar, at the path given
    std::string reason;
  };
  const auto tooLarge = [](const fs::path& p) {
    writeSidecar(p, "5", "Red", {"boda"});
    fs::resize_file(p, (16u << 20) + 1);  // sparse: costs no disk
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "no es un archivo común"},
      {"over 16 MiB", tooLarge, "es demasiado grande"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "no es un archivo común"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Cr2{.rating = 2}.write(folder_ / ("IMG_" + std::to_string(i) + ".CR2"));
    cases[i].make(folder_ / ("IMG_" + std::to_string(i) + ".xmp"));
  }
  // Beside them, a photo whose sidecar reads gives its marks as ever.
  Cr2{.rating = 2}.write(folder_ / "ok.CR2");
  writeSidecar(folder_ / "ok.xmp", "4", "Blue", {"k"});

  const auto sidecar = [&](size_t i) { return folder_ / ("IMG_" + std::to_string(i) + ".xmp"); };
  const auto state = [&](size_t i) {
    const fs::path p = sidecar(i);
    const auto type = fs::symlink_status(p).type();
    return std::pair(type, type == fs::file_type::regular ? fs::file_size(p) : 0);
  };
  std::vector<std::pair<fs::file_type, uintmax_t>> before;
  for (size_t i = 0; i < cases.size(); ++i) before.push_back(state(i));

  Session session(folder_);
  EXPECT_EQ(session.importNew(false), int64_t(cases.size() + 1));
  EXPECT_TRUE(session.lastImportUnread().photos.empty());
  const auto& unread = session.lastImportUnread().sidecars;
  ASSERT_EQ(unread.size(), cases.size());
  const auto all = session.catalog()->all();
  ASSERT_EQ(all.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(unread[i].first, sidecar(i));
    EXPECT_EQ(unread[i].second, "«" + sidecar(i).string() + "»: " + cases[i].reason);
    const CatalogImage* image = find(all, "IMG_" + std::to_string(i) + ".CR2");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rating, 2);
    EXPECT_FALSE(image->label);
    EXPECT_TRUE(image->keywords.empty());

    // Marks given later reach the catalog; the sidecar refuses them and stays as it was.
    XMPSidecar marks;
    marks.rating = 1;
    marks.label = "Green";
    EXPECT_THROW(marks.write(image->url()), fs::filesystem_error);
    EXPECT_EQ(state(i), before[i]);
  }
  const CatalogImage* ok = find(all, "ok.CR2");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->rating, 4);
  EXPECT_EQ(ok->label, "Blue");

  // A forced read names them again and still leaves them alone.
  EXPECT_EQ(session.importNew(true), int64_t(cases.size() + 1));
  EXPECT_EQ(session.lastImportUnread().sidecars, unread);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(state(i), before[i]) << cases[i].name;
}

TEST_F(SessionTest, FileWithoutAttributesIsPassedOverAndKeepsItsRow) {
  writeFile(folder_ / "a.jpg", smallJpeg());
  writeFile(folder_ / "b.jpg", smallJpeg());
  Session session(folder_);
  ASSERT_EQ(session.importNew(false), 2);
  session.catalog()->setRating(find(session.catalog()->all(), "a.jpg")->id, 3);
  // Still listed by name, but nothing can be read about it.
  fs::remove(folder_ / "a.jpg");
  fs::create_symlink(folder_ / "gone.jpg", folder_ / "a.jpg");
  EXPECT_EQ(session.importNew(true), 1);
  ASSERT_TRUE(find(session.catalog()->all(), "a.jpg"));
  EXPECT_EQ(find(session.catalog()->all(), "a.jpg")->rating, 3);
}

TEST_F(SessionTest, CameraIsRegisteredOnceAndItsOffsetNeverOverwritten) {
  Cr2{.model = "Canon EOS R6", .serial = "111"}.write(folder_ / "a.CR2");
  writeFile(folder_ / "phone.jpg", smallJpeg());  // no serial: no camera
  {
    Session session(folder_);
    ASSERT_EQ(session.importNew(false), 2);
    EXPECT_EQ(session.catalog()->cameraOffsets(), (std::map<std::string, double>{{"111", 0}}));
    EXPECT_EQ(query(session, "SELECT model FROM cameras WHERE serial='111'"), "Canon EOS R6");
    session.catalog()->setCamera("111", "Canon EOS R6", 42.5);
    Cr2{.model = "Canon EOS R6", .serial = "111"}.write(folder_ / "b.CR2");
    ASSERT_EQ(session.importNew(false), 1);
    EXPECT_EQ(session.catalog()->cameraOffsets().at("111"), 42.5);
  }
  // A new session looks the body up again and still keeps its offset.
  Cr2{.model = "Canon EOS R5", .serial = "222"}.write(folder_ / "c.CR2");
  Session session(folder_);
  ASSERT_EQ(session.importNew(true), 4);
  EXPECT_EQ(session.catalog()->cameraOffsets(),
            (std::map<std::string, double>{{"111", 42.5}, {"222", 0}}));
  EXPECT_EQ(query(session, "SELECT model FROM cameras WHERE serial='222'"), "Canon EOS R5");
}

TEST_F(SessionTest, FileRewrittenBetweenImportsNeverLosesItsMarks) {
  const fs::path file = folder_ / "IMG_1.CR2";
  Cr2{.model = "Canon EOS R6"}.write(file);
  Session session(folder_);
  ASSERT_EQ(session.importNew(false), 1);
  const int64_t id = session.catalog()->all().at(0).id;
  session.catalog()->setRating(id, 5);
  session.catalog()->setLabel(id, "Red");

  // Caught half-written: the read fails, and the old row with its marks stays.
  fs::resize_file(file, 0);
  EXPECT_EQ(session.importNew(false), 0);
  EXPECT_EQ(session.lastImportUnread().photos.size(), 1u);
  auto all = session.catalog()->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].rating, 5);
  EXPECT_EQ(all[0].meta.model, "Canon EOS R6");

  // Written out in full: read again, marks still there.
  Cr2{.model = "Canon EOS R5"}.write(file);
  EXPECT_EQ(session.importNew(false), 1);
  all = session.catalog()->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, id);
  EXPECT_EQ(all[0].meta.model, "Canon EOS R5");
  EXPECT_EQ(all[0].fileSize, int64_t(fs::file_size(file)));
  EXPECT_EQ(all[0].rating, 5);
  EXPECT_EQ(all[0].label, "Red");
}

// ---------------------------------------------------------------------------------------------
// A session folder found at another place

// A shoot of a.jpg and sub/b.jpg, imported, with a pick on each and, on sub/b.jpg, everything
// else a photo gathers: settings, history, analysis, faces.
struct MovedShoot {
  TempDir dir;
  fs::path folder = dir / "media" / "ana" / "TARJETA" / "boda";
  std::string a = (folder / "a.jpg").string(), b = (folder / "sub" / "b.jpg").string();
  Edit edit;

  MovedShoot() {
    fs::create_directories(folder / "sub");
    writeFile(folder / "a.jpg", smallJpeg());
    writeFile(folder / "sub" / "b.jpg", encodeJpeg(quadrants(16, 8)));
    Session session(folder);
    EXPECT_EQ(session.importNew(false), 2);
    Catalog& catalog = *session.catalog();
    for (const CatalogImage& image : catalog.all()) {
      catalog.setPick(image.id, image.path == a ? "reject" : "pick");
    }
    edit.exposure = 0.7;
    catalog.saveEdit(b, edit, "Adobe Color");
    catalog.saveHistory(b, {HistoryEntry{"Exposición", edit, "", 1}}, 1);
    PhotoAnalysis analysis;
    analysis.faces = 1;
    catalog.saveAnalysis(b, analysis);
    catalog.saveFaces(b, {Catalog::NewFace{{0.1, 0.2, 0.3, 0.4}, 1, 1, 1, {}}});
  }
  // What the catalog keeps for one file.
  struct Rows {
    std::optional<std::string> pick;
    bool edit = false, history = false, analysis = false, faces = false, facesDone = false;
    int64_t id = 0;
  };
  static Rows rows(Catalog& catalog, const fs::path& file) {
    Rows r;
    for (const CatalogImage& image : catalog.all()) {
      if (image.path == file.string()) {
        r.pick = image.pick;
        r.id = image.id;
        EXPECT_EQ(image.name, file.filename().string());
      }
    }
    const auto e = catalog.edit(file.string());
    r.edit = e.has_value();
    r.history = catalog.history(file.string()).has_value();
    r.analysis = catalog.allAnalysis().count(file.string()) == 1;
    for (const Face& f : catalog.allFaces()) r.faces |= f.path == file.string();
    r.facesDone = catalog.facesDone().count(file.string()) == 1;
    return r;
  }
};

TEST(SessionMoved, RowsFollowTheirFilesToTheFolderFoundElsewhere) {
  struct Case {
    const char* label;
    // What else happens to sub/b.jpg, at its new place, besides the folder's move.
    std::function<void(const fs::path& file)> alter;
    bool follows;
  };
  const auto keepTime = [](const fs::path& file, const std::function<void()>& change) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    change();
    setMtime(file, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  const Case cases[] = {
      {"only moved", [](const fs::path&) {}, true},
      {"size differs",
       [&](const fs::path& f) { keepTime(f, [&] { writeFile(f, encodeJpeg(quadrants(32, 8))); }); },
       false},
      {"time differs",
       [](const fs::path& f) {
         struct stat st {};
         ASSERT_EQ(::stat(f.c_str(), &st), 0);
         setMtime(f, st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec);
       },
       false},
      {"other subfolder",
       [](const fs::path& f) {
         fs::create_directory(f.parent_path().parent_path() / "otra");
         fs::rename(f, f.parent_path().parent_path() / "otra" / "b.jpg");  // keeps its time
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MovedShoot shoot;
    const int64_t idB = [&] {
      Session s(shoot.folder);
      return MovedShoot::rows(*s.catalog(), shoot.b).id;
    }();
    // The same card mounted elsewhere, under a renamed folder.
    const fs::path moved = shoot.dir / "run" / "media" / "ana" / "TARJETA" / "boda-2024";
    fs::create_directories(moved.parent_path());
    fs::rename(shoot.folder, moved);
    c.alter(moved / "sub" / "b.jpg");
    const fs::path newB = c.follows ? moved / "sub" / "b.jpg" : fs::path();

    Session session(moved);
    // a.jpg always follows; b.jpg is read anew when it does not.
    EXPECT_EQ(session.importNew(false), c.follows ? 0 : 1);
    Catalog& catalog = *session.catalog();
    EXPECT_EQ(catalog.all().size(), 2u);
    EXPECT_EQ(MovedShoot::rows(catalog, moved / "a.jpg").pick, "reject");
    for (const std::string& old : {shoot.a, shoot.b}) {
      const auto r = MovedShoot::rows(catalog, old);
      EXPECT_FALSE(r.pick || r.id) << old;
    }
    if (c.follows) {
      const auto r = MovedShoot::rows(catalog, newB);
      EXPECT_EQ(r.id, idB);
      EXPECT_EQ(r.pick, "pick");
      EXPECT_TRUE(r.edit && r.history && r.analysis && r.faces && r.facesDone);
      EXPECT_EQ(catalog.edit(newB.string())->first, shoot.edit);
      EXPECT_EQ(catalog.edit(newB.string())->second, "Adobe Color");
      // Nothing is left under the old paths.
      const auto old = MovedShoot::rows(catalog, shoot.b);
      EXPECT_FALSE(old.edit || old.history || old.analysis || old.faces || old.facesDone);
    } else {
      // A different file is a new photo: no pick, and nothing of the old one's moves to it.
      for (const CatalogImage& image : catalog.all()) {
        if (image.name == "b.jpg") {
          EXPECT_FALSE(image.pick);
          EXPECT_FALSE(catalog.edit(image.path));
        }
      }
    }
    EXPECT_EQ(session.importNew(false), 0);
  }
}

TEST(SessionMoved, ANameRepeatedDeeperDownFollowsItsOwnRow) {
  // A copy kept in a subfolder, same name, same bytes, same time: each row goes back to the
  // file at its own place below the folder.
  TempDir dir;
  const fs::path folder = dir / "boda";
  fs::create_directories(folder / "copia");
  writeFile(folder / "IMG_1.jpg", smallJpeg());
  writeFile(folder / "copia" / "IMG_1.jpg", smallJpeg());
  setMtime(folder / "IMG_1.jpg", 1710000000);
  setMtime(folder / "copia" / "IMG_1.jpg", 1710000000);
  {
    Session session(folder);
    ASSERT_EQ(session.importNew(false), 2);
    for (const CatalogImage& image : session.catalog()->all()) {
      session.catalog()->setLabel(image.id,
                                  image.path == (folder / "IMG_1.jpg").string() ? "Red" : "Blue");
    }
  }
  const fs::path moved = dir / "boda-final";
  fs::rename(folder, moved);
  Session session(moved);
  EXPECT_EQ(session.importNew(false), 0);
  std::map<std::string, std::optional<std::string>> labels;
  for (const CatalogImage& image : session.catalog()->all()) labels[image.path] = image.label;
  EXPECT_EQ(labels, (std::map<std::string, std::optional<std::string>>{
                        {(moved / "IMG_1.jpg").string(), "Red"},
                        {(moved / "copia" / "IMG_1.jpg").string(), "Blue"}}));
}

TEST(SessionMoved, RowsOfAFileThatHasItsOwnRowAreNotMergedIntoIt) {
  // The folder was imported at its new place already (an older version dropped the old
  // rows' marks there); rows still naming the old place find no free file and go.
  TempDir dir;
  const fs::path folder = dir / "boda";
  fs::create_directories(folder);
  writeFile(folder / "a.jpg", smallJpeg());
  Session first(folder);
  ASSERT_EQ(first.importNew(false), 1);
  first.catalog()->upsert((dir / "antes" / "a.jpg").string(), first.catalog()->all()[0].meta, "", 0,
                          std::nullopt, "pick", {}, first.catalog()->all()[0].fileSize,
                          first.catalog()->all()[0].mtime);
  EXPECT_EQ(first.importNew(false), 0);
  const auto all = first.catalog()->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, (folder / "a.jpg").string());
  EXPECT_FALSE(all[0].pick);
}

// ---------------------------------------------------------------------------------------------
// A catalog that does not take the rows

TEST_F(SessionTest, RowsTheCatalogRefusesFailTheImport) {
  struct Case {
    const char* refused;  // a LIKE pattern of the paths the catalog refuses
    const char* why;      // the refusal's words, SQLite's own or a text of the trigger
    std::string message;
    size_t stored;
  };
  const Case cases[] = {
      {"%", "disco lleno", "el catálogo no guardó 2 de 2 fotos: disco lleno", 0},
      {"%b.jpg", "database or disk is full",
       "el catálogo no guardó 1 de 2 fotos: no queda espacio en el disco", 1},
      {"%", "database disk image is malformed",
       "el catálogo no guardó 2 de 2 fotos: la base de datos está dañada", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    TempDir dir;
    const fs::path folder = dir / "boda";
    fs::create_directories(folder);
    writeFile(folder / "a.jpg", smallJpeg());
    writeFile(folder / "b.jpg", smallJpeg());
    Session session(folder);
    {
      // A second connection makes the catalog refuse rows, as a full or damaged disk would.
      StoreConnection db(session.catalog()->url().string(), SQLITE_OPEN_READWRITE);
      const std::string trigger =
          "CREATE TRIGGER refuse BEFORE INSERT ON images WHEN NEW.path LIKE '" +
          std::string(c.refused) + "' BEGIN SELECT RAISE(ABORT, '" + c.why + "'); END;";
      db.exec(trigger.c_str());
    }
    try {
      session.importNew(false);
      ADD_FAILURE() << "an import that stored nothing succeeded";
    } catch (const ImportError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(session.catalog()->all().size(), c.stored);
  }
}

// ---------------------------------------------------------------------------------------------
// Folders that cannot be listed never cost marks

class SessionFolders : public SessionTest {
 protected:
  // Top-level a.jpg, sub/b.jpg and sub/deeper/c.jpg, imported, each with a rating.
  void SetUp() override {
    fs::create_directories(folder_ / "sub" / "deeper");
    for (const char* name : {"a.jpg", "sub/b.jpg", "sub/deeper/c.jpg"}) {
      writeFile(folder_ / name, smallJpeg());
    }
    session_ = std::make_unique<Session>(folder_);
    ASSERT_EQ(session_->importNew(false), 3);
    for (const CatalogImage& image : session_->catalog()->all()) {
      session_->catalog()->setRating(image.id, 4);
    }
  }
  int64_t rated() {
    int64_t n = 0;
    for (const CatalogImage& image : session_->catalog()->all()) n += image.rating == 4;
    return n;
  }
  std::unique_ptr<Session> session_;
};

TEST_F(SessionFolders, MissingSessionFolderRemovesNothing) {
  // The disk was unplugged: the catalog stays open, the folder is not there.
  const fs::path away = dir_ / "elsewhere";
  fs::rename(folder_, away);
  Reports reports;
  EXPECT_EQ(session_->importNew(false, reports.callback()), 0);
  EXPECT_EQ(session_->importNew(true), 0);
  EXPECT_EQ(reports.sorted(), (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_FALSE(fs::exists(folder_));  // and nothing was created in its place
  fs::rename(away, folder_);
  EXPECT_EQ(rated(), 3);
  EXPECT_EQ(session_->importNew(false), 0);
  EXPECT_EQ(rated(), 3);
}

TEST_F(SessionFolders, DeletedSubfolderLosesItsRows) {
  fs::remove_all(folder_ / "sub" / "deeper");
  EXPECT_EQ(session_->importNew(false), 0);
  EXPECT_EQ(storedNames(*session_), (std::vector<std::string>{"a.jpg", "sub/b.jpg"}));
  fs::remove_all(folder_ / "sub");
  EXPECT_EQ(session_->importNew(false), 0);
  EXPECT_EQ(storedNames(*session_), std::vector<std::string>{"a.jpg"});
}

TEST_F(SessionFolders, UnreadableSubfolderKeepsItsRows) {
  if (!withoutRoot({dir_.path()})) GTEST_SKIP() << "cannot give up root";
  fs::remove(folder_ / "sub" / "deeper" / "c.jpg");
  {
    Unreadable locked(folder_ / "sub");
    EXPECT_EQ(session_->importNew(false), 0);
    EXPECT_EQ(session_->importNew(true), 1);
    EXPECT_EQ(rated(), 3);
  }
  // Readable again: now the absence is confirmed.
  EXPECT_EQ(session_->importNew(false), 0);
  EXPECT_EQ(storedNames(*session_), (std::vector<std::string>{"a.jpg", "sub/b.jpg"}));
}

TEST_F(SessionFolders, DeletedFolderInsideAnUnreadableOneKeepsItsRows) {
  if (!withoutRoot({dir_.path()})) GTEST_SKIP() << "cannot give up root";
  fs::remove_all(folder_ / "sub" / "deeper");
  Unreadable locked(folder_ / "sub");
  EXPECT_EQ(session_->importNew(false), 0);
  EXPECT_EQ(rated(), 3);
}

TEST_F(SessionFolders, UnreadableSessionFolderRemovesNothing) {
  if (!withoutRoot({dir_.path()})) GTEST_SKIP() << "cannot give up root";
  fs::remove(folder_ / "a.jpg");
  Unreadable locked(folder_);
  EXPECT_EQ(session_->importNew(false), 0);
  EXPECT_EQ(rated(), 3);
}

TEST_F(SessionFolders, SpellingOfTheFolderDoesNotChangeWhatIsConfirmed) {
  // The same folder opened as "shoot/" (a shell completes it so) and as "shoot/./".
  const bool unprivileged = withoutRoot({dir_.path()});
  for (const std::string suffix : {"/", "/./"}) {
    Session again(folder_.string() + suffix);
    EXPECT_EQ(again.importNew(false), 0) << suffix;  // the same paths as stored
    EXPECT_EQ(rated(), 3) << suffix;
    if (unprivileged) {
      Unreadable locked(folder_ / "sub");
      EXPECT_EQ(again.importNew(false), 0) << suffix;
      EXPECT_EQ(rated(), 3) << suffix;
    }
  }
}

TEST(SessionOpening, ReadOnlyFolderFailsClearlyAndMissingFolderIsNotCreated) {
  TempDir dir;
  try {
    Session session(dir / "unplugged" / "shoot");
    ADD_FAILURE() << "opened a folder that is not there";
  } catch (const std::exception& e) {
    EXPECT_EQ(ErrorText::describe(e),
              "«" + (dir / "unplugged" / "shoot").string() + "»: no existe");
  }
  EXPECT_FALSE(fs::exists(dir / "unplugged"));
  if (!withoutRoot({dir.path()})) GTEST_SKIP() << "cannot give up root";
  fs::create_directory(dir / "ro");
  writeFile(dir / "ro" / "a.jpg", smallJpeg());
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  try {
    Session session(dir / "ro");
    ADD_FAILURE() << "opened a folder that cannot take a catalog";
  } catch (const std::exception& e) {
    EXPECT_EQ(ErrorText::describe(e),
              "«" + (dir / "ro" / ".zunvera").string() + "»: permiso denegado");
  }
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(readFile(dir / "ro" / "a.jpg"), smallJpeg());
}

// ---------------------------------------------------------------------------------------------
// Real camera files

void linkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path());
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

TEST_F(SessionTest, RealCameraFilesImportAsTheirReaderSeesThem) {
  ZUN_REQUIRE_FIXTURES();
  linkOrCopy(fixture("raw/canon-eos-30d_IMG_5952.CR2"), folder_ / "IMG_5952.CR2");
  linkOrCopy(fixture("jpeg/canon-eos-20d_downscaled.jpg"), folder_ / "IMG_5952.JPG");
  linkOrCopy(fixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg"), folder_ / "sx60.jpg");
  linkOrCopy(fixture("heif/iphone-xr_IMG_3578.heic"), folder_ / "phone" / "IMG_3578.HEIC");
  // Canon's bodies name their HEIF files .HIF.
  linkOrCopy(fixture("heif/iphone-xr_IMG_3578.heic"), folder_ / "phone" / "IMG_0001.HIF");
  linkOrCopy(fixture("raw/canon-eos-6d_acr-lossy-linear.dng"), folder_ / "6d.dng");
  linkOrCopy(fixture("xmp-sidecars/canon-eos-6d_acr-lossy-linear.xmp"), folder_ / "6d.xmp");

  Session session(folder_);
  EXPECT_EQ(session.scanFiles(), paths(folder_, {"6d.dng", "IMG_5952.CR2", "phone/IMG_0001.HIF",
                                                 "phone/IMG_3578.HEIC", "sx60.jpg"}));
  EXPECT_EQ(session.importNew(false), 5);
  const auto all = session.catalog()->all();
  ASSERT_EQ(all.size(), 5u);
  for (const CatalogImage& image : all) {
    const RawMeta meta = RawFile::readMeta(image.path);
    EXPECT_EQ(image.meta, meta) << image.name;  // the stored form reads back whole
    EXPECT_EQ(image.lens, LensResolver::name(meta)) << image.name;
    EXPECT_EQ(image.rating, std::max<int64_t>(0, meta.cameraRating.value_or(0))) << image.name;
    EXPECT_TRUE(image.keywords.empty());
  }
  EXPECT_EQ(find(all, "IMG_5952.CR2")->meta.model, "Canon EOS 30D");
  EXPECT_EQ(find(all, "6d.dng")->meta.model, "Canon EOS 6D");
  EXPECT_EQ(session.importNew(false), 0);
}

// ---------------------------------------------------------------------------------------------
// Folders inside a folder with a catalog: one catalog per photo

// shoot/a.jpg, shoot/b.jpg and shoot/retratos/c.jpg, d.jpg; nothing opened yet.
struct NestedShoot {
  TempDir dir;
  fs::path shoot = dir / "shoot";
  fs::path retratos = shoot / "retratos";

  NestedShoot() {
    fs::create_directories(retratos);
    int n = 8;
    for (const fs::path& file : photos()) writeFile(file, encodeJpeg(quadrants(n += 8, 8)));
  }
  std::vector<fs::path> photos() const {
    return {shoot / "a.jpg", shoot / "b.jpg", retratos / "c.jpg", retratos / "d.jpg"};
  }
  static fs::path catalogOf(const fs::path& folder) {
    return folder / Session::dataDirName / "catalog.sqlite";
  }
  // The bytes of a folder's data folder, file by file.
  static std::map<std::string, std::vector<uint8_t>> dataOf(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& entry : fs::directory_iterator(folder / Session::dataDirName)) {
      out[entry.path().filename().string()] = readFile(entry.path());
    }
    return out;
  }
};

int64_t idOf(Catalog& catalog, const fs::path& file) {
  for (const CatalogImage& image : catalog.all()) {
    if (image.path == file.string()) return image.id;
  }
  ADD_FAILURE() << "no row for " << file;
  return -1;
}

// A statement run on a catalog file by hand, as an older version of the program would write.
void execOn(const fs::path& file, const std::string& sql) {
  StoreConnection db(file.string(), SQLITE_OPEN_READWRITE);
  db.exec(sql.c_str());
}

// What an opening shows of each of its photos.
struct Shown {
  int64_t rating = 0;
  std::optional<std::string> label, pick;
  std::vector<std::string> keywords;
  std::optional<double> exposure;
  size_t history = 0;
  bool operator==(const Shown&) const = default;
};

std::map<std::string, Shown> shown(Session& session) {
  std::map<std::string, Shown> out;
  Catalog& catalog = *session.catalog();
  for (const CatalogImage& image : catalog.all()) {
    Shown& s = out[image.path];
    s = {image.rating, image.label, image.pick, image.keywords, std::nullopt, 0};
    if (const auto edit = catalog.edit(image.path)) s.exposure = edit->first.exposure;
    if (const auto history = catalog.history(image.path)) s.history = history->first.size();
  }
  return out;
}

// A photographer's work on one photo through whichever session is open.
void work(Session& session, const fs::path& photo, int64_t rating, const std::string& pick,
          double exposure) {
  Catalog& catalog = *session.catalog();
  const int64_t id = idOf(catalog, photo);
  catalog.setRating(id, rating);
  catalog.setPick(id, pick);
  catalog.setKeywords(id, {"retrato"});
  Edit edit;
  edit.exposure = exposure;
  catalog.saveEdit(photo.string(), edit, "");
  catalog.saveHistory(photo.string(), {HistoryEntry{"Exposición", edit, "", 1}}, 1);
}

TEST(SessionNested, EitherOrderOfOpeningShowsEachPhotoTheSame) {
  for (const bool parentFirst : {true, false}) {
    SCOPED_TRACE(parentFirst ? "parent, then child" : "child, then parent");
    NestedShoot t;
    const fs::path c = t.retratos / "c.jpg", d = t.retratos / "d.jpg";
    {
      Session first(parentFirst ? t.shoot : t.retratos);
      first.importNew(false);
      work(first, c, 5, "pick", 0.5);
    }
    const auto nestedBefore =
        parentFirst ? decltype(NestedShoot::dataOf({})){} : NestedShoot::dataOf(t.retratos);
    {
      Session second(parentFirst ? t.retratos : t.shoot);
      second.importNew(false);
      work(second, d, 2, "reject", -0.3);
    }

    // Each open: which photos it lists and what each shows.
    Session parent(t.shoot);
    Session child(t.retratos);
    EXPECT_EQ(parent.importNew(false), 0);
    EXPECT_EQ(child.importNew(false), 0);
    EXPECT_EQ(child.catalogFolder(), t.shoot);
    EXPECT_TRUE(child.isView());
    EXPECT_FALSE(parent.isView());
    EXPECT_TRUE(child.adoption().taken.empty());  // taken in once, when the parent opened
    const auto inParent = shown(parent);
    const auto inChild = shown(child);
    std::vector<std::string> listed;
    for (const auto& [path, _] : inChild) listed.push_back(path);
    EXPECT_EQ(listed, (std::vector<std::string>{c.string(), d.string()}));
    EXPECT_EQ(inParent.size(), 4u);
    for (const auto& [path, what] : inChild) {
      ASSERT_TRUE(inParent.count(path)) << path;
      EXPECT_EQ(inParent.at(path), what) << path;
    }
    EXPECT_EQ(inChild.at(c.string()), (Shown{5, std::nullopt, "pick", {"retrato"}, 0.5, 1}));
    EXPECT_EQ(inChild.at(d.string()), (Shown{2, std::nullopt, "reject", {"retrato"}, -0.3, 1}));

    // A subfolder opened below a catalog makes none of its own; one it had is left as it was.
    if (parentFirst) {
      EXPECT_FALSE(fs::exists(NestedShoot::catalogOf(t.retratos)));
    } else {
      EXPECT_EQ(NestedShoot::dataOf(t.retratos), nestedBefore);
    }
  }
}

// A subfolder's catalog that a session of the program still has open is taken in by the folder
// above, its marks and all, and keeps its SQLite locks: closing a descriptor of it, opened to
// copy it, would have dropped them under the open session.
TEST(SessionNested, TakingInACatalogThatIsOpenLeavesItsLocks) {
  NestedShoot t;
  const fs::path c = t.retratos / "c.jpg";
  const fs::path catalog = NestedShoot::catalogOf(t.retratos);
  Session child(t.retratos);
  child.importNew(false);
  work(child, c, 5, "pick", 0.5);
  ASSERT_TRUE(lockedForOthers(catalog));

  Session parent(t.shoot);
  parent.importNew(false);
  EXPECT_EQ(parent.adoption().taken, std::vector<fs::path>{t.retratos});
  EXPECT_EQ(shown(parent).at(c.string()).rating, 5);
  EXPECT_TRUE(lockedForOthers(catalog));
  EXPECT_TRUE(lockedForOthers(catalog.string() + "-shm"));
}

// A session that takes in the catalogs below later, off the opening's way, ends as one that
// took them in at the opening, whichever way it comes to them: on its own (stopped once and
// asked again), or through the import, which takes them in first so a photo starts from the
// row another catalog has for it rather than being read again.
TEST(SessionNested, CatalogsTakenInLaterEndAsTakenInAtTheOpening) {
  const struct {
    const char* label;
    Session::Adopt adopt;
    int stops;      // times the caller stops it before letting it go on
    bool byImport;  // left to the import
  } ways[] = {
      {"at the opening", Session::Adopt::now, 0, false},
      {"later", Session::Adopt::later, 0, false},
      {"later, stopped once", Session::Adopt::later, 1, false},
      {"by the import", Session::Adopt::later, 0, true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.label);
    NestedShoot t;
    const fs::path c = t.retratos / "c.jpg";
    {
      Session child(t.retratos);
      child.importNew(false);
      work(child, c, 5, "pick", 0.5);
    }
    Session parent(t.shoot, way.adopt);
    const bool later = way.adopt == Session::Adopt::later;
    EXPECT_EQ(parent.adoptionPending(), later);
    EXPECT_EQ(parent.catalog()->all().size(), later ? 0u : 2u);
    std::vector<fs::path> asked;
    int stops = way.stops;
    const auto taking = [&](const fs::path& folder) {
      asked.push_back(folder);
      return stops-- <= 0;
    };
    for (int i = 0; i < way.stops; ++i) {
      EXPECT_FALSE(parent.adoptNested(taking));
      EXPECT_TRUE(parent.adoptionPending());
      EXPECT_TRUE(parent.catalog()->all().empty());
    }
    if (later && !way.byImport) {
      EXPECT_TRUE(parent.adoptNested(taking));
    }
    EXPECT_EQ(parent.importNew(false), 2);  // a.jpg and b.jpg; c and d came with their rows
    EXPECT_FALSE(parent.adoptionPending());
    EXPECT_TRUE(parent.adoptNested(taking));  // nothing left: not asked again
    EXPECT_EQ(parent.adoption().taken, std::vector<fs::path>{t.retratos});
    EXPECT_EQ(shown(parent).at(c.string()), (Shown{5, std::nullopt, "pick", {"retrato"}, 0.5, 1}));
    const size_t askings = later && !way.byImport ? size_t(way.stops) + 1 : 0;
    EXPECT_EQ(asked, std::vector<fs::path>(askings, t.retratos));
  }
}

TEST(SessionNested, AViewJudgesOnlyItsOwnPhotos) {
  NestedShoot t;
  Session parent(t.shoot);
  ASSERT_EQ(parent.importNew(false), 4);
  for (const CatalogImage& image : parent.catalog()->all())
    parent.catalog()->setRating(image.id, 4);

  Session child(t.retratos);
  // Forced, the view reads its own files again and takes no other photo for gone.
  EXPECT_EQ(child.importNew(true), 2);
  EXPECT_EQ(child.catalog()->all().size(), 2u);
  EXPECT_EQ(shown(parent).size(), 4u);

  // Files gone on both sides: the view drops its own, the parent's wait for the parent.
  fs::remove(t.shoot / "b.jpg");
  fs::remove(t.retratos / "d.jpg");
  EXPECT_EQ(child.importNew(false), 0);
  std::vector<std::string> rows;
  for (const auto& [path, s] : shown(parent)) {
    rows.push_back(fs::path(path).lexically_relative(t.shoot).string());
    EXPECT_EQ(s.rating, 4) << path;
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"a.jpg", "b.jpg", "retratos/c.jpg"}));
  EXPECT_EQ(parent.importNew(false), 0);
  EXPECT_EQ(shown(parent).size(), 2u);
  // New files of the view are stored in the one catalog.
  writeFile(t.retratos / "e.jpg", smallJpeg());
  EXPECT_EQ(child.importNew(false), 1);
  EXPECT_EQ(shown(parent).count((t.retratos / "e.jpg").string()), 1u);
}

TEST(SessionNested, WhereTheCatalogIs) {
  struct Case {
    const char* label;
    // Builds the folders below `dir` and gives the folder to open.
    std::function<fs::path(const NestedShoot&)> build;
    const char* folder;   // expected, below the test's folder
    const char* catalog;  // the folder whose catalog is used
  };
  const Case cases[] = {
      {"a data folder of caches only is no catalog",
       [](const NestedShoot& t) {
         fs::create_directories(t.shoot / Session::dataDirName / "previews");
         return t.retratos;
       },
       "shoot/retratos", "shoot/retratos"},
      {"spelled with dots and a separator",
       [](const NestedShoot& t) {
         Session(t.shoot);
         return fs::path(t.retratos.string() + "/./");
       },
       "shoot/retratos", "shoot"},
      {"the outermost catalog holds the photos",
       [](const NestedShoot& t) {
         Session(t.shoot);
         fs::create_directories(t.dir / "raiz");
         fs::rename(t.shoot, t.dir / "raiz" / "shoot");
         Session(t.dir / "raiz");
         return t.dir / "raiz" / "shoot" / "retratos";
       },
       "raiz/shoot/retratos", "raiz"},
      {"a link into the folder is opened at its real place",
       [](const NestedShoot& t) {
         Session(t.shoot);
         fs::create_directory_symlink(t.retratos, t.dir / "atajo");
         return t.dir / "atajo";
       },
       "shoot/retratos", "shoot"},
      {"a link to the folder above keeps its spelling",
       [](const NestedShoot& t) {
         Session(t.shoot);
         fs::create_directory_symlink(t.shoot, t.dir / "atajo");
         return t.dir / "atajo" / "retratos";
       },
       "atajo/retratos", "atajo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NestedShoot t;
    const fs::path open = c.build(t);
    Session session(open);
    EXPECT_EQ(session.folder(), t.dir / c.folder);
    EXPECT_EQ(session.catalogFolder(), t.dir / c.catalog);
    EXPECT_EQ(session.catalog()->url(), NestedShoot::catalogOf(t.dir / c.catalog));
  }
}

TEST(SessionNested, ALinkedFolderBelowIsNotTakenIn) {
  // A folder reached through a link is no part of the session, nor is its catalog.
  NestedShoot t;
  const fs::path elsewhere = t.dir / "otra";
  fs::create_directories(elsewhere);
  writeFile(elsewhere / "x.jpg", smallJpeg());
  {
    Session other(elsewhere);
    other.importNew(false);
  }
  fs::create_directory_symlink(elsewhere, t.shoot / "enlace");
  Session session(t.shoot);
  EXPECT_TRUE(session.adoption().taken.empty());
  EXPECT_EQ(session.importNew(false), 4);
}

// Marks a photo holds in the folder above (ours) and in the subfolder's old catalog (theirs),
// with the sidecar beside it, and what the photo shows once the subfolder is opened.
struct MarkCase {
  const char* name;
  Catalog::Marks ours, theirs;
  std::optional<Catalog::Marks> sidecar;
  Catalog::Marks shown;
  bool unsure;
};

// The rows a subfolder's catalog brings in are read again when an older reader wrote them,
// and only then.
TEST(SessionNested, RowsTakenInFromAnOlderReadersCatalogAreReadAgain) {
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "older reader" : "current reader");
    TempDir dir;
    const fs::path shoot = dir / "shoot", sub = shoot / "sub";
    fs::create_directories(sub);
    TestCr2{}.write(sub / "IMG_1.CR2");
    fs::path catalog;
    {
      Session child(sub);
      ASSERT_EQ(child.importNew(false), 1);
      catalog = child.catalog()->url();
    }
    if (old) {
      StoreConnection db(catalog.string(), SQLITE_OPEN_READWRITE);
      db.exec("UPDATE images SET lens='Manual 18-55 mm';"
              "DELETE FROM settings WHERE key='metadata_reader'");
    }
    Session parent(shoot);
    EXPECT_EQ(parent.importNew(false), old ? 1 : 0);
    EXPECT_EQ(parent.lastImportReread(), old);
    EXPECT_NE(parent.catalog()->all().at(0).lens, "Manual 18-55 mm");
    EXPECT_EQ(parent.importNew(false), 0);
  }
}

TEST(SessionNested, AnOldCatalogOfTheSubfolderIsTakenInOnceByItsRules) {
  using M = Catalog::Marks;
  const MarkCase cases[] = {
      {"same",
       {3, "Red", "pick", {"a"}},
       {3, "Red", "pick", {"a"}},
       {},
       {3, "Red", "pick", {"a"}},
       false},
      {"given beats none",
       {0, {}, "pick", {}},
       {2, "Blue", {}, {"b"}},
       {},
       {2, "Blue", "pick", {"b"}},
       false},
      {"sidecar names ours",
       {3, {}, {}, {}},
       {4, {}, {}, {}},
       M{3, {}, {}, {}},
       {3, {}, {}, {}},
       false},
      {"sidecar names theirs",
       {3, "Red", {}, {"a"}},
       {4, "Blue", {}, {"b"}},
       M{4, "Blue", {}, {"b"}},
       {4, "Blue", {}, {"b"}},
       false},
      {"sidecar names neither",
       {3, {}, {}, {}},
       {4, {}, {}, {}},
       M{5, {}, {}, {}},
       {3, {}, {}, {}},
       true},
      {"no sidecar, both rated", {3, {}, {}, {}}, {4, {}, {}, {}}, {}, {3, {}, {}, {}}, true},
      {"pick against reject",
       {0, {}, "pick", {}},
       {0, {}, "reject", {}},
       {},
       {0, {}, "pick", {}},
       true},
  };
  NestedShoot t;
  const auto photo = [&t](size_t i) { return t.retratos / ("m" + std::to_string(i) + ".jpg"); };
  for (size_t i = 0; i < std::size(cases); ++i) {
    writeFile(photo(i), encodeJpeg(quadrants(8, 16 + 8 * int(i))));
  }
  const fs::path sole = t.retratos / "sole.jpg";  // known to the subfolder's catalog only
  writeFile(sole, encodeJpeg(quadrants(40, 40)));
  const fs::path c = t.retratos / "c.jpg", d = t.retratos / "d.jpg";
  const auto mark = [](Session& session, const fs::path& file, const M& m) {
    Catalog& catalog = *session.catalog();
    const int64_t id = idOf(catalog, file);
    catalog.setRating(id, m.rating);
    catalog.setLabel(id, m.label);
    catalog.setPick(id, m.pick);
    catalog.setKeywords(id, m.keywords);
  };

  // As an older version left them: the subfolder opened on its own...
  {
    Session alone(t.retratos);
    alone.importNew(false);
    for (size_t i = 0; i < std::size(cases); ++i) mark(alone, photo(i), cases[i].theirs);
    mark(alone, sole, {5, "Green", "pick", {"solo"}});
    work(alone, c, 2, "pick", 0.8);
    work(alone, d, 2, "pick", 0.1);
    alone.catalog()->setCamera("111", "Canon EOS R6", 3600);
  }
  // ...and the folder above, which never saw that catalog.
  fs::rename(t.retratos / Session::dataDirName, t.dir / "aparte");
  fs::rename(sole, t.dir / "sole.jpg");
  {
    Session parent(t.shoot);
    parent.importNew(false);
    EXPECT_TRUE(parent.adoption().taken.empty());
    for (size_t i = 0; i < std::size(cases); ++i) mark(parent, photo(i), cases[i].ours);
    work(parent, c, 2, "pick", -1);
    work(parent, d, 2, "pick", -1);
  }
  fs::rename(t.dir / "aparte", t.retratos / Session::dataDirName);
  fs::rename(t.dir / "sole.jpg", sole);
  // The subfolder saved c.jpg after the parent did, d.jpg before.
  execOn(NestedShoot::catalogOf(t.retratos),
         "UPDATE edits SET updated_at = CASE WHEN path LIKE '%c.jpg' THEN 300 ELSE 100 END");
  execOn(NestedShoot::catalogOf(t.shoot), "UPDATE edits SET updated_at = 200");
  // The sidecars as whichever catalog wrote last left them.
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].sidecar) continue;
    XMPSidecar sidecar;
    sidecar.rating = cases[i].sidecar->rating;
    sidecar.label = cases[i].sidecar->label;
    sidecar.keywords = cases[i].sidecar->keywords;
    sidecar.write(photo(i));
  }
  const auto untouched = NestedShoot::dataOf(t.retratos);

  Session child(t.retratos);
  EXPECT_TRUE(child.isView());
  EXPECT_EQ(child.adoption().taken, std::vector<fs::path>{t.retratos});
  EXPECT_TRUE(child.adoption().failures.empty());
  std::set<std::string> unsure;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].unsure) unsure.insert(photo(i).string());
  }
  const auto& conflicts = child.adoption().conflicts;
  EXPECT_EQ(std::set<std::string>(conflicts.begin(), conflicts.end()), unsure);
  EXPECT_EQ(child.importNew(false), 0);  // the row taken in describes the file as it is

  std::map<std::string, M> marks;
  for (const CatalogImage& image : child.catalog()->all()) {
    marks[image.path] = {image.rating, image.label, image.pick, image.keywords};
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(marks[photo(i).string()], cases[i].shown) << cases[i].name;
  }
  EXPECT_EQ(marks[sole.string()], (M{5, "Green", "pick", {"solo"}}));
  const auto seen = shown(child);
  EXPECT_EQ(seen.at(c.string()).exposure, 0.8);  // the later save
  EXPECT_EQ(seen.at(d.string()).exposure, -1);
  EXPECT_EQ(child.catalog()->history(c.string())->first.at(0).edit.exposure, 0.8);
  EXPECT_EQ(child.catalog()->cameraOffsets(), (std::map<std::string, double>{{"111", 3600}}));
  EXPECT_EQ(NestedShoot::dataOf(t.retratos), untouched);

  // Once: later work here is not undone by the old catalog on the next opening. The marks
  // reach the sidecar as the application writes them.
  mark(child, photo(1), {1, {}, {}, {}});
  XMPSidecar cleared;
  cleared.rating = 1;
  cleared.write(photo(1));
  {
    Session again(t.retratos);
    EXPECT_TRUE(again.adoption().taken.empty());
    EXPECT_EQ(again.catalog()->all().size(), std::size(cases) + 3);
  }
  {
    Session parent(t.shoot);
    EXPECT_TRUE(parent.adoption().taken.empty());
    EXPECT_EQ(shown(parent).at(photo(1).string()).rating, 1);
  }
  // An older version writing to the old catalog again makes it new: it is taken in again,
  // by the same rules (a label given beats none; the sidecar keeps the marks changed here).
  execOn(NestedShoot::catalogOf(t.retratos),
         "UPDATE images SET label='Purple' WHERE path LIKE '%m5.jpg'");
  const auto written = NestedShoot::dataOf(t.retratos);
  Session third(t.retratos);
  EXPECT_EQ(third.adoption().taken, std::vector<fs::path>{t.retratos});
  const auto now = shown(third);
  EXPECT_EQ(now.at(photo(5).string()).label, "Purple");
  EXPECT_EQ(now.at(photo(5).string()).rating, 3);
  EXPECT_EQ(now.at(photo(1).string()), (Shown{1, std::nullopt, std::nullopt, {}, std::nullopt, 0}));
  EXPECT_EQ(NestedShoot::dataOf(t.retratos), written);
}

// ---------------------------------------------------------------------------------------------
// One rule for what is a photo, and for where its catalog is, whichever folder opens

std::vector<uint8_t> smallPng() {
  std::vector<uint8_t> png;
  cv::imencode(".png", cv::Mat(8, 12, CV_8UC3, cv::Scalar(40, 90, 160)), png);
  return png;
}

// A file below `root` of the kind its name says.
void writeShootFile(const fs::path& root, const std::string& name) {
  const fs::path file = root / name;
  fs::create_directories(file.parent_path());
  const std::string ext = fs::path(name).extension().string();
  if (ext == ".CR2") {
    TestCr2{}.write(file);
  } else if (ext == ".png") {
    writeFile(file, smallPng());
  } else {
    writeFile(file, smallJpeg());
  }
}

bool isInside(const fs::path& file, const fs::path& folder) {
  return !file.lexically_relative(folder).empty() &&
         *file.lexically_relative(folder).begin() != "..";
}

// The photos an opening lists, by their place below `root`, in name order.
std::vector<std::string> listedBelow(Session& session, const fs::path& root) {
  std::vector<std::string> out;
  for (const CatalogImage& image : session.catalog()->all()) {
    out.push_back(fs::path(image.path).lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SessionNested, APhotoIsOneWhicheverFolderOpensAndKeepsItsMarks) {
  struct Shape {
    const char* label;
    std::vector<const char*> files;   // below shoot/
    const char* view;                 // the subfolder opened on its own
    std::vector<const char*> photos;  // the photos of shoot/, in name order
    const char* marked;               // given marks while the subfolder is open
  };
  const Shape shapes[] = {
      {"a PNG in a subfolder without RAW files, a RAW above",
       {"IMG_1.CR2", "retratos/astronaut.png"},
       "retratos",
       {"IMG_1.CR2", "retratos/astronaut.png"},
       "retratos/astronaut.png"},
      {"a PNG beside a RAW",
       {"IMG_1.CR2", "retratos/IMG_2.CR2", "retratos/x.png"},
       "retratos",
       {"IMG_1.CR2", "retratos/IMG_2.CR2"},
       "retratos/IMG_2.CR2"},
      {"a PNG above, RAW files only below",
       {"x.png", "sub/IMG_1.CR2"},
       "sub",
       {"sub/IMG_1.CR2", "x.png"},
       "sub/IMG_1.CR2"},
      {"a JPEG whose name a RAW in another subfolder has",
       {"a/IMG_1.CR2", "b/IMG_1.JPG"},
       "b",
       {"a/IMG_1.CR2", "b/IMG_1.JPG"},
       "b/IMG_1.JPG"},
      {"a JPEG beside the RAW of its name",
       {"a/IMG_1.CR2", "b/IMG_1.CR2", "b/IMG_1.JPG"},
       "b",
       {"a/IMG_1.CR2", "b/IMG_1.CR2"},
       "b/IMG_1.CR2"},
  };
  for (const Shape& shape : shapes) {
    for (const bool parentFirst : {true, false}) {
      SCOPED_TRACE(std::string(shape.label) + (parentFirst ? ", shoot first" : ", view first"));
      TempDir dir;
      const fs::path shoot = dir / "shoot", view = shoot / shape.view;
      for (const char* name : shape.files) writeShootFile(shoot, name);
      const fs::path marked = shoot / shape.marked;
      const std::vector<fs::path> openings = parentFirst ? std::vector<fs::path>{shoot, view, shoot}
                                                         : std::vector<fs::path>{view, shoot, view};
      bool given = false;
      for (const fs::path& folder : openings) {
        Session session(folder);
        session.importNew(false);
        std::vector<std::string> expected;
        for (const char* photo : shape.photos) {
          if (isInside(shoot / photo, folder)) expected.push_back(photo);
        }
        EXPECT_EQ(listedBelow(session, shoot), expected) << folder;
        Catalog& catalog = *session.catalog();
        if (folder == view && !given) {
          const int64_t id = idOf(catalog, marked);
          catalog.setRating(id, 5);
          catalog.setPick(id, "pick");
          catalog.setLabel(id, "Green");
          given = true;
        }
        if (!given) continue;
        bool found = false;
        for (const CatalogImage& image : catalog.all()) {
          if (image.path != marked.string()) continue;
          found = true;
          EXPECT_EQ(image.rating, 5) << folder;
          EXPECT_EQ(image.pick, "pick") << folder;
          EXPECT_EQ(image.label, "Green") << folder;
        }
        EXPECT_TRUE(found) << folder;
      }
    }
  }
}

// Every file of a folder's data folder, with its bytes.
std::map<std::string, std::vector<uint8_t>> dataFiles(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> out;
  const fs::path data = folder / Session::dataDirName;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    out[entry.path().lexically_relative(data).generic_string()] =
        entry.is_regular_file() ? readFile(entry.path()) : std::vector<uint8_t>{};
  }
  return out;
}

TEST(SessionNested, ACatalogAboveThatDoesNotOpenIsPassedOver) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& file)> make;  // the catalog file of shoot/
  };
  const Case cases[] = {
      {"an empty file", [](const fs::path& file) { writeFile(file, {}); }},
      {"a file of another kind",
       [](const fs::path& file) {
         const std::string text(4096, 'x');
         writeFile(file, std::vector<uint8_t>(text.begin(), text.end()));
       }},
      {"a database of another program",
       [](const fs::path& file) {
         StoreConnection db(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         db.exec("CREATE TABLE notas(texto TEXT); INSERT INTO notas VALUES('hola');");
       }},
      {"a catalog whose pages are damaged",
       [](const fs::path& file) {
         {
           Session whole(file.parent_path().parent_path());
           whole.importNew(false);
         }
         std::vector<uint8_t> bytes = readFile(file);
         ASSERT_GT(bytes.size(), 4096u);
         std::fill(bytes.begin() + 4096, bytes.end(), uint8_t(0xA5));
         writeFile(file, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NestedShoot t;
    fs::create_directories(t.shoot / Session::dataDirName);
    c.make(NestedShoot::catalogOf(t.shoot));
    const auto above = dataFiles(t.shoot);

    // The subfolder and a folder inside it open on their own catalog; nothing above is
    // written or made.
    const fs::path deeper = t.retratos / "mas";
    fs::create_directories(deeper);
    writeFile(deeper / "e.jpg", encodeJpeg(quadrants(48, 8)));
    for (const fs::path& folder : {t.retratos, deeper}) {
      std::optional<Session> session;
      ASSERT_NO_THROW(session.emplace(folder)) << folder;
      EXPECT_EQ(session->catalogFolder(), t.retratos) << folder;
      ASSERT_EQ(session->passedOver().size(), 1u) << folder;
      EXPECT_EQ(session->passedOver()[0].first, t.shoot);
      EXPECT_FALSE(session->passedOver()[0].second.empty());
      session->importNew(false);
      EXPECT_EQ(listedBelow(*session, t.retratos).size(), folder == deeper ? 1u : 3u) << folder;
    }
    EXPECT_EQ(dataFiles(t.shoot), above);
    EXPECT_FALSE(fs::exists(t.retratos / "mas" / Session::dataDirName));
  }
}

// Every file of a folder's data folder, with its time.
std::map<std::string, fs::file_time_type> dataTimes(const fs::path& folder) {
  std::map<std::string, fs::file_time_type> out;
  const fs::path data = folder / Session::dataDirName;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    out[entry.path().lexically_relative(data).generic_string()] = entry.last_write_time();
  }
  return out;
}

// A catalog above is looked at read-only, schema and every page, before a folder below
// takes it: an SQLite file of another kind, a catalog damaged past its photo list or one that
// would keep SQLite busy forever is passed over and left byte for byte and time for time as
// it was; a sound one is used as ever.
TEST(SessionNested, ACatalogAboveIsCheckedWholeWithoutWritingIt) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& file)> make;  // the catalog file of shoot/
    std::optional<std::string> why;                  // why it is passed over; none: used
  };
  const auto sqlite = [](const char* sql) {
    return [sql](const fs::path& file) {
      SqliteDatabase db(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "otra");
      db.exec(sql);
    };
  };
  // A catalog of shoot/ with its photos, and settings enough to fill pages after theirs.
  const auto catalog = [](const fs::path& file) {
    Session whole(file.parent_path().parent_path());
    whole.importNew(false);
    for (int i = 0; i < 60; ++i) {
      whole.catalog()->setSetting("nota" + std::to_string(i), std::string(3000, 'n'));
    }
  };
  const Case cases[] = {
      {"another program's table called images",
       sqlite("CREATE TABLE images(x); INSERT INTO images VALUES(1);"),
       "es una base de datos de otro programa"},
      {"a photo list that is an endless view",
       sqlite("CREATE VIEW images AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x+1 "
              "FROM r) SELECT x AS path FROM r;"),
       "es una base de datos de otro programa"},
      {"a catalog whose photo list lacks a column",
       [&](const fs::path& file) {
         catalog(file);
         execOn(file, "DROP INDEX images_ts; ALTER TABLE images DROP COLUMN ts");
       },
       "es una base de datos de otro programa"},
      {"a catalog whose last 30 % is overwritten",
       [&](const fs::path& file) {
         catalog(file);
         ASSERT_FALSE(fs::exists(file.string() + "-wal"));
         ASSERT_GT(fs::file_size(file), 40u * 4096u);
         damageTail(file);
       },
       "la base de datos está dañada"},
      {"a catalog in rollback mode whose path index names a row its photo list lacks",
       [&](const fs::path& file) {
         catalog(file);
         execOn(file, "PRAGMA journal_mode=DELETE");
         misdirectIndexEntry(file, "sqlite_autoindex_images_1");
       },
       "la base de datos está dañada"},
      {"a sound catalog", catalog, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    NestedShoot t;
    fs::create_directories(t.shoot / Session::dataDirName);
    c.make(NestedShoot::catalogOf(t.shoot));
    const auto bytes = dataFiles(t.shoot);
    const auto times = dataTimes(t.shoot);

    std::optional<Session> session;
    ASSERT_NO_THROW(session.emplace(t.retratos));
    if (c.why) {
      EXPECT_EQ(session->catalogFolder(), t.retratos);
      ASSERT_EQ(session->passedOver().size(), 1u);
      EXPECT_EQ(session->passedOver()[0].first, t.shoot);
      EXPECT_EQ(session->passedOver()[0].second, *c.why);
    } else {
      EXPECT_EQ(session->catalogFolder(), t.shoot);
      EXPECT_TRUE(session->passedOver().empty());
    }
    // Every photo of the folder is stored, wherever its catalog is.
    ASSERT_NO_THROW(session->importNew(true));
    std::vector<std::string> mine;
    for (const CatalogImage& image : session->catalog()->all()) {
      mine.push_back(fs::path(image.path).filename().string());
    }
    std::sort(mine.begin(), mine.end());
    EXPECT_EQ(mine, (std::vector<std::string>{"c.jpg", "d.jpg"}));
    session.reset();
    if (c.why) {
      EXPECT_EQ(dataFiles(t.shoot), bytes);
      EXPECT_EQ(dataTimes(t.shoot), times);
    }
  }
}

// The folders a read-only session made for its private catalog in the temporary folder.
std::vector<fs::path> privateCatalogFolders() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().starts_with("zunvera-solo-lectura")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// A catalog below is judged as one above is before anything of it is read or copied: one that
// our statements do not fit (a view that runs without end, a trigger, an index of its own),
// that is another program's or whose pages do not all read is passed over and named, left
// as it was, and the catalog taking in keeps no trace of it, not even a grown log.
TEST(SessionNested, ACatalogBelowThatDoesNotFitIsPassedOverUnread) {
  const auto changed = [](const char* sql) {
    return [sql](const NestedShoot& t) {
      {
        Session alone(t.retratos);
        alone.importNew(false);
      }
      execOn(NestedShoot::catalogOf(t.retratos), sql);
    };
  };
  const struct {
    const char* label;
    std::function<void(const NestedShoot&)> make;  // the catalog of retratos/
    const char* why;
  } cases[] = {
      {"people that are a view of 300.000 rows",
       changed("DROP TABLE people; CREATE VIEW people AS WITH RECURSIVE r(x) AS (SELECT 1 UNION "
               "ALL SELECT x+1 FROM r WHERE x < 300000) SELECT x AS id, 'p' || x AS name FROM r"),
       "es una base de datos de otro programa"},
      {"a trigger",
       changed("CREATE TRIGGER copia AFTER INSERT ON settings BEGIN INSERT INTO settings "
               "VALUES(new.key || 'x', new.value); END"),
       "es una base de datos de otro programa"},
      {"an index of its own", changed("CREATE UNIQUE INDEX extra ON images(name, rating)"),
       "es una base de datos de otro programa"},
      {"another program's database",
       [](const NestedShoot& t) {
         fs::create_directories(t.retratos / Session::dataDirName);
         StoreConnection(NestedShoot::catalogOf(t.retratos),
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
             .exec("CREATE TABLE notas(texto TEXT)");
       },
       "es una base de datos de otro programa"},
      {"damaged pages",
       [](const NestedShoot& t) {
         {
           Session alone(t.retratos);
           alone.importNew(false);
           for (int i = 0; i < 60; ++i) {
             alone.catalog()->setSetting("nota" + std::to_string(i), std::string(3000, 'n'));
           }
         }
         const fs::path file = NestedShoot::catalogOf(t.retratos);
         ASSERT_GT(fs::file_size(file), 40u * 4096u);
         damageTail(file);
       },
       "la base de datos está dañada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NestedShoot t;
    c.make(t);
    const auto below = treeState(t.retratos / Session::dataDirName);

    Session parent(t.shoot);
    EXPECT_TRUE(parent.adoption().taken.empty());
    ASSERT_EQ(parent.adoption().failures.size(), 1u);
    EXPECT_EQ(parent.adoption().failures[0].first, t.retratos);
    EXPECT_EQ(parent.adoption().failures[0].second, c.why);
    const fs::path log = NestedShoot::catalogOf(t.shoot).string() + "-wal";
    EXPECT_LT(fs::exists(log) ? fs::file_size(log) : 0, 256u << 10);
    EXPECT_EQ(parent.importNew(false), 4);
    EXPECT_EQ(parent.catalog()->people().size(), 0u);
    EXPECT_EQ(treeState(t.retratos / Session::dataDirName), below);
  }
}

// A sound catalog above that this user cannot write (another user's, or on a disk mounted
// read-only) holds the photos' marks but takes none. The folder below opens on a catalog of
// its own when it can keep one, with the marks, settings and faces the one above holds for its
// photos, and what is done there reaches the catalog above when its folder is next opened by
// whoever can write it; a folder that cannot keep one either opens read-only, on a private
// catalog outside it. Nothing above the folder, nor in a folder opened read-only, is written.
TEST(SessionNested, ASoundCatalogAboveThatCannotBeWrittenIsReadNotWritten) {
  for (const bool folderWritable : {true, false}) {
    SCOPED_TRACE(folderWritable ? "the folder below can keep a catalog" : "nothing is writable");
    NestedShoot t;
    const fs::path c = t.retratos / "c.jpg", d = t.retratos / "d.jpg";
    {
      Session owner(t.shoot);
      owner.importNew(false);
      work(owner, c, 4, "pick", 0.7);
    }
    if (!withoutRoot()) GTEST_SKIP() << "cannot give up root";
    TakenPermissions locked;
    const fs::path data = t.shoot / Session::dataDirName;
    locked.set(NestedShoot::catalogOf(t.shoot),
               fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    locked.set(data, fs::perms::owner_read | fs::perms::owner_exec);
    if (!folderWritable) locked.set(t.retratos, fs::perms::owner_read | fs::perms::owner_exec);
    const auto above = treeState(data);
    const auto folder = treeState(t.retratos);

    {
      Session session(t.retratos);
      ASSERT_EQ(session.passedOver().size(), 1u);
      EXPECT_EQ(session.passedOver()[0].first, t.shoot);
      EXPECT_EQ(session.passedOver()[0].second, "permiso denegado");
      EXPECT_EQ(session.readAbove(), std::vector<fs::path>{t.shoot});
      EXPECT_EQ(session.readOnly(), !folderWritable);
      EXPECT_EQ(session.catalogFolder(), t.retratos);
      EXPECT_EQ(isInside(session.catalog()->url(), t.dir.path()), folderWritable);
      EXPECT_EQ(session.importNew(false), 0);  // the rows taken in describe the files as they are
      const auto seen = shown(session);
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen.at(c.string()), (Shown{4, std::nullopt, "pick", {"retrato"}, 0.7, 1}));
      if (folderWritable) work(session, d, 2, "reject", -0.4);
    }
    EXPECT_EQ(treeState(data), above);
    if (!folderWritable) {
      EXPECT_EQ(treeState(t.retratos), folder);
    }
    EXPECT_EQ(privateCatalogFolders(), std::vector<fs::path>{});

    // Written again by its owner, the catalog above takes in what was done below.
    locked.giveBack();
    if (!folderWritable) continue;
    Session owner(t.shoot);
    EXPECT_EQ(owner.adoption().taken, std::vector<fs::path>{t.retratos});
    EXPECT_EQ(shown(owner).at(d.string()),
              (Shown{2, std::nullopt, "reject", {"retrato"}, -0.4, 1}));
  }
}

// What our rows would meet decides whether a catalog above is taken, judged without writing
// it, whatever log lies beside it: a catalog of ours given a constraint of its own is passed
// over and left as it was, and the folder below keeps its photos in a catalog of its own.
TEST(SessionNested, ACatalogAboveThatWouldRefuseOurRowsIsPassedOverAndLeftAsItWas) {
  // Writes `sql` into the catalog of `folder` through a connection left open while the file
  // and its log are copied back over it, as a copy of a catalog in use comes: its last
  // changes in the log, without the shared memory beside it.
  const auto inLog = [](const fs::path& file, const char* sql) {
    TempDir aside;
    const fs::path copy = aside / "catalog.sqlite";
    fs::copy_file(file, copy);
    StoreConnection live(copy, SQLITE_OPEN_READWRITE);
    live.exec("PRAGMA journal_mode=WAL");
    live.exec(sql);
    fs::remove(file);
    fs::copy_file(copy, file);
    fs::copy_file(copy.string() + "-wal", file.string() + "-wal");
  };
  enum class Log { none, holdsTheChange, empty, junk };
  const struct {
    const char* label;
    const char* sql;
    Log log;
  } cases[] = {
      {"a unique index, no log", "CREATE UNIQUE INDEX extra ON images(rating)", Log::none},
      {"a check, in a log without shared memory",
       "DROP TABLE cameras; CREATE TABLE cameras(serial TEXT PRIMARY KEY, model TEXT NOT NULL "
       "DEFAULT '', offset_s REAL NOT NULL DEFAULT 0 CHECK (offset_s <> 0))",
       Log::holdsTheChange},
      {"a generated column, beside an empty log",
       "ALTER TABLE images ADD COLUMN doble AS (rating * 2)", Log::empty},
      {"a check of the photo list's own, no log",
       "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql=rtrim(rtrim(sql, char(10) || ' "
       "'), ')') || ', CHECK(0))' WHERE name='images'",
       Log::none},
      {"a check of the photo list's own that reads like a size, in a log",
       "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql=rtrim(rtrim(sql, char(10) || ' "
       "'), ')') || ', CHECK(-0))' WHERE name='images'",
       Log::holdsTheChange},
      {"a strict table, beside a log of junk",
       "DROP TABLE settings; CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) "
       "STRICT",
       Log::junk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path viaje = dir / "Viaje", dia1 = viaje / "Dia1";
    fs::create_directories(dia1);
    writeFile(viaje / "a.jpg", smallJpeg());
    {
      Session whole(viaje);
      whole.importNew(false);
    }
    writeFile(dia1 / "b.jpg", encodeJpeg(quadrants(16, 24)));
    const fs::path file = NestedShoot::catalogOf(viaje);
    const fs::path log = file.string() + "-wal";
    if (c.log == Log::holdsTheChange) {
      inLog(file, c.sql);
    } else {
      execOn(file, c.sql);
    }
    if (c.log == Log::empty) writeFile(log, {});
    if (c.log == Log::junk) writeFile(log, std::vector<uint8_t>(3000, 'x'));
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
    }
    const auto above = treeState(viaje / Session::dataDirName);

    std::optional<Session> session;
    ASSERT_NO_THROW(session.emplace(dia1));
    EXPECT_EQ(session->catalogFolder(), dia1);
    ASSERT_EQ(session->passedOver().size(), 1u);
    EXPECT_EQ(session->passedOver()[0].first, viaje);
    EXPECT_EQ(session->passedOver()[0].second, "es una base de datos de otro programa");
    EXPECT_EQ(session->importNew(false), 1);
    EXPECT_EQ(session->catalog()->all().size(), 1u);
    session.reset();
    EXPECT_EQ(treeState(viaje / Session::dataDirName), above);
  }
}

// Opening a folder below a large catalog takes it on what the file is and what its schema
// says, whatever its size; its pages are read by the import, off the opening's way. One found
// damaged there is refused before anything is imported into it, and the next opening passes
// it over.
TEST(SessionNested, TheImportReadsThePagesOfALargeCatalogAboveTheOpeningTook) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged past its photo list" : "sound");
    NestedShoot t;
    const fs::path file = NestedShoot::catalogOf(t.shoot);
    {
      Session whole(t.shoot);
      whole.importNew(false);
    }
    // Some 18 MB of settings after the photos' rows, no free page left.
    growPastTheOpeningsLook(file);
    ASSERT_GT(fs::file_size(file), 17u << 20);
    if (damaged) damageTail(file);

    std::optional<Session> first(std::in_place, t.retratos);
    EXPECT_EQ(first->catalogFolder(), t.shoot);
    EXPECT_TRUE(first->passedOver().empty()) << first->passedOver()[0].second;
    if (!damaged) {
      EXPECT_EQ(first->importNew(false), 0);
      EXPECT_EQ(first->refused(), std::nullopt);
      EXPECT_EQ(Catalog::look(file, std::chrono::milliseconds(0)).unjudged, std::nullopt);
      continue;
    }
    EXPECT_THROW(first->importNew(false), ImportError);
    EXPECT_EQ(first->refused(), "la base de datos está dañada");
    first.reset();
    Session again(t.retratos);
    EXPECT_EQ(again.catalogFolder(), t.retratos);
    ASSERT_EQ(again.passedOver().size(), 1u);
    EXPECT_EQ(again.passedOver()[0].second, "la base de datos está dañada");
    EXPECT_EQ(again.importNew(false), 2);
  }
}

// Nothing is written into a large catalog above before its pages are read: not its switch
// from a rollback journal to a write-ahead log, not a catalog below taken in, not a mark. One
// found damaged then (an entry of its path index names a row its photo list lacks, which only
// reading every page shows) is refused and left exactly as it was, and the next opening passes
// it over; a sound one takes in the catalog below and serves as ever.
TEST(SessionNested, ALargeCatalogAboveIsWrittenOnlyOnceItsPagesReadSound) {
  NestedShoot t;
  const fs::path file = NestedShoot::catalogOf(t.shoot);
  const fs::path own = NestedShoot::catalogOf(t.retratos);
  const fs::path data = t.shoot / Session::dataDirName;
  // retratos/ kept a catalog of its own before shoot/ had one, which took it in.
  {
    Session alone(t.retratos);
    alone.importNew(false);
  }
  {
    Session whole(t.shoot);
    whole.importNew(false);
  }
  // Some 18 MB of settings after the photos' rows, no free page left; each case starts from it.
  growPastTheOpeningsLook(file);
  ASSERT_GT(fs::file_size(file), 17u << 20);
  ASSERT_FALSE(fs::exists(file.string() + "-wal"));
  const std::vector<uint8_t> large = readFile(file);

  const struct {
    const char* label;
    bool rollback, damaged;
  } cases[] = {
      {"rollback journal, an index entry without its row", true, true},
      {"write-ahead log, an index entry without its row", false, true},
      {"rollback journal, sound", true, false},
      {"write-ahead log, sound", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(file, large);
    if (c.rollback) execOn(file, "PRAGMA journal_mode=DELETE");
    if (c.damaged) misdirectIndexEntry(file, "sqlite_autoindex_images_1");
    ASSERT_EQ(journalKind(file), c.rollback ? "rollback" : "wal");
    // Marks given in retratos/ since: the next opening takes its catalog in again.
    execOn(own, "UPDATE images SET rating = 3");
    const std::string before = treeSeal(data);

    std::optional<Session> session(std::in_place, t.retratos, Session::Adopt::later);
    EXPECT_EQ(session->catalogFolder(), t.shoot);
    const int64_t id = idOf(*session->catalog(), t.retratos / "c.jpg");
    EXPECT_THROW(session->catalog()->setRating(id, 5), CatalogError);
    EXPECT_EQ(treeSeal(data), before);
    if (c.damaged) {
      EXPECT_FALSE(session->adoptNested());
      EXPECT_TRUE(session->adoption().taken.empty());
      EXPECT_EQ(session->refused(), "la base de datos está dañada");
      EXPECT_THROW(session->importNew(false), ImportError);
      session.reset();
      EXPECT_EQ(journalKind(file), c.rollback ? "rollback" : "wal");
      EXPECT_EQ(treeSeal(data), before);
      Session again(t.retratos);
      EXPECT_EQ(again.catalogFolder(), t.retratos);
      ASSERT_EQ(again.passedOver().size(), 1u);
      EXPECT_EQ(again.passedOver()[0].second, "la base de datos está dañada");
      EXPECT_NO_THROW(again.importNew(false));
      EXPECT_EQ(treeSeal(data), before);
      continue;
    }
    EXPECT_TRUE(session->adoptNested());
    EXPECT_EQ(session->adoption().taken, std::vector<fs::path>{t.retratos});
    EXPECT_EQ(session->importNew(false), 0);
    session->catalog()->setRating(id, 5);
    std::map<std::string, int64_t> ratings;
    for (const CatalogImage& image : session->catalog()->all()) {
      ratings[fs::path(image.path).filename().string()] = image.rating;
    }
    // d.jpg's mark came from the catalog taken in.
    EXPECT_EQ(ratings, (std::map<std::string, int64_t>{{"c.jpg", 5}, {"d.jpg", 3}}));
    session.reset();
    EXPECT_EQ(journalKind(file), "wal");
  }
}

TEST(SessionNested, ALargeCatalogAboveWhosePagesRunOutOfTimeIsRefusedAndPassedOverNextTime) {
  NestedShoot t;
  const fs::path file = NestedShoot::catalogOf(t.shoot);
  const fs::path data = t.shoot / Session::dataDirName;
  {
    Session whole(t.shoot);
    whole.importNew(false);
  }
  growPastTheOpeningsLook(file);
  ASSERT_GT(fs::file_size(file), 17u << 20);
  execOn(file, "PRAGMA journal_mode=DELETE");
  const std::string before = treeSeal(data);

  // A disk too slow to read the pages within their time.
  struct Slow {
    Slow() { Session::pagesBudgetMs = 0; }
    ~Slow() { Session::pagesBudgetMs = -1; }
  } slow;
  {
    Session session(t.retratos, Session::Adopt::later);
    EXPECT_EQ(session.catalogFolder(), t.shoot);
    EXPECT_FALSE(session.lookThrough());
    EXPECT_TRUE(session.checking());
    EXPECT_EQ(session.refused(), "tarda demasiado en leerse");
    EXPECT_FALSE(session.adoptNested());
    EXPECT_THROW(session.importNew(false), ImportError);
  }
  EXPECT_EQ(journalKind(file), "rollback");
  EXPECT_EQ(treeSeal(data), before);
  // The next opening does not take it again only to give it up again.
  Session again(t.retratos);
  EXPECT_EQ(again.catalogFolder(), t.retratos);
  ASSERT_EQ(again.passedOver().size(), 1u);
  EXPECT_EQ(again.passedOver()[0].second, "tarda demasiado en leerse");
  EXPECT_EQ(treeSeal(data), before);
}

// A session left while the pages of its large catalog above are read stops reading them: the
// catalog is neither judged nor opened for writing, and the next opening takes it as before.
TEST(SessionNested, ALargeCatalogAboveLeftWhileItsPagesAreReadIsNeitherJudgedNorWritten) {
  NestedShoot t;
  const fs::path file = NestedShoot::catalogOf(t.shoot);
  const fs::path data = t.shoot / Session::dataDirName;
  {
    Session whole(t.shoot);
    whole.importNew(false);
  }
  growPastTheOpeningsLook(file);
  ASSERT_GT(fs::file_size(file), 17u << 20);
  execOn(file, "PRAGMA journal_mode=DELETE");
  const std::string before = treeSeal(data);

  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "left while reading" : "left before reading");
    Session session(t.retratos, Session::Adopt::later);
    ASSERT_EQ(session.catalogFolder(), t.shoot);
    bool took = true;
    if (reading) {
      std::thread reader([&] { took = session.lookThrough(); });
      session.stopLook();
      reader.join();
    } else {
      session.stopLook();
      took = session.lookThrough();
    }
    EXPECT_FALSE(took);
    EXPECT_TRUE(session.checking());
    EXPECT_FALSE(session.refused());
    EXPECT_EQ(treeSeal(data), before);
  }
  Session again(t.retratos, Session::Adopt::later);
  EXPECT_EQ(again.catalogFolder(), t.shoot);
  EXPECT_TRUE(again.lookThrough());
  EXPECT_FALSE(again.checking());
}

// What an opening of a folder came to: the catalog it opened on, what it passed over, or the
// error it ended with.
struct Opening {
  std::string error;
  fs::path catalogFolder;
  std::vector<std::pair<fs::path, std::string>> passedOver, failures;
  bool operator==(const Opening&) const = default;
};

Opening openingOf(const fs::path& folder) {
  try {
    const Session session(folder);
    return {"", session.catalogFolder(), session.passedOver(), session.adoption().failures};
  } catch (const std::exception& e) {
    return {ErrorText::describe(e), {}, {}, {}};
  }
}

// A FIFO named like the log or the journal of a catalog, whose opening would wait for a
// writer for ever: the catalog above the folder or below it is passed over and named, and the
// folder opens at once; the folder's own catalog is refused, naming the file.
TEST(SessionNested, AFifoBesideACatalogIsNamedAndTheFolderOpens) {
  enum class Where { above, below, own };
  const struct {
    Where where;
    const char* suffix;
  } cases[] = {
      {Where::above, "-wal"},     {Where::above, "-journal"}, {Where::below, "-wal"},
      {Where::below, "-journal"}, {Where::own, "-wal"},
  };
  for (const auto& c : cases) {
    NestedShoot t;
    const fs::path holder = c.where == Where::above ? t.shoot : t.retratos;
    SCOPED_TRACE(holder.filename().string() + c.suffix);
    {
      Session alone(holder);
      alone.importNew(false);
    }
    const fs::path fifo = NestedShoot::catalogOf(holder).string() + c.suffix;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string why =
        "«.zunvera/catalog.sqlite" + std::string(c.suffix) + "»: no es un archivo común";
    const fs::path opened = c.where == Where::below ? t.shoot : t.retratos;

    const auto seen = withinLimit([opened] { return openingOf(opened); }, std::chrono::seconds(30));
    ASSERT_TRUE(seen.has_value());
    switch (c.where) {
      case Where::above:
        EXPECT_EQ(*seen, (Opening{"", t.retratos, {{t.shoot, why}}, {}}));
        break;
      case Where::below:
        EXPECT_EQ(*seen, (Opening{"", t.shoot, {}, {{t.retratos, why}}}));
        break;
      case Where::own:
        EXPECT_EQ(seen->error,
                  "el registro del catálogo no es un archivo común (catalog.sqlite-wal)");
        break;
    }
  }
}

// A catalog of `sub`, made elsewhere (made in place, it would take the room of its log too)
// and put in place: `mine` photos of `sub` with `bytes` of keywords each, and `elsewhere`
// small rows of photos of another folder, which are not taken in with it.
void putCatalogBelow(const fs::path& sub, const fs::path& scratch, int mine, size_t bytes,
                     int elsewhere) {
  const fs::path made = scratch / "aparte" / "catalog.sqlite";
  {
    Catalog below(made);
    RawMeta meta;
    meta.format = RawFormat::jpeg;
    meta.model = "Canon EOS R6";
    for (int i = 0; i < mine; ++i) {
      below.upsert((sub / ("IMG_" + std::to_string(i) + ".jpg")).string(), meta, "", 3,
                   std::nullopt, std::nullopt, {std::string(bytes, char('a' + i % 26))}, 1, 1);
    }
    for (int i = 0; i < elsewhere; ++i) {
      below.upsert("/otra/carpeta/x_" + std::to_string(i) + ".jpg", meta, "", 0, std::nullopt,
                   std::nullopt, {}, 1, 1);
    }
  }
  fs::create_directories(sub / Session::dataDirName);
  fs::copy_file(made, NestedShoot::catalogOf(sub));
  fs::remove_all(made.parent_path());
}

// The room a test declares the catalog's disk has, for as long as the object lives.
struct DeclaredRoom {
  explicit DeclaredRoom(int64_t bytes) { Catalog::roomLeft = bytes; }
  ~DeclaredRoom() { Catalog::roomLeft = -1; }
  DeclaredRoom(const DeclaredRoom&) = delete;
  DeclaredRoom& operator=(const DeclaredRoom&) = delete;
};

// The rows a catalog below brings are written twice, into the log and then into the file, so
// taking it in needs room for both and some to spare (16 MB). One judged not to fit by the
// share of the file its photos are is refused before anything is written, in words that say the
// room; one whose photos turn out to weigh more than their share is rolled back before its
// commit. Either way nothing of it is taken in and the log keeps none of its rows.
TEST(SessionNested, ACatalogBelowIsTakenInOnlyWhereItsRowsFitTwice) {
  constexpr int64_t kMB = int64_t(1) << 20;
  const struct {
    const char* label;
    int mine;
    size_t bytes;
    int elsewhere;
    int64_t room;  // declared; 0: half of what judging needs
    const char* refusal;
  } cases[] = {
      {"room for its rows twice and to spare", 20, 100000, 0, 64 * kMB, nullptr},
      {"room for its rows once", 20, 100000, 0, 0, ""},
      {"photos heavier than their share of the file", 1, 8000000, 2000, 24 * kMB, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path folder = dir / "P", sub = folder / "sub";
    putCatalogBelow(sub, dir.path(), c.mine, c.bytes, c.elsewhere);
    const int64_t judged = 2 * int64_t(fs::file_size(NestedShoot::catalogOf(sub))) + 16 * kMB;
    const int64_t room = c.room > 0 ? c.room : judged / 2;
    const std::string before = treeSeal(sub);
    {
      const DeclaredRoom declared(room);
      Session session(folder);
      if (!c.refusal) {
        EXPECT_EQ(session.adoption().taken, std::vector<fs::path>{sub});
        EXPECT_TRUE(session.adoption().failures.empty());
        EXPECT_EQ(session.catalog()->all().size(), size_t(c.mine));
      } else {
        EXPECT_TRUE(session.adoption().taken.empty());
        EXPECT_TRUE(session.catalog()->all().empty());
        ASSERT_EQ(session.adoption().failures.size(), 1u);
        EXPECT_EQ(session.adoption().failures[0].first, sub);
        const std::string& why = session.adoption().failures[0].second;
        if (c.room == 0) {
          EXPECT_EQ(why, "no hay espacio en el disco para incorporarlo (hacen falta unos " +
                             Fmt::bytes(judged) + " y quedan " + Fmt::bytes(room) + ")");
        } else {
          EXPECT_TRUE(why.starts_with("no hay espacio en el disco para incorporarlo (hacen "
                                      "falta unos "))
              << why;
          EXPECT_TRUE(why.ends_with(" y quedan 25,2 MB)")) << why;
        }
      }
      // Taken in or not, its rows are not left in the log.
      const fs::path log = NestedShoot::catalogOf(folder).string() + "-wal";
      EXPECT_LT(fs::exists(log) ? fs::file_size(log) : 0, 64u << 10);
    }
    EXPECT_EQ(treeSeal(sub), before);
  }
}

// A folder's first opening makes its catalog, whose schema lies in the log at first, then
// takes in the catalog of a subfolder, on a disk with too little room for it: its rows fill the
// disk as they are written (the room judged beforehand declared plentiful), or fit in the log
// and would not fit again in the file. Either way the adoption fails and gives back the room it
// took: once the folder is closed the disk has the room it had before, short of the new
// catalog's few pages, and its log holds none of the rows.
TEST(SessionNested, AnAdoptionThatDoesNotFitGivesBackTheRoomItTook) {
  const struct {
    const char* label;
    int64_t disk;
    int photos;
    bool declarePlenty;
    const char* why;  // how the failure starts
  } cases[] = {
      {"rows that fill the disk as they are written", 4 << 20, 40, true,
       "no queda espacio en el disco"},
      {"rows that fit in the log but not again in the file", 16 << 20, 100, false,
       "no hay espacio en el disco para incorporarlo (hacen falta unos "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path disk = dir / "disco";
    fs::create_directory(disk);
    LoopMount mount(disk, LoopMount::Tmpfs, c.disk);
    if (!mount.mounted()) GTEST_SKIP() << mount.whyNot();
    const fs::path folder = disk / "P", sub = folder / "sub";
    // Some 60 KB of keywords a photo.
    putCatalogBelow(sub, dir.path(), c.photos, 60000, 0);
    const uintmax_t rows = fs::file_size(NestedShoot::catalogOf(sub));
    const uintmax_t before = fs::space(disk).available;
    if (c.declarePlenty) {
      ASSERT_LT(before, rows);
    } else {
      ASSERT_GT(before, rows + (512u << 10));
      ASSERT_LT(before, 2 * rows);
    }

    {
      std::optional<DeclaredRoom> declared;
      if (c.declarePlenty) declared.emplace(int64_t(1) << 40);
      Session session(folder);
      EXPECT_TRUE(session.adoption().taken.empty());
      ASSERT_EQ(session.adoption().failures.size(), 1u);
      EXPECT_EQ(session.adoption().failures[0].first, sub);
      EXPECT_TRUE(session.adoption().failures[0].second.starts_with(c.why))
          << session.adoption().failures[0].second;
    }
    EXPECT_GE(fs::space(disk).available + (256u << 10), before);
    const fs::path log = NestedShoot::catalogOf(folder).string() + "-wal";
    EXPECT_LT(fs::exists(log) ? fs::file_size(log) : 0, 64u << 10);
  }
}

// A session left while a large catalog below is being taken in gives it up at once, its check,
// its copy or its rows (reading the pages of hundreds of megabytes took a quitting window
// seconds): the taking returns, nothing of it is taken in, no copy stays in the temporary
// folder, and the catalog below is left as it was, for the next opening to take in whole.
TEST(SessionNested, ACatalogBelowBeingTakenInIsGivenUpWhenTheSessionIsLeft) {
  NestedShoot t;
  const fs::path below = NestedShoot::catalogOf(t.retratos);
  {
    Session own(t.retratos);
    own.importNew(false);
  }
  growPastTheOpeningsLook(below);
  ASSERT_GT(fs::file_size(below), 17u << 20);
  const std::string before = treeSeal(t.retratos / Session::dataDirName);
  TempDir copies;
  const ScopedEnv tmp("TMPDIR", copies.path().string());

  const auto session = std::make_shared<Session>(t.shoot, Session::Adopt::later);
  // Left as the catalog is about to be taken in: the worker has passed every earlier look for
  // the stop.
  const auto taken = withinLimit([session] {
    const bool first = session->adoptNested([&](const fs::path&) {
      session->stopLook();
      return true;
    });
    // Nothing starts again for the session left.
    const bool second = session->adoptNested();
    return std::make_pair(first, second);
  });
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, std::make_pair(false, false));
  EXPECT_TRUE(session->adoptionPending());
  EXPECT_TRUE(session->adoption().taken.empty());
  EXPECT_TRUE(session->adoption().failures.empty());
  for (const CatalogImage& image : session->catalog()->all()) {
    EXPECT_FALSE(image.path.starts_with(t.retratos.string())) << image.path;
  }
  EXPECT_FALSE(session->catalog()->setting("adopted:retratos"));
  EXPECT_TRUE(fs::is_empty(copies.path()));
  EXPECT_EQ(treeSeal(t.retratos / Session::dataDirName), before);

  Session again(t.shoot);
  EXPECT_EQ(again.adoption().taken, std::vector<fs::path>{t.retratos});
}

// A catalog above whose last writer stopped before removing its rollback journal (a crash, a
// pulled disk) holds, as last committed, what the journal takes back. One this user can write
// is taken, the journal applied as it opens; one that cannot be written (another user's, on a
// disk mounted read-only) is read as last committed, and the marks it holds are taken in as
// from any catalog above that cannot be written, nothing above written.
TEST(SessionNested, ACatalogAboveWithAHotJournalIsReadAsLastCommitted) {
  enum class Above { writable, anotherUsers, readOnlyDisk };
  // Root's mount first: a test gives up root for good.
  for (const Above above : {Above::writable, Above::readOnlyDisk, Above::anotherUsers}) {
    SCOPED_TRACE(above == Above::writable       ? "writable"
                 : above == Above::anotherUsers ? "another user's"
                                                : "on a disk mounted read-only");
    NestedShoot t;
    const fs::path c = t.retratos / "c.jpg";
    const fs::path file = NestedShoot::catalogOf(t.shoot);
    {
      Session owner(t.shoot);
      owner.importNew(false);
      work(owner, c, 4, "pick", 0.7);
    }
    writeLeavingHotJournal(file, "UPDATE images SET rating = 1, pick = NULL");
    const Shown committed{4, std::nullopt, "pick", {"retrato"}, 0.7, 1};

    std::optional<BindMount> disk;
    TakenPermissions locked;
    if (above == Above::readOnlyDisk) {
      disk.emplace(t.shoot, t.shoot, true);
      if (!disk->mounted()) GTEST_SKIP() << disk->whyNot();
    }
    if (above == Above::anotherUsers) {
      if (!withoutRoot()) GTEST_SKIP() << "cannot give up root";
      locked.set(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      locked.set(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto data = treeState(file.parent_path());

    if (above == Above::writable) {
      {
        Session session(t.retratos);
        const auto seen = shown(session);
        ASSERT_TRUE(seen.count(c.string())) << "the photo is not in the catalog";
        EXPECT_EQ(seen.at(c.string()), committed);
        EXPECT_EQ(session.catalogFolder(), t.shoot);
        EXPECT_TRUE(session.passedOver().empty());
      }
      EXPECT_FALSE(fs::exists(file.string() + "-journal"));
      continue;
    }
    {
      Session session(t.retratos);
      const auto seen = shown(session);
      ASSERT_TRUE(seen.count(c.string())) << "the photo's marks were not taken in";
      EXPECT_EQ(seen.at(c.string()), committed);
      ASSERT_EQ(session.passedOver().size(), 1u);
      EXPECT_EQ(session.passedOver()[0],
                std::make_pair(t.shoot, std::string(above == Above::anotherUsers
                                                        ? "permiso denegado"
                                                        : "el disco es de solo lectura")));
      EXPECT_EQ(session.readAbove(), std::vector<fs::path>{t.shoot});
      EXPECT_EQ(session.readOnly(), above == Above::readOnlyDisk);
    }
    EXPECT_EQ(treeState(file.parent_path()), data);
  }
}

}  // namespace
