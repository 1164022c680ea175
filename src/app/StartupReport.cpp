/*
 * Times the start-up by watching the application's paint events. The window's first paint is
 * timed, and after a burst of paints a queued check asks whether every cell in the grid's viewport
 * has its picture or is marked as having none. Once that holds, the viewport is repainted, the
 * filter is removed and the callback receives both times and both counts.
 */
#include "StartupReport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "model/AppModel.h"
#include "views/culling/GridView.h"
#include "views/culling/ThumbnailCell.h"

StartupReport::StartupReport(QWidget& window, const AppModel& model, QElapsedTimer started,
                             std::function<void(const Figures&)> done, QObject* parent)
    : QObject(parent), window_(window), model_(model), started_(started), done_(std::move(done)) {
  // Every paint of the program passes here: a thumbnail that arrives repaints its cell.
  QCoreApplication::instance()->installEventFilter(this);
}

QString StartupReport::line(const Figures& f) {
  return QString(
             "arranque: primera pantalla de miniaturas a los %1 ms (%2 celdas de %3 fotos); "
             "ventana a los %4 ms")
      .arg(f.screenfulMs)
      .arg(qulonglong(f.cells))
      .arg(qulonglong(f.photos))
      .arg(f.windowMs);
}

bool StartupReport::eventFilter(QObject* watched, QEvent* event) {
  // Returning false on both paths lets the event go on to its widget.
  if (event->type() != QEvent::Paint || finished_) return false;
  if (windowMs_ < 0 && watched == &window_) windowMs_ = started_.elapsed();
  // Looked at once the paint is over, once for a burst of paints.
  if (!queued_) {
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
      queued_ = false;
      check();
    });
  }
  return false;
}

std::vector<int> StartupReport::cellsOnScreen(const AppModel& model, const GridView& grid) {
  std::vector<int> cells;
  const int height = grid.viewport()->height();
  for (int i : model.visible()) {
    const QRectF r = grid.cellRect(i);
    // The comparisons are strict: in a viewport 600 high, a cell ending at 0 or starting at 600 is
    // out, one ending at 1 is in.
    if (r.bottom() > 0 && r.top() < height) cells.push_back(i);
  }
  return cells;
}

void StartupReport::check() {
  if (finished_) return;
  GridView* grid = window_.findChild<GridView*>();
  if (!grid || !grid->isVisible()) return;
  const std::vector<int> cells = cellsOnScreen(model_, *grid);
  if (cells.empty()) return;
  for (int i : cells) {
    const ThumbnailCell::Look look = grid->lookOf(i);
    if (look.image.isNull() && !look.noPreview) return;
  }
  // The cells hold their pictures: drawn once this paint is over.
  grid->viewport()->repaint();
  // The repaint above passes through eventFilter again and can queue one more check, which this
  // flag turns away.
  finished_ = true;
  QCoreApplication::instance()->removeEventFilter(this);
  done_({windowMs_, started_.elapsed(), cells.size(), model_.visible().size()});
}
