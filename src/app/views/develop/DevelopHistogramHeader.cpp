/*
 * Lays a clipping-warning button over a histogram and feeds the histogram its data and a few lines
 * of exposure facts. Model signals call the show methods, which read the current value afresh. The
 * button is placed by hand, so its position is recomputed on each resize.
 */
#include "views/develop/DevelopHistogramHeader.h"

#include <QVBoxLayout>
#include <charconv>
#include <cmath>

#include "catalog/CatalogImage.h"
#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "support/Fmt.h"
#include "views/develop/HistogramView.h"
#include "views/kit/ZVIconButton.h"

DevelopHistogramHeader::DevelopHistogramHeader(AppModel* app, DevelopModel& dev, QWidget* parent)
    : QWidget(parent), app_(app), dev_(dev) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  view_ = new HistogramView(this);
  column->addWidget(view_);

  clip_ = new ZVIconButton(
      "exclamationmark.triangle",
      "Avisos de recorte sobre la foto (J): rayas = luces quemadas, puntos = sombras empastadas",
      dev_.clipWarning(), false, this);
  // The button is not in the layout: it floats over the histogram and has to be above it to be
  // seen and clicked.
  clip_->raise();
  connect(clip_, &ZVIconButton::clicked, this,
          [this] { dev_.setClipWarning(!dev_.clipWarning()); });

  connect(&dev_, &DevelopModel::histogramChanged, this, &DevelopHistogramHeader::showHistogram);
  connect(&dev_, &DevelopModel::clipWarningChanged, this, &DevelopHistogramHeader::showClipWarning);
  if (app_) {
    connect(app_, &AppModel::currentChanged, this, &DevelopHistogramHeader::showFacts);
    // A photo's record is replaced when its metadata arrives after the listing.
    connect(app_, &AppModel::imagesChanged, this, &DevelopHistogramHeader::showFacts);
  }
  showHistogram();
  showFacts();
  placeButton();
}

QString DevelopHistogramHeader::apertureText(std::optional<double> fNumber) {
  // Zero is what some DNG writers store for a lens they know nothing about.
  if (!fNumber || !std::isfinite(*fNumber) || !(*fNumber > 0)) return {};
  char buf[64];
  // to_chars ignores the locale and writes a point, so the swap to a comma is reliable: 5.6 gives
  // "5,6", and 8 gives "8,0", then "8".
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, *fNumber, std::chars_format::fixed, 1);
  // A number too long for the buffer counts as unknown.
  if (ec != std::errc()) return {};
  QString text = QString::fromLatin1(buf, int(end - buf)).replace('.', ',');
  text.remove(",0");
  return QString::fromUtf8("ƒ/") + text;
}

QStringList DevelopHistogramHeader::facts(const std::optional<ZunCore::RawMeta>& meta) {
  if (!meta) return {};
  QStringList lines;
  if (meta->iso && *meta->iso > 0) lines << "ISO " + QString::number(*meta->iso);
  lines << QString::fromStdString(meta->exposureText());
  lines << apertureText(meta->fNumber);
  lines << QString::fromStdString(ZunCore::Fmt::focal(meta->focalLength));
  // Unknown facts were added as empty strings; removing them here keeps the order without a test
  // for each.
  lines.removeAll(QString());
  return lines;
}

void DevelopHistogramHeader::showHistogram() {
  view_->setHistogram(dev_.histogram());
}

void DevelopHistogramHeader::showFacts() {
  const ZunCore::CatalogImage* image = app_ ? app_->currentImage() : nullptr;
  view_->setFacts(facts(image ? std::optional(image->meta) : std::nullopt));
}

void DevelopHistogramHeader::showClipWarning() {
  clip_->setActive(dev_.clipWarning());
}

void DevelopHistogramHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButton();
}

// Sits in the bottom right corner: at width 300, a 24-wide button starts at 300 - 8 - 24 = 268.
// The floor of 0 keeps its left and top edges visible in a tiny strip.
void DevelopHistogramHeader::placeButton() {
  const QSize size = clip_->sizeHint();
  clip_->setGeometry(std::max(0, width() - kButtonTrailing - size.width()),
                     std::max(0, height() - kButtonBottom - size.height()), size.width(),
                     size.height());
}
