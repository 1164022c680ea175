#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/Catalog.h"
#include "catalog/CatalogImage.h"
#include "develop/DevelopClock.h"
#include "edit/Edit.h"
#include "edit/HistoryEntry.h"
#include "harmony/Harmony.h"
#include "masks/BrushMask.h"
#include "masks/Segmenter.h"
#include "masks/Skin.h"
#include "raw/RawImage.h"
#include "render/Histogram.h"
#include "render/MaskRaster.h"
#include "render/RenderEngine.h"
#include "support/Bitmap.h"
#include "support/SerialQueue.h"
#include "support/UUID.h"

// The develop screen's model: the photo being developed (its settings, its state in the
// render engine), the last render, the debounced saves, history steps and full-size renders,
// and the state of every develop tool. One per process, made by the application model.
//
// Threads. Every member belongs to the GUI thread. Engine work on a photo's Loaded, and on the
// engine's display and full-size pools, runs on the one render queue "zunvera.render", in the
// order it was asked for, so the GUI thread never waits on a Loaded; the sizes the GUI thread
// needs are copies taken when a photo is published or turned. Decoding runs on a lane of its
// own, one photo at a time, and stops at its next step when another photo is opened. Saves
// run on a queue of their own. Results come back by queued calls that check the model still
// exists and the photo they were started for is still open.
class DevelopModel : public QObject {
  Q_OBJECT

 public:
  using RenderEngine = ZunCore::RenderEngine;
  using Loaded = RenderEngine::Loaded;
  using LoadedPtr = std::shared_ptr<Loaded>;
  using TexturePtr = RenderEngine::TexturePtr;
  using Window = RenderEngine::Window;
  using SavedCallback = std::function<void(const std::string& path)>;
  // Decodes a photo's file; throws what RawDecoder::decode throws.
  using Decoder =
      std::function<std::shared_ptr<ZunCore::RawImage>(const std::filesystem::path& file)>;

  // `engine` may be null: a machine without one still opens and edits photos but renders
  // nothing. `clock` runs the delayed work (null: single-shot QTimers).
  explicit DevelopModel(RenderEngine* engine, QObject* parent = nullptr);
  DevelopModel(RenderEngine* engine, std::shared_ptr<DevelopClock> clock,
               QObject* parent = nullptr);
  // Runs a pending save (it does not need the model); drops every other pending item.
  ~DevelopModel() override;

  // --- Published state --------------------------------------------------------------------
  const LoadedPtr& loaded() const { return loaded_; }
  const ZunCore::Edit& edit() const { return edit_; }
  // Every assignment runs the change handler: render, save, history, AI preparation, turns.
  void setEdit(const ZunCore::Edit& edit);
  bool aiBusy() const { return aiBusy_; }
  // The placeholder, the cached preview, or the last render made without the texture path.
  const QImage& image() const { return image_; }
  const TexturePtr& texture() const { return texture_; }
  bool isPlaceholder() const { return isPlaceholder_; }
  const ZunCore::Histogram& histogram() const { return histogram_; }
  const std::vector<std::filesystem::path>& profiles() const { return profiles_; }
  const std::vector<std::filesystem::path>& looks() const { return looks_; }
  const std::string& lookName() const { return lookName_; }
  void setLookName(const std::string& name);  // installs, renders, stores it in the settings
  const std::string& profileName() const { return profileName_; }
  void setProfileName(const std::string& name);  // installs, renders, saves, history
  bool showBefore() const { return showBefore_; }
  void setShowBefore(bool on);
  bool loading() const { return loading_; }
  bool eyedropper() const { return eyedropper_; }
  void setEyedropper(bool on);
  const QString& readout() const { return readout_; }
  void setReadout(const QString& text);
  const QString& cursorReadout() const { return cursorReadout_; }
  // The develop screen empties it when the pointer leaves the photo.
  void setCursorReadout(const QString& text);
  const ZunCore::Skin::Reading& skin() const { return skin_; }
  bool isolateSkin() const { return isolateSkin_; }
  void setIsolateSkin(bool on);
  bool skinBusy() const { return skinBusy_; }
  const QString& lensInfo() const { return lensInfo_; }
  // Whether the loaded photo has a lens profile: a copy taken when it was published, so the
  // panel need not ask the engine (false while nothing is loaded).
  bool hasLensProfile() const { return hasLensProfile_; }
  // What the white-balance tools and the sections read of the loaded photo, copied on the
  // render queue when it was published and after each camera profile installed in it: the
  // profile in use (the camera's own matrix without one), the as-shot temperature and tint,
  // its lens name and ISO. None while nothing is loaded.
  struct LoadedFacts {
    ZunCore::DCPProfile profile;
    float asShotKelvin = 5500;
    float asShotTint = 0;
    std::string lensName;
    int64_t iso = 100;
  };
  const std::optional<LoadedFacts>& loadedFacts() const { return loadedFacts_; }
  // Set by the model as photos are published and profiles installed (and by tests that stand
  // in for a photo's facts).
  void setLoadedFacts(std::optional<LoadedFacts> facts);
  // The facts of a photo, read under its lock: on the thread that owns it.
  static LoadedFacts factsOf(const Loaded& loaded);
  bool curveBorrowed() const { return curveBorrowed_; }
  bool cropMode() const { return cropMode_; }
  void setCropMode(bool on);
  bool uprightMode() const { return uprightMode_; }
  void setUprightMode(bool on);
  double cropAspect() const { return cropAspect_; }
  void setCropAspect(double aspect);
  const std::vector<ZunCore::HistoryEntry>& history() const { return history_; }
  int historyIndex() const { return historyIndex_; }
  const std::optional<ZunCore::UUID>& selectedLayer() const { return selectedLayer_; }
  void setSelectedLayer(const std::optional<ZunCore::UUID>& id);
  const std::optional<ZunCore::UUID>& selectedPart() const { return selectedPart_; }
  // The index in the settings' layers of the selected layer; none when none is selected or
  // no layer has its id.
  std::optional<size_t> selectedLayerIndex() const;
  // The mask being edited: the selected part of the selected layer, else that layer.
  std::optional<ZunCore::Layer> activeMask() const;
  void setSelectedPart(const std::optional<ZunCore::UUID>& id);
  bool showMask() const { return showMask_; }
  // Every set, the same value too, tells the engine which layer's mask to paint and renders.
  void setShowMask(bool on);
  // A mask task of the open photo is running; never left on when another photo opens.
  bool masksBusy() const { return masksBusy_; }
  // How many persons the open photo's segmentation found: a copy published with the masks,
  // 0 until they are computed and when another photo opens.
  int64_t personCount() const { return personCount_; }
  bool brushErase() const { return brushErase_; }
  void setBrushErase(bool on);
  bool zoom11() const { return zoom11_; }
  void setZoom11(bool on);
  const std::optional<QPointF>& zoomCenter() const { return zoomCenter_; }
  void setZoomCenter(const std::optional<QPointF>& center);
  bool zoom2() const { return zoom2_; }
  void setZoom2(bool on);
  const QString& status() const { return status_; }
  void setStatus(const QString& text);
  // Empty while the open photo's settings are saved as they change. Otherwise the photo's
  // stored settings do not decode and this says so ("No se pueden leer los ajustes guardados
  // de …"): the photo shows at default settings, and no change, history step or turn is
  // stored over its row until reset() replaces it, the photographer's explicit choice.
  const QString& unreadableSettings() const { return unreadable_; }
  // What the develop status says while the settings do not decode.
  QString unreadableStatus() const;
  // Why the open photo cannot be developed ("formato no compatible"), for the canvas to say
  // where the photo would be; empty while it develops or is still opening.
  const QString& failure() const { return failure_; }
  // What the tool still waiting for the photographer asks of them (erasing, a colour pick,
  // normalize); empty when none waits.
  QString toolInstruction() const;
  bool harmonyOn() const { return harmonyOn_; }
  // Every assignment runs the change handler: switching on leaves the retouch, crop and
  // upright tools and analyses at once.
  void setHarmonyOn(bool on);
  const ZunCore::Harmony::Analysis& harmony() const { return harmony_; }
  const ZunCore::Harmony::Fit& harmonyFit() const { return harmonyFit_; }
  const std::vector<ZunCore::Harmony::Move>& harmonyMoves() const { return harmonyMoves_; }
  bool harmonyBusy() const { return harmonyBusy_; }
  // Whether the assistant's proposal is in the settings: a colour range of origin "armonia".
  bool harmonyApplied() const { return harmonyApplied(edit_); }
  static bool harmonyApplied(const ZunCore::Edit& edit);
  bool retouchMode() const { return retouchMode_; }
  void setRetouchMode(bool on);
  double retouchRadius() const { return retouchRadius_; }
  void setRetouchRadius(double radius);
  const std::vector<QPointF>& retouchStroke() const { return retouchStroke_; }
  void setRetouchStroke(std::vector<QPointF> stroke);
  int colorPick() const { return colorPick_; }
  void setColorPick(int mode);
  const std::optional<ZunCore::UUID>& selectedRange() const { return selectedRange_; }
  void setSelectedRange(const std::optional<ZunCore::UUID>& id);
  bool showRange() const { return showRange_; }
  void setShowRange(bool on);
  bool clipWarning() const { return clipWarning_; }
  void setClipWarning(bool on);
  int normalizeMode() const { return normalizeMode_; }
  void setNormalizeMode(int mode);
  // A tool waits for a click on the photo: the colour pick, normalize or the white-balance
  // eyedropper. Arming one ends the others and the erase, crop and guide tools; entering one of
  // those ends them.
  bool pickArmed() const;
  void endPicks();
  const std::optional<std::array<float, 3>>& normalizeRef() const { return normalizeRef_; }
  void setNormalizeRef(const std::optional<std::array<float, 3>>& colour);

  // --- Stored state ---------------------------------------------------------------------------
  const std::shared_ptr<ZunCore::RawImage>& rawOriginal() const { return rawOriginal_; }
  bool useMetal() const { return useMetal_; }
  void setUseMetal(bool on) { useMetal_ = on; }
  // Called on the save queue after each save that reached the catalog.
  void setOnSaved(SavedCallback callback) { onSaved_ = std::move(callback); }
  // Told true as each preview or full-size render starts on the render queue and false as it
  // ends, on that queue: work beside the develop screen then runs narrower. Set before the
  // first open.
  using BusyCallback = std::function<void(bool busy)>;
  void setOnRenderBusy(BusyCallback callback) {
    renderBusy_ = std::make_shared<const BusyCallback>(std::move(callback));
  }
  const LoadedPtr& beforeLoaded() const { return beforeLoaded_; }
  const std::string& modelName() const { return modelName_; }
  const std::optional<std::array<double, 5>>& cropBackup() const { return cropBackup_; }
  bool restoringHistory() const { return restoringHistory_; }
  // The small neutral picture of the photo the mask tools read.
  const std::optional<ZunCore::Bitmap>& previewCG() const { return previewCG_; }
  bool isPainting() const { return isPainting_; }
  void setIsPainting(bool on) { isPainting_ = on; }
  const std::optional<std::vector<float>>& brushBase() const { return brushBase_; }
  std::pair<int, int> brushSize() const { return brushSize_; }
  const std::optional<ZunCore::Stroke>& liveStroke() const { return liveStroke_; }
  const TexturePtr& fullTexture() const { return fullTexture_; }
  int fullGen() const { return fullGen_; }
  int renderGen() const { return renderGen_; }
  bool fullRendering() const { return fullRendering_; }
  const std::optional<QPointF>& liveCenter() const { return liveCenter_; }
  // The 1:1 centre while a pan draws from the full-size texture; the develop screen's pan
  // sets and commits it.
  void setLiveCenter(const std::optional<QPointF>& center) { liveCenter_ = center; }
  bool secondScreenActive() const { return secondScreenActive_; }
  // Shown or hidden, the second screen's view: it needs the full-size render while shown.
  void setSecondScreenActive(bool on);
  QPointF center2() const { return center2_; }
  // The second screen's 1:1 centre, moved by its own pan and click; redrawing is the caller's.
  void setCenter2(QPointF center) { center2_ = center; }
  QSizeF canvasSize() const { return canvasSize_; }
  void setCanvasSize(QSizeF size) { canvasSize_ = size; }  // in points, by the develop view
  const std::string& path() const { return path_; }
  const std::shared_ptr<ZunCore::Catalog>& catalog() const { return catalog_; }
  RenderEngine* engine() const { return engine_; }
  bool rendering() const { return rendering_; }
  bool pendingRender() const { return pendingRender_; }
  const std::optional<ZunCore::Edit>& harmonyBase() const { return harmonyBase_; }
  const std::optional<Window>& lastWindow() const { return lastWindow_; }
  // Whether a save, a history step or a re-preparation of the RAW is waiting for its delay.
  bool savePending() const { return bool(saveWork_); }
  bool historyPending() const { return bool(historyWork_); }
  bool aiPending() const { return bool(aiWork_); }
  // Decoding of the photo: RawDecoder::decode unless a test counts what it decodes.
  void setDecoder(Decoder decoder) { decoder_ = std::move(decoder); }

  // --- The colour-harmony assistant -------------------------------------------------------
  // Nothing unless the assistant is on and a photo is loaded. Settings that differ from the
  // last analysed ones only in what the assistant controls refit at once (unless `now`);
  // others replace the pending analysis with one 0.45 s from now (at once when `now`).
  void analyzeHarmony(bool now);
  // Fit and moves from the current analysis and the settings' scheme and locks; an applied
  // correction follows them.
  void refitHarmony();
  // The photographer's ranges, then the proposal's while fewer than 8 ranges are listed; a
  // new range keeps the id of an earlier assistant's range of the same hue. Assigns the
  // settings only when the list changed.
  void writeHarmonyRanges();
  void removeHarmony();  // assigns the settings, also when there was nothing to remove
  void setHarmonyScheme(ZunCore::Harmony::Scheme scheme);
  void setHarmonyAmount(double amount);
  // Whether a locked hue lies within 14° of `hue` around the circle.
  bool isHarmonyLocked(double hue) const;
  // Unlocks every hue within 14°, or locks `hue` rounded to a whole degree; then refits.
  void toggleHarmonyLock(double hue);
  // The settings without what the assistant controls: its ranges, scheme, amount and locks.
  static ZunCore::Edit harmonyStripped(const ZunCore::Edit& edit);
  // The analysis picture of a photo of `oriented` size under settings `stripped`: the long
  // side of the crop at 420 pixels, each side at least 32, and the crop as window.
  struct HarmonyPlan {
    int64_t width = 32;
    int64_t height = 32;
    std::optional<Window> window;
  };
  static HarmonyPlan harmonyPlan(std::pair<int64_t, int64_t> oriented,
                                 const ZunCore::Edit& stripped);
  // How an analysis is made on the task pool: a render of the plan through the engine (it
  // holds the photo's lock), then the analysis of its bytes; tests bring their own.
  using HarmonyAnalyzer = std::function<ZunCore::Harmony::Analysis(
      RenderEngine& engine, Loaded& loaded, const ZunCore::Edit& stripped, const HarmonyPlan& plan,
      std::optional<double> skinHue)>;
  void setHarmonyAnalyzer(HarmonyAnalyzer analyzer) { harmonyAnalyzer_ = std::move(analyzer); }
  // Waits until the detached tasks (RAW preparation, masks, harmony) have ended; what they
  // hand back still arrives by queued calls.
  void waitForTasks() { tasks_.waitForDone(); }
  static ZunCore::Harmony::Analysis renderHarmony(RenderEngine& engine, Loaded& loaded,
                                                  const ZunCore::Edit& stripped,
                                                  const HarmonyPlan& plan,
                                                  std::optional<double> skinHue);

  // --- Opening a photo ------------------------------------------------------------------------
  // Shows the photo at once (the placeholder, cropped to the stored crop unless it is already
  // developed, or the cached preview), with its stored settings, profiles and history; decodes
  // and loads it in the background and renders it when that is done. Opening the photo that
  // is open and loaded does nothing.
  // With `keepCaches` false (a photo of a read-only session) nothing is written beside the
  // photo: no preview of it is cached and the filled spots of its retouch are not kept.
  void open(const ZunCore::CatalogImage& image, std::shared_ptr<ZunCore::Catalog> catalog,
            const QImage& placeholder = {}, bool placeholderDeveloped = false,
            bool keepCaches = true);
  // Asked each time develop is about to write beside a photo (its cached preview, the filled
  // spots of its retouch), on the worker that writes and never on the GUI thread, as it may
  // wait on the archive: whether it may now. A photo whose disk took an archive copy since it
  // was opened keeps nothing more beside it. Without one, open()'s `keepCaches` alone tells.
  void setCacheCheck(std::function<bool(const std::string& photo)> check) {
    cacheCheck_ = std::move(check);
  }
  // Default settings, keeping the quarter turns. Over stored settings that do not decode it
  // is what replaces them: saving resumes.
  void reset();
  void applyProfile();
  void applyLook();
  // Copies lookName into the settings.
  void scheduleSaveLook();
  // The profile of a photo without stored settings: the first "Camera Standard", else the
  // first; "" for none.
  static std::string defaultProfile(const std::vector<std::filesystem::path>& profiles);
  // Drops the photo open in develop without saving what is pending: its settings were
  // changed elsewhere, and the next open reads them afresh.
  void forgetPhoto();
  // Runs the pending save and history step now and waits until every save has reached the
  // catalog: for closing the session and quitting.
  void flushPendingWork();
  // The session the open photo belongs to is being left: what is pending is saved (or held,
  // see holdSaves), the photo is dropped and the model lets go of its catalog, so no
  // connection to it stays open here. Held changes stay for their owner to place (takeHeld).
  void leaveSession();

  // --- Saves held back ------------------------------------------------------------------------
  // While on, a change waits instead of reaching the catalog: the folder is still opening,
  // its catalog's pages being read or another catalog being taken in, which may bring newer
  // settings than the ones the change was made on. `note` (when not empty) is what the
  // status says meanwhile, again with each change held.
  void holdSaves(bool on, const QString& note = {});
  bool holdingSaves() const { return holding_; }
  // Whether changes wait, after what was pending joined them; their photos' file names.
  bool holdsChanges() const { return !heldSaves_.empty(); }
  std::vector<std::string> heldNames() const;
  // Ends the hold and saves each held change, but one whose photo's stored settings are no
  // longer the ones it was made on (a catalog taken in brought newer ones): that one is
  // dropped, and its file name returned. The photo open shows what is stored once its
  // owner opens it again.
  std::vector<std::string> saveHeld();
  // A change kept past the session it was made in: its photo, what it sets, and the stored
  // settings it was made on (nothing for none).
  struct HeldChange {
    std::shared_ptr<ZunCore::Catalog> catalog;
    std::string path;
    ZunCore::Edit edit;
    std::string profile;
    std::optional<std::pair<ZunCore::Edit, std::string>> base;
  };
  // The held changes of the photos `belongs` takes go to `catalog`, made on what it holds now
  // for them: the folder opened next holds those photos.
  void moveHeld(const std::shared_ptr<ZunCore::Catalog>& catalog,
                const std::function<bool(const std::string& path)>& belongs);
  // Hands over the held changes but those for `staying` (none: all of them).
  std::vector<HeldChange> takeHeld(const std::shared_ptr<ZunCore::Catalog>& staying = nullptr);
  // Saves `change` into `catalog`; with `sameBase`, only while the photo's stored settings are
  // still the ones it was made on. Why it was not kept (Spanish), or nothing. Blocks.
  static std::optional<std::string> keep(const HeldChange& change, ZunCore::Catalog& catalog,
                                         bool sameBase);
  // Why a held change was dropped for the newer settings a catalog taken in brought.
  static constexpr const char* newerTakenIn = "un catálogo incorporado trajo un ajuste más nuevo";

  // --- Settings changes -----------------------------------------------------------------------
  void scheduleSave();
  void scheduleAI();
  void applyAI();
  void syncTurns();
  void turn(bool clockwise);
  void prepareBefore();
  QString aiLabel() const;
  // A mask of a photo turned from `fromTurns` to `toTurns` quarter turns, turned with it.
  static ZunCore::MaskRaster rotateMask(const ZunCore::MaskRaster& mask, int64_t fromTurns,
                                        int64_t toTurns);

  // --- Rendering, zoom and the second screen ---------------------------------------------
  void scheduleRender(bool viewOnly);
  // Changes of the settings made while one lives render once, when the last one goes: a tool
  // that writes several fields as changes of their own shows them in one frame.
  class OneRender {
   public:
    explicit OneRender(DevelopModel& model) : model_(model) { ++model_.batching_; }
    ~OneRender();
    OneRender(const OneRender&) = delete;
    OneRender& operator=(const OneRender&) = delete;

   private:
    DevelopModel& model_;
  };
  void scheduleFull();
  void renderFull();
  void dropFull();
  // The part of the photo the main canvas shows (normalised).
  Window viewBounds() const;
  QPointF clampCenter(QPointF p) const;
  void addCanvas(QWidget* canvas);
  const QList<QPointer<QWidget>>& canvases() const { return canvases_; }
  void redrawCanvases();
  Window secondFitWindow() const;
  std::optional<QPointF> secondImagePoint(QPointF p, QSizeF size) const;
  // The photo's oriented full size; none without a loaded photo or an engine.
  std::optional<std::pair<int64_t, int64_t>> fullPixelSize() const;
  bool scrollPan(double dx, double dy, double scale, bool second);
  void readPixel(double u, double v);

  // Device pixels per point of the main screen, 2 without one.
  static double screenScale();

  // How a preview render is made: its size, the window of the photo and the source.
  struct ViewPlan {
    int64_t width = 64;
    int64_t height = 64;
    std::optional<Window> window;
    bool fullRes = false;
  };
  struct ViewInputs {
    QSizeF canvas{1200, 800};           // points
    double scale = 2;                   // device pixels per point
    std::pair<int64_t, int64_t> half;   // oriented size of the camera image
    std::pair<int64_t, int64_t> full;   // oriented full size (the half one when no larger)
    ZunCore::Edit edit;                 // for its crop
    bool wholeFrame = false;            // crop or upright tool on: the uncropped frame
    std::optional<QPointF> zoomCenter;  // 1:1 around it
  };
  static ViewPlan viewPlan(const ViewInputs& in);

  // --- Picking on the photo: colour ranges, white balance, normalize, skin balance ---------
  // The 8-bit sRGB colour of the shown render at (u, v) of the shown image; none outside it
  // or before anything is shown.
  std::optional<std::array<int, 3>> pixelRGB(double u, double v) const;
  // A click of the colour pick tool: a new colour range (mode 1) or the hue of the active
  // colour-range layer (mode 2).
  void colorPickClick(double u, double v);
  void removeRange(const ZunCore::UUID& id);
  // Writes a changed copy of activeMask() back into the selected part, else the layer.
  void setActiveMask(const ZunCore::Layer& mask);
  // The camera RGB (0…1 of the sensor's range) at (u, v) of the oriented, uncropped frame;
  // none without a photo or where a channel is clipped or too dark.
  std::optional<std::array<float, 3>> cameraSample(double u, double v) const;
  void pickWhite(double u, double v);
  // The readout of an eyedropper click on a point too dark or clipped to measure.
  static QString eyedropperRefusal();
  void normalizeToggle();
  void normalizeClick(double u, double v);
  void normalizeClear();
  // Searches temperature and tint that bring the skin's hue to the settings' target, on the
  // render queue; nothing while a search runs.
  void balanceFromSkin();
  // The sensor point of (u, v) of a frame shown at EXIF orientation `orientation`.
  static std::pair<double, double> sensorFraction(int64_t orientation, double u, double v);
  // What normalize stores for a computed temperature, tint offset and exposure.
  struct NormalizeValues {
    double temperature = 0;
    double tint = 0;
    double exposure = 0;
  };
  static NormalizeValues normalizeLimits(double kelvin, double tintOffset, double ev);
  // Where the skin search ends: temperature, tint and the skin hue measured there.
  struct SkinPoint {
    double kelvin = 0;
    double tint = 0;
    double hue = 0;
  };
  // The search itself, on the caller's thread: `measure` renders and gives the skin hue of
  // a temperature and tint, none when that render or reading does not count.
  static std::optional<SkinPoint> skinSearch(
      const std::function<std::optional<double>(double kelvin, double tint)>& measure, double k0,
      double t0, double target);
  // --- Layers, their parts and the brush ---------------------------------------------------
  // A new layer of `kind`, named after it ("Radial 2" beside another radial one), selected,
  // its mask shown and the masks it needs computed.
  void addLayer(ZunCore::Layer::Kind kind);
  // A new part of the selected layer; nothing without one.
  void addPart(ZunCore::Layer::MaskOp op, ZunCore::Layer::Kind kind);
  // The selection moves to the last layer left. An id no layer (part) has does nothing. The
  // id is a copy: a caller may pass one of the settings these calls replace.
  void removeLayer(ZunCore::UUID id);
  void removePart(ZunCore::UUID id);
  // Computes the missing texture masks of the settings' layers off the render queue.
  void ensureMasks();
  // A point of the canvas (0…1) as a point of the photo in display orientation: through
  // the shown window, the inverse upright correction and the straightening turn, as the
  // develop kernel maps its pixels.
  QPointF imagePoint(QPointF canvas) const;
  // A stroke on the active brush mask: begin (erasing when `erase`, or when none by the
  // erase switch), moves shown at once, end commits it.
  void brushBegin(std::optional<bool> erase = std::nullopt);
  void brushMove(QPointF canvas);
  void brushEnd();
  void clearBrush();
  void undoStroke();
  // Every brush mask of the settings into the photo's mask slots, then a render.
  void rasterizeAllBrushes();
  // How a mask reaches the photo, on the render queue: the engine's setLayerMask unless a
  // test watches the writes.
  using MaskWriter = std::function<void(RenderEngine& engine, Loaded& loaded,
                                        const std::string& key, const ZunCore::MaskRaster& mask)>;
  void setMaskWriter(MaskWriter writer) { maskWriter_ = std::move(writer); }
  // Who finds people and the subject for the masks: the application's own unless a test
  // brings another.
  void setSegmenter(std::shared_ptr<const ZunCore::Segmenter> segmenter) {
    segmenter_ = std::move(segmenter);
  }

  // --- Crop and upright tools (each changed setting is a change of its own) -----------------
  void acceptCrop();
  void cancelCrop();
  // The whole frame, unrotated; crop mode and its backup stay.
  void clearCrop();
  // Between landscape and portrait; nothing while the ratio is free.
  void flipCropAspect();
  // Stores the lock ratio without refitting the crop: the crop overlay turns it as a drag
  // crosses the square, with the crop it draws.
  void lockCropAspect(double aspect);
  // The largest crop inside the frame left valid by the straighten angle and the guides.
  void cropToContent();
  void clearUpright();
  // The loaded photo's oriented size as the engine renders it (the copy taken when it was
  // published or turned); none without a loaded photo or an engine.
  std::optional<std::pair<int64_t, int64_t>> orientedSize() const;

  // --- Object removal ---------------------------------------------------------------------
  // The finished stroke becomes a spot of the settings: its points, taken through the shown
  // window to the camera mosaic on the render queue, thinned to a quarter of the radius apart.
  // A stroke wholly off the photo leaves a status instead; without a photo it is dropped.
  void retouchEnd();
  void retouchUndoLast();  // the newest spot; nothing without spots
  void retouchClear();     // assigns the settings even without spots

  // --- History ----------------------------------------------------------------------------
  void scheduleHistoryCommit();
  void undo();
  void jump(int index);
  bool canRedo() const { return historyIndex_ < int(history_.size()) - 1; }

  // --- Preview cache ----------------------------------------------------------------------
  // Where the preview of these settings lives; none for settings that cannot be encoded.
  static std::optional<std::filesystem::path> previewURL(const std::string& path,
                                                         const ZunCore::Edit& edit,
                                                         const std::string& profile);
  // Null when there is no such preview or it cannot be decoded.
  static QImage loadPreview(const std::string& path, const ZunCore::Edit& edit,
                            const std::string& profile);
  // Writes `image` at `to` after removing the older previews of the photo named `name`.
  static void writePreview(const QImage& image, const std::filesystem::path& to,
                           const std::string& name);

 signals:
  void loadedChanged();
  void editChanged();
  void aiBusyChanged();
  void imageChanged();
  void textureChanged();
  void isPlaceholderChanged();
  void histogramChanged();
  void profilesChanged();
  void looksChanged();
  void lookNameChanged();
  void profileNameChanged();
  void showBeforeChanged();
  void loadingChanged();
  void eyedropperChanged();
  void readoutChanged();
  void cursorReadoutChanged();
  void skinChanged();
  void isolateSkinChanged();
  void skinBusyChanged();
  void lensInfoChanged();
  void curveBorrowedChanged();
  void cropModeChanged();
  void uprightModeChanged();
  void cropAspectChanged();
  void historyChanged();
  void historyIndexChanged();
  void selectedLayerChanged();
  void selectedPartChanged();
  void showMaskChanged();
  void masksBusyChanged();
  void personCountChanged();
  void brushEraseChanged();
  void zoom11Changed();
  void zoomCenterChanged();
  void zoom2Changed();
  void statusChanged();
  void unreadableSettingsChanged();
  void failureChanged();
  void harmonyOnChanged();
  void harmonyChanged();
  void harmonyFitChanged();
  void harmonyMovesChanged();
  void harmonyBusyChanged();
  void harmonyAppliedChanged();
  void hasLensProfileChanged();
  void loadedFactsChanged();
  void retouchModeChanged();
  void retouchRadiusChanged();
  void retouchStrokeChanged();
  void colorPickChanged();
  void selectedRangeChanged();
  void showRangeChanged();
  void clipWarningChanged();
  void normalizeModeChanged();
  void normalizeRefChanged();

 private:
  // The sizes of the published photo, copied when it is published or turned: the GUI
  // thread never asks the Loaded.
  struct PhotoSizes {
    std::pair<int64_t, int64_t> half;  // camera image, as stored
    std::pair<int64_t, int64_t> full;  // the photo's own size, as stored: the active mosaic,
                                       // or the camera image of one laid out from pixels
    int64_t rawOrientation = 1;
    int64_t turns = 0;
    int64_t iso = 100;
    static PhotoSizes of(const Loaded& loaded);
    std::pair<int64_t, int64_t> oriented() const;
    std::pair<int64_t, int64_t> orientedFull() const;
  };
  void setUnreadable(const QString& text);
  // What the background part of an opening hands back.
  struct Opened;
  struct SaveJob;
  struct PreviewResult;

  // Sets a published field; its signal only when the value changed.
  template <class T, class Signal>
  bool assign(T& field, T value, Signal signal) {
    if (field == value) return false;
    field = std::move(value);
    emit(this->*signal)();
    return true;
  }

  // opening:
  void published(const std::shared_ptr<Opened>& opened);
  void openFailed(const std::string& path, const QString& reason);
  void setFailure(const QString& reason);
  // What was shown of the photo left: the reason it failed, the status, its histogram, skin
  // reading, eyedropper result and the colour under the pointer.
  void forgetShownFacts();
  void setLoaded(LoadedPtr loaded);
  void setImage(QImage image);
  void setTexture(TexturePtr texture);
  void setIsPlaceholder(bool on);
  void setHistogram(const ZunCore::Histogram& histogram);
  void setProfiles(std::vector<std::filesystem::path> profiles);
  void setLoading(bool on);
  void setSkin(const ZunCore::Skin::Reading& reading);
  void setLensInfo(const QString& text);
  void setCurveBorrowed(bool on);
  void setAiBusy(bool on);
  void setHistory(std::vector<ZunCore::HistoryEntry> history);
  void setHistoryIndex(int index);
  void setHarmony(const ZunCore::Harmony::Analysis& analysis);
  void setHarmonyFit(const ZunCore::Harmony::Fit& fit);
  void setHarmonyMoves(std::vector<ZunCore::Harmony::Move> moves);
  void setHarmonyBusy(bool on);
  // Queues on the render queue the installation of a profile or look on the loaded photo,
  // unless it is installed already.
  void installProfile(const std::optional<std::filesystem::path>& file);
  void installLook(const std::string& name);

  // settings changes:
  void editDidChange(const ZunCore::Edit& before);
  void startSave(std::shared_ptr<SaveJob> job);
  // Puts a held change of the photo opening in place of its stored settings.
  void showHeld(std::optional<std::pair<ZunCore::Edit, std::string>>& stored);
  static void runSave(const SaveJob& job);
  void reloaded(const std::string& path, LoadedPtr fresh, int spots, double seconds);
  // harmony:
  void runHarmony();
  void harmonyDone(uint64_t run, const std::string& path,
                   const ZunCore::Harmony::Analysis& analysis, const ZunCore::Edit& stripped);
  // The skin reading's hue when it covers more than 0.002 of the photo and is a number.
  std::optional<double> harmonySkinHue() const;

  // rendering:
  void previewDone(const std::string& path, const std::shared_ptr<PreviewResult>& result);
  void fullDone(const std::string& path, int generation, TexturePtr texture, bool stopped);

  // picking:
  struct PhotoBalance {
    ZunCore::DCPProfile profile;
    float asShotTint = 0;
    ZunCore::Vec3 multipliers;  // of the current settings
  };
  PhotoBalance photoBalance() const;
  // Whether the texture shown carries a view painted over the photo: the red mask, the skin
  // alone or the colour range alone.
  bool shownWithOverlay() const;
  // The colour pick's click on a colour, read from the picture as developed.
  void pickColour(const std::array<int, 3>& rgb);
  enum class Pick { colour, normalize, white };
  // Ends the other picks and the tools that would take the click on the photo.
  void armPick(Pick keep);
  void syncRange();
  struct SkinSearch {
    bool noSkin = false;
    std::optional<SkinPoint> result;  // none: the first measurement failed
  };
  void skinSearchDone(const std::string& path, const SkinSearch& outcome);
  // layers:
  // The engine paints the selected layer's mask while it is shown, else none.
  void syncShowMaskIndex();
  // What the layer tools keep of the photo left: a stroke in progress, mask tasks.
  void dropLayerWork();
  std::shared_ptr<const ZunCore::Segmenter> segmenter();
  void masksDone(uint64_t generation, double seconds, const std::vector<std::string>& keys,
                 int64_t persons);
  // Queues a mask write; a live stroke's writes not yet made give way to the newest.
  void writeLiveMask(const std::string& key, ZunCore::MaskRaster raster);
  std::optional<ZunCore::Layer> activeBrush() const;
  // crop and upright:
  void cropModeDidChange(bool old);
  void uprightModeDidChange();
  // Refits the crop to the ratio a (width ÷ height in pixels) about its centre.
  void fitCropTo(double a);
  void setEditField(double ZunCore::Edit::*field, double value);
  // object removal:
  void retouchModeDidChange();
  void retouchMapped(const std::string& path, std::vector<std::vector<double>> points,
                     double radius);

  // history:
  void commitHistory();
  void loadHistory(const std::optional<std::pair<ZunCore::Edit, std::string>>& saved);

  // preview cache:
  void storePreview(const LoadedPtr& leaving);

  // --- State, in the order of the design's table ---
  LoadedPtr loaded_;
  ZunCore::Edit edit_;
  bool aiBusy_ = false;
  std::shared_ptr<ZunCore::RawImage> rawOriginal_;
  std::unique_ptr<DevelopClock::Ticket> aiWork_;
  QImage image_;
  TexturePtr texture_;
  bool useMetal_ = true;
  SavedCallback onSaved_;
  std::shared_ptr<const BusyCallback> renderBusy_;
  // Holds the busy state for one render job.
  struct RenderBusy {
    explicit RenderBusy(std::shared_ptr<const BusyCallback> callback)
        : callback_(std::move(callback)) {
      if (callback_ && *callback_) (*callback_)(true);
    }
    ~RenderBusy() {
      if (callback_ && *callback_) (*callback_)(false);
    }
    RenderBusy(const RenderBusy&) = delete;
    RenderBusy& operator=(const RenderBusy&) = delete;
    std::shared_ptr<const BusyCallback> callback_;
  };
  bool isPlaceholder_ = true;
  ZunCore::Histogram histogram_;
  std::vector<std::filesystem::path> profiles_;
  std::vector<std::filesystem::path> looks_;
  std::string lookName_;
  std::string profileName_;
  bool showBefore_ = false;
  LoadedPtr beforeLoaded_;
  bool loading_ = false;
  bool eyedropper_ = false;
  QString readout_;
  QString cursorReadout_;
  ZunCore::Skin::Reading skin_;
  bool isolateSkin_ = false;
  bool skinBusy_ = false;
  QString lensInfo_;
  bool hasLensProfile_ = false;
  std::optional<LoadedFacts> loadedFacts_;
  bool curveBorrowed_ = false;
  std::string modelName_;
  bool cropMode_ = false;
  std::optional<std::array<double, 5>> cropBackup_;
  bool uprightMode_ = false;
  double cropAspect_ = 0;
  std::vector<ZunCore::HistoryEntry> history_;
  int historyIndex_ = 0;
  std::unique_ptr<DevelopClock::Ticket> historyWork_;
  bool restoringHistory_ = false;
  std::optional<ZunCore::UUID> selectedLayer_;
  std::optional<ZunCore::UUID> selectedPart_;
  bool showMask_ = false;
  bool masksBusy_ = false;
  int64_t personCount_ = 0;
  std::optional<ZunCore::Bitmap> previewCG_;
  bool brushErase_ = false;
  bool isPainting_ = false;
  // The brush mask being painted: its stored strokes and the live stroke so far.
  std::optional<std::vector<float>> brushBase_;
  std::shared_ptr<ZunCore::BrushMask::Painter> brushPainter_;
  std::pair<int, int> brushSize_{0, 0};
  std::optional<ZunCore::Stroke> liveStroke_;
  MaskWriter maskWriter_;
  std::shared_ptr<const ZunCore::Segmenter> segmenter_;
  // Mask tasks belong to the photo open when they started: its generation, and how many run.
  uint64_t masksGeneration_ = 0;
  // The same, for the tasks: one that has not started yet for a photo left skips its work.
  std::shared_ptr<std::atomic<uint64_t>> masksEpoch_ = std::make_shared<std::atomic<uint64_t>>(0);
  int maskTasks_ = 0;
  struct LiveMask;
  std::shared_ptr<LiveMask> liveMask_;
  bool zoom11_ = false;
  std::optional<QPointF> zoomCenter_;
  TexturePtr fullTexture_;
  int fullGen_ = -1;
  int renderGen_ = 0;
  std::unique_ptr<DevelopClock::Ticket> fullWork_;
  bool fullRendering_ = false;
  std::optional<QPointF> liveCenter_;
  bool secondScreenActive_ = false;
  QList<QPointer<QWidget>> canvases_;
  bool zoom2_ = false;
  QPointF center2_{0.5, 0.5};
  std::unique_ptr<DevelopClock::Ticket> scrollCommit_;
  QString status_;
  QString unreadable_;
  QString failure_;
  QSizeF canvasSize_{1200, 800};
  std::string path_;
  bool keepCaches_ = true;
  std::function<bool(const std::string& photo)> cacheCheck_;
  // Whether something may be written beside `photo`, asked by the worker as it writes:
  // open()'s word and the check's. The check may wait on the archive, so the GUI thread only
  // hands it over.
  std::function<bool()> cacheGate(const std::string& photo) const {
    return [keep = keepCaches_, check = cacheCheck_, photo] {
      return keep && (!check || check(photo));
    };
  }
  std::shared_ptr<ZunCore::Catalog> catalog_;
  RenderEngine* engine_ = nullptr;
  bool rendering_ = false;
  bool pendingRender_ = false;
  bool suppress_ = false;
  int batching_ = 0;             // OneRender scopes alive
  bool batchedRender_ = false;   // a render asked inside them
  bool batchedViewOnly_ = true;  // and whether every ask was view-only
  std::unique_ptr<DevelopClock::Ticket> saveWork_;
  bool harmonyOn_ = false;
  ZunCore::Harmony::Analysis harmony_;
  ZunCore::Harmony::Fit harmonyFit_;
  std::vector<ZunCore::Harmony::Move> harmonyMoves_;
  bool harmonyBusy_ = false;
  std::unique_ptr<DevelopClock::Ticket> harmonyWork_;
  std::optional<ZunCore::Edit> harmonyBase_;
  // Each started analysis takes the next number; only the newest one's result is taken, so
  // an older one finishing late cannot publish the colours of settings left behind.
  uint64_t harmonyRun_ = 0;
  HarmonyAnalyzer harmonyAnalyzer_;
  bool retouchMode_ = false;
  double retouchRadius_ = 0.008;
  std::vector<QPointF> retouchStroke_;
  std::optional<Window> lastWindow_;
  // How the texture shown was rendered: a pick renders it again without the view overlays.
  ViewPlan shownPlan_;
  int colorPick_ = 0;
  std::optional<ZunCore::UUID> selectedRange_;
  bool showRange_ = false;
  bool clipWarning_ = false;
  int normalizeMode_ = 0;
  std::optional<std::array<float, 3>> normalizeRef_;

  // --- Machinery ---
  std::shared_ptr<DevelopClock> clock_;
  Decoder decoder_;
  // The photo open, as the session lists it (name, metadata, lens).
  ZunCore::CatalogImage photo_;
  std::optional<PhotoSizes> sizes_;
  // What the render queue has been asked to install on the loaded photo: the profile's file
  // ("" for the generic profile) and the look's name.
  std::optional<std::string> installedProfile_;
  std::optional<std::string> installedLook_;
  // The save waiting for its delay, run at once by a flush.
  std::shared_ptr<SaveJob> pendingSave_;
  // Saves due while they were held (see holdSaves), the last of each photo, in their order:
  // run by saveHeld, moved by moveHeld or handed over by takeHeld.
  std::vector<std::shared_ptr<SaveJob>> heldSaves_;
  bool holding_ = false;
  QString holdNote_;
  // The stored settings of the photo open as the catalog holds them (what a change of it is
  // made on): read when it opens, and each save sent since.
  std::optional<std::pair<ZunCore::Edit, std::string>> savedBase_;
  // Raised for the opening in progress when another photo is opened.
  std::shared_ptr<std::atomic<bool>> openCancel_;
  // Raised for the full-size render in progress when a preview asks for the queue.
  std::shared_ptr<std::atomic<bool>> fullCancel_;
  // Raised for the mosaic preparation in progress when newer settings or another photo
  // supersede it; it stops before its next spot.
  std::shared_ptr<std::atomic<bool>> prepCancel_;
  // Last, so they go first: their jobs finish while the state above still exists.
  QThreadPool tasks_;     // detached work: re-preparation of the RAW, the before view
  QThreadPool openLane_;  // decoding and loading, one photo at a time
  ZunCore::SerialQueue saveQueue_{"zunvera.save"};
  ZunCore::SerialQueue renderQueue_{"zunvera.render"};
};
