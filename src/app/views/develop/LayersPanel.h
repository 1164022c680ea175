#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/Layer.h"

class DevelopModel;
class MaskPartsList;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ZVButton;
class ZVCheck;
class ZVIconButton;
class ZVSlider;
class ZVToggle;

// The body of the "capas" section: the photo's local adjustments. A header adds a layer of any
// mask kind, removes the selected one and shows its mask in red; one row per layer switches it
// on and off and selects it; under the selected layer come its mask parts, the controls of the
// mask being edited (the selected part, else the layer's own), its opacity and its eleven
// adjustments. It keeps no state: everything follows the develop model and writes back into it.
class LayersPanel : public QWidget {
  Q_OBJECT

 public:
  explicit LayersPanel(DevelopModel& dev, QWidget* parent = nullptr);

  // "Máscara  M", "Máscara ✓  M".
  static QString maskButtonText(bool showMask);
  // The help under the sliders: the mask being edited decides for a brush, the layer for the
  // rest.
  static QString helpText(const ZunCore::Layer& active, const ZunCore::Layer& layer);
  // The person picker's entries after "Todas": "Persona 1" … "Persona n" (none for n ≤ 0).
  static QStringList personItems(int64_t count);

  static constexpr int kSpacing = 6;
  static constexpr int kRowHeight = 26;
  static constexpr int kPickerWidth = 120;

  // For tests.
  QToolButton* addMenu() const { return add_; }
  ZVButton* removeButton() const { return remove_; }
  ZVButton* maskButton() const { return mask_; }
  QLabel* busy() const { return busy_; }
  QLabel* empty() const { return empty_; }
  int rowCount() const;
  QWidget* row(int index) const;             // null past the end
  QWidget* block() const { return block_; }  // the selected layer's controls; null without one
  // The block's slider labelled `label`: the first, or the second of two with that label.
  ZVSlider* slider(const QString& label, int occurrence = 0) const;
  ZVToggle* invert() const { return invert_; }
  QComboBox* personPicker() const { return person_; }
  ZVButton* eraseButton() const { return erase_; }
  ZVButton* undoStrokeButton() const { return undoStroke_; }
  ZVButton* clearBrushButton() const { return clearBrush_; }
  QLabel* strokeCount() const { return strokes_; }
  QLabel* hueText() const { return hueText_; }
  ZVIconButton* pickButton() const { return pick_; }
  QLabel* help() const { return help_; }
  MaskPartsList* parts() const { return parts_; }

 private:
  // What the selected-layer block is made of: the same shape keeps its widgets, so a slider
  // being dragged is never rebuilt under the pointer.
  struct BlockShape {
    std::optional<ZunCore::UUID> layer, part;
    ZunCore::Layer::Kind activeKind = ZunCore::Layer::Kind::radial;
    ZunCore::Layer::Kind layerKind = ZunCore::Layer::Kind::radial;
    size_t index = 0;
    int64_t persons = 0;
    bool operator==(const BlockShape&) const = default;
  };
  // What one layer row shows.
  struct RowShape {
    ZunCore::UUID id;
    std::string name;
    bool enabled = true, selected = false, adjusted = false;
    bool operator==(const RowShape&) const = default;
  };

  void refresh();
  void rebuildRows(const std::vector<RowShape>& shape);
  void rebuildBlock();
  QWidget* layerRow(const RowShape& row);
  void addMaskSlider(QVBoxLayout* column, const QString& label, double ZunCore::Layer::*field,
                     double scale, double lo, double hi, double step, std::optional<double> origin,
                     std::function<QString(double)> format);
  void addLayerSlider(QVBoxLayout* column, const QString& label, double ZunCore::Layer::*field,
                      double lo, double hi, double step, std::function<QString(double)> format);
  QWidget* brushHeader(QWidget* parent);
  QWidget* colourHeader(QWidget* parent);
  // Writes a changed copy of the mask being edited, or of the selected layer, once.
  void writeActive(const std::function<void(ZunCore::Layer&)>& change);
  void writeLayer(const std::function<void(ZunCore::Layer&)>& change);

  DevelopModel& dev_;
  QToolButton* add_ = nullptr;
  ZVButton* remove_ = nullptr;
  ZVButton* mask_ = nullptr;
  QLabel* busy_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<RowShape> rowShape_;
  QLabel* empty_ = nullptr;
  QVBoxLayout* blockHolder_ = nullptr;
  QWidget* block_ = nullptr;
  std::optional<BlockShape> blockShape_;

  // The block's controls, and how each follows the model while the shape stays.
  std::vector<std::function<void()>> followers_;
  std::vector<ZVSlider*> sliders_;
  MaskPartsList* parts_ = nullptr;
  ZVToggle* invert_ = nullptr;
  QComboBox* person_ = nullptr;
  ZVButton* erase_ = nullptr;
  ZVButton* undoStroke_ = nullptr;
  ZVButton* clearBrush_ = nullptr;
  QLabel* strokes_ = nullptr;
  QLabel* hueText_ = nullptr;
  ZVIconButton* pick_ = nullptr;
  QLabel* help_ = nullptr;
};
