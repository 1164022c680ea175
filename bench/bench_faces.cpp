// bench_faces FOLDER [--name PATH=NAME]... [--python EXE]
//
// The face detection as the application runs it: FOLDER is opened as a session through the
// application model (imported the first time, into its own data folder), with the user
// defaults in a temporary home so the machine's are not touched; `--python` is that home's
// "facePython". The model's detection run sends every photo not yet done to the face server
// and is timed from its start (the server's start included) until it has told its end. Then
// the largest face of each PATH is named NAME, as a click in the naming popover does, and
// once every catalog and sidecar write has landed it prints one JSON line per photo:
//
//   {"path", "keywords", "faces": [{"bbox", "alto", "nitidez", "emb_len", "person", "state",
//    "sim"}]}
//
// then {"photos", "photos_per_s", "server_peak_mb"} (the photos detected in this run, and the
// face server's peak resident memory, VmHWM, read while it still runs) and last
// {"status"}: the status line the user would read.
//
// The detection is stored in FOLDER's catalog: a second run over the same folder finds its
// photos done and detects nothing. Remove the folder's data folder to measure again.

#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/Face.h"
#include "model/AppModel.h"
#include "support/Cpus.h"
#include "support/Paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ZunCore::Face;
namespace Cpus = ZunCore::Cpus;

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_faces FOLDER [--name PATH=NAME]... [--python EXE]\n");
  return 2;
}

// Runs the event loop until `done` holds.
template <typename Done>
void spin(Done done) {
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::string number(double value, int decimals) {
  char text[64];
  const auto end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, end.ptr);
}

std::string number(int64_t value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The same file for a path given on the command line and one the catalog stores.
std::string sameFileKey(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? fs::absolute(path).lexically_normal().string() : canonical.string();
}

// Peak resident memory of the face server in MiB: the child of this process that runs the
// server script, read from /proc. None when no such child runs.
std::optional<double> serverPeakMiB() {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream statFile(entry.path() / "stat");
    std::string stat;
    std::getline(statFile, stat);
    // The command name may hold blanks and parentheses; the fields after it do not.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %lld", &state, &parent) != 2) continue;
    if (parent != self) continue;
    std::ifstream cmdlineFile(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(cmdlineFile)), {});
    if (cmdline.find("caras-servidor") == std::string::npos) continue;
    std::ifstream statusFile(entry.path() / "status");
    for (std::string line; std::getline(statusFile, line);) {
      if (line.rfind("VmHWM:", 0) != 0) continue;
      const size_t digits = line.find_first_of("0123456789");
      if (digits == std::string::npos) break;
      int64_t kib = 0;
      std::from_chars(line.data() + digits, line.data() + line.size(), kib);
      return double(kib) / 1024;
    }
  }
  return std::nullopt;
}

std::string faceJSON(const AppModel& model, const Face& face) {
  std::string out = "{\"bbox\":[";
  for (size_t k = 0; k < face.bbox.size(); ++k) {
    if (k) out += ',';
    out += number(face.bbox[k], 4);
  }
  const std::optional<std::string> person = model.personName(face.personId);
  out += "],\"alto\":";
  out += number(face.alto, 4);
  out += ",\"nitidez\":";
  out += number(face.nitidez, 1);
  out += ",\"emb_len\":";
  out += number(int64_t(face.emb.size()));
  out += ",\"person\":";
  out += person ? quoted(*person) : std::string("null");
  out += ",\"state\":";
  out += quoted(face.state);
  out += ",\"sim\":";
  out += number(face.sim, 3);
  out += '}';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  std::optional<std::string> python;
  std::vector<std::pair<std::string, std::string>> names;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--name" && k + 1 < argc) {
      const std::string pair = argv[++k];
      const size_t equals = pair.rfind('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size()) return usage();
      names.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    } else if (arg == "--python" && k + 1 < argc) {
      python = argv[++k];
    } else if (folder.empty() && arg.rfind("--", 0) != 0) {
      folder = arg;
    } else {
      return usage();
    }
  }
  if (folder.empty() || !fs::is_directory(folder)) return usage();
  folder = fs::absolute(folder).lexically_normal().string();

  // A home of its own: the model reads "facePython" and stores its defaults there.
  QTemporaryDir home;
  for (const char* variable :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(variable, home.path().toLocal8Bit().constData(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (python) {
    const fs::path file = ZunCore::Paths::configHome() / "Zunvera" / "Zunvera.conf";
    QSettings defaults(QString::fromStdString(file.string()), QSettings::IniFormat);
    defaults.setValue("facePython", QString::fromStdString(*python));
  }
  QApplication app(argc, argv);

  std::vector<std::pair<std::string, std::string>> wanted;  // file key, name
  for (const auto& [path, name] : names) {
    const fs::path given =
        fs::path(path).is_absolute() || fs::exists(path) ? fs::path(path) : fs::path(folder) / path;
    wanted.emplace_back(sameFileKey(given), name);
  }

  AppModel::Hooks hooks;
  hooks.runAnalysis = [] {};  // the background passes would compete with the server
  hooks.prefetch = [] {};
  auto model = std::make_unique<AppModel>(QStringList{"zunvera", QString::fromStdString(folder)},
                                          std::move(hooks));
  // The import (or the re-read of a known folder) runs on the global pool; it has ended when
  // the pool is idle with the photos published.
  spin([&] {
    QThreadPool::globalInstance()->waitForDone(5);
    return model->session() && !model->importing() && !model->images().empty() &&
           QThreadPool::globalInstance()->activeThreadCount() == 0;
  });

  const int doneBefore = model->facesDoneCount();
  const Clock::time_point start = Clock::now();
  model->runFaceDetection();
  spin([&] { return !model->faceDetectionRunning(); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int detected = model->facesDoneCount() - doneBefore;
  // Read now: the server runs until the model and its engine go.
  const std::optional<double> peak = serverPeakMiB();

  for (const auto& [key, name] : wanted) {
    const Face* largest = nullptr;
    for (const auto& [path, faces] : model->facesByPath()) {
      if (sameFileKey(path) != key) continue;
      for (const Face& face : faces) {
        if (!largest || face.alto > largest->alto) largest = &face;
      }
    }
    if (!largest) {
      std::fprintf(stderr, "bench_faces: no face to name in %s\n", key.c_str());
      continue;
    }
    const Face chosen = *largest;  // naming replaces the faces it points into
    model->name(chosen, name);
  }
  // Every catalog and sidecar write of the names has landed once the queue is empty.
  AppModel::persistQueue().drain();
  QCoreApplication::processEvents();

  for (const ZunCore::CatalogImage& image : model->images()) {
    std::string keywords;
    for (const std::string& word : image.keywords) {
      if (!keywords.empty()) keywords += ',';
      keywords += quoted(word);
    }
    std::string faces;
    if (const auto at = model->facesByPath().find(image.path); at != model->facesByPath().end()) {
      for (const Face& face : at->second) {
        if (!faces.empty()) faces += ',';
        faces += faceJSON(*model, face);
      }
    }
    std::printf("{\"path\":%s,\"keywords\":[%s],\"faces\":[%s]}\n", quoted(image.path).c_str(),
                keywords.c_str(), faces.c_str());
  }
  const double rate = seconds > 0 ? detected / seconds : 0;
  std::printf("{\"photos\":%s,\"photos_per_s\":%s,\"server_peak_mb\":%s,\"threads\":%s}\n",
              number(int64_t(detected)).c_str(), number(rate, 2).c_str(),
              peak ? number(*peak, 1).c_str() : "null", number(int64_t(Cpus::usable())).c_str());
  std::printf("{\"status\":%s}\n", quoted(model->status().toStdString()).c_str());
  std::fflush(stdout);
  model.reset();
  return 0;
}
