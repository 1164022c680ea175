// A catalog whose place may turn into one that nothing else writes asks its guard at every
// commit and as it closes: refused, nothing of the write reaches the file or its log, and the
// close leaves both as they were.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Catalog.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// The bytes of the catalog's file and log, by name; a missing one has none.
std::map<std::string, std::optional<std::vector<uint8_t>>> guardedFiles(const fs::path& file) {
  std::map<std::string, std::optional<std::vector<uint8_t>>> out;
  for (const char* end : {"", "-wal"}) {
    const fs::path path = file.string() + end;
    out[end] = fs::exists(path) ? std::optional(zuntest::readFile(path)) : std::nullopt;
  }
  return out;
}

}  // namespace

TEST(CatalogGuard, ARefusedWriteAndCloseLeaveTheFileAndItsLogAsTheyWere) {
  struct Case {
    const char* what;
    bool refusedAtClose;
  };
  const Case cases[] = {{"refused to the end", true}, {"allowed again before the close", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zuntest::TempDir dir;
    const fs::path file = dir.path() / ".zunvera" / "catalog.sqlite";
    auto refused = std::make_shared<std::atomic<bool>>(false);
    auto catalog = std::make_unique<Catalog>(file);
    catalog->guardWrites([refused]() -> std::optional<std::string> {
      if (*refused) return "«ARCHIVO-A» es un disco del archivo";
      return std::nullopt;
    });
    const std::string photo = (dir.path() / "IMG_1.CR2").string();
    catalog->upsert(photo, RawMeta{}, "", 0, std::nullopt, std::nullopt, {}, 1000, 1.5);
    const int64_t id = catalog->all().front().id;
    catalog->setRating(id, 3);
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));

    *refused = true;
    const auto before = guardedFiles(file);
    EXPECT_THROW(catalog->setRating(id, 5), CatalogError);
    EXPECT_THROW(catalog->saveEdit(photo, Edit{}, ""), CatalogError);
    EXPECT_THROW(catalog->upsert((dir.path() / "IMG_2.CR2").string(), RawMeta{}, "", 0,
                                 std::nullopt, std::nullopt, {}, 1000, 1.5),
                 CatalogError);
    catalog->setSetting("iptc", "{}");  // best effort: refused quietly
    EXPECT_EQ(guardedFiles(file), before);
    EXPECT_EQ(catalog->all().size(), 1u);
    EXPECT_EQ(catalog->all().front().rating, 3);
    EXPECT_FALSE(catalog->setting("iptc"));

    *refused = c.refusedAtClose;
    catalog.reset();
    if (c.refusedAtClose) {
      EXPECT_EQ(guardedFiles(file), before);
    } else {
      // Closed as usual: the log folded into the file.
      EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    }
    // What was written before the refusal is all there is, whichever way it closed.
    Catalog reopened(file);
    ASSERT_EQ(reopened.all().size(), 1u);
    EXPECT_EQ(reopened.all().front().rating, 3);
  }
}
