#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QSettings>
#include <QTest>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "TestDng.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogImage.h"
#include "develop/DevelopClock.h"
#include "develop/DevelopModel.h"
#include "raw/RawFile.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "theme/ZV.h"
#include "views/develop/DevelopPanel.h"

namespace zuntest {

// A shoot folder with its catalog, a develop model on a clock the test moves, and an engine of
// its own (so no view flag leaks between tests). The home is a temporary one: camera profiles
// a test installs go to its data folder.
struct DevelopDesk {
  AppHome home;
  TempDir dir;
  std::filesystem::path folder = dir / "sesion";
  std::shared_ptr<ZunCore::Catalog> catalog;
  std::shared_ptr<ManualDevelopClock> clock = std::make_shared<ManualDevelopClock>();
  std::unique_ptr<ZunCore::RenderEngine> engine;
  std::unique_ptr<DevelopModel> model;

  explicit DevelopDesk(bool withEngine = true) {
    std::filesystem::create_directories(folder);
    catalog = std::make_shared<ZunCore::Catalog>(folder / ".zunvera" / "catalog.sqlite");
    if (withEngine) {
      engine =
          std::make_unique<ZunCore::RenderEngine>(std::make_shared<ZunCore::Compute::Device>());
    }
    remake();
  }
  // A new model, after the old one has gone (and run its pending save).
  void remake() {
    model.reset();
    model = std::make_unique<DevelopModel>(engine.get(), clock);
  }

  // A small camera file of the test camera: a DNG of w × h photosites with a diagonal
  // gradient, so every part of the frame differs.
  ZunCore::CatalogImage dng(const std::string& name, int64_t w = 192, int64_t h = 128,
                            int64_t orientation = 1) const {
    const std::filesystem::path path = folder / name;
    std::vector<uint16_t> mosaic(size_t(w * h));
    const std::array<int, 4> cfa{0, 1, 1, 2};
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        const double t = double(x + y) / double(w + h);
        const int c = cfa[size_t((y % 2) * 2 + x % 2)];
        const double level = 0.05 + 0.6 * t * (c == 1 ? 1.0 : 0.7);
        mosaic[size_t(y * w + x)] = uint16_t(std::lround(512 + level * (15000 - 512)));
      }
    }
    writeTestDng(path, mosaic, w, h, orientation);
    return photoAt(path);
  }

  // A shared sample file placed in the shoot under `name`.
  ZunCore::CatalogImage sample(const std::string& relative, const std::string& name) const {
    const std::filesystem::path path = folder / name;
    linkFixture(relative, path);
    return photoAt(path);
  }

  static ZunCore::CatalogImage photoAt(const std::filesystem::path& path) {
    ZunCore::CatalogImage image;
    image.path = path.string();
    image.name = path.filename().string();
    try {
      image.meta = ZunCore::RawFile::readMeta(path);
    } catch (const std::exception&) {
      // A file the metadata reader refuses still opens in develop, to fail there.
    }
    image.lens = image.meta.lensModel;
    return image;
  }

  // Opened and, with an engine, decoded, loaded and rendered once.
  bool open(const ZunCore::CatalogImage& image, const QImage& placeholder = {},
            bool developed = false) {
    model->open(image, catalog, placeholder, developed);
    return settled();
  }

  // No opening, render or full-size render under way; every delayed item that has fallen due
  // has run.
  bool settled() {
    return waitUntil(
        [&] { return !model->loading() && !model->rendering() && !model->fullRendering(); });
  }

  // Moves the clock on and lets what that started finish.
  bool advance(double seconds) {
    clock->advance(seconds);
    return settled();
  }

  std::optional<std::pair<ZunCore::Edit, std::string>> stored(const ZunCore::CatalogImage& image) {
    return catalog->edit(image.path);
  }
};

// An image whose every pixel tells its position: red = x, green = y (for images up to 256).
inline QImage positionImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, 7));
  }
  return image;
}

// A model with no folder and the develop inspector's settings: the panel's own tests and the
// pictures of its sections.
struct PanelDesk {
  AppHome home;
  std::unique_ptr<AppModel> app;
  QSettings defaults{QString::fromStdString((home / "panel.conf").string()), QSettings::IniFormat};
  PanelDesk() {
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    hooks.prefetch = [] {};
    app = startModel({"--none"}, std::move(hooks));
  }
  DevelopModel& dev() { return app->develop(); }
  // The first `n` recipes switched on, the rest off.
  void activeRecipes(int n) {
    auto list = app->recipes();
    for (size_t i = 0; i < list.size(); ++i) list[i].enabled = int(i) < n;
    app->setRecipes(list);
  }
  // The inspector shown at the right column's width on its surface, as the window shows it,
  // tall enough to hold every section open; none when it was never exposed.
  std::unique_ptr<DevelopPanel> shownPanel(int height = 4000) {
    auto panel = std::make_unique<DevelopPanel>(*app, dev(), defaults);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, ZV::surface1());
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
    panel->resize(304, height);
    panel->show();
    if (!QTest::qWaitForWindowExposed(panel.get())) return nullptr;
    return panel;
  }
};

}  // namespace zuntest
