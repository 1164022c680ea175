#include <gtest/gtest.h>

#include <QSettings>
#include <cstdio>
#include <memory>

#include "AppTestSupport.h"
#include "catalog/XMPSidecar.h"
#include "support/Json.h"
#include "support/SerialQueue.h"
#include "support/TestPhotos.h"

using namespace zuntest;
using ZunCore::IPTCTemplate;
using ZunCore::XMPSidecar;
namespace fs = std::filesystem;

namespace {

fs::path makeFolder(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32], date[32];
    std::snprintf(name, sizeof name, "IMG_%04d.CR2", i);
    std::snprintf(date, sizeof date, "2024:03:%02d %02d:%02d:00", 9 + i / 600, 10 + i / 60 % 10,
                  i % 60);
    TestCr2 photo;
    photo.date = date;
    photo.write(folder / name);
  }
  return folder;
}

IPTCTemplate sample(const std::string& creator) {
  return {creator, "© 2025 " + creator, "Rosario", "Argentina", "Casamiento"};
}

// The fields exiftool reads from a sidecar, as its JSON gives them.
ZunCore::json exiftool(const fs::path& file) {
  const std::string command =
      "exiftool -json -XMP-xmp:Rating -XMP-xmp:Label -XMP-dc:Creator "
      "-XMP-photoshop:City -XMP-iptcExt:Event '" +
      file.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && !std::feof(pipe.get())) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get());
    out.append(buffer, n);
  }
  const ZunCore::json parsed = ZunCore::Json::parse(out);
  return parsed.is_array() && !parsed.empty() ? parsed[0] : ZunCore::json::object();
}

}  // namespace

TEST(AppModelIPTC, TheLastSavedTemplateStartsEveryNewSession) {
  AppHome home;
  const fs::path a = makeFolder(home / "a", 1);
  const fs::path b = makeFolder(home / "b", 1);
  const fs::path c = makeFolder(home / "c", 1);
  auto model = startModel();

  // Before anything was saved: the built-in defaults.
  model->open(a);
  EXPECT_EQ(model->sessionIPTC(), IPTCTemplate::defaults(std::nullopt));

  // Saved in one session: the next session without a template of its own starts with it.
  model->setSessionIPTC(sample("Ana"));
  model->saveIPTC();
  model->open(b);
  EXPECT_EQ(model->sessionIPTC(), sample("Ana"));

  // An edit never saved is not carried over, and does not become b's own either.
  model->setSessionIPTC(sample("Beto"));
  model->open(c);
  EXPECT_EQ(model->sessionIPTC(), sample("Ana"));
  model->setSessionIPTC(sample("Carla"));
  model->saveIPTC();
  model->open(a);
  EXPECT_EQ(model->sessionIPTC(), sample("Ana"));  // a's own
  model->open(b);
  EXPECT_EQ(model->sessionIPTC(), sample("Carla"));  // none of its own: the newest default

  // The default survives the process, as the template's JSON.
  const QVariant stored =
      QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
          .value("iptcDefaults");
  EXPECT_EQ(IPTCTemplate::defaults(stored.toByteArray().toStdString()), sample("Carla"));
  ASSERT_TRUE(settle(*model));
}

TEST(AppModelIPTC, AnUnreadableStoredTemplateGivesTheDefaults) {
  AppHome home;
  const fs::path folder = makeFolder(home / "s", 1);
  {
    ZunCore::Session session(folder);
    session.catalog()->setSetting("iptc", "{\"creator\": \"Ana\"}");  // four keys missing
  }
  auto model = startModel();
  model->open(folder);
  EXPECT_EQ(model->sessionIPTC(), IPTCTemplate::defaults(std::nullopt));

  // With no session, saving stores nothing.
  model->closeSession();
  model->setSessionIPTC(sample("Ana"));
  model->saveIPTC();
  EXPECT_FALSE(QSettings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat)
                   .value("iptcDefaults")
                   .isValid());
  ASSERT_TRUE(settle(*model));
}

TEST(AppModelIPTC, WritingIntoAllSidecarsKeepsTheMarksThere) {
  AppHome home;
  const fs::path folder = home / "s";
  fs::create_directories(folder);
  const fs::path marked = folder / "IMG_0001.CR2";
  const fs::path bare = folder / "IMG_0002.CR2";
  TestCr2 photo;
  photo.rating = 1;
  photo.write(marked);
  photo.date = "2024:03:09 10:05:00";
  photo.rating = 4;
  photo.write(bare);

  auto model = startModel();
  model->open(folder);
  ASSERT_TRUE(settle(*model));
  // Another program marked the first photo after the import: its sidecar wins over the catalog.
  XMPSidecar foreign;
  foreign.rating = 3;
  foreign.label = "Red";
  foreign.write(marked);

  model->setSessionIPTC(sample("Ana"));
  model->applyIPTCToAll();
  EXPECT_EQ(model->status().toStdString(), "Escribiendo IPTC en 2 sidecars…");
  ASSERT_TRUE(settle(*model));
  processEvents();
  EXPECT_EQ(model->status().toStdString(), "IPTC escrito en 2 sidecars");

  const auto first = XMPSidecar::read(marked);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rating, 3);
  EXPECT_EQ(first->label, "Red");
  EXPECT_EQ(first->iptc, sample("Ana"));
  const auto second = XMPSidecar::read(bare);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rating, 4);
  EXPECT_EQ(second->label, std::nullopt);
  EXPECT_EQ(second->iptc, sample("Ana"));

  // What another program reads from them.
  const auto tags = exiftool(XMPSidecar::url(marked));
  EXPECT_EQ(tags.value("Rating", 0), 3);
  EXPECT_EQ(tags.value("Label", ""), "Red");
  EXPECT_EQ(tags.value("Creator", ""), "Ana");
  EXPECT_EQ(tags.value("City", ""), "Rosario");
  EXPECT_EQ(tags.value("Event", ""), "Casamiento");

  // It was saved on the way: the session reopens with it.
  model->open(folder);
  EXPECT_EQ(model->sessionIPTC(), sample("Ana"));
  ASSERT_TRUE(settle(*model));
}

TEST(AppModelIPTC, StatusCounts) {
  AppHome home;
  auto model = startModel();

  // No session: nothing written, and both texts say so.
  model->applyIPTCToAll();
  EXPECT_EQ(model->status().toStdString(), "Escribiendo IPTC en 0 sidecars…");
  ASSERT_TRUE(settle(*model));
  processEvents();
  EXPECT_EQ(model->status().toStdString(), "IPTC escrito en 0 sidecars");

  // One photo, one sidecar.
  const fs::path one = makeFolder(home / "una", 1);
  model->open(one);
  ASSERT_TRUE(settle(*model));
  model->applyIPTCToAll();
  EXPECT_EQ(model->status().toStdString(), "Escribiendo IPTC en 1 sidecar…");
  ASSERT_TRUE(settle(*model));
  processEvents();
  EXPECT_EQ(model->status().toStdString(), "IPTC escrito en 1 sidecar");

  // Thousands: plain digits while writing, grouped when done.
  const fs::path folder = makeFolder(home / "s", 1000);
  model->open(folder);
  ASSERT_TRUE(settle(*model));
  ASSERT_EQ(model->images().size(), 1000u);
  model->applyIPTCToAll();
  EXPECT_EQ(model->status().toStdString(), "Escribiendo IPTC en 1000 sidecars…");
  ASSERT_TRUE(settle(*model));
  processEvents();
  EXPECT_EQ(model->status().toStdString(), "IPTC escrito en 1.000 sidecars");
  EXPECT_TRUE(fs::exists(folder / "IMG_0999.xmp"));
}
