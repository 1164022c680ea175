#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveGuard.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogImage.h"
#include "catalog/Face.h"
#include "catalog/IPTCTemplate.h"
#include "catalog/PhotoAnalysis.h"
#include "catalog/Session.h"
#include "catalog/ThumbnailLoader.h"
#include "edit/Edit.h"
#include "edit/EditGroups.h"
#include "edit/Presets.h"
#include "export/ExportRecipe.h"
#include "export/SmugMug.h"
#include "model/KeyPress.h"
#include "model/LoupeZoom.h"
#include "model/PanelFolders.h"

class ArchiveModel;
class DevelopModel;
class DiskFoldersModel;
class QSettings;

namespace ZunCore {
class FaceEngine;
class ReferenceLibrary;
class RenderEngine;
class SerialQueue;
class WriteGuard;
}  // namespace ZunCore
namespace ZunCore::Fusion {
struct Output;
}  // namespace ZunCore::Fusion

// The culling filter. Every criterion is off by default; the default value shows every photo.
struct Filter {
  int minStars = 0;
  bool picksOnly = false;
  bool hideRejected = false;
  std::optional<std::string> serial;  // a camera body serial
  std::optional<std::string> lens;
  std::optional<std::string> label;  // "Red", "Yellow", "Green", "Blue", "Purple"
  std::optional<int64_t> person;
  bool includePossible = false;

  bool operator==(const Filter&) const = default;
  // Whether any criterion hides photos; `includePossible` alone does not.
  bool restricts() const {
    return minStars > 0 || picksOnly || hideRejected || serial || lens || label || person;
  }
};

// The one model of the application. It lives on the GUI thread: every member is read and
// written there. Background work (the import, the tree scan) runs on the thread pool and hands
// its results back through queued calls, which are dropped when the model is gone or, for an
// import, when its session is no longer the open one.
//
// Photos are named by their index into `images()` (for `visible`, `current`, `selection`), but
// an index is only good for the list it was taken from: whenever the list is replaced the
// current photo and the selection are carried over by path.
class AppModel : public QObject {
  Q_OBJECT

 public:
  enum class Mode { grid, loupe, compare, develop, archive };

  struct Progress {
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const Progress&) const = default;
  };

  // A photo's marks before a change; the path is its identity across reloads of the list.
  struct MarkState {
    std::string path;
    int64_t rating = 0;
    std::optional<std::string> label;
    std::optional<std::string> pick;
    std::vector<std::string> keywords;
    bool operator==(const MarkState&) const = default;
  };

  // One row of the folder tree below the root folder.
  struct FolderNode {
    std::filesystem::path url;
    int depth = 0;
    int64_t count = 0;  // photos directly in the folder
    bool operator==(const FolderNode&) const = default;
  };

  struct CameraCount {
    std::string serial;
    std::string model;
    int64_t count = 0;
  };
  struct LensCount {
    std::string name;
    int64_t count = 0;
  };

  // What this model asks of the rooms built later (develop, thumbnails, analysis, faces,
  // archive, folder tree of disks, tours). An empty hook is a room that is not there: the
  // model then does what it would do when that room has nothing to say.
  struct Hooks {
    // Develop model.
    std::function<std::string()> developPath;         // the photo open in develop, or ""
    std::function<bool()> developEditIsDefault;       // its live settings equal Edit()
    std::function<void()> enterDevelop;               // open the current photo in develop
    std::function<void(bool clockwise)> developTurn;  // turn the photo open in develop
    std::function<void()> developForgetPhoto;         // cancel its pending save and drop it
    // Export and exposure matching. A matchExposure given here takes the model's own place.
    std::function<void()> matchExposure;      // match the selection to the current photo
    std::function<void()> exportCurrentJPEG;  // ask for a file and export the current photo
    // Thumbnails and the background passes.
    // Decodes the thumbnail loader's JPEGs in ImageDecode's place (empty: its own): a test
    // holds one photo there to keep a background pass at a known place.
    ZunCore::ThumbnailLoader::Decode thumbnailDecode;
    std::function<void()> prefetch;
    std::function<void()> runAnalysis;
    std::function<void()> clearRenderedThumbnails;  // the loader's developed previews
    std::function<void(bool quiet)> renderThumbnails;
    std::function<void(const std::string& path)> thumbnailAfterSave;
    std::function<void()> syncRevelados;
    // Faces.
    std::function<void()> loadFaces;
    std::function<bool(const std::string& path, int64_t person, bool includePossible)>
        photoHasPerson;
    std::function<std::optional<std::string>(int64_t person)> personName;
    // Archive and the folder tree of disks.
    std::function<bool(const std::string& path)> archiveReveal;  // true when the archive knows it
    std::function<void(const std::filesystem::path& folder)> revealDiskFolder;
    // Called on the opening's worker thread before the catalog of `folder` is taken in: a test
    // holds an opening there to look at the window meanwhile.
    std::function<void(const std::filesystem::path& folder)> takingIn;
    // The same before the pages of the large catalog of `folder` above are read.
    std::function<void(const std::filesystem::path& folder)> checkingPages;
    // What a read-only session of an archive disk's folder must say first (a copy there that
    // is not whole); "" for none.
    std::function<QString(const std::filesystem::path& folder)> archiveCopyNote;
    // Screenshot tours, armed from the command line.
    std::function<void(const QString& dir)> scheduleShots;
    std::function<void(const QString& dir)> scheduleWelcomeShot;
    std::function<void(const QString& dir)> scheduleArchiveShots;
    std::function<void(const QString& dir)> scheduleArchiveJobShots;
    std::function<void(const QString& dir)> scheduleFolderShots;
    std::function<void()> scheduleArchiveMemTest;
    // The AF point of a photo in upright pixels of an upright W × H image; absent without one.
    std::function<std::optional<QPointF>(const ZunCore::RawMeta& meta, double w, double h)>
        focusCenter;
    // Key window focus: a text field gives up the keyboard so the next keys reach the map.
    std::function<void()> clearFirstResponder;
    // The modifier keys held at a click: Ctrl (the design's ⌘) and Shift.
    std::function<bool()> commandHeld;
    std::function<bool()> shiftHeld;
    // Open panels; an empty result is a cancelled panel.
    std::function<std::optional<std::filesystem::path>(const QString& prompt,
                                                       const QString& message)>
        chooseFolderPanel;
    // The save panel of a JPEG export: the prompt and the file name proposed; none when
    // cancelled.
    std::function<std::optional<std::filesystem::path>(const QString& prompt,
                                                       const QString& proposedName)>
        chooseSaveFile;
    // An alert with one button "OK": the message and its informative text.
    std::function<void(const QString& message, const QString& informative)> alert;
    // The SmugMug client of an export, made on the export's thread from the credentials read
    // there (empty: the real service). Tests give one that talks to their own server.
    std::function<std::unique_ptr<ZunCore::SmugMug>(ZunCore::SmugMugCredentials)> smugMugClient;
    // The reference library of Lightroom edits, asked once when the model is made (empty: the
    // process-wide one; a null answer: none). Tests give one of their own: the process-wide
    // one stays with the first home that opened it.
    std::function<ZunCore::ReferenceLibrary*()> referenceLibrary;
    // The open panel of one file: the button's text, the message and a name filter such as
    // "*.lrcat"; none when cancelled. Empty: a file dialog over the active window.
    std::function<std::optional<std::filesystem::path>(
        const QString& prompt, const QString& message, const QString& filter)>
        chooseFilePanel;
    // An alert that asks for a name: its message, its informative text, the text the field
    // starts with and the confirming button (the other one cancels); none when cancelled.
    // Empty: a dialog over the active window.
    std::function<std::optional<QString>(const QString& message, const QString& informative,
                                         const QString& initial, const QString& confirm)>
        askName;
  };

  // Runs the start-up sequence: state from the user defaults, the command line (`arguments`
  // as the process got them, element 0 the program), the start log line, the first folder,
  // the root folder and its tree.
  explicit AppModel(const QStringList& arguments, Hooks hooks = {}, QObject* parent = nullptr);
  ~AppModel() override;

  Hooks& hooks() { return hooks_; }

  // The serial queue "zunvera.persist" for every catalog and sidecar write of marks, clock
  // offsets and IPTC values, shared by all models of the process.
  static ZunCore::SerialQueue& persistQueue();
  // Appends one line to the application log; any thread.
  static void log(const std::string& message);

  // --- Published state --------------------------------------------------------------------
  const std::vector<ZunCore::CatalogImage>& images() const { return images_; }
  const std::vector<int>& visible() const { return visible_; }
  std::optional<int> current() const { return current_; }
  void setCurrent(std::optional<int> index);
  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  const Filter& filter() const { return filter_; }
  void setFilter(const Filter& filter);  // re-applies the filter at once
  bool zoom11() const { return zoom11_; }
  void setZoom11(bool on);
  bool zoom2() const { return zoom2_; }
  void setZoom2(bool on);
  bool showAF() const { return showAF_; }
  void setShowAF(bool on);
  bool showWelcome() const { return showWelcome_; }
  void setShowWelcome(bool on);
  int thumbVersion() const { return thumbVersion_; }
  void bumpThumbVersion();
  std::optional<Progress> renderingThumbs() const { return renderingThumbs_; }
  void setRenderingThumbs(std::optional<Progress> p);
  bool renderedThumbsOn() const { return renderedThumbsOn_; }
  void setRenderedThumbsOn(bool on);
  bool showLeftPanel() const { return showLeftPanel_; }
  void setShowLeftPanel(bool on);
  bool showRightPanel() const { return showRightPanel_; }
  void setShowRightPanel(bool on);
  bool showFilmstrip() const { return showFilmstrip_; }
  void setShowFilmstrip(bool on);
  bool showFilterBar() const { return showFilterBar_; }
  void setShowFilterBar(bool on);  // also stored in the user defaults
  const QString& status() const { return status_; }
  // Sets what the status says, after the notes that stay at its head: develop's changes that
  // were not kept, and what a quit waits for.
  void setStatus(const QString& text);

  // Whether the window may close now. Not while develop's changes wait for the folder's
  // opening (its catalog's pages read, another catalog taken in) or for the catalog of a
  // folder left: the status says so, with no question to answer, the changes go in as soon
  // as they can, and readyToClose tells the window to close. A change that could not be kept
  // keeps the window open, the status saying which; the next quit closes it.
  bool mayQuit();
  std::optional<ZunCore::Session::ImportProgress> importing() const { return importing_; }
  const QString& folderName() const { return folderName_; }
  int columns() const { return columns_; }
  void setColumns(int columns);
  double thumbSize() const { return thumbSize_; }
  void setThumbSize(double size);  // also stored in the user defaults
  const std::map<std::string, double>& cameraOffsets() const { return cameraOffsets_; }
  const std::optional<ZunCore::CatalogImage>& syncReference() const { return syncReference_; }
  const std::map<std::string, std::vector<ZunCore::Face>>& facesByPath() const {
    return facesByPath_;
  }
  void setFacesByPath(std::map<std::string, std::vector<ZunCore::Face>> faces);
  const std::vector<ZunCore::Person>& people() const { return people_; }
  void setPeople(std::vector<ZunCore::Person> people);
  bool showFaces() const { return showFaces_; }
  void setShowFaces(bool on);
  int folderScrollTick() const { return folderScrollTick_; }
  void bumpFolderScrollTick();
  const std::optional<std::pair<ZunCore::Edit, std::string>>& editClipboard() const {
    return editClipboard_;
  }
  ZunCore::EditGroups pasteGroups() const { return pasteGroups_; }
  void setPasteGroups(ZunCore::EditGroups groups);
  bool liveSync() const { return liveSync_; }
  void setLiveSync(bool on);
  const std::vector<ZunCore::Preset>& presets() const { return presets_; }
  QPointF compareCenter() const { return compareCenter_; }
  void setCompareCenter(QPointF center);
  const ZunCore::IPTCTemplate& sessionIPTC() const { return sessionIPTC_; }
  void setSessionIPTC(const ZunCore::IPTCTemplate& iptc);  // in memory; saveIPTC() stores it
  const std::map<std::string, ZunCore::PhotoAnalysis>& analysis() const { return analysis_; }
  void setAnalysis(std::map<std::string, ZunCore::PhotoAnalysis> analysis);
  std::optional<Progress> analyzing() const { return analyzing_; }
  // Progress of a running exposure match; none when none runs.
  std::optional<Progress> matching() const { return matching_; }
  void setMatching(std::optional<Progress> p);
  void setAnalyzing(std::optional<Progress> p);
  const std::map<int, int>& stackOf() const { return stackOf_; }
  const std::map<int, int>& stackSize() const { return stackSize_; }
  bool collapseStacks() const { return collapseStacks_; }
  void setCollapseStacks(bool on);  // re-applies the filter
  const std::set<int>& selection() const { return selection_; }
  void setSelection(std::set<int> selection);
  const std::optional<std::filesystem::path>& rootFolder() const { return rootFolder_; }
  const std::vector<FolderNode>& folderTree() const { return folderTree_; }
  // Whether the root folder's tree is being read: set when a read starts, cleared once the
  // newest one has published its tree, an empty one too.
  bool scanningRoot() const { return scanningRoot_; }
  bool sortByTime() const { return sortByTime_; }
  void setSortByTime(bool on);  // re-applies the filter

  // --- Stored state -----------------------------------------------------------------------
  // The process's one thumbnail loader: every picture of a photo on screen comes through it.
  ZunCore::ThumbnailLoader& thumbs() { return *thumbs_; }
  // The tree of mounted disks in the sidebar and which of its folders are open.
  DiskFoldersModel& diskFolders() { return *diskFolders_; }
  // The archive window's model, made with this one on the archive at ArchiveDB::defaultURL().
  ArchiveModel& archive() { return *archive_; }
  const std::shared_ptr<ZunCore::Session>& session() const { return session_; }
  // Whether the open session is a copy on an archive disk, only looked at.
  bool sessionReadOnly() const { return session_ && session_->readOnly(); }
  const std::string& lastEditedPath() const { return lastEditedPath_; }
  const std::optional<std::string>& pendingFocus() const { return pendingFocus_; }
  const std::vector<std::vector<MarkState>>& markUndo() const { return markUndo_; }
  const std::vector<std::vector<MarkState>>& markRedo() const { return markRedo_; }
  const std::map<std::string, int64_t>& appliedTurns() const { return appliedTurns_; }

  // --- Derived ----------------------------------------------------------------------------
  const ZunCore::CatalogImage* currentImage() const;
  bool showPanels() const;
  void setShowPanels(bool on);
  std::vector<int> targets() const;
  QString filterSummary() const;
  std::vector<CameraCount> cameras() const;
  std::vector<LensCount> lenses() const;
  std::vector<int> compareIndices() const;
  QString positionText() const;

  // The user defaults of the process (the panels' open sections among them).
  QSettings& settings();

  // --- Develop (AppModelDevelop.cpp) -------------------------------------------------------
  // The one develop model of the process, made with the model and living as long.
  DevelopModel& develop() const;
  // Opens the current photo in develop, with the best picture of it already at hand (its
  // developed preview, else the loader's cached images) as a placeholder.
  void enterDevelop();
  // After a save of the photo open in develop: its settings of the usual groups go to the
  // other selected photos (each keeps its own layers, crop, upright and retouch), when live
  // sync is on. The catalog writes run off the GUI thread.
  void liveSyncAfterSave(const std::string& path);
  // Runs the develop model's pending save and history step and live sync's writes now: for
  // closing the session and quitting.
  void flushDevelop();
  // Matches the exposure of the other selected photos to the current one (its live settings
  // when it is open in develop), in the background: each gets a new exposure in the catalog,
  // the rest of its settings kept; the current photo is never written. Progress in
  // `matching`, the outcome in `status`. Without a session, a current photo and two selected
  // photos, or while a matching runs, only the status asks for them.
  void matchExposure();
  // Exports the current photo to a JPEG file the user names in the save panel, with the
  // recipe of a single export. A hook exportCurrentJPEG takes the model's place.
  void exportCurrentJPEG();
  // Exports the targets with every active recipe, asking for the folder when a recipe writes
  // to disk and checking the SmugMug credentials when one uploads. (AppModelExportJob.cpp)
  void exportSelected();
  // Starts an export of `photos` in the background and returns: `folder` for disk recipes,
  // `fileName` the whole name of every file written (one photo, one recipe), `recipes` or
  // else the recipe of a single export. Progress in `exporting`, the outcome in `status`.
  // Without a session it does nothing; a disk recipe whose folder lies on an archive disk, or
  // where the archive cannot be read to tell (archiveDiskAt), stops it before anything is
  // written, with the disk named in `status`.
  void exportBatch(std::vector<ZunCore::CatalogImage> photos,
                   std::optional<std::filesystem::path> folder, std::optional<std::string> fileName,
                   std::optional<std::vector<ZunCore::ExportRecipe>> recipes);

  // --- Export recipes and the export's published state (AppModelExport.cpp) ----------------
  // The photographer's recipes, loaded when the model is made; every change writes the whole
  // list back to its file.
  const std::vector<ZunCore::ExportRecipe>& recipes() const { return recipes_; }
  void setRecipes(std::vector<ZunCore::ExportRecipe> recipes);
  // How many export recipes are switched on.
  int activeRecipeCount() const;
  // The recipe shown in the recipe editor; not stored.
  const std::optional<ZunCore::UUID>& selectedRecipe() const { return selectedRecipe_; }
  void setSelectedRecipe(const std::optional<ZunCore::UUID>& id);
  // The recipe of a single export: the first enabled disk recipe, else the first recipe,
  // else the defaults.
  ZunCore::ExportRecipe exportRecipe() const;
  // The album of the last export that uploaded to SmugMug; none until then.
  const std::optional<ZunCore::SmugMugAlbum>& lastSmugAlbum() const { return lastSmugAlbum_; }
  void setLastSmugAlbum(std::optional<ZunCore::SmugMugAlbum> album);
  // Progress of the running export; none when none runs.
  std::optional<Progress> exporting() const { return exporting_; }
  void setExporting(std::optional<Progress> p);

  // --- Faces (AppModelFaces.cpp) ------------------------------------------------------------
  // The session's faces and people, the detection run through the face server, and the
  // photographer's decisions. GUI thread only.
  // Progress of the running detection; none when none runs.
  std::optional<Progress> facesProgress() const { return facesProgress_; }
  bool faceDetectionRunning() const { return faceDetectionRunning_; }
  // Reloads people and faces from the catalog and matches them in memory.
  void loadFaces();
  // Detects faces in the background in every photo not done yet.
  void runFaceDetection();
  // Matches every face again; with `persist`, stores the faces whose person or state changed
  // and refreshes the person keywords of their photos and of `alsoTouch`.
  void recomputeFaces(bool persist, const std::set<std::string>& alsoTouch);
  // Names one face, making the person when the name is new.
  void name(const ZunCore::Face& face, const std::string& as);
  // Sets one face's person and state, stores it and matches again.
  void setFace(const ZunCore::Face& face, std::optional<int64_t> personId,
               const std::string& state);
  // Names the session's most prominent machine-decided face; the totals in `status`.
  void nameMainFace(const std::string& as);
  // Per person: its sure faces and its possible ones.
  std::map<int64_t, std::pair<int, int>> personCounts() const;
  bool photoHasPerson(const std::string& path, int64_t person, bool includePossible) const;
  std::optional<std::string> personName(std::optional<int64_t> id) const;
  // How many photos of the session have their detection stored.
  int facesDoneCount() const;
  // The one face server client, made with the model from the user default "facePython".
  // A run already started keeps the engine it began with.
  const std::shared_ptr<ZunCore::FaceEngine>& faceEngine() const { return faceEngine_; }
  void setFaceEngine(std::shared_ptr<ZunCore::FaceEngine> engine);

  // --- Merges (AppModelFuse.cpp) ------------------------------------------------------------
  enum class FusionKind { hdr, panorama };
  // Whether a merge runs; only one runs at a time.
  bool fusing() const { return fusing_; }
  // Merges the selected photos, in the order they were shot, into a new DNG beside the first,
  // in the background: progress and the outcome in `status`; the new photo is imported into
  // the session the merge began in, given its first settings and made the current and only
  // selected photo. Nothing while a merge runs or without a session; beside frames on an
  // archive disk the status names the disk, in a read-only session it says readOnlyText, and
  // with fewer than two selected photos it asks for them.
  void fuse(FusionKind kind);
  // The selected photos a merge takes, in shooting order.
  std::vector<ZunCore::CatalogImage> fusionFrames() const;
  // Shooting order: capture date text, then sub-second text, then file name.
  static bool shotBefore(const ZunCore::CatalogImage& a, const ZunCore::CatalogImage& b);
  // The settings a merged photo starts with: a panorama's crop, or an HDR's exposure offset
  // to the nearest 0.05 when it is more than 0.01 and rounds to a change; none otherwise.
  static std::optional<ZunCore::Edit> fusionStartEdit(FusionKind kind,
                                                      const ZunCore::Fusion::Output& output);

  // --- Develop settings hand-off (AppModelHandoff.cpp) ---------------------------------------
  // Settings go into the photo open in develop (rendered, saved, undoable there), else into
  // the catalog, photo by photo. Every outcome, failed writes among them, is told in `status`.
  void copyEdit();
  void pasteEdit(ZunCore::EditGroups groups);
  void sameAsPrevious();
  // The selected photos get the first one's settings, by the paste groups.
  void syncSettings();
  void resetCurrent();
  void apply(const ZunCore::Preset& preset);
  void savePreset();
  // Asks for a text: a title, an explanation and the text offered; none when cancelled.
  using Prompter = std::function<std::optional<QString>(
      const QString& title, const QString& message, const QString& initial)>;
  // Empty: a dialog over the active window.
  void setPrompter(Prompter prompter) { prompter_ = std::move(prompter); }
  // Whether a preset of this name can be written as a visible file of its own.
  static bool presetNameValid(const QString& name);

  // --- Reference library of Lightroom edits (AppModelReferences.cpp) -------------------------
  // One source of the library as the develop panel offers it.
  struct ReferenceSource {
    std::string name;
    int64_t total = 0;
    int64_t withPrint = 0;  // how many of them can be compared by their picture
    bool operator==(const ReferenceSource&) const = default;
  };
  // The source name of the running import; present while one runs.
  const std::optional<std::string>& importingRefs() const { return importingRefs_; }
  // Read from the library when the model is made and after each import.
  const std::vector<ReferenceSource>& referenceSources() const { return referenceSources_; }
  // The library in use; null without one.
  ZunCore::ReferenceLibrary* referenceLibrary() const { return references_; }
  // Asks for a catalog and a source name, then imports the catalog's developed photos into
  // the library in the background: progress and the outcome in `status`. One at a time.
  void importLightroomCatalog();
  // Proposes settings for the photo open in develop from the nearest references of `source`:
  // one undoable change that keeps the photo's own framing. The outcome in `status`. The photo
  // is read in the background; the proposal lands when it is read, only while that photo is
  // still the one open in develop and no later proposal was asked for.
  void suggest(const QString& source);
  // Whether a proposal asked for has not landed yet.
  bool proposing() const { return proposing_; }

  // --- Sessions and the folder tree ------------------------------------------------------
  void open(const std::filesystem::path& folder);
  void openPath(const std::filesystem::path& path);
  // Opens a copy on an archive disk (a folder, or a file within its folder) as a read-only
  // session: its catalog is a new file in readOnlyCatalogs(folder), in the user's cache
  // folder, and nothing is written into the folder. Marks, IPTC and clock corrections, which
  // would write the photos' sidecars there, are refused with readOnlyText (or with why the
  // session is read-only, when the archive could not be read to tell); the caches of its
  // photos are not kept. Develop settings and turns are kept for that session alone: every
  // opening starts from what the copy was archived with, and the top bar says so. The folder
  // is not remembered for the next start. open() and openPath() open a folder that lies on an
  // archive disk this way too, whichever way it was reached, and so one where the archive
  // cannot be read to tell (archiveDiskAt): its status then says why, first.
  void openReadOnly(const std::filesystem::path& path);
  // Where `place` (a folder or a file, which need not exist yet) stands with the archive, as
  // the core tells (ArchiveGuard): on an archive disk, where only the archive's own copy
  // writes, or where nobody can tell while the archive cannot be read (then what the archive
  // window last read of it counts too). Every write of the program onto a place it did not
  // make asks it first.
  ZunCore::ArchiveGuard::Answer archiveDiskAt(const std::filesystem::path& place) const;
  // Why nothing is written at a place of that answer, for the status; "" where it may be.
  static QString archiveDiskText(const ZunCore::ArchiveGuard::Answer& at);
  // Why nothing is written onto the archive disk `disk`, for the status.
  static QString archiveDiskText(const std::string& disk);
  // The guard every write asks as it writes, with the archive this window reads: shared with
  // the work that writes off the GUI thread, where it is asked too.
  const std::shared_ptr<ZunCore::WriteGuard>& writeGuard() const { return writeGuard_; }
  // Why nothing may be written beside the photo at `path` (its sidecar, the caches in its
  // folder's data folder), asked of `guard` now: its folder lies on an archive disk, or where
  // nobody can tell (archiveDiskText of it); "" where it may. Any thread.
  static QString keptBeside(ZunCore::WriteGuard& guard, const std::string& path);
  // What a session says of photos that keep what they are: "3 fotos quedan como están: «A» y
  // «B» son discos del archivo", the disks taken from the guard's answers for their folders
  // (where the archive could not be read, the first answer's archiveDiskText instead).
  static QString keptText(size_t photos, const std::vector<ZunCore::ArchiveGuard::Answer>& why);
  // What a session opened on a folder that holds archive disks (`at` says holds) says first:
  // "Las fotos de «A» y «B» quedan como están: son discos del archivo".
  static QString heldText(const ZunCore::ArchiveGuard::Answer& at);
  // The folder of the catalogs of `folder`'s read-only sessions: one per folder, named by a
  // hash of its absolute path, in "Zunvera/archivo-sesiones" of the user's cache folder. Each
  // opening has a catalog of its own there; those of earlier openings are removed.
  static std::filesystem::path readOnlyCatalogs(const std::filesystem::path& folder);
  static constexpr const char* readOnlyText = "Copia de archivo: solo lectura";
  // The same for a folder opened read-only because neither it nor the catalog above it that
  // holds its photos can be written (another user's, a disk mounted read-only).
  static constexpr const char* readOnlyFolderText =
      "Solo lectura: ni esta carpeta ni el catálogo que la contiene se pueden escribir";
  // What the top bar adds to the name of a read-only session.
  static constexpr const char* readOnlyNote = " · solo lectura";
  // Said under the name of such a session, beside its photo count.
  static constexpr const char* readOnlyKept = "los cambios no se guardan";
  // Whether the open session is read-only, or still takes in the catalogs of other folders
  // (see refuseWhileAdopting); when it is, the status says so.
  bool refuseReadOnly();
  void focusPending();
  void rescan();
  void closeSession();
  void chooseFolder();
  void chooseRoot();
  // The open and save panels (AppModelPanels.cpp). Each opens where PanelFolders says for it,
  // proposing the folder of the sessions (the open session's parent, else the root folder,
  // else Pictures); what the photographer takes from it is remembered for it. The export
  // panels keep off archive disks (archiveDiskAt): they open in Pictures rather than on one,
  // and a folder on one is never remembered. While a panel's hook runs, panelStart() is the
  // folder it opens in.
  std::optional<std::filesystem::path> askFolder(PanelFolders::Panel panel, const QString& prompt,
                                                 const QString& message);
  const std::filesystem::path& panelStart() const { return panelStart_; }
  void setRootFolder(const std::filesystem::path& root);  // stores it and scans it
  void scanRoot();
  static std::vector<FolderNode> buildTree(const std::filesystem::path& root, int maxDepth);

  // --- Session IPTC ------------------------------------------------------------------------
  void loadIPTC();
  void saveIPTC();
  void applyIPTCToAll();

  // --- Filter, order and stacks ----------------------------------------------------------
  void applyFilter();
  void computeStacks();

  // --- Selection and navigation ----------------------------------------------------------
  void step(int offset, bool extend);
  void click(int index);
  void selectAll();
  void enterCompare();
  void compareStep(int offset);
  void compareDrop();

  // --- Marks --------------------------------------------------------------------------------
  // The one road by which marks change: `change` is applied to a copy of the photo's record.
  void update(int index, const std::function<void(ZunCore::CatalogImage&)>& change);
  // The same change on several photos as one action: the views hear of it and the filter
  // runs once, after the last photo.
  void updateEach(const std::vector<int>& indices,
                  const std::function<void(ZunCore::CatalogImage&)>& change);
  void rate(int stars);
  void toggleLabel(const std::string& label);
  void togglePick(const std::string& pick);
  void clearPick();
  void toggleKeyword(const std::string& word);
  void setKeywords(const std::vector<std::string>& words);
  void recordMark(const ZunCore::CatalogImage& before);
  std::vector<MarkState> replayMarks(const std::vector<MarkState>& group);
  void undoMarks();
  void redoMarks();

  // --- Quarter turns -------------------------------------------------------------------------
  std::vector<ZunCore::CatalogImage> withTurns(std::vector<ZunCore::CatalogImage> list);
  void applyTurns(const std::string& path, int64_t turns);
  void turn(bool clockwise);
  void turnCell(int index, bool clockwise);
  // Turns photos of the open session; false when a photo's stored edit could not be read or
  // saved (that photo is then not turned in memory either, and its row stays as it was).
  bool turn(const std::set<int>& indices, bool clockwise);

  // --- Camera clocks -------------------------------------------------------------------------
  void markSyncReference();
  void syncCurrentToReference();
  void setCameraOffset(const std::string& serial, const std::string& model, double offset);
  void resetCameraOffset(const std::string& serial);

  // --- Keyboard and scroll wheel ---
  // The develop model's tool modes and view toggles the keys read and set. The Boolean ones
  // hold 0 or 1; `colorPick` and `normalizeMode` are the develop model's small integer modes.
  enum class DevelopTool {
    harmonyOn,
    cropMode,
    uprightMode,
    retouchMode,
    colorPick,
    normalizeMode,
    eyedropper,
    zoom11,  // the develop canvas at 1:1, not the loupe's `zoom11`
    isolateSkin,
    showMask,
    clipWarning,
    showBefore,
  };
  // What the keys reach in the develop model and in the rooms built later. An empty hook is a
  // room that is not there: the key then does nothing, and a tool reads as off.
  struct KeyHooks {
    // Develop model.
    std::function<int(DevelopTool)> developTool;
    // Sets a tool through the develop model, so its own reaction to the change runs.
    std::function<void(DevelopTool, int value)> setDevelopTool;
    std::function<void()> developUndo;
    std::function<bool()> developCanRedo;
    std::function<int()> developHistoryIndex;
    std::function<void(int index)> developJump;
    std::function<void()> acceptCrop;
    std::function<void()> cancelCrop;
    std::function<void()> normalizeToggle;
    // Pans a develop canvas at 1:1; false when that canvas is not at 1:1.
    std::function<bool(double dx, double dy, double scale, bool second)> scrollPan;
    // Copying settings, export and the second screen.
    std::function<void()> copyEdit;
    std::function<void(ZunCore::EditGroups groups)> pasteEdit;
    std::function<void()> sameAsPrevious;
    std::function<void()> exportSelected;
    std::function<void()> toggleSecondScreen;
  };
  KeyHooks& keyHooks() { return keyHooks_; }
  // The 1:1 states of the main window's loupe and of the second screen.
  LoupeZoom& loupeZoom() { return loupeZoom_; }
  LoupeZoom& loupeZoom2() { return loupeZoom2_; }
  // The keyboard map: every key-down of the application passes here before any window sees
  // it; true when the key was used and must go no further. `focus` is the text field holding
  // the keyboard, `resignFocus` takes the keyboard from it (the hook clearFirstResponder when
  // empty).
  bool handleKey(const KeyPress& key, const TextFocus& focus = {},
                 const std::function<void()>& resignFocus = {});
  // Pans the 1:1 views with the wheel or the trackpad; true when the event was used.
  bool handleScroll(const ScrollEvent& event);

  // --- Analysis and prefetch ---
  // Analyses, in the background, every photo of the open session that has no current
  // analysis: results go to the catalog and to `analysis`, progress to `analyzing`, and the
  // stacks are regrouped as they arrive. A running pass is cancelled first. The catalog's
  // "analysis_version" is written only once a pass has gone through all its photos.
  void runAnalysis();
  // In the loupe, with a visible current photo: replaces the running prefetch by one that
  // decodes the neighbours' previews and the nearest loupe images into the loader's cache.
  void prefetch();
  // Decode sizes: grid thumbnails by the cell size, loupe images by the main screen.
  int gridMaxPixel() const;
  int loupeMaxPixel() const;
  static int gridMaxPixelFor(double thumbSize);
  static int loupeMaxPixelFor(double screenWidth, double scale);

  // --- Renders of a photo's RAW data (AppModelRender.cpp) ------------------------------------
  // The photo rendered with develop settings (EditedRender::render over the whole cropped
  // frame, from the half-size camera image): 8-bit sRGB, at most maxPixel on its longer side
  // and never below 16 on either; null when the file cannot be decoded, loaded or rendered.
  // Synchronous; any thread.
  // `mayCachePatches` is asked just before each filled spot of the photo's retouch is cached
  // beside it; without it none is (a read-only session's photo).
  static QImage renderEdited(const ZunCore::CatalogImage& image, const ZunCore::Edit& edit,
                             const std::string& profName, ZunCore::RenderEngine& engine,
                             int maxPixel, const std::function<bool()>& mayCachePatches = {});
  // A camera file's picture made from its RAW data with default settings, upright as the
  // session shows it: what the thumbnail loader shows for a camera file without a usable
  // embedded JPEG. Installed in the model's loader; any thread.
  static std::optional<ZunCore::Bitmap> rawPreview(const ZunCore::CatalogImage& image, int maxPixel,
                                                   const std::atomic<bool>* cancelled);

  // --- Developed thumbnails and copies (AppModelDeveloped.cpp) -------------------------------
  // Renders in the background (previews for the grid, copies of camera-rendered photos) run
  // one at a time on one lane of their own, in the order asked; a session pass takes one
  // photo per turn, so a save's preview or copy never waits for a whole folder.
  //
  // Turns developed thumbnails on (also for the next folders opened) and finds or renders the
  // preview of every photo of the session with saved settings; progress in renderingThumbs,
  // views refreshed through thumbVersion. `quiet` leaves out the status lines that tell the
  // user nothing new (opening a folder).
  void renderThumbnails(bool quiet);
  // With developed thumbnails on: the photo's preview for its saved settings, found or
  // rendered, replaces its registered one (none when it cannot be rendered).
  void thumbnailAfterSave(const std::string& path);
  // Turns developed thumbnails off (also for the next folders opened); the files stay.
  void clearRenderedThumbnails();
  // The photo's preview for its saved settings (default ones without), rendered into the
  // cache when missing; none when there is no file for them afterwards. `rendered` tells
  // whether this call made it, `unreadable` that the saved settings do not decode: a render at
  // defaults would pass for the photo's developed look, so it keeps the camera's picture.
  // A read-only session's photo only finds: nothing is written beside it. `mayWrite` is asked
  // before the render and again just before the file is written, as the render takes its time
  // and the photo's disk may meanwhile have become an archive disk; it also gates the filled
  // spots of the photo's retouch. Synchronous; any thread.
  static std::optional<std::filesystem::path> findOrMakePreview(
      const ZunCore::CatalogImage& image, ZunCore::Catalog& catalog, bool readOnly,
      const std::function<bool()>& mayWrite, bool& rendered, bool& unreadable);
  // Writes the developed copy of a camera-rendered photo for its stored settings and camera
  // profile, at the photo's full size (upright, JPEG quality 95, its EXIF kept), or removes
  // it when there are none or they are the defaults. A failed render is logged and leaves an
  // existing copy. `mayWrite` is asked before the render and again just before the copy is
  // written or removed (and before each filled spot of its retouch is cached): the render
  // takes its time, and the photo's disk may meanwhile have become an archive disk. Refused
  // (or none given), the copy is left as it is. Synchronous; any thread.
  static void writeRevelado(const ZunCore::CatalogImage& image,
                            const std::optional<std::pair<ZunCore::Edit, std::string>>& edit,
                            ZunCore::RenderEngine& engine, const std::function<bool()>& mayWrite);
  // Writes the missing copies of the session's edited camera-rendered photos.
  void syncRevelados();
  // After a save of a camera-rendered photo's settings: its copy is rewritten (or removed) a
  // moment later from the settings then stored; a save meanwhile starts the wait again, so a
  // burst of saves writes one copy.
  void reveladoAfterSave(const std::string& path);
  static constexpr std::chrono::milliseconds kReveladoDelay{1200};
  // The wait before a copy is written; tests shorten it.
  void setReveladoDelay(std::chrono::milliseconds delay) { reveladoDelay_ = delay; }
  // Whether the develop screen is rendering: background renders then keep to a few threads
  // (read at each of their passes), and take all of them again once it is false. Any thread.
  void setDevelopRendering(bool on);
  // Copies waiting for their moment or for the lane, not yet written.
  int pendingCopies() const;
  // Whether anything is queued on the lane or running there, or a copy is pending.
  bool backgroundRendersBusy() const;

  // --- The second screen (AppModelSecondScreen.cpp) -----------------------------------------
  // Closes the second-screen window when one is open; otherwise opens one: borderless over
  // the first display other than the main window's (the status then names it), or, with a
  // single display, as an ordinary window.
  void toggleSecondScreen();
  // Whether a second-screen window is open (the top bar's button shows it).
  bool secondScreenOn() const { return secondScreenOn_; }
  // The open second-screen window, owned by the model; null when closed.
  QWidget* secondWindow() const { return secondWindow_; }

  // Whether an analysis pass or a prefetch (a cancelled one included, until it has stopped)
  // is still working.
  bool analysisBusy() const;
  bool prefetchBusy() const;

 signals:
  void imagesChanged();
  void visibleChanged();
  void currentChanged();
  void modeChanged();
  void filterChanged();
  void zoom11Changed();
  void zoom2Changed();
  void secondScreenOnChanged();
  void showAFChanged();
  void showWelcomeChanged();
  void thumbVersionChanged();
  void renderingThumbsChanged();
  void renderedThumbsOnChanged();
  void showLeftPanelChanged();
  void showRightPanelChanged();
  void showFilmstripChanged();
  void showFilterBarChanged();
  void statusChanged();
  // What mayQuit waited for is done: the window closes.
  void readyToClose();
  void importingChanged();
  void folderNameChanged();
  void columnsChanged();
  void thumbSizeChanged();
  void cameraOffsetsChanged();
  void syncReferenceChanged();
  void facesByPathChanged();
  void peopleChanged();
  void showFacesChanged();
  void facesProgressChanged();
  void folderScrollTickChanged();
  void editClipboardChanged();
  void pasteGroupsChanged();
  void liveSyncChanged();
  void presetsChanged();
  void compareCenterChanged();
  void sessionIPTCChanged();
  void analysisChanged();
  void analyzingChanged();
  void matchingChanged();
  void selectedRecipeChanged();
  void lastSmugAlbumChanged();
  void exportingChanged();
  void fusingChanged();
  void recipesChanged();
  void stackOfChanged();
  void stackSizeChanged();
  void collapseStacksChanged();
  void selectionChanged();
  void rootFolderChanged();
  void folderTreeChanged();
  void scanningRootChanged();
  void sortByTimeChanged();
  void importingRefsChanged();
  void referenceSourcesChanged();

 private:
  // A panel of any kind: panelStart() set for `panel`, `show` run (the hook that shows it), and
  // what it returned remembered for the panel.
  std::optional<std::filesystem::path> askPanel(
      PanelFolders::Panel panel, const std::function<std::optional<std::filesystem::path>()>& show);
  // Replaces the photo list with one fresh from the catalog (turns applied by the caller):
  // the current photo and the selection follow their paths, the stacks are recomputed, and
  // the filter re-applied.
  void replaceImages(std::vector<ZunCore::CatalogImage> list);
  void setImages(std::vector<ZunCore::CatalogImage> list);
  void setVisible(std::vector<int> visible);
  void setImporting(std::optional<ZunCore::Session::ImportProgress> p);
  void setFolderName(const QString& name);
  void setCameraOffsets(std::map<std::string, double> offsets);
  void setSyncReference(std::optional<ZunCore::CatalogImage> image);
  void setStacks(std::map<int, int> stackOf, std::map<int, int> stackSize);
  void setFolderTree(std::vector<FolderNode> tree);
  void setScanningRoot(bool on);
  // open() and openPath(), for a read-only session too.
  void openFolder(const std::filesystem::path& folder, bool readOnly);
  void openPathAs(const std::filesystem::path& path, bool readOnly);
  // Takes in, off the GUI thread, what the catalogs of other folders hold for the session
  // just opened, then imports its new and changed files.
  void startImport(std::shared_ptr<ZunCore::Session> session);
  // While the session opened takes in the catalog of another folder, marks (and every other
  // write refuseReadOnly guards) are refused and the status says so: its settling reads the
  // sidecars, which a mark written meanwhile would change under it. Marks given before land
  // first. So too while the pages of a large catalog above are read: until then nothing may
  // be written into it (see Session::lookThrough).
  bool refuseWhileAdopting();
  // While the session's catalog takes no writes yet (its pages still read, or found unusable
  // and about to be left), every write the window makes into it is refused and the status
  // says so; a catalog that only reads would fail it, and the work would be lost. Develop's
  // saves wait instead (see DevelopModel::saveHeld).
  bool refuseWhileChecking();
  // Shows what the session took in: its photos (current and selection kept by path), clock
  // offsets, analyses and faces; develop reads its photo's settings again.
  void showAdopted(std::vector<ZunCore::CatalogImage> list, std::map<std::string, double> offsets,
                   std::map<std::string, ZunCore::PhotoAnalysis> analysis);
  void closeMarkGroup();
  void queuePersist(const ZunCore::CatalogImage& record);
  // The sidecars the marks action under way could not write, told once its writes have run.
  struct SidecarReport;
  std::shared_ptr<SidecarReport> sidecarReport_;
  // One photo's part of a marks action; false for an index not in the list. The action ends
  // with one marksChanged().
  bool changeMarks(int index, const std::function<void(ZunCore::CatalogImage&)>& change);
  void marksChanged();
  // What happens when another photo becomes current by stepping, clicking or filtering in
  // develop: the photo left with changed settings is remembered, the new one opened.
  void developFollowsCurrent();
  // After the current photo was set another way (a folder opened, a photo focused): develop
  // shows the current photo, or gives way to the grid when there is none, so that an edit
  // always lands on the photo shown. Nothing outside develop.
  void developShowsCurrent();
  void setUpDevelop();
  // The second-screen window `window` closed: the model lets go of it, unless it already has.
  void secondWindowClosed(QWidget* window);
  // The chain after each save of develop settings, on the GUI thread: the photo's turns, its
  // developed thumbnail, live sync, its developed copy.
  void afterDevelopSave(const std::string& path);
  bool visiblePassed(int index) const;

  Hooks hooks_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<ZunCore::ThumbnailLoader> thumbs_ = std::make_unique<ZunCore::ThumbnailLoader>();
  // The guard every write asks (writeGuard()); made with the archive model, and declared
  // before it so it outlasts whatever the archive model still says as it goes.
  std::shared_ptr<ZunCore::WriteGuard> writeGuard_;
  // Holds a reference to settings_, so it is declared after it and goes first.
  std::unique_ptr<DiskFoldersModel> diskFolders_;
  // Likewise; it calls back into this model only from the GUI thread while both are alive.
  std::unique_ptr<ArchiveModel> archive_;
  // A child of the model; deleted first of all in the destructor, so its last save's
  // callback finds the model whole.
  DevelopModel* develop_ = nullptr;
  // Live sync's catalog writes, in the order asked.
  std::unique_ptr<ZunCore::SerialQueue> syncQueue_;

  std::vector<ZunCore::CatalogImage> images_;
  std::vector<int> visible_;
  std::optional<int> current_;
  Mode mode_ = Mode::grid;
  Filter filter_;
  bool zoom11_ = false;
  bool zoom2_ = false;
  bool showAF_ = true;
  bool showWelcome_ = true;
  int thumbVersion_ = 0;
  std::optional<Progress> renderingThumbs_;
  bool renderedThumbsOn_ = false;
  bool showLeftPanel_ = true;
  bool showRightPanel_ = true;
  bool showFilmstrip_ = true;
  bool showFilterBar_ = true;
  QString status_;
  std::optional<ZunCore::Session::ImportProgress> importing_;
  QString folderName_;
  int columns_ = 6;
  double thumbSize_ = 200;
  std::map<std::string, double> cameraOffsets_;
  std::optional<ZunCore::CatalogImage> syncReference_;
  std::map<std::string, std::vector<ZunCore::Face>> facesByPath_;
  std::vector<ZunCore::Person> people_;
  bool showFaces_ = true;
  std::optional<Progress> facesProgress_;
  bool faceDetectionRunning_ = false;
  int folderScrollTick_ = 0;
  std::optional<std::pair<ZunCore::Edit, std::string>> editClipboard_;
  ZunCore::EditGroups pasteGroups_ = ZunCore::EditGroups::defaultGroups;
  bool liveSync_ = false;
  std::vector<ZunCore::Preset> presets_;
  std::string lastEditedPath_;
  QPointF compareCenter_{0.5, 0.5};
  ZunCore::IPTCTemplate sessionIPTC_;
  std::map<std::string, ZunCore::PhotoAnalysis> analysis_;
  std::optional<Progress> analyzing_;
  std::optional<Progress> matching_;
  std::vector<ZunCore::ExportRecipe> recipes_;
  std::optional<ZunCore::UUID> selectedRecipe_;
  std::optional<ZunCore::SmugMugAlbum> lastSmugAlbum_;
  std::optional<Progress> exporting_;
  bool fusing_ = false;
  std::map<int, int> stackOf_;
  std::map<int, int> stackSize_;
  bool collapseStacks_ = false;
  std::set<int> selection_;
  std::optional<std::filesystem::path> rootFolder_;
  std::vector<FolderNode> folderTree_;
  bool scanningRoot_ = false;
  bool sortByTime_ = true;
  std::shared_ptr<ZunCore::Session> session_;
  // The session open while it takes in the catalog of another folder, or while the pages of
  // its large catalog above are read; none before and after. What a refused mark says then.
  std::shared_ptr<ZunCore::Session> adopting_;
  // The openings in a row whose catalog above was refused once its pages were read, each
  // reopening the folder (see startImport); at most kRefusedReopens.
  int refusedReopens_ = 0;
  static constexpr int kRefusedReopens = 3;
  QString adoptingRefusal_;
  // The opening of the session open, shared with its worker: left when the session is, and
  // what is still to be taken in is then not wanted.
  struct Opening;
  std::shared_ptr<Opening> opening_;
  // Leaves the opening of the session open, waking its worker wherever it waits; with
  // `stopLook`, a reading of its catalog's pages under way stops too.
  void leaveOpening(bool stopLook = true);

  // Develop's changes held back while a folder opens (see DevelopModel::holdSaves), through
  // every way the session can end. (AppModelHeld.cpp)
  // The session open is being left for `next` (none: for no session): held changes of photos
  // `next` holds go to its catalog and wait for its opening; the rest go, off this thread,
  // into the catalog each photo then belongs to: the session left's once its pages are read
  // sound and what it had to take in is in, else its folder's own. Whether some do: the
  // pages of the session left are then read to the end.
  bool keepHeld(const std::shared_ptr<ZunCore::Session>& next);
  // The opening of the session open has taken in what it had to: the held changes go into
  // its catalog, but those a catalog taken in brought newer settings for, which are said.
  void saveHeldChanges();
  // The opening of `session` is over: what develop still holds goes into its catalog when it
  // takes writes, and is said as not kept when it does not.
  void endHold(const ZunCore::Session& session);
  // Says, from now on, which changes were not kept and why (file name, reason).
  void loseChanges(const std::vector<std::pair<std::string, std::string>>& lost);
  // Closes the window once a quit has nothing more to wait for.
  void quitWhenKept();
  QString quitText() const;
  std::unique_ptr<ZunCore::SerialQueue> keepQueue_;  // saves of held changes of sessions left
  std::vector<std::string> keeping_;                 // their photos, by name
  QString keepReason_;  // what they wait for ("termine la revisión del catálogo de «…»")
  QString holdReason_;  // what develop's held changes wait for, the same way
  bool quitting_ = false;
  bool lostWhileQuitting_ = false;
  QString quitNote_;  // what a quit waits for, at the head of the status
  QString lostNote_;  // the changes that were not kept, at the head of the status from then on
  QString said_;      // the status as last set, without those notes
  std::optional<std::string> pendingFocus_;
  QString copyNote_;  // archiveCopyNote of the session open, at the head of its status line
  // Why the session open is read-only when the archive could not be read to tell; said first in
  // its status and whenever a write is refused. For a session whose folder holds archive disks,
  // that their photos stay as they are, said first in its status. Empty otherwise.
  QString guardNote_;
  // The answers for the photos whose marks a change just left as they were, for its status.
  std::vector<ZunCore::ArchiveGuard::Answer> marksKept_;
  QString keptSaid_;  // what the last change that left photos as they were said
  // After the archive or the disks changed: a session whose folder or catalog now lies on an
  // archive disk (a copy landed on the disk it was opened on) opens again read-only, with the
  // same photo; one whose folder now holds archive disks says that their photos stay as they
  // are.
  void archiveChanged();
  // Makes every write of the writable session's catalog ask the guard about the catalog's
  // place as it is made (Catalog::guardWrites).
  void guardCatalog(ZunCore::Session& session);
  // The status of the change of marks that left `marksKept_` as they were; false when none
  // (and the status said by the change before, if still shown, goes).
  bool sayMarksKept();
  std::vector<std::vector<MarkState>> markUndo_;
  std::vector<std::vector<MarkState>> markRedo_;
  std::vector<MarkState> markGroup_;
  // Set by an action that says its own result (naming a person changes keywords as marks): the
  // group's closing then keeps that status rather than counting the photos.
  bool markGroupKeepsStatus_ = false;
  bool markReplaying_ = false;
  std::map<std::string, int64_t> appliedTurns_;
  // Raised by every tree scan started, so only the newest scan's tree is kept.
  int treeGeneration_ = 0;
  // The template last loaded or saved: what the writes of marks put into sidecars, so a
  // field still being typed never reaches a file.
  ZunCore::IPTCTemplate savedIPTC_;

  // sessions:

  // filter and selection:

  // marks and turns:

  // settings hand-off:
  Prompter prompter_;
  std::filesystem::path panelStart_;

  // keys:
  KeyHooks keyHooks_;
  LoupeZoom loupeZoom_;
  LoupeZoom loupeZoom2_;
  QPointer<QWidget> secondWindow_;
  bool secondScreenOn_ = false;

  // analysis:
  // The pool, the running pass and prefetch; made on first use, and on destruction it
  // cancels both and waits for their threads, which use the loader.
  struct Background;
  struct BackgroundDeleter {
    void operator()(Background* background) const;
  };
  Background& background();
  std::unique_ptr<Background, BackgroundDeleter> background_;

  // developed thumbnails and copies:
  struct ThumbsPass;
  struct CopyTask;
  struct Lane;
  struct LaneDeleter {
    void operator()(Lane* lane) const;
  };
  Lane& lane();
  void cancelThumbsPass();
  // One photo of a pass on the lane, then the next one queued behind whatever was asked
  // meanwhile.
  // `model` is only used for what the lane may touch: it is there as long as the lane.
  static void thumbsStep(Lane& lane, std::shared_ptr<ThumbsPass> pass, QPointer<AppModel> weak,
                         AppModel* model);
  std::shared_ptr<ThumbsPass> thumbsPass_;
  std::map<std::string, std::shared_ptr<CopyTask>> reveladoTasks_;
  std::chrono::milliseconds reveladoDelay_ = kReveladoDelay;
  // Raised when the registered previews are forgotten: a refresh or pass begun before then
  // registers nothing. The lane registers, and the GUI thread forgets, under the lock.
  int renderedGeneration_ = 0;
  std::mutex registering_;
  // Registers `file` as the photo's developed preview unless the previews were forgotten
  // since `generation`; false then. Any thread.
  bool registerPreview(const std::string& path, const std::optional<std::filesystem::path>& file,
                       int generation);
  // The threads a background render may use; 0 is all. Read by the lane's dispatches, so it
  // is declared before the lane, which goes first.
  std::atomic<int> laneThreads_{0};
  std::unique_ptr<Lane, LaneDeleter> lane_;

  // exposure matching (AppModelMatch.cpp):
  struct MatchJob;
  static void runMatching(const MatchJob& job, int64_t total, const QPointer<AppModel>& weak);
  // Its thread reads laneThreads_ for its cap, so it is declared after it and goes first; on
  // destruction a matching under way still writes its remaining photos.
  std::unique_ptr<ZunCore::SerialQueue> matchQueue_;

  // merges (AppModelFuse.cpp): one at a time on a thread of its own; on destruction a merge
  // stops at its next step, before it writes, and is waited for.
  struct FuseJob;
  void setFusing(bool on);
  static void runFusion(const FuseJob& job, const QPointer<AppModel>& weak);
  std::shared_ptr<std::atomic<bool>> fuseStop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread fuseThread_;

  // exports (AppModelExportJob.cpp): each runs on a thread of its own; on destruction they
  // stop before their next file and are waited for.
  struct ExportRun;
  void stopExports();
  std::shared_ptr<std::atomic<bool>> exportStop_ = std::make_shared<std::atomic<bool>>(false);
  // Each export's thread and whether it has finished: finished ones are joined when the next
  // export starts, the rest when the model goes.
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> exportThreads_;
  // The progress of every running export; `exporting` shows their sum.
  std::map<uint64_t, Progress> exportRuns_;
  uint64_t nextExportRun_ = 0;
  void exportProgress(uint64_t run, std::optional<Progress> p);

  // faces (AppModelFaces.cpp): one detection run at a time on a thread of its own. A run
  // belongs to the session it began in: once that session is closed or replaced, or the
  // model goes, it stops after the photo at hand and tells nothing more. Joined on
  // destruction.
  struct FaceRun;
  void setUpFaces();
  void setFacesProgress(std::optional<Progress> p);
  // The open session changed: a run of the previous one stops, its progress goes, and
  // without a session the faces and people go too.
  void leaveFaceSession();
  void stopFaceDetection();
  static void runFaces(const std::shared_ptr<FaceRun>& run, const QPointer<AppModel>& weak);
  std::shared_ptr<ZunCore::FaceEngine> faceEngine_;
  std::shared_ptr<FaceRun> faceRun_;
  std::thread faceThread_;

  // reference library (AppModelReferences.cpp): one import at a time on a thread of its own;
  // on destruction it stops before its next photo (what it wrote stays) and is waited for.
  // Gives the photo open in develop new settings, its camera profile (matched by part of a
  // file name; empty keeps the current one) and their look, in one history step.
  void applySettings(ZunCore::Edit next, const std::string& profile);
  // Whether the photo open in develop has stored settings that do not decode; the status then
  // says so. What develop shows of it is not the photo's settings: it is neither copied,
  // exported nor matched to, and nothing is pasted or applied over it.
  bool developSettingsUnreadable();
  struct ReferenceImport;
  void setUpReferences();
  void setImportingRefs(std::optional<std::string> name);
  void setReferenceSources(std::vector<ReferenceSource> sources);
  void reloadReferenceSources();
  static void runReferenceImport(const ReferenceImport& job, const QPointer<AppModel>& weak);
  void propose(int generation, const std::filesystem::path& file, const QString& source,
               const std::optional<std::vector<float>>& print, bool tooLarge);
  ZunCore::ReferenceLibrary* references_ = nullptr;
  std::optional<std::string> importingRefs_;
  std::vector<ReferenceSource> referenceSources_;
  std::shared_ptr<std::atomic<bool>> refsStop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread refsThread_;
  int proposalGeneration_ = 0;
  bool proposing_ = false;
};
