#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ThumbnailService.h"
#include "views/culling/ThumbnailCell.h"

class AppModel;
class OverlayScrollBar;

// The culling view of grid mode: every photo of the filtered list as a thumbnail cell, in as
// many columns as fit the width, scrolled so the current photo stays in sight. It tells the
// model its number of columns (the arrow keys move a row by it); a click goes to the model's
// selection, a double click opens the photo in the loupe.
//
// The cells are drawn straight onto the viewport, and thumbnails are asked for only for the
// rows on screen and one screen above and below; what scrolls further away is cancelled, so
// a session of thousands of photos costs what is near the screen.
class GridView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit GridView(AppModel& model, QWidget* parent = nullptr);
  // With a thumbnail service of the caller's (tests count its decodes).
  GridView(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails,
           QWidget* parent = nullptr);
  ~GridView() override;

  static constexpr qreal kSpacing = 6;  // between columns and between rows
  static constexpr qreal kPadding = 6;  // around the grid

  // The columns that fit a width: (width − 8) / (thumbSize + 6), at least 1.
  static int columnsFor(qreal width, qreal thumbSize);

  int columns() const { return columns_; }
  // A photo's cell (index into the model's images) in viewport coordinates; empty when the
  // photo is not in the filtered list.
  QRectF cellRect(int index) const;
  // The photo whose cell is at a viewport point; -1 between cells and outside them.
  int indexAt(const QPointF& point) const;
  // The help text at a viewport point (turn buttons, stack count, badge warnings).
  QString helpAt(const QPointF& point) const;
  // What the cell of a photo shows now.
  ThumbnailCell::Look lookOf(int index) const;
  // The photos whose cells hold or await a thumbnail, in no order.
  std::vector<int> liveCells() const;
  ThumbnailService& thumbnails() const { return *thumbnails_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // A cell near the screen: the thumbnail it shows and the request for a better one.
  struct Cell {
    std::string identity;  // path, orientation, decode size and thumbnail version
    QImage image;
    ThumbnailService::Handle handle = 0;
    bool onScreen = false;
    bool none = false;  // answered without a picture: the photo has none
  };
  struct Press {
    int index = -1;
    ThumbnailCell::Button button = ThumbnailCell::Button::none;
  };

  void relayout();
  void updateColumns();
  void rebuildPositions();
  // Asks for the thumbnails of the cells near the screen and forgets the others.
  void syncCells();
  void want(int index, bool onScreen, int maxPixel, int version);
  void delivered(int index, const std::string& identity, const QImage& image);
  void dropCells();
  void updateCell(int index);
  void followCurrent();
  void centreOnCurrent();
  void setHover(const QPointF& point);
  void openInLoupe(int index);
  void spin();
  QPointF cellOrigin(int position) const;
  int positionAt(const QPointF& point) const;
  Press pressAt(const QPointF& point) const;
  bool turnsShown(int index) const;

  AppModel& model_;
  std::shared_ptr<ThumbnailService> thumbnails_;
  OverlayScrollBar* indicator_;
  std::unordered_map<int, Cell> cells_;  // by index into the model's images
  std::vector<int> positions_;           // index into images → position in visible, or -1

  int columns_ = 0;
  qreal size_ = 0;  // cell width: the model's thumbnail size
  qreal left_ = 0;  // x of the first column
  int rows_ = 0;
  bool centreOnShow_ = false;

  int hover_ = -1;
  ThumbnailCell::Button over_ = ThumbnailCell::Button::none;
  Press pressed_;

  QTimer spinTimer_;
  QElapsedTimer clock_;
};
