// The archive's plain records, the kind of a file from its name, and the search text every item
// row carries: folding, query words and date words in two time zones.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/ArchiveItem.h"
#include "archive/ArchiveJob.h"
#include "archive/ArchiveKind.h"
#include "archive/ArchiveSearch.h"
#include "archive/ArchiveVolume.h"
#include "raw/RawFile.h"
#include "support/Fixtures.h"

using namespace ZunCore;

namespace {

TEST(ArchiveKindTest, AFileIsOfTheKindItsExtensionSaysWhateverItsCase) {
  struct Case {
    const char* name;
    bool isDir;
    const char* kind;
  };
  const Case cases[] = {
      {"IMG_0001.CR3", false, "raw"}, {"img_0001.cr3", false, "raw"},
      {"A.Nef", false, "raw"},        {"x.DNG", false, "raw"},
      {"b.3fr", false, "raw"},        {"clip.MTS", false, "video"},
      {"clip.crm", false, "video"},   {"x.m2ts", false, "video"},
      {"scan.TIFF", false, "foto"},   {"a.psb", false, "foto"},
      {"a.webp", false, "foto"},      {"notes.txt", false, "otro"},
      {"README", false, "otro"},      {"archive.zip", false, "otro"},
      {"Fotos.jpg", true, "carpeta"}, {"raw.d/clip", false, "otro"},
      {".jpg", false, "foto"},        {"photo.jpg.", false, "otro"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveKind::of(c.name, c.isDir), c.kind) << c.name;
  }
  EXPECT_EQ(ArchiveKind::raw().size(), 13u);
  EXPECT_EQ(ArchiveKind::photo().size(), 13u);
  EXPECT_EQ(ArchiveKind::video().size(), 12u);
}

// A job's photos are counted on the computer by what culling opens and on its disks by kind:
// every file culling shows is a photo in the archive too (a camera's HEIF is IMG_0001.HIF),
// under any case of its extension.
TEST(ArchiveKindTest, EveryFileCullingOpensIsAPhotoInTheArchive) {
  for (const auto* set : {&RawFile::extensions, &RawFile::renderedExtensions}) {
    for (const std::string& ext : *set) {
      std::string upper = ext, capital = ext;
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      capital[0] = upper[0];
      for (const std::string& name : {"IMG_0001." + ext, "IMG_0001." + upper, "a." + capital}) {
        const std::string kind = ArchiveKind::of(name, false);
        EXPECT_TRUE(kind == (set == &RawFile::extensions ? "raw" : "foto"))
            << name << " is " << kind;
      }
    }
  }
}

TEST(ArchiveRecordsTest, DatesFreeingAndEqualityFollowTheFields) {
  ArchiveItem item;
  EXPECT_FALSE(item.date());
  item.mtime = 100;
  EXPECT_EQ(item.date(), 100);
  item.capture = 50;
  EXPECT_EQ(item.date(), 50);

  const auto copy = [](int64_t volume, bool verified) {
    ArchiveJob::Copy c;
    c.volumeId = volume;
    c.copiedAt = 10;
    if (verified) c.verifiedAt = 20;
    return c;
  };
  struct Case {
    std::vector<ArchiveJob::Copy> copies;
    bool freed;
    bool canFree;
    size_t verified;
  };
  const Case cases[] = {
      {{copy(1, true), copy(2, false)}, false, false, 1},
      {{copy(1, true), copy(2, true)}, true, false, 2},
      {{copy(1, true), copy(2, true), copy(3, true)}, false, true, 3},
      {{}, false, false, 0},
  };
  for (const Case& c : cases) {
    ArchiveJob job;
    job.copies = c.copies;
    if (c.freed) job.freedAt = 30;
    EXPECT_EQ(job.canFree(), c.canFree);
    EXPECT_EQ(job.verifiedCopies().size(), c.verified);
  }

  ArchiveVolume a, b;
  a.name = b.name = "Archivo 1";
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ArchiveVolume>()(a), std::hash<ArchiveVolume>()(b));
  b.note = "catálogo incompleto";
  EXPECT_NE(a, b);
  // An absent date and a date of 0 are different values, and hash apart.
  ArchiveItem none, zero;
  zero.mtime = 0;
  EXPECT_NE(none, zero);
  EXPECT_NE(std::hash<ArchiveItem>()(none), std::hash<ArchiveItem>()(zero));
  std::unordered_set<ArchiveJob> jobs;
  ArchiveJob j;
  jobs.insert(j);
  j.copies = {copy(1, true)};
  jobs.insert(j);
  EXPECT_EQ(jobs.size(), 2u);
}

TEST(ArchiveSearchTest, FoldingDropsCaseAccentsAndWidthAndNothingElse) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"Día Único", "dia unico"},
      {"AÑO ñandú", "ano nandu"},
      {"Ｃａｍｐｏ　２０２４", "campo 2024"},  // full-width letters, digits and space
      {"Viaje/2024-03 (Bariloche), #1!", "viaje/2024-03 (bariloche), #1!"},
      {"Ⅻ ½ ﬁ", "ⅻ ½ ﬁ"},  // compatibility forms other than width stay
      {"Ελλάδα Ωμέγα", "ελλαδα ωμεγα"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveSearch::fold(c.text), c.folded) << c.text;
}

TEST(ArchiveSearchTest, AQuerySplitsAtSpacesAndTabsOnly) {
  struct Case {
    const char* query;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Día  de\tcampo", {"dia", "de", "campo"}},
      {"uno\ndos tres", {"uno\ndos", "tres"}},
      {"  100% % x%y  ", {"100", "xy"}},
      {"casa casa", {"casa", "casa"}},
      {" \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveSearch::words(c.query), c.words) << c.query;
}

TEST(ArchiveSearchTest, TheSearchTextCarriesPathVolumeCameraLensAndDateWords) {
  const zuntest::ScopedTimeZone zone("America/Argentina/Buenos_Aires");
  ArchiveItem item;
  item.relPath = "Viajes/Año Nuevo/IMG_0001.CR2";
  item.camera = "Canon EOS 30D";
  item.lens = "EF 50mm f/1.8";
  EXPECT_EQ(ArchiveSearch::key(item, "Archivo Ñ"),
            "viajes/ano nuevo/img_0001.cr2 archivo n canon eos 30d ef 50mm f/1.8");
  // 1 January 2020, noon in Buenos Aires.
  item.capture = 1577890800;
  EXPECT_EQ(ArchiveSearch::key(item, "A"),
            "viajes/ano nuevo/img_0001.cr2 a canon eos 30d ef 50mm f/1.8 "
            "2020-01-01 1 enero 2020");
  // Only a modification date: its words.
  item.capture.reset();
  item.mtime = 1709640000;  // 5 March 2024, 09:00 in Buenos Aires
  ArchiveItem bare;
  bare.mtime = item.mtime;
  EXPECT_EQ(ArchiveSearch::key(bare, ""), "    2024-03-05 5 marzo 2024");
}

TEST(ArchiveSearchTest, OneMomentCarriesTheDateWordsOfTheZoneItIsIndexedIn) {
  ArchiveItem item;
  item.capture = 1704081600;  // 1 January 2024, 04:00 UTC
  std::string south, east;
  {
    const zuntest::ScopedTimeZone zone("America/Argentina/Buenos_Aires");
    south = ArchiveSearch::key(item, "");
  }
  {
    const zuntest::ScopedTimeZone zone("Asia/Tokyo");
    east = ArchiveSearch::key(item, "");
  }
  EXPECT_EQ(south, "    2024-01-01 1 enero 2024");
  EXPECT_EQ(east, "    2024-01-01 1 enero 2024");
  item.capture = 1704067200 - 3600;  // 31 December 2023, 23:00 UTC
  {
    const zuntest::ScopedTimeZone zone("America/Argentina/Buenos_Aires");
    south = ArchiveSearch::key(item, "");
  }
  {
    const zuntest::ScopedTimeZone zone("Asia/Tokyo");
    east = ArchiveSearch::key(item, "");
  }
  EXPECT_EQ(south, "    2023-12-31 31 diciembre 2023");
  EXPECT_EQ(east, "    2024-01-01 1 enero 2024");
  // A date past what a calendar holds carries no words rather than wrong ones.
  item.capture = 1e300;
  EXPECT_EQ(ArchiveSearch::key(item, ""), "   ");
}

}  // namespace
