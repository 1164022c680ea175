#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <vector>

#include "edit/Presets.h"
#include "model/AppModel.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class ZVButton;

// One preset in the list: its name, and the tag "LR" when it was read from Lightroom's
// settings folder. A click applies it.
class PresetRow : public QAbstractButton {
 public:
  PresetRow(ZunCore::Preset preset, QWidget* parent = nullptr);

  const ZunCore::Preset& preset() const { return preset_; }
  // "LR" for a preset of Lightroom's, else empty.
  QString tag() const;
  // What the pointer shows over the row: the look the preset carries, else nothing.
  static QString help(const ZunCore::Preset& preset);

  static constexpr int kHeight = 22;
  static constexpr int kPadding = 8;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZunCore::Preset preset_;
};

// The body of the "presets" section: the presets, each applied with one click; buttons that
// save the current settings as a preset or take the previous photo's; and, once reference
// sources have been imported, a button per source that proposes settings from its photos
// most like the open one. Everything is handed to the application model.
class PresetsSection : public QWidget {
  Q_OBJECT

 public:
  explicit PresetsSection(AppModel& app, QWidget* parent = nullptr);

  QScrollArea* list() const { return list_; }
  const std::vector<PresetRow*>& rows() const { return rows_; }
  ZVButton* saveButton() const { return save_; }
  ZVButton* previousButton() const { return previous_; }
  // Hidden while the library has no sources.
  QWidget* referenceRow() const { return references_; }
  const std::vector<ZVButton*>& sourceButtons() const { return sourceButtons_; }

  // The help of a source's button.
  static QString sourceHelp(const AppModel::ReferenceSource& source);

  static constexpr int kSpacing = 4;
  static constexpr int kRowSpacing = 6;
  static constexpr int kMaxListHeight = 6 * PresetRow::kHeight;
  static constexpr qreal kRadius = 2;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showPresets();
  void showSources();
  void clipList();

  AppModel& app_;
  QScrollArea* list_ = nullptr;
  QVBoxLayout* rowsColumn_ = nullptr;
  std::vector<PresetRow*> rows_;
  ZVButton* save_ = nullptr;
  ZVButton* previous_ = nullptr;
  QWidget* references_ = nullptr;
  QHBoxLayout* sourcesRow_ = nullptr;
  std::vector<ZVButton*> sourceButtons_;
};
