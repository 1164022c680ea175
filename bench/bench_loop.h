#pragma once

// What the benchmarks that drive the application share: a steady clock, the peak memory, and
// running the event loop until something is done.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace benchloop {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The process's high-water mark of resident memory.
inline double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// Runs the event loop until done() or the time is out; false when it timed out.
template <typename Done>
bool spin(Done done, double seconds = 120) {
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

inline void spinFor(double seconds) {
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  spin([&] { return Clock::now() >= until; });
}

// The value at fraction p of the sorted values (nearest rank); 0 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, size_t(std::ceil(p * double(v.size())) - 1));
  return v[at];
}

// Points the user's folders (settings, data, caches) at `home` and the platform at offscreen
// (unless one is chosen): a run never reads or writes the user's own. Before QApplication.
inline void isolateHome(const QTemporaryDir& home) {
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, home.path().toLocal8Bit().constData(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

// A whole command-line number, read without the C library's locale.
inline bool parseNumber(std::string_view text, double& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace benchloop
