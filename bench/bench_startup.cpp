// bench_startup [--runs N] [--cold] [--fresh] [--zunvera PATH] FOLDER
//
// The application started on FOLDER as the photographer starts it, headless (the offscreen
// platform), in a home of its own where the welcome sheet was already passed: the milliseconds
// from starting the process until the grid has drawn its first screenful of thumbnails, as the
// application itself tells it (`zunvera --arranque`, which then quits), and until the process
// has ended. One untimed run first catalogues FOLDER if it was never opened; then N runs (3 by
// default). With --fresh every run opens FOLDER as a new folder (its ".zunvera" catalog folder
// removed first), so the import is part of the start. With --cold the page cache is dropped
// before every run (writing /proc/sys/vm/drop_caches needs root): the program, its libraries
// and the photos are read from the disk again.
//
// Each run prints the time to the screenful as seen from here, the application's own line (its
// window's first paint and the screenful, counted from its main), and the time to the end; the
// last line the medians, with the processors the process may run on (its thread pools are
// sized from them).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/Cpus.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

int usage() {
  std::fprintf(stderr,
               "uso: bench_startup [--runs N] [--cold] [--fresh] [--zunvera PROGRAMA] CARPETA\n");
  return 2;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A home of its own: the user defaults say the welcome sheet was passed, as on every start but
// the first; the rest (archive, logs, caches) starts empty.
fs::path makeHome() {
  std::string pattern = (fs::temp_directory_path() / "bench_startup-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  const fs::path home = pattern;
  fs::create_directories(home / "config" / "Zunvera");
  std::ofstream(home / "config" / "Zunvera" / "Zunvera.conf") << "[General]\nonboarded=true\n";
  return home;
}

// The environment of the started program: this one's with the home replaced and no display.
std::vector<std::string> environmentFor(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name == "QT_QPA_PLATFORM" ||
        name == "DISPLAY" || name == "WAYLAND_DISPLAY") {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  for (const char* xdg : {"CONFIG", "DATA", "STATE", "CACHE"}) {
    std::string dir = xdg;
    for (char& c : dir) c = char(std::tolower(c));
    env.push_back(std::string("XDG_") + xdg + "_HOME=" + (home / dir).string());
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  return env;
}

bool dropCaches() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  return bool(drop);
}

struct Run {
  double screenfulMs = -1;  // seen from here, from just before the process starts
  double endMs = -1;
  std::string line;  // the application's own
  int status = -1;
};

// Starts the program, reads its output until its line comes, and waits for its end.
Run startOnce(const std::string& zunvera, const fs::path& folder, const fs::path& home) {
  Run run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {zunvera, "--arranque", folder.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environmentFor(home);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, zunvera.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    std::fprintf(stderr, "bench_startup: no se pudo iniciar %s: %s\n", zunvera.c_str(),
                 std::strerror(rc));
    return run;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, size_t(n));
    const size_t at = text.find("arranque:");
    if (run.screenfulMs < 0 && at != std::string::npos &&
        text.find('\n', at) != std::string::npos) {
      run.screenfulMs = msSince(start);
      run.line = text.substr(at, text.find('\n', at) - at);
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.endMs = msSince(start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool cold = false, fresh = false;
  std::string zunvera = ZUN_APP_PROGRAM;
  std::string folder;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--runs" && k + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++k]));
    } else if (arg == "--cold") {
      cold = true;
    } else if (arg == "--fresh") {
      fresh = true;
    } else if (arg == "--zunvera" && k + 1 < argc) {
      zunvera = argv[++k];
    } else if (folder.empty() && arg.rfind("--", 0) != 0) {
      folder = arg;
    } else {
      return usage();
    }
  }
  if (folder.empty() || !fs::is_directory(folder)) return usage();
  const fs::path photos = fs::absolute(folder);
  if (cold && !dropCaches()) {
    std::fprintf(stderr, "bench_startup: --cold necesita escribir /proc/sys/vm/drop_caches\n");
    return 1;
  }

  std::vector<double> screenfuls, ends;
  for (int run = 0; run <= runs; ++run) {
    // Run 0 catalogues the folder the first time, untimed, unless every run starts fresh.
    if (run == 0 && (fresh || fs::exists(photos / ".zunvera"))) continue;
    std::error_code ec;
    if (fresh) fs::remove_all(photos / ".zunvera", ec);
    if (cold && run > 0) dropCaches();
    const fs::path home = makeHome();
    if (home.empty()) return 1;
    const Run r = startOnce(zunvera, photos, home);
    fs::remove_all(home, ec);
    if (r.status != 0 || r.screenfulMs < 0) {
      std::fprintf(stderr, "bench_startup: la corrida %d terminó con %d sin decir cuándo\n", run,
                   r.status);
      return 1;
    }
    if (run == 0) continue;
    screenfuls.push_back(r.screenfulMs);
    ends.push_back(r.endMs);
    std::printf("run %d%s%s: first screenful %.0f ms, ended %.0f ms; %s; %d threads\n", run,
                cold ? ", cold" : "", fresh ? ", new folder" : "", r.screenfulMs, r.endMs,
                r.line.c_str(), ZunCore::Cpus::usable());
  }
  std::printf("median of %d: first screenful %.0f ms, ended %.0f ms%s%s; %d threads\n", runs,
              median(screenfuls), median(ends), cold ? ", cold" : "", fresh ? ", new folder" : "",
              ZunCore::Cpus::usable());
  return 0;
}
