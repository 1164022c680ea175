#include "model/AppModel.h"
#include "export/ExportRecipes.h"
#include "model/TourPlan.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>

#include "archive/ArchiveModel.h"
#include "archive/WriteGuard.h"
#include "develop/DevelopModel.h"
#include "model/DiskFoldersModel.h"
#include "platform/VolumeMonitor.h"
#include "render/RenderEngine.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/SerialQueue.h"
#include "views/culling/AFMapper.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// Assigns a published field and tells the views; an unchanged value says nothing.
template <typename T, typename Signal>
void publish(AppModel* model, T& field, T value, Signal signal) {
  if (field == value) return;
  field = std::move(value);
  emit(model->*signal)();
}

// The value of an option that takes one: the argument right after its first occurrence,
// when that is not the last argument.
std::optional<QString> optionValue(const QStringList& args, const QString& option) {
  const auto at = args.indexOf(option);
  if (at < 0 || at + 1 >= args.size()) return std::nullopt;
  return args[at + 1];
}

}  // namespace

std::optional<QString> TourPlan::firstDir() const {
  for (const auto* dir : {&shots, &archiveShots, &archiveJobShots, &folderShots}) {
    if (*dir) return *dir;
  }
  return std::nullopt;
}

TourPlan TourPlan::of(const QStringList& args) {
  TourPlan plan;
  plan.shots = optionValue(args, "--shots");
  plan.welcome = plan.shots && args.contains("--welcome");
  plan.metal = plan.shots && args.contains("--metal");
  plan.archiveShots = optionValue(args, "--archivo-shots");
  plan.archiveJobShots = optionValue(args, "--archivar-shots");
  plan.folderShots = optionValue(args, "--carpetas-shots");
  plan.memTest = args.contains("--archivo-memtest");
  // Every tour directory stays out of the folder choice: opened as a session, one would get a
  // catalog written into it while its tour fills it.
  std::set<QString> excluded;
  for (const auto* dir :
       {&plan.shots, &plan.archiveShots, &plan.archiveJobShots, &plan.folderShots}) {
    if (*dir) excluded.insert(**dir);
  }
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (!args[i].startsWith("--") && !excluded.count(args[i])) {
      plan.folder = args[i];
      break;
    }
  }
  return plan;
}

namespace {

// The memory test's defaults when no tour directory is given: a temporary folder that goes
// with the model, after the defaults file was written for the last time.
class TourTempHome : public QObject {
 public:
  explicit TourTempHome(QObject* parent) : QObject(parent) {}
  QTemporaryDir dir;
};

}  // namespace

AppModel::AppModel(const QStringList& arguments, Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {
  const TourPlan plan = TourPlan::of(arguments);
  // A tour rewrites defaults of its own ("showFilterBar", "lastFolder", ...) and drives the
  // archive: it gets a defaults file, an archive and disks of its own before anything is read,
  // and the user's are neither read nor written.
  std::optional<fs::path> tourArchive;
  if (plan.touring()) {
    fs::path home;
    if (const auto dir = plan.firstDir()) {
      home = fs::absolute(fs::path(dir->toStdString()));
    } else {
      home = fs::path((new TourTempHome(this))->dir.path().toStdString());
    }
    std::error_code ignored;
    fs::create_directories(home, ignored);
    settings_ = std::make_unique<QSettings>(
        QString::fromStdString((home / "Zunvera.conf").string()), QSettings::IniFormat);
    if (const char* own = std::getenv("ZUN_ARCHIVO"); own && *own) {
      tourArchive = fs::path(own);
    } else {
      tourArchive = home / "archivo.sqlite";
    }
  }
  VolumeMonitor::setTestDisksOnly(plan.touring());
  // The background passes are the model's own: a caller's hook only takes their place.
  if (!hooks_.runAnalysis) hooks_.runAnalysis = [this] { runAnalysis(); };
  if (!hooks_.prefetch) hooks_.prefetch = [this] { prefetch(); };
  if (!hooks_.renderThumbnails) {
    hooks_.renderThumbnails = [this](bool quiet) { renderThumbnails(quiet); };
  }
  if (!hooks_.thumbnailAfterSave) {
    hooks_.thumbnailAfterSave = [this](const std::string& path) { thumbnailAfterSave(path); };
  }
  if (!hooks_.clearRenderedThumbnails) {
    hooks_.clearRenderedThumbnails = [this] { clearRenderedThumbnails(); };
  }
  if (!hooks_.syncRevelados) hooks_.syncRevelados = [this] { syncRevelados(); };
  setUpDevelop();
  setUpFaces();
  setUpReferences();
  if (hooks_.thumbnailDecode) {
    thumbs_ = std::make_unique<ThumbnailLoader>(ThumbnailLoader::Limits{}, hooks_.thumbnailDecode);
  }
  thumbs_->setRawRender(&AppModel::rawPreview);
  if (!hooks_.focusCenter) {
    hooks_.focusCenter = [](const RawMeta& meta, double w, double h) -> std::optional<QPointF> {
      return AFMapper::focusCenter(meta, w, h);
    };
  }
  // 1. State from the user defaults, and the export recipes.
  recipes_ = ZunCore::ExportRecipes::load();
  QSettings& defaults = settings();
  diskFolders_ = std::make_unique<DiskFoldersModel>(defaults);
  diskFolders_->onLoaded = [this] { bumpFolderScrollTick(); };
  if (!hooks_.revealDiskFolder) {
    hooks_.revealDiskFolder = [this](const fs::path& folder) { diskFolders_->reveal(folder); };
  }
  archive_ = std::make_unique<ArchiveModel>(defaults, tourArchive);
  archive_->setApp(this);
  // Every write asks the guard, with the archive this window reads and what it last read of it;
  // a session asks again whenever the archive or the disks may have changed under it.
  writeGuard_ = std::make_shared<WriteGuard>();
  writeGuard_->setArchive(archive_->sharedDB(), archive_->guardKnown());
  develop_->setCacheCheck([guard = writeGuard_](const std::string& photo) {
    return keptBeside(*guard, photo).isEmpty();
  });
  connect(archive_.get(), &ArchiveModel::reloaded, this, [this] {
    writeGuard_->setArchive(archive_->sharedDB(), archive_->guardKnown());
    archiveChanged();
  });
  connect(archive_.get(), &ArchiveModel::disksChanged, this, [this] { archiveChanged(); });
  connect(archive_.get(), &ArchiveModel::busyChanged, this, [this] {
    if (!archive_->busy()) archiveChanged();
  });
  // A copy reports first on each disk once the archive counts that disk as its own; the later
  // reports (and a cataloguing's, which writes the archive all along) change nothing more.
  connect(archive_.get(), &ArchiveModel::progressChanged, this, [this] {
    if (!archive_->progress() || archive_->progress()->done == 0) archiveChanged();
  });
  diskFolders_->setArchive(archive_.get());
  diskFolders_->refresh(false, false);
  if (!hooks_.archiveReveal) {
    hooks_.archiveReveal = [this](const std::string& path) { return archive_->reveal(path); };
  }
  if (!hooks_.archiveCopyNote) {
    hooks_.archiveCopyNote = [this](const fs::path& folder) {
      return archive_->copyNote(folder.string());
    };
  }
  // A tour's own defaults know nothing of onboarding: only the welcome tour shows the sheet.
  showWelcome_ = !defaults.value("onboarded").toBool() && !plan.touring();
  if (const QVariant v = defaults.value("showFilterBar"); v.isValid()) {
    // QSettings keeps INI values as text: only the two Boolean spellings count.
    const QString text = v.toString();
    if (text == "true" || text == "false") showFilterBar_ = text == "true";
  }
  if (const double size = defaults.value("thumbSize").toDouble(); size > 0) thumbSize_ = size;
  presets_ = Presets::own();
  for (Preset& p : Presets::lightroom()) presets_.push_back(std::move(p));

  // 4. Command line.
  if (const auto& dir = plan.shots) {
    develop_->setUseMetal(plan.metal);
    // Without the compute canvas the develop screen shows bitmap renders, which then carry
    // the on-photo overlays themselves.
    if (RenderEngine* engine = develop_->engine()) engine->overlaysInCG.store(!plan.metal);
    if (plan.welcome) {
      showWelcome_ = true;
      if (hooks_.scheduleWelcomeShot) hooks_.scheduleWelcomeShot(*dir);
    } else {
      showWelcome_ = false;
      if (hooks_.scheduleShots) hooks_.scheduleShots(*dir);
    }
  }
  if (const auto& dir = plan.archiveShots) {
    if (hooks_.scheduleArchiveShots) hooks_.scheduleArchiveShots(*dir);
  }
  if (const auto& dir = plan.archiveJobShots) {
    if (hooks_.scheduleArchiveJobShots) hooks_.scheduleArchiveJobShots(*dir);
  }
  if (plan.memTest && hooks_.scheduleArchiveMemTest) hooks_.scheduleArchiveMemTest();
  if (const auto& dir = plan.folderShots) {
    if (hooks_.scheduleFolderShots) hooks_.scheduleFolderShots(*dir);
  }

  // 5. Start log line.
  const QString version = QCoreApplication::applicationVersion();
  log("Zunvera " + (version.isEmpty() ? std::string("?") : version.toStdString()) + " inicia");

  // 6. First folder: a photo given opens its folder with that photo current.
  // A tour opens only the folder its command line names, never the last one.
  if (const auto& folder = plan.folder) {
    openPath(fs::absolute(fs::path(folder->toStdString())));
  } else if (const QVariant last = defaults.value("lastFolder");
             last.isValid() && !plan.touring()) {
    open(fs::path(last.toString().toStdString()));
  }

  // 7. Root folder.
  if (const QVariant root = defaults.value("rootFolder"); root.isValid()) {
    rootFolder_ = fs::path(root.toString().toStdString());
  } else {
    const QStringList pictures =
        QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty()) {
      rootFolder_ = fs::path(pictures.first().toStdString());
      defaults.setValue("rootFolder", pictures.first());
    }
  }
  // 8.
  scanRoot();
}

AppModel::~AppModel() {
  // Develop's changes still held wait for the catalog they belong to (a window that closed
  // waited for them already); what the session open still had to take in from other catalogs
  // is not wanted any more.
  flushDevelop();
  leaveOpening(!keepHeld(nullptr));
  // The second screen's views read this model: they go first, now rather than later.
  if (QWidget* window = secondWindow_) {
    secondWindow_ = nullptr;
    window->close();
    delete window;
  }
  // A face detection under way stops after the photo at hand.
  stopFaceDetection();
  // An export under way stops before its next file and removes its temporary folder.
  stopExports();
  // A merge under way stops at its next step; the DNG it may be writing lands whole or not at
  // all.
  fuseStop_->store(true);
  if (fuseThread_.joinable()) fuseThread_.join();
  // An import of references under way stops before its next photo, or inside the query SQLite
  // is running on the catalog; what it wrote stays.
  refsStop_->store(true);
  if (refsThread_.joinable()) refsThread_.join();
  // Quitting keeps what develop has not written yet, its history step included. The develop
  // model's last save calls back into this model: it goes while the model is whole, and live
  // sync's writes land before the catalog can go.
  flushDevelop();
  delete develop_;
  develop_ = nullptr;
  if (syncQueue_) syncQueue_->drain();
  if (keepQueue_) keepQueue_->drain();
}

QSettings& AppModel::settings() {
  if (!settings_) {
    // Read where the environment says at the time, so a test's folder is honoured.
    const fs::path file = Paths::configHome() / "Zunvera" / "Zunvera.conf";
    settings_ =
        std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
  }
  return *settings_;
}

SerialQueue& AppModel::persistQueue() {
  static SerialQueue* queue = new SerialQueue("zunvera.persist");  // lives as long as the process
  return *queue;
}

void AppModel::log(const std::string& message) {
  Log::append(message);
}

// --- Published state --------------------------------------------------------------------

void AppModel::setCurrent(std::optional<int> index) {
  publish(this, current_, index, &AppModel::currentChanged);
}
void AppModel::setMode(Mode mode) {
  // What develop said ("Ajustes copiados de IMG_0001.CR2") is not the next screen's to show,
  // as culling's is not develop's (see enterDevelop).
  const bool leavesDevelop = mode_ == Mode::develop && mode != Mode::develop;
  publish(this, mode_, mode, &AppModel::modeChanged);
  if (leavesDevelop) setStatus("");
}
void AppModel::setFilter(const Filter& filter) {
  // Every assignment re-applies the filter, also one that changes nothing.
  publish(this, filter_, filter, &AppModel::filterChanged);
  applyFilter();
}
void AppModel::setZoom11(bool on) {
  publish(this, zoom11_, on, &AppModel::zoom11Changed);
}
void AppModel::setZoom2(bool on) {
  publish(this, zoom2_, on, &AppModel::zoom2Changed);
}
void AppModel::setShowAF(bool on) {
  publish(this, showAF_, on, &AppModel::showAFChanged);
}
void AppModel::setShowWelcome(bool on) {
  publish(this, showWelcome_, on, &AppModel::showWelcomeChanged);
}
void AppModel::bumpThumbVersion() {
  ++thumbVersion_;
  emit thumbVersionChanged();
}
void AppModel::setRenderingThumbs(std::optional<Progress> p) {
  publish(this, renderingThumbs_, p, &AppModel::renderingThumbsChanged);
}
void AppModel::setRenderedThumbsOn(bool on) {
  publish(this, renderedThumbsOn_, on, &AppModel::renderedThumbsOnChanged);
}
void AppModel::setShowLeftPanel(bool on) {
  publish(this, showLeftPanel_, on, &AppModel::showLeftPanelChanged);
}
void AppModel::setShowRightPanel(bool on) {
  publish(this, showRightPanel_, on, &AppModel::showRightPanelChanged);
}
void AppModel::setShowFilmstrip(bool on) {
  publish(this, showFilmstrip_, on, &AppModel::showFilmstripChanged);
}
void AppModel::setShowFilterBar(bool on) {
  publish(this, showFilterBar_, on, &AppModel::showFilterBarChanged);
  settings().setValue("showFilterBar", on);
}
void AppModel::setStatus(const QString& text) {
  said_ = text;
  QStringList parts;
  for (const QString& part : {lostNote_, quitNote_, text}) {
    if (!part.isEmpty()) parts << part;
  }
  publish(this, status_, parts.join(" · "), &AppModel::statusChanged);
}
void AppModel::setImporting(std::optional<Session::ImportProgress> p) {
  publish(this, importing_, p, &AppModel::importingChanged);
}
void AppModel::setFolderName(const QString& name) {
  publish(this, folderName_, name, &AppModel::folderNameChanged);
}
void AppModel::setColumns(int columns) {
  publish(this, columns_, columns, &AppModel::columnsChanged);
}
void AppModel::setThumbSize(double size) {
  publish(this, thumbSize_, size, &AppModel::thumbSizeChanged);
  settings().setValue("thumbSize", size);
}
void AppModel::setCameraOffsets(std::map<std::string, double> offsets) {
  publish(this, cameraOffsets_, std::move(offsets), &AppModel::cameraOffsetsChanged);
}
void AppModel::setSyncReference(std::optional<CatalogImage> image) {
  publish(this, syncReference_, std::move(image), &AppModel::syncReferenceChanged);
}
void AppModel::setFacesByPath(std::map<std::string, std::vector<Face>> faces) {
  publish(this, facesByPath_, std::move(faces), &AppModel::facesByPathChanged);
}
void AppModel::setPeople(std::vector<Person> people) {
  publish(this, people_, std::move(people), &AppModel::peopleChanged);
}
void AppModel::setShowFaces(bool on) {
  publish(this, showFaces_, on, &AppModel::showFacesChanged);
}
void AppModel::bumpFolderScrollTick() {
  ++folderScrollTick_;
  emit folderScrollTickChanged();
}
void AppModel::setPasteGroups(EditGroups groups) {
  publish(this, pasteGroups_, groups, &AppModel::pasteGroupsChanged);
}
void AppModel::setLiveSync(bool on) {
  publish(this, liveSync_, on, &AppModel::liveSyncChanged);
}
void AppModel::setCompareCenter(QPointF center) {
  publish(this, compareCenter_, center, &AppModel::compareCenterChanged);
}
void AppModel::setSessionIPTC(const IPTCTemplate& iptc) {
  publish(this, sessionIPTC_, iptc, &AppModel::sessionIPTCChanged);
}
void AppModel::setAnalysis(std::map<std::string, PhotoAnalysis> analysis) {
  publish(this, analysis_, std::move(analysis), &AppModel::analysisChanged);
}
void AppModel::setAnalyzing(std::optional<Progress> p) {
  publish(this, analyzing_, p, &AppModel::analyzingChanged);
}

void AppModel::setMatching(std::optional<Progress> p) {
  publish(this, matching_, p, &AppModel::matchingChanged);
}
void AppModel::setFusing(bool on) {
  publish(this, fusing_, on, &AppModel::fusingChanged);
}

void AppModel::setCollapseStacks(bool on) {
  publish(this, collapseStacks_, on, &AppModel::collapseStacksChanged);
  applyFilter();
}
void AppModel::setSortByTime(bool on) {
  publish(this, sortByTime_, on, &AppModel::sortByTimeChanged);
  applyFilter();
}
void AppModel::setSelection(std::set<int> selection) {
  publish(this, selection_, std::move(selection), &AppModel::selectionChanged);
}
void AppModel::setImages(std::vector<CatalogImage> list) {
  images_ = std::move(list);
  emit imagesChanged();
}
void AppModel::setVisible(std::vector<int> visible) {
  publish(this, visible_, std::move(visible), &AppModel::visibleChanged);
}
void AppModel::setStacks(std::map<int, int> stackOf, std::map<int, int> stackSize) {
  publish(this, stackOf_, std::move(stackOf), &AppModel::stackOfChanged);
  publish(this, stackSize_, std::move(stackSize), &AppModel::stackSizeChanged);
}
void AppModel::setFolderTree(std::vector<FolderNode> tree) {
  publish(this, folderTree_, std::move(tree), &AppModel::folderTreeChanged);
}
void AppModel::setScanningRoot(bool on) {
  publish(this, scanningRoot_, on, &AppModel::scanningRootChanged);
}

// --- Derived ----------------------------------------------------------------------------

const CatalogImage* AppModel::currentImage() const {
  if (!current_ || *current_ < 0 || size_t(*current_) >= images_.size()) return nullptr;
  return &images_[size_t(*current_)];
}

bool AppModel::showPanels() const {
  return showLeftPanel_ || showRightPanel_ || showFilmstrip_;
}

void AppModel::setShowPanels(bool on) {
  setShowLeftPanel(on);
  setShowRightPanel(on);
  setShowFilmstrip(on);
}

std::vector<int> AppModel::targets() const {
  std::set<int> all = selection_;
  if (current_) all.insert(*current_);
  std::vector<int> out;
  for (int i : all) {
    if (i >= 0 && size_t(i) < images_.size()) out.push_back(i);
  }
  return out;
}
