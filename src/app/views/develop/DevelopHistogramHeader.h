#pragma once

#include <QStringList>
#include <QWidget>
#include <optional>

#include "raw/RawMeta.h"

class AppModel;
class DevelopModel;
class HistogramView;
class ZVIconButton;

// The strip above the develop inspector's sections: the histogram of the latest render with
// a few facts about the exposure, and the button that lays the clipping patterns over the
// photo. It keeps no state: it follows the develop model and the application's current photo.
class DevelopHistogramHeader : public QWidget {
  Q_OBJECT

 public:
  // `app` may be null (no current photo, so no facts).
  DevelopHistogramHeader(AppModel* app, DevelopModel& dev, QWidget* parent = nullptr);

  HistogramView* histogramView() const { return view_; }
  ZVIconButton* clipButton() const { return clip_; }

  // The exposure facts of a photo, in order: ISO, shutter speed, aperture, focal length; the
  // ones the file does not tell (an ISO or f-number of 0 included) are left out. No photo, no
  // facts.
  static QStringList facts(const std::optional<ZunCore::RawMeta>& meta);
  // "ƒ/8", "ƒ/5,6", "ƒ/10"; empty for an unknown aperture (absent, zero, negative, not finite).
  static QString apertureText(std::optional<double> fNumber);

  static constexpr int kButtonTrailing = 8;
  static constexpr int kButtonBottom = 2;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showHistogram();
  void showFacts();
  void showClipWarning();
  void placeButton();

  AppModel* app_;
  DevelopModel& dev_;
  HistogramView* view_ = nullptr;
  ZVIconButton* clip_ = nullptr;
};
