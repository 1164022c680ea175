// bench_export -d DIR [--recipes R.json] [--iptc T.json] [--keyword K]... [--person P]...
//              [--lens L] [--smugmug API UPLOAD --ca-file CA] [--runs N] [--serial] FILE...
//
// The export run as the application runs it (ExportJob): the FILEs are the session's photos,
// each decoded and developed once at the largest size the recipes need, then scaled, written
// into DIR and, for SmugMug recipes, uploaded. The next photo is decoded and loaded while the
// current one renders, as in the application; --serial makes each photo ready in its turn.
// The recipes come from R.json, decoded as strictly as the application reads its own file (the
// built-in list without it), and only the enabled ones run, as in the application's export
// (none enabled: exit 2); the authorship from T.json (an IPTC template); every photo gets the
// keywords K and the lens L; the names P are the session's people. A SmugMug recipe talks to
// the API origin API and the upload URL UPLOAD with the certificates of CA, signed with the
// user's smugmug.json.
//
// Prints the recipes that run; after each run ms per stage (decode, load, render, scale,
// write, upload, each in full on the thread that did it), the wait for photos made ready
// ahead, and the process's peak resident memory (getrusage); then the pixel size of every
// JPEG the last run wrote. The last line is one JSON object: {"photos",
// "files" (written to disk), "failed", "uploads", "replaced", "smugmugError", "seconds" (the
// best run), "peakMiB"}. Exits 0 only with no failed photo and no SmugMug error (a SmugMug
// recipe whose album could not be resolved counts as one).
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/IPTCTemplate.h"
#include "export/ExportJob.h"
#include "export/ExportRecipes.h"
#include "export/SmugMugCredentials.h"
#include "raw/RawFile.h"
#include "raw/RenderedMeta.h"
#include "support/Fmt.h"
#include "support/Json.h"
#include "support/MappedFile.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

std::optional<std::string> fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int usage() {
  std::fprintf(stderr,
               "uso: bench_export -d DIR [--recipes R.json] [--iptc T.json] [--keyword K]... "
               "[--person P]... [--lens L] [--smugmug API UPLOAD --ca-file CA] [--runs N] "
               "[--serial] FILE...\n");
  return 2;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> dir;
  std::vector<ExportRecipe> recipes = ExportRecipes::defaults();
  std::optional<IPTCTemplate> iptc;
  std::vector<std::string> keywords;
  std::set<std::string> people;
  std::string lens;
  std::string api, upload;
  fs::path caFile;
  int runs = 1;
  bool serial = false;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "-d") {
      const auto v = next();
      if (!v) return usage();
      dir = *v;
    } else if (arg == "--recipes") {
      const auto v = next();
      const auto text = v ? fileText(*v) : std::nullopt;
      const auto decoded = text ? ExportRecipes::decode(*text) : std::nullopt;
      if (!decoded) {
        std::fprintf(stderr, "no pude leer las recetas\n");
        return 2;
      }
      recipes = *decoded;
    } else if (arg == "--iptc") {
      const auto v = next();
      const auto text = v ? fileText(*v) : std::nullopt;
      IPTCTemplate t;
      if (!text || !fromJson(Json::parse(*text), t)) {
        std::fprintf(stderr, "no pude leer la plantilla IPTC\n");
        return 2;
      }
      iptc = t;
    } else if (arg == "--keyword" || arg == "--person" || arg == "--lens" || arg == "--ca-file") {
      const auto v = next();
      if (!v) return usage();
      if (arg == "--keyword") keywords.push_back(*v);
      if (arg == "--person") people.insert(*v);
      if (arg == "--lens") lens = *v;
      if (arg == "--ca-file") caFile = *v;
    } else if (arg == "--smugmug") {
      const auto a = next();
      const auto u = next();
      if (!a || !u) return usage();
      api = *a;
      upload = *u;
    } else if (arg == "--runs") {
      const auto v = next();
      if (!v || std::from_chars(v->data(), v->data() + v->size(), runs).ec != std::errc() ||
          runs < 1) {
        return usage();
      }
    } else if (arg == "--serial") {
      serial = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (!dir || files.empty() || (!api.empty() && caFile.empty())) return usage();
  std::error_code ec;
  fs::create_directories(*dir, ec);

  std::vector<CatalogImage> photos;
  for (const fs::path& file : files) {
    CatalogImage photo;
    photo.path = fs::absolute(file).string();
    photo.name = file.filename().string();
    try {
      photo.meta = RawFile::readMeta(file);
    } catch (const std::exception&) {
      // Left without metadata: the run then fails the photo with its own words.
    }
    photo.lens = lens;
    photo.keywords = keywords;
    photos.push_back(photo);
  }

  // The recipes the application runs: the enabled ones, in list order.
  std::vector<ExportRecipe> active;
  for (const ExportRecipe& recipe : recipes) {
    if (recipe.enabled) active.push_back(recipe);
  }
  std::printf("recetas: %zu de %zu (las activas, como la aplicación)", active.size(),
              recipes.size());
  for (const ExportRecipe& recipe : active) {
    const std::string size =
        recipe.maxPixel > 0 ? std::to_string(recipe.maxPixel) + " px" : "completo";
    std::printf(" · «%s» %s", recipe.name.c_str(), size.c_str());
  }
  std::printf("\n");
  if (active.empty()) {
    std::fprintf(stderr, "no hay recetas activas\n");
    return 2;
  }

  double best = 0;
  ExportJob::Result last;
  bool smugMugFailed = false;
  for (int run = 0; run < runs; ++run) {
    ExportJob::Input in;
    in.photos = photos;
    in.folder = *dir;
    in.recipes = active;
    in.iptc = iptc;
    in.people = people;
    in.folderName = fs::absolute(files.front()).parent_path().filename().string();
    in.ahead = !serial;
    in.smugMug = [&](std::string& why) -> std::unique_ptr<SmugMug> {
      auto credentials = SmugMugCredentials::load(&why);
      if (!credentials) return nullptr;
      if (api.empty()) return std::make_unique<SmugMug>(std::move(*credentials));
      return std::make_unique<SmugMug>(std::move(*credentials), api, upload, caFile);
    };
    in.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    const auto start = std::chrono::steady_clock::now();
    ExportJob job(RenderEngine::shared(), std::move(in));
    last = job.run();
    smugMugFailed = job.smugMugFailed();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run == 0 || seconds < best) best = seconds;
    const auto& ms = last.ms;
    std::printf(
        "run %d: %s, %s s · decode %s ms · load %s ms · wait %s ms · render %s ms · "
        "scale %s ms · write %s ms · upload %s ms · peak %s MiB\n",
        run + 1, ZunCore::Fmt::count(int64_t(photos.size()), "foto", "fotos").c_str(),
        fixed(seconds, 3).c_str(), fixed(ms.decode, 1).c_str(), fixed(ms.load, 1).c_str(),
        fixed(ms.wait, 1).c_str(), fixed(ms.render, 1).c_str(), fixed(ms.scale, 1).c_str(),
        fixed(ms.write, 1).c_str(), fixed(ms.upload, 1).c_str(), fixed(peakMiB(), 1).c_str());
    std::printf("summary: %s\n", job.summary().c_str());
  }

  // What the last run wrote, by its pixel size as the file's header gives it: not the other
  // JPEGs of DIR (a camera's JPEG the run refused to replace, files of earlier runs).
  std::vector<fs::path> written = last.written;
  std::sort(written.begin(), written.end());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  for (const fs::path& file : written) {
    try {
      const MappedFile mapped(file);
      const auto props = RenderedMeta::read(Bytes(mapped.bytes()));
      if (!props) continue;
      std::printf("%s: %lld × %lld\n", fs::relative(file, *dir).string().c_str(),
                  static_cast<long long>(props->width), static_cast<long long>(props->height));
    } catch (const std::exception&) {
    }
  }

  nlohmann::ordered_json line;
  line["photos"] = photos.size();
  line["files"] = last.files;
  line["failed"] = last.failed;
  line["uploads"] = last.uploads;
  line["replaced"] = last.replaced;
  line["smugmugError"] = last.smugMugError;
  line["seconds"] = best;
  line["peakMiB"] = peakMiB();
  std::printf("%s\n", line.dump().c_str());
  return last.failed == 0 && !smugMugFailed ? 0 : 1;
}
