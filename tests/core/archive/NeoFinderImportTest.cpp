// Reading NeoFinder catalogues: catalogue bytes built here, slot by slot and chunk by chunk,
// read into the items and the volume they become, then imported into an archive database.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "StoreConnection.h"
#include "archive/NeoFinderImport.h"
#include "platform/Beneath.h"
#include "support/Fixtures.h"
#include "support/Sqlite.h"

using namespace ZunCore;

namespace {

// Writes the n lowest bytes of v, lowest first, so 0x0102 in four bytes becomes 02 01 00 00.
// Whatever lies above those n bytes is dropped without notice, so the caller picks an n wide
// enough for the value.
void neoAppend(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Adds the bytes alone, with no length and no terminator. Embedded NULs go in too, and a format
// that needs a length must write it first, as chunk() and block() do.
void neoAppend(std::vector<uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
}
// Overwrites bytes that must already be there: nothing grows and nothing is checked, so at + n may
// not pass the end of b. bytes() uses it on its 200 zeroed bytes.
void neoPut(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The bit in a slot's flags that makes its entry a folder; a slot without it is read as a file.
constexpr uint32_t kNeoFolder = 0x80000000u;

// One entry as bytes() writes it, in 36 bytes. Entries refer to one another by number, not by
// position in the table, and parent 0 means the top level. The defaults give an all-zero slot,
// which counts towards N but yields no item. Both dates are minutes from the start of 1960 in
// local time.
struct NeoSlot {
  uint32_t number = 0, parent = 0;
  uint64_t size = 0;
  uint32_t flags = 0, count = 0, created = 0, modified = 0;
};

struct NeoThumb {
  uint32_t entry = 0;
  std::vector<uint8_t> data;
};

// Only the first two bytes look like a JPEG; the rest is fill, which lets a test tell one image
// from another. n must be at least 2, since both marker bytes are written unconditionally.
std::vector<uint8_t> neoJpeg(uint8_t fill, size_t n = 16) {
  std::vector<uint8_t> j(n, fill);
  j[0] = 0xFF;
  j[1] = 0xD8;
  return j;
}

// A catalogue as NeoFinder lays it out: header, slots, chunk list up to "DAEDFEEB", thumbnail
// section after "TAEMFAOL" (empty unless given; none at all with `thumbSection` off) and the
// trailer's blocks.
struct NeoCatalogue {
  uint64_t files = 0, folders = 0, capacity = 0, free = 0;
  uint32_t catalogued = 0;
  // Setting it makes the header disagree with the table, for tests of a declared count that the
  // bytes do not cover.
  std::optional<uint32_t> n;  // the slot count in the header; the number of slots otherwise
  std::vector<NeoSlot> slots;
  std::vector<uint8_t> chunks;
  // Together with thumbSection, lets the bytes end right after the last chunk, when a test needs
  // nothing behind it.
  bool listEnd = true;
  bool thumbSection = true;
  std::vector<NeoThumb> thumbs;
  // Twelve bytes hold the entry, a filler and the image length. A larger value makes bytes() pad
  // each record with zeros, which a reader must step over.
  uint32_t recordSize = 12;
  std::optional<uint32_t> thumbCount;
  std::vector<uint8_t> trailer;

  // Slots are written in the order of these calls, whatever their numbers. The returned reference
  // is what lets the builder calls be chained.
  NeoCatalogue& slot(NeoSlot s) {
    slots.push_back(s);
    return *this;
  }
  // Adds both a slot and a name chunk; a test that wants an entry without a name calls slot()
  // itself. The one date serves as created and modified.
  NeoCatalogue& file(uint32_t e, uint32_t parent, const std::string& name, uint64_t size = 1000,
                     uint32_t modified = 100) {
    slot({e, parent, size, 0, 0, modified, modified});
    // The parameter hides the method of the same name, hence this->.
    return this->name(e, name);
  }
  NeoCatalogue& folder(uint32_t e, uint32_t parent, const std::string& name, uint32_t count = 0,
                       uint64_t size = 0) {
    // Created and modified differ (50 and 60 minutes) so that a test can tell which of them
    // becomes the item's mtime.
    slot({e, parent, size, kNeoFolder, count, 50, 60});
    return this->name(e, name);
  }
  // Twelve bytes of head (entry, payload length, kind) and then the payload. The length counts the
  // payload only, and it comes before the kind.
  NeoCatalogue& chunk(uint32_t e, uint32_t kind, const std::vector<uint8_t>& payload) {
    neoAppend(chunks, e, 4);
    neoAppend(chunks, payload.size(), 4);
    neoAppend(chunks, kind, 4);
    chunks.insert(chunks.end(), payload.begin(), payload.end());
    return *this;
  }
  NeoCatalogue& name(uint32_t e, const std::string& text) {
    return chunk(e, 1, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Width and height go high byte first, unlike the other numbers built here: 6000 is 0x1770 and
  // is written 17 70, after four zero bytes.
  NeoCatalogue& pixels(uint32_t e, uint16_t w, uint16_t h) {
    return chunk(e, 65538, {0, 0, 0, 0, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h)});
  }
  // The camera block's head (8, five lengths) at `headAt`, the strings at the payload's end.
  NeoCatalogue& camera(uint32_t e, const std::string& make, const std::string& model,
                       size_t headAt = 87) {
    // The zeros before the head let headAt move it. With the default 87 the strings begin at byte
    // 106: 87, plus 4 for the 8, 10 for the lengths and 5 zeros.
    std::vector<uint8_t> p(headAt, 0);
    neoAppend(p, 8, 4);
    // The third length belongs to the "xyz" written after the model. Because of it the model does
    // not end the payload, so a reader that places the strings from the end has to count the later
    // lengths too.
    for (size_t len : {make.size(), model.size(), size_t(3), size_t(0), size_t(0)}) {
      neoAppend(p, len, 2);
    }
    p.insert(p.end(), 5, 0);
    neoAppend(p, make + model + "xyz");
    return chunk(e, 65542, p);
  }
  // Fields lie one after another as length, type and value, with the length covering the value
  // only. One wrong length therefore shifts the reading of what follows in the same chunk.
  NeoCatalogue& fields(uint32_t e,
                       const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& list) {
    std::vector<uint8_t> p;
    for (const auto& [type, value] : list) {
      neoAppend(p, value.size(), 2);
      neoAppend(p, type, 2);
      p.insert(p.end(), value.begin(), value.end());
    }
    return chunk(e, 65544, p);
  }
  NeoCatalogue& lens(uint32_t e, const std::string& text) {
    return fields(e, {{2, std::vector<uint8_t>(text.begin(), text.end())}});
  }
  // The year takes two bytes, low byte first (2024 is E8 07), and the other parts one byte each.
  // Nothing is checked here, so impossible dates such as month 13 can be written.
  NeoCatalogue& date(uint32_t e, int y, int mo, int d, int h, int mi, int s) {
    return fields(e, {{20,
                       {uint8_t(y), uint8_t(y >> 8), uint8_t(mo), uint8_t(d), uint8_t(h),
                        uint8_t(mi), uint8_t(s)}}});
  }
  // Trailer blocks have a twelve-byte head like chunks, with zero where a chunk has its entry.
  // Kinds are separate from chunk kinds: 1 names the volume here and an entry there.
  NeoCatalogue& block(uint32_t kind, const std::string& payload) {
    neoAppend(trailer, 0, 4);
    neoAppend(trailer, payload.size(), 4);
    neoAppend(trailer, kind, 4);
    neoAppend(trailer, payload);
    return *this;
  }

  // Puts the sections together in the order a reader meets them, whatever the order of the builder
  // calls. Nothing in the object changes, so a test can take the bytes, alter the object and take
  // them again.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(200, 0);
    std::copy_n("2DOOWDER", 8, b.begin());
    neoPut(b, 16, files, 8);
    neoPut(b, 24, folders, 8);
    neoPut(b, 32, capacity, 8);
    neoPut(b, 40, free, 8);
    // An empty optional gives the true number of slots, so padding the table with slots.resize()
    // raises the declared N as well.
    neoPut(b, 56, n.value_or(static_cast<uint32_t>(slots.size())), 4);
    neoPut(b, 76, catalogued, 4);
    for (const NeoSlot& s : slots) {
      neoAppend(b, s.number, 4);
      neoAppend(b, s.parent, 4);
      neoAppend(b, s.size, 8);
      neoAppend(b, s.flags, 4);
      neoAppend(b, s.count, 4);
      // Four bytes between the count and the created date, always zero here. They bring the slot
      // to 36 bytes, the size the cut test reckons with.
      neoAppend(b, 0, 4);
      neoAppend(b, s.created, 4);
      neoAppend(b, s.modified, 4);
    }
    b.insert(b.end(), chunks.begin(), chunks.end());
    if (listEnd) neoAppend(b, "DAEDFEEB");
    if (thumbSection) {
      neoAppend(b, "TAEMFAOL");
      neoAppend(b, 0, 4);
      neoAppend(b, thumbCount.value_or(static_cast<uint32_t>(thumbs.size())), 4);
      neoAppend(b, recordSize, 4);
      for (const NeoThumb& t : thumbs) {
        neoAppend(b, t.entry, 4);
        neoAppend(b, 0xABCD, 4);
        neoAppend(b, t.data.size(), 4);
        // The max keeps a recordSize under 12 from wrapping the unsigned subtraction into a huge
        // padding. A size of 16 adds four zeros per record.
        b.insert(b.end(), std::max<uint32_t>(recordSize, 12) - 12, 0);
      }
      // The images follow the whole table, in record order, and no record says where its image
      // starts. A reader must add up the lengths of the records before it, including those it
      // rejects.
      for (const NeoThumb& t : thumbs) b.insert(b.end(), t.data.begin(), t.data.end());
    }
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
  }
};

NeoFinderImport::Parsed neoParse(const std::vector<uint8_t>& bytes,
                                 const std::string& fileName = "Discos.neofinder7") {
  return NeoFinderImport::parse(std::span(bytes), fileName);
}

// Looks up by catalogue number, since items follow slot order. The reference points into p: with a
// temporary neoParse() result it holds only until the end of that full expression, which is why
// such callers read a field at once.
const ArchiveItem& neoItem(const NeoFinderImport::Parsed& p, int64_t id) {
  for (const auto& one : p.items) {
    if (one.item.id == id) return one.item;
  }
  // ADD_FAILURE marks the test failed but does not leave the function, so there must be something
  // to return. The static item outlives the call, and the caller's own expectation then runs
  // against empty fields.
  static const ArchiveItem none;
  ADD_FAILURE() << "no item " << id;
  return none;
}

void neoExpectSafePaths(const NeoFinderImport::Parsed& p) {
  for (const auto& one : p.items) {
    EXPECT_TRUE(Beneath::isSafe(one.item.relPath)) << one.item.relPath;
  }
}

// 1960 lies 3653 days before 1970 (ten years with three leap days), and 3653 × 86400 is 315619200.
constexpr double kNeoUtc1960 = -315619200;  // 1960-01-01 00:00 UTC

TEST(NeoFinderImportTest, WhatIsNotACatalogueIsRefusedWithItsFileName) {
  // Even the smallest builder output has a list end and a thumbnail section after the header.
  // Cutting it to 200 bytes leaves the header alone, one byte less than the next test accepts.
  std::vector<uint8_t> exact200 = NeoCatalogue{}.bytes();
  exact200.resize(200);
  std::vector<uint8_t> wrongSignature = NeoCatalogue{}.bytes();
  wrongSignature[0] = '3';
  NeoCatalogue shortTable;
  shortTable.file(1, 0, "a.jpg");
  shortTable.n = 2;  // two slots declared, one written, and no tail to cover the second
  // The name chunk (17 bytes), the list end (8) and the empty thumbnail section (20) make 45
  // bytes, enough to pass for a second slot of 36. All of them have to go for the table to be
  // short.
  shortTable.chunks.clear();
  shortTable.listEnd = false;
  shortTable.thumbSection = false;
  NeoCatalogue hugeN;
  // That many slots of 36 bytes would take about 154 GB, while only 28 bytes follow the header.
  // The count has to be held against the file's size before it is used.
  hugeN.n = 0xFFFFFFFFu;
  const std::vector<uint8_t> cases[] = {
      {}, exact200, wrongSignature, shortTable.bytes(), hugeN.bytes(),
  };
  for (const auto& bytes : cases) {
    try {
      neoParse(bytes);
      ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const NeoFinderImport::Failure& f) {
      EXPECT_EQ(f.kind(), NeoFinderImport::Failure::Kind::notNeoFinder);
      EXPECT_STREQ(f.what(), "Discos.neofinder7 no es un catálogo de NeoFinder");
    }
  }
}

TEST(NeoFinderImportTest, TheSmallestCatalogueIsAnEmptyVolumeNamedAfterTheFile) {
  // One byte more than the header and N = 0: no table to miss, no chunks, no trailer. With no name
  // block the volume takes the file's name without its extension, and a zero catalogue date
  // becomes no date.
  std::vector<uint8_t> bytes(201, 0);
  std::copy_n("2DOOWDER", 8, bytes.begin());
  std::vector<std::string> heard;
  const auto p = NeoFinderImport::parse(std::span(bytes), "Fotos 2019.neofinder7",
                                        [&](const std::string& t) { heard.push_back(t); });
  EXPECT_EQ(heard, std::vector<std::string>{"Leyendo Fotos 2019.neofinder7…"});
  EXPECT_TRUE(p.items.empty());
  EXPECT_FALSE(p.report.damaged);
  EXPECT_EQ(p.report.note, "");
  EXPECT_EQ(p.report.volume, "Fotos 2019");
  EXPECT_EQ(p.volume.name, "Fotos 2019");
  EXPECT_EQ(p.volume.origin, "Fotos 2019.neofinder7");
  EXPECT_EQ(p.volume.source, "neofinder");
  EXPECT_FALSE(p.volume.catalogedAt);
}

TEST(NeoFinderImportTest, ACatalogueBecomesItsVolumeAndItems) {
  // The zone must be set before anything is parsed, because catalogue minutes count from local
  // midnight. At UTC−3 that midnight falls at 03:00 UTC, hence the three hours added below. The
  // sign in the Etc zone names is reversed.
  zuntest::ScopedTimeZone zone("Etc/GMT+3");  // UTC−3 all year
  const double epoch = kNeoUtc1960 + 3 * 3600;
  EXPECT_EQ(NeoFinderImport::epoch1960(), epoch);

  NeoCatalogue c;
  c.files = 3;
  c.folders = 1;
  c.capacity = 2'000'000'000'000;
  c.free = 500'000'000'000;
  c.catalogued = 33'000'000;
  c.folder(1, 0, "Boda", 2, 3000)
      .file(2, 1, "IMG_0001.CR3", 2000, 32'000'000)
      .slot({3, 1, 1000, 0, 0, 0, 0})  // a file with no name chunk
      .file(4, 0, "notas.txt", 500)
      .pixels(2, 6000, 4000)
      .camera(2, "Canon", "Canon EOS R5")
      .fields(2, {{2, {'R', 'F', '2', '4', '-', '7', '0', 'm', 'm', ' '}},
                  {20, {0xE8, 0x07, 3, 9, 18, 45, 2}}});
  c.thumbs = {{2, neoJpeg(7)}};
  c.block(1, "Disco A").block(31, "1234-ABCD");
  const auto p = neoParse(c.bytes());

  EXPECT_EQ(p.volume.name, "Disco A");
  EXPECT_EQ(p.volume.uuid, "1234-ABCD");
  EXPECT_EQ(p.volume.rootPath, "/media/Disco A");
  EXPECT_EQ(p.volume.capacity, 2'000'000'000'000);
  EXPECT_EQ(p.volume.free, 500'000'000'000);
  EXPECT_EQ(p.volume.files, 3);
  EXPECT_EQ(p.volume.folders, 1);
  // Adding up the four entries instead would give 6500, counting the contents of Boda twice.
  EXPECT_EQ(p.volume.bytes, 3500);  // the top level: Boda and notas.txt
  EXPECT_EQ(p.volume.catalogedAt, epoch + 60.0 * 33'000'000);
  // Entry 3 has no dates, yet the unmeasured count stays 0, because its size of 1000 shows that it
  // was measured.
  EXPECT_EQ(p.report, (NeoFinderImport::Report{"Disco A", 3, 1, 1, 0, "", false}));
  ASSERT_EQ(p.items.size(), 4u);

  const ArchiveItem& boda = neoItem(p, 1);
  EXPECT_TRUE(boda.isDir);
  EXPECT_EQ(boda.kind, "carpeta");
  EXPECT_EQ(boda.children, 2);
  EXPECT_EQ(boda.coverId, 2);
  EXPECT_EQ(boda.size, 3000);
  EXPECT_EQ(boda.mtime, epoch + 60 * 60);

  const ArchiveItem& raw = neoItem(p, 2);
  EXPECT_EQ(raw.parentId, 1);
  EXPECT_EQ(raw.relPath, "Boda/IMG_0001.CR3");
  EXPECT_EQ(raw.kind, "raw");
  EXPECT_EQ(raw.size, 2000);
  EXPECT_EQ(raw.mtime, epoch + 60.0 * 32'000'000);
  EXPECT_EQ(raw.camera, "Canon EOS R5");
  // The field was written with a trailing space, which is trimmed.
  EXPECT_EQ(raw.lens, "RF24-70mm");
  EXPECT_EQ(raw.capture, 1710020702);  // 2024-03-09 18:45:02 at UTC−3
  EXPECT_EQ(raw.width, 6000);
  EXPECT_EQ(raw.height, 4000);
  EXPECT_EQ(raw.children, 0);
  EXPECT_TRUE(raw.hasThumb);
  // Reached by position: entry 2 is the second slot. The thumbnail lies beside the item, not in
  // it, so neoItem() cannot give it.
  EXPECT_EQ(p.items[1].thumb, neoJpeg(7));

  const ArchiveItem& unnamed = neoItem(p, 3);
  EXPECT_EQ(unnamed.name, "#3");
  EXPECT_EQ(unnamed.relPath, "Boda/#3");
  EXPECT_EQ(unnamed.kind, "otro");
  EXPECT_EQ(unnamed.size, 1000);
  EXPECT_FALSE(unnamed.mtime);
  EXPECT_FALSE(unnamed.hasThumb);
  EXPECT_EQ(neoItem(p, 4).relPath, "notas.txt");
}

TEST(NeoFinderImportTest, ACatalogueOfEmptySlotsIsDamagedWithTheHeaderTotals) {
  NeoCatalogue c;
  c.files = 1234;
  c.folders = 56;
  // Three slots of zeros make N = 3 with no entry in use. That is what tells a damaged catalogue
  // from the smallest one, where N is 0 and an empty result is in order.
  c.slots.resize(3);
  const auto p = neoParse(c.bytes());
  EXPECT_TRUE(p.items.empty());
  EXPECT_TRUE(p.report.damaged);
  EXPECT_TRUE(p.volume.damaged);
  const std::string note =
      "El catálogo de NeoFinder quedó vacío por dentro (el archivo nunca se terminó de escribir): "
      "solo se sabe que el disco tenía 1234 archivos en 56 carpetas. Para verlo hay que volver a "
      "catalogar el disco.";
  EXPECT_EQ(p.report.note, note);
  EXPECT_EQ(p.volume.note, note);
  EXPECT_EQ(p.volume.files, 1234);
}

TEST(NeoFinderImportTest, NamesBecomeSafePathComponents) {
  struct Case {
    std::optional<std::string> chunk;  // none: no name chunk at all
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "#17"},
      {"", "#17"},
      {".", "#17"},
      {"..", "#17"},
      {"a/b", "a:b"},
      {"/", ":"},
      {std::string("x\0y", 3), "x\xEF\xBF\xBDy"},
      {"caf\xC3", "caf\xEF\xBF\xBD"},
      {"...", "..."},
      {" espacio ", " espacio "},
  };
  for (const Case& k : cases) {
    NeoCatalogue c;
    // Entry 17 is a folder between two others, so its name is tested in the middle of a path as
    // well as alone. slot() is used because folder() would write a name chunk, and one case needs
    // none.
    c.folder(5, 0, "Top").slot({17, 5, 100, kNeoFolder, 1, 1, 1}).file(20, 17, "f.jpg");
    // Without the padding N would be 3, below all the entry numbers used here.
    c.slots.resize(20);  // empty slots up to N = 20
    if (k.chunk) c.name(17, *k.chunk);
    const auto p = neoParse(c.bytes());
    EXPECT_EQ(neoItem(p, 17).name, k.name);
    EXPECT_EQ(neoItem(p, 20).relPath, "Top/" + k.name + "/f.jpg");
    neoExpectSafePaths(p);
  }
}

TEST(NeoFinderImportTest, CameraIsTheModelUnlessItLacksTheMake) {
  struct Case {
    std::string make, model;
    size_t headAt;
    std::string camera;
  };
  const Case cases[] = {
      {"Canon", "Canon EOS R5", 87, "Canon EOS R5"},
      {"NIKON CORPORATION", "NIKON D850", 87, "NIKON D850"},
      {"Leica", "M10", 87, "Leica M10"},
      {"", "X100V", 87, "X100V"},
      {" FUJIFILM\t", "  X-T5 ", 87, "FUJIFILM X-T5"},
      {"SONY", "ILCE-7M4", 5, "SONY ILCE-7M4"},  // the head found by searching from offset 4
      {"Canon", "canon eos 5d", 40, "canon eos 5d"},
      {std::string("Canon\0\0", 7), std::string("Canon EOS R6\0", 13), 87, "Canon EOS R6"},
      {"Ricoh\xFF", "GR III", 87, "Ricoh\xEF\xBF\xBD GR III"},
  };
  // In the second case the model lacks the whole make but has its first word, and the make is
  // still left out, so comparing the full make would not do. The lower-case model shows that
  // letter case does not count. Spaces, tabs and NULs around either text go before they are
  // joined.
  for (const Case& k : cases) {
    NeoCatalogue c;
    c.file(1, 0, "a.cr3").camera(1, k.make, k.model, k.headAt);
    EXPECT_EQ(neoItem(neoParse(c.bytes()), 1).camera, k.camera) << k.make << "|" << k.model;
  }

  // A block whose head fits nowhere leaves the camera of an earlier block; so does an empty
  // camera text.
  NeoCatalogue c;
  c.file(1, 0, "a.cr3").camera(1, "Canon", "Canon EOS R5").camera(1, "", "");
  // Filled with 8s, four bytes read at whatever offset give 0x08080808 and not 8, so the search
  // finds no head.
  c.chunk(1, 65542, std::vector<uint8_t>(120, 8));
  EXPECT_EQ(neoItem(neoParse(c.bytes()), 1).camera, "Canon EOS R5");
}

TEST(NeoFinderImportTest, CaptureDatesOutsideTheCatalogueYearsAreIgnored) {
  zuntest::ScopedTimeZone zone("UTC");
  struct Case {
    int year, month, day, hour, minute;
    std::optional<double> capture;
  };
  const Case cases[] = {
      {1980, 12, 31, 23, 59, std::nullopt}, {1981, 1, 1, 0, 0, 347155200},
      {2099, 12, 31, 23, 59, 4102444740},   {2100, 1, 1, 0, 0, std::nullopt},
      {2024, 2, 29, 12, 0, 1709208000},     {2023, 2, 29, 12, 0, std::nullopt},
      {2024, 13, 1, 0, 0, std::nullopt},    {2024, 1, 1, 24, 0, std::nullopt},
  };
  // The years 1981 to 2099 are accepted, and both edges are tried from each side. 29 February 2023
  // must give no date instead of rolling over to 1 March, as mktime-style normalising would do.
  for (const Case& k : cases) {
    NeoCatalogue c;
    c.file(1, 0, "a.cr3").date(1, k.year, k.month, k.day, k.hour, k.minute, 0);
    EXPECT_EQ(neoItem(neoParse(c.bytes()), 1).capture, k.capture) << k.year << "-" << k.month;
  }

  // A year out of range keeps the earlier date; a date the calendar cannot form drops it.
  NeoCatalogue kept;
  kept.file(1, 0, "a.cr3").date(1, 2020, 1, 1, 0, 0, 0).date(1, 2100, 1, 1, 0, 0, 0);
  EXPECT_EQ(neoItem(neoParse(kept.bytes()), 1).capture, 1577836800);
  NeoCatalogue dropped;
  dropped.file(1, 0, "a.cr3").date(1, 2020, 1, 1, 0, 0, 0).date(1, 2020, 4, 31, 0, 0, 0);
  EXPECT_FALSE(neoItem(neoParse(dropped.bytes()), 1).capture);
}

TEST(NeoFinderImportTest, CaptureDatesAcrossClockChangesAreRead) {
  // The expected values need the zone's own rules, not a fixed offset. Read as UTC, the July case
  // would come out 10800 seconds smaller. The second 23:30 of 16 February would be 1550370600, an
  // hour after the one expected.
  zuntest::ScopedTimeZone zone("America/Sao_Paulo");
  struct Case {
    int year, month, day, hour, minute;
    double capture;
  };
  const Case cases[] = {
      {2018, 7, 1, 12, 0, 1530457200},    // winter, UTC−3
      {2018, 11, 4, 0, 30, 1541302200},   // skipped at midnight: read as 01:30 (UTC−2)
      {2019, 2, 16, 23, 30, 1550367000},  // passed twice: the first, still UTC−2
      {2019, 1, 10, 12, 0, 1547128800},   // summer, UTC−2
  };
  for (const Case& k : cases) {
    NeoCatalogue c;
    c.file(1, 0, "a.cr3").date(1, k.year, k.month, k.day, k.hour, k.minute, 0);
    EXPECT_EQ(neoItem(neoParse(c.bytes()), 1).capture, k.capture) << k.month << "-" << k.day;
  }
}

TEST(NeoFinderImportTest, BadThumbnailRecordsAreSkippedAndTheNextOnesStillFound) {
  NeoCatalogue c;
  c.file(1, 0, "a.jpg").file(2, 0, "b.jpg").file(3, 0, "c.jpg").file(4, 0, "d.jpg");
  // Four bytes more than a record needs, so a reader stepping by a fixed 12 would lose its place
  // at the second record.
  c.recordSize = 16;
  c.thumbs = {
      {1, {0x00, 0xD8, 0xFF, 0xE0, 9, 9}},  // not a JPEG start
      {2, {0xFF, 0xD8, 0xFF}},              // too short
      {9, neoJpeg(1)},                      // entry out of range
      {3, neoJpeg(3, 40)},
      {4, neoJpeg(4, 5)},
      {4, neoJpeg(5, 6)},  // a later record replaces an earlier one
  };
  c.block(1, "Tras las miniaturas");
  const auto p = neoParse(c.bytes());
  EXPECT_FALSE(p.items[0].thumb);
  EXPECT_FALSE(p.items[1].thumb);
  // This image starts 25 bytes into the data, after the 6, 3 and 16 bytes of the three rejected
  // ones. Skipping a record without adding its length would read the wrong bytes here.
  EXPECT_EQ(p.items[2].thumb, neoJpeg(3, 40));
  EXPECT_EQ(p.items[3].thumb, neoJpeg(5, 6));
  // Counts entries with a thumbnail, not accepted records: three records pass, but two of them are
  // for entry 4.
  EXPECT_EQ(p.report.thumbs, 2);
  // The trailer starts where the last image ends, so finding this name shows that the lengths of
  // rejected records were counted too.
  EXPECT_EQ(p.volume.name, "Tras las miniaturas");
}

TEST(NeoFinderImportTest, DeepChainsCutTheirPathsAndCoversAfter200Levels) {
  // Entry k sits in folder k + 1, so the walk up from entry 1 meets no path computed before.
  NeoCatalogue c;
  c.file(1, 2, "f1.jpg");
  for (uint32_t k = 2; k <= 250; ++k) {
    c.folder(k, k == 250 ? 0 : k + 1, "d" + std::to_string(k));
  }
  c.thumbs = {{1, neoJpeg(1)}};
  const auto p = neoParse(c.bytes());
  std::string expected = "f1.jpg";
  // 200 folder names, d2 to d201, and then the climb stops. The path begins at d201 although that
  // folder is not at the top.
  for (uint32_t k = 2; k <= 201; ++k) expected = "d" + std::to_string(k) + "/" + expected;
  EXPECT_EQ(neoItem(p, 1).relPath, expected);
  std::string d201 = "d201";
  for (uint32_t k = 202; k <= 250; ++k) d201 = "d" + std::to_string(k) + "/" + d201;
  // From d201 only 49 folders remain above, under the limit, so its own path is whole. The cut
  // made for entry 1 must not be kept as the path of the folders it passed through.
  EXPECT_EQ(neoItem(p, 201).relPath, d201);
  EXPECT_EQ(neoItem(p, 201).parentId, 202);
  EXPECT_EQ(neoItem(p, 201).coverId, 1);
  // The cover climbs 200 folders as well: from entry 1 it reaches 2 to 201, and 202 is the first
  // without one.
  EXPECT_EQ(neoItem(p, 202).coverId, 0);
  EXPECT_EQ(neoItem(p, 2).coverId, 1);
}

TEST(NeoFinderImportTest, ParentsOutOfRangeOrMissingOrLoopingStillEndAtTheTop) {
  NeoCatalogue c;
  c.n = 12;
  c.file(1, 99, "above.jpg")     // parent above N: at the top
      .file(2, 2, "self.jpg")    // its own parent: at the top
      .file(3, 7, "lost.jpg")    // parent in range without a slot but with a name
      .file(4, 8, "orphan.jpg")  // parent in range without a slot or a name
      .name(7, "Perdida")
      .folder(9, 10, "b")  // 9 → 10 → 11 → 9: a loop
      .folder(10, 11, "c")
      .folder(11, 9, "a")
      .file(5, 10, "x.jpg");  // met before the loop's own entries
  // Eight slots are written and the header says 12. Without the four empty ones the name chunks
  // would be read as slots.
  c.slots.resize(12);
  c.thumbs = {{5, neoJpeg(1)}};
  const auto p = neoParse(c.bytes());
  EXPECT_EQ(neoItem(p, 1).parentId, 0);
  EXPECT_EQ(neoItem(p, 1).relPath, "above.jpg");
  EXPECT_EQ(neoItem(p, 2).parentId, 0);
  EXPECT_EQ(neoItem(p, 2).relPath, "self.jpg");
  // The parent number stays although no item 7 exists; only its name chunk gives the path its
  // folder.
  EXPECT_EQ(neoItem(p, 3).parentId, 7);
  EXPECT_EQ(neoItem(p, 3).relPath, "Perdida/lost.jpg");
  EXPECT_EQ(neoItem(p, 4).parentId, 8);
  EXPECT_EQ(neoItem(p, 4).relPath, "#8/orphan.jpg");
  // The loop is cut at its smallest entry, 9, which goes to the top, whichever entry the
  // walk meets it from.
  EXPECT_EQ(neoItem(p, 9).parentId, 0);
  EXPECT_EQ(neoItem(p, 11).parentId, 9);
  EXPECT_EQ(neoItem(p, 10).parentId, 11);
  EXPECT_EQ(neoItem(p, 9).relPath, "b");
  // With 9 moved to the top the chain reads 9 (b), 11 (a), 10 (c) and then the file. Entry 5 is
  // met first, from inside the loop, and must still get this same order.
  EXPECT_EQ(neoItem(p, 5).relPath, "b/a/c/x.jpg");
  EXPECT_EQ(neoItem(p, 9).coverId, 5);
  EXPECT_EQ(neoItem(p, 5).coverId, 0);
  neoExpectSafePaths(p);
}

TEST(NeoFinderImportTest, APathThatWouldPassLinuxPathMaxStartsAtItsOwnName) {
  // Folders of 255-byte names (the longest a name may be), one inside the other: sixteen fit
  // in 4095 bytes, the seventeenth starts afresh, and the eighteenth continues from there.
  NeoCatalogue c;
  std::vector<std::string> names;
  for (uint32_t k = 1; k <= 18; ++k) {
    const std::string number = std::to_string(k);
    // The number at the end keeps the names distinct, and the fill makes up the 255 bytes whether
    // it has one digit or two.
    names.push_back(std::string(255 - number.size(), char('a' + k)) + number);
    c.folder(k, k - 1, names.back());
  }
  const auto p = neoParse(c.bytes());
  std::string sixteen;
  for (size_t k = 0; k < 16; ++k) sixteen += (k ? "/" : "") + names[k];
  // 16 × 255 bytes and 15 slashes. Linux's PATH_MAX of 4096 includes the terminating NUL, so 4095
  // is the longest path that fits; a seventeenth name would make 4351.
  ASSERT_EQ(sixteen.size(), 4095u);
  EXPECT_EQ(neoItem(p, 16).relPath, sixteen);
  EXPECT_EQ(neoItem(p, 17).relPath, names[16]);
  // Only the path starts afresh; the tree itself still has 17 inside 16.
  EXPECT_EQ(neoItem(p, 17).parentId, 16);
  EXPECT_EQ(neoItem(p, 18).relPath, names[16] + "/" + names[17]);
}

TEST(NeoFinderImportTest, ManyUnmeasuredFilesMarkTheCatalogueIncomplete) {
  struct Case {
    uint32_t entries;
    uint64_t folders;
    uint32_t unmeasured;
    bool noted;
  };
  const Case cases[] = {
      {1000, 100, 45, false}, {1000, 100, 46, true}, {300, 10, 20, false},
      {300, 10, 21, true},    {30, 900, 21, true},
  };
  // The cases agree with a limit of 20 or a twentieth of N less the header's folders, whichever is
  // larger: (1000 − 100) / 20 is 45, while (300 − 10) / 20 is under 20. In the last case the
  // header has more folders than there are entries, where an unsigned subtraction would wrap to a
  // huge limit and lose the note.
  for (const Case& k : cases) {
    NeoCatalogue c;
    c.folders = k.folders;
    for (uint32_t e = 1; e <= k.entries; ++e) {
      // A folder without dates is never counted; one of size 1 without dates is.
      if (e == k.entries) {
        c.slot({e, 0, 0, kNeoFolder, 0, 0, 0});
      } else {
        // Unmeasured files alternate between size 1 and size 0, and both must count. The others
        // have no dates either, but their 5000 bytes show that they were measured.
        c.slot({e, 0, e <= k.unmeasured ? e % 2 : 5000, 0, 0, 0, 0});
      }
    }
    const auto p = neoParse(c.bytes());
    EXPECT_EQ(p.report.unmeasured, k.unmeasured);
    const std::string note = "Catálogo incompleto: NeoFinder no terminó de recorrer el disco (" +
                             std::to_string(k.unmeasured) +
                             " archivos sin tamaño ni fecha, y carpetas que figuran vacías).";
    EXPECT_EQ(p.report.note, k.noted ? note : "") << k.entries << " " << k.unmeasured;
    EXPECT_EQ(p.volume.note, p.report.note);
    EXPECT_FALSE(p.report.damaged);
    // Unmeasured files have neither size nor date; the folder keeps its size.
    EXPECT_FALSE(neoItem(p, 1).size);
    EXPECT_EQ(neoItem(p, k.entries).size, 0);
  }
}

TEST(NeoFinderImportTest, SizesBeyondTheSignedRangeAreDroppedAndTheSumStops) {
  // The largest size an item can hold, as sizes are kept signed. One more must give no size, not a
  // negative one.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  NeoCatalogue c;
  c.files = ~0ull;
  c.capacity = ~0ull;
  c.free = kMax;
  c.file(1, 0, "a", ~0ull).file(2, 0, "b", kMax + 1).file(3, 0, "c", kMax).file(4, 0, "d", kMax);
  const auto p = neoParse(c.bytes());
  EXPECT_FALSE(neoItem(p, 1).size);
  EXPECT_FALSE(neoItem(p, 2).size);
  EXPECT_EQ(neoItem(p, 3).size, static_cast<int64_t>(kMax));
  // Entry 3 alone fills the range, so adding entry 4 would overflow; the sum stays at its limit.
  EXPECT_EQ(p.volume.bytes, static_cast<int64_t>(kMax));
  // A header total out of range becomes 0, whereas an item's size becomes absent.
  EXPECT_EQ(p.volume.files, 0);
  EXPECT_EQ(p.volume.capacity, 0);
  EXPECT_EQ(p.volume.free, static_cast<int64_t>(kMax));
}

TEST(NeoFinderImportTest, HostileCountsAndLengthsStopAtTheFileEnd) {
  // A thumbnail table claiming 2^32 − 1 records of 2^32 − 1 bytes, and a chunk claiming more
  // than the file holds after a name: the name stays, the rest ends quietly.
  NeoCatalogue c;
  c.file(1, 0, "a.jpg").file(2, 0, "b.jpg");
  c.thumbCount = 0xFFFFFFFFu;
  // Multiplied in 32 bits, count and record size wrap to 1 and the table would seem to fit; in 64
  // bits the product stays just under 2^64. There are no thumbs, so bytes() adds no padding for
  // this size.
  c.recordSize = 0xFFFFFFFFu;
  auto bytes = c.bytes();
  auto p = neoParse(bytes);
  EXPECT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.report.thumbs, 0);

  NeoCatalogue d;
  d.file(1, 0, "a.jpg").chunk(2, 1, {'b'});
  d.slots.push_back({2, 0, 10, 0, 0, 1, 1});
  // The list end and the thumbnail section are left out so that the second name chunk is the last
  // thing in the file, which the offset below depends on.
  d.listEnd = false;
  d.thumbSection = false;
  bytes = d.bytes();
  // The last chunk is 13 bytes, a head of 12 and the "b". Its length field starts 4 bytes in,
  // which is 9 from the end.
  neoPut(bytes, bytes.size() - 9, 0xFFFFFFF0u, 4);  // the second name's length
  p = neoParse(bytes);
  EXPECT_EQ(neoItem(p, 1).name, "a.jpg");
  EXPECT_EQ(neoItem(p, 2).name, "#2");

  // A field whose value runs past its chunk ends the field list.
  NeoCatalogue e;
  e.file(1, 0, "a.jpg").lens(1, "Primera");
  // The field claims 200 bytes and two follow. Had it been taken, "XY" would have replaced the
  // earlier lens, since it has the same type.
  e.chunk(1, 65544, {200, 0, 2, 0, 'X', 'Y'});
  EXPECT_EQ(neoItem(neoParse(e.bytes()), 1).lens, "Primera");
}

TEST(NeoFinderImportTest, ACutCatalogueKeepsWhatLiesBeforeTheCut) {
  NeoCatalogue c;
  c.folder(1, 0, "Viaje", 2).file(2, 1, "a.cr3").file(3, 1, "b.jpg");
  c.camera(2, "Canon", "Canon EOS R5").lens(2, "RF50mm").pixels(3, 10, 20);
  c.thumbs = {{2, neoJpeg(2)}, {3, neoJpeg(3)}};
  c.block(1, "Disco").block(31, "UUID");
  const auto whole = c.bytes();
  const size_t tableEnd = 200 + 36 * 3;
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
    // Two rules: more than the 200 bytes of the header, and the whole slot table. With three slots
    // the table ends at 308, so a cut at exactly 308 is accepted and gives three items with
    // nothing else known.
    if (cut <= 200 || cut < tableEnd) {
      EXPECT_THROW(neoParse(bytes), NeoFinderImport::Failure) << cut;
      continue;
    }
    const auto p = neoParse(bytes);
    ASSERT_EQ(p.items.size(), 3u) << cut;
    neoExpectSafePaths(p);
    for (const auto& one : p.items) {
      if (one.thumb) {
        // Each image is filled with its entry's number, so this catches both a shortened thumbnail
        // and one given to the wrong entry. A cut inside an image must leave no thumbnail.
        EXPECT_EQ(*one.thumb, neoJpeg(static_cast<uint8_t>(one.item.id))) << cut;
      }
    }
  }
  const auto p = neoParse(whole);
  EXPECT_EQ(p.report.thumbs, 2);
  EXPECT_EQ(p.volume.name, "Disco");
  EXPECT_EQ(p.volume.uuid, "UUID");
}

TEST(NeoFinderImportTest, TheTrailerGivesTheFirstNameAndTheLastUuid) {
  NeoCatalogue c;
  // An empty name block does not count as the first name, and a block of another kind is stepped
  // over by its length. The slash in the name is replaced, or the root path would gain a level.
  c.block(1, "").block(31, "U1").block(7, "otra cosa").block(1, "Mi/Disco").block(1, "Segundo");
  c.block(31, "U2");
  const auto p = neoParse(c.bytes());
  EXPECT_EQ(p.volume.name, "Mi:Disco");
  EXPECT_EQ(p.volume.rootPath, "/media/Mi:Disco");
  EXPECT_EQ(p.volume.uuid, "U2");
}

// Importing into an archive database.

struct NeoArchive {
  zuntest::TempDir dir;
  zuntest::TempDir temp;  // the user's temporary folder for the run's private copy
  zuntest::ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  // Members are built in this order and destroyed in reverse. The database needs dir to exist when
  // it opens and closes before dir goes; likewise tmpdir is set after temp is made and ends before
  // it.
  ArchiveDB db{dir / "archivo.sqlite"};

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir / name;
    zuntest::writeFile(path, bytes);
    return path.string();
  }
  // True when nothing is left of the copy that run() reads from; the tests ask after successful
  // imports and failed ones alike.
  bool tempEmpty() const { return std::filesystem::is_empty(temp.path()); }
};

NeoCatalogue neoSmallDisk(const std::string& name) {
  NeoCatalogue c;
  c.files = 2;
  c.folders = 1;
  // Boda's 3000 is the sum of its two files, so the volume's bytes must come out as 3000 and not
  // 6000.
  c.folder(1, 0, "Boda", 2, 3000).file(2, 1, "IMG_0001.CR3", 2000).file(3, 1, "b.jpg", 1000);
  c.thumbs = {{2, neoJpeg(2)}};
  c.block(1, name);
  return c;
}

TEST(NeoFinderImportTest, ImportWritesOneVolumeWithItsTreeAndThumbnails) {
  NeoArchive a;
  const auto path = a.write("Discos.neofinder7", neoSmallDisk("Disco A").bytes());
  std::vector<std::string> heard;
  const auto report =
      NeoFinderImport::run(path, a.db, [&](const std::string& t) { heard.push_back(t); });
  EXPECT_EQ(heard, (std::vector<std::string>{"Leyendo Discos.neofinder7…", "Guardando Disco A…"}));
  EXPECT_EQ(report, (NeoFinderImport::Report{"Disco A", 2, 1, 1, 0, "", false}));
  EXPECT_TRUE(a.tempEmpty());

  const auto volumes = a.db.volumes();
  ASSERT_EQ(volumes.size(), 1u);
  const ArchiveVolume& v = volumes[0];
  EXPECT_EQ(v.source, "neofinder");
  EXPECT_EQ(v.origin, "Discos.neofinder7");
  EXPECT_EQ(v.bytes, 3000);
  EXPECT_EQ(v.files, 2);
  const auto boda = a.db.item(v.id, "Boda");
  const auto raw = a.db.item(v.id, "Boda/IMG_0001.CR3");
  // Stops the test here if either lookup fails, since both are dereferenced below.
  ASSERT_TRUE(boda && raw);
  // Parent and cover are compared with the ids the rows got in the archive, not with the
  // catalogue's 1 and 2, which need not be the same.
  EXPECT_EQ(raw->parentId, boda->id);
  EXPECT_EQ(raw->volumeId, v.id);
  EXPECT_EQ(boda->coverId, raw->id);
  EXPECT_EQ(boda->parentId, 0);
  EXPECT_EQ(a.db.thumb(raw->id), neoJpeg(2));
  EXPECT_EQ(a.db.children(v.id, boda->id).size(), 2u);
}

TEST(NeoFinderImportTest, ImportingAFileAgainReplacesItsVolumeAndAnotherFileAddsOne) {
  NeoArchive a;
  const auto first = a.write("Discos.neofinder7", neoSmallDisk("Disco A").bytes());
  NeoFinderImport::run(first, a.db);
  const int64_t oldVolume = a.db.volumes().at(0).id;
  const int64_t oldItem = a.db.item(oldVolume, "Boda")->id;

  // The volume to replace is found by the file it came from, not by the disk's name: the third
  // import below has the same name and another origin, and it adds a volume.
  NeoFinderImport::run(first, a.db);
  auto volumes = a.db.volumes();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_NE(volumes[0].id, oldVolume);
  EXPECT_FALSE(a.db.item(oldItem));
  // Entry 2 has the thumbnail and comes right after Boda in the catalogue, so its old id is taken
  // to be the next one. The thumbnail has to go with its item.
  EXPECT_FALSE(a.db.thumb(oldItem + 1));
  EXPECT_TRUE(a.db.item(volumes[0].id, "Boda/IMG_0001.CR3"));

  // The same disk catalogued into another file is another volume.
  NeoFinderImport::run(a.write("Discos 2.neofinder7", neoSmallDisk("Disco A").bytes()), a.db);
  volumes = a.db.volumes();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].name, volumes[1].name);
  EXPECT_NE(volumes[0].origin, volumes[1].origin);
}

TEST(NeoFinderImportTest, AFileThatIsNoCatalogueWritesNothing) {
  NeoArchive a;
  // Longer than the header, so it is the signature and not the size that gets it refused.
  const auto path = a.write("Fotos.neofinder7", std::vector<uint8_t>(300, 'x'));
  try {
    NeoFinderImport::run(path, a.db);
    ADD_FAILURE() << "imported";
  } catch (const NeoFinderImport::Failure& f) {
    EXPECT_STREQ(f.what(), "Fotos.neofinder7 no es un catálogo de NeoFinder");
  }
  // A missing file is an error of the file system, not a Failure, so callers have to catch both
  // kinds.
  EXPECT_THROW(NeoFinderImport::run((a.dir / "falta.neofinder7").string(), a.db),
               std::filesystem::filesystem_error);
  EXPECT_TRUE(a.db.volumes().empty());
  EXPECT_TRUE(a.tempEmpty());
}

// The header is looked at in the file itself: a large file that is no catalogue is refused
// before a byte of it is copied (here the copy could not even be made).
TEST(NeoFinderImportTest, AFileWithoutTheSignatureIsRefusedBeforeItIsCopied) {
  NeoArchive a;
  std::vector<uint8_t> notOne(1 << 20, 0);
  const auto path = a.write("Video.neofinder7", notOne);
  // Replaces the fixture's TMPDIR with a folder that does not exist. If run() copied first, it
  // would fail with something other than a Failure, and the catch below would not take it.
  zuntest::ScopedEnv nowhere("TMPDIR", (a.dir / "no-existe").string());
  try {
    NeoFinderImport::run(path, a.db);
    ADD_FAILURE() << "imported";
  } catch (const NeoFinderImport::Failure& f) {
    EXPECT_STREQ(f.what(), "Video.neofinder7 no es un catálogo de NeoFinder");
  }
  EXPECT_TRUE(a.db.volumes().empty());
}

// The file system's refusals are said in Spanish, naming the file.
TEST(NeoFinderImportTest, AFileThatCannotBeReadIsSaidInSpanish) {
  NeoArchive a;
  std::filesystem::create_directories(a.dir / "Discos.neofinder7");
  const struct {
    std::string path, text;
  } cases[] = {
      {(a.dir / "Discos.neofinder7").string(),
       "No se puede leer «" + (a.dir / "Discos.neofinder7").string() + "»: es una carpeta."},
      {(a.dir / "falta.neofinder7").string(),
       "No se puede leer «" + (a.dir / "falta.neofinder7").string() + "»: no existe."},
  };
  for (const auto& c : cases) {
    try {
      NeoFinderImport::run(c.path, a.db);
      ADD_FAILURE() << "imported " << c.path;
    } catch (const std::filesystem::filesystem_error& e) {
      // The whole text is compared, so no wording of the system's own may remain around the
      // Spanish sentence.
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// What the catalogue says of one item is bounded before it is kept: a "thumbnail" over 1 MiB
// is no thumbnail, a name over 255 bytes is cut where a character ends, and the disk's UUID
// keeps only what a UUID is made of.
TEST(NeoFinderImportTest, ThumbnailsNamesAndTheUuidAreBoundedAndClean) {
  NeoCatalogue c;
  // The ñ takes bytes 255 and 256 in UTF-8. Cutting at 255 would leave half of it, so the name
  // ends at 254.
  const std::string longName = std::string(254, 'a') + "ñ" + std::string(40, 'b');
  c.file(1, 0, "chica.jpg").file(2, 0, "enorme.jpg").file(3, 0, longName);
  // Exactly 1 MiB is still accepted and one byte more is not. The third image shows that the
  // refused one is stepped over by its full length.
  c.thumbs = {{1, neoJpeg(1, 1 << 20)}, {2, neoJpeg(2, (1 << 20) + 1)}, {3, neoJpeg(3)}};
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and the characters to be dropped would never get in.
  c.block(31, std::string("1A2B-3C4D\0\n\r ", 13));
  const auto p = neoParse(c.bytes());
  EXPECT_TRUE(p.items.at(0).thumb);
  EXPECT_FALSE(p.items.at(1).thumb);
  EXPECT_FALSE(neoItem(p, 2).hasThumb);
  EXPECT_TRUE(p.items.at(2).thumb);
  EXPECT_EQ(neoItem(p, 3).name, std::string(254, 'a'));
  EXPECT_EQ(neoItem(p, 3).relPath, std::string(254, 'a'));
  EXPECT_EQ(p.report.thumbs, 2);
  EXPECT_EQ(p.volume.uuid, "1A2B-3C4D");
}

TEST(NeoFinderImportTest, AnImportIsRefusedWhileAnotherTaskWritesTheArchive) {
  NeoArchive a;
  const auto path = a.write("Discos.neofinder7", neoSmallDisk("Disco A").bytes());
  // held tells this thread that the writer has been taken, and done tells the other one to let go.
  // Without the first, the import could start before the archive was busy.
  std::promise<void> held, done;
  std::thread other([&] {
    const auto w = a.db.writer();
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  // EXPECT and not ASSERT: returning here would destroy a thread that was not joined, which ends
  // the program, and done would not be set.
  EXPECT_THROW(NeoFinderImport::run(path, a.db), ArchiveBusy);
  done.set_value();
  other.join();
  EXPECT_TRUE(a.db.volumes().empty());
  NeoFinderImport::run(path, a.db);
  EXPECT_EQ(a.db.volumes().size(), 1u);
}

TEST(NeoFinderImportTest, AFailedReimportKeepsTheVolumeItWasToReplace) {
  NeoArchive a;
  const auto path = a.write("Discos.neofinder7", neoSmallDisk("Disco A").bytes());
  NeoFinderImport::run(path, a.db);
  const int64_t oldVolume = a.db.volumes().at(0).id;
  {
    // Another connection makes every new item row fail, as a full disk would.
    zuntest::StoreConnection other((a.dir / "archivo.sqlite").string(), SQLITE_OPEN_READWRITE);
    // The trigger is stored in the database file, so it still acts on the importer's connection
    // after this one closes, until it is dropped below.
    other.exec(
        "CREATE TRIGGER neo_refuse BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, "
        "'lleno'); END;");
  }
  EXPECT_THROW(NeoFinderImport::run(path, a.db), CatalogError);
  // The old volume may be removed only once the new one is complete. Deleting it first would lose
  // it in this failure.
  EXPECT_TRUE(a.db.item(oldVolume, "Boda/IMG_0001.CR3"));
  EXPECT_EQ(a.db.volumes().size(), 2u);  // the old one whole, the new one without items
  EXPECT_TRUE(a.tempEmpty());
  {
    zuntest::StoreConnection other((a.dir / "archivo.sqlite").string(), SQLITE_OPEN_READWRITE);
    other.exec("DROP TRIGGER neo_refuse;");
  }
  NeoFinderImport::run(path, a.db);
  const auto volumes = a.db.volumes();
  // The import that succeeds clears both earlier volumes of this file, the old one and the one
  // left without items.
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_TRUE(a.db.item(volumes[0].id, "Boda/IMG_0001.CR3"));
}

}  // namespace
