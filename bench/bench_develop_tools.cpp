// bench_develop_tools FILE [--pick U,V] [--max PIXELS] [-o OUT.jpg] [--paste N]
// bench_develop_tools --chart OUT.dng
//
// The develop tools headless, through the application and develop models on the offscreen
// platform. FILE is linked into a temporary session folder (its own folder gets no catalog),
// opened in develop, and its first render waited for; then:
//
//   --pick U,V  the white-balance eyedropper clicked at (U, V) of the oriented frame; prints
//               "wb: temperature K tint T", the readout, the time from the click to the new
//               frame, and one display render of the engine alone at the frame's size;
//   -o OUT.jpg  the current settings rendered for export (longer side --max, default 1600)
//               and written as a JPEG of quality 92;
//   --paste N   a fresh session of N hard links of FILE: the first photo's settings copied and
//               pasted to all N through the catalog, timed beside the same N upserts made by
//               the sqlite3 command-line tool on a table of the catalog's shape.
//
// It ends with the peak memory after the first render and at the end.
//
// --chart writes the check's own photo and nothing else: a DNG of six flat greys (3 × 2, the
// patches' centres at thirds and quarters of the frame) lit at 3200 K by a file that says
// daylight, so an eyedropper on one grey should leave the other five neutral.
#include <QApplication>
#include <QTemporaryDir>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestDng.h"
#include "bench_loop.h"
#include "develop/DevelopModel.h"
#include "edit/Edit.h"
#include "edit/EditGroups.h"
#include "model/AppModel.h"
#include "raw/ImageEncode.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "support/Json.h"

namespace fs = std::filesystem;
using namespace ZunCore;
using namespace benchloop;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: bench_develop_tools FILE [--pick U,V] [--max PIXELS] [-o OUT.jpg] "
               "[--paste N]\n       bench_develop_tools --chart OUT.dng\n");
  return 2;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Text for a single-quoted SQL literal.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path file;
  std::optional<std::pair<double, double>> pick;
  double maxPixel = 1600;
  std::string out;
  int paste = 0;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    const auto next = [&]() -> std::string { return k + 1 < argc ? argv[++k] : ""; };
    if (arg == "--pick") {
      const std::string s = next();
      const size_t comma = s.find(',');
      double u = 0, v = 0;
      if (comma == std::string::npos || !parseNumber(std::string_view(s).substr(0, comma), u) ||
          !parseNumber(std::string_view(s).substr(comma + 1), v) || !(u >= 0 && u <= 1) ||
          !(v >= 0 && v <= 1))
        return usage();
      pick = {u, v};
    } else if (arg == "--max") {
      if (!parseNumber(next(), maxPixel) || !(maxPixel >= 16)) return usage();
    } else if (arg == "-o") {
      out = next();
      if (out.empty()) return usage();
    } else if (arg == "--chart") {
      const fs::path chart = next();
      if (chart.empty() || argc != 3) return usage();
      try {
        zuntest::writeChartDng(chart, zuntest::kChartGreys, 3200);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_develop_tools: %s\n", e.what());
        return 1;
      }
      std::printf("%s: six greys lit at 3200 K\n", chart.c_str());
      return 0;
    } else if (arg == "--paste") {
      double n = 0;
      if (!parseNumber(next(), n) || !(n >= 1) || n > 100000) return usage();
      paste = int(n);
    } else if (arg.rfind("-", 0) != 0 && file.empty()) {
      file = arg;
    } else {
      return usage();
    }
  }
  if (file.empty() || !fs::is_regular_file(file)) return usage();

  QTemporaryDir home;
  isolateHome(home);
  // Two device pixels a point, as on the screens the develop view is sized for.
  ::setenv("QT_SCALE_FACTOR", "2", 0);
  const fs::path root = fs::path(home.path().toStdString());
  const fs::path folder = root / "sesion";
  fs::create_directories(folder);
  fs::create_symlink(fs::absolute(file), folder / file.filename());

  QApplication app(argc, argv);
  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};
  hooks.prefetch = [] {};
  AppModel model({"zunvera", QString::fromStdString(folder.string())}, hooks);
  if (!spin([&] { return !model.importing() && !model.images().empty(); })) {
    std::fprintf(stderr, "bench_develop_tools: the session did not open\n");
    return 1;
  }
  DevelopModel& dev = model.develop();
  // A display render 2048 pixels wide for a 3:2 photo.
  dev.setCanvasSize(QSizeF(1040, 720));
  model.setCurrent(0);
  const Clock::time_point openAt = Clock::now();
  model.enterDevelop();
  if (!spin([&] { return dev.texture() && !dev.loading() && !dev.rendering(); }) || !dev.loaded()) {
    std::fprintf(stderr, "bench_develop_tools: %s was not developed (%s)\n",
                 file.filename().c_str(), dev.status().toStdString().c_str());
    return 1;
  }
  const auto shown = dev.texture();
  std::printf("%s: first frame %.0f ms, %lldx%lld; %d threads\n", file.filename().c_str(),
              ms(openAt, Clock::now()), (long long)shown->width(), (long long)shown->height(),
              Compute::dispatchThreads());
  const double peakOpen = peakMiB();

  if (pick) {
    int frames = 0;
    Clock::time_point frameAt;
    QObject::connect(&dev, &DevelopModel::textureChanged, [&] {
      ++frames;
      frameAt = Clock::now();
    });
    dev.setEyedropper(true);
    const Clock::time_point clickAt = Clock::now();
    dev.pickWhite(pick->first, pick->second);
    const bool picked = !dev.eyedropper();
    spin([&] { return !dev.rendering() && (!picked || frames > 0); }, 30);
    const Edit& e = dev.edit();
    std::printf("wb: temperature %s K tint %s\n", fixed(e.temperature, 0).c_str(),
                fixed(e.tint, 0).c_str());
    std::printf("readout: %s\n", dev.readout().toStdString().c_str());
    if (picked && frames > 0) {
      // The engine alone, one display render at the frame's size and window.
      const auto frame = dev.texture();
      RenderEngine& engine = RenderEngine::shared();
      const int n = 5;
      const Clock::time_point t0 = Clock::now();
      for (int k = 0; k < n; ++k) {
        engine.renderTexture(*dev.loaded(), e, int64_t(frame->width()), int64_t(frame->height()),
                             dev.lastWindow(), false);
      }
      std::printf(
          "click to frame %.1f ms; one display render of %ux%u by the engine alone %.1f ms\n",
          ms(clickAt, frameAt), frame->width(), frame->height(), ms(t0, Clock::now()) / n);
    } else {
      std::printf("no white balance taken at %s,%s\n", fixed(pick->first, 3).c_str(),
                  fixed(pick->second, 3).c_str());
    }
  }

  if (!out.empty()) {
    spin([&] { return !dev.rendering(); });
    const Clock::time_point t0 = Clock::now();
    const auto image =
        RenderEngine::shared().renderForExport(*dev.loaded(), dev.edit(), int64_t(maxPixel));
    if (!image) {
      std::fprintf(stderr, "bench_develop_tools: the export render failed\n");
      return 1;
    }
    const std::vector<uint8_t> jpeg = ImageEncode::jpeg(
        {image->bytes.data(), image->width, image->height, size_t(image->width) * 4,
         image->order == RenderEngine::Image::Order::bgrx ? ImageEncode::Order::bgrx
                                                          : ImageEncode::Order::rgbx,
         image->bytes.size()},
        92);
    std::ofstream stream(out, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    if (jpeg.empty() || !stream) {
      std::fprintf(stderr, "bench_develop_tools: %s was not written\n", out.c_str());
      return 1;
    }
    std::printf("export: %s %lldx%lld, %zu bytes, %.0f ms; %d threads\n", out.c_str(),
                (long long)image->width, (long long)image->height, jpeg.size(),
                ms(t0, Clock::now()), Compute::dispatchThreads());
  }
  const double peakTools = peakMiB();

  if (paste > 0) {
    model.flushDevelop();
    // N names of one file in a fresh session: the copy lives beside its links.
    const fs::path shoot = root / "pegado";
    fs::create_directories(shoot);
    const fs::path first = shoot / ("P0000" + file.extension().string());
    fs::copy_file(fs::absolute(file), first);
    for (int i = 1; i < paste; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "P%04d", i);
      fs::create_hard_link(first, shoot / (name + file.extension().string()));
    }
    model.setMode(AppModel::Mode::grid);
    model.open(shoot);
    if (!spin([&] { return !model.importing() && int(model.images().size()) == paste; }, 600)) {
      std::fprintf(stderr, "bench_develop_tools: the paste session did not open\n");
      return 1;
    }
    Edit settings;
    settings.exposure = 0.7;
    settings.contrast = 12;
    model.session()->catalog()->saveEdit(model.images().front().path, settings, "");
    model.setCurrent(0);
    model.copyEdit();
    std::set<int> all;
    for (int i = 0; i < paste; ++i) all.insert(i);
    model.setSelection(all);
    const Clock::time_point t0 = Clock::now();
    model.pasteEdit(EditGroups::all);
    const double pasteMs = ms(t0, Clock::now());
    std::printf("paste: %d photos through the catalog %.0f ms (%s)\n", paste, pasteMs,
                model.status().toStdString().c_str());

    // The same upserts by the command-line tool, one statement (and commit) per photo.
    const fs::path db = root / "sqlite3.sqlite";
    const fs::path script = root / "upserts.sql";
    {
      std::ofstream sql(script);
      sql << "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;\n"
             "CREATE TABLE edits(path TEXT PRIMARY KEY, json TEXT NOT NULL, profile TEXT NOT "
             "NULL DEFAULT '', updated_at REAL NOT NULL);\n";
      const std::string text = toJson(settings).dump();
      for (const auto& photo : model.images()) {
        sql << "INSERT INTO edits(path,json,profile,updated_at) VALUES(" << quoted(photo.path)
            << "," << quoted(text) << ",'',0) ON CONFLICT(path) DO UPDATE SET json=excluded.json,"
            << " profile=excluded.profile, updated_at=excluded.updated_at;\n";
      }
    }
    const std::string command =
        "sqlite3 '" + db.string() + "' < '" + script.string() + "' > /dev/null";
    const Clock::time_point s0 = Clock::now();
    const int rc = std::system(command.c_str());
    const double sqliteMs = ms(s0, Clock::now());
    std::printf("sqlite3: the same %d upserts %.0f ms%s; paste / sqlite3 %.2f\n", paste, sqliteMs,
                rc == 0 ? "" : " (failed)", pasteMs / std::max(sqliteMs, 1e-9));
  }

  std::printf("peak %.0f MiB after the first frame, %.0f MiB after the tools (+%.0f MiB)\n",
              peakOpen, peakTools, peakTools - peakOpen);
  model.flushDevelop();
  return 0;
}
