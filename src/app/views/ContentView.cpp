/*
 * Builds the main window's screens and panels once and afterwards only shows or hides them. The
 * constructor nests the regions in layouts, gives the develop view its tool callbacks and overlay
 * factories, and connects the model's change signals to `arrange`. `arrange` reads the mode, the
 * session and the panel switches afresh each time, so it does not matter which signal arrived or
 * in what order. Because hidden regions stay alive, the pointers the accessors return remain the
 * same for the life of the view.
 */
#include "views/ContentView.h"

#include <QBoxLayout>
#include <QScrollArea>
#include <QStackedLayout>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/EmptyState.h"
#include "views/ExportFooter.h"
#include "views/OverlayScrollBar.h"
#include "views/SettingsFooter.h"
#include "views/TopBar.h"
#include "views/archive/ArchiveView.h"
#include "views/culling/CompareView.h"
#include "views/culling/Filmstrip.h"
#include "views/culling/FilterBar.h"
#include "views/culling/GridView.h"
#include "views/culling/LeftPanel.h"
#include "views/culling/LoupeView.h"
#include "views/culling/RightPanel.h"
#include "views/develop/BrushOverlay.h"
#include "views/develop/CropOverlay.h"
#include "views/develop/DevelopHistogramHeader.h"
#include "views/develop/DevelopPanel.h"
#include "views/develop/DevelopView.h"
#include "views/develop/HarmonyOverlay.h"
#include "views/develop/LayerOverlay.h"
#include "views/develop/RetouchOverlay.h"
#include "views/develop/UprightOverlay.h"

using Mode = AppModel::Mode;

namespace {

// A region filled with one colour (the side columns, the rules).
QWidget* filled(const QColor& colour, QWidget* parent) {
  auto* w = new QWidget(parent);
  // A plain QWidget does not paint its palette's window colour unless this is set.
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, colour);
  w->setPalette(palette);
  return w;
}

// A 1 px line between two regions, as long as its container.
QWidget* rule(Qt::Orientation orientation, QWidget* parent) {
  // The thickness is fixed in one direction only; the expanding policy in the other lets the
  // layout stretch the line.
  QWidget* w = filled(ZV::line(), parent);
  if (orientation == Qt::Horizontal) {
    w->setFixedHeight(1);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    w->setFixedWidth(1);
    w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
  return w;
}

// Margins and spacing are zeroed so that regions touch and the 1 px rules are the only gaps
// between them. Passing `owner` to the constructor also installs the layout on it.
QVBoxLayout* column(QWidget* owner) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

ContentView::ContentView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  // The base colour under all regions; it shows wherever a child does not paint its own
  // background.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ZV::surface0());
  setPalette(palette);

  topBar_ = new TopBar(model_, this);
  archive_ = new ArchiveView(model_, model_.archive(), this);
  work_ = new QWidget(this);
  work_->setObjectName("trabajo");

  left_ = filled(ZV::surface1(), work_);
  left_->setObjectName("columnaIzquierda");
  left_->setFixedWidth(kLeftWidth);
  leftPanel_ = new LeftPanel(model_, left_);
  exportFooter_ = new ExportFooter(model_, left_);
  QVBoxLayout* leftColumn = column(left_);
  // The panel has the only stretch in this column, so it takes the spare height and the export
  // footer stays at the bottom with the height it asks for.
  leftColumn->addWidget(leftPanel_, 1);
  leftColumn->addWidget(exportFooter_);
  leftRule_ = rule(Qt::Vertical, work_);

  centreColumn_ = new QWidget(work_);
  centreColumn_->setObjectName("columnaCentral");
  filterBar_ = new FilterBar(model_, centreColumn_);
  filterRule_ = rule(Qt::Horizontal, centreColumn_);
  centreArea_ = new QWidget(centreColumn_);
  centreArea_->setObjectName("centro");
  centreArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The centre takes whatever is left, however small: the columns keep their widths.
  centreArea_->setMinimumSize(0, 0);
  // All five centre views are built up front as children of `centreArea_`; the stack below shows
  // one at a time.
  empty_ = new EmptyState(model_, centreArea_);
  grid_ = new GridView(model_, centreArea_);
  loupe_ = new LoupeView(model_, centreArea_);
  compare_ = new CompareView(model_, centreArea_);
  photo_ = new DevelopView(model_.develop(), centreArea_);
  // Clicks of the picking tools on the photo go to the develop model.
  {
    // The closures copy this pointer, so they stay usable after the block ends, but the develop
    // model has to live as long as they can be called.
    DevelopModel* develop = &model_.develop();
    DevelopView::Tools tools;
    tools.colorPickClick = [develop](double u, double v) { develop->colorPickClick(u, v); };
    tools.normalizeClick = [develop](double u, double v) { develop->normalizeClick(u, v); };
    tools.pickWhite = [develop](double u, double v) { develop->pickWhite(u, v); };
    photo_->setTools(std::move(tools));
  }
  {  // The crop and upright tools' overlays.
    DevelopView::Overlays overlays;
    // `dev` is a reference, so the closures below refer to the model itself and not to a local of
    // this block.
    DevelopModel& dev = model_.develop();
    // These are factories: no overlay is built here, only when the develop view calls one with the
    // parent it wants.
    overlays.crop = [&dev](QWidget* parent) { return new CropOverlay(dev, parent); };
    overlays.upright = [&dev](QWidget* parent) { return new UprightOverlay(dev, parent); };
    overlays.retouch = [&dev](QWidget* parent) { return new RetouchOverlay(dev, parent); };
    overlays.layer = [&dev](QWidget* parent) { return new LayerOverlay(dev, parent); };
    overlays.brush = [&dev](QWidget* parent) { return new BrushOverlay(dev, parent); };
    overlays.harmony = [&dev](QWidget* parent) { return new HarmonyOverlay(dev, parent); };
    photo_->setOverlays(std::move(overlays));
  }
  // The stack starts on its first page, `empty_`, until `arrange` picks the right one.
  centreStack_ = new QStackedLayout(centreArea_);
  centreStack_->setContentsMargins(0, 0, 0, 0);
  centreStack_->addWidget(empty_);
  centreStack_->addWidget(grid_);
  centreStack_->addWidget(loupe_);
  centreStack_->addWidget(compare_);
  centreStack_->addWidget(photo_);
  QVBoxLayout* centre = column(centreColumn_);
  centre->addWidget(filterBar_);
  centre->addWidget(filterRule_);
  // Only the centre area stretches, so hiding the filter bar and its rule gives their height to
  // the picture.
  centre->addWidget(centreArea_, 1);

  rightRule_ = rule(Qt::Vertical, work_);
  right_ = filled(ZV::surface1(), work_);
  right_->setObjectName("columnaDerecha");
  right_->setFixedWidth(kRightWidth);
  rightPanel_ = new RightPanel(model_, right_);
  developColumn_ = new QWidget(right_);
  developColumn_->setObjectName("columnaRevelado");
  histogramHeader_ = new DevelopHistogramHeader(&model_, model_.develop(), developColumn_);
  developScroll_ = new QScrollArea(developColumn_);
  developScroll_->setFrameShape(QFrame::NoFrame);
  // The panel follows the viewport's width, which is why the horizontal bar can be switched off;
  // only its height scrolls.
  developScroll_->setWidgetResizable(true);
  developScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Keeps the scroll area from taking the keyboard focus by a click or the Tab key.
  developScroll_->setFocusPolicy(Qt::NoFocus);
  developScroll_->viewport()->setAutoFillBackground(false);
  // Built without a parent: `setWidget` below hands the panel to the scroll area, which then owns
  // it.
  developPanel_ = new DevelopPanel(model_, model_.develop(), model_.settings());
  // Settings hand-off of the "acciones" section.
  developPanel_->setActions(
      {[this] { model_.copyEdit(); }, [this] { model_.pasteEdit(model_.pasteGroups()); }});
  // Done after `setActions`, so the panel is already wired when it enters the scroll area.
  developScroll_->setWidget(developPanel_);
  new OverlayScrollBar(developScroll_, Qt::Vertical);
  QVBoxLayout* develop = column(developColumn_);
  // The header and the rule stand outside the scroll area, so the histogram stays in view while
  // the panels scroll under it.
  develop->addWidget(histogramHeader_);
  develop->addWidget(rule(Qt::Horizontal, developColumn_));
  develop->addWidget(developScroll_, 1);
  QVBoxLayout* rightColumn = column(right_);
  // This panel and the develop column have the same stretch, but `arrange` shows only one of them,
  // and that one gets the whole height above the footer.
  rightColumn->addWidget(rightPanel_, 1);
  rightColumn->addWidget(developColumn_, 1);
  // Under the inspector or the develop panels alike.
  rightColumn->addWidget(new SettingsFooter(model_, right_));

  auto* row = new QHBoxLayout(work_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(left_);
  row->addWidget(leftRule_);
  // The side columns have fixed widths, so a change of the window's width goes to the centre
  // alone.
  row->addWidget(centreColumn_, 1);
  row->addWidget(rightRule_);
  row->addWidget(right_);

  filmstripRule_ = rule(Qt::Horizontal, this);
  filmstrip_ = new Filmstrip(model_, this);
  filmstrip_->setFixedHeight(kFilmstripHeight);

  QVBoxLayout* root = column(this);
  root->addWidget(topBar_);
  root->addWidget(rule(Qt::Horizontal, this));
  // The archive and the work row share this place: both stretch, and `arrange` shows exactly one
  // of them.
  root->addWidget(archive_, 1);
  root->addWidget(work_, 1);
  // The filmstrip lies outside `work_` to span the full width, so hiding the work row does not
  // hide it; `arrange` has to do that separately.
  root->addWidget(filmstripRule_);
  root->addWidget(filmstrip_);

  // Opening or closing a session always changes one of the list, the name or the status
  // line, so these tell when `session()` may have changed.
  for (const auto signal :
       {&AppModel::modeChanged, &AppModel::showLeftPanelChanged, &AppModel::showRightPanelChanged,
        &AppModel::showFilmstripChanged, &AppModel::showFilterBarChanged, &AppModel::imagesChanged,
        &AppModel::folderNameChanged, &AppModel::statusChanged, &AppModel::importingChanged}) {
    // The signals in the braces must all have the same type, or the list does not compile; one
    // with other parameters needs a connect of its own.
    connect(&model_, signal, this, &ContentView::arrange);
  }
  // Sets the first state, since no signal has told of it yet.
  arrange();
}

QWidget* ContentView::centreView() const {
  // Without a session this is the empty state, whatever the mode.
  return centreStack_->currentWidget();
}

void ContentView::arrange() {
  const Mode mode = model_.mode();
  const bool archive = mode == Mode::archive;
  const bool session = model_.session() != nullptr;

  archive_->setVisible(archive);
  work_->setVisible(!archive);
  // These switches are set in archive mode too. Inside the hidden work row they have no visible
  // effect, but they are already right when the row comes back.
  left_->setVisible(model_.showLeftPanel());
  leftRule_->setVisible(model_.showLeftPanel());
  right_->setVisible(model_.showRightPanel());
  // Develop has panels of its own in this column; the inspector belongs to culling.
  rightPanel_->setVisible(mode != Mode::develop);
  // The exact opposite of the inspector's condition, so the right column never holds both or
  // neither.
  developColumn_->setVisible(mode == Mode::develop);
  rightRule_->setVisible(model_.showRightPanel());
  // Without a session the bar stays hidden even if its switch is on.
  const bool filterBar = model_.showFilterBar() && session;
  filterBar_->setVisible(filterBar);
  filterRule_->setVisible(filterBar);

  // The session is tested first, so develop mode without one still shows the empty state. The last
  // branch takes the loupe and also archive mode, where the choice is not seen. The casts give the
  // branches one common pointer type.
  QWidget* centre = !session                ? static_cast<QWidget*>(empty_)
                    : mode == Mode::grid    ? static_cast<QWidget*>(grid_)
                    : mode == Mode::compare ? static_cast<QWidget*>(compare_)
                    : mode == Mode::develop ? static_cast<QWidget*>(photo_)
                                            : static_cast<QWidget*>(loupe_);
  centreStack_->setCurrentWidget(centre);

  // The grid mode goes without the filmstrip. Unlike the filter bar, this does not ask for a
  // session: loupe mode with the switch on shows the strip even when none is open.
  const bool filmstrip = !archive && mode != Mode::grid && model_.showFilmstrip();
  filmstripRule_->setVisible(filmstrip);
  filmstrip_->setVisible(filmstrip);
}
