#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <string>

// The shared state of one 1:1 display: the point of the photo shown in the middle of the view,
// the photo that point was chosen for, and the photo's image prepared for drawing (the
// "texture"). It is deliberately not a published property: panning moves `center` and calls
// `redraw()`, which reaches only the views drawing this state, never the rest of the window.
//
// GUI thread only; the only work done elsewhere is the preparation of a texture, whose
// result comes back here and is applied only when it is still the newest one asked for.
class LoupeZoom : public QObject {
  Q_OBJECT

 public:
  explicit LoupeZoom(QObject* parent = nullptr) : QObject(parent) {}

  // Fractions of the upright photo's width and height from its top left corner, each 0…1.
  QPointF center{0.5, 0.5};
  // The photo `center` was chosen for; empty while none has been chosen.
  std::string path;

  // The image being drawn, premultiplied ARGB32 so the painter draws it without converting.
  const QImage& texture() const { return texture_; }
  // The key of `texture()` and of the preparation under way (empty for none):
  // path "|" true/false (full resolution or not) "|" the image's pixel width.
  const std::string& texKey() const { return texKey_; }
  const std::string& loadingKey() const { return loadingKey_; }
  static std::string key(const std::string& path, bool full, int width);

  // Prepares an image of the photo at `path` for drawing, unless that very image is already
  // shown or being prepared. A texture of the same photo stays on screen until the new one is
  // ready; one of another photo goes at once. A null image changes nothing.
  void setImage(const QImage& image, const std::string& path, bool full);

  // A part of the photo rendered from its RAW data at 1:1, drawn over the texture where it
  // lies: for a camera file whose embedded JPEG is smaller than its sensor image, the texture
  // is that JPEG magnified, and this is the real thing around the view.
  struct Detail {
    std::string path;  // the photo; empty: none
    QImage image;      // premultiplied ARGB32, one pixel per pixel of the frame
    QRect rect;        // the part of the frame it shows, in the frame's pixels
    QSize frame;       // the frame's upright size in pixels: the sensor image's
  };
  const Detail& detail() const { return detail_; }
  // Shows a detail (redraws). Giving the texture of another photo drops it.
  void setDetail(Detail detail);
  void clearDetail();

  // Asks every view showing this state to draw itself again.
  void redraw();

  // For tests: preparations started since this object was made.
  int uploads() const { return uploads_; }

 signals:
  void changed();

 private:
  QImage texture_;
  Detail detail_;
  std::string texKey_;
  std::string loadingKey_;
  int uploads_ = 0;
};
