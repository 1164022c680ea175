#include "catalog/Session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "catalog/XMPSidecar.h"
#include "raw/LensResolver.h"
#include "raw/RawFile.h"
#include "support/Collation.h"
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
    if (RawFile::extensions.count(ext)) raws.push_back(it->path());
    else if (RawFile::renderedExtensions.count(ext)) rendered.push_back(it->path());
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
  std::stable_sort(result.files.begin(), result.files.end(), [](const fs::path& a, const fs::path& b) {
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
    if (RawFile::extensions.count(ext)) rawNames.insert(base);
    else if (RawFile::renderedExtensions.count(ext)) rendered.emplace_back(base, ext);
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
  const auto [end, mismatch] = std::mismatch(sessionFolder.begin(), sessionFolder.end(),
                                             file.begin(), file.end());
  if (end != sessionFolder.end()) return true;  // outside the session: not one of its files
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    if (listed.count(folder)) return true;
    if (folder == sessionFolder || folder == folder.parent_path()) return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 || errno != ENOENT) return false;
  }
}

}  // namespace

int64_t Session::importNew(bool force, const Progress& progress) {
  const Scan found = scan();
  const auto stored = catalog_->existing();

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
  if (!vanished.empty()) catalog_->remove(vanished);

  struct Job {
    fs::path file;
    int64_t size;
    double mtime;
  };
  std::vector<Job> jobs;
  for (const fs::path& file : found.files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;  // passed over for this run
    const int64_t size = st.st_size;
    const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    if (!force) {
      auto it = stored.find(file.string());
      if (it != stored.end() && it->second.mtime == mtime && it->second.size == size) continue;
    }
    jobs.push_back({file, size, mtime});
  }
  if (jobs.empty()) {
    if (progress) progress({0, 0});
    return 0;
  }

  Counter counter;
  std::mutex errorLock;
  std::exception_ptr firstError;
  const int64_t total = int64_t(jobs.size());
#pragma omp parallel for schedule(dynamic)
  for (int64_t i = 0; i < total; ++i) {
    const Job& job = jobs[size_t(i)];
    try {
      const RawMeta meta = RawFile::readMeta(job.file);
      const auto sidecar = XMPSidecar::read(job.file);
      int64_t rating = sidecar && sidecar->rating ? *sidecar->rating : meta.cameraRating.value_or(0);
      if (rating < 0) rating = 0;
      catalog_->upsert(job.file.string(), meta, LensResolver::name(meta), rating,
                       sidecar ? sidecar->label : std::nullopt, std::nullopt,
                       sidecar ? sidecar->keywords : std::vector<std::string>{}, job.size,
                       job.mtime);
      if (!meta.bodySerial.empty()) {
        try {
          registerCamera(meta);
        } catch (...) {
        }
      }
    } catch (...) {
      std::lock_guard guard(errorLock);
      if (!firstError) firstError = std::current_exception();
    }
    const int64_t done = counter.increment();
    if (progress && (done == total || done % 25 == 0)) progress({done, total});
  }
  if (firstError && total == 1) std::rethrow_exception(firstError);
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
