// Synchronising the clocks of two camera bodies: the reference, the refusals, the offset with
// its status text, and what reaches the catalog and the sidecars.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "catalog/Catalog.h"
#include "catalog/XMPSidecar.h"

using namespace zuntest;
using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

struct Body {
  std::string model;
  std::string serial;
};

struct Frame {
  std::string name;
  Body body;
  std::string date;  // "" for none
  std::string subSec = "";
};

std::unique_ptr<AppModel> openFrames(const fs::path& folder, const std::vector<Frame>& frames) {
  fs::create_directories(folder);
  for (const Frame& f : frames) {
    TestCr2 cr2;
    cr2.model = f.body.model;
    cr2.serial = f.body.serial;
    cr2.date = f.date;
    cr2.subSec = f.subSec;
    cr2.rating = 3;
    cr2.write(folder / f.name);
  }
  auto model = startModel({QString::fromStdString(folder.string())});
  EXPECT_TRUE(settle(*model));
  EXPECT_EQ(model->images().size(), frames.size());
  return model;
}


const CatalogImage& image(const AppModel& model, const std::string& name) {
  return model.images()[size_t(indexOf(model, name))];
}

std::string status(const AppModel& model) {
  return model.status().toStdString();
}

const Body kR6{"Canon EOS R6", "B1-0001"};
const Body kR5{"Canon EOS R5", "0123454521"};

}  // namespace

TEST(AppModelClocks, ReferenceAndRefusals) {
  AppHome home;
  auto model = openFrames(home / "shoot", {{"IMG_1.CR2", kR5, "2024:03:09 12:00:00"},
                                           {"IMG_2.CR2", kR5, "2024:03:09 12:00:30"},
                                           {"IMG_3.CR2", kR6, "2024:03:09 12:00:05"},
                                           {"IMG_4.CR2", {"Canon EOS 6D", "B3"}, ""}});
  model->setSortByTime(false);
  // The import lists every body with no offset yet.
  const auto offsets = model->cameraOffsets();

  model->syncCurrentToReference();
  EXPECT_EQ(status(*model), "Primero marcá la referencia con S");

  model->setCurrent(std::nullopt);
  model->markSyncReference();
  EXPECT_FALSE(model->syncReference());
  EXPECT_EQ(status(*model), "");
  model->syncCurrentToReference();
  EXPECT_EQ(status(*model), "Primero marcá la referencia con S");

  model->setCurrent(indexOf(*model, "IMG_1.CR2"));
  model->markSyncReference();
  EXPECT_EQ(status(*model), "Referencia: IMG_1.CR2 (Canon EOS R5)");
  ASSERT_TRUE(model->syncReference());
  EXPECT_EQ(model->syncReference()->name, "IMG_1.CR2");

  model->setCurrent(indexOf(*model, "IMG_2.CR2"));
  model->syncCurrentToReference();
  EXPECT_EQ(status(*model), "Las dos fotos son de la misma cámara");
  model->setCurrent(indexOf(*model, "IMG_4.CR2"));
  model->syncCurrentToReference();
  EXPECT_EQ(status(*model), "Falta la hora en alguna de las dos");
  EXPECT_EQ(model->cameraOffsets(), offsets);

  // The reference without a time refuses as well.
  model->markSyncReference();
  model->setCurrent(indexOf(*model, "IMG_3.CR2"));
  model->syncCurrentToReference();
  EXPECT_EQ(status(*model), "Falta la hora en alguna de las dos");
  EXPECT_EQ(model->cameraOffsets(), offsets);
}

TEST(AppModelClocks, SyncSetsTheOffsetOfTheCurrentBody) {
  struct Case {
    const char* what;
    Frame reference;
    double referenceOffset;  // of the reference's own body
    Frame current;
    double expected;
    const char* status;
  };
  const Body mk2{"Canon EOS R6 Mk.II", "X.12"};
  const std::vector<Case> cases{
      {"the reference's own offset counts",
       {"R.CR2", kR6, "2024:03:09 12:00:00"},
       10,
       {"C.CR2", kR5, "2024:03:09 12:00:05"},
       5,
       "Cámara R5 · 4521: +5,00 s"},
      {"a negative offset",
       {"R.CR2", kR6, "2024:03:09 11:59:58", "50"},
       0,
       {"C.CR2", kR5, "2024:03:09 12:00:00"},
       -1.5,
       "Cámara R5 · 4521: -1,50 s"},
      {"fractions kept, two decimals shown",
       {"R.CR2", kR6, "2024:03:09 12:00:03", "256"},
       0,
       {"C.CR2", kR5, "2024:03:09 12:00:00"},
       3.256,
       "Cámara R5 · 4521: +3,26 s"},
      {"dots of the model and the serial stay",
       {"R.CR2", kR6, "2024:03:09 12:00:02"},
       0,
       {"C.CR2", mk2, "2024:03:09 12:00:00"},
       2,
       "Cámara R6 Mk.II · X.12: +2,00 s"},
  };
  int n = 0;
  for (const Case& c : cases) {
    AppHome home;
    Frame sibling = c.current;
    sibling.name = "C2.CR2";
    sibling.date = "2024:03:09 13:00:00";
    auto model =
        openFrames(home / ("shoot" + std::to_string(n++)), {c.reference, c.current, sibling});
    const std::string serial = c.current.body.serial;
    if (c.referenceOffset != 0) {
      model->setCameraOffset(c.reference.body.serial, c.reference.body.model, c.referenceOffset);
    }
    model->setCurrent(indexOf(*model, "R.CR2"));
    model->markSyncReference();
    model->setCurrent(indexOf(*model, "C.CR2"));
    model->syncCurrentToReference();
    EXPECT_EQ(status(*model), c.status) << c.what;
    ASSERT_TRUE(model->cameraOffsets().contains(serial)) << c.what;
    EXPECT_NEAR(model->cameraOffsets().at(serial), c.expected, 1e-6) << c.what;

    // Again: the offset is replaced, not added to.
    model->syncCurrentToReference();
    EXPECT_NEAR(model->cameraOffsets().at(serial), c.expected, 1e-6) << c.what;

    ASSERT_TRUE(settle(*model));
    const auto stored = model->session()->catalog()->cameraOffsets();
    ASSERT_TRUE(stored.contains(serial)) << c.what;
    EXPECT_NEAR(stored.at(serial), c.expected, 1e-6) << c.what;
    // Every photo of that body carries its corrected date, and its rating.
    for (const char* name : {"C.CR2", "C2.CR2"}) {
      const CatalogImage& photo = image(*model, name);
      const auto sidecar = XMPSidecar::read(photo.url());
      ASSERT_TRUE(sidecar) << c.what << " " << name;
      EXPECT_EQ(sidecar->dateTimeOriginal, photo.meta.xmpDateTime(stored.at(serial)))
          << c.what << " " << name;
      EXPECT_EQ(sidecar->rating, 3) << c.what << " " << name;
    }
    // The reference's photo is left alone unless its body was corrected.
    EXPECT_EQ(XMPSidecar::read(image(*model, "R.CR2").url()).has_value(), c.referenceOffset != 0)
        << c.what;
  }
}

TEST(AppModelClocks, ResetWritesZeroAndTakesTheDatesOut) {
  AppHome home;
  auto model = openFrames(home / "shoot", {{"A.CR2", kR5, "2024:03:09 12:00:00"},
                                           {"B.CR2", kR5, "2024:03:09 12:00:10"},
                                           {"C.CR2", kR6, "2024:03:09 12:00:20"}});
  model->setCameraOffset(kR5.serial, kR5.model, 30);
  model->setCameraOffset(kR6.serial, kR6.model, -4);
  ASSERT_TRUE(settle(*model));
  const fs::path aSidecar = XMPSidecar::url(image(*model, "A.CR2").url());
  // A foreign tool's label in the sidecar survives the reset.
  {
    XMPSidecar s = *XMPSidecar::read(image(*model, "A.CR2").url());
    s.label = "Blue";
    s.write(image(*model, "A.CR2").url());
  }

  model->resetCameraOffset(kR5.serial);
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(model->cameraOffsets(),
            (std::map<std::string, double>{{kR5.serial, 0.0}, {kR6.serial, -4.0}}));
  EXPECT_EQ(model->session()->catalog()->cameraOffsets(), model->cameraOffsets());
  for (const char* name : {"A.CR2", "B.CR2"}) {
    const auto sidecar = XMPSidecar::read(image(*model, name).url());
    ASSERT_TRUE(sidecar) << name;
    EXPECT_EQ(sidecar->dateTimeOriginal, std::nullopt) << name;
    EXPECT_EQ(sidecar->rating, 3) << name;
  }
  EXPECT_EQ(XMPSidecar::read(image(*model, "A.CR2").url())->label, "Blue");
  // The other body keeps its correction.
  const CatalogImage& c = image(*model, "C.CR2");
  EXPECT_EQ(XMPSidecar::read(c.url())->dateTimeOriginal, c.meta.xmpDateTime(-4));

  // A body no photo of the session has: nothing happens.
  const auto before = model->cameraOffsets();
  model->resetCameraOffset("nope");
  ASSERT_TRUE(settle(*model));
  EXPECT_EQ(model->cameraOffsets(), before);
  EXPECT_FALSE(model->session()->catalog()->cameraOffsets().contains("nope"));
}

TEST(AppModelClocks, OffsetsReorderAtOnceButKeepTheStacks) {
  AppHome home;
  // Two frames of one burst, and another body's frame between them once corrected.
  auto model = openFrames(home / "shoot", {{"A.CR2", kR5, "2024:03:09 12:00:00"},
                                           {"B.CR2", kR5, "2024:03:09 12:00:01"},
                                           {"C.CR2", kR6, "2024:03:09 12:00:10"}});
  model->computeStacks();
  const auto stacks = model->stackOf();
  ASSERT_EQ(stacks.size(), 1u);
  model->setCameraOffset(kR6.serial, kR6.model, -9.5);
  std::vector<std::string> names;
  for (int i : model->visible()) names.push_back(model->images()[size_t(i)].name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.CR2", "C.CR2", "B.CR2"}));
  EXPECT_EQ(model->stackOf(), stacks);
}
