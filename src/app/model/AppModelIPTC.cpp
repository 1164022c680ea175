// The session's IPTC template: loaded, saved, written into every sidecar.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <vector>

#include "archive/ArchiveGuard.h"
#include "archive/WriteGuard.h"
#include "catalog/XMPSidecar.h"
#include "model/AppModel.h"
#include "support/Fmt.h"
#include "support/SerialQueue.h"
#include "support/Json.h"

using namespace ZunCore;

namespace {

std::optional<IPTCTemplate> decode(const std::string& text) {
  const json parsed = Json::parse(text);
  IPTCTemplate iptc;
  if (parsed.is_discarded() || !fromJson(parsed, iptc)) return std::nullopt;
  return iptc;
}

}  // namespace

void AppModel::loadIPTC() {
  std::optional<IPTCTemplate> own;
  if (session_) {
    if (const auto stored = session_->catalog()->setting("iptc")) own = decode(*stored);
  }
  if (!own) {
    const QVariant stored = settings().value("iptcDefaults");
    own = IPTCTemplate::defaults(
        stored.isValid() ? std::optional<std::string>(stored.toByteArray().toStdString())
                         : std::nullopt);
  }
  savedIPTC_ = *own;
  setSessionIPTC(*own);
}

void AppModel::saveIPTC() {
  if (!session_) return;
  std::string text;
  try {
    text = json(sessionIPTC_).dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    return;  // nothing that does not encode is stored
  }
  try {
    session_->catalog()->setSetting("iptc", text);
  } catch (...) {
    // The user-wide default below still carries the template to the next session.
  }
  settings().setValue("iptcDefaults", QByteArray::fromStdString(text));
  savedIPTC_ = sessionIPTC_;
}

void AppModel::applyIPTCToAll() {
  if (refuseReadOnly()) return;
  saveIPTC();
  const IPTCTemplate iptc = sessionIPTC_;
  // A snapshot: photos loaded or changed after this moment are not this run's business.
  std::vector<CatalogImage> photos = session_ ? images_ : std::vector<CatalogImage>{};
  const size_t total = photos.size();
  setStatus("Escribiendo IPTC en " + QString::number(qulonglong(total)) + " " +
            QString::fromUtf8(Fmt::plural(int64_t(total), "sidecar", "sidecars")) + "…");
  QPointer<AppModel> weak(this);
  // On the persist queue, so the writes of marks queued before have landed when a sidecar is
  // read here, and those queued after read what this block wrote.
  persistQueue().async([weak, iptc, photos = std::move(photos), total, guard = writeGuard_] {
    // Photos on an archive disk keep their sidecars: asked as each is written.
    std::vector<ArchiveGuard::Answer> kept;
    for (const CatalogImage& photo : photos) {
      if (const ArchiveGuard::Answer at = guard->at(photo.url().parent_path().string());
          !archiveDiskText(at).isEmpty()) {
        kept.push_back(at);
        continue;
      }
      try {
        XMPSidecar sidecar = XMPSidecar::read(photo.url()).value_or(XMPSidecar{});
        if (!sidecar.rating) sidecar.rating = photo.rating;
        sidecar.iptc = iptc;
        sidecar.write(photo.url());
      } catch (...) {
        // A sidecar that cannot be read or written is passed over, left as it is; the others
        // still get the values.
      }
    }
    const QString keptNote = kept.empty() ? QString() : " · " + keptText(kept.size(), kept);
    QMetaObject::invokeMethod(
        qApp,
        [weak, written = total - kept.size(), keptNote] {
          if (!weak) return;
          weak->setStatus(
              "IPTC escrito en " +
              QString::fromStdString(Fmt::count(int64_t(written), "sidecar", "sidecars")) +
              keptNote);
        },
        Qt::QueuedConnection);
  });
}
