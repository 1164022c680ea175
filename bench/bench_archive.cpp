// bench_archive copy SRC --to DISK... [--rel P] [--fault KIND:REL@N]... [--json]
// bench_archive copy --job DIR [--files N] --to DISK... [--rel P] [--json]
// bench_archive free SRC [--json]
// bench_archive verify SRC [--json]
// bench_archive scan ROOT
//
// The archive's own paths on the archive named by ZUN_ARCHIVO (a new file there is fine).
//
// copy: registers the folder SRC as a job (as the job sheet does, under P or its default place)
// and copies it to each DISK in turn, as the archive window does: every file hashed while it is
// written, flushed, read back past the page cache and hashed again, then the manifest. A job
// already verified on a disk is read back and hashed again there in full. Per disk it prints
// the files verified, those copied by this run, the bytes written, the seconds, MB/s (10^6
// bytes of this run per second), how the files were read back and the process's peak resident
// memory; with --json one object per disk: {"disk", "ok", "message", "files", "copied",
// "verified", "bytes", "seconds", "mbps", "readback", "peak_rss_mb"}.
//
// --job DIR: SRC is DIR, filled first (when it holds no files) with a generated job of camera-
// sized files from a fixed seed: of every 40 files, 1 CR2 of 20-30 MB, 1 DNG of 20-60 MB, 10 JPEG
// of 5-10 MB and 28 HEIC of 2-4 MB, as a phone-and-camera job mixes them; N files (355, about
// 2 GB, unless --files says otherwise), incompressible content. It prints the count, the total and the sizes by kind, and the CPUs the
// process may use.
//
// Faults, on the N-th DISK (from 1), for the file REL of the job:
//   write-fails     its write fails as a failing disk's would (EIO)
//   source-changes  the source file grows while it is read
//   corrupt         a byte of the written file is flipped before the read-back
//   unplug          once REL is verified the disk's folder moves to $ZUN_DISCOS/../NAME.fuera
//
// free: moves SRC's job folder to the Trash when two distinct disks hold verified copies;
// prints {"freed", "trash", "message"}.
// verify: reads every plugged-in copy of SRC's newest job (freed or not) back past the page
// cache against the digests of the archive and of the disk's manifest; per disk it prints the
// state, the files read and matching, those that differ or are missing, and the seconds; with
// --json one object per disk: {"disk", "state", "files", "matched", "differ", "missing",
// "manifest", "message", "seconds"}.
// scan: catalogues ROOT as a disk (or a folder) and prints its totals and the seconds; the camera
// files whose structure is damaged (RawFile::intact refuses them: they never reach LibRaw), those
// catalogued without a thumbnail, and how many stored thumbnails are black (no pixel above 8 of
// 255: a picture of a decode's zeros).
//
// Exit 0 done, 2 refused or failed (a copy that no longer matches, a disk not verified, a fault
// that did its work),
// 1 for wrong arguments or an archive that does not open.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveDB.h"
#include "archive/ArchiveJobRunner.h"
#include "archive/ArchiveScanner.h"
#include "raw/ImageDecode.h"
#include "raw/RawFile.h"
#include "support/Bytes.h"
#include "support/MappedFile.h"
#include "support/Paths.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

struct Fault {
  std::string kind;
  std::string rel;
  size_t disk = 0;  // from 1
};

std::optional<Fault> parseFault(const std::string& text) {
  const size_t colon = text.find(':');
  const size_t at = text.rfind('@');
  if (colon == std::string::npos || at == std::string::npos || at < colon) return std::nullopt;
  Fault f;
  f.kind = text.substr(0, colon);
  f.rel = text.substr(colon + 1, at - colon - 1);
  try {
    f.disk = std::stoul(text.substr(at + 1));
  } catch (...) {
    return std::nullopt;
  }
  if (f.disk == 0 || f.rel.empty()) return std::nullopt;
  if (f.kind != "write-fails" && f.kind != "source-changes" && f.kind != "corrupt" && f.kind != "unplug")
    return std::nullopt;
  return f;
}

// Flips one byte in the middle of the file, through the page cache as any writer would.
void flipByte(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) return;
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  if (size <= 0) return;
  const std::streamoff at = size / 2;
  char c = 0;
  f.seekg(at);
  f.read(&c, 1);
  c = char(c ^ 0x5a);
  f.seekp(at);
  f.write(&c, 1);
}

void arm(const std::vector<Fault>& faults, size_t disk, const std::string& source, const std::string& diskPath) {
  auto& hooks = ArchiveJobRunner::faults();
  hooks = {};
  for (const Fault& f : faults) {
    if (f.disk != disk) continue;
    const std::string rel = f.rel;
    if (f.kind == "write-fails") {
      hooks.write = [rel](const std::string& r, int64_t) { return r == rel ? EIO : 0; };
    } else if (f.kind == "source-changes") {
      const std::string file = (fs::path(source) / rel).string();
      hooks.read = [rel, file, done = false](const std::string& r, int64_t) mutable {
        if (r != rel || done) return;
        done = true;
        std::ofstream(file, std::ios::binary | std::ios::app).put('+');
      };
    } else if (f.kind == "corrupt") {
      hooks.written = [rel](const std::string& r, const std::string& path) {
        if (r == rel) flipByte(path);
      };
    } else if (f.kind == "unplug") {
      // Moves the disk out as unplugging does: the name it had is left without anything.
      const fs::path from = fs::path(diskPath).lexically_normal();
      const char* discos = std::getenv("ZUN_DISCOS");
      const fs::path base = discos ? fs::path(discos) : from.parent_path();
      const fs::path to = base.parent_path() / (from.filename().string() + ".fuera");
      hooks.verified = [rel, from, to](int64_t, const std::string& r) {
        if (r != rel) return;
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) std::fprintf(stderr, "unplug: %s\n", ec.message().c_str());
      };
    }
  }
}

// A job of camera-sized files in `dir`, the same for the same `count` on every run: the sizes
// and the bytes come from one seeded generator (splitmix64).
void generateJob(const fs::path& dir, int count) {
  uint64_t state = 0x5a756e7665726121ull;
  const auto next = [&state] {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  struct Kind {
    const char* ext;
    int64_t low, high;  // bytes
  };
  static const Kind kinds[] = {{"CR2", 20'000'000, 30'000'000},
                               {"JPG", 5'000'000, 10'000'000},
                               {"HEIC", 2'000'000, 4'000'000},
                               {"DNG", 20'000'000, 60'000'000}};
  // 0 CR2, 1 JPEG, 2 HEIC, 3 DNG.
  const auto kindAt = [](int i) { return i % 40 == 0 ? 0 : i % 40 == 20 ? 3 : i % 4 == 1 ? 1 : 2; };
  bool any = false;
  for (const auto& e : fs::directory_iterator(dir)) any = any || e.is_regular_file();
  std::map<std::string, std::pair<int, int64_t>> byKind;
  std::vector<uint64_t> block(1 << 17);
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const Kind& k = kinds[kindAt(i)];
    const int64_t size = k.low + int64_t(next() % uint64_t(k.high - k.low));
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.%s", i + 1, k.ext);
    byKind[k.ext].first += 1;
    byKind[k.ext].second += size;
    total += size;
    if (any) continue;
    std::ofstream out(dir / name, std::ios::binary);
    for (int64_t left = size; left > 0;) {
      for (uint64_t& w : block) w = next();
      const auto n = std::min<int64_t>(left, int64_t(block.size() * 8));
      out.write(reinterpret_cast<const char*>(block.data()), n);
      left -= n;
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  std::printf("trabajo generado en %s: %d archivos, %lld bytes (%s); %d CPU\n", dir.c_str(), count,
              (long long)total, any ? "ya estaba" : "escrito ahora", cpus);
  for (const auto& [ext, n] : byKind)
    std::printf("  %s: %d archivos, %lld bytes\n", ext.c_str(), n.first, (long long)n.second);
}

int usage() {
  std::fprintf(stderr,
               "uso: bench_archive copy SRC --to DISCO... [--rel P] [--fault TIPO:REL@N]... [--json]\n"
               "     bench_archive copy --job CARPETA [--files N] --to DISCO... [--rel P] [--json]\n"
               "     bench_archive free SRC [--json]\n"
               "     bench_archive verify SRC [--json]\n"
               "     bench_archive scan RAIZ\n");
  return 1;
}

int runCopy(ArchiveDB& db, const std::vector<std::string>& args) {
  std::string source;
  std::vector<std::string> disks;
  std::optional<std::string> rel;
  std::vector<Fault> faults;
  bool json = false;
  bool generated = false;
  int count = 355;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--job" && i + 1 < args.size() && source.empty()) {
      source = args[++i];
      generated = true;
    } else if (a == "--files" && i + 1 < args.size()) {
      count = std::atoi(args[++i].c_str());
      if (count <= 0) return usage();
    } else if (a == "--rel" && i + 1 < args.size()) {
      rel = args[++i];
    } else if (a == "--fault" && i + 1 < args.size()) {
      auto f = parseFault(args[++i]);
      if (!f) return usage();
      faults.push_back(*f);
    } else if (a == "--to") {
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) disks.push_back(args[++i]);
    } else if (source.empty() && a.rfind("--", 0) != 0) {
      source = a;
    } else {
      return usage();
    }
  }
  if (source.empty() || disks.empty()) return usage();
  if (generated) {
    std::error_code ec;
    fs::create_directories(source, ec);
    generateJob(source, count);
  }

  ArchiveJob job;
  try {
    job = ArchiveJobRunner::prepare(source, rel, db);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (!json)
    std::printf("trabajo %s: %lld archivos, %lld bytes, en %s\n", job.name.c_str(), (long long)job.files,
                (long long)job.bytes, job.relPath.c_str());

  int exit = 0;
  for (size_t d = 0; d < disks.size(); ++d) {
    arm(faults, d + 1, job.sourcePath, disks[d]);
    ArchiveJobRunner::Progress first, last;
    bool seen = false;
    std::string readback;
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    std::string message;
    try {
      ArchiveJobRunner::copy(job, disks[d], db, true, [&](const ArchiveJobRunner::Progress& p) {
        if (!seen) first = p;
        seen = true;
        last = p;
        if (!p.readback.empty()) readback = p.readback;
      });
    } catch (const std::exception& e) {
      ok = false;
      message = e.what();
      exit = 2;
    }
    ArchiveJobRunner::faults() = {};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t bytes = seen ? last.doneBytes - first.doneBytes : 0;
    const int64_t copied = seen ? last.doneFiles - first.doneFiles : 0;
    const double mbps = seconds > 0 ? double(bytes) / seconds / 1e6 : 0;
    if (auto refreshed = db.job(job.id)) job = *refreshed;
    if (json) {
      nlohmann::json out = {{"disk", disks[d]},     {"ok", ok},
                            {"message", message},   {"files", job.files},
                            {"copied", copied},     {"verified", seen ? last.doneFiles : 0},
                            {"bytes", bytes},       {"seconds", seconds},
                            {"mbps", mbps},         {"readback", readback},
                            {"peak_rss_mb", peakMiB()}};
      std::printf("%s\n", out.dump().c_str());
    } else {
      std::printf("%s: %s%s\n  %lld de %lld verificados, %lld copiados ahora, %lld bytes en %.2f s = %.1f MB/s, "
                  "lectura %s, pico %.0f MiB\n",
                  disks[d].c_str(), ok ? "bien" : "falló: ", message.c_str(), (long long)(seen ? last.doneFiles : 0),
                  (long long)job.files, (long long)copied, (long long)bytes, seconds, mbps,
                  readback.empty() ? "-" : readback.c_str(), peakMiB());
    }
    std::fflush(stdout);
  }
  return exit;
}

// SRC and an optional --json, the arguments of free and verify; false for anything else.
bool sourceArgs(const std::vector<std::string>& args, std::string& source, bool& json) {
  for (const std::string& a : args) {
    if (a == "--json") json = true;
    else if (source.empty()) source = a;
    else return false;
  }
  return !source.empty();
}

// The newest job of SRC (only an unfreed one when `unfreed`), by the path given or the folder
// it leads to.
std::optional<ArchiveJob> jobOf(ArchiveDB& db, const std::string& source, bool unfreed) {
  std::error_code ec;
  const std::string path = fs::weakly_canonical(source, ec).lexically_normal().string();
  for (const ArchiveJob& j : db.jobs()) {  // newest first
    if ((!unfreed || !j.freedAt) && (j.sourcePath == path || j.sourcePath == source)) return j;
  }
  return std::nullopt;
}

int runFree(ArchiveDB& db, const std::vector<std::string>& args) {
  std::string source;
  bool json = false;
  if (!sourceArgs(args, source, json)) return usage();
  std::optional<ArchiveJob> job;
  try {
    job = jobOf(db, source, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  bool freed = false;
  std::string trash, message;
  if (!job) {
    message = "No hay un trabajo sin liberar de " + source + ".";
  } else {
    try {
      trash = ArchiveJobRunner::free(*job, db).value_or("");
      freed = true;
    } catch (const std::exception& e) {
      message = e.what();
    }
  }
  if (json) {
    std::printf("%s\n", nlohmann::json{{"freed", freed}, {"trash", trash}, {"message", message}}.dump().c_str());
  } else {
    std::printf("%s\n", freed ? ("en la papelera: " + trash).c_str() : message.c_str());
  }
  return freed ? 0 : 2;
}

const char* stateName(ArchiveJobRunner::DiskCheck::State s) {
  using State = ArchiveJobRunner::DiskCheck::State;
  switch (s) {
    case State::verified: return "verificado";
    case State::damaged: return "dañado";
    case State::incomplete: return "incompleto";
    case State::absent: return "ausente";
    case State::interrupted: return "cortado";
    case State::failed: return "falló";
  }
  return "?";
}

int runVerify(ArchiveDB& db, const std::vector<std::string>& args) {
  std::string source;
  bool json = false;
  if (!sourceArgs(args, source, json)) return usage();
  try {
    const std::optional<ArchiveJob> job = jobOf(db, source, false);
    if (!job) {
      std::fprintf(stderr, "No hay un trabajo de %s.\n", source.c_str());
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const ArchiveJobRunner::Verification v = ArchiveJobRunner::verify(*job, db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool all = !v.disks.empty();
    for (const auto& d : v.disks) {
      all = all && d.state == ArchiveJobRunner::DiskCheck::State::verified;
      if (json) {
        std::printf("%s\n", nlohmann::json{{"disk", d.volume},       {"state", stateName(d.state)},
                                           {"files", d.files},       {"matched", d.matched},
                                           {"differ", d.differ},     {"missing", d.missing},
                                           {"manifest", d.manifest}, {"message", d.message},
                                           {"seconds", seconds}}
                                .dump()
                                .c_str());
      } else {
        std::printf("%s: %s — %s\n", d.volume.c_str(), stateName(d.state), d.message.c_str());
      }
    }
    if (!json) std::printf("%.2f s\n", seconds);
    return all ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

// What the scan made of the volume's camera files and thumbnails.
struct ScanCheck {
  std::vector<std::string> damaged;    // relative paths
  std::vector<std::string> thumbless;  // relative paths
  int64_t blackThumbs = 0;
};

bool intactOnDisk(const fs::path& file) {
  try {
    const MappedFile mapped(file);
    return RawFile::intact(Bytes(mapped.bytes()));
  } catch (const std::exception&) {
    return false;
  }
}

bool black(const std::vector<uint8_t>& jpeg) {
  const auto image = ImageDecode::cgImage(jpeg, 0, 1);
  if (!image) return false;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const uint8_t* p = image->pixel(x, y);
      if (std::max({p[0], p[1], p[2]}) > 8) return false;
    }
  }
  return true;
}

void check(ArchiveDB& db, const fs::path& root, int64_t volume, int64_t folder, ScanCheck& out) {
  for (const ArchiveItem& item : db.children(volume, folder)) {
    if (item.isDir) {
      check(db, root, volume, item.id, out);
      continue;
    }
    if (item.kind == "raw" && !intactOnDisk(root / item.relPath)) out.damaged.push_back(item.relPath);
    if (item.kind == "raw" && !item.hasThumb) out.thumbless.push_back(item.relPath);
    if (const auto thumb = db.thumb(item.id); thumb && black(*thumb)) ++out.blackThumbs;
  }
}

int runScan(ArchiveDB& db, const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  const auto start = std::chrono::steady_clock::now();
  try {
    const ArchiveVolume v = ArchiveScanner::run(args[0], std::nullopt, std::nullopt, db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ScanCheck made;
    check(db, args[0], v.id, 0, made);
    std::printf("%s\n", nlohmann::json{{"volume", v.name},
                                       {"files", v.files},
                                       {"folders", v.folders},
                                       {"bytes", v.bytes},
                                       {"thumbs", db.totals().thumbs},
                                       {"damaged", made.damaged},
                                       {"no_thumbnail", made.thumbless},
                                       {"black_thumbnails", made.blackThumbs},
                                       {"seconds", seconds},
                                       {"peak_rss_mb", peakMiB()}}
                            .dump()
                            .c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  std::unique_ptr<ArchiveDB> db;
  try {
    db = std::make_unique<ArchiveDB>(ArchiveDB::defaultURL());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (command == "copy") return runCopy(*db, args);
  if (command == "free") return runFree(*db, args);
  if (command == "verify") return runVerify(*db, args);
  if (command == "scan") return runScan(*db, args);
  return usage();
}
