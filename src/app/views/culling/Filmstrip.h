#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ThumbnailService.h"
#include "views/culling/MarksBadge.h"

class AppModel;
class OverlayScrollBar;

// The strip of small thumbnails along the bottom of the window in the loupe, compare and
// develop screens: the same filtered list as the grid, each photo at its own aspect ratio,
// the current photo kept centred, a click going to the model's selection.
//
// Like the grid it draws its cells straight onto its viewport and asks for thumbnails only
// for the cells on screen and one screen to either side.
class Filmstrip : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit Filmstrip(AppModel& model, QWidget* parent = nullptr);
  Filmstrip(AppModel& model, std::shared_ptr<ThumbnailService> thumbnails,
            QWidget* parent = nullptr);
  ~Filmstrip() override;

  static constexpr qreal kCellHeight = 84;
  static constexpr qreal kSpacing = 4;
  static constexpr qreal kPadX = 12, kPadY = 8;
  static constexpr qreal kBadgePadding = 3;
  static constexpr qreal kOutline = 1.5;

  // A photo's cell width from its pixel size and EXIF orientation: 84 × its aspect (turned
  // for orientations 6 and 8), at most 160; 126 when the size is not known; at least 40.
  static qreal cellWidth(int64_t width, int64_t height, int64_t orientation);

  // A photo's cell (index into the model's images) in viewport coordinates; empty when the
  // photo is not in the filtered list.
  QRectF cellRect(int index) const;
  int indexAt(const QPointF& point) const;
  // The image a photo's cell shows now (null for none).
  QImage cellImage(int index) const;
  // The photo's cell shows the placeholder of a photo without any picture.
  bool cellHasNoPreview(int index) const;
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
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Cell {
    std::string identity;  // path, orientation and thumbnail version
    QImage image;
    ThumbnailService::Handle handle = 0;
    bool onScreen = false;
    bool none = false;  // answered without a picture: the photo has none
  };

  void relayout();
  void syncCells();
  void delivered(int index, const std::string& identity, const QImage& image);
  void dropCells();
  void centreOnCurrent();
  int positionAt(qreal x) const;
  void paintCell(QPainter& p, int index, const QRectF& r) const;

  AppModel& model_;
  std::shared_ptr<ThumbnailService> thumbnails_;
  OverlayScrollBar* indicator_;
  std::unordered_map<int, Cell> cells_;
  std::vector<qreal> lefts_;    // content x of each visible position's cell
  std::vector<qreal> widths_;   // and its width
  std::vector<int> positions_;  // index into images → position in visible, or -1
  int pressed_ = -1;
};
