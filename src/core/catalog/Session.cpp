#include "catalog/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "catalog/XMPSidecar.h"
#include "raw/LensResolver.h"
#include "raw/RawFile.h"
#include "support/Collation.h"
#include "support/Cpus.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/Paths.h"
#include "support/SqliteHolds.h"

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

// Stored paths are the photos' identity: "shoot", "shoot/" and "/home/ana/./shoot" must all
// name the same rows, or a rescan takes every row for gone and drops its marks.
fs::path plainFolder(const fs::path& folder) {
  fs::path p = fs::absolute(folder).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

fs::path catalogFile(const fs::path& folder) {
  return folder / Session::dataDirName / "catalog.sqlite";
}

// A data folder may hold only caches (previews, developed copies): only the file makes a
// catalog.
bool hasCatalog(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(catalogFile(folder), ec);
}

bool isInside(const fs::path& file, const fs::path& folder) {
  const auto [end, mismatch] =
      std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end == folder.end();
}

// The folders above `folder` whose data folder holds a catalog file, outermost first.
std::vector<fs::path> catalogsAbove(const fs::path& folder) {
  std::vector<fs::path> above;
  for (fs::path up = folder; up != up.parent_path();) {
    up = up.parent_path();
    if (hasCatalog(up)) above.insert(above.begin(), up);
  }
  return above;
}

struct Place {
  fs::path folder;  // as its photos' paths are stored
  fs::path home;    // whose data folder holds the catalog
  std::vector<std::pair<fs::path, std::string>> passedOver;
  std::vector<fs::path> readAbove;  // sound catalogs passed over for writes only
  bool unjudged = false;            // the pages of the home's catalog are still to be read
};

// Up to this size a catalog above is read whole at the opening, in a few tens of
// milliseconds; a larger one has its pages read later, off the opening's way (see importNew).
constexpr uintmax_t kWholeOnOpening = uintmax_t(16) << 20;

std::chrono::milliseconds pagesOnOpening(const fs::path& file) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  return !ec && size <= kWholeOnOpening ? std::chrono::milliseconds(std::chrono::seconds(5))
                                        : std::chrono::milliseconds(0);
}

// The time a whole look at a catalog may take: the integrity check reads every page, so a
// larger file is given longer, as much as a slow disk that reads 4 MB a second would need
// while other work shares the processors; it is never passed over for its size alone.
std::chrono::milliseconds wholeLook(const fs::path& file) {
  uintmax_t bytes = 0;
  for (const fs::path& part : {file, fs::path(file.string() + "-wal")}) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(part, ec);
    if (!ec) bytes += size;
  }
  return std::chrono::seconds(5) + std::chrono::milliseconds(bytes / (uintmax_t(4) << 10));
}

// Why this user cannot write `path` (Spanish); nothing when it can, or when it is not there.
std::optional<std::string> whyNotWritable(const fs::path& path) {
  if (::access(path.c_str(), W_OK) == 0 || errno == ENOENT) return std::nullopt;
  return ErrorText::reason(std::error_code(errno, std::generic_category()));
}

// Why this user cannot write into the catalog `file`: the file, its log and shared index
// when there, and its data folder, where SQLite makes and removes those.
std::optional<std::string> whyCatalogNotWritable(const fs::path& file) {
  for (const fs::path& part : {file, fs::path(file.string() + "-wal"),
                               fs::path(file.string() + "-shm"), file.parent_path()}) {
    if (auto why = whyNotWritable(part)) return why;
  }
  return std::nullopt;
}

// Whether `folder` can keep a catalog of its own: the one it has, or the data folder or the
// folder itself to make one in.
bool canHoldCatalog(const fs::path& folder) {
  std::error_code ec;
  const fs::path data = folder / Session::dataDirName;
  if (hasCatalog(folder)) return !whyCatalogNotWritable(catalogFile(folder));
  return !whyNotWritable(fs::is_directory(data, ec) ? data : folder);
}

// The outermost folder above the real place of `given` with a catalog that opens holds its
// photos: a session there takes in every subfolder. A catalog above that does not open is
// passed over, never repaired nor made anew: the folder then opens on the next one down, or
// on its own. One that is sound but that this user cannot write (another user's, on a disk
// mounted read-only) is passed over too, and read: the photos' marks it holds are taken in
// (see Session). The folder keeps its own spelling when that spelling lies inside the
// catalog's folder too; reached through a link from elsewhere, it is taken at its real place,
// where that catalog's paths are.
Place locate(const fs::path& given) {
  const fs::path folder = plainFolder(given);
  Place place{folder, folder, {}, {}, false};
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return place;  // not there: opening the catalog says so
  std::optional<fs::path> outermost;
  for (const fs::path& up : catalogsAbove(real)) {
    const fs::path file = catalogFile(up);
    const Catalog::Look seen = Catalog::look(file, pagesOnOpening(file));
    if (seen.why) {
      place.passedOver.emplace_back(up, *seen.why);
      continue;
    }
    if (const auto why = whyCatalogNotWritable(file)) {
      place.passedOver.emplace_back(up, *why);
      place.readAbove.push_back(up);
      continue;
    }
    outermost = up;
    place.unjudged = seen.unjudged.has_value();
    break;
  }
  if (!outermost) return place;
  const fs::path tail = real.lexically_relative(*outermost);
  fs::path home = folder;
  for (auto it = tail.begin(); it != tail.end(); ++it) home = home.parent_path();
  if (folder.lexically_relative(home) == tail && fs::equivalent(home, *outermost, ec) && !ec) {
    place.home = home;
    return place;
  }
  place.folder = real;
  place.home = *outermost;
  return place;
}

// A catalog of a read-only session's own, in a folder made for it in the temporary folder;
// the folder goes when the last holder of the catalog lets go of it.
std::shared_ptr<Catalog> privateCatalog(fs::path& folder) {
  std::string name = (fs::temp_directory_path() / "zunvera-solo-lectura-XXXXXX").string();
  if (!::mkdtemp(name.data())) {
    throw fs::filesystem_error("mkdtemp", fs::path(name),
                               std::error_code(errno, std::generic_category()));
  }
  folder = name;
  try {
    return std::shared_ptr<Catalog>(new Catalog(folder / "catalog.sqlite"),
                                    [folder](Catalog* catalog) {
                                      delete catalog;
                                      std::error_code ignored;
                                      fs::remove_all(folder, ignored);
                                    });
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
}

const char* const kReaderKey = "metadata_reader";

// The reader revision a catalog records; 1 for one written before revisions were recorded,
// or holding anything else.
int readerRevision(const std::optional<std::string>& text) {
  int revision = 1;
  if (!text) return revision;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, revision);
  return ec == std::errc() && ptr == end && revision >= 1 ? revision : 1;
}

}  // namespace

std::atomic<int64_t> Session::pagesBudgetMs{-1};

Session::Session(fs::path folder, Adopt adopt) {
  Place place = locate(folder);
  folder_ = place.folder;
  home_ = place.home;
  passedOver_ = std::move(place.passedOver);
  readAbove_ = std::move(place.readAbove);
  unjudged_ = place.unjudged;
  if (!readAbove_.empty() && !isView() && !canHoldCatalog(folder_)) {
    // Neither the catalog above nor the folder takes writes: the folder is shown as that
    // catalog has it, read-only, from a catalog of its own kept outside it.
    readOnly_ = true;
    catalog_ = privateCatalog(copies_);
  } else {
    // One whose pages are still to be read is only read until they are (see lookThrough).
    catalog_ =
        std::make_shared<Catalog>(catalogFile(home_), isView() ? folder_ : fs::path(),
                                  unjudged_ ? Catalog::Access::read : Catalog::Access::write);
  }
  start(adopt);
}

Session::Session(fs::path folder, fs::path catalogUrl, Adopt adopt) : readOnly_(true) {
  // A catalog above the folder would be opened for writing: the folder stands alone.
  folder_ = plainFolder(folder);
  home_ = folder_;
  copies_ = catalogUrl.parent_path();
  catalog_ = std::make_shared<Catalog>(std::move(catalogUrl));
  start(adopt);
}

void Session::start(Adopt adopt) {
  if (catalog_->writable()) recordReaderOfEmpty();
  if (adopt == Adopt::now) adoptNested();
}

void Session::recordReaderOfEmpty() {
  // A catalog without rows has nothing an older reader wrote: what it takes in from the
  // catalogs below says for itself whether it must be read again (see adopt).
  try {
    if (!catalog_->setting(kReaderKey) && catalog_->existing().empty()) {
      catalog_->setSetting(kReaderKey, std::to_string(metadataReader));
    }
  } catch (const CatalogError&) {
    // Not recorded: the first import reads every file, which loses nothing.
  }
}

namespace {

// Which files are photos is decided folder by folder, from the folder's own files: the same
// file is then a photo or not whichever folder above it is opened, and a session never drops
// the row a view of one of its subfolders made.
void walk(const fs::path& dir, Session::Scan& scan) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;  // not listed: nothing below it may be taken for gone
  std::vector<fs::path> subfolders, raws, rendered;
  bool complete = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      complete = false;
      break;
    }
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;  // hidden, the data folder among them
    std::error_code typeError;
    // Folders reached through a link are not walked: a link back up would never end.
    if (it->symlink_status(typeError).type() == fs::file_type::directory) {
      subfolders.push_back(it->path());
      continue;
    }
    const std::string ext = Paths::lowerExtension(it->path());
    if (RawFile::extensions.count(ext))
      raws.push_back(it->path());
    else if (RawFile::renderedExtensions.count(ext))
      rendered.push_back(it->path());
  }
  if (complete) scan.listedFolders.insert(dir);
  for (fs::path& photo : Session::pick(raws, rendered)) scan.files.push_back(std::move(photo));
  for (const fs::path& sub : subfolders) walk(sub, scan);
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

Session::Scan scanFolder(const fs::path& folder) {
  Session::Scan result;
  walk(folder, result);
  std::stable_sort(result.files.begin(), result.files.end(),
                   [](const fs::path& a, const fs::path& b) {
                     return Collation::finderLess(a.native(), b.native());
                   });
  return result;
}

}  // namespace

Session::Scan Session::scan() const {
  return scanFolder(folder_);
}

std::vector<fs::path> Session::pick(const std::vector<fs::path>& raws,
                                    const std::vector<fs::path>& rendered) {
  if (raws.empty()) return rendered;
  std::set<std::string> rawNames;
  for (const fs::path& r : raws) rawNames.insert(lower(r.stem().string()));
  std::vector<fs::path> photos = raws;
  for (const fs::path& r : rendered) {
    if (Paths::lowerExtension(r) != "png" && !rawNames.count(lower(r.stem().string()))) {
      photos.push_back(r);
    }
  }
  return photos;
}

int64_t Session::photoCount(const std::vector<std::string>& names) {
  std::set<std::string> rawNames;
  std::vector<std::pair<std::string, std::string>> rendered;
  for (const std::string& name : names) {
    const fs::path p(name);
    const std::string ext = Paths::lowerExtension(p), base = lower(p.stem().string());
    if (RawFile::extensions.count(ext))
      rawNames.insert(base);
    else if (RawFile::renderedExtensions.count(ext))
      rendered.emplace_back(base, ext);
  }
  if (rawNames.empty()) return int64_t(rendered.size());
  int64_t count = int64_t(rawNames.size());
  for (const auto& [base, ext] : rendered) {
    if (ext != "png" && !rawNames.count(base)) ++count;
  }
  return count;
}

namespace {

// A stored photo may lose its row only when its absence is confirmed: its folder was listed
// completely, or its folder is gone and the nearest folder above it that still exists was
// listed. A folder that could not be read (an unplugged disk, changed permissions) confirms
// nothing, so the marks below it stay.
bool confirmedAbsent(const fs::path& file, const fs::path& sessionFolder,
                     const std::set<fs::path>& listed) {
  if (!isInside(file, sessionFolder)) return true;  // not one of its files
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    if (listed.count(folder)) return true;
    if (folder == sessionFolder || folder == folder.parent_path()) return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 || errno != ENOENT) return false;
  }
}

struct FileStat {
  int64_t size = 0;
  double mtime = 0;
};

std::optional<FileStat> statFile(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStat{int64_t(st.st_size),
                  double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9};
}

// `path` without its last parts when they are `tail`: the folder `tail` was found in.
std::optional<fs::path> withoutTail(const fs::path& path, const std::vector<fs::path>& tail) {
  std::vector<fs::path> parts(path.begin(), path.end());
  if (parts.size() <= tail.size()) return std::nullopt;
  const size_t head = parts.size() - tail.size();
  if (!std::equal(tail.begin(), tail.end(), parts.begin() + std::ptrdiff_t(head))) {
    return std::nullopt;
  }
  fs::path rest;
  for (size_t i = 0; i < head; ++i) rest /= parts[i];
  return rest;
}

// The moves that bring rows lying outside `base` (the folder the catalog belongs to) to the
// files below it they name; `stored` is the catalog's path to size and time.
std::vector<std::pair<std::string, std::string>> relocations(
    const fs::path& base, const std::vector<fs::path>& files,
    const std::map<std::string, Catalog::Stored>& stored) {
  // Only files without a row of their own can take one in; they are met by file name.
  std::multimap<std::string, const fs::path*> freeByName;
  for (const fs::path& file : files) {
    if (!stored.count(file.string())) freeByName.emplace(file.filename().string(), &file);
  }
  if (freeByName.empty()) return {};

  struct Match {
    std::string from;
    const fs::path* to;
    fs::path oldFolder;
  };
  std::vector<Match> matches;
  std::map<fs::path, int64_t> votes;
  std::map<const fs::path*, std::optional<FileStat>> stats;
  for (const auto& [path, row] : stored) {
    const fs::path old(path);
    if (isInside(old, base)) continue;
    const auto [first, last] = freeByName.equal_range(old.filename().string());
    for (auto it = first; it != last; ++it) {
      const fs::path* file = it->second;
      const fs::path relative = file->lexically_relative(base);
      const auto oldFolder = withoutTail(old, {relative.begin(), relative.end()});
      if (!oldFolder) continue;
      auto [at, fresh] = stats.try_emplace(file);
      if (fresh) at->second = statFile(*file);
      const auto& st = at->second;
      if (!st || st->size != row.size || st->mtime != row.mtime) continue;
      matches.push_back({path, file, *oldFolder});
      ++votes[*oldFolder];
    }
  }
  if (votes.empty()) return {};

  // The rows of one catalog came from one folder: the one most of them agree on. A name that
  // repeats deeper down (a copy kept in a subfolder) then cannot pull a row into the wrong
  // place. On a tie the longer path below the folder, the closer match, wins.
  const auto oldFolder = std::max_element(votes.begin(), votes.end(), [](auto& a, auto& b) {
                           if (a.second != b.second) return a.second < b.second;
                           return std::distance(a.first.begin(), a.first.end()) >
                                  std::distance(b.first.begin(), b.first.end());
                         })->first;
  std::vector<std::pair<std::string, std::string>> moves;
  for (const Match& m : matches) {
    if (m.oldFolder == oldFolder) moves.emplace_back(m.from, m.to->string());
  }
  return moves;
}

}  // namespace

void Session::finishLook() {
  std::lock_guard guard(lookLock_);
  const std::string catalog = "el catálogo de «" + home_.filename().string() + "»";
  if (refused_) throw ImportError(catalog + " no se puede usar: " + *refused_);
  if (unjudged_) {
    const fs::path file = catalogFile(home_);
    const std::chrono::milliseconds budget = wholeLook(file);
    const int64_t shrunk = pagesBudgetMs.load();
    const std::chrono::milliseconds pages =
        shrunk >= 0 ? std::chrono::milliseconds(shrunk) : budget;
    // A writer that went on while the pages were read (another session that took it) may
    // stop: they are read again, a couple of times, before the catalog is given up.
    Catalog::Look seen;
    for (int attempt = 0; attempt < 3; ++attempt) {
      seen = Catalog::look(file, pages, budget, &lookStopped_);
      if (seen.why || !seen.unjudged || seen.slow || lookStopped_) break;
    }
    // Left before it was done: nothing is judged, remembered or opened for writing.
    if (lookStopped_) throw ImportError(catalog + " no se terminó de revisar");
    if (!seen.why && seen.unjudged) {
      // Pages not read to the end vouch for nothing: the catalog is refused as a damaged one
      // is, and the folder opens on its own. One too slow to read is remembered, so the next
      // opening passes it over rather than taking it again only to give it up again; one that
      // kept changing is not, as its writer may be done by then.
      if (seen.slow) Catalog::rememberSlow(file);
      seen.why = seen.unjudged;
    }
    if (seen.why) {
      refused_ = *seen.why;
      throw ImportError(catalog + " no se puede usar: " + *seen.why);
    }
    unjudged_ = false;
  }
  if (catalog_->writable()) return;
  try {
    catalog_->openForWriting();
  } catch (const CatalogError& e) {
    // Kept only read, it would look like a catalog that takes marks and keep none: the folder
    // is opened again, and that opening judges the catalog as it then is (one it may not
    // write is passed over; one it takes is opened for writing there, or the opening fails),
    // so it never comes back here with the same file.
    refused_ = ErrorText::describe(e);
    throw ImportError(catalog + " no se pudo abrir para escribir: " + *refused_);
  }
  recordReaderOfEmpty();
}

bool Session::lookThrough() {
  try {
    finishLook();
    return true;
  } catch (const ImportError&) {
    return false;
  }
}

int64_t Session::importNew(bool force, const Progress& progress) {
  unread_ = {};
  // Nothing is written into a catalog above before its pages are read sound.
  finishLook();
  // A photo without a row here takes the row another catalog has for it, marks and all:
  // imported first it would start from its sidecar alone.
  adoptNested();
  return importFiles(force, progress, nullptr);
}

int64_t Session::importFirst(const Progress& progress) {
  unread_ = {};
  finishLook();
  std::lock_guard guard(adoptLock_);
  if (!adoptionPending_) return importFiles(false, progress, nullptr);
  std::set<std::string> made;
  const int64_t imported = importFiles(false, progress, &made);
  seedWhole_.insert(made.begin(), made.end());
  return imported;
}

int64_t Session::importFiles(bool force, const Progress& progress, std::set<std::string>* made) {
  const Scan found = scan();
  std::map<std::string, Catalog::Stored> stored;
  std::optional<std::string> reader;
  try {
    stored = catalog_->existing();
    reader = catalog_->setting(kReaderKey);
  } catch (const CatalogError& e) {
    throw ImportError("no se pudo leer el catálogo: " + ErrorText::describe(e));
  }
  // A catalog with no rows yet has nothing an older reader wrote.
  reread_ = !force && !stored.empty() && readerRevision(reader) < metadataReader;
  force = force || reread_;
  const auto recordReader = [&] {
    if (isView() || readerRevision(reader) >= metadataReader) return;
    try {
      catalog_->setSetting(kReaderKey, std::to_string(metadataReader));
    } catch (const CatalogError&) {
      // Not recorded: the next opening reads the files again, which loses nothing.
    }
  };

  if (const auto moves = relocations(home_, found.files, stored); !moves.empty()) {
    try {
      catalog_->move(moves);
    } catch (const CatalogError& e) {
      throw ImportError("no se pudieron llevar al lugar nuevo de la carpeta las marcas de " +
                        Fmt::count(int64_t(moves.size()), "foto", "fotos") + ": " +
                        ErrorText::describe(e));
    }
    for (const auto& [from, to] : moves) {
      stored[to] = stored[from];
      stored.erase(from);
    }
  }

  std::set<std::string> scanned;
  for (const fs::path& f : found.files) scanned.insert(f.string());
  std::vector<std::string> vanished;
  if (found.listedFolders.count(folder_)) {
    for (const auto& [path, _] : stored) {
      if (isView() && !isInside(path, folder_)) continue;
      if (!scanned.count(path) && confirmedAbsent(path, folder_, found.listedFolders)) {
        vanished.push_back(path);
      }
    }
  }
  if (!vanished.empty()) {
    try {
      catalog_->remove(vanished);
    } catch (const CatalogError& e) {
      throw ImportError("no se pudieron quitar del catálogo las fotos que ya no están: " +
                        ErrorText::describe(e));
    }
  }

  struct Job {
    fs::path file;
    int64_t size;
    double mtime;
  };
  std::vector<Job> jobs;
  for (const fs::path& file : found.files) {
    const auto st = statFile(file);
    if (!st) continue;  // passed over for this run
    if (!force) {
      auto it = stored.find(file.string());
      if (it != stored.end() && it->second.mtime == st->mtime && it->second.size == st->size) {
        continue;
      }
    }
    jobs.push_back({file, st->size, st->mtime});
  }
  if (jobs.empty()) {
    recordReader();
    if (progress) progress({0, 0});
    return 0;
  }

  Counter counter;
  std::mutex errorLock;
  std::optional<std::string> firstWriteError;
  int64_t writeFailures = 0;
  int64_t imported = 0;
  Unread unread;
  const int64_t total = int64_t(jobs.size());
#pragma omp parallel for schedule(dynamic) num_threads(Cpus::workers())
  for (int64_t i = 0; i < total; ++i) {
    const Job& job = jobs[size_t(i)];
    std::optional<RawMeta> meta;
    try {
      meta = RawFile::readMeta(job.file);
    } catch (...) {
      // Not imported, and said so: a row it had keeps its marks for a later, complete read.
      std::lock_guard guard(errorLock);
      unread.photos.emplace_back(job.file, ErrorText::describe(std::current_exception()));
    }
    std::optional<XMPSidecar> sidecar;
    if (meta) {
      try {
        sidecar = XMPSidecar::read(job.file);
      } catch (...) {
        // The photo comes in with the camera's rating only. Its sidecar's marks are unknown,
        // not absent: every writer refuses a sidecar that does not read, so it stays whole.
        std::lock_guard guard(errorLock);
        unread.sidecars.emplace_back(XMPSidecar::url(job.file),
                                     ErrorText::describe(std::current_exception()));
      }
    }
    bool written = false;
    if (meta) {
      try {
        int64_t rating =
            sidecar && sidecar->rating ? *sidecar->rating : meta->cameraRating.value_or(0);
        if (rating < 0) rating = 0;
        catalog_->upsert(job.file.string(), *meta, LensResolver::name(*meta), rating,
                         sidecar ? sidecar->label : std::nullopt, std::nullopt,
                         sidecar ? sidecar->keywords : std::vector<std::string>{}, job.size,
                         job.mtime);
        written = true;
      } catch (const std::exception& e) {
        // A file read and not stored must not be counted as imported: it is in no list.
        std::lock_guard guard(errorLock);
        ++writeFailures;
        if (!firstWriteError) firstWriteError = ErrorText::describe(e);
      }
    }
    if (written) {
      std::lock_guard guard(errorLock);
      ++imported;
      if (made && !stored.count(job.file.string())) made->insert(job.file.string());
    }
    if (written && !meta->bodySerial.empty()) {
      try {
        registerCamera(*meta);
      } catch (...) {
      }
    }
    const int64_t done = counter.increment();
    if (progress && (done == total || done % 25 == 0)) progress({done, total});
  }
  std::sort(unread.photos.begin(), unread.photos.end());
  std::sort(unread.sidecars.begin(), unread.sidecars.end());
  unread_ = std::move(unread);
  if (firstWriteError) {
    throw ImportError("el catálogo no guardó " + Fmt::count(writeFailures) + " de " +
                      Fmt::count(total, "foto", "fotos") + ": " + *firstWriteError);
  }
  recordReader();
  return imported;
}

// --- Catalogs of folders inside the catalog's folder ------------------------------------------

namespace {

// The folders below `dir` with a catalog of their own, outer ones first, walked as the scan
// walks: hidden folders and folders reached through links hold none of the session's photos.
void findCatalogs(const fs::path& dir, std::vector<fs::path>& found) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::directory) {
      subfolders.push_back(it->path());
    }
  }
  std::sort(subfolders.begin(), subfolders.end(), [](const fs::path& a, const fs::path& b) {
    return Collation::finderLess(a.native(), b.native());
  });
  for (const fs::path& sub : subfolders) {
    if (hasCatalog(sub)) found.push_back(sub);
    findCatalogs(sub, found);
  }
}

// Size and time of the catalog file and of its write-ahead log: a catalog written to after it
// was taken in differs here.
std::string fingerprint(const fs::path& file) {
  std::string print;
  for (const fs::path& part : {file, fs::path(file.string() + "-wal")}) {
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0) {
      print += "-;";
      continue;
    }
    print += std::to_string(int64_t(st.st_size)) + ":" +
             std::to_string(int64_t(st.st_mtim.tv_sec)) + "." +
             std::to_string(int64_t(st.st_mtim.tv_nsec)) + ";";
  }
  return print;
}

// A copy given up because the session was left meanwhile.
struct CopyStopped {};

// Copies the regular file `from` to the new file `to`, which only its owner may read and write
// (a catalog kept read-only is still read; its copy must open for writing). A `stop` raised
// meanwhile ends it within a few megabytes, throwing CopyStopped: copying a catalog of hundreds
// of megabytes takes seconds. Throws fs::filesystem_error with the system's error.
void copyStoppable(const fs::path& from, const fs::path& to, const std::atomic<bool>* stop) {
  const auto failed = [](const char* what, const fs::path& path) {
    return fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
  };
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  };
  // A catalog a connection of ours has open (the folder's own window, an opening before this
  // one) is read through SQLite: closing a descriptor of it would drop that connection's locks.
  std::optional<SqliteHolds::File> held;
  {
    const Closer dir{::open((from.has_parent_path() ? from.parent_path() : fs::path(".")).c_str(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC)};
    const std::string name = from.filename().string();
    if (dir.fd >= 0 && SqliteHolds::held(dir.fd, name)) {
      try {
        held.emplace(dir.fd, name);
      } catch (const std::system_error& e) {
        throw fs::filesystem_error("open", from, e.code());
      }
    }
  }
  // Never waits: something put in the file's place since it was judged is refused, not opened
  // for reading.
  const Closer in{held ? -1 : ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (!held) {
    if (in.fd < 0) throw failed("open", from);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) throw failed("stat", from);
    if (!S_ISREG(st.st_mode)) {
      throw fs::filesystem_error("open", from, std::make_error_code(std::errc::invalid_argument));
    }
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) throw failed("open", to);
  Closer closeOut{out};
  std::vector<char> buffer(size_t(1) << 20);
  for (int64_t offset = 0;;) {
    if (stop && stop->load()) throw CopyStopped{};
    const ssize_t got = held ? held->read(buffer.data(), buffer.size(), offset)
                             : ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw failed("read", from);
    if (got == 0) break;
    offset += got;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(out, buffer.data() + put, size_t(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) throw failed("write", to);
      put += wrote;
    }
  }
}

// A copy of a catalog file (with its write-ahead log and its rollback journal) in a temporary
// folder, removed with the object. Opening a database, even to read it, may write to it and
// to files beside it; the original is only ever read. A hot journal comes with the copy, so
// that the copy reads as last committed: SQLite rolls it back there, in the copy.
class CatalogCopy {
 public:
  // The copy goes into a folder made for it in `in`; `stop` as for copyStoppable.
  CatalogCopy(const fs::path& original, const fs::path& in, const std::atomic<bool>* stop) {
    static constexpr const char* kCompanions[] = {"-wal", "-journal"};
    std::vector<const char*> with;
    std::error_code ec;
    uintmax_t size = fs::file_size(original);
    for (const char* suffix : kCompanions) {
      const fs::path part = original.string() + suffix;
      if (!fs::exists(part, ec)) continue;
      with.push_back(suffix);
      size += fs::file_size(part);
    }
    // The copy fits with room to spare, or is not made: a large catalog must not fill the disk
    // it is copied to.
    constexpr uintmax_t kSpare = uintmax_t(64) << 20;
    const fs::space_info room = fs::space(in);
    if (room.available < size || room.available - size < kSpare) {
      throw fs::filesystem_error("copy_file", original, in,
                                 std::make_error_code(std::errc::no_space_on_device));
    }
    std::string name = (in / "zunvera-catalogo-XXXXXX").string();
    if (!::mkdtemp(name.data())) {
      throw fs::filesystem_error("mkdtemp", fs::path(name),
                                 std::error_code(errno, std::generic_category()));
    }
    folder_ = name;
    try {
      // The companions first: what a writer moves into the file meanwhile is then still in the
      // copy of its log, or taken back by the copy of its journal.
      for (const char* suffix : with) {
        copyStoppable(original.string() + suffix, file().string() + suffix, stop);
      }
      copyStoppable(original, file(), stop);
    } catch (...) {
      fs::remove_all(folder_, ec);
      throw;
    }
  }
  ~CatalogCopy() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  CatalogCopy(const CatalogCopy&) = delete;
  CatalogCopy& operator=(const CatalogCopy&) = delete;
  fs::path file() const { return folder_ / "catalog.sqlite"; }

 private:
  fs::path folder_;
};

// One mark two catalogs hold differently. The sidecar has the value written last, from
// whichever catalog: when it is one side's and not the other's, that side is newer. Without
// that, a mark given beats none, so no rating or pick is ever dropped; otherwise ours stays
// and the photo is reported.
template <class T>
void settleOne(T& kept, const T& theirs, const std::optional<T>& written, const T& none,
               bool& unsure) {
  if (kept == theirs) return;
  if (written && (*written == theirs) != (*written == kept)) {
    if (*written == theirs) kept = theirs;
    return;
  }
  if (kept == none) {
    kept = theirs;
    return;
  }
  if (theirs != none) unsure = true;
}

Catalog::Settled settleMarks(const std::string& path, const Catalog::Marks& ours,
                             const Catalog::Marks& theirs) {
  std::optional<XMPSidecar> sidecar;
  try {
    sidecar = XMPSidecar::read(path);
  } catch (...) {
    sidecar.reset();  // a sidecar that does not read tells nothing
  }
  Catalog::Settled settled{ours, false};
  Catalog::Marks& kept = settled.marks;
  settleOne(kept.rating, theirs.rating,
            sidecar && sidecar->rating ? std::optional<int64_t>(*sidecar->rating) : std::nullopt,
            int64_t(0), settled.unsure);
  settleOne(kept.label, theirs.label,
            sidecar ? std::optional<std::optional<std::string>>(sidecar->label) : std::nullopt,
            std::optional<std::string>(), settled.unsure);
  settleOne(kept.keywords, theirs.keywords,
            sidecar ? std::optional<std::vector<std::string>>(sidecar->keywords) : std::nullopt,
            std::vector<std::string>(), settled.unsure);
  // The pick is kept in the catalogs only.
  settleOne(kept.pick, theirs.pick, std::optional<std::optional<std::string>>(),
            std::optional<std::string>(), settled.unsure);
  return settled;
}

}  // namespace

bool Session::adoptNested(const Taking& taking) {
  std::lock_guard guard(adoptLock_);
  if (!adoptionPending_) return true;
  // Nothing is taken into a catalog above before its pages are read sound.
  if (!lookThrough()) return false;
  std::vector<fs::path> nested;
  if (readOnly_) {
    // A copy's own work is in the catalogs it came with: the folder's, and those above it
    // that held its photos (a subfolder of an archived job), each read from a copy. A folder
    // shown read-only for want of writes has its marks in the catalogs above that were read.
    nested = readAbove_.empty() ? catalogsAbove(folder_) : readAbove_;
    if (hasCatalog(folder_)) nested.push_back(folder_);
  } else {
    // The catalogs above that could only be read hold marks of the catalog's photos too,
    // outermost first; folders between the catalog's folder and this one took in this one's
    // photos.
    nested = readAbove_;
    std::vector<fs::path> between;
    for (fs::path up = folder_; up != home_ && up != up.parent_path(); up = up.parent_path()) {
      between.push_back(up);
    }
    for (auto it = between.rbegin(); it != between.rend(); ++it) {
      if (hasCatalog(*it)) nested.push_back(*it);
    }
  }
  findCatalogs(folder_, nested);
  // A call stopped halfway starts again from the first: those taken in since are passed by
  // their recorded fingerprints, and only this call's failures are told.
  adoption_.failures.clear();
  for (const fs::path& folder : nested) {
    try {
      if (!adopt(folder, taking)) return false;
    } catch (const std::exception& e) {
      adoption_.failures.emplace_back(folder, ErrorText::describe(e));
    }
  }
  adoptionPending_ = false;
  seedWhole_.clear();
  return true;
}

bool Session::adopt(const fs::path& nested, const Taking& taking) {
  const fs::path file = catalogFile(nested);
  std::error_code ec;
  if (fs::equivalent(file, catalog_->url(), ec)) return true;  // this catalog, reached another way
  // Named by its place in the catalog's folder, which travels with it.
  const std::string key = "adopted:" + nested.lexically_relative(home_).generic_string();
  const std::string print = fingerprint(file);
  if (catalog_->setting(key) == print) return true;
  if (taking) {
    if (!taking(nested)) return false;
    // Another session of this catalog may have taken it in while `taking` waited.
    if (catalog_->setting(key) == print) return true;
  }
  // Judged as a catalog above is before anything of it is read: one whose schema our
  // statements do not fit (a view that never ends, a trigger, a constraint of its own) or
  // whose pages do not all read is passed over, and nothing of it is copied. Reading the pages
  // of a large one, and copying it, take seconds: a session left meanwhile stops both within
  // a few milliseconds, takes nothing in and leaves the catalog for a later opening.
  const std::chrono::milliseconds budget = wholeLook(file);
  const Catalog::Look seen = Catalog::look(file, budget, budget, &lookStopped_);
  if (lookStopped_) return false;
  if (seen.why) throw std::runtime_error(*seen.why);
  if (seen.unjudged) throw std::runtime_error(*seen.unjudged);

  std::optional<CatalogCopy> copy;
  try {
    copy.emplace(file, copies_.empty() ? fs::temp_directory_path() : copies_, &lookStopped_);
  } catch (const CopyStopped&) {
    return false;
  }
  std::map<std::string, Catalog::Stored> rows;
  std::optional<std::string> theirReader;
  {
    Catalog theirs(copy->file());
    rows = theirs.existing();
    theirReader = theirs.setting(kReaderKey);
  }
  if (lookStopped_) return false;
  // Its photos are where it stored them, or, for a folder since moved or renamed, the files
  // below it that its rows name by their place, size and time.
  std::map<std::string, std::string> paths;
  bool elsewhere = false;
  for (const auto& [path, row] : rows) {
    if (isInside(path, nested)) {
      paths[path] = path;
    } else {
      elsewhere = true;
    }
  }
  if (elsewhere) {
    for (const auto& [from, to] : relocations(nested, scanFolder(nested).files, rows)) {
      paths[from] = to;
    }
  }
  // A catalog above, or the folder's own in a read-only session, gives only the photos of
  // this catalog's folder.
  if (isInside(home_, nested)) {
    std::erase_if(paths, [&](const auto& p) { return !isInside(p.second, home_); });
  }
  // The rows importFirst made hold what the files said: the first catalog to hold the photo
  // gives its marks whole, as it would have given the row.
  const Catalog::SettleMarks settle = [this](const std::string& path, const Catalog::Marks& ours,
                                             const Catalog::Marks& theirs) {
    if (seedWhole_.count(path)) return Catalog::Settled{theirs, false};
    return settleMarks(path, ours, theirs);
  };
  Catalog::Adoption taken;
  try {
    taken = catalog_->adopt(copy->file(), paths, settle, key, print, &lookStopped_);
  } catch (const CatalogError&) {
    // Given up for the session left: nothing of it was taken in.
    if (lookStopped_) return false;
    throw;
  }
  // Rows an older reader wrote came in with it: this catalog's files are read again.
  if (taken.photos > 0 && readerRevision(theirReader) < metadataReader) {
    try {
      catalog_->setSetting(kReaderKey, "1");
    } catch (const CatalogError&) {
      // Their rows are in; only the reading again waits for Ctrl+R.
    }
  }
  for (const auto& [from, to] : paths) seedWhole_.erase(to);
  adoption_.taken.push_back(nested);
  adoption_.photos += taken.photos;
  adoption_.conflicts.insert(adoption_.conflicts.end(), taken.conflicts.begin(),
                             taken.conflicts.end());
  adoption_.cameras.insert(adoption_.cameras.end(), taken.cameras.begin(), taken.cameras.end());
  return true;
}

void Session::registerCamera(const RawMeta& meta) {
  std::lock_guard guard(camLock_);
  if (!knownCameras_.insert(meta.bodySerial).second) return;
  const auto offsets = catalog_->cameraOffsets();
  if (offsets.count(meta.bodySerial)) return;  // a stored clock offset is never overwritten
  catalog_->setCamera(meta.bodySerial, meta.model, 0);
}

}  // namespace ZunCore
