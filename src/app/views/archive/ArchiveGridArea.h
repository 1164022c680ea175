#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archive/ArchiveItem.h"

class ArchiveModel;
class OverlayScrollBar;
class QMenu;

// The scrolling part of the archive grid: the items of the folder shown, or the search
// results under their two section titles, as tiles in as many columns as fit, and the text
// of an empty folder.
//
// The tiles are drawn straight onto the viewport. Thumbnails are asked of the model only for
// the tiles on screen; a tile keeps its picture while it stays within a screen of the visible
// part and drops it further away (the model's cache keeps the decoded ones, so coming back is
// cheap). The area holds nothing of its own beyond those pictures: what it shows is read from
// the model whenever the model says it changed.
class ArchiveGridArea : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // How a tile asks for its thumbnail: the model's thumb() unless a test counts the calls.
  using ThumbSource =
      std::function<void(int64_t id, QObject* context, std::function<void(const QImage&)> done)>;

  explicit ArchiveGridArea(ArchiveModel& ar, QWidget* parent = nullptr);
  ~ArchiveGridArea() override;

  static constexpr qreal kSpacing = 10;  // between columns and between rows
  static constexpr qreal kPadding = 12;  // around the grid
  static constexpr qreal kMaxStretch = 1.4;
  static constexpr qreal kTitleSpace = 6;   // above a section title
  static constexpr qreal kEmptySpace = 40;  // around the empty folder's text

  // The columns that fit `width` of grid (padding excluded) at tile edge `tile`, and their
  // width: at least the edge, at most 1.4 times it, narrower only when one column does not fit.
  static int columnsFor(qreal width, qreal tile);
  static qreal columnWidth(qreal width, qreal tile, int columns);

  // The search results' section titles: the folders found, and the files shown of the total
  // matching (the search returns at most a few thousand).
  static QString foldersTitle(int64_t folders);
  static QString filesTitle(int64_t shown, int64_t total);

  void setThumbSource(ThumbSource source);

  struct Section {
    QString title;  // empty: no title row
    std::vector<ZunCore::ArchiveItem> items;
    bool showDisk = false;
    bool second = false;  // its tiles have a second line
    qreal titleTop = 0;   // content coordinates
    qreal gridTop = 0;
    int rows = 0;
  };
  const std::vector<Section>& sections() const { return sections_; }
  // The text shown for an empty folder; empty when none is shown.
  const QString& emptyText() const { return emptyText_; }
  int columns() const { return columns_; }
  qreal tileWidth() const { return width_; }
  qreal contentHeight() const { return contentHeight_; }

  // The tile of an item in viewport coordinates; empty when the item has no tile.
  QRectF tileRect(int64_t id) const;
  // The item whose tile is at a viewport point; none between and outside tiles.
  const ZunCore::ArchiveItem* itemAt(const QPointF& point) const;
  // The ids of the items whose tiles hold a thumbnail or wait for one, and those holding one.
  std::vector<int64_t> liveTiles() const;
  QImage imageOf(int64_t id) const;
  // The tile's context menu, its actions bound to the item.
  std::unique_ptr<QMenu> menuFor(const ZunCore::ArchiveItem& item);
  // The second line of a tile as drawn now.
  std::optional<QString> secondLineOf(int64_t id) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Cell {
    int64_t thumbId = 0;
    uint64_t ticket = 0;  // the request it waits for; an answer to another is dropped
    QImage image;
  };
  struct Place {
    size_t section = 0;
    size_t index = 0;
  };

  // Reads the sections from the model; `toTop` scrolls back to the start (another folder).
  void rebuild(bool toTop);
  void relayout();
  void syncSoon();
  // Asks for the thumbnails of the tiles on screen and drops those far from it.
  void syncCells();
  void delivered(int64_t id, uint64_t ticket, const QImage& image);
  void updateTile(int64_t id);
  QPointF tileOrigin(const Section& s, size_t index) const;  // viewport coordinates
  qreal tileHeight(const Section& s) const;
  std::optional<Place> placeAt(const QPointF& point) const;
  // The double click's action. The item is a copy: the model's change rebuilds the sections.
  void activate(ZunCore::ArchiveItem item);

  ArchiveModel& ar_;
  ThumbSource thumbs_;
  OverlayScrollBar* indicator_;
  std::vector<Section> sections_;
  std::unordered_map<int64_t, Place> places_;  // by item id
  std::unordered_map<int64_t, Cell> cells_;    // by item id
  QString emptyText_;
  bool results_ = false;
  int columns_ = 1;
  qreal width_ = 0;
  qreal tile_ = 0;
  qreal contentHeight_ = 0;
  uint64_t tickets_ = 0;
  bool syncPending_ = false;
  std::optional<int64_t> pressed_;
};
