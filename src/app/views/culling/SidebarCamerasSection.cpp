/*
 * Builds two sidebar lists, one of cameras and one of lenses, whose rows narrow the model's filter
 * to one serial or one lens name. A click never touches the rows themselves: it hands the model a
 * changed filter, and the model's signals bring the section back through its refresh. Each refresh
 * compares the model's list with the one its rows were built for, rebuilds the rows only if they
 * differ, then writes titles, counts and highlights into them by index. The camera section also
 * shows each camera's clock offset and a switch for sorting by corrected time.
 */
#include "views/culling/SidebarCamerasSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/culling/LeftPanel.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVToggle.h"

namespace {

constexpr int kPadding = 4;  // above and below either list

// The layout is installed on the widget given, so its `parentWidget()` is that widget; both
// sections later use this to find the parent for new rows.
QVBoxLayout* column(QWidget* widget, int top, int bottom) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, top, 0, bottom);
  layout->setSpacing(0);
  return layout;
}

// Takes a widget out of its list for good. Lists are rebuilt only when the model's list
// changes, never inside a click on one of their own rows, so nothing is deleted under the
// pointer; the parent goes at once, so the old rows stop answering to their names.
void discard(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  // Deletion waits for the event loop and takes the children along, so discarding a camera's block
  // also disposes of its row and offset line.
  widget->deleteLater();
}

}  // namespace

// --- Cameras --------------------------------------------------------------------------------

QString SidebarCamerasSection::cameraTitle(const std::string& model, const std::string& serial) {
  // Model "Canon EOS R6" with serial "012345678901" gives "R6 · 8901". The serial's tail tells two
  // bodies of one model apart; a serial shorter than four characters appears whole.
  QString name = QString::fromStdString(model);
  name.remove(QStringLiteral("Canon EOS "));
  const QString s = QString::fromStdString(serial);
  return name + " · " + s.right(4);
}

// The sign is written for positive offsets too, and the decimal point becomes a comma: 3.5 gives
// "hora +3,50 s", -12.25 gives "hora -12,25 s".
QString SidebarCamerasSection::offsetText(double seconds) {
  return "hora " + QString::asprintf("%+.2f s", seconds).replace('.', ',');
}

SidebarCamerasSection::SidebarCamerasSection(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("camaras");
  QVBoxLayout* layout = column(this, kPadding, kPadding);
  all_ = LeftPanel::row(
      "Todas", 0, true,
      [this] {
        // Works on a copy of the current filter and clears only the serial, so the other criteria
        // survive the click.
        Filter f = model_.filter();
        f.serial.reset();
        model_.setFilter(f);
      },
      this);
  all_->setObjectName("cameras-all");
  layout->addWidget(all_);

  auto* list = new QWidget(this);
  list_ = column(list, 0, 0);
  layout->addWidget(list);

  // The toggle keeps its own width and sits in the middle of the column, like every
  // narrower child of this section.
  auto* toggleBox = new QWidget(this);
  auto* toggleRow = new QHBoxLayout(toggleBox);
  toggleRow->setContentsMargins(LeftPanel::kIndent, 4, LeftPanel::kIndent, 0);
  sortByTime_ = new ZVToggle("Ordenar por hora corregida", toggleBox);
  sortByTime_->setObjectName("sortByTime");
  // The model's setter re-applies the filter, so the order follows at once.
  connect(sortByTime_, &QAbstractButton::clicked, this,
          [this](bool on) { model_.setSortByTime(on); });
  toggleRow->addWidget(sortByTime_);
  layout->addWidget(toggleBox, 0, Qt::AlignHCenter);

  // One loop can connect them all because the signals share a single member pointer type.
  for (const auto signal : {&AppModel::imagesChanged, &AppModel::filterChanged,
                            &AppModel::cameraOffsetsChanged, &AppModel::sortByTimeChanged}) {
    connect(&model_, signal, this, &SidebarCamerasSection::refresh);
  }
  // No signal has fired yet, so the first fill is done by hand.
  refresh();
}

void SidebarCamerasSection::refresh() {
  const Filter& f = model_.filter();
  LeftPanel::setRow(all_, "Todas", int64_t(model_.images().size()), !f.serial.has_value());
  // `setChecked` does not emit `clicked`, so following the model here does not call its setter
  // again.
  sortByTime_->setChecked(model_.sortByTime());

  const std::vector<AppModel::CameraCount> cameras = model_.cameras();
  // Only serials are compared, in order: A, B turning into B, A rebuilds the rows, while a changed
  // count does not, since the loop at the end updates it in place.
  bool same = cameras.size() == cameras_.size();
  for (size_t i = 0; same && i < cameras.size(); ++i)
    same = cameras[i].serial == cameras_[i].serial;
  if (!same) {
    for (Camera& c : cameras_) discard(c.block);
    cameras_.clear();
    for (const AppModel::CameraCount& camera : cameras) {
      // The row and button handlers capture this string by value, because `cameras` is gone once
      // refresh returns.
      const std::string serial = camera.serial;
      const QString id = QString::fromStdString(serial);
      Camera c;
      c.serial = serial;
      c.block = new QWidget(list_->parentWidget());
      QVBoxLayout* block = column(c.block, 0, 0);
      c.row = LeftPanel::row(
          {}, 0, false,
          [this, serial] {
            Filter next = model_.filter();
            next.serial = serial;
            model_.setFilter(next);
          },
          c.block);
      c.row->setObjectName("camera-" + id);
      block->addWidget(c.row);

      c.offsetLine = new QWidget(c.block);
      c.offsetLine->setFixedHeight(kOffsetHeight);
      auto* line = new QHBoxLayout(c.offsetLine);
      line->setContentsMargins(LeftPanel::kIndent, 0, LeftPanel::kIndent, 0);
      c.offset = new QLabel(c.offsetLine);
      c.offset->setObjectName("offset-" + id);
      c.offset->setFont(ZV::value());
      setTextColour(c.offset, ZV::accent());
      line->addWidget(c.offset);
      line->addStretch(1);
      auto* reset = new QPushButton("quitar", c.offsetLine);
      reset->setObjectName("quitar-" + id);
      reset->setFlat(true);
      reset->setFocusPolicy(Qt::NoFocus);
      reset->setCursor(Qt::PointingHandCursor);
      reset->setFont(ZV::caption());
      reset->setStyleSheet(
          QString("QPushButton { border: none; background: transparent; padding: 0; color: %1; }")
              .arg(ZV::inkMuted().name()));
      connect(reset, &QPushButton::clicked, this,
              [this, serial] { model_.resetCameraOffset(serial); });
      line->addWidget(reset);
      block->addWidget(c.offsetLine);
      list_->addWidget(c.block);
      cameras_.push_back(c);
    }
  }

  const auto& offsets = model_.cameraOffsets();
  // From here `cameras_` and `cameras` have the same length and order, so one index serves both.
  for (size_t i = 0; i < cameras.size(); ++i) {
    const Camera& c = cameras_[i];
    // An unset filter serial equals no string, so no camera row is highlighted while "Todas" is.
    LeftPanel::setRow(c.row, cameraTitle(cameras[i].model, c.serial), cameras[i].count,
                      f.serial == c.serial);
    const auto it = offsets.find(c.serial);
    // A stored offset of zero counts as none: the line with its "quitar" button is hidden.
    const bool shown = it != offsets.end() && it->second != 0;
    if (shown) c.offset->setText(offsetText(it->second));
    c.offsetLine->setVisible(shown);
  }
}

// --- Lenses ---------------------------------------------------------------------------------

SidebarLensesSection::SidebarLensesSection(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("lentes");
  QVBoxLayout* layout = column(this, kPadding, kPadding);
  all_ = LeftPanel::row(
      "Todos", 0, true,
      [this] {
        Filter f = model_.filter();
        f.lens.reset();
        model_.setFilter(f);
      },
      this);
  all_->setObjectName("lenses-all");
  layout->addWidget(all_);
  auto* list = new QWidget(this);
  list_ = column(list, 0, 0);
  layout->addWidget(list);

  // Offsets and sorting do not appear in this list, so two signals are enough.
  connect(&model_, &AppModel::imagesChanged, this, &SidebarLensesSection::refresh);
  connect(&model_, &AppModel::filterChanged, this, &SidebarLensesSection::refresh);
  refresh();
}

void SidebarLensesSection::refresh() {
  const Filter& f = model_.filter();
  LeftPanel::setRow(all_, "Todos", int64_t(model_.images().size()), !f.lens.has_value());

  const std::vector<AppModel::LensCount> lenses = model_.lenses();
  // `names_` records which lens each entry of `rows_` was built for; the two are cleared and
  // filled together and must stay parallel.
  bool same = lenses.size() == names_.size();
  for (size_t i = 0; same && i < lenses.size(); ++i) same = lenses[i].name == names_[i];
  if (!same) {
    for (SidebarRow* row : rows_) discard(row);
    rows_.clear();
    names_.clear();
    for (const AppModel::LensCount& lens : lenses) {
      const std::string name = lens.name;
      SidebarRow* row = LeftPanel::row(
          {}, 0, false,
          [this, name] {
            // Replaces only the lens, so a chosen camera stays in force and both criteria are held
            // in the same filter.
            Filter next = model_.filter();
            next.lens = name;
            model_.setFilter(next);
          },
          list_->parentWidget());
      row->setObjectName("lens-" + QString::fromStdString(name));
      list_->addWidget(row);
      rows_.push_back(row);
      names_.push_back(name);
    }
  }
  // Runs after a rebuild as well as without one: new rows are created with an empty title and a
  // zero count, and get their real values here.
  for (size_t i = 0; i < lenses.size(); ++i) {
    LeftPanel::setRow(rows_[i], QString::fromStdString(lenses[i].name), lenses[i].count,
                      f.lens == lenses[i].name);
  }
}
