/*
 * Draws a tile in one pass over a painter it shares with the caller: the clipped box with its
 * picture, badge or symbol, then the selection frame, then the name and the second line below.
 * height() adds up the same parts that paint() lays out, so a change to one needs the same change
 * in the other. thumbId() and secondLine() work out from an item what a caller can put in a Look.
 * The symbols are vector shapes on a 12 by 12 grid, which drawSymbol() scales to the size asked
 * for.
 */
#include "views/archive/ArchiveTile.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "archive/SizeText.h"
#include "support/Fmt.h"
#include "theme/ZV.h"

using ZunCore::ArchiveItem;
using ZunCore::ArchiveVolume;

namespace {

QPainterPath rounded(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

QPen strokeOf(const QColor& c, qreal width) {
  return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A folder seen from the side, its tab at the top left; filled.
QPainterPath folderShape() {
  QPainterPath body = rounded({0.6, 3.0, 10.8, 7.8}, 1.3);
  QPainterPath tab;
  tab.moveTo(0.6, 4.0);
  tab.lineTo(0.6, 2.4);
  tab.quadTo(0.6, 1.5, 1.5, 1.5);
  tab.lineTo(4.2, 1.5);
  tab.lineTo(5.5, 3.2);
  tab.lineTo(0.6, 3.2);
  tab.closeSubpath();
  // The tab reaches into the body (down to 3.2 and beyond, where the body starts at 3.0). Merged,
  // they fill as one shape; merely added to one path, the overlap would be a hole under the
  // default odd-even rule.
  return body.united(tab);
}

// A disc with a play triangle cut out of it.
QPainterPath playShape() {
  QPainterPath path;
  // The triangle lies inside the disc, so odd-even filling leaves it empty and the picture shows
  // through.
  path.setFillRule(Qt::OddEvenFill);
  path.addEllipse(QPointF(6, 6), 5.8, 5.8);
  path.moveTo(4.6, 3.4);
  path.lineTo(9.0, 6.0);
  path.lineTo(4.6, 8.6);
  path.closeSubpath();
  return path;
}

// Rounded up, so a font 14.2 high gets a line of 15 and its text is not cut.
qreal lineHeight(const QFont& font) {
  return std::ceil(QFontMetricsF(font).height());
}

}  // namespace

// For a folder hasThumb is not looked at: coverId is returned as it stands, 0 included.
int64_t ArchiveTile::thumbId(const ArchiveItem& item) {
  if (item.isDir) return item.coverId;
  return item.hasThumb ? item.id : 0;
}

// Any kind other than these two, an empty one too, gets "photo".
QString ArchiveTile::kindSymbol(const std::string& kind) {
  if (kind == "video") return "film";
  if (kind == "otro") return "doc";
  return "photo";
}

std::optional<QString> ArchiveTile::secondLine(const ArchiveItem& item, bool showDisk,
                                               const std::optional<ArchiveVolume>& disk) {
  if (showDisk) {
    QString text = disk ? QString::fromStdString(disk->name) : QString("");
    if (!item.isDir) {
      // "2023/Boda/a.jpg" gives "2023/Boda"; a file at the root has no slash and gives an empty
      // folder.
      const size_t slash = item.relPath.rfind('/');
      const std::string folder = slash == std::string::npos ? "" : item.relPath.substr(0, slash);
      text += QString::fromUtf8(" · ") + QString::fromStdString(folder);
    }
    return text;
  }
  if (item.isDir) return SizeText::text(item.size);
  return std::nullopt;
}

// The name counts with the label font's height for files too, as in paint(). At a tile edge of 100
// without a second line this is 72 + 4 + that height.
qreal ArchiveTile::height(qreal tile, bool second) {
  qreal h = boxHeight(tile) + kSpacing + lineHeight(ZV::label());
  if (second) h += kSpacing + lineHeight(ZV::caption());
  return h;
}

// Everything after the translation is in the tile's own coordinates. The outer save and restore
// give the caller its painter back unchanged; without an item nothing is drawn.
void ArchiveTile::paint(QPainter& p, const QPointF& origin, qreal width, qreal tile,
                        const Look& look) {
  if (!look.item) return;
  const ArchiveItem& it = *look.item;
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF b = box(width, tile);

  // This inner save keeps the clip to the box: the name and second line lie below it and would
  // vanish if the clip stayed on.
  p.save();
  p.setClipPath(rounded(b, kRadius));
  p.fillRect(b, it.isDir ? ZV::surface1() : ZV::canvasDark());
  if (!look.image.isNull()) {
    // A folder's cover fills its box, dimmed, under the badge; a file's picture fits whole.
    const QSizeF img = look.image.size();
    // For a 200 by 144 box and a 400 by 400 picture the ratios are 0.5 and 0.36. A folder takes
    // 0.5, so its cover is 200 by 200 and the clip cuts 28 above and below; a file takes 0.36, so
    // its picture is 144 by 144 with 28 free at either side.
    const qreal sx = b.width() / img.width(), sy = b.height() / img.height();
    const qreal scale = it.isDir ? std::max(sx, sy) : std::min(sx, sy);
    QRectF target(0, 0, img.width() * scale, img.height() * scale);
    target.moveCenter(b.center());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(it.isDir ? kCoverOpacity : 1.0);
    p.drawImage(target, look.image);
    // Back to full opacity, or the badge would be dimmed along with the cover.
    p.setOpacity(1.0);
  }
  if (it.isDir) {
    const QFont tag = ZV::tag();
    // The badge is as high as the taller of symbol and text: with a text line of 15 the row is 15
    // and the band, padded above and below, 27.
    const qreal row = std::max(kFolderSymbol, lineHeight(tag));
    const QRectF band(b.left(), b.bottom() - row - 2 * kBadgePadding, b.width(),
                      row + 2 * kBadgePadding);
    QLinearGradient shade(band.topLeft(), band.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.55f));
    p.fillRect(band, shade);
    const qreal y = band.top() + kBadgePadding;
    // This rectangle may be taller than wide; drawSymbol() centres a square of the shorter side in
    // it, level with the count.
    drawSymbol(p, "folder.fill", QRectF(band.left() + kBadgePadding, y, kFolderSymbol, row),
               ZV::accent());
    const qreal x = band.left() + kBadgePadding + kFolderSymbol + 6;
    p.setFont(tag);
    p.setPen(ZV::inkStrong());
    // The count starts at 25 and must end 6 before the right edge, so a tile narrower than 31 gets
    // an empty rectangle, not a negative one.
    p.drawText(QRectF(x, y, std::max<qreal>(0, band.right() - kBadgePadding - x), row),
               Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(ZunCore::Fmt::count(it.children)));
  } else if (look.image.isNull()) {
    QRectF s(0, 0, kKindSymbol, kKindSymbol);
    s.moveCenter(b.center());
    drawSymbol(p, kindSymbol(it.kind), s, ZV::inkFaint());
  } else if (it.kind == "video") {
    QRectF s(0, 0, kPlaySymbol, kPlaySymbol);
    s.moveCenter(b.center());
    drawSymbol(p, "play.circle.fill", s, QColor::fromRgbF(1, 1, 1, 0.85f));
  }
  p.restore();

  // A stroke lies half on each side of its path. Moving the path in by 1 and using a radius of 3
  // keeps the frame of 2 inside the box, its outer edge on the box's own corners of 4.
  if (look.selected) {
    p.setPen(QPen(ZV::accent(), kFrame));
    p.setBrush(Qt::NoBrush);
    const qreal half = kFrame / 2;
    p.drawPath(rounded(b.adjusted(half, half, -half, -half), kRadius - half));
  }

  // The name's slot is as high as the folders' larger font, so names of one row line up.
  qreal y = b.bottom() + kSpacing;
  const qreal nameHeight = lineHeight(ZV::label());
  const QFont nameFont = it.isDir ? ZV::label() : ZV::caption();
  p.setFont(nameFont);
  p.setPen(it.isDir ? ZV::inkStrong() : ZV::ink());
  // Cut in the middle, a long name keeps its start and its extension.
  p.drawText(
      QRectF(0, y, width, nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
      QFontMetricsF(nameFont).elidedText(QString::fromStdString(it.name), Qt::ElideMiddle, width));
  if (look.second) {
    // Moves by the slot's height, not that of the font used, so the second line falls where
    // height() counted it.
    y += nameHeight + kSpacing;
    const QFont caption = ZV::caption();
    p.setFont(caption);
    p.setPen(ZV::inkFaint());
    // Cut at the start, a long path keeps its last folders and loses the disk's name first.
    p.drawText(QRectF(0, y, width, lineHeight(caption)), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(caption).elidedText(*look.second, Qt::ElideLeft, width));
  }
  p.restore();
}

// A name that matches none of the symbols draws nothing.
void ArchiveTile::drawSymbol(QPainter& p, const QString& name, const QRectF& box,
                             const QColor& colour) {
  const qreal side = std::min(box.width(), box.height());
  if (side <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.center() - QPointF(side / 2, side / 2));
  // From here on units are twelfths of the side, pen widths included: 0.9 becomes 1.65 px at a
  // side of 22.
  p.scale(side / 12.0, side / 12.0);
  p.setBrush(Qt::NoBrush);
  const qreal w = 0.9;
  if (name == "folder.fill") {
    p.fillPath(folderShape(), colour);
  } else if (name == "film") {
    p.strokePath(rounded({1.2, 0.8, 9.6, 10.4}, 1.2), strokeOf(colour, w));
    p.setPen(strokeOf(colour, w));
    p.drawLine(QPointF(3.6, 0.8), QPointF(3.6, 11.2));
    p.drawLine(QPointF(8.4, 0.8), QPointF(8.4, 11.2));
    // With the frame's edges at 0.8 and 11.2, these bars divide both side strips into four equal
    // holes of 2.6.
    for (const qreal y : {3.4, 6.0, 8.6}) {
      p.drawLine(QPointF(1.2, y), QPointF(3.6, y));
      p.drawLine(QPointF(8.4, y), QPointF(10.8, y));
    }
  } else if (name == "doc") {
    QPainterPath page;
    page.moveTo(7.2, 0.8);
    page.lineTo(2.8, 0.8);
    page.quadTo(2.0, 0.8, 2.0, 1.6);
    page.lineTo(2.0, 10.4);
    page.quadTo(2.0, 11.2, 2.8, 11.2);
    page.lineTo(9.2, 11.2);
    page.quadTo(10.0, 11.2, 10.0, 10.4);
    page.lineTo(10.0, 3.6);
    // Closing the outline draws the slanted edge of the cut corner; the second run of lines adds
    // the two sides of the fold.
    page.closeSubpath();
    page.moveTo(7.2, 0.8);
    page.lineTo(7.2, 3.6);
    page.lineTo(10.0, 3.6);
    p.strokePath(page, strokeOf(colour, w));
  } else if (name == "photo") {
    p.strokePath(rounded({0.8, 2.0, 10.4, 8.0}, 1.2), strokeOf(colour, w));
    QPainterPath hills;
    hills.moveTo(1.4, 9.2);
    hills.lineTo(4.6, 5.8);
    hills.lineTo(7.0, 8.1);
    hills.lineTo(8.4, 6.9);
    hills.lineTo(10.6, 9.2);
    p.strokePath(hills, strokeOf(colour, w));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(8.3, 4.5), 0.95, 0.95);
  } else if (name == "play.circle.fill") {
    // A soft dark ring under the disc keeps it readable on a light picture.
    const QPainterPath disc = playShape();
    // The radius grows by half the pen, so both rings start at the disc's edge, 5.8, and reach 6.7
    // and 6.3. Where they overlap, next to the disc, the shade is darkest.
    for (const auto& [width, alpha] : {std::pair{0.9, 0.10}, std::pair{0.5, 0.16}}) {
      p.setPen(QPen(QColor::fromRgbF(0, 0, 0, float(alpha)), width));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(6, 6), 5.8 + width / 2, 5.8 + width / 2);
    }
    p.fillPath(disc, colour);
  }
  p.restore();
}
