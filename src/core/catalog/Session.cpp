#include "catalog/Session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <map>
#include <optional>

#include "catalog/XMPSidecar.h"
#include "raw/LensResolver.h"
#include "raw/RawFile.h"
#include "support/Collation.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/Paths.h"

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

}  // namespace

Session::Session(fs::path folder)
    : folder_(plainFolder(folder)),
      catalog_(std::make_shared<Catalog>(folder_ / dataDirName / "catalog.sqlite")) {}

namespace {

void walk(const fs::path& dir, Session::Scan& scan, std::vector<fs::path>& raws,
          std::vector<fs::path>& rendered) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;  // not listed: nothing below it may be taken for gone
  std::vector<fs::path> subfolders;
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
  for (const fs::path& sub : subfolders) walk(sub, scan, raws, rendered);
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

Session::Scan Session::scan() const {
  Scan result;
  std::vector<fs::path> raws, rendered;
  walk(folder_, result, raws, rendered);
  result.files = pick(raws, rendered);
  std::stable_sort(result.files.begin(), result.files.end(),
                   [](const fs::path& a, const fs::path& b) {
                     return Collation::finderLess(a.native(), b.native());
                   });
  return result;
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

bool isInside(const fs::path& file, const fs::path& folder) {
  const auto [end, mismatch] =
      std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end == folder.end();
}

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

}  // namespace

std::vector<std::pair<std::string, std::string>> Session::relocations(
    const Scan& found, const std::map<std::string, Catalog::Stored>& stored) const {
  // Only files without a row of their own can take one in; they are met by file name.
  std::multimap<std::string, const fs::path*> freeByName;
  for (const fs::path& file : found.files) {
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
    if (isInside(old, folder_)) continue;
    const auto [first, last] = freeByName.equal_range(old.filename().string());
    for (auto it = first; it != last; ++it) {
      const fs::path* file = it->second;
      const fs::path relative = file->lexically_relative(folder_);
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

int64_t Session::importNew(bool force, const Progress& progress) {
  const Scan found = scan();
  std::map<std::string, Catalog::Stored> stored;
  try {
    stored = catalog_->existing();
  } catch (const CatalogError& e) {
    throw ImportError("no se pudo leer el catálogo: " + ErrorText::describe(e));
  }

  if (const auto moves = relocations(found, stored); !moves.empty()) {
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
    if (progress) progress({0, 0});
    return 0;
  }

  Counter counter;
  std::mutex errorLock;
  std::exception_ptr firstReadError;
  std::optional<std::string> firstWriteError;
  int64_t writeFailures = 0;
  const int64_t total = int64_t(jobs.size());
#pragma omp parallel for schedule(dynamic)
  for (int64_t i = 0; i < total; ++i) {
    const Job& job = jobs[size_t(i)];
    std::optional<RawMeta> meta;
    std::optional<XMPSidecar> sidecar;
    try {
      meta = RawFile::readMeta(job.file);
      sidecar = XMPSidecar::read(job.file);
    } catch (...) {
      // A sidecar that is there but does not read must not be taken for one with no marks.
      meta.reset();
      std::lock_guard guard(errorLock);
      if (!firstReadError) firstReadError = std::current_exception();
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
    if (written && !meta->bodySerial.empty()) {
      try {
        registerCamera(*meta);
      } catch (...) {
      }
    }
    const int64_t done = counter.increment();
    if (progress && (done == total || done % 25 == 0)) progress({done, total});
  }
  if (firstWriteError) {
    throw ImportError("el catálogo no guardó " + Fmt::count(writeFailures) + " de " +
                      Fmt::count(total, "foto", "fotos") + ": " + *firstWriteError);
  }
  if (firstReadError && total == 1) std::rethrow_exception(firstReadError);
  return total;
}

void Session::registerCamera(const RawMeta& meta) {
  std::lock_guard guard(camLock_);
  if (!knownCameras_.insert(meta.bodySerial).second) return;
  const auto offsets = catalog_->cameraOffsets();
  if (offsets.count(meta.bodySerial)) return;  // a stored clock offset is never overwritten
  catalog_->setCamera(meta.bodySerial, meta.model, 0);
}

}  // namespace ZunCore
