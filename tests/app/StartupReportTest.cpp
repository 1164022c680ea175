// `--arranque`: the start-up is done when the grid has drawn its first screenful of thumbnails.
#include "StartupReport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <filesystem>
#include <optional>
#include <string>

#include "AppTestSupport.h"
#include "MainWindow.h"
#include "views/culling/GridView.h"

using namespace zuntest;
namespace fs = std::filesystem;

TEST(StartupReport, IsDoneOnceTheGridHasDrawnItsFirstScreenfulOfThumbnails) {
  AppHome home;
  TempDir folder;
  // Photos with a picture to show: a cell with only its placeholder would count as drawn.
  for (int i = 0; i < 3; ++i) {
    writeFile(folder / ("IMG_" + std::to_string(i) + ".jpg"), encodeJpeg(quadrants(600, 400)));
  }
  auto model = startWithoutPasses(folder.path());
  ASSERT_EQ(model->visible().size(), 3u);
  MainWindow window(*model);
  QElapsedTimer started;
  started.start();
  std::optional<StartupReport::Figures> figures;
  int drawn = 0;
  StartupReport report(window, *model, started, [&](const StartupReport::Figures& f) {
    EXPECT_FALSE(figures) << "done twice";
    figures = f;
    // Every cell holds its picture at that moment.
    const GridView* grid = window.findChild<GridView*>();
    for (int i : model->visible()) drawn += grid && !grid->lookOf(i).image.isNull() ? 1 : 0;
  });
  window.show();
  ASSERT_TRUE(waitUntil([&] { return figures.has_value(); }));
  EXPECT_EQ(drawn, 3);
  EXPECT_EQ(figures->cells, 3u);
  EXPECT_EQ(figures->photos, 3u);
  EXPECT_GE(figures->windowMs, 0);
  EXPECT_GE(figures->screenfulMs, figures->windowMs);
  EXPECT_EQ(StartupReport::line({120, 480, 42, 1000}),
            "arranque: primera pantalla de miniaturas a los 480 ms (42 celdas de 1000 fotos); "
            "ventana a los 120 ms");
}
