#pragma once

#include <QColor>
#include <QPainter>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalog/CatalogImage.h"
#include "catalog/PhotoAnalysis.h"

class AppModel;

// The small dark badge in the corner of a thumbnail: the photo's colour label, stars, pick
// or reject, and two hints from the analysis that something may be wrong with it (closed
// eyes, an unsharp face). A photo without any of these has no badge at all.
//
// The grid and the filmstrip draw badges straight onto their own surface with the static
// functions; the widget form is for places that lay out a few of them (the compare panes).
class MarksBadge : public QWidget {
  Q_OBJECT

 public:
  struct Warnings {
    bool eyes = false;  // an eye is closed
    bool blur = false;  // the largest face is not sharp
    bool operator==(const Warnings&) const = default;
  };
  // The hints for a photo from the analysis by path; none without an entry.
  static Warnings warnings(const std::map<std::string, ZunCore::PhotoAnalysis>& analysis,
                           const ZunCore::CatalogImage& image);

  enum class Item { eyes, blur, label, stars, pick, reject };
  // What one badge shows, its items in order of display.
  struct Content {
    bool exists = false;  // a label without a colour or another pick still makes a badge
    std::vector<Item> items;
    QColor labelColour;
    int64_t rating = 0;
    bool operator==(const Content&) const = default;
  };
  static Content content(const ZunCore::CatalogImage& image, Warnings warnings);

  static constexpr qreal kPadX = 4, kPadY = 2, kSpacing = 3, kRadius = 2;

  // The text of the stars item: "★" and the rating (★3).
  static QString starsText(int64_t rating);
  // The badge's size; empty when it does not exist.
  static QSizeF sizeOf(const Content& content);
  // Each item's box, with the badge's top-left corner at the origin.
  static std::vector<QRectF> itemRects(const Content& content);
  // Draws the badge with its top-left corner at `topLeft`; nothing when it does not exist.
  static void paint(QPainter& p, const QPointF& topLeft, const Content& content);
  // The help text of the item at `point` (badge coordinates); empty for none.
  static QString helpAt(const Content& content, const QPointF& point);

  explicit MarksBadge(AppModel& model, QWidget* parent = nullptr);

  const ZunCore::CatalogImage& image() const { return image_; }
  // The photo whose marks it shows; the caller hands it a fresh record when marks change.
  void setImage(const ZunCore::CatalogImage& image);
  Content content() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refresh();

  AppModel& model_;
  ZunCore::CatalogImage image_;
};
