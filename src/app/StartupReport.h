#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <cstddef>
#include <functional>
#include <vector>

class AppModel;
class GridView;
class QEvent;
class QWidget;

// The start-up as the photographer sees it (`--arranque`): the moment the grid has drawn its
// first screenful of thumbnails, every cell on screen holding its picture (or its still
// placeholder when none can be made). A start that never shows a grid with photos (no folder,
// an empty one) is never done.
class StartupReport : public QObject {
 public:
  struct Figures {
    qint64 windowMs = -1;     // since `started`, the window's first paint
    qint64 screenfulMs = -1;  // since `started`, the screenful drawn
    size_t cells = 0;         // on screen
    size_t photos = 0;        // visible in the grid
  };

  // `done` is called once, when the screenful is drawn.
  StartupReport(QWidget& window, const AppModel& model, QElapsedTimer started,
                std::function<void(const Figures&)> done, QObject* parent = nullptr);

  // The line `--arranque` prints.
  static QString line(const Figures& figures);
  // The photos of `model` whose cells are on the screen of `grid`.
  static std::vector<int> cellsOnScreen(const AppModel& model, const GridView& grid);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void check();

  QWidget& window_;
  const AppModel& model_;
  QElapsedTimer started_;
  std::function<void(const Figures&)> done_;
  qint64 windowMs_ = -1;
  bool queued_ = false;
  bool finished_ = false;
};
