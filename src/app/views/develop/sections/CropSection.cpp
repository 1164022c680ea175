/*
 * Builds the crop controls: a header row with quarter turns, the crop tool and a reset, and a body
 * with ratio chips, a flip button and the straighten slider. Clicks and slider moves go to
 * DevelopModel, and its signals bring the controls back in line, in the body through refresh. A
 * chip is therefore marked from the model's locked ratio and not from its own click, so changes
 * made elsewhere show as well.
 */
#include "views/develop/sections/CropSection.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSlider.h"

using ZunCore::Edit;

namespace {

// The header's buttons are narrower than the kit's: four of them beside the title still fit
// the 304-point column.
constexpr int kCropRowSpacing = 0;
constexpr int kCropHeaderButtonWidth = 20;
constexpr int kCropColumnSpacing = 6;
constexpr int kCropChipSpacing = 3;

}  // namespace

// --- The chip ---

AspectChip::AspectChip(const QString& text, double value, QWidget* parent)
    : QAbstractButton(parent), value_(value) {
  setText(text);
  setFont(ZV::tag());
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AspectChip::setSelected(bool on) {
  // refresh calls this for every chip on each edit, so an unchanged state must not cost a repaint.
  if (selected_ == on) return;
  selected_ = on;
  update();
}

QSize AspectChip::sizeHint() const {
  return QSize(QFontMetrics(font()).horizontalAdvance(text()) + 2 * kPadding, kHeight);
}

void AspectChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath chip;
  chip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(chip, selected_ ? ZV::surface3() : ZV::surface2());
  p.setPen(selected_ ? ZV::inkStrong() : ZV::inkMuted());
  p.drawText(rect(), Qt::AlignCenter, text());
}

// --- Rules ---

const std::array<CropSection::Choice, 5>& CropSection::choices() {
  static const std::array<Choice, 5> list{
      {{"libre", 0}, {"3:2", 1.5}, {"5:4", 1.25}, {"1:1", 1}, {"16:9", 16.0 / 9}}};
  return list;
}

bool CropSection::chipSelected(double choice, double aspect) {
  // Free is settled first, since the reciprocal taken below would divide by zero. Only a lock of
  // exactly 0 selects it.
  if (choice == 0) return aspect == 0;
  // The reciprocal covers the turned frame: a lock of 2:3, 0.6667, matches the 3:2 chip through 1
  // / 1.5. The small tolerance absorbs the rounding of such divisions.
  return std::abs(aspect - choice) < 0.000001 || std::abs(aspect - 1 / choice) < 0.000001;
}

QString CropSection::flipIcon(double aspect) {
  // A square counts as landscape; a free ratio, being 0, takes the portrait symbol.
  return aspect >= 1 ? "rectangle" : "rectangle.portrait";
}

bool CropSection::uncropped(const Edit& e) {
  // The comparison is exact, so even a tiny crop or angle counts as something to reset.
  return e.cropX == 0 && e.cropY == 0 && e.cropW == 1 && e.cropH == 1 && e.rotation == 0;
}

QString CropSection::angleText(double degrees) {
  // The + flag writes a sign for positive angles and for zero too.
  return decimalCommaFormat("%+.1f°", degrees);
}

// --- The header's row ---

QWidget* CropSection::accessory(DevelopModel& dev, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kCropRowSpacing);
  auto* left = new ZVIconButton("rotate.left", "Girar 90° a la izquierda (Ctrl+[)");
  auto* right = new ZVIconButton("rotate.right", "Girar 90° a la derecha (Ctrl+])");
  auto* crop = new ZVIconButton("crop", "Recortar (T)", dev.cropMode());
  auto* clear = new ZVIconButton("arrow.uturn.backward", "Quitar recorte y enderezado", false,
                                 uncropped(dev.edit()));
  for (ZVIconButton* b : {left, right, crop, clear}) {
    b->setFixedSize(kCropHeaderButtonWidth, ZVIconButton::kHeight);
    // The buttons are made without a parent; adding them to the layout installed on row makes row
    // their owner.
    layout->addWidget(b, 0, Qt::AlignVCenter);
  }
  crop->setObjectName("recortar");
  clear->setObjectName("quitarRecorte");
  // row is the context object, so the connection ends when it is destroyed. The lambdas hold dev
  // by reference, so the model has to outlive the row.
  QObject::connect(left, &ZVIconButton::clicked, row, [&dev] { dev.turn(false); });
  QObject::connect(right, &ZVIconButton::clicked, row, [&dev] { dev.turn(true); });
  QObject::connect(crop, &ZVIconButton::clicked, row, [&dev] { dev.setCropMode(!dev.cropMode()); });
  QObject::connect(clear, &ZVIconButton::clicked, row, [&dev] { dev.clearCrop(); });
  // Here the button itself is the context: the captured pointer cannot be used once the button is
  // gone.
  QObject::connect(&dev, &DevelopModel::cropModeChanged, crop,
                   [&dev, crop] { crop->setActive(dev.cropMode()); });
  QObject::connect(&dev, &DevelopModel::editChanged, clear,
                   [&dev, clear] { clear->setDim(uncropped(dev.edit())); });
  return row;
}

// --- The body ---

CropSection::CropSection(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kCropColumnSpacing);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kCropChipSpacing);
  auto* caption = new QLabel("Proporción", this);
  caption->setFont(ZV::caption());
  QPalette muted = caption->palette();
  muted.setColor(QPalette::WindowText, ZV::inkMuted());
  caption->setPalette(muted);
  row->addWidget(caption, 0, Qt::AlignVCenter);
  for (size_t i = 0; i < chips_.size(); ++i) {
    // Chips and choices are paired by index, and both arrays hold five; a new ratio needs both
    // sizes raised.
    const Choice& choice = choices()[i];
    auto* chip = new AspectChip(QString::fromUtf8(choice.label), choice.value, this);
    chips_[i] = chip;
    row->addWidget(chip, 0, Qt::AlignVCenter);
    connect(chip, &AspectChip::clicked, this, [this, v = choice.value] {
      // The free choice only lets go of the lock: the crop stays as it is.
      if (v == 0) {
        dev_.lockCropAspect(0);
      } else {
        dev_.setCropAspect(v);
      }
    });
  }
  flip_ = new ZVIconButton(flipIcon(dev_.cropAspect()),
                           "Girar la proporción (horizontal ↔ vertical); al arrastrar una manija "
                           "también cambia sola",
                           false, dev_.cropAspect() == 0, this);
  flip_->setObjectName("girarProporcion");
  row->addWidget(flip_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  column->addLayout(row);
  connect(flip_, &ZVIconButton::clicked, this, [this] { dev_.flipCropAspect(); });

  straighten_ = new ZVSlider("Enderezar", dev_.edit().rotation, -45, 45, 0.1, std::nullopt, false,
                             &CropSection::angleText, this);
  column->addWidget(straighten_);
  connect(straighten_, &ZVSlider::edited, this, [this](double v) {
    // Copies the whole edit, changes one field and hands it back, which leaves the other settings
    // as they were.
    Edit e = dev_.edit();
    e.rotation = v;
    dev_.setEdit(e);
  });

  // Connected only now because refresh uses the chips, the flip button and the slider, which must
  // all exist by then.
  connect(&dev_, &DevelopModel::cropAspectChanged, this, &CropSection::refresh);
  connect(&dev_, &DevelopModel::editChanged, this, &CropSection::refresh);
  refresh();
}

void CropSection::refresh() {
  const double aspect = dev_.cropAspect();
  for (AspectChip* chip : chips_) chip->setSelected(chipSelected(chip->value(), aspect));
  // The icon is fixed at construction: a second button takes the other symbol's place.
  if (flip_->icon() != flipIcon(aspect)) {
    auto* fresh = new ZVIconButton(flipIcon(aspect), flip_->toolTip(), false, aspect == 0, this);
    fresh->setObjectName(flip_->objectName());
    // Item 0 of the column is the chip row, so that row has to stay the first thing added.
    // replaceWidget hands back the old button's layout item, which the caller owns and must
    // delete.
    delete layout()->itemAt(0)->layout()->replaceWidget(flip_, fresh);
    // The new button starts with no connections; without this one, flipping would stop working
    // after the first change of symbol.
    connect(fresh, &ZVIconButton::clicked, this, [this] { dev_.flipCropAspect(); });
    // refresh may be running inside this button's own clicked signal, by way of flipCropAspect, so
    // it is deleted later from the event loop and not while it is still emitting. A pointer taken
    // earlier from flip() does not survive the swap.
    flip_->deleteLater();
    flip_ = fresh;
  }
  flip_->setDim(aspect == 0);
  straighten_->setValue(dev_.edit().rotation);
}
