#include "export/ExportJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "edit/LookProfile.h"
#include "export/Exporter.h"
#include "masks/Masks.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "render/EditedRender.h"
#include "retouch/RawPrep.h"
#include "support/CaseFold.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/Utf8.h"

namespace ZunCore {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDefaultSmugFolder = "2026";

bool stopping(const std::atomic<bool>* stop) {
  return stop && stop->load();
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A file the sessions would take for a photo: a camera file or a rendered image, by its
// extension in any case.
bool isPhotoName(const fs::path& name) {
  const std::string ext = RawFile::lowerExtension(name);
  return RawFile::extensions.count(ext) > 0 || RawFile::renderedExtensions.count(ext) > 0;
}

// The folder a file lands in, resolved as far as it exists, and the file's name folded: two
// names that differ only in case are one file on the cards (FAT) the photos come from.
std::string placeKey(const fs::path& file) {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(file.parent_path().empty() ? "." : file.parent_path(), ec);
  if (ec) folder = file.parent_path().lexically_normal();
  return folder.string() + "/" + CaseFold::folded(file.filename().string());
}

// A photo not exported to its folder: its file would have replaced a photo of the folder, or
// the folder lies where nothing may be written.
class PhotoInTheWay : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// A folder only its owner may enter; the files to upload wait there.
fs::path makePrivateFolder(const fs::path& root) {
  std::error_code ec;
  fs::path base = root.empty() ? fs::temp_directory_path(ec) : root;
  if (ec) base = "/tmp";
  fs::create_directories(base, ec);
  const fs::path folder = base / ("zunvera-export-" + UUID::random().text());
  // A failure is left to the uploads, which then fail with the reason.
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

}  // namespace

ExportJob::ExportJob(RenderEngine& engine, Input input) : engine_(engine), in_(std::move(input)) {
  albumOf_.resize(in_.recipes.size());
  existingOf_.resize(in_.recipes.size());
  for (const CatalogImage& photo : in_.photos) {
    sources_.emplace(placeKey(photo.path), fs::path(photo.path).filename().string());
  }
}

ExportJob::~ExportJob() {
  finish();
}

int64_t ExportJob::renderSize(const std::vector<ExportRecipe>& recipes) {
  int64_t largest = 0;
  for (const ExportRecipe& recipe : recipes) {
    if (recipe.maxPixel <= 0) return 0;
    largest = std::max(largest, recipe.maxPixel);
  }
  return largest;
}

std::vector<std::string> ExportJob::keywordsFor(const std::vector<std::string>& keywords,
                                                const ExportRecipe& recipe,
                                                const std::set<std::string>& people) {
  if (recipe.includePeople) return keywords;
  std::vector<std::string> kept;
  for (const std::string& keyword : keywords) {
    if (!people.count(keyword)) kept.push_back(keyword);
  }
  return kept;
}

void ExportJob::logLine(const std::string& text) const {
  if (in_.log) in_.log(text);
}

void ExportJob::prepare() {
  if (prepared_) return;
  prepared_ = true;
  for (size_t i = 0; i < in_.recipes.size(); ++i) {
    const ExportRecipe& recipe = in_.recipes[i];
    if (recipe.destination != ExportRecipe::Destination::smugmug) continue;
    if (!smug_) {
      // A later SmugMug recipe asks again: the file may have been fixed meanwhile.
      std::string why;
      if (in_.smugMug) smug_ = in_.smugMug(why);
      if (!smug_) {
        result_.smugMugError = why.empty() ? "sin credenciales" : why;
        continue;
      }
    }
    const std::string folder = recipe.smugFolder.empty() ? kDefaultSmugFolder : recipe.smugFolder;
    const std::string name = recipe.smugAlbum.empty() ? in_.folderName : recipe.smugAlbum;
    try {
      albumOf_[i] = smug_->findOrCreateAlbum(folder, name);
      result_.albums.emplace_back(recipe.id, *albumOf_[i]);
      auto& existing = existingOf_[i];
      for (const SmugMug::Image& image : smug_->images(albumOf_[i]->uri)) {
        const std::string key = CaseFold::folded(image.name);
        const bool known = std::any_of(existing.begin(), existing.end(),
                                       [&](const auto& e) { return e.first == key; });
        if (!known) existing.emplace_back(key, image.imageUri);
      }
    } catch (const std::exception& e) {
      // A listing that failed leaves the album stored: uploads go on, without replacing.
      result_.smugMugError = ErrorText::describe(e);
    }
  }

  logLine(logLine());

  temporary_ = makePrivateFolder(in_.temporaryRoot);
}

// The run's start in words: "export: 2 fotos · recetas «Disco» (a disco), «Galería»
// (a SmugMug, inactiva) · carpeta /fotos/salida · álbum «Boda»".
std::string ExportJob::logLine() const {
  std::vector<std::string> recipes;
  for (const ExportRecipe& r : in_.recipes) {
    const bool smugMug = r.destination == ExportRecipe::Destination::smugmug;
    recipes.push_back("«" + r.name + "» (" + (smugMug ? "a SmugMug" : "a disco") +
                      (r.enabled ? "" : ", inactiva") + ")");
  }
  std::vector<std::string> albums;
  for (const auto& [id, album] : result_.albums) albums.push_back("«" + album.name + "»");
  std::string line =
      "export: " + Fmt::count(int64_t(in_.photos.size()), "foto", "fotos") + " · " +
      (recipes.empty() ? "sin recetas" : "recetas " + listed(recipes)) + " · " +
      (in_.folder ? "carpeta " + in_.folder->string() : "sin carpeta") + " · " +
      (albums.empty() ? "sin álbumes"
                      : std::string(Fmt::plural(int64_t(albums.size()), "álbum ", "álbumes ")) +
                            listed(albums));
  if (!result_.smugMugError.empty()) line += " · error de SmugMug: " + result_.smugMugError;
  return line;
}

// A name that leads nowhere (a link whose target is gone) is taken for the photo it was.
ExportJob::Occupant::Kind ExportJob::kindOf(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.status(ec);
  if (fs::is_directory(status)) return Occupant::Kind::folder;
  if (fs::is_regular_file(status) || !fs::exists(status)) return Occupant::Kind::photo;
  return Occupant::Kind::special;
}

// An export never replaces a photo. Any file of the target's folder that the sessions would
// take for a photo (a camera or rendered extension), imported or not, whose name is the
// target's own compared without case, stops that photo's export: the cards photos come from
// are FAT, where the camera's A.JPG and our a.jpg beside A.CR2 are one file. The one such
// file that may be replaced is an earlier export of ours, told by the mark our writer puts in
// every file (Exporter::isOwnExport), so exporting a recipe again replaces its files; but not
// when that file is a photo of this run. A folder or a special file (a FIFO) under such a name
// stops it too, and the refusal says what it is rather than calling it a photo.
std::optional<std::string> ExportJob::photoAt(const fs::path& target) {
  const fs::path folder = target.parent_path();
  auto listed = photosIn_.find(folder);
  if (listed == photosIn_.end()) {
    std::multimap<std::string, Occupant> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (isPhotoName(name)) entries.emplace(CaseFold::folded(name), Occupant{name, kindOf(*it)});
    }
    // A folder that cannot be read cannot be checked: nothing is written into it.
    if (ec) throw std::runtime_error(ErrorText::describe(fs::filesystem_error("", folder, ec)));
    listed = photosIn_.emplace(folder, std::move(entries)).first;
  }
  const std::string name = target.filename().string();
  const auto [from, to] = listed->second.equal_range(CaseFold::folded(name));
  for (auto it = from; it != to; ++it) {
    const Occupant& o = it->second;
    switch (o.kind) {
      case Occupant::Kind::folder:
        return "«" + o.name + "», que es una carpeta";
      case Occupant::Kind::special:
        return "«" + o.name + "», que es un archivo especial";
      case Occupant::Kind::photo:
        if (!Exporter::isOwnExport(folder / o.name)) return "la foto «" + o.name + "»";
    }
  }
  // A photo of the run is read, never replaced, even one that is itself an export of ours.
  if (from != to) {
    const auto source = sources_.find(placeKey(target));
    if (source != sources_.end()) return "la foto «" + source->second + "»";
  }
  return std::nullopt;
}

// Runs ready() for one photo on a thread of its own, with the dispatch cap of the thread that
// starts it (a run kept to a few threads keeps to them ahead too). Joined on take() or on
// destruction, which waits for no more than the decode under way: ready() checks `stop`
// before and after it.
class ExportJob::Ahead {
 public:
  Ahead(const ExportJob& job, const CatalogImage& photo, const std::atomic<bool>* stop)
      : thread_([this, &job, &photo, stop, cap = Compute::threadCap()] {
          Compute::setThreadCap(cap);
          ready_ = job.ready(photo, stop);
        }) {}
  ~Ahead() {
    if (thread_.joinable()) thread_.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  Ready take() {
    thread_.join();
    return std::move(ready_);
  }

 private:
  Ready ready_;
  std::thread thread_;  // last: it starts once ready_ is there
};

ExportJob::Ready ExportJob::ready(const CatalogImage& photo, const std::atomic<bool>* stop) const {
  Ready ready;
  if (stopping(stop)) return ready;
  try {
    auto start = Clock::now();
    const std::shared_ptr<RawImage> raw = RawDecoder::decode(photo.path);
    ready.decodeMs = msSince(start);
    if (stopping(stop)) return ready;

    start = Clock::now();
    if (in_.live && in_.live->first == photo.path) {
      ready.settings = in_.live->second;
    } else if (in_.settings) {
      if (auto saved = in_.settings(photo.path)) ready.settings = std::move(*saved);
    }
    const Edit& edit = ready.settings.first;
    const int64_t iso = photo.meta.iso.value_or(100);
    std::shared_ptr<RawImage> prepared = raw;
    if (RawPrep::needed(edit)) {
      // The photo's folder is asked about as each filled spot is about to be kept there: the
      // denoise and the spots before it take seconds.
      const fs::path folder = fs::path(photo.path).parent_path();
      prepared = RawPrep::prepare(
          raw, edit, iso, in_.cachePatches ? fs::path(photo.path) : fs::path(),
          [stop] { return stopping(stop); }, nullptr,
          [this, folder] { return !in_.refuse || !in_.refuse(folder); });
      if (!prepared) {
        ready.loadMs = msSince(start);
        return ready;
      }
    }
    std::shared_ptr<RenderEngine::Loaded> loaded = engine_.load(prepared);
    {
      std::lock_guard lock(loaded->mutex());
      loaded->lensName = photo.lens;
      loaded->iso = iso;
      loaded->turns = edit.quarterTurns;
      if (auto lens = EditedRender::lensFor(photo.lens, photo.meta)) loaded->lens = lens->sub;
    }
    EditedRender::installProfile(engine_, *loaded,
                                 EditedRender::profileFor(photo.meta.model, ready.settings.second),
                                 EditedRender::profileModel(photo.meta.model));
    // The look the settings name, as the develop screen shows it.
    if (auto look = EditedRender::lookNamed(LookProfile::installed(), edit.look)) {
      engine_.setLook(*loaded, std::move(*look));
    }
    // The layers' masks and the skin mask, found as the develop screen finds them.
    Masks::prepareForRender(engine_, *loaded, edit, *Segmenter::standard(), stop);
    ready.loadMs = msSince(start);
    if (!stopping(stop)) ready.loaded = std::move(loaded);
  } catch (...) {
    ready.loaded.reset();
    ready.error = std::current_exception();
  }
  return ready;
}

std::optional<RenderEngine::Image> ExportJob::develop(Ready& ready) {
  const auto start = Clock::now();
  const int64_t size = renderSize(in_.recipes);
  result_.renders.push_back(size);
  auto image = engine_.renderForExport(*ready.loaded, ready.settings.first, size);
  result_.ms.render += msSince(start);
  return image;
}

RawMeta ExportJob::writtenMeta(const CatalogImage& photo) {
  RawMeta meta = photo.meta;
  // The record of a rendered file dates a photo without EXIF date by the file's change:
  // right for ordering a session, a made-up capture date in an exported file.
  if (RawFile::isRendered(photo.path)) {
    const RawFile::CaptureDate date = RawFile::recordedCaptureDate(photo.path);
    meta.dateTimeOriginal = date.dateTimeOriginal;
    meta.subSec = date.subSec;
  }
  return meta;
}

void ExportJob::writeRecipe(const CatalogImage& photo, const RawMeta& meta,
                            const RenderEngine::Image& developed, const ExportRecipe& recipe,
                            size_t index) {
  if (auto why = recipe.placeError()) throw std::runtime_error(*why);
  const bool toSmugMug = recipe.destination == ExportRecipe::Destination::smugmug;
  if (toSmugMug && (!smug_ || !albumOf_[index])) return;
  if (!toSmugMug && !in_.folder) return;

  const std::string name =
      in_.fileName ? *in_.fileName : fs::path(photo.path).stem().string() + recipe.suffix + ".jpg";
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
      Utf8::holdsControlCharacter(name)) {
    throw std::runtime_error("el nombre «" + Utf8::controlsShown(name) +
                             "» no sirve para un archivo");
  }

  auto start = Clock::now();
  // A recipe at the developed size writes the developed picture itself: a copy of a
  // full-size picture is tens of megabytes of fresh pages to fault in.
  std::optional<Exporter::Image> smaller;
  if (Exporter::scaledSize(developed.width, developed.height, recipe.maxPixel) !=
      std::pair{developed.width, developed.height}) {
    smaller = Exporter::scaled(developed, recipe.maxPixel);
  }
  const Exporter::Image& image = smaller ? *smaller : developed;
  result_.ms.scale += msSince(start);
  const std::vector<std::string> keywords = keywordsFor(photo.keywords, recipe, in_.people);

  if (toSmugMug) {
    const fs::path file = temporary_ / name;
    start = Clock::now();
    Exporter::writeJPEG(image, file, recipe, meta, photo.lens, keywords, in_.iptc);
    result_.ms.write += msSince(start);
    start = Clock::now();
    auto& existing = existingOf_[index];
    const std::string key = CaseFold::folded(name);
    const auto known = std::find_if(existing.begin(), existing.end(),
                                    [&](const auto& e) { return e.first == key; });
    const std::string replacing = known != existing.end() ? known->second : std::string();
    std::string uri;
    try {
      uri = smug_->upload(file, albumOf_[index]->uri, name, replacing);
    } catch (...) {
      std::error_code ec;
      fs::remove(file, ec);
      result_.ms.upload += msSince(start);
      throw;
    }
    result_.ms.upload += msSince(start);
    ++result_.uploads;
    if (!replacing.empty()) {
      ++result_.replaced;
    } else if (!uri.empty()) {
      // A later file of the same name in this run replaces this one.
      existing.emplace_back(key, uri);
    }
    std::error_code ec;
    fs::remove(file, ec);
    return;
  }

  const fs::path folder = recipe.subfolder.empty() ? *in_.folder : *in_.folder / recipe.subfolder;
  // Asked as the file is written, before any folder is made for it: the disk may have become
  // one nothing else is written to since the run began.
  if (in_.refuse) {
    if (const auto refused = in_.refuse(folder)) throw PhotoInTheWay(*refused);
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / name;
  if (auto photo = photoAt(file)) {
    throw PhotoInTheWay("«" + name + "» reemplazaría " + *photo + ": " +
                        (in_.fileName ? "elegí otro nombre" : "cambiá el sufijo de la receta") +
                        " o la carpeta");
  }
  start = Clock::now();
  Exporter::writeJPEG(image, file, recipe, meta, photo.lens, keywords, in_.iptc);
  result_.ms.write += msSince(start);
  ++result_.files;
  result_.written.push_back(file);
}

bool ExportJob::exportPhoto(const CatalogImage& photo, const std::atomic<bool>* stop) {
  if (!prepared_) prepare();
  if (stopping(stop)) {
    result_.stopped = true;
    return false;
  }
  return exportReady(photo, ready(photo, stop), stop);
}

bool ExportJob::exportReady(const CatalogImage& photo, Ready ready, const std::atomic<bool>* stop) {
  if (!prepared_) prepare();
  result_.ms.decode += ready.decodeMs;
  result_.ms.load += ready.loadMs;
  if (stopping(stop)) {
    result_.stopped = true;
    return false;
  }
  bool ok = true;
  try {
    if (ready.error) std::rethrow_exception(ready.error);
    const std::optional<RenderEngine::Image> developed =
        ready.loaded ? develop(ready) : std::nullopt;
    // The mosaic and the device images go once the picture is developed: the next photo's
    // are being made meanwhile.
    ready.loaded.reset();
    if (stopping(stop)) {
      result_.stopped = true;
      return false;
    }
    if (!developed) {
      ok = false;
    } else {
      const RawMeta meta = writtenMeta(photo);
      for (size_t i = 0; i < in_.recipes.size(); ++i) {
        if (stopping(stop)) {
          result_.stopped = true;
          return false;
        }
        writeRecipe(photo, meta, *developed, in_.recipes[i], i);
      }
    }
  } catch (const PhotoInTheWay& e) {
    ok = false;
    if (result_.refused++ == 0) result_.refusal = e.what();
    logLine("export: error en " + photo.name + ": " + e.what());
  } catch (const std::exception& e) {
    ok = false;
    logLine("export: error en " + photo.name + ": " + ErrorText::describe(e));
  }
  if (!ok) ++result_.failed;
  ++result_.handled;
  return ok;
}

void ExportJob::finish() {
  if (temporary_.empty()) return;
  std::error_code ec;
  fs::remove_all(temporary_, ec);
  temporary_.clear();
}

const ExportJob::Result& ExportJob::run(const std::function<void(int64_t, int64_t)>& progress,
                                        const std::atomic<bool>* stop) {
  prepare();
  const size_t total = in_.photos.size();
  // Declared before the loop so that leaving it in any way (a stop, a throw) joins the thread.
  std::unique_ptr<Ahead> next;
  for (size_t i = 0; i < total; ++i) {
    const CatalogImage& photo = in_.photos[i];
    if (stopping(stop)) {
      result_.stopped = true;
      break;
    }
    Ready current;
    if (next) {
      const auto start = Clock::now();
      current = next->take();
      result_.ms.wait += msSince(start);
      next.reset();
    } else {
      current = ready(photo, stop);
    }
    if (in_.ahead && i + 1 < total && !stopping(stop)) {
      try {
        next = std::make_unique<Ahead>(*this, in_.photos[i + 1], stop);
      } catch (const std::system_error&) {
        // No thread to be had: the next photo is made ready in its turn.
      }
    }
    exportReady(photo, std::move(current), stop);
    if (result_.stopped) break;
    if (progress) progress(result_.handled, int64_t(total));
  }
  next.reset();
  finish();
  return result_;
}

bool ExportJob::smugMugFailed() const {
  if (!result_.smugMugError.empty()) return true;
  for (size_t i = 0; i < in_.recipes.size(); ++i) {
    if (in_.recipes[i].destination == ExportRecipe::Destination::smugmug && !albumOf_[i]) {
      return true;
    }
  }
  return false;
}

std::string ExportJob::summary() const {
  const int64_t exported = result_.handled - result_.failed;
  std::string text = std::string(Fmt::plural(exported, "Se exportó ", "Se exportaron ")) +
                     Fmt::count(exported, "foto", "fotos");
  if (in_.folder) {
    const fs::path folder =
        in_.folder->filename().empty() ? in_.folder->parent_path() : *in_.folder;
    text += " a " + folder.filename().string();
  }
  if (result_.failed > 0) text += " · " + Fmt::count(result_.failed) + " con error";
  // Why a photo was refused is the one error the photographer can mend in the recipe.
  if (result_.refused > 0) text += " (" + result_.refusal + ")";
  if (!result_.albums.empty()) {
    text += " · SmugMug «" + result_.albums.front().second.name +
            "»: " + Fmt::count(result_.uploads - result_.replaced, "nueva", "nuevas");
    if (result_.replaced >= 1) {
      text += ", " + Fmt::count(result_.replaced, "reemplazada", "reemplazadas");
    }
  }
  if (!result_.smugMugError.empty()) text += " · SmugMug: " + result_.smugMugError;
  return text;
}

}  // namespace ZunCore
