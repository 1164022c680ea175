#pragma once

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Face.h"
#include "views/culling/FaceNamer.h"

class AppModel;

// The faces of one photo as boxes over its fitted frame, each with a small name tag above it,
// coloured by how sure the system is about the person. A click on a box opens the namer for
// that face in a popover; at most one is open. It covers the whole view it lies on, so tags
// above faces at the top of the photo still show; clicks outside every box go on to the view
// below. It follows the model's faces, people and face-box option.
class FaceOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit FaceOverlay(AppModel& model, QWidget* parent = nullptr);

  // One box as drawn: its rectangle in the fitted frame's coordinates, the face's colour,
  // its tag and whether its outline is dashed.
  struct Box {
    int64_t id = 0;
    QRectF rect;
    QColor colour;
    QString tag;
    bool dashed = false;
    bool operator==(const Box&) const = default;
  };
  static constexpr double kMinBox = 12;   // a tiny face still shows as a 12 × 12 box
  static constexpr double kTagLift = 16;  // the tag sits this far above the box's top
  static constexpr double kLineWidth = 1.5;
  static constexpr int kTagPadX = 4;
  static constexpr int kTagPadY = 1;
  static constexpr double kTagOpacity = 0.85;

  // The box of `face` in a frame of w × h points; none when its bbox is not four finite
  // numbers, which cannot be placed.
  static std::optional<Box> box(const ZunCore::Face& face, const std::optional<std::string>& name,
                                double w, double h);
  static QColor colour(const ZunCore::Face& face, bool named);
  static QString tag(const ZunCore::Face& face, const std::optional<std::string>& name);

  void setPath(const std::string& path);
  // The fitted frame in this widget's coordinates.
  void setFrame(const QRectF& frame);
  // Where the photo is fitted: boxes are drawn only while this holds (the caller's say)
  // and the model's face-box option is on.
  void setApplies(bool on);

  const std::string& path() const { return path_; }
  const QRectF& frame() const { return frame_; }
  bool drawn() const;
  // The boxes of the photo's faces, in the stored order; none while nothing is drawn.
  std::vector<Box> boxes() const;
  // The id of the face whose popover is open, and the namer inside it.
  std::optional<int64_t> editing() const { return editing_; }
  FaceNamer* namer() const { return namer_; }
  QWidget* popover() const { return popover_; }
  const QString& typed() const { return typed_; }

  // What a click on the face's box does: the name field takes the face's current name and
  // the popover opens for it.
  void open(int64_t faceId);
  void close();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const std::vector<ZunCore::Face>* faces() const;
  std::optional<int64_t> hit(QPointF at) const;

  AppModel& model_;
  std::string path_;
  QRectF frame_;
  bool applies_ = true;
  std::optional<int64_t> editing_;
  QString typed_;
  std::optional<int64_t> pressed_;
  QPointer<QWidget> popover_;
  QPointer<FaceNamer> namer_;
};
