/*
 * Checks how a catalog record corrects its capture time and when two records count as equal. The
 * photo helper builds one base record; the first test varies its date and serial against offsets
 * kept by body serial, and the second changes one field of a copy at a time.
 */
#include "catalog/CatalogImage.h"

#include <gtest/gtest.h>

#include "support/Fixtures.h"

using namespace ZunCore;
using namespace zuntest;

namespace {

CatalogImage photo(const std::string& date, const std::string& serial) {
  CatalogImage image;
  image.id = 7;
  image.path = "/s/IMG_1.CR3";
  image.name = "IMG_1.CR3";
  image.meta.bodySerial = serial;
  image.meta.dateTimeOriginal = date;
  return image;
}

TEST(CatalogImage, CorrectedTimestampAddsTheCamerasOffset) {
  // The capture text carries no zone, so the zone is fixed here to make the expected seconds the
  // same on every machine.
  ScopedTimeZone utc("UTC");
  const double shot = 1709942400 + 17 * 3600;  // 2024-03-09 17:00:00 UTC
  const std::map<std::string, double> offsets = {{"111", -3600}, {"", 90}, {"222", 0.5}};
  struct Case {
    std::string date, serial;
    std::map<std::string, double> offsets;
    std::optional<double> expected;
  };
  // Offsets are seconds added to the shot time: -3600 turns 17:00 into 16:00. A serial without an
  // entry leaves the time as it is.
  const Case cases[] = {
      {"2024:03:09 17:00:00", "111", offsets, shot - 3600},  // an hour earlier
      {"2024:03:09 17:00:00", "222", offsets, shot + 0.5},
      {"2024:03:09 17:00:00", "333", offsets, shot},  // a body without an entry
      {"2024:03:09 17:00:00", "111", {}, shot},
      {"2024:03:09 17:00:00", "", offsets, shot + 90},  // the empty serial is a key like others
      {"2024:03:09 17:00:00", "", {{"111", 5}}, shot},
      {"", "111", offsets, std::nullopt},  // no capture time: nothing to correct
      {"not a date", "", offsets, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(photo(c.date, c.serial).correctedTimestamp(c.offsets), c.expected)
        << c.date << " / " << c.serial;
  }
}

TEST(CatalogImage, EqualityComparesEveryFieldAndUrlIsThePath) {
  const CatalogImage a = photo("2024:03:09 17:00:00", "111");
  CatalogImage b = a;
  EXPECT_EQ(a, b);
  b.keywords = {"x", "y"};
  CatalogImage c = a;
  c.keywords = {"y", "x"};
  EXPECT_NE(b, c);  // order matters
  // Resetting to the base record first makes the next field the only difference.
  b = a;
  b.rating = 3;  // same id, other marks
  EXPECT_NE(a, b);
  b = a;
  b.label = "";
  EXPECT_NE(a, b);  // absent is not the empty text
  b = a;
  b.meta.orientation = 6;
  EXPECT_NE(a, b);

  CatalogImage odd;
  odd.path = "/s/file:%20name?.jpg";
  EXPECT_EQ(odd.url(), std::filesystem::path("/s/file:%20name?.jpg"));
}

}  // namespace
