// Writes the archives the tours start from, with the core's own store.
//
//   tour_archive_setup ARCHIVE.sqlite
//   tour_archive_setup ARCHIVE.sqlite DISK...
//
// Without disks: the memory test's archive, a NeoFinder volume with twelve large folders (301
// items each) and one of exactly 300 items, which is not large, and a damaged NeoFinder
// volume and a catalogued folder whose large folders are both left out. With disks: each disk
// (a mount point; a test disk of ZUN_DISCOS) catalogued under its own name, as "Catalogar
// este disco" does, thumbnails and covers included.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveKind.h"
#include "archive/ArchiveScanner.h"

using namespace ZunCore;

namespace {

ArchiveItem itemOf(int64_t id, int64_t volume, int64_t parent, const std::string& folder,
                   const std::string& name, bool isDir) {
  ArchiveItem i;
  i.id = id;
  i.volumeId = volume;
  i.parentId = parent;
  i.name = name;
  i.relPath = folder.empty() ? name : folder + "/" + name;
  i.isDir = isDir;
  i.kind = ArchiveKind::of(name, isDir);
  return i;
}

// A volume with top-level folders holding `sizes[k]` files each.
void addVolume(ArchiveDB& db, const std::string& name, const std::string& source, bool damaged,
               const std::vector<int>& sizes) {
  ArchiveVolume v;
  v.name = name;
  v.uuid = name + "-uuid";
  v.source = source;
  v.rootPath = "/Volumes/" + name;
  v.damaged = damaged;
  v.origin = source == "neofinder" ? name + ".xml" : "";
  const int64_t volume = db.save(v);
  int64_t id = db.nextItemId();
  std::vector<ArchiveItem> items;
  for (size_t k = 0; k < sizes.size(); ++k) {
    const std::string folder = "Carpeta " + std::to_string(k + 1);
    ArchiveItem dir = itemOf(id++, volume, 0, "", folder, true);
    dir.children = sizes[k];
    dir.size = sizes[k];
    items.push_back(dir);
    for (int f = 0; f < sizes[k]; ++f) {
      ArchiveItem file =
          itemOf(id++, volume, dir.id, folder, "IMG_" + std::to_string(f) + ".JPG", false);
      file.size = 1'000'000;
      items.push_back(file);
    }
  }
  db.batch([&](ArchiveDB::Batch& b) {
    for (const ArchiveItem& i : items) b.add({i, std::nullopt}, name);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: tour_archive_setup ARCHIVO.sqlite [DISCO...]\n");
    return 2;
  }
  try {
    ArchiveDB db(argv[1]);
    if (argc > 2) {
      for (int i = 2; i < argc; ++i) {
        const std::string disk = argv[i];
        ArchiveScanner::run(disk, std::filesystem::path(disk).filename().string(), std::nullopt,
                            db);
      }
      return 0;
    }
    std::vector<int> large(12, 301);
    large.push_back(300);
    addVolume(db, "NeoFotos", "neofinder", false, large);
    addVolume(db, "NeoRoto", "neofinder", true, {400});
    addVolume(db, "Carpeta", "carpeta", false, {400});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no se pudo escribir el archivo: %s\n", e.what());
    return 1;
  }
  return 0;
}
