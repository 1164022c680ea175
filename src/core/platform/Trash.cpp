#include "platform/Trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "support/ErrorText.h"

namespace ZunCore::Trash {

namespace fs = std::filesystem;

namespace {

Error failure(Error::Kind kind, std::string text) {
  return Error{kind, std::move(text)};
}

std::optional<dev_t> deviceOf(const fs::path& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The topmost folder above `p` on the same device: where the disk is mounted.
fs::path topOf(const fs::path& p, dev_t device) {
  fs::path top = p;
  while (top.has_parent_path() && top.parent_path() != top) {
    const fs::path up = top.parent_path();
    const auto d = deviceOf(up);
    if (!d || *d != device) break;
    top = up;
  }
  return top;
}

bool makeFolder(const fs::path& p, mode_t mode) {
  if (mkdir(p.c_str(), mode) == 0) return true;
  struct stat st {};
  return errno == EEXIST && lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// files/ and info/ under `trash`, made when missing.
bool ready(const fs::path& trash) {
  return makeFolder(trash, 0700) && makeFolder(trash / "files", 0700) &&
         makeFolder(trash / "info", 0700);
}

// The path bytes escaped as a URL's, "/" kept.
std::string escaped(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// The Trash for a path on `device`: the home one when on its device, else the disk's, whose
// top (`top`, left empty for the home one) the recorded path is relative to.
std::optional<fs::path> trashFor(const fs::path& path, dev_t device, fs::path& top) {
  fs::path data;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
    data = x;
  } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
    data = fs::path(h) / ".local/share";
  }
  if (!data.empty()) {
    makeFolder(data, 0700);
    if (const auto d = deviceOf(data); d && *d == device) return data / "Trash";
  }
  top = topOf(path, device);
  const std::string uid = std::to_string(getuid());
  // The shared one only when it is safe to share: a real folder, sticky, not a link.
  struct stat st {};
  if (lstat((top / ".Trash").c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const fs::path mine = top / ".Trash" / uid;
    if (ready(mine)) return mine;
  }
  const fs::path own = top / (".Trash-" + uid);
  struct stat ownSt {};
  if (lstat(own.c_str(), &ownSt) == 0 && !S_ISDIR(ownSt.st_mode)) return std::nullopt;
  if (ready(own)) return own;
  return std::nullopt;
}

}  // namespace

std::variant<fs::path, Error> moveToTrash(const fs::path& given) {
  std::error_code ec;
  const fs::path path = fs::absolute(given, ec).lexically_normal();
  const std::string name = path.filename().string();
  const auto device = deviceOf(path);
  if (ec || name.empty() || name == "." || name == ".." || !device) {
    return failure(Error::Kind::missing,
                   "No se puede mandar a la papelera «" + given.string() + "»: no existe.");
  }
  fs::path top;
  const auto trash = trashFor(path, *device, top);
  if (!trash || !ready(*trash)) {
    return failure(Error::Kind::noTrash, "No hay una papelera en el disco de «" + path.string() +
                                             "» donde se pueda escribir.");
  }
  // The place recorded: absolute for the home Trash, relative to the disk's top otherwise.
  std::string recorded = path.string();
  if (!top.empty()) recorded = path.lexically_relative(top).string();
  const std::string info =
      "[Trash Info]\nPath=" + escaped(recorded) + "\nDeletionDate=" + deletionDate() + "\n";

  const fs::path stem = path.stem(), ext = path.extension();
  for (int n = 1; n <= 10000; ++n) {
    const std::string candidate =
        n == 1 ? name : stem.string() + "." + std::to_string(n) + ext.string();
    const fs::path infoPath = *trash / "info" / (candidate + ".trashinfo");
    const fs::path target = *trash / "files" / candidate;
    const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failure(Error::Kind::failed,
                     "No se pudo anotar «" + name + "» en la papelera: " +
                         ErrorText::reason(std::error_code(errno, std::generic_category())) + ".");
    }
    const bool written =
        ::write(fd, info.data(), info.size()) == ssize_t(info.size()) && fsync(fd) == 0;
    close(fd);
    if (!written) {
      const int err = errno;
      unlink(infoPath.c_str());
      return failure(Error::Kind::failed,
                     "No se pudo anotar «" + name + "» en la papelera: " +
                         ErrorText::reason(std::error_code(err, std::generic_category())) + ".");
    }
    // One rename that never replaces: a leftover in files/ without its note takes another name.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    const int err = errno;
    unlink(infoPath.c_str());
    if (err == EEXIST) continue;
    return failure(Error::Kind::failed,
                   "No se pudo mandar «" + name + "» a la papelera: " +
                       ErrorText::reason(std::error_code(err, std::generic_category())) + ".");
  }
  return failure(Error::Kind::failed,
                 "No se pudo mandar «" + name + "» a la papelera: hay demasiados con ese nombre.");
}

}  // namespace ZunCore::Trash
