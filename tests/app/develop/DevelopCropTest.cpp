// The crop and upright tools of the develop model: the backup crop mode returns to, the
// locked ratio and its flip on a 3:2 photo, the crop that fits the valid area, and the
// exclusion of the two modes.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <numbers>

#include "develop/DevelopTestSupport.h"

using namespace zuntest;
using ZunCore::Edit;

namespace {

// A 3:2 photo (96 × 64 after the half-size decode), opened and rendered.
struct CropDesk {
  // The order of these members matters: `photo` and `m` are initialised from `desk`, so it has to
  // be declared first.
  DevelopDesk desk;
  ZunCore::CatalogImage photo = desk.dng("IMG_0001.DNG", 192, 128);
  DevelopModel& m = *desk.model;

  explicit CropDesk(const Edit& stored = Edit()) {
    // Saved before the photo is opened, so that opening finds it in the catalog; a default Edit
    // leaves the catalog without settings for the photo.
    if (stored != Edit()) desk.catalog->saveEdit(photo.path, stored, "");
    EXPECT_TRUE(desk.open(photo));
    EXPECT_TRUE(m.loaded());
  }
  void setCrop(double x, double y, double w, double h, double rotation = 0) {
    // Starts from the current settings, so only the five crop values change, in a single setEdit.
    Edit e = m.edit();
    e.cropX = x;
    e.cropY = y;
    e.cropW = w;
    e.cropH = h;
    e.rotation = rotation;
    m.setEdit(e);
  }
};

void expectCrop(const Edit& e, double x, double y, double w, double h) {
  EXPECT_NEAR(e.cropX, x, 1e-9);
  EXPECT_NEAR(e.cropY, y, 1e-9);
  EXPECT_NEAR(e.cropW, w, 1e-9);
  EXPECT_NEAR(e.cropH, h, 1e-9);
}

}  // namespace

TEST(DevelopCrop, FlippingA3To2RatioGoesPortraitAndBackAboutTheCentre) {
  CropDesk d;
  d.m.setCropAspect(1.5);
  EXPECT_DOUBLE_EQ(d.m.cropAspect(), 1.5);
  expectCrop(d.m.edit(), 0, 0, 1, 1);

  // The crop is in fractions of each side, so on a 3:2 frame a 2:3 crop of full height is (2/3) /
  // (3/2) = 4/9 wide, and centring it leaves (1 - 4/9) / 2 = 5/18 on the left.
  d.m.flipCropAspect();
  EXPECT_NEAR(d.m.cropAspect(), 2.0 / 3, 1e-12);
  expectCrop(d.m.edit(), 5.0 / 18, 0, 4.0 / 9, 1);

  // Flipping back does not return to the whole frame: the width stays at 4/9 and the height
  // shrinks to match. At 3:2 on a 3:2 frame both fractions are equal.
  d.m.flipCropAspect();
  EXPECT_NEAR(d.m.cropAspect(), 1.5, 1e-12);
  expectCrop(d.m.edit(), 5.0 / 18, 5.0 / 18, 4.0 / 9, 4.0 / 9);
  // On a 3000 × 2000 frame that is 1333 × 889 pixels.
  EXPECT_EQ(std::lround(d.m.edit().cropW * 3000), 1333);
  EXPECT_EQ(std::lround(d.m.edit().cropH * 2000), 889);
}

TEST(DevelopCrop, ARatioAskedOfAPortraitCropTurnsPortrait) {
  CropDesk d;
  // In pixels this crop is 0.3 × 3 to 1 × 2, or 0.45, so it is portrait and the 1.5 asked for
  // becomes 2/3. The height is then 0.3 × 1.5 / (2/3) = 0.675, and y is 0.5 - 0.675 / 2 = 0.1625.
  d.setCrop(0.3, 0, 0.3, 1);
  d.m.setCropAspect(1.5);
  EXPECT_NEAR(d.m.cropAspect(), 2.0 / 3, 1e-12);
  // The width stays; the height follows it, about the old centre.
  expectCrop(d.m.edit(), 0.3, 0.1625, 0.3, 0.675);

  // Zero frees the ratio and leaves the crop as it was.
  d.m.setCropAspect(0);
  EXPECT_EQ(d.m.cropAspect(), 0);
  expectCrop(d.m.edit(), 0.3, 0.1625, 0.3, 0.675);
  d.m.flipCropAspect();
  EXPECT_EQ(d.m.cropAspect(), 0) << "a free ratio has nothing to flip";
}

TEST(DevelopCrop, WithoutAPhotoTheRatioIsOnlyStored) {
  AppHome home;
  DevelopModel model(nullptr);
  model.setCropAspect(1.5);
  EXPECT_DOUBLE_EQ(model.cropAspect(), 1.5);
  EXPECT_EQ(model.edit(), Edit());
  // With no photo there is no frame to fit, so the settings stay at their defaults.
  model.cropToContent();
  EXPECT_EQ(model.edit(), Edit());
}

TEST(DevelopCrop, CancelRestoresTheFiveValuesOfTheFirstEntry) {
  CropDesk d;
  d.setCrop(0.1, 0.2, 0.5, 0.6, 2);
  d.m.setCropMode(true);
  EXPECT_EQ(d.m.status(), "Recorte: arrastrá las manijas · Enter acepta · Esc cancela");
  // These values must not reach the backup: if the second setCropMode(true) below took a new one,
  // cancelling would restore them in place of the first.
  d.setCrop(0.3, 0.3, 0.2, 0.2, -7);
  d.m.setStatus("otra cosa");
  d.m.setCropMode(true);  // again: the backup and the status stay
  EXPECT_EQ(d.m.status(), "otra cosa");

  // Attached only now, so that it counts the changes made by cancelCrop alone: x, y, width, height
  // and rotation.
  QSignalSpy changes(d.desk.model.get(), &DevelopModel::editChanged);
  d.m.cancelCrop();
  EXPECT_EQ(changes.count(), 5) << "one change per value";
  expectCrop(d.m.edit(), 0.1, 0.2, 0.5, 0.6);
  EXPECT_EQ(d.m.edit().rotation, 2);
  EXPECT_FALSE(d.m.cropMode());
  EXPECT_FALSE(d.m.cropBackup());
  EXPECT_EQ(d.m.status(), "Recorte cancelado");
}

TEST(DevelopCrop, AcceptNamesACropAndIsSilentOnTheWholeFrame) {
  CropDesk d;
  d.m.setCropMode(true);
  d.setCrop(0.1, 0.1, 0.8, 0.8);
  d.m.acceptCrop();
  EXPECT_FALSE(d.m.cropMode());
  EXPECT_FALSE(d.m.cropBackup());
  EXPECT_EQ(d.m.status(), "Recorte aplicado");

  // Entering again takes a new backup, now of the accepted crop, which is why its width (index 2)
  // is still 0.8 after clearCrop.
  d.m.setCropMode(true);
  d.m.clearCrop();
  EXPECT_TRUE(d.m.cropMode()) << "clearing leaves the mode and its backup";
  ASSERT_TRUE(d.m.cropBackup());
  EXPECT_DOUBLE_EQ((*d.m.cropBackup())[2], 0.8);
  d.m.acceptCrop();
  EXPECT_EQ(d.m.status(), "");
}

TEST(DevelopCrop, CropAndUprightModesExcludeEachOther) {
  CropDesk d;
  d.setCrop(0.1, 0.1, 0.5, 0.5);
  d.m.setCropMode(true);
  d.m.setUprightMode(true);
  // Each switch must also reach the engine's uprightPreview flag, which is atomic and so is read
  // with load().
  EXPECT_FALSE(d.m.cropMode());
  EXPECT_TRUE(d.desk.engine->uprightPreview.load());
  EXPECT_TRUE(d.m.cropBackup()) << "leaving for upright neither restores nor drops the backup";
  d.m.setCropMode(true);
  EXPECT_FALSE(d.m.uprightMode());
  EXPECT_FALSE(d.desk.engine->uprightPreview.load());
}

TEST(DevelopCrop, CropToContentShrinksAStraightenedFrameAboutItsCentre) {
  CropDesk d;
  d.setCrop(0, 0, 1, 1, 5);
  d.m.cropToContent();
  const double t = 5 * std::numbers::pi / 180;
  // The straightened crop keeps the frame's 3:2 shape, scaled by k, and has to fit in both
  // directions. At 5° the height allows 1 / (0.996 + 0.131) ≈ 0.887 and the width 1.5 / (0.087 +
  // 1.494) ≈ 0.949; the smaller one rules, which puts the corner near 0.056.
  const double k =
      std::min(1 / (std::cos(t) + 1.5 * std::sin(t)), 1.5 / (std::sin(t) + 1.5 * std::cos(t)));
  expectCrop(d.m.edit(), 0.5 - k / 2, 0.5 - k / 2, k, k);
}

TEST(DevelopCrop, GuidesWithoutACorrectionLeaveTheUnitCorners) {
  Edit stored;
  stored.cropX = stored.cropY = 0.2;
  stored.cropW = stored.cropH = 0.5;
  // One vertical and one horizontal guide determine nothing.
  stored.uprightLines = {{0.2, 0.1, 0.21, 0.9}, {0.1, 0.3, 0.9, 0.31}};
  CropDesk d(stored);
  ASSERT_TRUE(d.m.edit().hasUpright());
  d.m.cropToContent();
  // The stored crop of 0.2 and 0.5 is replaced, not kept: with no correction the whole frame is
  // valid.
  expectCrop(d.m.edit(), 0, 0, 1, 1);

  // Converging verticals pull the valid area in: the crop lies inside the frame, smaller.
  Edit e = d.m.edit();
  // The guides are 0.6 apart at y = 0.1 and 0.48 apart at y = 0.9, so they do determine a
  // correction.
  e.uprightLines = {{0.2, 0.1, 0.26, 0.9}, {0.8, 0.1, 0.74, 0.9}};
  d.m.setEdit(e);
  d.m.cropToContent();
  const Edit& c = d.m.edit();
  EXPECT_GT(c.cropX, 0);
  EXPECT_LT(c.cropW, 1);
  // The slack covers the rounding of the sum when the crop ends exactly at the frame's edge.
  EXPECT_LE(c.cropX + c.cropW, 1 + 1e-12);
  EXPECT_LE(c.cropY + c.cropH, 1 + 1e-12);
}

TEST(DevelopCrop, ClearingTheGuidesRestoresTheirDefaults) {
  Edit stored;
  stored.uprightLines = {{0.2, 0.1, 0.26, 0.9}, {0.8, 0.1, 0.74, 0.9}};
  stored.uprightAmount = 40;
  stored.uprightAspect = 12;
  CropDesk d(stored);
  d.m.setUprightMode(true);
  d.m.clearUpright();
  // The amount goes back to 100, not 0; clearing drops the guides without leaving the mode.
  EXPECT_TRUE(d.m.edit().uprightLines.empty());
  EXPECT_EQ(d.m.edit().uprightAmount, 100);
  EXPECT_EQ(d.m.edit().uprightAspect, 0);
  EXPECT_TRUE(d.m.uprightMode());
}
