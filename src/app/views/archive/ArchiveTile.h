#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <optional>

#include "archive/ArchiveItem.h"
#include "archive/ArchiveVolume.h"

// One tile of the archive grid: a folder or a file of the catalogue, as its thumbnail box
// (the folder's cover dimmed under a badge with its item count, the file's own thumbnail, or
// a symbol of its kind), its name, and a second caption line.
//
// The grid draws its tiles straight onto its viewport, and asks thumbnails only for those on
// screen, so a folder or a search of thousands of items costs what is on screen; a tile is
// therefore its geometry, what it shows (`Look`) and a paint function, not a widget.
class ArchiveTile {
 public:
  static constexpr qreal kSpacing = 4;  // between the box, the name and the second line
  static constexpr qreal kRadius = 4;
  static constexpr qreal kFrame = 2;  // the selection's stroke
  static constexpr qreal kBoxRatio = 0.72;
  static constexpr qreal kBadgePadding = 6;
  static constexpr qreal kFolderSymbol = 13;
  static constexpr qreal kKindSymbol = 22;
  static constexpr qreal kPlaySymbol = 20;
  static constexpr double kCoverOpacity = 0.55;

  struct Look {
    const ZunCore::ArchiveItem* item = nullptr;
    std::optional<QString> second;  // the second line; none draws no line
    bool selected = false;
    QImage image;  // null while there is none
  };

  // The item whose thumbnail the tile shows: a folder's cover, a file's own when the
  // catalogue holds one; 0 for none (the tile never asks for it).
  static int64_t thumbId(const ZunCore::ArchiveItem& item);
  // The symbol standing for a file without a thumbnail: "film", "doc" or "photo".
  static QString kindSymbol(const std::string& kind);
  // The line under the name. In search results (`showDisk`) the item's disk (`disk`, empty
  // when it is not catalogued) and for a file " · " and its folder; in a folder listing a
  // folder's size, and nothing for a file.
  static std::optional<QString> secondLine(const ZunCore::ArchiveItem& item, bool showDisk,
                                           const std::optional<ZunCore::ArchiveVolume>& disk);

  // Geometry of a tile `width` wide at the grid's tile edge `tile`, in the tile's coordinates.
  static qreal boxHeight(qreal tile) { return tile * kBoxRatio; }
  static QRectF box(qreal width, qreal tile) { return {0, 0, width, boxHeight(tile)}; }
  // The whole tile's height: the box, the name line and, with `second`, the second line.
  static qreal height(qreal tile, bool second);

  // Draws the tile with its top-left corner at `origin`.
  static void paint(QPainter& p, const QPointF& origin, qreal width, qreal tile, const Look& look);

  // The tile's own symbols ("folder.fill", "film", "doc", "photo", "play.circle.fill"), each
  // filling the square centred in `box`, in one colour.
  static void drawSymbol(QPainter& p, const QString& name, const QRectF& box, const QColor& colour);
};
