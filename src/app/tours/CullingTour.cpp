// The culling and develop tour: grid, marks from the keyboard and their undo, loupe, a face
// named, 1:1, compare and filter, then the develop screen and its tools, with window images
// and check lines along the way. Each step runs once what it shows is ready (the import done,
// the render published), never before the script's delay and never much later than a
// generous bound; a step whose photo, face or layer is missing skips what needs it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "catalog/Catalog.h"
#include "develop/DevelopModel.h"
#include "export/ExportRecipe.h"
#include "tours/TourKit.h"
#include "tours/Tours.h"
#include "views/develop/DevelopView.h"

using namespace ZunCore;
using TourKit::say;

namespace {

// What develop says when a retouch stroke misses the photo.
const QString kStrokeOff = "Esa pincelada cae fuera de la foto";

// Only the variable's presence counts: a switch set to 0 or to nothing still turns its step on.
bool isSet(const char* name) {
  return std::getenv(name) != nullptr;
}

// A setting's value as the lines write it: the shortest text that reads back the same, with
// ".0" on whole numbers.
QString num(double value) {
  char buffer[64];
  // Without a format argument to_chars picks the shortest digits that parse back to the same
  // double and ignores the locale. It writes no terminator, so the string is built from the end
  // pointer it returns.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "nan";
  std::string text(buffer, end);
  // Text with a point or an exponent already reads as a real number, and the letters n and i catch
  // inf and nan. So 30 becomes 30.0, while 0.3 and inf stay as they are.
  if (text.find_first_of(".eE") == std::string::npos &&
      text.find_first_of("ni") == std::string::npos) {
    text += ".0";
  }
  return QString::fromStdString(text);
}

// A fixed-point figure for the printf-style lines; C locale whatever the process's.
QString fixed(double value, int decimals, bool sign = false) {
  // QString::number always uses the C locale, so the decimal mark is a point. With sign set, zero
  // also gets a plus: fixed(0, 2, true) gives +0.00, and negative values bring their own minus.
  QString text = QString::number(value, 'f', decimals);
  if (sign && value >= 0) text.prepend('+');
  return text;
}

QString ints(const std::vector<int64_t>& values) {
  QStringList items;
  for (int64_t v : values) items << QString::number(v);
  return "[" + items.join(", ") + "]";
}

QString quoted(const std::vector<std::string>& words) {
  QStringList items;
  for (const std::string& w : words) items << "\"" + QString::fromStdString(w) + "\"";
  return "[" + items.join(", ") + "]";
}

// An absent label or pick is written as nil, which keeps a photo without one distinct from a photo
// whose label is some text.
QString marksText(const CatalogImage& image) {
  return QString::fromStdString(image.name) + " rating=" + QString::number(image.rating) +
         " label=" + (image.label ? QString::fromStdString(*image.label) : "nil") +
         " pick=" + (image.pick ? QString::fromStdString(*image.pick) : "nil");
}

// The whole tour: its directory, the model, and the values one step leaves for a later one.
class CullingTour : public QObject {
 public:
  // The guard becomes the Qt parent, so it owns the tour and deletes it. The timers are given this
  // object as their context.
  CullingTour(QObject* guard, std::function<AppModel*()> model, QString dir)
      : QObject(guard), model_(std::move(model)), dir_(std::move(dir)) {}

  // This starts the chain: from here each step schedules the one that follows it. A step that
  // finds its model gone returns without scheduling, and its branch of the tour ends there.
  void start() {
    // The filter bar shows in the images only when asked; the setter stores it in the
    // tour's own defaults, which the model can only give once it is made.
    TourKit::after(this, 0, [this] {
      if (AppModel* m = model_()) m->setShowFilterBar(isSet("ZUN_SHOT_FILTERBAR"));
    });
    TourKit::when(
        this, 1000, TourKit::patience(), "la sesión", [this] { return imported(); },
        [this] { reread(); });
  }

 private:
  // The model is asked for again at each use instead of being kept, because it may not exist yet
  // when the tour starts and a later step may run after it is gone. Callers must test the result
  // for null.
  AppModel* m() const { return model_(); }
  DevelopModel* d() const {
    AppModel* model = m();
    return model ? &model->develop() : nullptr;
  }
  void shot(const QString& name) const { TourKit::shot(dir_, name); }
  int most() const { return TourKit::patience(); }

  // The session's files are read: the import (or re-read) has ended. Without a session there
  // is nothing to wait for.
  bool imported() const {
    // With no model or no session this answers true, so the wait ends at once and the steps
    // themselves skip what they can't do.
    AppModel* model = m();
    if (!model || !model->session()) return true;
    const QString& status = model->status();
    // The two status texts are compared letter by letter with what the model shows while it reads
    // the folder. If either text changes there, it must change here too, or the wait can end while
    // files are still being read.
    return !model->importing() && status != "Leyendo la carpeta…" && status != "Releyendo…";
  }
  // Develop shows the photo it was asked to, decoded, with its last settings rendered.
  bool developReady() const { return TourKit::developSettled(m()); }
  // The least delay is counted in milliseconds and the longest wait is the kit's patience. The
  // text names what is awaited, and the step runs on the tour's own context.
  void next(int leastMs, const QString& what, std::function<bool()> ready,
            std::function<void()> step) {
    TourKit::when(this, leastMs, most(), what, std::move(ready), std::move(step));
  }
  // The photo screen shows its pictures (grid, loupe, compare).
  bool shown() const { return TourKit::picturesShown(m()); }
  void nextRendered(int leastMs, std::function<void()> step) {
    next(
        leastMs, "el revelado", [this] { return developReady(); }, std::move(step));
  }
  // The settings are copied, altered and handed back whole, so a run of calls reaches the model as
  // separate changes, each built on the result of the one before. Without a develop model nothing
  // happens.
  void change(const std::function<void(Edit&)>& f) {
    DevelopModel* dev = d();
    if (!dev) return;
    Edit edit = dev->edit();
    f(edit);
    dev->setEdit(edit);
  }
  // The change goes to whichever layer is selected, so this has to follow an addLayer or another
  // selection. With no selection, or an index past the end of the layer list, the layers stay as
  // they were.
  void changeLayer(const std::function<void(Layer&)>& f) {
    DevelopModel* dev = d();
    if (!dev) return;
    const auto at = dev->selectedLayerIndex();
    if (!at) return;
    change([&](Edit& e) {
      if (*at < e.layers.size()) f(e.layers[*at]);
    });
  }
  // This reads the settings saved in the catalog, not those held in memory, so a check based on it
  // proves that the save landed. No row, an index past the end and a failed read all give nullopt.
  // The index must not be negative; the callers pass 1 and 2.
  std::optional<Edit> stored(int photo) const {
    AppModel* model = m();
    if (!model || !model->session() || photo >= int(model->images().size())) return std::nullopt;
    try {
      const auto row = model->session()->catalog()->edit(model->images()[size_t(photo)].path);
      if (row) return row->first;
    } catch (...) {
    }
    return std::nullopt;
  }

  // The centre of the develop photo in window coordinates from the bottom left: where a user
  // clicks on the canvas. Without the develop view, the centre of the room the bars leave.
  std::optional<QPointF> canvasCentre() const {
    QWidget* window = TourKit::targetWindow();
    AppModel* model = m();
    if (!window || !model) return std::nullopt;
    const double h = window->height();
    // Qt measures y from the top, while the posted mouse events take it from the bottom, hence the
    // subtraction from the window's height.
    if (auto* view = window->findChild<DevelopView*>(); view && view->isVisible()) {
      const QPointF c = view->mapTo(window, QPointF(view->width() / 2.0, view->height() / 2.0));
      return QPointF(c.x(), h - c.y());
    }
    const double w = window->width();
    // Each side panel shifts the centre by half its width. In a window 1440 wide with both panels
    // open, x is (1440 + 249 - 305) / 2 = 692.
    const double x =
        (w + (model->showLeftPanel() ? 249 : 0) - (model->showRightPanel() ? 305 : 0)) / 2;
    // Here b is measured from the top: the 61 above the photo pushes the centre down and the
    // filmstrip's 105 pulls it up. In a window 900 high with the filmstrip, b is (900 + 61 - 105)
    // / 2 = 428, which returns y = 472 from the bottom.
    const double b = (h + 61 - (model->showFilmstrip() ? 105 : 0)) / 2;
    return QPointF(x, h - b);
  }

  // --- Culling -----------------------------------------------------------------------------

  void reread() {
    // The folder is read a second time so that the tour also covers a re-read. The grid step then
    // waits for the reading to end and for the pictures to be on screen.
    if (AppModel* model = m(); model && model->session()) model->rescan();
    next(
        4000, "la relectura", [this] { return imported() && shown(); }, [this] { grid(); });
  }

  void grid() {
    AppModel* model = m();
    if (!model) return;
    shot("1-grilla.png");
    // Any value other than pano, even an empty one, asks for the hdr fusion. The whole session is
    // selected first, and the tour goes on without waiting for the fusion to finish.
    if (const char* fuse = std::getenv("ZUN_FUSE")) {
      std::set<int> all;
      for (int i = 0; i < int(model->images().size()); ++i) all.insert(i);
      model->setSelection(all);
      model->fuse(std::string(fuse) == "pano" ? AppModel::FusionKind::panorama
                                              : AppModel::FusionKind::hdr);
    }
    // The two Right presses are balanced by two Left ones, so that the line after them reads back
    // the photo that took the 4 and the 7. The marks given on the way, P and X, belong to the two
    // photos after it.
    TourKit::pressKey(Qt::Key_4, "4");
    TourKit::pressKey(Qt::Key_7, "7");
    TourKit::pressKey(Qt::Key_Right, "");
    TourKit::pressKey(Qt::Key_P, "p");
    TourKit::pressKey(Qt::Key_Right, "");
    TourKit::pressKey(Qt::Key_X, "x");
    TourKit::pressKey(Qt::Key_Left, "");
    TourKit::pressKey(Qt::Key_Left, "");
    const CatalogImage* current = model->currentImage();
    say("tras teclas: " + (current ? marksText(*current) : QString("-")));
    for (int i = 0; i < 3; ++i) TourKit::pressKey(Qt::Key_Right, "");
    for (int i = 0; i < 2; ++i) TourKit::pressKey(Qt::Key_Right, "", true);
    TourKit::pressKey(Qt::Key_3, "3");
    say("selección: " + QString::number(model->selection().size()) + " fotos, targets " +
        QString::number(model->targets().size()));
    TourKit::after(this, 1500, [this] { rating(); });
  }

  // The result lines up with the indices one for one, so two readings of the same list can be
  // compared as whole vectors.
  std::vector<int64_t> ratingsOf(const std::vector<int>& indices) const {
    std::vector<int64_t> out;
    AppModel* model = m();
    for (int i : indices) {
      // An index a re-read dropped reads as -1.
      out.push_back(model && i >= 0 && i < int(model->images().size())
                        ? model->images()[size_t(i)].rating
                        : -1);
    }
    return out;
  }

  void rating() {
    AppModel* model = m();
    if (!model) return;
    // The targets are kept because undoCheck runs later, when the mode has already changed, and
    // has to read the same photos that were rated here.
    targets_ = model->targets();
    before_ = ratingsOf(targets_);
    // The new rating must differ from the first photo's, or the undo check would have nothing to
    // see. Ratings 5, 3 become 4, 4, and ratings 0, 3 become 5, 5. With no targets the value goes
    // unused.
    const int64_t r = !before_.empty() && before_.front() == 5 ? 4 : 5;
    // One undo group, as the rating keys make it.
    if (!targets_.empty()) {
      model->updateEach(targets_, [r](CatalogImage& image) { image.rating = r; });
    }
    after_ = ratingsOf(targets_);
    // The undo check is due at 300 ms and the loupe step no earlier than 2500 ms, so the marks are
    // normally back to their old values before the loupe is captured.
    TourKit::after(this, 300, [this] { undoCheck(); });
    shot("2-grilla-marcas.png");
    model->setMode(AppModel::Mode::loupe);
    model->prefetch();
    next(
        2500, "la lupa", [this] { return m() && !m()->prefetchBusy() && shown(); },
        [this] { loupe(); });
  }

  void undoCheck() {
    AppModel* model = m();
    if (!model) return;
    model->undoMarks();
    const auto undone = ratingsOf(targets_);
    model->redoMarks();
    const auto redone = ratingsOf(targets_);
    // The second undo leaves the photos with the ratings they had before the test, so later steps
    // don't inherit it.
    model->undoMarks();
    // The last condition rejects a test that changed nothing. With no targets the vectors are all
    // empty and equal, so the line says FALLA.
    const bool ok = undone == before_ && redone == after_ && after_ != before_;
    say("deshacer marcas: " + ints(before_) + " → " + ints(after_) + " → deshacer " + ints(undone) +
        " → rehacer " + ints(redone) + " (" + (ok ? "OK" : "FALLA") + ")");
  }

  void loupe() {
    AppModel* model = m();
    if (!model) return;
    shot("3-lupa.png");
    nameFace();
    // The wait gives the naming time to reach the screen before the picture with the faces is
    // taken; only then does the view go to 1:1.
    TourKit::after(this, 1500, [this] {
      if (!m()) return;
      shot("7-caras.png");
      m()->setZoom11(true);
      next(
          3000, "el 1:1", [this] { return shown(); }, [this] { zoom(); });
    });
  }

  // The caller has already checked the model, so it is used here without a test. A photo with no
  // faces ends the step silently, with no line written.
  void nameFace() {
    AppModel* model = m();
    const CatalogImage* current = model->currentImage();
    if (!current) return;
    const auto found = model->facesByPath().find(current->path);
    if (found == model->facesByPath().end() || found->second.empty()) return;
    const Face* tallest = &found->second.front();
    for (const Face& f : found->second) {
      // The strict comparison keeps the first of several equally tall faces, so the choice doesn't
      // waver between runs over the same list.
      if (f.alto > tallest->alto) tallest = &f;
    }
    const std::string path = current->path;
    model->name(*tallest, "Prueba Uno");
    int named = 0;
    // The count covers every photo in the session, not just this one, so it shows whether naming
    // one face also assigned others.
    for (const auto& [p, faces] : model->facesByPath()) {
      for (const Face& f : faces) named += f.personId ? 1 : 0;
    }
    std::vector<std::string> words;
    // The photo is fetched again after the naming, so the line shows its keywords as they stand
    // now.
    if (const CatalogImage* now = model->currentImage()) words = now->keywords;
    say("caras: nombrada 1 → asignadas " + QString::number(named) +
        " en toda la sesión; keywords de la foto: " + quoted(words));
  }

  void zoom() {
    AppModel* model = m();
    if (!model) return;
    shot("4-zoom.png");
    model->setZoom11(false);
    model->setMode(AppModel::Mode::grid);
    std::set<int> first;
    // The photos are taken from the visible list, so a filter is respected; with fewer than three
    // visible, all of them go into the comparison.
    for (int i : model->visible()) {
      if (first.size() == 3) break;
      first.insert(i);
    }
    model->setSelection(first);
    model->enterCompare();
    next(
        2500, "la comparación", [this] { return shown(); }, [this] { compare(); });
  }

  void compare() {
    AppModel* model = m();
    if (!model) return;
    shot("6-comparar.png");
    Filter filter = model->filter();
    // Only the star minimum changes; the rest of the filter is carried over from the copy. The new
    // filter is set first and applied after, as in the next step.
    filter.minStars = 4;
    model->setFilter(filter);
    model->applyFilter();
    model->setMode(AppModel::Mode::grid);
    next(
        1500, "la grilla filtrada", [this] { return shown(); }, [this] { filtered(); });
  }

  void filtered() {
    AppModel* model = m();
    if (!model) return;
    shot("5-filtro.png");
    const bool keep = isSet("ZUN_SHOT_KEEPFILTER");
    Filter filter = model->filter();
    // Keeping the filter lowers the minimum to one star so that the loupe pictures are taken with
    // a filter still active; otherwise zero stars lifts the minimum.
    filter.minStars = keep ? 1 : 0;
    model->setFilter(filter);
    model->applyFilter();
    if (!keep) {
      // The develop half starts 12 s after the loupe, which is 3.5 s before this step.
      TourKit::after(this, 3500, [this] { enterDevelop(); });
      return;
    }
    // This branch is a short tour of its own: loupe, 1:1 and exit. The develop half never starts
    // when the filter is kept.
    model->setMode(AppModel::Mode::loupe);
    model->setShowPanels(false);
    next(
        1200, "la lupa filtrada", [this] { return shown(); },
        [this] {
          if (!m()) return;
          shot("5b-filtro-lupa.png");
          m()->setZoom11(true);
          next(
              1500, "el 1:1 filtrado", [this] { return shown(); },
              [this] {
                shot("5c-filtro-zoom.png");
                say("fin filtro");
                TourKit::exitNow();
              });
        });
  }

  // --- Develop -----------------------------------------------------------------------------

  void enterDevelop() {
    AppModel* model = m();
    if (!model) return;
    model->enterDevelop();
    nextRendered(3000, [this] { developed(); });
  }

  void developed() {
    shot("8-revelar.png");
    // The harmony check runs beside the main chain, not before it: the edits below go in at once,
    // while its own wait goes on. Its colour ranges therefore land among the later steps' changes.
    if (DevelopModel* dev = d(); dev && isSet("ZUN_SHOT_HARMONY")) {
      dev->setHarmonyOn(true);
      next(
          1200, "la armonía", [this] { return !d() || !d()->harmonyBusy(); },
          [this] { harmonyCheck(); });
    }
    change([](Edit& e) { e.exposure = 0.3; });
    change([](Edit& e) { e.shadows = 30; });
    change([](Edit& e) { e.vibrance = 20; });
    change([](Edit& e) { e.clarity = 40; });
    change([](Edit& e) { e.texture = 30; });
    change([](Edit& e) { e.curve = {{0, 0}, {0.25, 0.2}, {0.75, 0.8}, {1, 1}}; });
    if (DevelopModel* dev = d(); dev && dev->loaded()) dev->readPixel(0.5, 0.5);
    TourKit::after(this, 1000, [this] { testExport(); });
  }

  void testExport() {
    AppModel* model = m();
    if (model && model->currentImage()) {
      ExportRecipe recipe;
      recipe.name = "prueba";
      recipe.maxPixel = 0;
      recipe.quality = 0.92;
      recipe.destination = ExportRecipe::Destination::disk;
      recipe.enabled = true;
      // The export starts here and the tour moves on; the last step waits for it to end before
      // quitting. The batch holds a copy of the current photo and writes into the tour's
      // directory.
      model->exportBatch({*model->currentImage()}, std::filesystem::path(dir_.toStdString()),
                         std::string("export-prueba.jpg"), std::vector<ExportRecipe>{recipe});
    }
    nextRendered(500, [this] { edited(); });
  }

  void edited() {
    shot("9-revelar-editada.png");
    DevelopModel* dev = d();
    AppModel* model = m();
    if (!dev || !model) return;
    if (isSet("ZUN_SHOT_AI")) change([](Edit& e) { e.noiseAI = true; });
    // The crop ends at x = 0.3 + 0.25 = 0.55 and y = 0.25 + 0.25 = 0.50, the figures that the drag
    // line in cropZoomOne states as fixed text. Change them together. This check also runs beside
    // the main chain.
    if (isSet("ZUN_SHOT_CROPZOOM")) {
      change([](Edit& e) { e.cropX = 0.3; });
      change([](Edit& e) { e.cropY = 0.25; });
      change([](Edit& e) { e.cropW = 0.25; });
      change([](Edit& e) { e.cropH = 0.25; });
      nextRendered(1200, [this] { cropZoomOne(); });
    }
    // The second screen is opened first and the crop begins 1500 ms later, so the crop's changes
    // happen with it open. Accepting the crop comes another 1000 ms after that.
    if (isSet("ZUN_SHOT_SECOND")) {
      model->toggleSecondScreen();
      TourKit::after(this, 1500, [this] {
        DevelopModel* dev = d();
        if (!dev) return;
        say("[prueba] entro a recorte");
        dev->setCropMode(true);
        change([](Edit& e) { e.cropX = 0.2; });
        change([](Edit& e) { e.cropY = 0.2; });
        change([](Edit& e) { e.cropW = 0.5; });
        change([](Edit& e) { e.cropH = 0.5; });
        TourKit::after(this, 1000, [this] {
          if (!d()) return;
          say("[prueba] acepto el recorte");
          d()->acceptCrop();
        });
      });
    }
    if (isSet("ZUN_SHOT_RETOUCH")) {
      // The number of strokes is noted before the new one is made, because its arrival is
      // recognised by the list growing, not by any signal.
      const size_t before = dev->edit().retouch.size();
      dev->setRetouchRadius(0.016);
      dev->setRetouchStroke({QPointF(0.449, 0.653)});
      dev->retouchEnd();
      // The stroke is placed on the photo on the render queue and joins the settings after.
      next(
          0, "la pincelada",
          [this, before] {
            // Four things end the wait: no develop model, no loaded photo, one more stroke in the
            // settings, or the message that the stroke fell outside the photo. Without the last
            // one, a missed stroke would hold the tour until its patience ran out.
            DevelopModel* dev = d();
            return !dev || !dev->loaded() || dev->edit().retouch.size() > before ||
                   dev->status() == kStrokeOff;
          },
          [this] {
            retouchLine();
            colourAndSkin();
          });
      // The colour step is called once the stroke is settled, so returning here keeps it from
      // running twice.
      return;
    }
    colourAndSkin();
  }

  void retouchLine() {
    DevelopModel* dev = d();
    if (!dev) return;
    const auto& spots = dev->edit().retouch;
    QStringList points;
    if (!spots.empty()) {
      // Only the first stroke's points are listed, though the count covers them all. A coordinate
      // that a point lacks is written as 0.0.
      for (const auto& p : spots.front().points) {
        points << "[" + num(p.size() > 0 ? p[0] : 0) + ", " + num(p.size() > 1 ? p[1] : 0) + "]";
      }
    }
    say("retoque: " + QString::number(spots.size()) + " pinceladas [" + points.join(", ") + "]");
  }

  void colourAndSkin() {
    DevelopModel* dev = d();
    if (!dev) return;
    if (isSet("ZUN_SHOT_COLOR")) {
      dev->setColorPick(1);
      if (dev->loaded()) dev->colorPickClick(0.5, 0.45);
      // The click may add no range, and front() on an empty list is undefined, so the range is
      // adjusted only when there is one.
      if (!dev->edit().colorRanges.empty()) {
        change([](Edit& e) { e.colorRanges.front().sat = -70; });
        change([](Edit& e) { e.colorRanges.front().dHue = 20; });
      }
      change([](Edit& e) { e.gradeShadows.hue = 264; });
      change([](Edit& e) { e.gradeShadows.amount = 45; });
      change([](Edit& e) { e.gradeHighs.hue = 75; });
      change([](Edit& e) { e.gradeHighs.amount = 30; });
      // The flag is set on the model and on the engine, and the render is scheduled after both so
      // that it is drawn with the new value. The skin isolation below follows the same order.
      dev->setClipWarning(true);
      if (RenderEngine* engine = dev->engine()) engine->clipWarning.store(true);
      dev->scheduleRender(false);
      say("color: " + dev->status() + " · rangos " +
          QString::number(dev->edit().colorRanges.size()));
    }
    const Skin::Reading& skin = dev->skin();
    say("piel: hue " + num(skin.hue) + " hueStd " + num(skin.hueStd) + " chroma " +
        num(skin.chroma) + " lightness " + num(skin.lightness) + " coverage " + num(skin.coverage));
    dev->setIsolateSkin(true);
    if (RenderEngine* engine = dev->engine()) engine->isolateSkin.store(true);
    dev->scheduleRender(false);
    nextRendered(1000, [this] { skinShot(); });
  }

  void harmonyCheck() {
    DevelopModel* dev = d();
    if (!dev) return;
    shot("8b-armonia.png");
    dev->writeHarmonyRanges();
    // Without this message a photo that needed no correction would keep whatever status it had
    // before, and nothing would tell that the step had run.
    if (!dev->harmonyApplied()) dev->setStatus("Armonía: no hay nada para corregir en esta foto");
    const Harmony::Reading reading =
        Harmony::reading(dev->harmony(), dev->harmonyFit(), dev->harmonyMoves());
    say("armonía: title: \"" + QString::fromStdString(reading.title) + "\", detail: \"" +
        QString::fromStdString(reading.detail) + "\" · rangos " +
        QString::number(dev->edit().colorRanges.size()));
    nextRendered(1000, [this] {
      shot("8c-armonia-aplicada.png");
      // Harmony is switched off only after its picture is taken, so the applied result is captured
      // with the mode still on.
      if (DevelopModel* dev = d()) dev->setHarmonyOn(false);
    });
  }

  static QString windowText(const std::optional<DevelopModel::Window>& w) {
    if (!w) return "nil";
    return "(" + num(w->origin.x) + ", " + num(w->origin.y) + ", " + num(w->size.x) + ", " +
           num(w->size.y) + ")";
  }
  static void cropSay(const QString& text) { say("[recorte+zoom] " + text); }
  // The develop model is used without a test, so callers must have checked it first. An absent
  // texture is written as 0×0.
  QString textureText() const {
    DevelopModel* dev = d();
    const auto& t = dev->texture();
    return t ? QString::number(t->width()) + "×" + QString::number(t->height()) : "0×0";
  }

  void cropZoomOne() {
    DevelopModel* dev = d();
    if (!dev) return;
    const QSizeF canvas = dev->canvasSize();
    const int64_t loadedWidth = dev->loaded() ? dev->loaded()->width() : 0;
    // The canvas size is doubled to give pixels, and 0.25 is the crop width set in edited(). A
    // loaded photo 4000 wide gives a crop 1000 wide; with no photo the figure is 0.
    cropSay("ajustada con recorte: textura " + textureText() + " · lienzo " +
            QString::number(int(2 * canvas.width())) + "×" +
            QString::number(int(2 * canvas.height())) + " px · recorte en media resolución " +
            QString::number(int64_t(0.25 * double(loadedWidth))) + " px de ancho");
    QPointF centre(0.5, 0.5);
    // The centre is the window's origin plus half its size. A window at 0.3, 0.25 measuring 0.25
    // each way gives 0.425, 0.375. With no window yet, the middle of the photo is used.
    if (const auto& w = dev->lastWindow()) {
      centre = QPointF(w->origin.x + w->size.x / 2, w->origin.y + w->size.y / 2);
    }
    dev->setZoomCenter(centre);
    // Moving the centre needs a new render here only if the view is already at 1:1; otherwise the
    // switch to 1:1 below comes after the centre is set and starts from it.
    if (dev->zoom11()) dev->scheduleRender(true);
    cropSay("clic en el centro del recorte → centro en la foto (" + num(centre.x()) + ", " +
            num(centre.y()) + ")");
    dev->setZoom11(true);
    nextRendered(1200, [this] {
      DevelopModel* dev = d();
      if (!dev) return;
      cropSay("1:1: ventana " + windowText(dev->lastWindow()) + " · textura " + textureText());
      // The requested point lies beyond the crop, so clampCenter has to pull it back. The line
      // that follows prints the window next to the crop's far edges, to compare by eye.
      dev->setZoomCenter(dev->clampCenter(QPointF(0.95, 0.95)));
      if (dev->zoom11()) dev->scheduleRender(true);
      nextRendered(800, [this] {
        DevelopModel* dev = d();
        if (!dev) return;
        cropSay("1:1 arrastrado al fondo: ventana " + windowText(dev->lastWindow()) +
                " (el recorte termina en x 0.55, y 0.50)");
        dev->setZoom11(false);
        dev->clearCrop();
      });
    });
  }

  void skinShot() {
    shot("11-piel-aislada.png");
    DevelopModel* dev = d();
    if (!dev) return;
    // The isolation is lifted before the balance is taken from the skin, so the pictures after
    // this one show the photo in its own colours again.
    dev->setIsolateSkin(false);
    if (RenderEngine* engine = dev->engine()) engine->isolateSkin.store(false);
    dev->scheduleRender(false);
    if (dev->loaded()) dev->balanceFromSkin();
    nextRendered(4000, [this] {
      if (DevelopModel* dev = d()) dev->setShowBefore(true);
      nextRendered(1000, [this] { beforeShot(); });
    });
  }

  void beforeShot() {
    shot("10-revelar-antes.png");
    DevelopModel* dev = d();
    if (!dev) return;
    dev->setShowBefore(false);
    // The centre is set before 1:1 is turned on, so that the first 1:1 render already shows that
    // spot.
    dev->setZoomCenter(QPointF(0.5, 0.45));
    if (dev->zoom11()) dev->scheduleRender(true);
    dev->setZoom11(true);
    nextRendered(700, [this] { historyCheck(); });
  }

  void historyCheck() {
    DevelopModel* dev = d();
    if (!dev) return;
    std::vector<std::string> labels;
    for (const HistoryEntry& h : dev->history()) labels.push_back(h.label);
    say("historial: " + quoted(labels) + " idx " + QString::number(dev->historyIndex()));
    // These are copies, not references: undo and jump change the model's settings, and the three
    // states have to be compared side by side.
    const Edit before = dev->edit();
    dev->undo();
    const Edit undone = dev->edit();
    // The redo is made by jumping one entry forward in the history. The guard keeps the index
    // within the list when the undo had nothing to step back from.
    if (dev->canRedo()) dev->jump(dev->historyIndex() + 1);
    const Edit redone = dev->edit();
    // The whole settings are compared, while the line prints only the tint. The check can
    // therefore pass with three equal tints, if the step undone touched some other setting.
    const bool ok = undone != before && redone == before;
    say("deshacer/rehacer: matiz " + num(before.tint) + " → " + num(undone.tint) + " → " +
        num(redone.tint) + " (" + (ok ? "OK" : "FALLA") + ")");
    nextRendered(1300, [this] { bench(); });
  }

  // Ten renders of each kind at the canvas's size, on this thread while no develop render
  // runs; the figures go to standard output, the last picture into the tour directory.
  void bench() {
    if (QWidget* window = TourKit::targetWindow(); window && window->isVisible()) {
      std::printf("ventana: %llu\n", static_cast<unsigned long long>(window->winId()));
    }
    DevelopModel* dev = d();
    if (dev && dev->loaded() && dev->engine()) {
      RenderEngine& engine = *dev->engine();
      RenderEngine::Loaded& loaded = *dev->loaded();
      const auto [w, h] = RenderEngine::orientedSize(loaded);
      // A screen scale of zero or less counts as unknown and becomes 2.
      const double s = DevelopModel::screenScale() > 0 ? DevelopModel::screenScale() : 2;
      const QSizeF canvas = dev->canvasSize();
      // The factor fits the photo into the canvas less 32 points, in screen pixels, and never
      // enlarges it. A 6000 by 4000 photo on a 1232 by 832 canvas at scale 2 gives 0.4 both ways,
      // so 2400 by 1600.
      const double f = std::min(
          {s * (canvas.height() - 32) / double(h), s * (canvas.width() - 32) / double(w), 1.0});
      // The floor of 16 keeps the size positive: a canvas under 32 points makes the factor
      // negative, and a very long, thin photo can round down to nothing on its short side.
      const int64_t outW = std::max<int64_t>(int64_t(f * double(w)), 16);
      const int64_t outH = std::max<int64_t>(int64_t(f * double(h)), 16);
      QElapsedTimer clock;
      clock.start();
      for (int i = 0; i < 10; ++i) engine.renderTexture(loaded, dev->edit(), outW, outH, {}, false);
      // Seconds times 1000, divided by the ten renders, is seconds times 100: ten renders in 0.25
      // s come to 25.0 ms each.
      const double gpu = double(clock.nsecsElapsed()) / 1e9 * 100;
      clock.restart();
      for (int i = 0; i < 10; ++i) {
        engine.renderWithHistogram(loaded, dev->edit(), outW, outH, {}, false);
      }
      const double cpu = double(clock.nsecsElapsed()) / 1e9 * 100;
      std::printf(
          "bench %lldx%lld: textura+histograma GPU %.1f ms · CGImage+histograma CPU %.1f ms\n",
          static_cast<long long>(outW), static_cast<long long>(outH), gpu, cpu);
      // Standard output may be buffered when it goes to a file or a pipe, so the figures are
      // pushed out now instead of at the end of the tour.
      std::fflush(stdout);
      // This render is outside the timed loops. Its texture is drawn at half the measured size,
      // and a failure in either step just leaves the picture unwritten.
      if (auto t = engine.renderTexture(loaded, dev->edit(), outW, outH, {}, false)) {
        if (auto image = engine.drawOffscreen(t->texture, outW / 2, outH / 2, {})) {
          // QImage uses these bytes without copying them, so the engine's image must outlive the
          // save, as it does within this block. Rows are packed at four bytes a pixel, and the
          // byte order decides the format; the wrong one would swap red and blue.
          const QImage picture(
              image->bytes.data(), int(image->width), int(image->height), int(image->width * 4),
              image->order == RenderEngine::Image::Order::bgrx ? QImage::Format_RGB32
                                                               : QImage::Format_RGBX8888);
          picture.save(QDir(dir_).filePath("12b-metal-blit.png"), "PNG");
        }
      }
    }
    nextRendered(1000, [this] { oneToOneShot(); });
  }

  void oneToOneShot() {
    shot("12-revelar-1a1.png");
    DevelopModel* dev = d();
    if (!dev) return;
    // The view goes back to the fitted size before crop mode opens, so the crop picture shows the
    // whole frame.
    dev->setZoom11(false);
    dev->setCropMode(true);
    change([](Edit& e) { e.rotation = 3.0; });
    change([](Edit& e) { e.cropX = 0.1; });
    change([](Edit& e) { e.cropY = 0.15; });
    change([](Edit& e) { e.cropW = 0.7; });
    change([](Edit& e) { e.cropH = 0.6; });
    nextRendered(2000, [this] { cropShot(); });
  }

  void cropShot() {
    shot("13-recorte-modo.png");
    if (DevelopModel* dev = d()) dev->setCropMode(false);
    nextRendered(700, [this] { syntheticClick(); });
  }

  void syntheticClick() {
    DevelopModel* dev = d();
    const auto at = canvasCentre();
    // With no place to click, the test is skipped but the tour still goes on to the next picture.
    if (!dev || !at) {
      TourKit::after(this, 800, [this] { cropApplied(); });
      return;
    }
    // The zoom state is read before the press, because the test judges the click by whether that
    // state flips.
    const bool z0 = dev->zoom11();
    TourKit::postMouse(TourKit::Mouse::down, *at);
    // The check is armed once the release is posted, so however late a busy machine runs the
    // timers, the click has reached the window before it is looked at.
    TourKit::after(this, 80, [this, at, z0] {
      TourKit::postMouse(TourKit::Mouse::up, *at);
      TourKit::after(this, 420, [this, z0] {
        DevelopModel* dev = d();
        if (!dev) return;
        const bool z1 = dev->zoom11();
        say(QString("clic sintético en el lienzo: zoom11 ") + (z0 ? "true" : "false") + " → " +
            (z1 ? "true" : "false") + " (" + (z0 != z1 ? "ARNÉS OK" : "ARNÉS NO LLEGA") + ")");
        // The zoom is turned off whatever the click did, so the next picture starts from the
        // fitted view even when the click failed to arrive.
        dev->setZoom11(false);
        nextRendered(300, [this] { cropApplied(); });
      });
    });
  }

  void cropApplied() {
    shot("14-recorte-aplicado.png");
    DevelopModel* dev = d();
    if (!dev) return;
    dev->clearCrop();
    // The new layer must end up selected, because changeLayer works on the selection. radialDrag
    // reads the first layer instead; the two agree while this is the only layer.
    dev->addLayer(Layer::Kind::radial);
    changeLayer([](Layer& l) { l.exposure = -1.2; });
    changeLayer([](Layer& l) { l.invert = true; });
    nextRendered(1000, [this] { radialDrag(); });
  }

  void radialDrag() {
    DevelopModel* dev = d();
    const auto at = canvasCentre();
    // The centre is looked up in the model at each call, so the same function gives the position
    // before and after the drag. With no layers it answers 0, 0.
    const auto centre = [this]() -> QPointF {
      DevelopModel* dev = d();
      if (!dev || dev->edit().layers.empty()) return {0, 0};
      return {dev->edit().layers.front().cx, dev->edit().layers.front().cy};
    };
    if (!dev || !at) {
      TourKit::after(this, 1000, [this] { radialShot(); });
      return;
    }
    const QPointF c0 = centre();
    TourKit::postMouse(TourKit::Mouse::down, *at);
    // The moves are due every 30 ms from 30 to 300, each 12 further right and 6 further down,
    // since y grows upwards. The tenth reaches 120, -60, the very point where the button is
    // released at 400 ms.
    for (int j = 1; j <= 10; ++j) {
      TourKit::after(this, 30 * j, [at, j] {
        TourKit::postMouse(TourKit::Mouse::dragged, *at + QPointF(12 * j, -6 * j));
      });
    }
    TourKit::after(this, 400, [this, at, c0, centre] {
      TourKit::postMouse(TourKit::Mouse::up, *at + QPointF(120, -60));
      // The release is handled after this step: the centre read here is the drag's.
      const QPointF c1 = centre();
      // The verdict looks at x alone, which is enough because the drag moves sideways at every
      // step. The printed figures also show y.
      say("arrastre radial: centro " + fixed(c0.x(), 3) + "," + fixed(c0.y(), 3) + " → " +
          fixed(c1.x(), 3) + "," + fixed(c1.y(), 3) + " (" +
          (c1.x() == c0.x() ? "NO SE MOVIÓ" : "SE MOVIÓ") + ")");
      nextRendered(600, [this] { radialShot(); });
    });
  }

  void radialShot() {
    shot("15-capa-radial-mascara.png");
    DevelopModel* dev = d();
    if (!dev) return;
    dev->setShowMask(false);
    dev->addLayer(Layer::Kind::persons);
    changeLayer([](Layer& l) { l.exposure = 0.6; });
    changeLayer([](Layer& l) { l.temperature = 30; });
    if (isSet("ZUN_SHOT_PARTS")) {
      dev->addPart(Layer::MaskOp::subtract, Layer::Kind::radial);
      // Each value is set by fetching the active mask, altering it and writing it back, so every
      // change starts from the result of the one before. If there is no active mask, the changes
      // are skipped.
      for (const auto& set : std::vector<std::function<void(Layer&)>>{
               [](Layer& l) { l.rx = 0.25; }, [](Layer& l) { l.ry = 0.2; },
               [](Layer& l) { l.cy = 0.35; }}) {
        if (auto mask = dev->activeMask()) {
          set(*mask);
          dev->setActiveMask(*mask);
        }
      }
    }
    // Finding the people takes its time: the masks are ready when no mask work is left.
    nextRendered(7000, [this] { personsShot(); });
  }

  void personsShot() {
    shot("16-capa-personas-mascara.png");
    if (DevelopModel* dev = d()) dev->setShowMask(false);
    nextRendered(1500, [this] { layersShot(); });
  }

  void layersShot() {
    shot("17-capas-aplicadas.png");
    DevelopModel* dev = d();
    if (!dev) return;
    // All layers go before the guides are drawn, so the upright pictures show neither masks nor
    // local adjustments.
    change([](Edit& e) { e.layers.clear(); });
    dev->setUprightMode(true);
    // The two guides mirror each other about x = 0.51 and lean apart: from 0.30 to 0.26 on the
    // left and from 0.72 to 0.76 on the right, so the gap grows from 0.42 to 0.50.
    change([](Edit& e) { e.uprightLines = {{0.3, 0.15, 0.26, 0.85}, {0.72, 0.15, 0.76, 0.85}}; });
    nextRendered(1500, [this] { uprightGuides(); });
  }

  void uprightGuides() {
    shot("18-upright-guias.png");
    if (DevelopModel* dev = d()) dev->setUprightMode(false);
    nextRendered(1500, [this] { uprightApplied(); });
  }

  void uprightApplied() {
    shot("19-upright-aplicado.png");
    DevelopModel* dev = d();
    if (!dev) return;
    dev->clearUpright();
    change([](Edit& e) { e.exposure = 1.5; });
    change([](Edit& e) { e.saturation = -80; });
    nextRendered(1500, [this] {
      AppModel* model = m();
      if (!model) return;
      model->setMode(AppModel::Mode::grid);
      // The thumbnails are requested after the strong exposure and saturation changes have been
      // rendered, so those changes can be seen in the grid. The next step waits for the work to
      // end and for the pictures to show.
      model->renderThumbnails(false);
      next(
          4000, "las miniaturas reveladas",
          [this] { return !m() || (!m()->renderingThumbs() && shown()); },
          [this] { thumbnails(); });
    });
  }

  void thumbnails() {
    AppModel* model = m();
    if (!model) return;
    shot("20-miniaturas-reveladas.png");
    say("miniaturas reveladas: " + QString::number(model->thumbs().renderedCount()));
    if (!model->images().empty()) model->setCurrent(0);
    std::set<int> three;
    // A session with fewer than three photos selects what it has, and an empty one selects
    // nothing.
    for (int i = 0; i < std::min<int>(3, int(model->images().size())); ++i) three.insert(i);
    model->setSelection(three);
    model->enterDevelop();
    // Live sync has to be on, with the photos selected, before the contrast changes in the step
    // below, because that change is the one expected to reach the other two.
    model->setLiveSync(true);
    nextRendered(1500, [this] {
      change([](Edit& e) { e.contrast = 25; });
      // Live sync writes the other photos once the save landed; the check waits for it.
      next(
          1500, "la sincronización en vivo", [this] { return synced(); },
          [this] { liveSyncCheck(); });
    });
  }

  bool synced() const {
    AppModel* model = m();
    // With fewer than three photos there is nothing to wait for, so this answers true and the
    // check itself reports the skip.
    if (!model || model->images().size() < 3) return true;
    const auto b = stored(1), a = stored(2);
    return b && a && b->contrast == 25 && a->contrast == 25;
  }

  void liveSyncCheck() {
    AppModel* model = m();
    if (!model) return;
    if (model->images().size() < 3) {
      say("sync en vivo: hacen falta 3 fotos, se saltea");
    } else {
      const auto b = stored(1), a = stored(2);
      // A photo with no saved settings reads as -999, far from any real contrast, so it shows in
      // the line and counts as a failure.
      const double bc = b ? b->contrast : -999, ac = a ? a->contrast : -999;
      say("sync en vivo: contraste en las otras dos = " + num(bc) + ", " + num(ac) + " (" +
          (bc == 25 && ac == 25 ? "OK" : "FALLA") + ")");
      // Live sync is turned off before photo 1 is given its own exposure, so that the deliberate
      // difference isn't made while the photos are still tied together.
      model->setLiveSync(false);
      if (auto one = stored(1); one && model->session()) {
        // Photo 1 is saved 1.5 above the reference: with a reference of 1.5 it becomes 3.0. The
        // check afterwards accepts a gap under 0.6, so a photo left untouched can't pass. If the
        // save fails, the tour continues and the later line shows the result.
        one->exposure = d()->edit().exposure + 1.5;
        try {
          model->session()->catalog()->saveEdit(model->images()[1].path, *one, "");
        } catch (...) {
        }
      }
      model->matchExposure();
    }
    next(
        6000, "la igualación de exposición", [this] { return !m() || !m()->matching(); },
        [this] { matchCheck(); });
  }

  void matchCheck() {
    AppModel* model = m();
    DevelopModel* dev = d();
    if (!model || !dev) return;
    if (model->images().size() > 2) {
      const auto one = stored(1);
      const double c = one ? one->exposure : -999;
      // The reference is the current photo's exposure in memory, while photo 1's is read back from
      // the catalog, so the check covers the saved result.
      const double ref = dev->edit().exposure;
      say("igualar exposición: referencia " + fixed(ref, 2) + " · foto 1 quedó en " + fixed(c, 2) +
          " (" + (std::abs(c - ref) < 0.6 ? "OK" : "REVISAR") + ")");
      model->setSelection({});
      change([](Edit& e) { e.layers.clear(); });
      dev->addLayer(Layer::Kind::brush);
      if (dev->selectedLayerIndex()) {
        changeLayer([](Layer& l) { l.brushRadius = 0.06; });
        changeLayer([](Layer& l) { l.exposure = -1.5; });
        changeLayer([](Layer& l) {
          Stroke stroke;
          // The 21 points run in a straight diagonal from 0.35, 0.25 at t = 0 to 0.65, 0.55 at t =
          // 1, in steps of 0.05.
          for (int i = 0; i <= 20; ++i) {
            const double t = i * 0.05;
            stroke.points.push_back({0.35 + 0.3 * t, 0.25 + 0.3 * t});
          }
          stroke.radius = 0.06;
          stroke.feather = 0.5;
          stroke.flow = 1.0;
          stroke.erase = false;
          l.strokes = {stroke};
        });
        // The strokes were written straight into the settings, not painted by hand, so the masks
        // are built from them here, before the mask is shown.
        dev->rasterizeAllBrushes();
        dev->setShowMask(true);
      }
    }
    nextRendered(2500, [this] {
      shot("21-pincel-mascara.png");
      if (DevelopModel* dev = d()) dev->setShowMask(false);
      nextRendered(1500, [this] { brushShot(); });
    });
  }

  void brushShot() {
    shot("22-pincel-aplicado.png");
    DevelopModel* dev = d();
    AppModel* model = m();
    if (!dev || !model) return;
    const size_t strokes =
        dev->edit().layers.empty() ? 0 : dev->edit().layers.front().strokes.size();
    // The names are copied out and sorted, so the line doesn't depend on the order in which the
    // masks are held.
    std::vector<std::string> masks;
    if (const auto& loaded = dev->loaded()) {
      for (const auto& [key, mask] : loaded->layerMasks) masks.push_back(key);
      std::sort(masks.begin(), masks.end());
    }
    say("pincel: trazos " + QString::number(strokes) + ", máscaras " + quoted(masks));
    change([](Edit& e) { e.layers.clear(); });
    // Mode 1 takes the reference from the clicked spot, and mode 2, in normalizeCheck, applies it
    // to the next photo. The reference must survive the step to that photo. With no photo loaded
    // the click is skipped.
    dev->setNormalizeMode(1);
    if (dev->loaded()) dev->normalizeClick(0.5, 0.25);
    const auto& ref = dev->normalizeRef();
    const QString refText =
        ref ? "[" + num((*ref)[0]) + ", " + num((*ref)[1]) + ", " + num((*ref)[2]) + "]"
            : QString("nil");
    say("normalize ref: " + refText + " · foto 0 temp " + num(dev->edit().temperature) + " exp " +
        num(dev->edit().exposure));
    model->step(1, false);
    nextRendered(3000, [this] {
      // These values put the photo well outside what the check accepts: 7000 is 2593 away from
      // 4407 and 0 is 1.5 away from 1.5. Only a click that really changes both settings can bring
      // it within range.
      change([](Edit& e) { e.temperature = 7000; });
      change([](Edit& e) { e.tint = -40; });
      change([](Edit& e) { e.exposure = 0; });
      nextRendered(1500, [this] { normalizeCheck(); });
    });
  }

  void normalizeCheck() {
    DevelopModel* dev = d();
    if (dev) {
      const Edit e0 = dev->edit();
      dev->setNormalizeMode(2);
      if (dev->loaded()) dev->normalizeClick(0.5, 0.25);
      const Edit e1 = dev->edit();
      // The target figures are fixed, not taken from the reference printed in the step before. A
      // change to the earlier edits or to the clicked spot can move the result and needs these
      // numbers looked at again.
      const bool ok = std::abs(e1.temperature - 4407) < 400 && std::abs(e1.exposure - 1.5) < 0.5;
      say("normalize aplicado en foto 1: " + fixed(e0.temperature, 0) + " K " +
          fixed(e0.tint, 0, true) + " " + fixed(e0.exposure, 2, true) + " → " +
          fixed(e1.temperature, 0) + " K " + fixed(e1.tint, 0, true) + " " +
          fixed(e1.exposure, 2, true) + " (" + (ok ? "OK" : "REVISAR") + ")");
    }
    // The test export is written before the end, however slow it was.
    next(
        0, "la exportación de prueba", [this] { return !m() || !m()->exporting(); },
        [] { TourKit::quit(); });
  }

  std::function<AppModel*()> model_;
  QString dir_;
  // The targets and their ratings before and after are filled by rating() and read by undoCheck().
  // The three are read together: the ratings follow the order of the targets.
  std::vector<int> targets_;
  std::vector<int64_t> before_;
  std::vector<int64_t> after_;
};

}  // namespace

void startCullingTour(QObject* guard, std::function<AppModel*()> model, const QString& dir) {
  // The pointer isn't kept here, since the guard given as parent deletes the tour. It must be a
  // live object, or nothing would own the tour.
  auto* tour = new CullingTour(guard, std::move(model), dir);
  tour->start();
}
