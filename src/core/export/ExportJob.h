#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalog/CatalogImage.h"
#include "catalog/IPTCTemplate.h"
#include "edit/Edit.h"
#include "export/ExportRecipe.h"
#include "export/SmugMug.h"
#include "render/RenderEngine.h"

namespace ZunCore {

// One export run over a list of photos: each photo is decoded and developed once, at the
// largest size any recipe asks for, and every recipe then scales that picture and writes it
// as a JPEG into a folder on disk or uploads it into a SmugMug album. The application and the
// benchmark run the same job, so what one measures is what the other does.
//
// run() takes the photos in order on the caller's thread, while a thread of its own makes the
// next photo ready (decoded, settings read, mosaic prepared and loaded): LibRaw's decode is
// one core's work, and the render of the photo before keeps the others busy meanwhile. One
// photo ahead at most, so the run holds two photos' pictures, never more. Every call blocks
// (decoding, the GPU-less render, the network). Nothing here touches the application's
// state: what the run found is in result(), its words in logLine() and summary().
class ExportJob {
 public:
  // Develop settings of a photo: the edit and the file name of its camera profile.
  using Settings = std::pair<Edit, std::string>;

  struct Input {
    std::vector<CatalogImage> photos;
    // Where disk recipes write; without it they are passed over.
    std::optional<std::filesystem::path> folder;
    // The whole name of every file written, in place of the photo's name and the suffix.
    std::optional<std::string> fileName;
    std::vector<ExportRecipe> recipes;
    std::optional<IPTCTemplate> iptc;
    // The names of the session's people: recipes without people drop keywords equal to one.
    std::set<std::string> people;
    // The album of a SmugMug recipe that names none.
    std::string folderName;
    // A photo's saved settings; none for a photo never developed. May throw: that photo
    // fails. Called once per photo, in the photos' order, never twice at once: on run()'s
    // thread, or on the thread that makes a photo ready ahead of its turn.
    std::function<std::optional<Settings>(const std::string& path)> settings;
    // The unsaved settings of the photo open in develop, by its path: they win over the saved.
    std::optional<std::pair<std::string, Settings>> live;
    // The SmugMug client of the run, made when the first SmugMug recipe needs it; none with
    // `why` set (or left empty for "sin credenciales") when there are no credentials.
    std::function<std::unique_ptr<SmugMug>(std::string& why)> smugMug;
    // Where the run's private folder of files to upload goes; empty is the system's.
    std::filesystem::path temporaryRoot;
    // The application's log; nothing is logged without it. Called on run()'s thread only.
    std::function<void(const std::string&)> log;
    // Whether run() makes the next photo ready while the current one renders; without it
    // each photo is decoded in its turn (the same files, one core idle meanwhile).
    bool ahead = true;
    // Whether the filled spots of a photo's retouch are cached beside it; not for photos on
    // a disk that must not be written (an archive copy's).
    bool cachePatches = true;
    // Asked as each file is about to be written, with the folder it goes into (the folder an
    // exported file lands in; a photo's own, before its filled spots are cached beside it):
    // why nothing may be written there now, in Spanish, or nothing. An exported file refused
    // fails its photo, said as the refusals of the run are; a photo refused its cache is
    // exported without caching. Any thread that makes photos ready.
    std::function<std::optional<std::string>(const std::filesystem::path& folder)> refuse;
  };

  // Milliseconds spent in each step over the whole run, each counted in full on the thread
  // that did it: a decode made ahead overlaps the render of the photo before, so the steps
  // may add up to more than the run took.
  struct Stages {
    double decode = 0;
    double load = 0;  // preparing the mosaic, loading it, installing lens, profile and look
    // run() waiting for the photo made ready ahead: the part of decode and load that the
    // photo before did not hide.
    double wait = 0;
    double render = 0;
    double scale = 0;
    double write = 0;
    double upload = 0;
  };

  struct Result {
    int64_t handled = 0;
    int64_t failed = 0;
    int64_t files = 0;  // JPEGs written to disk
    // Those files, in the order written: a file of the folder the run refused to replace is
    // not among them.
    std::vector<std::filesystem::path> written;
    int64_t uploads = 0;
    int64_t replaced = 0;
    // Photos not written because their file would have replaced a photo of the folder, or
    // their folder was refused (Input::refuse), counted among the failed; the words of the
    // first.
    int64_t refused = 0;
    std::string refusal;
    std::string smugMugError;
    // The album found or created for each SmugMug recipe, by recipe, in list order.
    std::vector<std::pair<UUID, SmugMugAlbum>> albums;
    // The long side asked of each develop pass, one per photo developed (0 is full size).
    std::vector<int64_t> renders;
    bool stopped = false;
    Stages ms;
  };

  ExportJob(RenderEngine& engine, Input input);
  // Removes the temporary folder if finish() did not.
  ~ExportJob();
  ExportJob(const ExportJob&) = delete;
  ExportJob& operator=(const ExportJob&) = delete;

  // The whole run: prepare(), every photo (progress after each, with the photos handled and
  // the total), finish(). Stops before the next photo or file once `stop` turns true; the
  // photo being made ready ahead then ends, unused, with the step under way (a decode is not
  // cut short), before run() returns.
  const Result& run(const std::function<void(int64_t done, int64_t total)>& progress = {},
                    const std::atomic<bool>* stop = nullptr);

  // The albums of the SmugMug recipes and the images already in them, the log line of the
  // run, and the temporary folder (private to the user).
  void prepare();
  // One photo through every recipe; false when it failed. Counts it as handled either way,
  // unless `stop` cut it short.
  bool exportPhoto(const CatalogImage& photo, const std::atomic<bool>* stop = nullptr);
  // Removes the temporary folder.
  void finish();

  const Result& result() const { return result_; }
  const std::filesystem::path& temporaryFolder() const { return temporary_; }
  // The run's log line: photos, recipes, folder and albums, and the SmugMug error.
  std::string logLine() const;
  // What the photographer reads when the run ends.
  std::string summary() const;
  // True when a SmugMug recipe ran and the upload did not happen (an error, or no album).
  bool smugMugFailed() const;

  // The long side one develop pass must give for these recipes: 0 (full size) when any asks
  // for full size, else the largest.
  static int64_t renderSize(const std::vector<ExportRecipe>& recipes);
  // The keywords a recipe writes: without people, those equal (exactly) to a person's name
  // are left out.
  static std::vector<std::string> keywordsFor(const std::vector<std::string>& keywords,
                                              const ExportRecipe& recipe,
                                              const std::set<std::string>& people);

 private:
  // A photo made ready for its develop pass: its settings, its mosaic prepared and loaded
  // with lens, profile, look and masks. What went wrong is kept for the photo's turn, so it
  // fails this photo and no other. Nothing loaded and no error: stopped, or a preparation of
  // the mosaic that gave nothing.
  struct Ready {
    Settings settings;
    std::shared_ptr<RenderEngine::Loaded> loaded;
    std::exception_ptr error;
    double decodeMs = 0;
    double loadMs = 0;
  };
  // The thread making the next photo ready.
  class Ahead;

  // Touches nothing of the job but the input: it runs beside the photo before.
  Ready ready(const CatalogImage& photo, const std::atomic<bool>* stop) const;
  bool exportReady(const CatalogImage& photo, Ready ready, const std::atomic<bool>* stop);
  std::optional<RenderEngine::Image> develop(Ready& ready);
  // The photo's record as its exported files tell it: the capture date only as the camera
  // recorded it, none for a file that records none.
  static RawMeta writtenMeta(const CatalogImage& photo);
  void writeRecipe(const CatalogImage& photo, const RawMeta& meta,
                   const RenderEngine::Image& developed, const ExportRecipe& recipe, size_t index);
  void logLine(const std::string& text) const;
  // An entry of a folder written to under a photo's name: a photo file, or a folder or a
  // special file (a FIFO, a socket, a device) that merely bears such a name.
  struct Occupant {
    enum class Kind { photo, folder, special };
    std::string name;
    Kind kind = Kind::photo;
  };
  // What an entry of a folder is, by what its name leads to.
  static Occupant::Kind kindOf(const std::filesystem::directory_entry& entry);
  // What of the folder a file at `target` would replace, in words ("la foto «A.JPG»", "«a.jpg»,
  // que es una carpeta"); none when it is safe.
  std::optional<std::string> photoAt(const std::filesystem::path& target);

  RenderEngine& engine_;
  Input in_;
  Result result_;
  std::unique_ptr<SmugMug> smug_;
  // Per recipe (same index as in_.recipes): its album, and the lowercased names of the images
  // in it with their URIs.
  std::vector<std::optional<SmugMugAlbum>> albumOf_;
  std::vector<std::vector<std::pair<std::string, std::string>>> existingOf_;
  std::filesystem::path temporary_;
  // The entries of each folder written to, listed once, by folded name: folder, then folded
  // name and the entries whose names fold to it.
  std::map<std::filesystem::path, std::multimap<std::string, Occupant>> photosIn_;
  // The photos of the run by where they lie (folder and folded name), with their file names.
  std::map<std::string, std::string> sources_;
  bool prepared_ = false;
};

}  // namespace ZunCore
