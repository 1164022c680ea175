// The groundwork of archive jobs: what a job folder holds, where it goes on the disks, its
// record in the archive, the volume record of a disk, and freeing the computer once two
// distinct disks hold verified copies.

#include "archive/ArchiveJobRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveDisk.h"
#include "archive/ArchiveGuard.h"
#include "archive/ArchivePlaces.h"
#include "platform/Beneath.h"
#include "platform/Trash.h"
#include "platform/VolumeMonitor.h"
#include "support/CaseFold.h"
#include "support/Collation.h"
#include "support/Fmt.h"
#include "support/Paths.h"
#include "support/SqliteHolds.h"

namespace fs = std::filesystem;

namespace ZunCore::ArchiveJobRunner {

namespace {

std::string lastComponent(const std::string& path);

// The first three of a list, joined by ", ", with "…" when there are more.
std::string firstThree(const std::vector<std::string>& paths) {
  std::string list;
  for (size_t i = 0; i < paths.size() && i < 3; ++i) {
    if (i) list += ", ";
    list += paths[i];
  }
  if (paths.size() > 3) list += "…";
  return list;
}

// "1 archivo no coincide en B" / "faltan 2 archivos en B", and the files.
std::string damagedText(const Failure::Damaged& f) {
  std::vector<std::string> parts;
  const auto n = [](size_t k) { return std::to_string(k); };
  if (!f.differ.empty()) {
    parts.push_back(f.differ.size() == 1
                        ? "1 archivo no coincide en " + f.volume
                        : n(f.differ.size()) + " archivos no coinciden en " + f.volume);
  }
  if (!f.missing.empty()) {
    parts.push_back(f.missing.size() == 1
                        ? "falta 1 archivo en " + f.volume
                        : "faltan " + n(f.missing.size()) + " archivos en " + f.volume);
  }
  std::string text = parts.empty() ? "" : parts[0];
  if (parts.size() > 1) text += " y " + parts[1];
  if (!text.empty() && text[0] == 'f') text[0] = 'F';
  std::vector<std::string> all = f.differ;
  all.insert(all.end(), f.missing.begin(), f.missing.end());
  return text + " (" + firstThree(all) + "): esa copia ya no cuenta como verificada.";
}

std::string describe(const Failure::Case& c) {
  struct Text {
    std::string operator()(const Failure::DiskGone& f) const {
      return "Se desenchufó " + f.volume + " a mitad de la copia: quedaron " +
             std::to_string(f.done) + " de " + std::to_string(f.total) +
             " archivos verificados. Enchufalo y tocá «Seguir archivando»: sigue desde ahí.";
    }
    std::string operator()(const Failure::NoSpace& f) const {
      if (f.margin > 0) {
        return "No entra en " + f.volume + ": hacen falta " + Fmt::bytes(f.need) + ", más " +
               Fmt::bytes(f.margin) + " que la copia deja libres en el disco, y quedan " +
               Fmt::bytes(f.free) + ".";
      }
      return "No entra en " + f.volume + ": hacen falta " + Fmt::bytes(f.need) + " y quedan " +
             Fmt::bytes(f.free) + ".";
    }
    std::string operator()(const Failure::Mismatch& f) const {
      return "La copia de " + f.file + " en " + f.volume +
             " no coincide con el original (se volvió a leer y el hash es distinto). Puede ser el "
             "disco: probá otra vez.";
    }
    std::string operator()(const Failure::SourceChanged& f) const {
      return "El trabajo cambió en la compu desde que se archivó (" + firstThree(f.paths) +
             "). Archivalo de nuevo antes de liberar.";
    }
    std::string operator()(const Failure::MissingSource& f) const {
      return "No está la carpeta " + f.path + ".";
    }
    std::string operator()(const Failure::NotTwoCopies& f) const {
      if (!f.why.empty()) {
        return "Para liberar la compu hacen falta dos copias verificadas en discos distintos: " +
               f.why + ".";
      }
      return "Para liberar la compu hacen falta las dos copias (A y B) completas y verificadas.";
    }
    std::string operator()(const Failure::Refused& f) const { return f.text; }
    std::string operator()(const Failure::PlaceTaken& f) const {
      std::string text = f.holder ? heldByJob(f) : heldOnDisk(f);
      // What is in the way may be the photographer's only copy of it: the way out is another
      // disk, never taking it off this one.
      if (f.fixed) {
        text += f.disk.empty()
                    ? " Es el lugar que el trabajo ya tiene en los discos, y no se puede cambiar."
                    : " Es el lugar que el trabajo ya tiene en los discos donde se archivó, y no "
                      "se puede cambiar: archivalo en otro disco.";
      } else if (!f.proposal.empty()) {
        text += " Usá otro lugar, por ejemplo «" + f.proposal + "».";
      }
      return text;
    }
    static std::string heldByJob(const Failure::PlaceTaken& f) {
      const ArchiveJob& h = *f.holder;
      const std::string whose = "del trabajo «" + h.name + "» (" + h.sourcePath +
                                (h.freedAt ? ", ya liberado" : "") + ")";
      std::string text =
          CaseFold::equal(f.place, h.relPath)
              ? "«" + f.place + "» ya es el lugar en los discos " + whose
              : "«" + f.place + "» choca con «" + h.relPath + "», el lugar en los discos " + whose;
      return text + ": archivarlo ahí pisaría sus copias.";
    }
    // Another archive's copies, or the photographer's own folder, that this archive never
    // wrote: said with what names them.
    static std::string heldOnDisk(const Failure::PlaceTaken& f) {
      const Occupant& o = f.found;
      std::vector<std::string> why;
      if (!o.manifest.empty()) {
        why.push_back(
            "ya es el lugar de otras copias, que este archivo no tiene (lo dice el "
            "manifiesto «" +
            o.manifest + "» del disco)");
      }
      if (!o.foreign.empty()) {
        why.push_back(std::string(why.empty() ? "ya tiene" : "tiene") +
                      " archivos que no son de este trabajo (" + firstThree(o.foreign) + ")");
      }
      if (!o.folders.empty()) {
        why.push_back(std::string(why.empty() ? "ya tiene " : "tiene ") +
                      (o.folders.size() == 1 ? "una carpeta donde va un archivo del trabajo ("
                                             : "carpetas donde van archivos del trabajo (") +
                      firstThree(o.folders) + ")");
      }
      if (!o.unread.empty()) why.push_back("no se pudo revisar (" + o.unread + ")");
      std::string text = "En " + f.disk + ", «" + f.place + "» ";
      for (size_t i = 0; i < why.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == why.size() ? " y " : ", ") + why[i];
      }
      return text + (o.manifest.empty() && o.foreign.empty() && o.folders.empty()
                         ? ": archivarlo ahí podría pisar lo que tiene."
                         : ": archivarlo ahí pisaría lo que tiene.");
    }
    std::string operator()(const Failure::Unreadable& f) const {
      const std::string name = "«" + lastComponent(f.folder) + "»";
      if (std::find(f.paths.begin(), f.paths.end(), "") != f.paths.end()) {
        return "No se puede leer la carpeta " + name +
               ": dale permiso de lectura y probá de nuevo.";
      }
      return "En " + name + " hay cosas que no se pueden leer (" + firstThree(f.paths) +
             "): sin ellas el trabajo quedaría incompleto. Dales permiso de lectura, o sacalas de "
             "la carpeta, y probá de nuevo.";
    }
    std::string operator()(const Failure::NotCopied& f) const {
      return "En la carpeta hay cosas que los discos no guardan, enlaces simbólicos u otros "
             "archivos especiales (" +
             firstThree(f.paths) +
             "): al liberarla se perderían. Sacalas, o poné en su lugar los archivos a los que "
             "apuntan, y archivala de nuevo.";
    }
    std::string operator()(const Failure::Damaged& f) const { return damagedText(f); }
    std::string operator()(const Failure::OnArchiveDisk& f) const {
      const std::string name = "«" + lastComponent(f.folder) + "»";
      if (f.holds) {
        return name + " tiene adentro el disco de archivo " + f.disk +
               ": archivarla y liberarla se llevaría las copias de ese disco. Elegí una carpeta "
               "de la compu.";
      }
      const std::string text = name + " está en el disco de archivo " + f.disk;
      // Only a job's copy is taken away by archiving and freeing the folder; any other folder
      // there is refused for where it is.
      if (!f.job) {
        return text +
               ", donde solo se guardan las copias del archivo. Archivá la carpeta de la compu, "
               "no una de un disco de archivo.";
      }
      return text + (f.holdsCopy ? " y tiene adentro" : ", en") + " la copia del trabajo «" +
             f.job->name + "» (" + f.job->relPath +
             "): archivarla y liberarla se llevaría esa copia. Archivá la carpeta de la compu, no "
             "una de un disco de archivo.";
    }
    std::string operator()(const Failure::NothingToCopy& f) const {
      return "En «" + lastComponent(f.folder) +
             "» no hay ningún archivo para copiar (lo que tiene, como .DS_Store, no se archiva): "
             "no hay nada que archivar.";
    }
    std::string operator()(const Failure::LeftOut& f) const {
      return "En la carpeta hay archivos que no se copian a los discos (" + firstThree(f.paths) +
             "): al liberarla irían a la Papelera sin ninguna copia. Sacalos de la carpeta si no "
             "los necesitás, y liberala de nuevo.";
    }
  };
  return std::visit(Text{}, c);
}

// The path as the file manager would name it: absolute, "." and ".." resolved by name (links
// are not followed), no "/" at the end.
std::string standardized(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path(path);
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

double seconds(const timespec& t) {
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool skipped(const std::string& name) {
  return skipNames.count(name) > 0 || name.rfind("._", 0) == 0;
}

// Whether `name` is the shared-memory index SQLite keeps beside an open database in write-ahead
// mode ("catalog.sqlite-shm" beside "catalog.sqlite"): rebuilt from the log by whoever opens the
// database next and rewritten by every reader, it is never data, so a job neither copies it nor
// takes its changes for changes of the folder. The log ("-wal") may hold data and stays.
bool sqliteIndex(int dirFd, const std::string& name) {
  static constexpr std::string_view suffix = "-shm";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string database = name.substr(0, name.size() - suffix.size());
  // A database a connection of ours holds is one, and is not opened here: closing any descriptor
  // of it would drop that connection's locks.
  if (SqliteHolds::held(dirFd, database)) return true;
  const int fd = openat(dirFd, database.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  static constexpr char header[] = "SQLite format 3";  // and its NUL: the file's first 16 bytes
  char head[sizeof header] = {};
  struct stat st {};
  const bool database3 = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                         std::memcmp(head, header, sizeof header) == 0;
  close(fd);
  return database3;
}

// Whether a regular file can be opened for reading; a file that vanished meanwhile can. One a
// connection of ours holds (a catalog the program has open, its log) is read through SQLite,
// which opened it, and is never opened here.
bool readable(int dirFd, const std::string& name) {
  if (SqliteHolds::held(dirFd, name)) return true;
  const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  close(fd);
  return true;
}

// Walks one folder by descriptor, never following a link: a link to a folder is not entered and
// a link to a file is not a regular file. What cannot be read is named, never skipped quietly.
void walk(int dirFd, const std::string& prefix, Listing& out) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    out.unreadable.push_back(prefix);
    return;
  }
  std::vector<std::string> subfolders;
  while (true) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) out.unreadable.push_back(prefix);
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) out.unreadable.push_back(prefix + name);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(name);
      continue;
    }
    if (skipped(name)) {
      if (S_ISREG(st.st_mode)) out.leftOut.push_back(prefix + name);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      out.uncopied.push_back(prefix + name);
      continue;
    }
    if (sqliteIndex(dirfd(dir), name)) continue;
    if (!readable(dirfd(dir), name)) {
      out.unreadable.push_back(prefix + name);
      continue;
    }
    out.files.push_back({prefix + name, int64_t(st.st_size), seconds(st.st_mtim), std::nullopt});
  }
  for (const std::string& name : subfolders) {
    const int fd =
        openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      walk(fd, prefix + name + "/", out);
    } else if (errno != ENOENT) {
      out.unreadable.push_back(prefix + name + "/");
    }
  }
  closedir(dir);
}

void finderSort(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(), Collation::finderLess);
}

// The folder a path leads to, links followed; the path as it is written when it leads nowhere.
std::string resolved(const std::string& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  return ec ? standardized(path) : real.string();
}

// The unfreed job of a folder: registered under its resolved path, or under the path it was
// given by (jobs registered before folders were resolved), or under any path that leads to it.
std::optional<ArchiveJob> ownJob(const std::string& folder, const std::vector<ArchiveJob>& jobs) {
  const std::string given = standardized(folder);
  const std::string real = resolved(folder);
  for (const ArchiveJob& j : jobs) {
    if (!j.freedAt && (j.sourcePath == real || j.sourcePath == given)) return j;
  }
  for (const ArchiveJob& j : jobs) {
    if (!j.freedAt && resolved(j.sourcePath) == real) return j;
  }
  return std::nullopt;
}

// The numbers after a place tried on the disks before none is offered: what a disk holds
// around a place (another archive's copy of a folder above it) frees no number.
constexpr int kDiskTries = 100;

std::vector<std::string> foldedParts(const std::string& relPath) {
  std::vector<std::string> parts = ArchiveDisk::components(relPath);
  for (std::string& part : parts) part = CaseFold::folded(part);
  return parts;
}

// A job with no copy anywhere (and not freed) has no place on the disks yet: what it was
// registered under is only the place its first copy will try, and holds nothing against
// another job.
std::optional<ArchiveJob> holderAmong(const std::string& relPath, int64_t self,
                                      const std::vector<ArchiveJob>& jobs) {
  for (const ArchiveJob& j : jobs) {
    if (j.id != self && (j.freedAt || !j.copies.empty()) && placesClash(relPath, j.relPath)) {
      return j;
    }
  }
  return std::nullopt;
}

// The place with "-N" after its component `depth` (from 1), cut so that component stays within
// 255 bytes.
std::string numbered(const std::string& relPath, size_t depth, int n) {
  std::vector<std::string> parts = ArchiveDisk::components(relPath);
  const std::string suffix = "-" + std::to_string(n);
  std::string& part = parts[depth - 1];
  if (part.size() + suffix.size() > 255) part = ArchiveDisk::cutUtf8(part, 255 - suffix.size());
  part += suffix;
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The Pictures folder of the desktop's user folders ($XDG_CONFIG_HOME/user-dirs.dirs), else
// ~/Pictures.
std::string picturesFolder() {
  const char* home = std::getenv("HOME");
  const std::string homeDir = home ? home : "";
  std::ifstream in(Paths::configHome() / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=\"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    const size_t quote = value.rfind('"');
    if (quote == std::string::npos) break;
    value.resize(quote);
    if (value.rfind("$HOME", 0) == 0) value = homeDir + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return homeDir + "/Pictures";
}

// A whole decimal number: an optional sign, then digits only.
bool wholeNumber(const std::string& s, long long* value = nullptr) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size()) return false;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
  }
  if (value) {
    long long v = 0;
    const auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return false;
    *value = s[0] == '-' ? -v : v;
  }
  return true;
}

std::string lastComponent(const std::string& path) {
  const std::string s = standardized(path);
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

enum class Mirrors { one, two, unknown };

// Whether two verified copies are really on two disks: different UUIDs and, when both can be
// reached now, different devices under their roots. Test disk folders share the device of their
// parent and are told apart by the UUID they declare. A volume without a UUID (a folder, a file
// system that has none) is told apart by its device alone: while either of the two cannot be
// reached, nobody can tell.
Mirrors mirrors(const ArchiveVolume& a, const ArchiveVolume& b, ArchiveDB& db) {
  if (!a.uuid.empty() && a.uuid == b.uuid) return Mirrors::one;
  const bool bothNamed = !a.uuid.empty() && !b.uuid.empty();
  const Mirrors unreachable = bothNamed ? Mirrors::two : Mirrors::unknown;
  const auto ma = ArchiveDisk::mountOf(a, db), mb = ArchiveDisk::mountOf(b, db);
  if (!ma || !mb) return unreachable;
  const auto va = VolumeMonitor::volumeAt(*ma), vb = VolumeMonitor::volumeAt(*mb);
  if (bothNamed && ((va && va->mountId < 0) || (vb && vb->mountId < 0))) return Mirrors::two;
  struct stat sa {
  }, sb{};
  if (stat(ma->c_str(), &sa) != 0 || stat(mb->c_str(), &sb) != 0) return unreachable;
  return sa.st_dev != sb.st_dev ? Mirrors::two : Mirrors::one;
}

// Refuses unless two of the holders are two disks, saying why when that is what is missing.
void requireTwoMirrors(const std::vector<ArchiveVolume>& holders, ArchiveDB& db) {
  std::string why;
  for (size_t i = 0; i < holders.size(); ++i) {
    for (size_t k = i + 1; k < holders.size(); ++k) {
      const ArchiveVolume &a = holders[i], &b = holders[k];
      switch (mirrors(a, b, db)) {
        case Mirrors::two:
          return;
        case Mirrors::unknown:
          if (why.empty()) {
            why = "no se puede saber si " + a.name + " y " + b.name +
                  " son discos distintos (enchufá los dos)";
          }
          break;
        case Mirrors::one:
          if (why.empty()) why = a.name + " y " + b.name + " están en el mismo disco";
          break;
      }
    }
  }
  throw Failure(Failure::NotTwoCopies{why});
}

// Every plugged-in holder must still have every file with its size: a copy deleted or cut
// since it was verified is no copy, whatever the archive remembers. Reading them all back
// would take hours; this is one stat per file.
void requireCopiesPresent(const ArchiveJob& job, const std::vector<ArchiveVolume>& holders,
                          ArchiveDB& db) {
  const std::vector<ArchiveJob::File> list = db.jobFiles(job.id);
  for (const ArchiveVolume& v : holders) {
    const auto mount = ArchiveDisk::mountOf(v, db);
    if (!mount) continue;
    const int root = open(mount->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) continue;
    Failure::Damaged damaged{v.name, {}, {}};
    for (const ArchiveJob::File& f : list) {
      struct stat st {};
      const int fd = Beneath::open(root, job.relPath + "/" + f.rel, O_PATH);
      const bool there = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      if (fd >= 0) close(fd);
      if (!there)
        damaged.missing.push_back(f.rel);
      else if (st.st_size != f.size)
        damaged.differ.push_back(f.rel);
    }
    close(root);
    if (damaged.differ.empty() && damaged.missing.empty()) continue;
    for (const std::string& rel : damaged.differ)
      db.markDamaged(job.id, v.id, rel, ArchiveDB::Damage::differs);
    for (const std::string& rel : damaged.missing)
      db.markDamaged(job.id, v.id, rel, ArchiveDB::Damage::missing);
    throw Failure(damaged);
  }
}

// The folder holds only what the job copied, unchanged: nothing unreadable, new or changed,
// and nothing no job copies.
void requireFolderArchived(const ArchiveJob& job, const std::string& folder, ArchiveDB& db,
                           const std::set<std::string>& letGo) {
  const Listing now = survey(folder);
  if (!now.unreadable.empty()) throw Failure(Failure::Unreadable{folder, now.unreadable});
  std::map<std::string, std::pair<int64_t, double>> recorded;
  for (const ArchiveJob::File& f : db.jobFiles(job.id)) recorded[f.rel] = {f.size, f.mtime};
  std::vector<std::string> changed;
  for (const ArchiveJob::File& f : now.files) {
    const auto it = recorded.find(f.rel);
    if (it == recorded.end() || it->second.first != f.size ||
        std::fabs(it->second.second - f.mtime) >= 1.0) {
      changed.push_back(f.rel);
    }
  }
  if (!changed.empty()) throw Failure(Failure::SourceChanged{changed});
  if (!now.uncopied.empty()) throw Failure(Failure::NotCopied{now.uncopied});
  std::vector<std::string> lost;
  for (const std::string& rel : now.leftOut) {
    if (!letGo.count(rel)) lost.push_back(rel);
  }
  if (!lost.empty()) throw Failure(Failure::LeftOut{lost});
}

// The plugged-in archive disk that the folder lies on, or that lies inside it (ArchiveGuard). A
// folder on such a disk is a copy of the archive's (or lies beside its copies): archived as a job
// and freed, it would take that disk's copies with it while the archive still counts them. An
// archive that cannot be read, on a disk nothing else tells of, refuses too.
std::optional<Failure> archiveDiskOf(const std::string& folder, ArchiveDB& db) {
  const ArchiveGuard::Answer at = ArchiveGuard::at(folder, &db);
  using Kind = ArchiveGuard::Answer::Kind;
  switch (at.kind) {
    case Kind::none:
      return std::nullopt;
    case Kind::unknown:
      return Failure(Failure::Refused{
          "No se pudo leer el archivo (" + at.unread + ") y sin él no se sabe si «" +
          lastComponent(at.place) +
          "» está en un disco de archivo: no se archiva ni se libera hasta poder leerlo."});
    case Kind::holds:
      return Failure(Failure::OnArchiveDisk{at.place, at.disk, true, std::nullopt, false});
    case Kind::on:
      break;
  }
  Failure::OnArchiveDisk f{at.place, at.disk, false, std::nullopt, false};
  // Whose copy it is, however the disk was reached: by its own path or through another mount.
  const std::optional<std::string> below =
      at.volume ? ArchiveGuard::below(at.root, at.place) : std::nullopt;
  if (!below) return Failure(f);
  const std::string& rel = *below;
  try {
    for (const ArchiveJob& j : db.jobs()) {
      const bool there =
          std::any_of(j.copies.begin(), j.copies.end(),
                      [&](const ArchiveJob::Copy& c) { return c.volumeId == at.volume->id; });
      if (there && (rel.empty() || placesClash(rel, j.relPath))) {
        f.job = j;
        // A folder above the copy's place holds the copy rather than lying in it.
        const std::vector<std::string> outer = foldedParts(rel), inner = foldedParts(j.relPath);
        f.holdsCopy = outer.size() < inner.size() &&
                      std::equal(outer.begin(), outer.end(), inner.begin());
        break;
      }
    }
  } catch (...) {
  }
  return Failure(f);
}

}  // namespace

Failure::Failure(Case c) : value(std::move(c)), description(describe(value)) {}

Faults& faults() {
  static Faults f;
  return f;
}

Listing survey(const std::string& folder) {
  Listing out;
  const int fd = open(standardized(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) out.unreadable.push_back("");
    return out;
  }
  walk(fd, "", out);
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const ArchiveJob::File& a, const ArchiveJob::File& b) {
                     return Collation::finderLess(a.rel, b.rel);
                   });
  finderSort(out.unreadable);
  finderSort(out.uncopied);
  finderSort(out.leftOut);
  return out;
}

std::vector<ArchiveJob::File> files(const std::string& folder) {
  return survey(folder).files;
}

std::string defaultRelPath(const std::string& folder, const std::string& picturesRoot) {
  const std::string f = standardized(folder);
  const std::string r = standardized(picturesRoot);
  if (f.size() > r.size() + 1 && f.compare(0, r.size(), r) == 0 && f[r.size()] == '/') {
    return f.substr(r.size() + 1);
  }
  std::vector<std::string> parts;
  for (const auto& part : fs::path(folder)) {
    const std::string s = part.string();
    if (!s.empty() && s != "/") parts.push_back(s);
  }
  if (parts.size() >= 3) {
    const std::string& y = parts[parts.size() - 3];
    const std::string& m = parts[parts.size() - 2];
    const std::string& n = parts.back();
    long long year = 0;
    if (wholeNumber(y, &year) && year >= 1991 && year <= 2099 && wholeNumber(m)) {
      return y + "/" + m + "/" + n;
    }
  }
  return "Sueltos/" + lastComponent(folder);
}

bool placesClash(const std::string& a, const std::string& b) {
  const std::vector<std::string> pa = foldedParts(a), pb = foldedParts(b);
  const size_t common = std::min(pa.size(), pb.size());
  if (common > 0 && std::equal(pa.begin(), pa.begin() + long(common), pb.begin())) return true;
  return CaseFold::equal(manifestName(a), manifestName(b));
}

std::optional<ArchiveJob> placeHolder(const std::string& relPath, const std::string& folder,
                                      ArchiveDB& db) {
  const std::vector<ArchiveJob> jobs = db.jobs();
  const auto self = ownJob(folder, jobs);
  return holderAmong(relPath, self ? self->id : 0, jobs);
}

std::string freePlace(const std::string& relPath, const std::string& folder, ArchiveDB& db,
                      const std::vector<std::string>& mounts) {
  const std::vector<ArchiveJob> jobs = db.jobs();
  const auto self = ownJob(folder, jobs);
  const int64_t id = self ? self->id : 0;
  // Each disk's root held open while its places are looked at.
  std::vector<std::unique_ptr<ArchiveDisk::Root>> roots;
  std::vector<ArchivePlaces> disks;
  for (const std::string& mount : mounts) {
    try {
      roots.push_back(std::make_unique<ArchiveDisk::Root>(mount));
    } catch (const Failure&) {
      continue;  // a disk that cannot be opened takes no place; a copy to it is refused for that
    }
    disks.emplace_back(roots.back()->fd(), self, existingVolume(mount, db), db);
  }
  // The last component is numbered, unless the place lies inside another job's: then the
  // component where that one ends ("Sueltos/Boda/RAW" under "Sueltos/Boda": "Sueltos/Boda-2/RAW").
  size_t depth = foldedParts(relPath).size();
  int n = 1;
  int onDisks = 0;
  for (int tries = 0; depth > 0 && tries < 100000 && onDisks < kDiskTries; ++tries) {
    const std::string candidate = n == 1 ? relPath : numbered(relPath, depth, n);
    if (const auto holder = holderAmong(candidate, id, jobs)) {
      const size_t above = foldedParts(holder->relPath).size();
      if (above > 0 && above < depth) {
        depth = above;
        n = 2;
      } else {
        ++n;
      }
      continue;
    }
    const bool taken = std::any_of(disks.begin(), disks.end(),
                                   [&](ArchivePlaces& d) { return d.at(candidate).taken(); });
    if (!taken) return candidate;
    ++onDisks;
    ++n;
  }
  return {};
}

std::optional<Occupant> occupant(const std::string& relPath, const std::string& folder,
                                 const std::string& mount, ArchiveDB& db) {
  std::optional<ArchiveDisk::Root> root;
  try {
    root.emplace(mount);
  } catch (const Failure&) {
    return std::nullopt;
  }
  const auto self = ownJob(folder, db.jobs());
  ArchivePlaces places(root->fd(), self, existingVolume(mount, db), db);
  return places.at(relPath);
}

std::optional<Failure> refusal(const std::string& folder, const Listing& listing, ArchiveDB& db) {
  if (auto refused = archiveDiskOf(folder, db)) return refused;
  if (listing.files.empty() && listing.unreadable.empty()) {
    return Failure(Failure::NothingToCopy{resolved(folder)});
  }
  return std::nullopt;
}

ArchiveJob prepare(const std::string& folder, const std::optional<std::string>& relPath,
                   ArchiveDB& db) {
  const std::string given = standardized(folder);
  struct stat st {};
  if (stat(given.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Failure(Failure::MissingSource{folder});
  }
  // A link to the job folder is the folder: freeing moves what it leads to.
  const std::string source = resolved(given);
  const std::vector<ArchiveJob> jobs = db.jobs();
  const auto self = ownJob(given, jobs);
  // Only a copy somewhere fixes the place: a job refused everywhere goes where it is asked to.
  const bool placed = self && !self->copies.empty();
  const std::string rel = placed    ? self->relPath
                          : relPath ? *relPath
                          : self    ? self->relPath
                                    : defaultRelPath(given, picturesFolder());
  if (!Beneath::isSafe(rel)) {
    throw Failure(Failure::Refused{"«" + rel +
                                   "» no sirve como lugar en los discos: tiene que ser una ruta "
                                   "relativa, sin partes vacías, «.» ni «..»."});
  }
  if (auto holder = holderAmong(rel, self ? self->id : 0, jobs)) {
    // A job already copied keeps its place: no other one is offered.
    throw Failure(
        Failure::PlaceTaken{rel, *holder, placed ? "" : freePlace(rel, given, db), "", {}, placed});
  }
  const Listing listing = survey(source);
  if (!listing.unreadable.empty()) throw Failure(Failure::Unreadable{source, listing.unreadable});
  if (auto refused = refusal(source, listing, db)) throw *refused;
  const int64_t id =
      db.registerJob(lastComponent(source), self ? self->sourcePath : source, rel, listing.files);
  if (auto job = db.job(id)) return *job;
  throw Failure(Failure::MissingSource{folder});
}

Standing standing(const std::vector<ArchiveJob::File>& now, const std::optional<ArchiveJob>& job,
                  const std::string& mount, ArchiveDB& db) {
  Standing s;
  s.free = freeSpace(mount);
  std::map<std::string, ArchiveJob::File> recorded;
  std::set<std::string> verified;
  std::optional<ArchiveJob::Copy> copy;
  if (job) {
    try {
      if (const auto v = existingVolume(mount, db)) {
        for (ArchiveJob::File& f : db.jobFiles(job->id)) recorded[f.rel] = std::move(f);
        verified = db.verifiedFiles(job->id, v->id);
        if (const auto current = db.job(job->id)) {
          for (const ArchiveJob::Copy& c : current->copies) {
            if (c.volumeId == v->id) copy = c;
          }
        }
      }
    } catch (...) {
      recorded.clear();
      verified.clear();
    }
  }
  for (const ArchiveJob::File& f : now) {
    s.files += 1;
    s.bytes += f.size;
    const auto it = recorded.find(f.rel);
    const bool same = it != recorded.end() && it->second.size == f.size &&
                      std::fabs(it->second.mtime - f.mtime) < 1.0;
    if (same && verified.count(f.rel)) {
      s.verified += 1;
    } else {
      s.pending += f.size;
    }
  }
  s.fits = s.pending == 0 || s.free >= s.pending + roomMargin;
  s.complete = s.verified == s.files && copy && copy->verifiedAt;
  return s;
}

std::string manifestName(const std::string& relPath) {
  static constexpr size_t kMax = 255;
  static const std::string kSuffix = ".sha256";
  std::string name = relPath;
  for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at)) {
    name.replace(at, 1, " · ");
    at += 4;  // " · " is four bytes in UTF-8
  }
  if (name.size() + kSuffix.size() <= kMax) return name + kSuffix;
  ArchiveDisk::Sha256 sha;
  sha.update(relPath.data(), relPath.size());
  const std::string mark = "~" + sha.hex().substr(0, 12);
  return ArchiveDisk::cutUtf8(name, kMax - mark.size() - kSuffix.size()) + mark + kSuffix;
}

std::optional<ArchiveVolume> existingVolume(const std::string& mount, ArchiveDB& db) {
  const auto mounted = VolumeMonitor::volumeAt(mount);
  const std::string root = standardized(mount);
  std::vector<ArchiveVolume> volumes;
  try {
    volumes = db.volumes();
  } catch (...) {
    return std::nullopt;
  }
  for (const ArchiveVolume& v : volumes) {
    if (ArchiveGuard::isVolumeAt(v, root, mounted)) return v;
  }
  return std::nullopt;
}

std::optional<ArchiveVolume> awayDisk(const std::string& mount, ArchiveDB& db) {
  const auto mounted = VolumeMonitor::volumeAt(mount);
  if (mounted && !mounted->uuid.empty()) return std::nullopt;
  const std::string root = standardized(mount);
  try {
    for (const ArchiveVolume& v : db.volumes()) {
      if (v.source == "disco" && v.rootPath == root && (!mounted || !v.uuid.empty())) return v;
    }
  } catch (...) {
  }
  return std::nullopt;
}

ArchiveVolume volume(const std::string& mount, ArchiveDB& db) {
  if (auto found = existingVolume(mount, db)) return *found;
  ArchiveVolume v;
  v.rootPath = standardized(mount);
  if (const auto mounted = VolumeMonitor::volumeAt(mount)) {
    v.source = "disco";
    v.name = mounted->name.empty() ? lastComponent(mount) : mounted->name;
    v.uuid = mounted->uuid;
    v.capacity = mounted->capacity;
    v.free = mounted->free;
  } else {
    v.source = "carpeta";
    v.name = lastComponent(mount);
    struct statvfs sv {};
    if (statvfs(v.rootPath.c_str(), &sv) == 0) {
      v.capacity = int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
      v.free = int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
    }
  }
  v.id = db.save(v);
  return v;
}

int64_t freeSpace(const std::string& path) {
  return std::max<int64_t>(0, VolumeMonitor::freeSpace(path));
}

// Why a job that is not freed cannot be: the first copy that is not whole, with the files not
// verified there (a verification found them damaged or missing, or they were never copied);
// "" when no copy names any.
static std::string brokenCopy(const ArchiveJob& job, ArchiveDB& db) {
  for (const ArchiveJob::Copy& c : job.copies) {
    if (c.verifiedAt) continue;
    const std::set<std::string> verified = db.verifiedFiles(job.id, c.volumeId);
    std::vector<std::string> files;
    for (const ArchiveJob::File& f : db.jobFiles(job.id)) {
      if (!verified.count(f.rel)) files.push_back(f.rel);
    }
    if (files.empty()) continue;
    std::string disk = "?";
    for (const ArchiveVolume& v : db.volumes()) {
      if (v.id == c.volumeId) disk = v.name;
    }
    return "Para liberar la compu hacen falta las dos copias completas y verificadas, y la de " +
           disk + " no lo está: " + firstThree(files) +
           (files.size() == 1
                ? " no está verificado (no coincidió al volver a leerlo, falta o no se copió)."
                : " no están verificados (no coincidieron al volver a leerlos, faltan o no se "
                  "copiaron).");
  }
  return {};
}

std::optional<std::string> free(const ArchiveJob& job, ArchiveDB& db,
                                const std::set<std::string>& letGo) {
  const auto writer = db.writer();
  const auto current = db.job(job.id);
  if (current && !current->freedAt && !current->canFree()) {
    if (std::string broken = brokenCopy(*current, db); !broken.empty()) {
      Failure failure(Failure::NotTwoCopies{});
      failure.description = std::move(broken);
      throw failure;
    }
  }
  if (!current || !current->canFree()) throw Failure(Failure::NotTwoCopies{});
  if (auto refused = archiveDiskOf(current->sourcePath, db)) throw *refused;

  std::map<int64_t, ArchiveVolume> byId;
  for (const ArchiveVolume& v : db.volumes()) byId[v.id] = v;
  std::vector<ArchiveVolume> holders;
  for (const ArchiveJob::Copy& c : current->verifiedCopies()) {
    if (auto it = byId.find(c.volumeId); it != byId.end()) holders.push_back(it->second);
  }
  requireTwoMirrors(holders, db);
  requireCopiesPresent(*current, holders, db);
  // A job registered under a link goes to the Trash as the folder the link leads to.
  const std::string folder = resolved(current->sourcePath);
  requireFolderArchived(*current, folder, db, letGo);

  auto moved = Trash::moveToTrash(folder);
  if (auto* error = std::get_if<Trash::Error>(&moved)) throw Failure(Failure::Refused{error->text});
  db.setFreed(current->id);
  return std::get<fs::path>(moved).string();
}

int64_t pendingBytes(const ArchiveJob& job, const std::string& mount, ArchiveDB& db) {
  const auto v = existingVolume(mount, db);
  if (!v) return job.bytes;
  try {
    const std::set<std::string> verified = db.verifiedFiles(job.id, v->id);
    int64_t pending = 0;
    for (const ArchiveJob::File& f : db.jobFiles(job.id)) {
      if (!verified.count(f.rel)) pending += f.size;
    }
    return pending;
  } catch (...) {
    return job.bytes;
  }
}

}  // namespace ZunCore::ArchiveJobRunner
