// bench_harmony FILE [--edit EDIT.json] [--scheme S] [--amount A] [--apply] [--panel OUT.png]
//
// The colour-harmony assistant on one photo, as the develop screen runs it: FILE is loaded in
// the engine with its settings (EDIT.json, else the defaults), the settings without the
// assistant's own ranges are rendered with the long side 420 from the half-size source,
// analysed (with the skin hue when the photo shows skin) and fitted to scheme S (default the
// settings' own, "auto" without them); the moves, the reading and the ranges at amount A
// (default the settings' own) follow. With --apply the ranges are written into the settings,
// which are rendered and analysed again and fitted with the scheme the first fit placed
// ("after"), so the two costs compare. --panel
// draws the application's harmony panel with these values into OUT.png.
//
// The render and the analysis are timed over five runs after a first one that fills the
// photo's caches; "ms" holds their medians. Prints one JSON object:
// {"analysis", "fit", "moves", "reading", "ranges", "after" (with --apply), "ms"}.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QScrollArea>
#include <QString>
#include <cstdlib>

#include "develop/DevelopModel.h"
#include "edit/Edit.h"
#include "harmony/Harmony.h"
#include "masks/Skin.h"
#include "raw/RawFile.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "support/Json.h"
#include "views/develop/HarmonyOverlay.h"

using namespace ZunCore;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
// The panel over a 1000-point develop area: 0.46 of it.
constexpr int kPanelWidth = 460;

int usage() {
  std::fprintf(stderr,
               "uso: bench_harmony FILE [--edit EDIT.json] [--scheme S] [--amount A] [--apply] "
               "[--panel OUT.png]\n");
  return 2;
}

std::optional<std::string> fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<double> number(const std::string& text) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The settings the analysis sees: the assistant's own choices and ranges taken out, so that
// two settings differing only in them give one analysis.
Edit stripped(const Edit& edit) {
  Edit s = edit;
  std::erase_if(s.colorRanges, [](const ColorRange& r) { return r.origin == "armonia"; });
  s.harmonyScheme = "auto";
  s.harmonyAmount = 100;
  s.harmonyLocked.clear();
  return s;
}

// The long side 420, scaled up for small photos, never under 32 on a side.
std::pair<int64_t, int64_t> analysisSize(std::pair<int64_t, int64_t> oriented, const Edit& edit) {
  const double cw = double(oriented.first) * edit.cropW, ch = double(oriented.second) * edit.cropH;
  const double k = 420 / std::max({1.0, cw, ch});
  return {std::max<int64_t>(32, EditedRender::whole(cw * k)),
          std::max<int64_t>(32, EditedRender::whole(ch * k))};
}

struct Measured {
  Harmony::Analysis analysis;
  double renderMs = 0;
  double analyzeMs = 0;
};

// One render of `edit` at the analysis size and its analysis; with `runs` the medians of as
// many timed repetitions.
std::optional<Measured> measure(RenderEngine& engine, RenderEngine::Loaded& loaded,
                                const Edit& edit, std::optional<double> skinHue, int runs) {
  const auto [w, h] = analysisSize(RenderEngine::orientedSize(loaded), edit);
  const auto window = RenderEngine::cropWindow(edit);
  std::vector<double> renders, analyses;
  Measured m;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    const auto start = Clock::now();
    const auto image = engine.render(loaded, edit, w, h, window, false);
    renders.push_back(msSince(start));
    if (!image) return std::nullopt;
    const std::vector<uint8_t> bytes = RenderEngine::bytes(*image);
    const auto begin = Clock::now();
    m.analysis = Harmony::analyze(bytes, image->width, image->height, skinHue);
    analyses.push_back(msSince(begin));
  }
  m.renderMs = median(renders);
  m.analyzeMs = median(analyses);
  return m;
}

// The skin hue of the photo as the develop screen reads it: measured on the analysis render
// under the photo's skin mask, and only when enough of the photo is skin.
std::optional<double> skinHueOf(RenderEngine& engine, RenderEngine::Loaded& loaded,
                                const Edit& edit) {
  std::optional<MaskRaster> mask;
  {
    std::lock_guard lock(loaded.mutex());
    mask = loaded.skinMask;
  }
  if (!mask) return std::nullopt;
  const auto [w, h] = analysisSize(RenderEngine::orientedSize(loaded), edit);
  const auto image = engine.render(loaded, edit, w, h, RenderEngine::cropWindow(edit), false);
  if (!image) return std::nullopt;
  const std::vector<uint8_t> bytes = RenderEngine::bytes(*image);
  const Skin::Reading reading = Skin::measure(bytes, image->width, image->height, *mask);
  if (!reading.hasSkin()) return std::nullopt;
  return reading.hue;
}

json swatchJson(const Harmony::Swatch& s) {
  return {{"hue", s.hue},
          {"share", s.share},
          {"chroma", s.chroma},
          {"lightness", s.lightness},
          {"halfWidth", s.halfWidth},
          {"name", s.name()},
          {"isSkin", s.isSkin}};
}

json analysisJson(const Harmony::Analysis& a) {
  json swatches = json::array();
  for (const auto& s : a.swatches) swatches.push_back(swatchJson(s));
  return {{"histogram", a.histogram}, {"swatches", swatches}, {"neutralShare", a.neutralShare}};
}

json fitJson(const Harmony::Fit& f) {
  return {{"scheme", Harmony::rawValue(f.scheme)},
          {"sectors", f.sectors},
          {"cost", f.cost},
          {"clear", f.clear}};
}

std::string actionName(Harmony::Action::Kind kind) {
  using K = Harmony::Action::Kind;
  switch (kind) {
    case K::rotate:
      return "rotate";
    case K::fits:
      return "fits";
    case K::mute:
      return "mute";
    case K::lockedOut:
      return "lockedOut";
    case K::skin:
      return "skin";
    case K::mainOut:
      return "mainOut";
  }
  return "";
}

json movesJson(const std::vector<Harmony::Move>& moves) {
  json out = json::array();
  for (const auto& m : moves) {
    json move = {
        {"hue", m.swatch.hue}, {"action", actionName(m.action.kind)}, {"target", m.target}};
    if (m.action.kind == Harmony::Action::Kind::rotate) move["degrees"] = m.action.degrees;
    out.push_back(std::move(move));
  }
  return out;
}

// The harmony panel drawn offscreen: the application's own overlay, shown with these values
// instead of a develop model's, as tall as its content so nothing scrolls away.
bool writePanel(const fs::path& out, const HarmonyOverlay::State& state) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "bench_harmony";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  DevelopModel dev(nullptr);
  HarmonyOverlay panel(dev);
  panel.resize(kPanelWidth, 900);
  panel.showState(state);
  panel.show();
  QCoreApplication::processEvents();
  QWidget* content = panel.scrollArea()->widget();
  const int height = content->heightForWidth(content->width());
  if (height > 0) panel.resize(kPanelWidth, height + 2);
  QCoreApplication::processEvents();
  if (!panel.grab().save(QString::fromStdString(out.string()))) {
    std::fprintf(stderr, "no se pudo escribir %s\n", out.c_str());
    return false;
  }
  return true;
}
// ---------------------------------------------------------------------------------------------

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> file, editFile, panel;
  std::optional<std::string> schemeText;
  std::optional<double> amount;
  bool apply = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--edit" && hasValue) {
      editFile = argv[++i];
    } else if (arg == "--scheme" && hasValue) {
      schemeText = argv[++i];
    } else if (arg == "--amount" && hasValue) {
      amount = number(argv[++i]);
      if (!amount) return usage();
    } else if (arg == "--apply") {
      apply = true;
    } else if (arg == "--panel" && hasValue) {
      panel = argv[++i];
    } else if (!arg.starts_with("--") && !file) {
      file = arg;
    } else {
      return usage();
    }
  }
  if (!file) return usage();

  Edit edit;
  if (editFile) {
    const auto text = fileText(*editFile);
    std::optional<Edit> decoded = text ? Edit::decode(*text) : std::nullopt;
    if (!decoded) {
      std::fprintf(stderr, "no se pudieron leer los ajustes de %s\n", editFile->c_str());
      return 1;
    }
    edit = std::move(*decoded);
  }
  if (schemeText && !Harmony::schemeNamed(*schemeText)) {
    std::fprintf(stderr, "esquema desconocido: %s\n", schemeText->c_str());
    return 2;
  }
  const Harmony::Scheme scheme = Harmony::schemeNamed(schemeText.value_or(edit.harmonyScheme))
                                     .value_or(Harmony::Scheme::automatic);
  const double harmonyAmount = amount.value_or(edit.harmonyAmount);

  RenderEngine& engine = RenderEngine::shared();
  const Edit base = stripped(edit);
  EditedRender::Photo photo{*file, RawFile::readMeta(*file), ""};
  EditedRender::Request request;
  request.edit = base;
  request.maxPixel = 420;
  EditedRender::Opened opened;
  // The first render decodes the file, installs its profiles and finds its masks.
  if (!EditedRender::render(engine, photo, request, &opened) || !opened.loaded) {
    std::fprintf(stderr, "no se pudo revelar %s\n", file->c_str());
    return 1;
  }
  RenderEngine::Loaded& loaded = *opened.loaded;
  const std::optional<double> skinHue = skinHueOf(engine, loaded, base);

  const auto before = measure(engine, loaded, base, skinHue, kRuns);
  if (!before) {
    std::fprintf(stderr, "el revelado a 420 px no dio imagen\n");
    return 1;
  }
  const Harmony::Fit fit = Harmony::fit(before->analysis, scheme, edit.harmonyLocked);
  const auto moves = Harmony::moves(before->analysis, fit, edit.harmonyLocked);
  const Harmony::Reading reading = Harmony::reading(before->analysis, fit, moves);
  const auto ranges = Harmony::ranges(moves, harmonyAmount, skinHue);

  json out;
  out["analysis"] = analysisJson(before->analysis);
  out["fit"] = fitJson(fit);
  out["moves"] = movesJson(moves);
  out["reading"] = {{"title", reading.title}, {"detail", reading.detail}};
  out["ranges"] = ranges;
  out["skinHue"] = skinHue ? json(*skinHue) : json(nullptr);
  // The settings as the panel shows them: the scheme and amount asked for, and with --apply
  // the correction in place.
  Edit shown = edit;
  shown.harmonyScheme = Harmony::rawValue(scheme);
  shown.harmonyAmount = harmonyAmount;
  if (apply) {
    // The photographer's ranges first, then as many of the assistant's as the 8 allow.
    Edit applied = base;
    for (const ColorRange& r : ranges) {
      if (applied.colorRanges.size() >= 8) break;
      applied.colorRanges.push_back(r);
    }
    shown.colorRanges = applied.colorRanges;
    const auto after = measure(engine, loaded, applied, skinHue, 1);
    if (!after) {
      std::fprintf(stderr, "el revelado con la corrección no dio imagen\n");
      return 1;
    }
    out["after"] = {
        {"analysis", analysisJson(after->analysis)},
        {"fit", fitJson(Harmony::fit(after->analysis, fit.scheme, edit.harmonyLocked))}};
  }
  const auto [w, h] = analysisSize(RenderEngine::orientedSize(loaded), base);
  out["size"] = {w, h};
  out["ms"] = {{"render", before->renderMs}, {"analyze", before->analyzeMs}};
  out["threads"] = Compute::dispatchThreads();
  std::printf("%s\n", out.dump().c_str());
  if (panel && !writePanel(*panel, {before->analysis, fit, moves, false, shown})) return 1;
  return 0;
}
