// Writing a NeoFinder catalogue into the archive: the private copy it is read from, and the
// order of the database steps.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "archive/NeoFinderImport.h"
#include "support/ErrorText.h"
#include "support/InputFile.h"
#include "support/MappedFile.h"
#include "support/UUID.h"

namespace ZunCore::NeoFinderImport {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A copy of the catalogue in the user's temporary folder that only this run opens: a disk
// pulled or a catalogue rewritten by someone else while it is read cannot change the bytes
// under the reader. Removed with the object; an error while removing it is of no concern.
class PrivateCopy {
 public:
  explicit PrivateCopy(const InputFile& in)
      : path_(fs::temp_directory_path() / ("neofinder-" + UUID::random().text() + ".neofinder7")) {
    const fs::path& source = in.path();
    const int out = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) fail("copia del catálogo", path_, errno);
    made_ = true;
    std::vector<char> buffer(1 << 20);
    int error = 0;
    fs::path failed = path_;
    for (;;) {
      const ssize_t got = ::read(in.fd(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        failed = source;
        break;
      }
      if (got == 0) break;
      for (ssize_t done = 0; done < got && error == 0;) {
        const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) error = errno;
        if (put > 0) done += put;
      }
      if (error != 0) break;
    }
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) fail("copia del catálogo", failed, error);
  }
  ~PrivateCopy() {
    std::error_code ignored;
    if (made_) fs::remove(path_, ignored);
  }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool made_ = false;
};

// The header is read from the file itself before anything is copied: a file that is no
// catalogue (a disk image, a video) is refused without copying gigabytes of it first. The same
// tests run again on the copy.
void checkHead(const InputFile& in, const std::string& fileName) {
  constexpr uint64_t kHeader = 200, kSlot = 36;
  if (in.size() <= kHeader) throw Failure::notNeoFinder(fileName);
  const std::vector<uint8_t> head = in.readAt(0, 64);
  if (std::memcmp(head.data(), "2DOOWDER", 8) != 0) throw Failure::notNeoFinder(fileName);
  const uint64_t n = uint64_t(head[56]) | uint64_t(head[57]) << 8 | uint64_t(head[58]) << 16 |
                     uint64_t(head[59]) << 24;
  if ((in.size() - kHeader) / kSlot < n) throw Failure::notNeoFinder(fileName);
}

Parsed readCopy(const std::string& catalog, const std::string& fileName,
                const std::function<void(const std::string&)>& progress) {
  const InputFile in(catalog);  // refuses folders, FIFOs and devices without blocking
  checkHead(in, fileName);
  const PrivateCopy copy(in);
  const MappedFile mapped(copy.path());
  Parsed parsed = parse(mapped.bytes(), fileName, progress);
  // Only the temporary folder's own disk failing could change the copy under the mapping.
  if (mapped.damaged()) fail("lectura del catálogo", copy.path(), EIO);
  return parsed;
}

}  // namespace

Report run(const std::string& catalog, ArchiveDB& into,
           const std::function<void(const std::string&)>& progress) {
  const std::string fileName = fs::path(catalog).filename().string();
  // Refused at once while another task writes the archive, before the catalogue is read.
  const auto writer = into.writer();
  Parsed parsed;
  try {
    parsed = readCopy(catalog, fileName, progress);
  } catch (const fs::filesystem_error& e) {
    // The catalogue itself, or the private copy in the temporary folder.
    const bool own = e.path1().empty() || e.path1() == fs::path(catalog);
    const std::string what = own ? "No se puede leer «" + catalog + "»"
                                 : "No se puede copiar el catálogo a «" + e.path1().string() + "»";
    throw ArchiveFileError(what + ": " + ErrorText::reason(e.code()) + ".", e);
  }

  if (progress) progress("Guardando " + parsed.volume.name + "…");
  // The volumes an earlier import of this catalogue file made. They go only once the new
  // volume and its items are saved: a failure halfway keeps the disk in the archive.
  std::vector<int64_t> earlier;
  for (const ArchiveVolume& v : into.volumes()) {
    if (v.origin == fileName) earlier.push_back(v.id);
  }

  ArchiveVolume volume = parsed.volume;
  const int64_t bytes = volume.bytes;
  volume.id = 0;
  volume.bytes = 0;
  volume.id = into.save(volume);

  const int64_t base = into.nextItemId() - 1;
  const int64_t lastEntry = parsed.items.empty() ? 0 : parsed.items.back().item.id;
  if (base < 0 || base > std::numeric_limits<int64_t>::max() - lastEntry) {
    throw ArchiveError("El archivo no tiene más números libres para los ítems del catálogo.");
  }
  const auto moved = [base](int64_t entry) { return entry == 0 ? 0 : base + entry; };
  into.batch([&](ArchiveDB::Batch& batch) {
    for (ArchiveDB::NewItem& one : parsed.items) {
      one.item.id = moved(one.item.id);
      one.item.parentId = moved(one.item.parentId);
      one.item.coverId = moved(one.item.coverId);
      one.item.volumeId = volume.id;
      batch.add(one, volume.name);
    }
  });

  volume.bytes = bytes;
  into.save(volume);
  for (int64_t id : earlier) into.deleteVolume(id);
  return parsed.report;
}

}  // namespace ZunCore::NeoFinderImport
