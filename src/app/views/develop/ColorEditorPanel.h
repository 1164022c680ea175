#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "edit/ColorRange.h"
#include "support/UUID.h"

class DevelopModel;
class HueSwatch;
class QLabel;
class QVBoxLayout;
class ZVCheck;
class ZVSlider;
class ZVToggle;

// The body of the "coloreditor" section: the photo's colour ranges, one row each (switch, the
// range's colour and name, a dot when it corrects something, remove), and under the selected
// one its six sliders and the switch that shows it alone on the photo. Ranges come from the
// eyedropper and from the harmony assistant alike. It keeps no state: everything follows the
// develop model and writes back into it.
class ColorEditorPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ColorEditorPanel(DevelopModel& dev, QWidget* parent = nullptr);
  // Whether the row shows the dot: the range corrects something.
  static bool showsDot(const ZunCore::ColorRange& range);
  // The line shown without ranges.
  static QString emptyText(int colorPick);
  // The "Matiz" value text: the shift and the name of where it lands ("+12° → naranja").
  static QString shiftText(double hue, double dHue);

  static constexpr int kSpacing = 6;
  static constexpr int kRowHeight = 26;
  static constexpr int kDot = 5;

  // For tests.
  QLabel* empty() const { return empty_; }
  int rowCount() const { return int(rows_.size()); }
  QWidget* row(int index) const;
  // The title shown on row `index`, and whether its dot shows.
  QString rowTitle(int index) const;
  bool rowDot(int index) const;
  QWidget* block() const { return block_; }
  ZVSlider* slider(const QString& label) const;
  ZVToggle* showToggle() const { return show_; }

 private:
  struct Row {
    ZunCore::UUID id;
    QWidget* frame = nullptr;
    ZVCheck* check = nullptr;
    HueSwatch* swatch = nullptr;
    QLabel* title = nullptr;
    QWidget* dot = nullptr;
  };
  // What the list is made of: the same keeps its widgets, so a slider being dragged is never
  // rebuilt under the pointer.
  struct Shape {
    std::vector<ZunCore::UUID> ids;
    std::optional<ZunCore::UUID> selected;  // only when it names a range of the list
    bool operator==(const Shape&) const = default;
  };

  void refresh();
  void rebuild(const Shape& shape);
  Row makeRow(const ZunCore::ColorRange& range, bool selected);
  QWidget* makeBlock(const ZunCore::UUID& id);
  // Writes a changed copy of the range `id`, once; nothing when it is gone.
  void writeRange(const ZunCore::UUID& id, const std::function<void(ZunCore::ColorRange&)>& change);
  const ZunCore::ColorRange* rangeOf(const ZunCore::UUID& id) const;

  DevelopModel& dev_;
  QLabel* empty_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::optional<Shape> shape_;
  std::vector<Row> rows_;
  QWidget* block_ = nullptr;
  std::vector<std::pair<ZVSlider*, double ZunCore::ColorRange::*>> sliders_;
  ZVToggle* show_ = nullptr;
};
