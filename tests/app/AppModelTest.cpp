/*
 * Starts a model in a fresh home with nothing stored and pins the view settings it falls back to,
 * and that no session is open.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "AppTestSupport.h"

using namespace zuntest;

TEST(AppModelStartup, WithoutUserDefaults) {
  AppHome home;
  auto model = startModel();
  EXPECT_TRUE(model->showWelcome());
  EXPECT_TRUE(model->showFilterBar());
  EXPECT_EQ(model->thumbSize(), 200);
  EXPECT_TRUE(model->showLeftPanel() && model->showRightPanel() && model->showFilmstrip());
  EXPECT_TRUE(model->showAF());
  EXPECT_TRUE(model->showFaces());
  EXPECT_TRUE(model->sortByTime());
  EXPECT_FALSE(model->session());
}
