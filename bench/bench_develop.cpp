// bench_develop [--drag S] [--set FIELD=VALUE] [--canvas WxH] [--scale P] [--cycle N] [--json]
//               FOLDER
// bench_develop --view WxH [-o GRAB.png] [--drag S] [--set FIELD=VALUE] [--scale P] FOLDER
//
// With --view, the develop screen itself on the first photo (see bench_develop_view.cpp),
// at P device pixels per point (default 2); nothing else is measured.
//
// The develop screen as a photographer drives it, without a window: the photos of FOLDER
// (camera raw files and camera JPEGs) are linked into a temporary session folder (so FOLDER
// gets no catalog, previews or copies), opened through the application model on the offscreen
// platform, and each in turn:
//
//   open:   enterDevelop until the first frame of the photo is shown;
//   drag:   FIELD of the settings (default exposure) assigned 60 times a second for S seconds
//           (default 2), in even steps from its value to VALUE (default 0.7), as a slider
//           drag does; frames shown, frames per second, and for every assignment the time
//           until a frame that includes it is shown (each frame renders the settings of the
//           moment its render was asked for: the end of the previous frame when an
//           assignment came meanwhile, else the assignment that found the model idle);
//   save:   the wait for the save, the history step and the work after the save (developed
//           thumbnail, developed copy of a camera JPEG);
//   engine: the engine alone re-rendering the same loaded photo at the frames' size and
//           window, as many times as the drag showed frames.
//
// Then the first photo is opened again (which stores the last photo's preview) and, with
// --cycle N, the photos are opened N times in turn as quick steps would; the peak memory (the
// process's high-water mark) after the first open and now. After that, for comparison, each
// photo decoded, loaded and rendered once by the engine alone at its frames' size (the floor
// an opening can reach; after the peak, which its second copy of the photo would raise); and
// with a camera JPEG in the session, a drag on the open photo while that JPEG's developed copy
// renders on the background lane, against the same drag idle.
//
// Each photo ends with what the session holds: the number of saves, the stored value of FIELD,
// the history steps, the cached previews and, for a camera JPEG, its developed copy with its
// EXIF orientation. Canvas WxH in points (default 1200x800) at P device pixels per point
// (default 2). With --json the last line is one JSON object:
// {"photos":[{"name","frames","saves","framesPerSecond","engineRendersPerSecond",
// "engineMs","p95EditToFrameMs","p50EditToFrameMs","p95InRenders","firstFrameMs",
// "openFloorMs","historySteps","previews","copy"}],"peakMiB","peakOneOpenMiB",
// "idleFramesPerSecond","copyFramesPerSecond"}.

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_develop_view.h"
#include "bench_loop.h"
#include "develop/DevelopModel.h"
#include "edit/Edit.h"
#include "model/AppModel.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "support/Json.h"

namespace fs = std::filesystem;
using namespace ZunCore;
using namespace benchloop;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: bench_develop [--drag S] [--set FIELD=VALUE] [--canvas WxH] [--scale P] "
               "[--cycle N] [--json] FOLDER\n"
               "       bench_develop --view WxH [-o GRAB.png] [--drag S] [--set FIELD=VALUE] "
               "[--scale P] FOLDER\n");
  return 2;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The settings with one numeric field set by its stored name; none for a field that is not a
// number of the stored form.
std::optional<Edit> withField(const Edit& edit, const std::string& field, double value) {
  json j = toJson(edit);
  if (!j.contains(field) || !j[field].is_number()) return std::nullopt;
  j[field] = value;
  Edit out;
  if (!fromJson(j, out)) return std::nullopt;
  return out;
}

std::optional<double> fieldOf(const Edit& edit, const std::string& field) {
  const json j = toJson(edit);
  if (!j.contains(field) || !j[field].is_number()) return std::nullopt;
  return j[field].get<double>();
}

struct PhotoFigures {
  std::string name;
  int frames = 0;
  int saves = 0;
  double framesPerSecond = 0;
  double engineRendersPerSecond = 0;
  double engineMs = 0;
  double p95EditToFrameMs = 0;
  double p50EditToFrameMs = 0;
  double firstFrameMs = 0;
  double openFloorMs = 0;
  int historySteps = 0;
  int previews = 0;
  std::optional<double> stored;
  std::string copy;  // "" when the photo gets none
  int64_t width = 0, height = 0;
};

// The previews the session's cache holds for one photo.
int previewsOf(const fs::path& photo) {
  const fs::path dir = photo.parent_path() / ".zunvera" / "previews";
  int n = 0;
  std::error_code ec;
  const std::string prefix = photo.filename().string() + "-";
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && e.path().extension() == ".jpg") ++n;
  }
  return n;
}

// "none", or the developed copy's size and EXIF orientation.
std::string copyOf(const fs::path& photo) {
  const fs::path copy =
      photo.parent_path() / ".zunvera" / "revelados" / (photo.filename().string() + ".jpg");
  if (!fs::exists(copy)) return "";
  QImageReader reader(QString::fromStdString(copy.string()));
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  const int orientation = int(reader.transformation());  // QImageIOHandler::Transformations
  return std::to_string(size.width()) + "x" + std::to_string(size.height()) +
         (orientation == 0 ? " upright" : " turned by EXIF " + std::to_string(orientation));
}

}  // namespace

int main(int argc, char** argv) {
  double dragSeconds = 2;
  std::string field = "exposure";
  double target = 0.7;
  double canvasW = 1200, canvasH = 800, scale = 2;
  int cycle = 0;
  bool asJson = false;
  std::optional<std::pair<double, double>> viewSize;
  std::string grab;
  fs::path source;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    const auto next = [&]() -> std::string { return k + 1 < argc ? argv[++k] : ""; };
    if (arg == "--drag") {
      if (!parseNumber(next(), dragSeconds) || !(dragSeconds > 0)) return usage();
    } else if (arg == "--set") {
      const std::string s = next();
      const size_t eq = s.find('=');
      if (eq == std::string::npos || !parseNumber(std::string_view(s).substr(eq + 1), target))
        return usage();
      field = s.substr(0, eq);
    } else if (arg == "--canvas") {
      const std::string s = next();
      const size_t x = s.find('x');
      if (x == std::string::npos || !parseNumber(std::string_view(s).substr(0, x), canvasW) ||
          !parseNumber(std::string_view(s).substr(x + 1), canvasH))
        return usage();
    } else if (arg == "--scale") {
      if (!parseNumber(next(), scale) || !(scale > 0)) return usage();
    } else if (arg == "--cycle") {
      double n = 0;
      if (!parseNumber(next(), n) || n < 0) return usage();
      cycle = int(n);
    } else if (arg == "--view") {
      const std::string s = next();
      const size_t x = s.find('x');
      double w = 0, h = 0;
      if (x == std::string::npos || !parseNumber(std::string_view(s).substr(0, x), w) ||
          !parseNumber(std::string_view(s).substr(x + 1), h) || !(w >= 400) || !(h >= 300))
        return usage();
      viewSize = {w, h};
    } else if (arg == "-o") {
      grab = next();
      if (grab.empty()) return usage();
    } else if (arg == "--json") {
      asJson = true;
    } else if (arg.rfind("--", 0) != 0 && source.empty()) {
      source = arg;
    } else {
      return usage();
    }
  }
  if (source.empty() || !fs::exists(source)) return usage();
  if (!withField(Edit(), field, target)) {
    std::fprintf(stderr, "bench_develop: %s is no numeric setting\n", field.c_str());
    return 2;
  }

  // The photos: FOLDER's camera files and JPEGs, or one file.
  static const std::set<std::string> kinds = {".cr2", ".cr3", ".nef", ".arw", ".dng",
                                              ".raf", ".orf", ".jpg", ".jpeg"};
  std::vector<fs::path> files;
  if (fs::is_directory(source)) {
    for (const auto& e : fs::directory_iterator(source)) {
      if (e.is_regular_file() && kinds.count(lower(e.path().extension().string())))
        files.push_back(e.path());
    }
  } else {
    files.push_back(source);
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) return usage();

  QTemporaryDir home;
  isolateHome(home);
  if (viewSize) {
    // The screen draws at the scale of a real one: device pixels per point from Qt's factor.
    char factor[32];
    const auto r = std::to_chars(factor, factor + sizeof factor - 1, scale);
    *r.ptr = '\0';
    ::setenv("QT_SCALE_FACTOR", factor, 1);
  }
  const fs::path folder = fs::path(home.path().toStdString()) / "sesion";
  fs::create_directories(folder);
  for (const fs::path& f : files) fs::create_symlink(fs::absolute(f), folder / f.filename());

  QApplication app(argc, argv);
  int saves = 0;
  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};
  hooks.prefetch = [] {};
  AppModel* modelPtr = nullptr;
  // Every save of develop settings passes here once, in the chain after it.
  hooks.thumbnailAfterSave = [&](const std::string& path) {
    ++saves;
    if (modelPtr) modelPtr->thumbnailAfterSave(path);
  };
  AppModel model({"zunvera", QString::fromStdString(folder.string())}, hooks);
  modelPtr = &model;
  if (!spin([&] { return !model.importing() && !model.images().empty(); })) {
    std::fprintf(stderr, "bench_develop: the session did not open\n");
    return 1;
  }
  if (viewSize) {
    ViewBenchOptions options;
    options.width = viewSize->first;
    options.height = viewSize->second;
    options.dragSeconds = dragSeconds;
    options.target = target;
    options.get = [field](const Edit& e) { return fieldOf(e, field); };
    options.set = [field](const Edit& e, double v) { return withField(e, field, v); };
    options.grab = grab;
    return benchDevelopView(model, options);
  }
  DevelopModel& develop = model.develop();
  develop.setCanvasSize(QSizeF(canvasW, canvasH));
  RenderEngine& engine = RenderEngine::shared();

  std::printf(
      "bench_develop: %zu photos, canvas %.0fx%.0f at %.1f, drag of %s to %g over %.1f s, "
      "%d threads\n",
      model.images().size(), canvasW, canvasH, scale, field.c_str(), target, dragSeconds,
      Compute::dispatchThreads());
  // The screen's scale decides the frames' size; the offscreen platform has 1.
  if (scale != DevelopModel::screenScale()) {
    std::printf("(the offscreen screen's scale is %.1f: the canvas is given as %.0fx%.0f points)\n",
                DevelopModel::screenScale(), canvasW * scale / DevelopModel::screenScale(),
                canvasH * scale / DevelopModel::screenScale());
    develop.setCanvasSize(QSizeF(canvasW * scale / DevelopModel::screenScale(),
                                 canvasH * scale / DevelopModel::screenScale()));
  }

  // Frames as the canvas sees them: every new texture.
  std::vector<Clock::time_point> frameTimes;
  QObject::connect(&develop, &DevelopModel::textureChanged, [&] {
    if (develop.texture()) frameTimes.push_back(Clock::now());
  });

  // A slider drag of FIELD from `from` to `to`: 60 assignments a second for the drag's time.
  struct Dragged {
    int frames = 0;
    double framesPerSecond = 0, p50 = 0, p95 = 0;
  };
  const auto drag = [&](double from, double to) {
    Dragged d;
    const int steps = std::max(1, int(std::lround(dragSeconds * 60)));
    std::vector<Clock::time_point> assigned;
    frameTimes.clear();
    const Clock::time_point dragAt = Clock::now();
    for (int k = 1; k <= steps; ++k) {
      const Clock::time_point due = dragAt + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(k / 60.0));
      spin([&] { return Clock::now() >= due; });
      const double v = k == steps ? to : from + (to - from) * k / steps;
      develop.setEdit(*withField(develop.edit(), field, v));
      assigned.push_back(Clock::now());
    }
    spin([&] { return !develop.rendering(); });
    const Clock::time_point dragEnd = frameTimes.empty() ? Clock::now() : frameTimes.back();
    d.frames = int(frameTimes.size());
    d.framesPerSecond = d.frames / std::max(1e-9, ms(dragAt, dragEnd) / 1000);
    // Which frame shows an assignment: frame j renders the settings of the moment its render
    // was asked for, the previous frame's end when assignments came during it, else the first
    // assignment after it.
    std::vector<double> latency;
    size_t k = 0;  // assignments shown so far
    Clock::time_point asked = assigned.empty() ? dragAt : assigned.front();
    for (const Clock::time_point shown : frameTimes) {
      while (k < assigned.size() && assigned[k] <= asked)
        latency.push_back(ms(assigned[k++], shown));
      if (k == assigned.size()) break;
      // Assignments during this frame's render make the model ask again as it shows it;
      // otherwise the next assignment finds it idle and asks.
      asked = assigned[k] <= shown ? shown : assigned[k];
    }
    d.p95 = percentile(latency, 0.95);
    d.p50 = percentile(latency, 0.5);
    return d;
  };

  std::vector<PhotoFigures> all;
  double peakOneOpen = 0;
  for (size_t i = 0; i < model.images().size(); ++i) {
    const CatalogImage photo = model.images()[i];
    PhotoFigures f;
    f.name = photo.name;
    const int savesBefore = saves;

    // Open.
    model.setCurrent(int(i));
    frameTimes.clear();
    const Clock::time_point openAt = Clock::now();
    model.enterDevelop();
    if (!spin([&] { return !frameTimes.empty() || (!develop.loading() && !develop.loaded()); })) {
      std::fprintf(stderr, "bench_develop: %s never showed a frame\n", photo.name.c_str());
      return 1;
    }
    if (frameTimes.empty()) {
      std::printf("%s: %s\n", photo.name.c_str(), develop.status().toStdString().c_str());
      continue;
    }
    f.firstFrameMs = ms(openAt, frameTimes.front());
    spin([&] { return !develop.rendering(); });
    if (i == 0) peakOneOpen = peakMiB();
    const auto first = develop.texture();
    f.width = first ? int64_t(first->width()) : 0;
    f.height = first ? int64_t(first->height()) : 0;

    // Drag.
    const Dragged d = drag(fieldOf(develop.edit(), field).value_or(0), target);
    f.frames = d.frames;
    f.framesPerSecond = d.framesPerSecond;
    f.p95EditToFrameMs = d.p95;
    f.p50EditToFrameMs = d.p50;

    // Save, history and what follows the save.
    spin([&] { return saves > savesBefore; }, 30);
    spinFor(0.1);
    spin([&] { return !model.backgroundRendersBusy(); }, 60);

    // The engine alone at the frames' size and window.
    {
      const auto loaded = develop.loaded();
      const auto shown = develop.texture();
      if (loaded && shown) {
        const auto half = RenderEngine::orientedSize(*loaded);
        const auto window = develop.lastWindow();
        const double ww = window ? window->size.x : 1.0;
        const bool fullRes = double(half.first) * ww * 1.02 < double(shown->width());
        const int n = std::max(f.frames, 10);
        Edit e = develop.edit();
        const Clock::time_point t0 = Clock::now();
        for (int k = 0; k < n; ++k) {
          e = *withField(e, field, target + (k % 2 ? 0.01 : -0.01));
          engine.renderTexture(*loaded, e, int64_t(shown->width()), int64_t(shown->height()),
                               window, fullRes);
        }
        const double total = ms(t0, Clock::now());
        f.engineMs = total / n;
        f.engineRendersPerSecond = 1000.0 * n / total;
      }
    }

    f.saves = saves - savesBefore;
    if (const auto s = model.session()->catalog()->edit(photo.path))
      f.stored = fieldOf(s->first, field);
    if (const auto h = model.session()->catalog()->history(photo.path))
      f.historySteps = int(h->first.size());
    all.push_back(f);
  }

  // Back to the first photo: the last one's preview is stored on the way.
  if (!all.empty()) {
    model.setCurrent(0);
    model.enterDevelop();
    spin([&] { return !develop.loading(); });
    spin([&] { return !develop.rendering(); });
  }
  for (int n = 0; n < cycle; ++n) {
    model.setCurrent(int(size_t(n + 1) % model.images().size()));
    model.enterDevelop();
    spinFor(0.05);
  }
  if (cycle > 0) {
    spin([&] { return !develop.loading() && !develop.rendering(); });
  }
  spinFor(0.5);
  spin([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 60);

  const double peakModel = peakMiB();
  // The floor of an opening: each photo decoded, loaded and rendered once by the engine alone
  // at its frames' size (after the peak above, which it would raise).
  const auto floorMs = [&](const CatalogImage& photo, int64_t w, int64_t h) {
    const Clock::time_point t0 = Clock::now();
    std::shared_ptr<RawImage> raw = RawDecoder::decode(photo.path);
    std::shared_ptr<RenderEngine::Loaded> loaded = engine.load(raw);
    const std::string camera = EditedRender::profileModel(photo.meta.model);
    EditedRender::installProfile(engine, *loaded, EditedRender::profileFor(camera, ""), camera);
    const auto half = RenderEngine::orientedSize(*loaded);
    const bool fullRes = double(half.first) * 1.02 < double(w);
    engine.renderTexture(*loaded, Edit(), w, h, std::nullopt, fullRes);
    return ms(t0, Clock::now());
  };
  for (PhotoFigures& f : all) {
    const fs::path photo = folder / f.name;
    for (const CatalogImage& image : model.images()) {
      if (image.name == f.name) f.openFloorMs = floorMs(image, f.width, f.height);
    }
    f.previews = previewsOf(photo);
    f.copy = copyOf(photo);
    std::printf(
        "%s (%lldx%lld): first frame %.0f ms (decode, load and render alone %.0f ms); drag: %d "
        "frames, %.1f/s, edit to frame median %.0f ms, p95 %.0f ms (%.2f renders); engine alone "
        "%.1f ms, %.1f/s; "
        "%d save(s), %s = %s, %d history steps, %d preview(s)%s%s; %d threads\n",
        f.name.c_str(), (long long)f.width, (long long)f.height, f.firstFrameMs, f.openFloorMs,
        f.frames, f.framesPerSecond, f.p50EditToFrameMs, f.p95EditToFrameMs,
        f.engineMs > 0 ? f.p95EditToFrameMs / f.engineMs : 0.0, f.engineMs,
        f.engineRendersPerSecond, f.saves, field.c_str(),
        f.stored ? std::to_string(*f.stored).c_str() : "none", f.historySteps, f.previews,
        f.copy.empty() ? "" : ", copy ", f.copy.c_str(), Compute::dispatchThreads());
  }
  std::printf("peak %.0f MiB (after the first open %.0f MiB)\n", peakModel, peakOneOpen);

  // A drag while a developed copy renders on the background lane, against the same drag idle,
  // on the photo open now; the copy of the first camera JPEG, started at once.
  std::optional<std::pair<Dragged, Dragged>> busy;
  for (const CatalogImage& image : model.images()) {
    if (!RawFile::isRendered(image.path) || !develop.loaded()) continue;
    spin([&] { return !model.backgroundRendersBusy(); }, 60);
    const double at = fieldOf(develop.edit(), field).value_or(0);
    const Dragged idle = drag(at, at + 0.3);
    spin([&] { return !model.backgroundRendersBusy(); }, 60);
    model.setReveladoDelay(std::chrono::milliseconds(0));
    model.reveladoAfterSave(image.path);
    spin([&] { return model.backgroundRendersBusy(); }, 5);
    const Dragged during = drag(at + 0.3, at);
    const bool stillBusy = model.backgroundRendersBusy();
    std::printf(
        "drag of %s idle %.1f frames/s, while the copy of %s renders %.1f frames/s (%.2f)%s\n",
        develop.path().c_str(), idle.framesPerSecond, image.name.c_str(), during.framesPerSecond,
        during.framesPerSecond / std::max(idle.framesPerSecond, 1e-9),
        stillBusy ? "; the copy outlasted the drag" : "");
    busy = {idle, during};
    spin([&] { return !model.backgroundRendersBusy(); }, 60);
    break;
  }

  if (asJson) {
    json out;
    out["photos"] = json::array();
    for (const PhotoFigures& f : all) {
      out["photos"].push_back(
          {{"name", f.name},
           {"frames", f.frames},
           {"saves", f.saves},
           {"framesPerSecond", f.framesPerSecond},
           {"engineRendersPerSecond", f.engineRendersPerSecond},
           {"engineMs", f.engineMs},
           {"p95EditToFrameMs", f.p95EditToFrameMs},
           {"p50EditToFrameMs", f.p50EditToFrameMs},
           {"p95InRenders", f.engineMs > 0 ? f.p95EditToFrameMs / f.engineMs : 0},
           {"firstFrameMs", f.firstFrameMs},
           {"openFloorMs", f.openFloorMs},
           {"historySteps", f.historySteps},
           {"previews", f.previews},
           {"copy", f.copy}});
    }
    out["peakMiB"] = peakModel;
    out["threads"] = Compute::dispatchThreads();
    if (busy) {
      out["idleFramesPerSecond"] = busy->first.framesPerSecond;
      out["copyFramesPerSecond"] = busy->second.framesPerSecond;
    }
    out["peakOneOpenMiB"] = peakOneOpen;
    std::printf("%s\n", out.dump().c_str());
  }
  return 0;
}
