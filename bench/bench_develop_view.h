#pragma once

#include <functional>
#include <optional>
#include <string>

#include "edit/Edit.h"

class AppModel;

// What bench_develop --view measures it with: the window's size in points, the drag's length,
// the setting dragged (read and written by its stored name) and where the drag ends, and the
// file the screen's grab goes to ("" for none).
struct ViewBenchOptions {
  double width = 1440;
  double height = 900;
  double dragSeconds = 2;
  double target = 0.7;
  std::function<std::optional<double>(const ZunCore::Edit&)> get;
  std::function<std::optional<ZunCore::Edit>(const ZunCore::Edit&, double)> set;
  std::string grab;
};

// The develop screen offscreen with the session's first photo; 0 when it ran.
int benchDevelopView(AppModel& model, const ViewBenchOptions& options);
