#pragma once

#include <QWidget>

#include "archive/ArchiveVolume.h"

class ArchiveModel;
class QLabel;

namespace archivebanner {
class Symbol;
}

// The notice over the grid about the disk being browsed: its catalogue's note when the
// catalogue is flagged (with "desconectado" at the end when it is also unplugged), or, for an
// unplugged disk without a notice, that only the catalogue's thumbnails can be seen. The note
// wraps onto as many lines as it needs.
class ArchiveVolumeBanner : public QWidget {
  Q_OBJECT

 public:
  ArchiveVolumeBanner(ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kMinHeight = 34;

  // Whether the screen shows a banner for the current volume now: no search results, and the
  // volume unreachable, damaged or with a note.
  static bool wanted(const ArchiveModel& ar);

  // Shows the banner for `v`.
  void setVolume(const ZunCore::ArchiveVolume& v);
  const ZunCore::ArchiveVolume& volume() const { return v_; }

  // Whether the catalogue notice is shown (else the unplugged line).
  bool notice() const;
  QLabel* noteLabel() const { return note_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* hintLabel() const { return hint_; }
  QLabel* trailingLabel() const { return trailing_; }
  QString symbolName() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  ArchiveModel& ar_;
  ZunCore::ArchiveVolume v_;
  archivebanner::Symbol* symbol_;
  QLabel* note_;
  QLabel* title_;
  QLabel* hint_;
  QLabel* trailing_;
};
