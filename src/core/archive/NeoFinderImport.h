#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveVolume.h"

// Disks catalogued earlier with NeoFinder come into the archive without being plugged in again:
// one catalogue file becomes one volume of source "neofinder" with its folder tree, sizes,
// dates, camera, lens, pixel size and the JPEG thumbnails the catalogue holds.
//
// NeoFinder does not publish its format. What is read here: a 200-byte header ("2DOOWDER",
// totals, the slot count N, the cataloguing time), N slots of 36 bytes (entry number, parent,
// size, flags, item count, creation and modification minutes), a chunk list keyed by entry
// number (name, pixel size, camera block, field list with lens and capture date) ending at
// "DAEDFEEB", a thumbnail section after "TAEMFAOL", and a trailer with the disk's name and
// UUID. Every other byte is skipped.
namespace ZunCore::NeoFinderImport {

struct Report {
  std::string volume;      // the name given to the imported volume
  int64_t files = 0;       // the catalogue header's file count
  int64_t folders = 0;     // the catalogue header's folder count
  int64_t thumbs = 0;      // items written with a thumbnail
  int64_t unmeasured = 0;  // file entries with neither size nor dates
  std::string note;        // the warning written into the volume, or ""
  bool damaged = false;    // the entry table is empty inside

  bool operator==(const Report&) const = default;
};

// A file that is not a NeoFinder catalogue at all. The text names the file:
// "Discos.neofinder7 no es un catálogo de NeoFinder".
class Failure : public std::exception {
 public:
  enum class Kind { notNeoFinder };
  static Failure notNeoFinder(const std::string& fileName);
  Kind kind() const { return kind_; }
  const std::string& fileName() const { return fileName_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Failure(Kind kind, std::string fileName, std::string text)
      : kind_(kind), fileName_(std::move(fileName)), text_(std::move(text)) {}
  Kind kind_;
  std::string fileName_;
  std::string text_;
};

// Everything a catalogue says, ready to be written. Item ids are the catalogue's entry numbers
// (1…N); parentId and coverId are entry numbers too, 0 for none: the writer moves all three
// into the archive's id range. The volume has no id yet and `bytes` already summed.
struct Parsed {
  ArchiveVolume volume;
  std::vector<ArchiveDB::NewItem> items;  // by entry number
  Report report;
};

// Times in a catalogue are unsigned minutes after midnight of 1 January 1960 in the local
// time zone. That moment in seconds since 1970 UTC, for the time zone in force now.
double epoch1960();

// Reads a whole catalogue held in memory. `fileName` is the catalogue's file name with its
// extension: the volume's origin and the name of last resort. `progress` hears "Leyendo
// <fileName>…" once the file is accepted. Throws Failure for a file shorter than 201 bytes,
// without the signature, or too short for its entry table; a truncated or inconsistent tail is
// read as far as it goes. Never reads outside `bytes`, and allocates in proportion to its size.
Parsed parse(std::span<const uint8_t> bytes, const std::string& fileName,
             const std::function<void(const std::string&)>& progress = {});

// Imports the catalogue file at `catalog` into the archive: a private copy is read (so a disk
// pulled or a file rewritten meanwhile cannot change it under the reader), then, holding the
// archive's writer lock, the new volume and its items are saved and only afterwards the
// volumes imported before from a catalogue of the same file name are deleted. `progress` also
// hears "Guardando <volume>…" before the first write. Throws Failure, ArchiveBusy,
// std::filesystem::filesystem_error for the copy, CatalogError from the database.
Report run(const std::string& catalog, ArchiveDB& into,
           const std::function<void(const std::string&)>& progress = {});

}  // namespace ZunCore::NeoFinderImport
