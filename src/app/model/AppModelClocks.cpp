// Camera clock offsets and the synchronisation of two bodies.
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "model/AppModel.h"
#include "archive/WriteGuard.h"
#include "catalog/XMPSidecar.h"
#include "support/AtomicFile.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"

using namespace ZunCore;

namespace {

// "+3.26" or "-1.50": two decimals with a sign, the same in every locale.
std::string signedSeconds(double seconds) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
  if (error != std::errc()) return "?";
  std::string text(buffer, end);
  if (!std::signbit(seconds)) text.insert(text.begin(), '+');
  return text;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}


}  // namespace

void AppModel::markSyncReference() {
  const CatalogImage* image = currentImage();
  setSyncReference(image ? std::optional<CatalogImage>(*image) : std::nullopt);
  if (!image) {
    setStatus("");
    return;
  }
  setStatus(QString::fromStdString("Referencia: " + image->name + " (" + image->meta.model + ")"));
}

void AppModel::syncCurrentToReference() {
  const CatalogImage* shown = currentImage();
  if (!syncReference_ || !shown || !session_) {
    setStatus("Primero marcá la referencia con S");
    return;
  }
  // The correction is written into every sidecar of the camera's photos.
  if (refuseReadOnly()) return;
  const CatalogImage photo = *shown;
  if (photo.meta.bodySerial == syncReference_->meta.bodySerial) {
    setStatus("Las dos fotos son de la misma cámara");
    return;
  }
  const std::optional<double> reference = syncReference_->correctedTimestamp(cameraOffsets_);
  const std::optional<double> camera = photo.meta.timestamp();
  if (!reference || !camera) {
    setStatus("Falta la hora en alguna de las dos");
    return;
  }
  const double offset = *reference - *camera;
  setCameraOffset(photo.meta.bodySerial, photo.meta.model, offset);

  std::string model = photo.meta.model;
  replaceAll(model, "Canon EOS ", "");
  const std::string& serial = photo.meta.bodySerial;
  const std::string tail = serial.size() > 4 ? serial.substr(serial.size() - 4) : serial;
  // The comma goes on the number only: a dot in a model name or a serial is part of it.
  setStatus(QString::fromStdString("Cámara " + model + " · " + tail + ": " +
                                   Fmt::decimalComma(signedSeconds(offset)) + " s"));
}

void AppModel::setCameraOffset(const std::string& serial, const std::string& model, double offset) {
  if (!session_ || refuseReadOnly()) return;
  const std::shared_ptr<Catalog> catalog = session_->catalog();
  try {
    catalog->setCamera(serial, model, offset);
  } catch (...) {
    // The offset still holds in memory for this session.
  }
  std::map<std::string, double> offsets = cameraOffsets_;
  offsets[serial] = offset;
  setCameraOffsets(std::move(offsets));
  // The order follows the new clock at once; the stacks wait for the next analysis pass.
  applyFilter();

  persistQueue().async([catalog, serial, offset, guard = writeGuard_] {
    std::vector<CatalogImage> photos;
    try {
      photos = catalog->images(serial);
    } catch (...) {
      return;
    }
    for (const CatalogImage& photo : photos) {
      // A photo on an archive disk keeps its sidecar; the offset holds for it in the catalog.
      if (!keptBeside(*guard, photo.path).isEmpty()) continue;
      try {
        XMPSidecar sidecar = XMPSidecar::read(photo.url()).value_or(XMPSidecar());
        if (!sidecar.rating) sidecar.rating = photo.rating;
        sidecar.dateTimeOriginal =
            offset != 0 ? photo.meta.xmpDateTime(offset) : std::optional<std::string>();
        sidecar.write(photo.url());
        if (offset == 0) XMPSidecar::removeDateTimeOriginal(photo.url());
      } catch (...) {
        // One photo's sidecar failing leaves the others to be written.
      }
    }
  });
}

void AppModel::resetCameraOffset(const std::string& serial) {
  for (const CatalogImage& image : images_) {
    if (image.meta.bodySerial == serial) {
      const std::string model = image.meta.model;
      setCameraOffset(serial, model, 0);
      return;
    }
  }
}
