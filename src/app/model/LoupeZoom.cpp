#include "model/LoupeZoom.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

std::string LoupeZoom::key(const std::string& path, bool full, int width) {
  return path + "|" + (full ? "true" : "false") + "|" + std::to_string(width);
}

void LoupeZoom::setImage(const QImage& image, const std::string& path, bool full) {
  if (image.isNull()) return;
  const std::string k = key(path, full, image.width());
  // Asked again for what is shown or on its way (every relayout asks): nothing to do.
  if (k == texKey_ || k == loadingKey_) return;
  if (!texKey_.starts_with(path + "|")) {
    // Another photo's picture must never stand in for this one, not even for a moment.
    texture_ = QImage();
    texKey_.clear();
  }
  if (!detail_.path.empty() && detail_.path != path) detail_ = Detail{};
  loadingKey_ = k;
  ++uploads_;
  QPointer<LoupeZoom> weak(this);
  QThreadPool::globalInstance()->start([weak, image, k] {
    // The conversion copies every pixel: a full-resolution image takes a while.
    QImage prepared = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QMetaObject::invokeMethod(
        qApp,
        [weak, k, prepared = std::move(prepared)] {
          if (!weak || weak->loadingKey_ != k) return;  // gone, or a newer image was given
          weak->loadingKey_.clear();
          if (prepared.isNull()) return;  // the previous texture, if any, stays
          weak->texture_ = prepared;
          weak->texKey_ = k;
          weak->redraw();
        },
        Qt::QueuedConnection);
  });
}

void LoupeZoom::setDetail(Detail detail) {
  detail_ = std::move(detail);
  redraw();
}

void LoupeZoom::clearDetail() {
  if (detail_.path.empty()) return;
  detail_ = Detail{};
  redraw();
}

void LoupeZoom::redraw() {
  emit changed();
}
