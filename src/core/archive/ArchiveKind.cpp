#include "archive/ArchiveKind.h"

namespace ZunCore::ArchiveKind {

const std::unordered_set<std::string>& raw() {
  static const std::unordered_set<std::string> set = {
      "cr3", "cr2", "crw", "dng", "nef", "arw", "raf", "orf", "rw2", "pef", "srw", "3fr", "iiq"};
  return set;
}

// "hif" is the HEIF of Canon's bodies: culling counts it among a job's photos, so the archive
// must too, or a job shows one photo fewer on its disks than on the computer.
const std::unordered_set<std::string>& photo() {
  static const std::unordered_set<std::string> set = {"jpg", "jpeg", "heic", "heif", "hif",
                                                      "png", "tif",  "tiff", "psd",  "psb",
                                                      "gif", "bmp",  "webp"};
  return set;
}

const std::unordered_set<std::string>& video() {
  static const std::unordered_set<std::string> set = {"mov", "mp4",  "m4v", "avi", "mts", "m2ts",
                                                      "mpg", "mpeg", "3gp", "wmv", "mkv", "crm"};
  return set;
}

std::string of(std::string_view name, bool isDir) {
  if (isDir) return "carpeta";
  // The last component only: a dot in a folder of the path is not an extension.
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  const size_t dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) {
    ext.assign(name.substr(dot + 1));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
  }
  if (raw().contains(ext)) return "raw";
  if (photo().contains(ext)) return "foto";
  if (video().contains(ext)) return "video";
  return "otro";
}

}  // namespace ZunCore::ArchiveKind
