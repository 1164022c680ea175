#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

// The labelled slider of the develop panels: the name and the value text over a thin track
// with a tick at the neutral value, a fill from there to the value and a round thumb.
//
// The value follows the pointer (a click sets the value under it); with Alt or Shift held it
// moves finely instead, a tenth of the travel from the value the drag started with (Shift
// too, because window managers take Alt+drag). Values snap to the step and stay within the
// range; a double click puts back the neutral value. A range that is empty or not finite, a
// step that is not positive, or a value that is not a number leaves the slider inert.
//
// The slider holds no setting: `edited` reports each value the person sets and the caller
// writes it to its model, then hands the value back with setValue. It takes no focus and no
// wheel: the wheel over it scrolls the panel around it.
class ZVSlider : public QWidget {
  Q_OBJECT

 public:
  using Format = std::function<QString(double)>;

  ZVSlider(const QString& label, double value, double lo, double hi, double step,
           std::optional<double> origin = std::nullopt, bool reversed = false, Format format = {},
           QWidget* parent = nullptr);

  double value() const { return value_; }
  // Shows `value` as it is, even outside the range; does not emit `edited`.
  void setValue(double value);
  const QString& label() const { return label_; }
  // Some labels and neutral values follow the photo (an automatic setting, the as-shot
  // balance): the caller sets them again, without emitting `edited`.
  void setLabel(const QString& label);
  void setOrigin(std::optional<double> origin);
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  bool reversed() const { return reversed_; }
  bool dragging() const { return dragStart_.has_value(); }

  // The value a double click restores: the origin when given, else lo when lo > 0, else 0
  // when hi ≥ 0, else lo.
  double neutral() const;
  // Whether the slider can be used at all.
  bool usable() const;
  // The value text: the caller's format, or the sign and the whole number.
  QString text() const;
  // Whether the value differs from the neutral value: the text is then drawn bright.
  bool changed() const;
  // The step multiple nearest to `v` (halves away from zero), within the range.
  double snap(double v) const;
  // The x of `v` on a track `width` wide, and the value under `x`, before snapping.
  double xOf(double v, double width) const;
  double valueAt(double x, double width) const;
  // The track: the part of the slider that takes the pointer.
  QRect trackRect() const;

  // The slider's default text: "+" or "−" (U+2212) and the whole number; 0 has no sign.
  static QString defaultText(double value);

  static constexpr int kHeight = 36;
  static constexpr int kTrackHeight = 20;
  static constexpr int kSpacing = 2;
  static constexpr double kFine = 0.1;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void edited(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void dragTo(double x, Qt::KeyboardModifiers modifiers);
  void set(double value);

  QString label_;
  double value_ = 0;
  double lo_ = 0;
  double hi_ = 1;
  double step_ = 1;
  std::optional<double> origin_;
  bool reversed_ = false;
  Format format_;
  // The value when the current drag began, and where it began; nothing between drags.
  std::optional<double> dragStart_;
  double startX_ = 0;
};
