// The colour-harmony assistant's hand-off: when the photo is analysed and on which picture,
// the published analysis, fit and moves, and the assistant's colour ranges in the settings.
// The analysis picture is rendered and read on the task pool; the rest runs on the GUI thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "develop/DevelopModel.h"

using namespace ZunCore;

namespace {

// Seconds to wait after a change before analysing again. Each new change restarts the wait, so
// dragging a slider ends in one render.
constexpr double kHarmonyDelay = 0.45;
// Limit for the photo's whole list of colour ranges. The assistant gets only the places the other
// ranges leave free.
constexpr size_t kMaxRanges = 8;
// In degrees of hue, to either side of a lock and inclusive.
constexpr double kLockReach = 14;
// Tells the assistant's ranges from the others in the same list. Ranges carrying another tag are
// never replaced or removed here.
const char* const kHarmonyOrigin = "armonia";

// The circular distance of two hues; not-a-number for hues that are not numbers, which then
// lie within no reach.
double hueDistance(double a, double b) {
  // fmod keeps the sign of the difference: hues 10 and 350 give −340, then 20; hues 350 and 10
  // give 340, then −20. Both end as 20.
  double e = std::fmod(a - b, 360.0);
  if (e < 0) e += 360;
  if (e > 180) e -= 360;
  return std::abs(e);
}

}  // namespace

// --- Published state ---

void DevelopModel::setHarmonyOn(bool on) {
  assign(harmonyOn_, on, &DevelopModel::harmonyOnChanged);
  if (!harmonyOn_) return;
  setRetouchMode(false);
  setCropMode(false);
  setUprightMode(false);
  analyzeHarmony(true);
}

void DevelopModel::setHarmony(const Harmony::Analysis& analysis) {
  assign(harmony_, analysis, &DevelopModel::harmonyChanged);
}

void DevelopModel::setHarmonyFit(const Harmony::Fit& fit) {
  assign(harmonyFit_, fit, &DevelopModel::harmonyFitChanged);
}

void DevelopModel::setHarmonyMoves(std::vector<Harmony::Move> moves) {
  assign(harmonyMoves_, std::move(moves), &DevelopModel::harmonyMovesChanged);
}

void DevelopModel::setHarmonyBusy(bool on) {
  assign(harmonyBusy_, on, &DevelopModel::harmonyBusyChanged);
}

bool DevelopModel::harmonyApplied(const Edit& edit) {
  return std::any_of(edit.colorRanges.begin(), edit.colorRanges.end(),
                     [](const ColorRange& r) { return r.origin == kHarmonyOrigin; });
}

// The settings as they would be without the assistant. They are what gets rendered, so a
// correction does not feed its own analysis, and also the key that tells whether an analysis still
// holds: scheme, amount and locks are set to fixed values so that changing them costs no new
// render.
Edit DevelopModel::harmonyStripped(const Edit& edit) {
  Edit s = edit;
  std::erase_if(s.colorRanges, [](const ColorRange& r) { return r.origin == kHarmonyOrigin; });
  s.harmonyScheme = "auto";
  s.harmonyAmount = 100;
  s.harmonyLocked.clear();
  return s;
}

std::optional<double> DevelopModel::harmonySkinHue() const {
  // Written as a negated comparison so that a coverage that is not a number also gives no skin
  // hue.
  if (!(skin_.coverage > 0.002) || !std::isfinite(skin_.hue)) return std::nullopt;
  return skin_.hue;
}

// --- Analysis ---

DevelopModel::HarmonyPlan DevelopModel::harmonyPlan(std::pair<int64_t, int64_t> oriented,
                                                    const Edit& s) {
  HarmonyPlan plan;
  const double cw = double(oriented.first) * s.cropW;
  const double ch = double(oriented.second) * s.cropH;
  // Scales the crop's longer side to 420, up as well as down: a full 6000 × 4000 photo gives 420 ×
  // 280. The 1.0 keeps an empty crop from dividing by zero.
  const double k = 420 / std::max({1.0, cw, ch});
  // Stored crops are outside input: a side that is not a number stays at the least size
  // rather than going through an undefined conversion.
  const auto side = [](double v) {
    return std::isfinite(v) ? std::max<int64_t>(32, int64_t(std::clamp(v, 0.0, 420.0))) : 32;
  };
  plan.width = side(cw * k);
  plan.height = side(ch * k);
  plan.window = RenderEngine::cropWindow(s);
  return plan;
}

// Called from a pool thread, so it works only on what it is handed and reads nothing from the
// model.
Harmony::Analysis DevelopModel::renderHarmony(RenderEngine& engine, Loaded& loaded,
                                              const Edit& stripped, const HarmonyPlan& plan,
                                              std::optional<double> skinHue) {
  const std::optional<RenderEngine::Image> image =
      engine.render(loaded, stripped, plan.width, plan.height, plan.window, false);
  if (!image) return Harmony::Analysis();
  return Harmony::analyze(RenderEngine::bytes(*image), image->width, image->height, skinHue);
}

void DevelopModel::analyzeHarmony(bool now) {
  if (!harmonyOn_ || !loaded_) return;
  const Edit s = harmonyStripped(edit_);
  // The picture under the correction is unchanged, so only the fit can differ and no render is
  // needed.
  if (!now && harmonyBase_ && *harmonyBase_ == s) {
    refitHarmony();
    return;
  }
  harmonyWork_.reset();
  harmonyWork_ = clock_->after(now ? 0 : kHarmonyDelay, [this] {
    harmonyWork_.reset();
    runHarmony();
  });
}

void DevelopModel::runHarmony() {
  if (!harmonyOn_ || !loaded_ || !engine_ || !sizes_) return;
  const Edit s = harmonyStripped(edit_);
  const HarmonyPlan plan = harmonyPlan(sizes_->oriented(), s);
  // Numbers the run so that harmonyDone can drop the result of one overtaken by a newer run.
  const uint64_t run = ++harmonyRun_;
  setHarmonyBusy(true);
  QPointer<DevelopModel> weak(this);
  tasks_.start([weak, engine = engine_, loaded = loaded_, s, plan, skin = harmonySkinHue(), run,
                path = path_, analyzer = harmonyAnalyzer_] {
    // An analysis has to be posted whatever happens here, since harmonyDone is what clears the
    // busy state.
    Harmony::Analysis analysis;
    try {
      analysis = analyzer ? analyzer(*engine, *loaded, s, plan, skin)
                          : renderHarmony(*engine, *loaded, s, plan, skin);
    } catch (...) {
      // A render that fails gives the empty analysis, as one that makes no picture.
      analysis = Harmony::Analysis();
    }
    QMetaObject::invokeMethod(
        qApp,
        [weak, run, path, analysis = std::move(analysis), s] {
          if (weak) weak->harmonyDone(run, path, analysis, s);
        },
        Qt::QueuedConnection);
  });
}

void DevelopModel::harmonyDone(uint64_t run, const std::string& path,
                               const Harmony::Analysis& analysis, const Edit& stripped) {
  // An overtaken run leaves the busy state alone: the newer one is still working and will clear
  // it.
  if (run != harmonyRun_ || path != path_) return;
  setHarmonyBusy(false);
  setHarmony(analysis);
  // Set before the refit, which may write ranges through setEdit and so come back to
  // analyzeHarmony; with the old base that would schedule another render. It holds the settings
  // analysed, not the current ones, so a change made meanwhile still counts as new.
  harmonyBase_ = stripped;
  refitHarmony();
}

// --- Fit, moves and the correction ---

void DevelopModel::refitHarmony() {
  const Harmony::Scheme scheme =
      Harmony::schemeNamed(edit_.harmonyScheme).value_or(Harmony::Scheme::automatic);
  // The fit goes first, because the moves are computed from the stored harmonyFit_.
  setHarmonyFit(Harmony::fit(harmony_, scheme, edit_.harmonyLocked));
  setHarmonyMoves(Harmony::moves(harmony_, harmonyFit_, edit_.harmonyLocked));
  // Only a correction already in the settings is updated; a refit does not introduce one.
  if (harmonyApplied()) writeHarmonyRanges();
}

void DevelopModel::writeHarmonyRanges() {
  std::vector<ColorRange> result;
  for (const ColorRange& r : edit_.colorRanges) {
    if (r.origin != kHarmonyOrigin) result.push_back(r);
  }
  const std::vector<ColorRange> proposed =
      Harmony::ranges(harmonyMoves_, edit_.harmonyAmount, harmonySkinHue());
  // Six other ranges leave room for two proposals and the rest are dropped. The comparison keeps
  // the unsigned subtraction from wrapping when the list is already over the limit.
  const size_t room = result.size() < kMaxRanges ? kMaxRanges - result.size() : 0;
  for (size_t i = 0; i < std::min(room, proposed.size()); ++i) {
    ColorRange r = proposed[i];
    // The same correction rewritten keeps its ranges' identities, so a selection in the
    // colour editor survives a refit.
    const auto earlier = std::find_if(
        edit_.colorRanges.begin(), edit_.colorRanges.end(),
        [&](const ColorRange& o) { return o.origin == kHarmonyOrigin && o.hue == r.hue; });
    if (earlier != edit_.colorRanges.end()) r.id = earlier->id;
    result.push_back(std::move(r));
  }
  // Ends a loop: with the assistant on, setEdit leads back through analyzeHarmony and refitHarmony
  // to this method, which then finds the ranges already in place.
  if (result == edit_.colorRanges) return;
  Edit changed = edit_;
  changed.colorRanges = std::move(result);
  setEdit(changed);
}

// Scheme, amount and locks stay in the settings. The refit that setEdit may trigger finds no
// assistant range left and so writes none back.
void DevelopModel::removeHarmony() {
  Edit changed = edit_;
  std::erase_if(changed.colorRanges,
                [](const ColorRange& r) { return r.origin == kHarmonyOrigin; });
  setEdit(changed);
}

void DevelopModel::setHarmonyScheme(Harmony::Scheme scheme) {
  Edit changed = edit_;
  changed.harmonyScheme = Harmony::rawValue(scheme);
  setEdit(changed);
  // setEdit refits only while the assistant is on; this call covers a scheme changed while it is
  // off.
  refitHarmony();
}

void DevelopModel::setHarmonyAmount(double amount) {
  Edit changed = edit_;
  changed.harmonyAmount = amount;
  setEdit(changed);
  // The amount does not enter the fit or the moves, so only the ranges are rewritten.
  if (harmonyApplied()) writeHarmonyRanges();
}

bool DevelopModel::isHarmonyLocked(double hue) const {
  return std::any_of(edit_.harmonyLocked.begin(), edit_.harmonyLocked.end(),
                     [&](double l) { return hueDistance(l, hue) <= kLockReach; });
}

void DevelopModel::toggleHarmonyLock(double hue) {
  Edit changed = edit_;
  if (isHarmonyLocked(hue)) {
    // Removes every lock within reach, not just the nearest: with locks at 100 and 120, toggling
    // 110 clears both.
    std::erase_if(changed.harmonyLocked,
                  [&](double l) { return hueDistance(l, hue) <= kLockReach; });
  } else if (std::isfinite(hue)) {
    // Whole degrees; 359.6 is stored as 360, which hueDistance treats the same as 0.
    changed.harmonyLocked.push_back(std::round(hue));
  }
  setEdit(changed);
  refitHarmony();
}
