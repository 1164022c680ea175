#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "develop/DevelopModel.h"

class MetalCanvas;
class QPainter;

// The centre of the window in develop mode: the photo fitted to the free area (or at 1:1,
// never more than one texture pixel per device pixel), the tool overlays laid over it, two
// pills on the top row (the colour under the pointer, what is being shown), and the pointer
// rules: a click picks a colour, a reference or a white point when such a tool is on, else
// toggles 1:1 where it landed; a drag pans the 1:1 view; hovering reads the colour.
//
// It keeps nothing of the develop state but where a pan started; the rest is the model's.
// The photo is drawn by a MetalCanvas from the model's texture, or as the still picture while
// the camera's JPEG stands in for the RAW.
class DevelopView : public QWidget {
  Q_OBJECT

 public:
  using Window = DevelopModel::Window;

  // The colour-picking operations of the tools; empty ones do nothing.
  struct Tools {
    std::function<void(double u, double v)> colorPickClick;  // view-normalised point
    std::function<void(double u, double v)> normalizeClick;  // photo-normalised point
    std::function<void(double u, double v)> pickWhite;       // photo-normalised point
  };
  // Makers of the views laid over the photo; an empty one is a tool not there. A tool overlay
  // is made when its mode comes on and deleted when it goes. It is placed over the photo
  // grown by kOverlayMargin on every side (so handles on the photo's edge can be grabbed):
  // the photo is its rect() inset by that margin. Presses it ignore()s reach this view. The
  // harmony panel is placed at the left edge, full height, harmonyWidth wide.
  using OverlayMaker = std::function<QWidget*(QWidget* parent)>;
  struct Overlays {
    OverlayMaker crop, upright, layer, brush, retouch, harmony;
  };

  explicit DevelopView(DevelopModel& dev, QWidget* parent = nullptr);

  void setTools(Tools tools) { tools_ = std::move(tools); }
  void setOverlays(Overlays overlays);

  MetalCanvas* canvas() const { return canvas_; }
  // Where the photo is drawn, in this view's coordinates; empty while there is nothing to
  // draw or no room.
  QRectF photoFrame() const { return frame_; }
  // Where presses and hovers count: the photo, grown by 16 points in crop mode.
  QRectF hitArea() const;
  // The overlay of a tool while it is shown (null otherwise), for tests.
  QWidget* overlay(const QString& name) const;
  // Device pixels per point: the widget's ratio, 2 when it is on no screen.
  double scale() const;

  // --- The rules, as pure functions ---------------------------------------------------------
  // Width of the harmony panel over an area `areaWidth` wide: 0.46 of it, within 400…600.
  static double harmonyWidth(bool on, double areaWidth);
  // The photo of `picture` size (texture or still picture) in an area, right of the harmony
  // panel (hw), fitted with a 16-point margin, or at 1:1 at most one picture pixel per
  // device pixel (b per point). Empty for degenerate sizes.
  static QRectF frameFor(QSizeF area, QSizeF picture, bool zoom11, double b, double hw);
  // A point normalised to the shown picture, in the whole oriented photo's coordinates.
  static QPointF toPhoto(QPointF uv, const std::optional<Window>& lastWindow);
  // The 1:1 centre after a pan of `translation` points from `start`: the photo follows the
  // pointer at one full-size pixel per device pixel. None for a zero full size.
  static std::optional<QPointF> panned(QPointF start, QPointF translation, double b,
                                       std::pair<int64_t, int64_t> full);

  // What a click on the photo does, the first rule that matches.
  enum class Tap { none, colorPick, normalize, pickWhite, zoomOut, zoomIn };
  struct TapModes {
    bool crop = false;
    bool upright = false;
    int colorPick = 0;
    int normalize = 0;
    bool eyedropper = false;
    bool zoom11 = false;
  };
  static Tap tapFor(const TapModes& m);

  // The status pill's row.
  enum class Tint { muted, accent, info, warning };
  struct Status {
    bool spinner = false;
    QString icon;              // a panel symbol's name, or empty
    QString text;              // empty: the icon alone
    bool captionFont = false;  // else the tag font
    Tint tint = Tint::muted;
    bool operator==(const Status&) const = default;
  };
  struct StatusModes {
    bool loading = false;
    QString decoding{};  // while loading, what the file holds: "JPEG", "HEIC", …; empty, RAW
    bool placeholder = false;  // the camera's JPEG is shown
    bool failed = false;       // the photo cannot be developed and nothing stands in for it
    bool retouch = false;
    bool aiBusy = false;
    int colorPick = 0;
    bool eyedropper = false;
    bool eyedropperRefused = false;  // its last click was too dark or clipped to measure
    int normalize = 0;
    bool before = false;
    bool zoom11 = false;
    bool unreadable = false;  // the stored settings do not decode
  };
  static Status statusFor(const StatusModes& m);
  // Where the two pills of the top row go in a view `width` wide whose first `leading` points
  // the harmony panel takes: the pointer's readout, `readoutWidth` wide (0: not shown), at the
  // left, and the status, `statusWidth` wide, at the right. Where they would meet, the status
  // goes a row lower: neither covers the other.
  struct PillPlaces {
    QRectF readout;
    QRectF status;
  };
  static PillPlaces pillPlaces(double width, double leading, double readoutWidth,
                               double statusWidth);
  // The pills as this view draws them now, for what its model shows.
  PillPlaces pillPlaces() const;
  // What a photo file is decoded from, as the pill names it: "RAW" for a camera's raw file,
  // else its picture format ("JPEG", "HEIC", "PNG", "TIFF").
  static QString decodedFormat(const std::string& path);

  // What the canvas says where the photo would be when it cannot be developed: a title and
  // the reason, capitalised ("Formato no compatible"). Nothing without a reason.
  static QStringList failureLines(const QString& reason);
  // Where that notice lies: centred on the photo shown (the camera's JPEG), else on the free
  // part of the area; never wider than the free part less the margins.
  QRectF failureRect() const;

  // Which views lie over the photo.
  struct Shown {
    bool pickFrame = false;
    QColor pickColour;
    bool crop = false;
    bool upright = false;
    bool layer = false;
    bool brush = false;
    bool retouch = false;
  };
  static Shown shownFor(const DevelopModel& dev);

  static constexpr double kMargin = 16;         // around the fitted photo, each side
  static constexpr double kOverlayMargin = 16;  // around the photo in a tool overlay
  static constexpr double kCropGrip = 16;       // the hit area's growth in crop mode
  static constexpr double kPanThreshold = 2;    // points before a press becomes a pan
  static constexpr double kPillPadding = 12;
  static constexpr double kPillHeight = 28;  // as every pill over a photo
  static constexpr double kPillGap = 8;      // between two pills side by side or one above
  static constexpr double kPlaceholderOpacity = 0.85;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  class PickFrame;
  class Pills;
  // The status pill's row for what the model shows now.
  Status status() const;

  void arrange();
  void placeOverlay(QPointer<QWidget>& slot, bool shown, const OverlayMaker& make,
                    const QString& name, const QRectF& rect);
  void updateCanvasSize();
  void tap(QPointF local);
  void pan(QPointF translation);
  void endPan();
  void hover(QPointF pos);
  void leavePhoto();
  QSizeF pictureSize() const;
  bool showsTexture() const;
  bool hasPicture() const;
  void updateSpinner();
  void paintFailure(QPainter& p) const;
  // The picture under the pointer changed: the readout follows it without a move.
  void pictureChanged();

  DevelopModel& dev_;
  Tools tools_;
  Overlays makers_;
  MetalCanvas* canvas_ = nullptr;
  PickFrame* pickFrame_ = nullptr;
  Pills* pills_ = nullptr;
  QPointer<QWidget> crop_, upright_, layer_, brush_, retouch_, harmony_;
  QRectF frame_;
  double hw_ = 0;

  // The press under way: where it started, whether it became a pan and the zoom centre then.
  std::optional<QPointF> pressAt_;
  bool panning_ = false;
  std::optional<QPointF> panStart_;
  bool inside_ = false;
  QPointF hoverAt_;  // the pointer's last place over this view

  QTimer spin_;
  double spinPhase_ = 0;
};
