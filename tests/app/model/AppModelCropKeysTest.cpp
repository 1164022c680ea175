// The crop keys in develop reach the develop model's own tools: T enters crop mode, Enter
// accepts the crop or leaves the guides, Esc puts the crop back.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "develop/DevelopModel.h"
#include "model/KeyPress.h"

using namespace zuntest;

TEST(AppModelCropKeys, EnterAcceptsAndEscCancelsTheCropInDevelop) {
  AppHome home;
  TempDir dir;
  const std::filesystem::path folder = dir / "sesion";
  std::filesystem::create_directories(folder);
  TestCr2().write(folder / "IMG_0001.CR2");
  auto model = startWithoutPasses(folder);
  model->setCurrent(0);
  model->enterDevelop();
  DevelopModel& dev = model->develop();
  ASSERT_FALSE(dev.path().empty());
  // The photo's opening ends first: its own word in the status (this file does not decode)
  // would otherwise land after the crop's on a busy machine.
  ASSERT_TRUE(waitUntil([&] { return !dev.loading() && !dev.rendering(); }));
  auto cropKey = [&](const KeyPress& key) {
    const bool used = model->handleKey(key);
    processEvents();
    return used;
  };
  auto cropTo = [&](double w) {
    ZunCore::Edit e = dev.edit();
    e.cropW = w;
    dev.setEdit(e);
  };

  EXPECT_TRUE(cropKey({.chars = "t"}));
  ASSERT_TRUE(dev.cropMode());
  cropTo(0.5);
  EXPECT_TRUE(cropKey({.code = KeyCode::escape, .chars = {}}));
  EXPECT_FALSE(dev.cropMode());
  EXPECT_EQ(dev.edit().cropW, 1);
  EXPECT_EQ(dev.status(), "Recorte cancelado");

  EXPECT_TRUE(cropKey({.chars = "t"}));
  cropTo(0.6);
  EXPECT_TRUE(cropKey({.code = KeyCode::returnKey, .chars = {}}));
  EXPECT_FALSE(dev.cropMode());
  EXPECT_EQ(dev.edit().cropW, 0.6);
  EXPECT_EQ(dev.status(), "Recorte aplicado");

  // The guides have no key of their own (U clears the pick): the section's button enters them.
  dev.setUprightMode(true);
  EXPECT_TRUE(cropKey({.code = KeyCode::returnKey, .chars = {}}));
  EXPECT_FALSE(dev.uprightMode());
}
