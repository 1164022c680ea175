// Whose a place on an archive disk is. The archive knows its own jobs, but a disk also carries
// what no archive of this computer knows of: the photographer's own folders, and the copies of
// another archive file (one lost and made again, another computer's) with their manifests. A
// copy writes only where everything it would replace is its own.

#include "archive/ArchivePlaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>
#include <utility>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveDisk.h"
#include "archive/ArchiveGuard.h"
#include "platform/Beneath.h"
#include "support/CaseFold.h"
#include "support/ErrorText.h"

namespace ZunCore::ArchiveJobRunner {

using namespace ArchiveDisk;

namespace {

constexpr std::string_view kSuffix = ".sha256";
constexpr std::string_view kDot = " · ";  // how a manifest's name and first line join parts
constexpr std::string_view kMark = "# Zunvera · ";  // how a manifest's first line starts
// A manifest written by a copy carries a time between its job's registration and the copy's
// own record of the run that wrote it; a little room for clocks read at different moments.
constexpr double kClockSlack = 2.0;

std::string why(int err) {
  return ErrorText::reason(std::error_code(err, std::generic_category()));
}

bool startsWith(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of `text`'s digits within [low, high].
std::optional<int> field(std::string_view text, int low, int high) {
  int v = 0;
  if (!digits(text)) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < low || v > high) {
    return std::nullopt;
  }
  return v;
}

// "2026-03-01T14:05:09Z" in seconds since 1970.
std::optional<double> utcTime(std::string_view t) {
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':' || t[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = field(t.substr(0, 4), 1970, 9999), month = field(t.substr(5, 2), 1, 12),
             day = field(t.substr(8, 2), 1, 31), hour = field(t.substr(11, 2), 0, 23),
             minute = field(t.substr(14, 2), 0, 59), second = field(t.substr(17, 2), 0, 60);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  return double(::timegm(&tm));
}

// A manifest's first line taken apart: what stands between the program's mark and the count
// (the job's name and its place, joined by " · "), and the time it was written.
struct Head {
  std::string middle;
  double written = 0;
};
std::optional<Head> parseHead(const std::string& line) {
  if (!startsWith(line, kMark)) return std::nullopt;
  const size_t last = line.rfind(kDot);
  if (last == std::string::npos || last < kMark.size()) return std::nullopt;
  const auto written = utcTime(std::string_view(line).substr(last + kDot.size()));
  std::string_view before = std::string_view(line).substr(0, last);
  static constexpr std::string_view files = " archivos";
  if (!written || !endsWith(before, files)) return std::nullopt;
  before.remove_suffix(files.size());
  const size_t count = before.rfind(kDot);
  if (count == std::string::npos || count < kMark.size() ||
      !digits(before.substr(count + kDot.size()))) {
    return std::nullopt;
  }
  return Head{std::string(before.substr(kMark.size(), count - kMark.size())), *written};
}

// The places a manifest of that name can be for: the parts of its first line after a " · "
// (a name may hold " · " too) whose manifest name is that name.
std::vector<std::string> headPlaces(const std::optional<Head>& head, const std::string& name) {
  std::vector<std::string> out;
  if (!head) return out;
  for (size_t at = head->middle.find(kDot); at != std::string::npos;
       at = head->middle.find(kDot, at + 1)) {
    const std::string place = head->middle.substr(at + kDot.size());
    if (!place.empty() && CaseFold::equal(manifestName(place), name)) out.push_back(place);
  }
  return out;
}

// Whether the manifest `name` may be for `relPath`, or a place inside or around it, by its name
// alone: its place joined by " · " starts where the other's does, up to a part's end. A name
// cut to fit (its place's start and a short hash) may be for any place that starts the same.
bool mayName(const std::string& name, const std::string& relPath) {
  if (!endsWith(CaseFold::folded(name), kSuffix)) return false;
  std::string stem = CaseFold::folded(name.substr(0, name.size() - kSuffix.size()));
  bool cut = false;
  if (stem.size() > 13 && stem[stem.size() - 13] == '~') {
    const std::string_view mark = std::string_view(stem).substr(stem.size() - 12);
    cut = std::all_of(mark.begin(), mark.end(),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (cut) stem.resize(stem.size() - 13);
  }
  std::string place;
  for (const std::string& part : components(relPath)) {
    place += (place.empty() ? "" : std::string(kDot)) + part;
  }
  place = CaseFold::folded(place);
  const std::string& shorter = stem.size() <= place.size() ? stem : place;
  const std::string& longer = stem.size() <= place.size() ? place : stem;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  if (cut || shorter.size() == longer.size()) return true;
  return longer.compare(shorter.size(), kDot.size(), kDot) == 0;
}

}  // namespace

ArchivePlaces::ArchivePlaces(int rootFd, const std::optional<ArchiveJob>& job,
                             const std::optional<ArchiveVolume>& volume, ArchiveDB& db)
    : root_(rootFd), job_(job) {
  if (!job || job->id <= 0) return;
  const std::vector<ArchiveJob::File> files = db.jobFiles(job->id);
  for (const ArchiveJob::File& f : files) files_.insert(CaseFold::folded(f.rel));
  if (!volume || volume->id <= 0) return;
  const auto current = db.job(job->id);
  if (!current) return;
  for (const ArchiveJob::Copy& c : current->copies) {
    if (c.volumeId == volume->id) copy_ = c;
  }
  if (!copy_) return;
  job_ = current;
  // What its runs there wrote, whatever the job lists now: recorded as each file took its
  // final name; an archive older than that record still has what was verified or found
  // damaged there.
  const std::set<std::string> verified = db.verifiedFiles(job->id, volume->id);
  wrote_ = db.writtenFiles(job->id, volume->id);
  wrote_.insert(verified.begin(), verified.end());
  for (const auto& [rel, damage] : db.damage(job->id, volume->id)) wrote_.insert(rel);
  bool allVerified = true;
  for (const ArchiveJob::File& f : files) {
    writes_.insert(CaseFold::folded(f.rel));
    for (std::string up = parentOf(f.rel); !up.empty(); up = parentOf(up)) {
      writes_.insert(CaseFold::folded(up));
    }
    if (!verified.count(f.rel) || !f.sha) allVerified = false;
    if (allVerified) verifiedHere_[current->relPath + "/" + f.rel] = *f.sha;
  }
  if (!allVerified) verifiedHere_.clear();
}

void ArchivePlaces::listManifests() {
  listed_ = true;
  const int fd = Beneath::open(root_, ArchiveGuard::kManifests,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -ENOENT) return;
  if (fd < 0) {
    manifestsUnread_ = "«" + std::string(ArchiveGuard::kManifests) + "»: " + why(-fd);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    manifestsUnread_ = "«" + std::string(ArchiveGuard::kManifests) + "»: " + why(errno);
    ::close(fd);
    return;
  }
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) {
        manifestsUnread_ = "«" + std::string(ArchiveGuard::kManifests) + "»: " + why(errno);
      }
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == ".." || isTempName(name)) continue;
    if (names_.size() >= kManifests) {
      manifestsUnread_ = "«" + std::string(ArchiveGuard::kManifests) +
                         "»: tiene demasiados manifiestos para revisarlos";
      break;
    }
    names_.push_back(name);
  }
  ::closedir(dir);
}

const ArchivePlaces::Manifest& ArchivePlaces::manifest(const std::string& name) {
  const auto known = read_.find(name);
  if (known != read_.end()) return known->second;
  Manifest& m = read_[name];
  // Not blocking: a FIFO of that name would never give an end.
  const int fd = Beneath::open(root_, std::string(ArchiveGuard::kManifests) + "/" + name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    m.error = why(-fd);
    return m;
  }
  const Fd in(fd);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    m.error = why(errno);
    return m;
  }
  if (!S_ISREG(st.st_mode)) {
    m.error = "no es un archivo común";
    return m;
  }
  if (st.st_size > kManifestBytes) {
    m.error = "es demasiado grande para un manifiesto";
    return m;
  }
  std::string text(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(in.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      m.error = why(errno);
      return m;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  text.resize(got);
  m.text = std::move(text);
  return m;
}

bool ArchivePlaces::names(const std::string& name, const Manifest& m,
                          const std::string& relPath) const {
  if (CaseFold::equal(name, manifestName(relPath))) return true;
  const std::string head = m.text.substr(0, m.text.find('\n'));
  const std::vector<std::string> places = headPlaces(parseHead(head), name);
  // A manifest whose first line does not say its place is taken at its name's word.
  if (places.empty()) return mayName(name, relPath);
  return std::any_of(places.begin(), places.end(),
                     [&](const std::string& p) { return placesClash(p, relPath); });
}

bool ArchivePlaces::ownManifest(const std::string& name, const Manifest& m,
                                const std::string& relPath, std::set<std::string>& own) {
  if (!job_ || !copy_ || !copy_->copiedAt || relPath != job_->relPath) return false;
  if (!CaseFold::equal(name, manifestName(relPath))) return false;
  const auto head = parseHead(m.text.substr(0, m.text.find('\n')));
  // The job's own says its name and place, and was written while its copies here were made:
  // not before the job was registered, not after the archive last recorded a run here.
  const std::string mark = manifestHead(job_->name, job_->relPath);
  const std::string middle = mark.substr(kMark.size(), mark.size() - kMark.size() - kDot.size());
  if (!head || head->middle != middle || head->written < job_->created - kClockSlack) return false;
  const std::map<std::string, std::string> lines = parseManifest(m.text);
  // A run cut after its manifest took its name and before the archive recorded the run leaves
  // a manifest written after the last time recorded here: it is still the job's own when it
  // lists exactly the job's files the archive has verified here, each with the archive's digest.
  if (head->written > *copy_->copiedAt + kClockSlack &&
      (verifiedHere_.empty() || lines != verifiedHere_)) {
    return false;
  }
  const std::string prefix = relPath + "/";
  std::set<std::string> listed;
  for (const auto& [path, sha] : lines) {
    if (!startsWith(path, prefix)) return false;
    listed.insert(path.substr(prefix.size()));
  }
  own.insert(listed.begin(), listed.end());
  return true;
}

void ArchivePlaces::walk(const std::string& relPath, const std::set<std::string>& own,
                         const std::set<std::string>* writes, Occupant& o) const {
  const auto unread = [&](const std::string& at, const std::string& reason) {
    if (o.unread.empty()) o.unread = "«" + at + "»: " + reason;
  };
  // Down to the place a folder at a time: a file or a link where one of its folders would go is
  // not ours either.
  Fd place(::dup(root_));
  if (place.get() < 0) return unread(relPath, why(errno));
  std::string at;
  for (const std::string& part : components(relPath)) {
    at += (at.empty() ? "" : "/") + part;
    const int fd =
        Beneath::open(place.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -ENOENT) return;  // nothing there yet
    if (fd == -ENOTDIR || fd == -ELOOP) {
      o.foreign.push_back(at);
      return;
    }
    if (fd < 0) return unread(at, why(-fd));
    place = Fd(fd);
  }
  struct stat top {};
  if (::fstat(place.get(), &top) != 0) return unread(relPath, why(errno));

  std::vector<std::pair<std::string, size_t>> folders = {{"", 0}};  // relative path, depth
  int64_t budget = kEntries;
  const auto done = [&] {
    return o.foreign.size() + o.folders.size() >= kFew || !o.unread.empty();
  };
  while (!folders.empty() && !done()) {
    const auto [rel, depth] = std::move(folders.back());
    folders.pop_back();
    const std::string shown = relPath + (rel.empty() ? "" : "/" + rel);
    const int fd = rel.empty() ? ::dup(place.get())
                               : Beneath::open(place.get(), rel,
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -ENOENT) continue;
    if (fd == -ENOTDIR || fd == -ELOOP) {
      o.foreign.push_back(shown);
      continue;
    }
    if (fd < 0) {
      unread(shown, why(rel.empty() ? errno : -fd));
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != top.st_dev) {
      ::close(fd);
      o.foreign.push_back(shown);  // another file system mounted in the place
      continue;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      unread(shown, why(errno));
      ::close(fd);
      continue;
    }
    const std::string prefix = rel.empty() ? "" : rel + "/";
    while (!done()) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) unread(shown, why(errno));
        break;
      }
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (--budget < 0) {
        unread(relPath, "tiene demasiadas cosas para revisarlas");
        break;
      }
      if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) unread(shown + "/" + name, why(errno));
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        // Where a file of the job goes, a folder, empty or not, keeps the copy from ever giving
        // the file its name: it is in the way as a file there would be.
        if (files_.count(CaseFold::folded(prefix + name))) {
          o.folders.push_back(relPath + "/" + prefix + name);
          continue;
        }
        if (depth + 1 > kDepth) {
          unread(relPath, "tiene demasiadas carpetas una dentro de otra para revisarlas");
        } else {
          folders.emplace_back(prefix + name, depth + 1);
        }
        continue;
      }
      // A dead copy's temporary files are removed by the next copy; the copy's own files are
      // what it may write again; in the job's own place, what the copy never writes stays.
      if (S_ISREG(st.st_mode) && (isTempName(name) || own.count(prefix + name))) continue;
      // Compared without letter case: on an exFAT disk the copy's "IMG_1.JPG" would land on
      // the photographer's "img_1.jpg".
      if (writes && !writes->count(CaseFold::folded(prefix + name))) continue;
      o.foreign.push_back(relPath + "/" + prefix + name);
    }
    ::closedir(dir);
  }
  std::sort(o.foreign.begin(), o.foreign.end());
  std::sort(o.folders.begin(), o.folders.end());
}

void ArchivePlaces::manifests(const std::string& relPath, std::set<std::string>& own, Occupant& o) {
  if (!listed_) listManifests();
  if (!manifestsUnread_.empty() && o.unread.empty()) o.unread = manifestsUnread_;
  for (const std::string& name : names_) {
    if (!mayName(name, relPath) && !CaseFold::equal(name, manifestName(relPath))) continue;
    const Manifest& m = manifest(name);
    if (!m.error.empty()) {
      // What it says cannot be known: it may be another archive's for this very place.
      if (o.unread.empty()) o.unread = "el manifiesto «" + name + "»: " + m.error;
      continue;
    }
    if (!names(name, m, relPath) || ownManifest(name, m, relPath, own)) continue;
    if (o.manifest.empty()) o.manifest = name;
  }
}

Occupant ArchivePlaces::at(const std::string& relPath, std::set<std::string>* own) {
  Occupant o;
  const bool ownPlace = job_ && copy_ && relPath == job_->relPath;
  std::set<std::string> wrote;
  if (ownPlace) wrote = wrote_;
  manifests(relPath, wrote, o);
  walk(relPath, wrote, ownPlace ? &writes_ : nullptr, o);
  if (own) *own = std::move(wrote);
  return o;
}

Occupant ArchivePlaces::manifestsAt(const std::string& relPath) {
  Occupant o;
  std::set<std::string> own;
  manifests(relPath, own, o);
  return o;
}

}  // namespace ZunCore::ArchiveJobRunner
