// The develop model's state and life cycle, opening a photo, and its camera profile and look.
#include "develop/DevelopModel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "develop/DevelopText.h"
#include "edit/DCPProfile.h"
#include "edit/LookProfile.h"
#include "masks/Masks.h"
#include "masks/Skin.h"
#include "raw/ImageDecode.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "render/EditedRender.h"
#include "retouch/RawPrep.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/Log.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// LibRaw's codes for a file it has no decoder for (unsupported file, unsupported thumbnail,
// not implemented) and for running out of memory.
constexpr int kLibRawUnsupported[] = {-2, -6, -8};
constexpr int kLibRawNoMemory = -100007;

// The longer side of the neutral picture the mask tools read.
constexpr int kSkinMaskSide = 768;

// What the photographer reads after "No pude decodificar: ", and the log too. LibRaw's own
// words are English and technical.
std::string decodeReason(const std::exception& error, bool rendered) {
  if (const auto* decode = dynamic_cast<const RawDecodeError*>(&error)) {
    if (decode->kind() == RawDecodeError::Kind::noColour ||
        decode->kind() == RawDecodeError::Kind::noRange) {
      return decode->words();
    }
    if (decode->kind() == RawDecodeError::Kind::noRaw) {
      // A rendered file that does not decode is damaged; a camera file without a mosaic is
      // one LibRaw does not know.
      return rendered ? "archivo incompleto o ilegible" : "formato no compatible";
    }
    if (std::find(std::begin(kLibRawUnsupported), std::end(kLibRawUnsupported), decode->code()) !=
        std::end(kLibRawUnsupported)) {
      return "formato no compatible";
    }
    if (decode->code() == kLibRawNoMemory) return "no hay memoria suficiente";
    return "archivo incompleto o ilegible";
  }
  if (dynamic_cast<const RenderEngine::RenderError*>(&error) ||
      dynamic_cast<const std::bad_alloc*>(&error)) {
    return "no hay memoria suficiente";
  }
  return ErrorText::describe(error);
}

// The placeholder cut to a stored crop, as the photo will show once developed: only for a
// plain crop (no straightening, no upright) of at least 16 × 16 pixels, rounded outward to
// whole pixels; otherwise the whole placeholder.
QImage croppedPlaceholder(const QImage& placeholder, const Edit& stored) {
  const bool cropped =
      stored.cropX != 0 || stored.cropY != 0 || stored.cropW != 1 || stored.cropH != 1;
  if (!cropped || stored.rotation != 0 || stored.hasUpright()) return placeholder;
  const double W = placeholder.width(), H = placeholder.height();
  // A hair of tolerance, so a product that should be whole does not grow a pixel.
  const double x0 = std::floor(stored.cropX * W + 1e-9);
  const double y0 = std::floor(stored.cropY * H + 1e-9);
  const double x1 = std::ceil((stored.cropX + stored.cropW) * W - 1e-9);
  const double y1 = std::ceil((stored.cropY + stored.cropH) * H - 1e-9);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
      x1 - x0 < 16 || y1 - y0 < 16) {
    return placeholder;
  }
  const QRect rect = QRect(int(std::clamp(x0, -1e9, 1e9)), int(std::clamp(y0, -1e9, 1e9)),
                           int(std::clamp(x1 - x0, 0.0, 2e9)), int(std::clamp(y1 - y0, 0.0, 2e9)))
                         .intersected(placeholder.rect());
  if (rect.isEmpty()) return placeholder;
  return placeholder.copy(rect);
}

// "EF50mm f/1.8 STM · 50 mm f/1,8 · distorsión viñeta ": the lens's own name as its maker
// writes it, the aperture of the profile with the decimal comma.
QString lensText(const EditedRender::Lens& lens) {
  const LCPProfile::Sub& s = lens.sub;
  std::string text = lens.prettyName + " · " + fixedText(s.focal, 0) + " mm f/" +
                     ZunCore::Fmt::decimal(s.fNumber(), 1) + " · ";
  if (s.hasDistortion) text += "distorsión ";
  if (s.hasVignette) text += "viñeta ";
  if (s.hasCA) text += "aberración";
  return QString::fromStdString(text);
}

}  // namespace

struct DevelopModel::Opened {
  std::string path;
  std::shared_ptr<RawImage> raw;  // as decoded, before any preparation
  LoadedPtr loaded;
  PhotoSizes sizes;
  std::optional<Bitmap> preview;
  QString lensInfo;
  bool hasLens = false;
  std::optional<LoadedFacts> facts;
  bool curveBorrowed = false;
  std::string profile;  // the file installed, "" for the generic profile
  std::string look;     // the look installed, "" for none
};

// --- Life cycle ---

DevelopModel::DevelopModel(RenderEngine* engine, QObject* parent)
    : DevelopModel(engine, nullptr, parent) {}

DevelopModel::DevelopModel(RenderEngine* engine, std::shared_ptr<DevelopClock> clock,
                           QObject* parent)
    : QObject(parent),
      looks_(LookProfile::installed()),
      engine_(engine),
      clock_(clock ? std::move(clock) : std::make_shared<QtDevelopClock>()),
      decoder_([](const fs::path& file) { return RawDecoder::decode(file); }) {
  // One photo decoded at a time: an opening given up stops at its next step, and the next
  // one waits for that instead of decoding beside it, so quick steps through a shoot keep
  // at most two photos in memory.
  openLane_.setMaxThreadCount(1);
  tasks_.setMaxThreadCount(2);
}

DevelopModel::~DevelopModel() {
  if (openCancel_) *openCancel_ = true;
  if (fullCancel_) *fullCancel_ = true;
  if (prepCancel_) *prepCancel_ = true;
  // A pending save needs nothing of the model: it still reaches the catalog.
  if (pendingSave_) {
    auto job = std::move(pendingSave_);
    saveWork_.reset();
    saveQueue_.async([job] { runSave(*job); });
  }
}

// --- Plain published state ---

void DevelopModel::setLoaded(LoadedPtr loaded) {
  if (loaded_ == loaded) return;
  loaded_ = std::move(loaded);
  emit loadedChanged();
}

void DevelopModel::setImage(QImage image) {
  // No comparison: two pictures are told apart only pixel by pixel.
  image_ = std::move(image);
  emit imageChanged();
}

void DevelopModel::setTexture(TexturePtr texture) {
  assign(texture_, std::move(texture), &DevelopModel::textureChanged);
}

void DevelopModel::setIsPlaceholder(bool on) {
  assign(isPlaceholder_, on, &DevelopModel::isPlaceholderChanged);
}

void DevelopModel::setHistogram(const Histogram& histogram) {
  histogram_ = histogram;
  emit histogramChanged();
}

void DevelopModel::setProfiles(std::vector<fs::path> profiles) {
  assign(profiles_, std::move(profiles), &DevelopModel::profilesChanged);
}

void DevelopModel::setLoading(bool on) {
  assign(loading_, on, &DevelopModel::loadingChanged);
}

void DevelopModel::setReadout(const QString& text) {
  assign(readout_, text, &DevelopModel::readoutChanged);
}

void DevelopModel::setCursorReadout(const QString& text) {
  assign(cursorReadout_, text, &DevelopModel::cursorReadoutChanged);
}

void DevelopModel::setSkin(const Skin::Reading& reading) {
  assign(skin_, reading, &DevelopModel::skinChanged);
}

std::optional<size_t> DevelopModel::selectedLayerIndex() const {
  if (!selectedLayer_) return std::nullopt;
  for (size_t i = 0; i < edit_.layers.size(); ++i) {
    if (edit_.layers[i].id == *selectedLayer_) return i;
  }
  return std::nullopt;
}

std::optional<Layer> DevelopModel::activeMask() const {
  const auto index = selectedLayerIndex();
  if (!index) return std::nullopt;
  const Layer& layer = edit_.layers[*index];
  if (selectedPart_) {
    for (const Layer& part : layer.parts) {
      if (part.id == *selectedPart_) return part;
    }
  }
  return layer;
}

DevelopModel::LoadedFacts DevelopModel::factsOf(const Loaded& loaded) {
  std::lock_guard lock(loaded.mutex());
  LoadedFacts f;
  f.profile = loaded.profile ? *loaded.profile : DCPProfile::fromLibRaw(loaded.raw->camXYZ);
  f.asShotKelvin = loaded.asShotKelvin;
  f.asShotTint = loaded.asShotTint;
  f.lensName = loaded.lensName;
  f.iso = loaded.iso;
  return f;
}

void DevelopModel::setLoadedFacts(std::optional<LoadedFacts> facts) {
  loadedFacts_ = std::move(facts);
  emit loadedFactsChanged();
}

void DevelopModel::setLensInfo(const QString& text) {
  assign(lensInfo_, text, &DevelopModel::lensInfoChanged);
}

void DevelopModel::setCurveBorrowed(bool on) {
  assign(curveBorrowed_, on, &DevelopModel::curveBorrowedChanged);
}

void DevelopModel::setAiBusy(bool on) {
  assign(aiBusy_, on, &DevelopModel::aiBusyChanged);
}

void DevelopModel::setHistory(std::vector<HistoryEntry> history) {
  assign(history_, std::move(history), &DevelopModel::historyChanged);
}

void DevelopModel::setHistoryIndex(int index) {
  assign(historyIndex_, index, &DevelopModel::historyIndexChanged);
}

void DevelopModel::setBrushErase(bool on) {
  assign(brushErase_, on, &DevelopModel::brushEraseChanged);
}

void DevelopModel::setStatus(const QString& text) {
  assign(status_, text, &DevelopModel::statusChanged);
}

QString DevelopModel::unreadableStatus() const {
  if (unreadable_.isEmpty()) return {};
  return unreadable_ + " · los cambios no se guardan; Restablecer los reemplaza";
}

void DevelopModel::setUnreadable(const QString& text) {
  // Its words leave with it: they would speak of another photo, or of settings replaced.
  if (text.isEmpty() && status_ == unreadableStatus()) setStatus({});
  assign(unreadable_, text, &DevelopModel::unreadableSettingsChanged);
  if (!text.isEmpty()) setStatus(unreadableStatus());
}

void DevelopModel::setRetouchRadius(double radius) {
  assign(retouchRadius_, radius, &DevelopModel::retouchRadiusChanged);
}

void DevelopModel::setRetouchStroke(std::vector<QPointF> stroke) {
  assign(retouchStroke_, std::move(stroke), &DevelopModel::retouchStrokeChanged);
}

void DevelopModel::setNormalizeRef(const std::optional<std::array<float, 3>>& colour) {
  assign(normalizeRef_, colour, &DevelopModel::normalizeRefChanged);
}

// --- Sizes ---

DevelopModel::PhotoSizes DevelopModel::PhotoSizes::of(const Loaded& loaded) {
  PhotoSizes s;
  s.half = {loaded.width(), loaded.height()};
  // A mosaic laid out from pixels repeats each pixel of the photo over a 2 × 2 block: its
  // camera image is the photo at its own size, as the export takes it.
  s.full = loaded.raw->fromPixels ? s.half : std::pair{loaded.raw->width, loaded.raw->height};
  s.rawOrientation = loaded.raw->orientation();
  s.turns = loaded.turns;
  s.iso = loaded.iso;
  return s;
}

std::pair<int64_t, int64_t> DevelopModel::PhotoSizes::oriented() const {
  const int64_t o = Edit::orientation(rawOrientation, turns);
  return o == 6 || o == 8 ? std::pair{half.second, half.first} : half;
}

std::pair<int64_t, int64_t> DevelopModel::PhotoSizes::orientedFull() const {
  const int64_t o = Edit::orientation(rawOrientation, turns);
  return o == 6 || o == 8 ? std::pair{full.second, full.first} : full;
}

// --- Opening ---

void DevelopModel::open(const CatalogImage& image, std::shared_ptr<Catalog> catalog,
                        const QImage& placeholder, bool placeholderDeveloped, bool keepCaches) {
  if (image.path == path_ && loaded_) return;

  // The last changes to the photo left become its history step now rather than being
  // dropped with the delay: its save goes through all the same.
  if (historyWork_) {
    historyWork_.reset();
    commitHistory();
  }

  // 2. The photo left: its full-size images go, its last view goes to the preview cache.
  if (loaded_) {
    if (engine_) {
      renderQueue_.async(
          [engine = engine_, old = loaded_] { engine->releaseFullResolution(*old); });
    }
    storePreview(loaded_);
  }
  // The opening still running stops at its next step; a full-size render of the photo left
  // stops at its next row.
  if (openCancel_) *openCancel_ = true;
  if (fullCancel_) *fullCancel_ = true;
  if (prepCancel_) *prepCancel_ = true;
  setAiBusy(false);

  // 3. The view state of the photo left.
  forgetShownFacts();
  setLoaded(nullptr);
  assign(hasLensProfile_, false, &DevelopModel::hasLensProfileChanged);
  setLoadedFacts(std::nullopt);
  pendingRender_ = false;
  setZoom11(false);
  setZoomCenter(std::nullopt);
  setSelectedLayer(std::nullopt);
  setShowMask(false);
  dropLayerWork();
  previewCG_.reset();
  setUprightMode(false);
  setCropMode(false);
  liveCenter_.reset();
  fullWork_.reset();
  fullTexture_ = nullptr;
  fullGen_ = -1;
  setZoom2(false);
  beforeLoaded_ = nullptr;
  // An analysis of the photo left is dropped when it ends, so it would never clear the
  // busy flag itself.
  harmonyWork_.reset();
  ++harmonyRun_;
  setHarmonyBusy(false);
  harmonyBase_.reset();
  setHarmony({});
  setHarmonyFit({});
  setHarmonyMoves({});
  // The decoded mosaic of the photo left goes now rather than when this one is published:
  // it is the largest thing the model holds.
  rawOriginal_.reset();
  sizes_.reset();
  installedProfile_.reset();
  installedLook_.reset();

  // 4.–5.
  path_ = image.path;
  keepCaches_ = keepCaches;
  catalog_ = std::move(catalog);
  photo_ = image;
  modelName_ = EditedRender::profileModel(image.meta.model);
  std::optional<std::pair<Edit, std::string>> stored;
  QString unreadable;
  try {
    if (catalog_) stored = catalog_->edit(path_);
  } catch (const UnreadableSettings& e) {
    // Shown at default settings, and kept from being saved over: see scheduleSave().
    unreadable = QString::fromStdString(e.what());
  }
  setUnreadable(unreadable);
  savedBase_ = stored;
  showHeld(stored);

  // 6. What to show until the first render.
  QImage shown = placeholder;
  if (!placeholderDeveloped && !placeholder.isNull() && stored) {
    shown = croppedPlaceholder(placeholder, stored->first);
  }
  setImage(shown);
  setTexture(nullptr);
  setIsPlaceholder(true);
  setLoading(true);

  // 7.–14. The stored state, with the change handlers quiet.
  suppress_ = true;
  setEdit(stored ? stored->first : Edit());
  setProfiles(DCPProfile::installed(modelName_));
  setProfileName(stored ? stored->second : defaultProfile(profiles_));
  setLookName(edit_.look);
  const QImage cached = loadPreview(path_, edit_, profileName_);
  if (!cached.isNull()) {
    setImage(cached);
    if (std::getenv("ZUN_DEBUG")) {
      std::fputs(("[vista guardada] " + image.name + "\n").c_str(), stderr);
    }
  }
  historyWork_.reset();
  loadHistory(stored);
  suppress_ = false;

  if (!engine_) {
    setLoading(false);
    setFailure("no hay motor de revelado");
    setStatus("No pude revelar: no hay motor de revelado");
    return;
  }

  // 15.–16. The background part.
  const std::optional<fs::path> profileFile = EditedRender::profileIn(profiles_, profileName_);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  openCancel_ = cancel;
  QPointer<DevelopModel> weak(this);
  // The guard is asked by the worker as it keeps each filled spot, never here.
  const std::function<bool()> gate = cacheGate(image.path);
  openLane_.start([weak, cancel, engine = engine_, decoder = decoder_, photo = image,
                   prepFile = keepCaches_ ? fs::path(image.path) : fs::path(), mayWrite = gate,
                   stored = stored ? std::optional<Edit>(stored->first) : std::nullopt, profileFile,
                   model = modelName_, lookName = lookName_, looks = looks_,
                   segmenter = segmenter()] {
    if (*cancel) return;
    const std::string path = photo.path;
    const auto fail = [&](const std::exception& error) {
      if (*cancel) return;
      const std::string why = decodeReason(error, RawFile::isRendered(photo.path));
      Log::append("No pude decodificar " + photo.name + ": " + why);
      const QString reason = QString::fromStdString(why);
      QMetaObject::invokeMethod(
          qApp,
          [weak, path, reason] {
            if (weak) weak->openFailed(path, reason);
          },
          Qt::QueuedConnection);
    };
    auto opened = std::make_shared<Opened>();
    opened->path = path;
    try {
      opened->raw = decoder(photo.path);
      if (!opened->raw) throw RawDecodeError::noRaw();
    } catch (const std::exception& error) {
      fail(error);
      return;
    }
    if (*cancel) return;
    const int64_t iso = photo.meta.iso.value_or(100);
    // Only stored settings can ask for neural denoise or erased spots.
    const std::shared_ptr<RawImage> prepared =
        stored ? ZunCore::RawPrep::prepare(
                     opened->raw, *stored, iso, prepFile, [cancel] { return cancel->load(); },
                     nullptr, mayWrite)
               : opened->raw;
    if (*cancel) return;
    try {
      opened->loaded = engine->load(prepared);
    } catch (const std::exception& error) {
      fail(error);
      return;
    }
    Loaded& loaded = *opened->loaded;
    loaded.lensName = photo.lens;
    loaded.iso = iso;
    loaded.turns = stored ? stored->quarterTurns : 0;
    opened->lensInfo = QString::fromStdString("Sin perfil LCP para " + photo.lens);
    if (auto lens = EditedRender::lensFor(photo.lens, photo.meta)) {
      loaded.lens = lens->sub;
      opened->lensInfo = lensText(*lens);
      opened->hasLens = true;
    }
    if (*cancel) return;
    opened->curveBorrowed = EditedRender::installProfile(*engine, loaded, profileFile, model);
    opened->facts = factsOf(loaded);
    opened->profile = profileFile ? profileFile->string() : std::string();
    if (auto look = EditedRender::lookNamed(looks, lookName)) {
      engine->setLook(loaded, std::move(*look));
      opened->look = lookName;
    }
    if (*cancel) return;
    opened->preview = Masks::preview(*engine, loaded);
    if (!opened->preview) {
      // The camera's own picture stands in for the render; a rendered file is its own.
      const auto& at = photo.meta.preview ? photo.meta.preview : photo.meta.full;
      if (at) {
        try {
          if (RawFile::isRendered(photo.path)) {
            opened->preview =
                ImageDecode::file(photo.path, int(Masks::kPreviewSide), photo.meta.orientation);
          } else {
            const std::vector<uint8_t> jpeg = RawFile::jpegData(photo.path, *at);
            opened->preview =
                ImageDecode::cgImage(jpeg, int(Masks::kPreviewSide), photo.meta.orientation);
          }
        } catch (const std::exception&) {
          // No preview: no skin mask, and the layer masks go without one.
        }
      }
    }
    if (*cancel) return;
    if (opened->preview) {
      if (auto skin = Skin::mask(*opened->preview, kSkinMaskSide, *segmenter)) {
        engine->setSkinMask(loaded, std::move(*skin));
      }
    }
    const Edit edit = stored.value_or(Edit());
    if (!edit.layers.empty()) {
      Masks::prepare(*engine, loaded, edit, opened->preview, *segmenter, cancel.get());
    }
    if (*cancel) return;
    opened->sizes = PhotoSizes::of(loaded);
    QMetaObject::invokeMethod(
        qApp,
        [weak, opened] {
          if (weak) weak->published(opened);
        },
        Qt::QueuedConnection);
  });
}

void DevelopModel::published(const std::shared_ptr<Opened>& opened) {
  if (opened->path != path_) return;
  previewCG_ = std::move(opened->preview);
  rawOriginal_ = opened->raw;
  sizes_ = opened->sizes;
  installedProfile_ = opened->profile;
  installedLook_ = opened->look;
  setLoaded(opened->loaded);
  setLensInfo(opened->lensInfo);
  assign(hasLensProfile_, opened->hasLens, &DevelopModel::hasLensProfileChanged);
  setLoadedFacts(opened->facts);
  setLoading(false);
  setCurveBorrowed(opened->curveBorrowed);
  // What changed while the photo was loading: the profile or look chosen, a turn.
  applyProfile();
  applyLook();
  syncTurns();
  syncShowMaskIndex();
  scheduleRender(false);
  if (harmonyOn_) analyzeHarmony(true);
}

void DevelopModel::openFailed(const std::string& path, const QString& reason) {
  if (path != path_) return;
  setLoading(false);
  setFailure(reason);
  setStatus("No pude decodificar: " + reason);
}

void DevelopModel::setFailure(const QString& reason) {
  assign(failure_, reason, &DevelopModel::failureChanged);
}

void DevelopModel::forgetShownFacts() {
  setFailure({});
  // A tool still on through the change of photo keeps asking for its click, else what the
  // saves are held for; any other line was about the photo left.
  const QString instruction = toolInstruction();
  setStatus(instruction.isEmpty() ? holdNote_ : instruction);
  setHistogram({});
  setSkin({});
  setReadout({});
  setCursorReadout({});
}

void DevelopModel::forgetPhoto() {
  saveWork_.reset();
  pendingSave_.reset();
  historyWork_.reset();
  aiWork_.reset();
  fullWork_.reset();
  if (openCancel_) *openCancel_ = true;
  if (fullCancel_) *fullCancel_ = true;
  if (prepCancel_) *prepCancel_ = true;
  setAiBusy(false);
  setLoaded(nullptr);
  assign(hasLensProfile_, false, &DevelopModel::hasLensProfileChanged);
  setLoadedFacts(std::nullopt);
  rawOriginal_.reset();
  beforeLoaded_ = nullptr;
  sizes_.reset();
  fullTexture_ = nullptr;
  fullGen_ = -1;
  path_.clear();
  setLoading(false);
}

void DevelopModel::reset() {
  setUnreadable({});
  Edit fresh;
  fresh.quarterTurns = edit_.quarterTurns;
  setEdit(fresh);
}

// --- Profiles and looks ---

std::string DevelopModel::defaultProfile(const std::vector<fs::path>& profiles) {
  // No file is named "": the "Camera Standard" rule decides, then the first.
  const auto file = EditedRender::profileIn(profiles, "");
  return file ? file->filename().string() : std::string();
}

void DevelopModel::setProfileName(const std::string& name) {
  assign(profileName_, name, &DevelopModel::profileNameChanged);
  applyProfile();
  scheduleRender(false);
  scheduleSave();
  scheduleHistoryCommit();
}

void DevelopModel::setLookName(const std::string& name) {
  assign(lookName_, name, &DevelopModel::lookNameChanged);
  applyLook();
  scheduleRender(false);
  scheduleSaveLook();
}

void DevelopModel::applyProfile() {
  if (!loaded_ || !engine_) return;
  // The same choice as every other picture of the photo (thumbnails, copies, exports): the
  // file named, else the camera's standard one, else the generic profile.
  installProfile(EditedRender::profileIn(profiles_, profileName_));
}

void DevelopModel::applyLook() {
  if (!loaded_ || !engine_) return;
  installLook(lookName_);
}

void DevelopModel::installProfile(const std::optional<fs::path>& file) {
  const std::string key = file ? file->string() : std::string();
  if (installedProfile_ == key) return;
  installedProfile_ = key;
  QPointer<DevelopModel> weak(this);
  renderQueue_.async(
      [weak, engine = engine_, loaded = loaded_, file, model = modelName_, path = path_] {
        const bool borrowed = EditedRender::installProfile(*engine, *loaded, file, model);
        LoadedFacts facts = factsOf(*loaded);
        QMetaObject::invokeMethod(
            qApp,
            [weak, loaded, borrowed, facts = std::move(facts)] {
              if (!weak || weak->loaded_ != loaded) return;
              weak->setCurveBorrowed(borrowed);
              weak->setLoadedFacts(facts);
            },
            Qt::QueuedConnection);
      });
}

void DevelopModel::installLook(const std::string& name) {
  if (installedLook_ == name) return;
  installedLook_ = name;
  renderQueue_.async([engine = engine_, loaded = loaded_, looks = looks_, name] {
    // A name not installed, or a file that cannot be read, develops without a look.
    engine->setLook(*loaded, EditedRender::lookNamed(looks, name));
  });
}

void DevelopModel::scheduleSaveLook() {
  if (suppress_) return;
  Edit changed = edit_;
  changed.look = lookName_;
  setEdit(changed);
}
