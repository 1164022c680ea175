// The develop model's hand-off to the colour-harmony assistant: when an analysis runs and which
// result is taken, refits that reuse the last analysis, the assistant's colour ranges within
// the limit of eight, their identities, the hue locks, and the analysis picture's size.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>

#include "develop/DevelopTestSupport.h"
#include "views/develop/HarmonyOverlay.h"

using namespace zuntest;
using ZunCore::ColorRange;
using ZunCore::Edit;
namespace Harmony = ZunCore::Harmony;

namespace {

// Only hue, share and chroma vary. The other fields are fixed, so two analyses built by the same
// helper compare equal, which the tests below depend on.
Harmony::Swatch harmonySwatch(double hue, double share, double chroma = 0.12) {
  Harmony::Swatch s;
  s.hue = hue;
  s.share = share;
  s.chroma = chroma;
  s.halfWidth = 15;
  s.lightness = 0.6;
  return s;
}

// A main orange with a muted-worthy blue and a red just outside its sector: a proposal of
// more than one range.
Harmony::Analysis harmonyProposalAnalysis() {
  // The 72 bins cover the hue circle in steps of 5 degrees, and each swatch has its peak in the
  // matching bin: hue 40 in bin 8 (40 / 5), hue 100 in bin 20, hue 10 in bin 2. Keep both in step
  // when changing a hue.
  Harmony::Analysis a;
  a.histogram.assign(72, 0.0);
  a.histogram[8] = 1;
  a.histogram[20] = 0.2;
  a.histogram[2] = 0.2;
  a.swatches = {harmonySwatch(40, 0.6), harmonySwatch(100, 0.1), harmonySwatch(10, 0.1)};
  a.neutralShare = 0.2;
  return a;
}

// Differs from the proposal in every field set here, so comparing the model's analysis with one or
// the other tells which run's result was taken. Hue 250 falls in bin 50.
Harmony::Analysis harmonyOtherAnalysis() {
  Harmony::Analysis a;
  a.histogram.assign(72, 0.0);
  a.histogram[50] = 1;
  a.swatches = {harmonySwatch(250, 0.7)};
  a.neutralShare = 0.3;
  return a;
}

// Stands in for the render and analysis of the task pool: counts the runs, answers with a
// chosen analysis, and can hold the first run until the test lets it go.
struct HarmonyFakeAnalyzer {
  // Raised on a pool thread while the test's thread polls it, hence atomic.
  std::atomic<int> calls{0};
  std::mutex lock;
  // The tests that change the answers do so before the panel opens, so before a run can read them.
  Harmony::Analysis answer = harmonyProposalAnalysis();
  Harmony::Analysis firstAnswer = harmonyProposalAnalysis();
  bool holdFirst = false;
  std::promise<void> gate;
  // Initialised from the gate, so it has to be declared after it.
  std::shared_future<void> opened = gate.get_future().share();
  bool released = false;

  // The returned function keeps a pointer to this object and ignores its arguments. The fake must
  // therefore outlive every task that may still call it.
  DevelopModel::HarmonyAnalyzer analyzer() {
    return [this](DevelopModel::RenderEngine&, DevelopModel::Loaded&, const Edit&,
                  const DevelopModel::HarmonyPlan&, std::optional<double>) {
      // The increment hands each run its own number, so exactly one run sees 1 even when two
      // overlap.
      const int n = ++calls;
      // The held run waits before the mutex is taken. Waiting with it locked would also block the
      // later run, which has to finish first in the test of the newest result.
      if (n == 1 && holdFirst) {
        opened.wait();
        return firstAnswer;
      }
      std::lock_guard guard(lock);
      return answer;
    };
  }
  // Setting a promise twice throws, and release is called by tests, by the desk's guard and by the
  // destructor, so every call after the first returns early.
  void release() {
    if (released) return;
    released = true;
    gate.set_value();
  }
  ~HarmonyFakeAnalyzer() { release(); }
};

// A small photo open in develop with the assistant's analysis faked.
struct HarmonyDesk {
  HarmonyFakeAnalyzer fake;  // outlives the model, whose tasks call it
  DevelopDesk desk;
  // Goes first: a run still held is let go before the model waits for its tasks.
  struct HeldRunRelease {
    HarmonyFakeAnalyzer& fake;
    // Members are destroyed in reverse order of declaration. Being declared after the desk, this
    // runs before the desk and its model go; moved above it, a held run could keep the model
    // waiting for ever.
    ~HeldRunRelease() { fake.release(); }
  } heldRunRelease{fake};
  ZunCore::CatalogImage photo = desk.dng("IMG_0300.DNG", 192, 128);
  DevelopModel& m = *desk.model;

  // The hold is set before the analyzer is installed, so the first run already obeys it. The
  // checks are EXPECT because gtest's ASSERT returns from the function, which a constructor does
  // not allow.
  explicit HarmonyDesk(bool holdFirst = false) {
    fake.holdFirst = holdFirst;
    m.setHarmonyAnalyzer(fake.analyzer());
    EXPECT_TRUE(desk.open(photo));
    EXPECT_TRUE(desk.advance(1));
  }
  // Opens the panel and waits for the first analysis.
  void openPanel() {
    // Advancing by 0 is enough because the first analysis has no resting delay. The wait asks for
    // the count as well as the flag, since a flag that is down could also mean the run has not
    // begun.
    m.setHarmonyOn(true);
    desk.clock->advance(0);
    EXPECT_TRUE(waitUntil([&] { return !m.harmonyBusy() && fake.calls == 1; }));
  }
  // Exposure is not one of the assistant's own settings, so changing it with the panel open calls
  // for a new analysis, unlike a change of amount, scheme or locks.
  void setExposure(double ev) {
    Edit e = m.edit();
    e.exposure = ev;
    m.setEdit(e);
  }
  // The origin text is what marks a range as the assistant's. The order in the edit is kept, so
  // results can be compared index by index.
  std::vector<ColorRange> harmonyRanges() const {
    std::vector<ColorRange> out;
    for (const ColorRange& r : m.edit().colorRanges) {
      if (r.origin == "armonia") out.push_back(r);
    }
    return out;
  }
};

// The origin stays at its default, so the range counts as the photographer's and neither stripping
// nor removing the harmony may touch it.
ColorRange ownRange(double hue) {
  ColorRange r(hue);
  r.sat = 10;
  return r;
}

}  // namespace

TEST(DevelopHarmony, OpeningThePanelLeavesTheOtherToolsAndAnalysesAtOnce) {
  HarmonyDesk d;
  // The crop is changed while its tool is still open, to show that opening the panel closes the
  // tool and keeps the new width.
  d.m.setCropMode(true);
  Edit cropped = d.m.edit();
  cropped.cropW = 0.8;
  d.m.setEdit(cropped);
  d.m.setHarmonyOn(true);
  EXPECT_FALSE(d.m.cropMode());
  EXPECT_EQ(d.m.edit().cropW, 0.8);  // left, not cancelled
  EXPECT_FALSE(d.m.retouchMode());
  EXPECT_FALSE(d.m.uprightMode());
  EXPECT_TRUE(d.desk.advance(0));
  ASSERT_TRUE(waitUntil([&] { return !d.m.harmonyBusy() && d.fake.calls == 1; }));
  EXPECT_EQ(d.m.harmony(), harmonyProposalAnalysis());
  EXPECT_EQ(d.m.harmonyBase(), DevelopModel::harmonyStripped(d.m.edit()));
  EXPECT_EQ(d.m.harmonyMoves().size(), 3u);
  // Closing changes nothing else, and nothing is analysed while closed.
  d.m.setHarmonyOn(false);
  // This change would start a run with the panel open. Two seconds are well past the resting
  // delay, so a count still at 1 shows that none was scheduled.
  d.setExposure(0.5);
  EXPECT_TRUE(d.desk.advance(2));
  EXPECT_EQ(d.fake.calls, 1);
}

// Each step restarts the delay. The steps are 0.1 s apart, so at the first check 0.84 s have
// passed since the first one but only 0.44 s since the last; a delay counted from the first step
// would already have run.
TEST(DevelopHarmony, ADragIsAnalysedOnceWhenItHasRestedForTheDelay) {
  HarmonyDesk d;
  d.openPanel();
  for (int i = 1; i <= 5; ++i) {
    d.desk.clock->advance(0.1);
    d.setExposure(0.1 * i);
  }
  d.desk.clock->advance(0.44);  // 0.44 s after the last step of the drag
  // Lets a run started too early finish and be counted before the count is read.
  d.m.waitForTasks();
  processEvents();
  EXPECT_EQ(d.fake.calls, 1);
  // Now 0.46 s after the last step, past the delay. The run must see the final exposure, 0.1 * 5,
  // and not one from the middle of the drag.
  d.desk.clock->advance(0.02);
  ASSERT_TRUE(waitUntil([&] { return d.fake.calls == 2 && !d.m.harmonyBusy(); }));
  EXPECT_EQ(d.m.harmonyBase()->exposure, 0.5);
  EXPECT_TRUE(d.desk.advance(2));
  EXPECT_EQ(d.fake.calls, 2);
}

TEST(DevelopHarmony, TheAssistantsOwnSettingsRefitWithoutAnAnalysis) {
  HarmonyDesk d;
  d.openPanel();
  d.m.writeHarmonyRanges();
  ASSERT_TRUE(d.m.harmonyApplied());
  const std::vector<ColorRange> full = d.harmonyRanges();

  d.m.setHarmonyAmount(50);
  const std::vector<ColorRange> half = d.harmonyRanges();
  // The expected ranges come from the same moves at 50, so this checks what the model wrote and
  // not the formula. Ids are left out of the comparison.
  const std::vector<ColorRange> expected = Harmony::ranges(d.m.harmonyMoves(), 50, std::nullopt);
  ASSERT_EQ(half.size(), expected.size());
  for (size_t i = 0; i < half.size(); ++i) {
    EXPECT_EQ(half[i].hue, expected[i].hue);
    EXPECT_EQ(half[i].dHue, expected[i].dHue);
    EXPECT_EQ(half[i].sat, expected[i].sat);
  }
  // Guards against an amount that is stored but has no effect on the ranges.
  EXPECT_NE(half, full);
  d.m.setHarmonyScheme(Harmony::Scheme::mono);
  d.m.toggleHarmonyLock(200);
  EXPECT_TRUE(d.desk.advance(2));
  d.m.waitForTasks();
  processEvents();
  EXPECT_EQ(d.fake.calls, 1);
  EXPECT_EQ(d.m.edit().harmonyAmount, 50);
  EXPECT_EQ(d.m.edit().harmonyScheme, "mono");
}

TEST(DevelopHarmony, AnUnknownSchemeTextCountsAsAutomatic) {
  HarmonyDesk d;
  d.openPanel();
  // Fitted from the same analysis and locks the model holds, so the scheme text is the only thing
  // that could make the two fits differ.
  const Harmony::Fit automatic =
      Harmony::fit(d.m.harmony(), Harmony::Scheme::automatic, d.m.edit().harmonyLocked);
  Edit e = d.m.edit();
  e.harmonyScheme = "pastel";
  d.m.setEdit(e);
  EXPECT_EQ(d.m.harmonyFit(), automatic);
  EXPECT_EQ(d.fake.calls, 1);
}

TEST(DevelopHarmony, ThePhotographersRangesComeFirstAndTheListStopsAtEight) {
  struct Case {
    size_t own;
    size_t harmony;  // the most that may follow them
  };
  // The photographer's ranges are never cut, not even when nine exceed the limit. That case also
  // covers the room left: 8 - 9 in an unsigned type wraps to a huge number instead of giving 0.
  for (const Case c : {Case{0, 8}, Case{6, 2}, Case{7, 1}, Case{8, 0}, Case{9, 0}}) {
    SCOPED_TRACE(c.own);
    HarmonyDesk d;
    Edit e = d.m.edit();
    for (size_t i = 0; i < c.own; ++i) e.colorRanges.push_back(ownRange(20.0 + 30 * double(i)));
    d.m.setEdit(e);
    const std::vector<ColorRange> own = d.m.edit().colorRanges;
    d.openPanel();
    const std::vector<ColorRange> proposed = Harmony::ranges(d.m.harmonyMoves(), 100, std::nullopt);
    // With fewer than two proposed ranges the case of seven own ranges would cut nothing and prove
    // nothing.
    ASSERT_GE(proposed.size(), 2u);

    HarmonyOverlay panel(*d.desk.model);
    // Cleared so that the status read at the end can only come from the click.
    d.m.setStatus({});
    ASSERT_TRUE(panel.applyButton()->isEnabled());
    panel.applyButton()->click();
    const std::vector<ColorRange>& ranges = d.m.edit().colorRanges;
    // With three proposed and seven own ranges, min(3, 1) leaves one to be written, eight in all.
    // The first proposals are the ones kept.
    const size_t expected = std::min(proposed.size(), c.harmony);
    ASSERT_EQ(ranges.size(), own.size() + expected);
    EXPECT_TRUE(std::equal(own.begin(), own.end(), ranges.begin()));
    for (size_t i = 0; i < expected; ++i) {
      EXPECT_EQ(ranges[own.size() + i].hue, proposed[i].hue);
      EXPECT_EQ(ranges[own.size() + i].origin, "armonia");
    }
    EXPECT_EQ(d.m.harmonyApplied(), expected > 0);
    EXPECT_EQ(d.m.status(), expected > 0 ? QString() : HarmonyOverlay::kNothingToCorrect);
  }
}

TEST(DevelopHarmony, ApplyingAtNoAmountWritesNothingAndSaysSo) {
  HarmonyDesk d;
  d.openPanel();
  Edit e = d.m.edit();
  e.harmonyAmount = 0;
  d.m.setEdit(e);
  // Created after the amount is set, so it counts only what the click changes.
  QSignalSpy edits(&d.m, &DevelopModel::editChanged);
  HarmonyOverlay panel(*d.desk.model);
  panel.applyButton()->click();
  EXPECT_FALSE(d.m.harmonyApplied());
  EXPECT_EQ(edits.count(), 0);
  EXPECT_EQ(d.m.status(), HarmonyOverlay::kNothingToCorrect);
}

TEST(DevelopHarmony, RewritingAnUnmovedCorrectionKeepsItsRangesIds) {
  HarmonyDesk d;
  d.openPanel();
  d.m.writeHarmonyRanges();
  const std::vector<ColorRange> first = d.harmonyRanges();
  // Two empty lists would also be equal, and the comparisons below would pass without testing
  // anything.
  ASSERT_FALSE(first.empty());
  // A new analysis with the same colours, an amount set back, a refit: the same ranges.
  d.setExposure(0.3);
  d.desk.clock->advance(0.45);
  ASSERT_TRUE(waitUntil([&] { return d.fake.calls == 2 && !d.m.harmonyBusy(); }));
  d.m.setHarmonyAmount(100);
  d.m.refitHarmony();
  // Compares whole ranges, ids included, so new ids for unchanged ranges would fail here.
  EXPECT_EQ(d.harmonyRanges(), first);
  // A changed amount changes the values, not who the ranges are.
  d.m.setHarmonyAmount(60);
  const std::vector<ColorRange> changed = d.harmonyRanges();
  ASSERT_EQ(changed.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(changed[i].id, first[i].id);
  // Removing leaves the photographer's ranges.
  d.m.removeHarmony();
  EXPECT_FALSE(d.m.harmonyApplied());
  EXPECT_TRUE(d.harmonyRanges().empty());
}

TEST(DevelopHarmony, LocksToggleWithinFourteenDegrees) {
  HarmonyDesk d;
  Edit e = d.m.edit();
  e.harmonyLocked = {100, 110};
  d.m.setEdit(e);
  // Hue 105 is 5 degrees from both locks, and one toggle removes both. A toggle adds a lock only
  // when none is near: 130 is added to the empty list, and 123.6, only 6.4 away, removes it again.
  d.m.toggleHarmonyLock(105);
  EXPECT_EQ(d.m.edit().harmonyLocked, std::vector<double>{});
  d.m.toggleHarmonyLock(130);
  EXPECT_EQ(d.m.edit().harmonyLocked, std::vector<double>{130});
  d.m.toggleHarmonyLock(123.6);
  EXPECT_EQ(d.m.edit().harmonyLocked, std::vector<double>{});
  // With no lock near, the hue is stored rounded to a whole degree, 124.
  d.m.toggleHarmonyLock(123.6);
  EXPECT_EQ(d.m.edit().harmonyLocked, std::vector<double>{124});

  struct Case {
    std::vector<double> locked;
    double hue;
    bool isLocked;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The distance is taken around the circle and 14 itself still counts: 350 to 2 is 12, 350 to 5
  // is 15, 4 to 350 is exactly 14. A lock that is not a number matches no hue.
  for (const Case& c :
       {Case{{2}, 350, true}, Case{{5}, 350, false}, Case{{350}, 4, true}, Case{{100}, 114, true},
        Case{{100}, 114.5, false}, Case{{nan}, 0, false}, Case{{}, 0, false}}) {
    Edit l = d.m.edit();
    l.harmonyLocked = c.locked;
    d.m.setEdit(l);
    EXPECT_EQ(d.m.isHarmonyLocked(c.hue), c.isLocked) << c.hue;
  }
}

TEST(DevelopHarmony, OnlyTheNewestRunsResultIsTaken) {
  HarmonyDesk d(true);
  std::vector<Harmony::Analysis> published;
  // Records the analysis at each signal, so a stale result that was shown briefly and then
  // replaced would still be noticed.
  QObject::connect(&d.m, &DevelopModel::harmonyChanged,
                   [&] { published.push_back(d.m.harmony()); });
  d.fake.answer = harmonyOtherAnalysis();
  d.m.setHarmonyOn(true);
  d.desk.clock->advance(0);
  ASSERT_TRUE(waitUntil([&] { return d.fake.calls == 1; }));  // held
  EXPECT_TRUE(d.m.harmonyBusy());
  d.setExposure(0.7);
  d.desk.clock->advance(0.45);
  ASSERT_TRUE(waitUntil([&] { return d.m.harmony() == harmonyOtherAnalysis(); }));
  // The older run is still held here, so the flag follows the newest run and not the number of
  // runs under way.
  EXPECT_FALSE(d.m.harmonyBusy());
  // The older run ends last: its colours are of settings the photo no longer has.
  d.fake.release();
  d.m.waitForTasks();
  processEvents();
  EXPECT_EQ(d.m.harmony(), harmonyOtherAnalysis());
  EXPECT_EQ(d.m.harmonyBase()->exposure, 0.7);
  EXPECT_FALSE(d.m.harmonyBusy());
  // Exactly one entry: the older run's end must not even signal a change.
  EXPECT_EQ(published, std::vector<Harmony::Analysis>{harmonyOtherAnalysis()});
}

TEST(DevelopHarmony, OpeningAnotherPhotoClearsTheBusyFlagAndDropsTheRunningAnalysis) {
  HarmonyDesk d(true);
  // The held run gets an answer of its own, so its result could not be mistaken for the second
  // photo's.
  d.fake.firstAnswer = harmonyOtherAnalysis();
  std::vector<Harmony::Analysis> published;
  QObject::connect(&d.m, &DevelopModel::harmonyChanged,
                   [&] { published.push_back(d.m.harmony()); });
  d.m.setHarmonyOn(true);
  d.desk.clock->advance(0);
  ASSERT_TRUE(waitUntil([&] { return d.fake.calls == 1; }));
  ASSERT_TRUE(d.m.harmonyBusy());
  const ZunCore::CatalogImage second = d.desk.dng("IMG_0301.DNG", 128, 192);
  d.m.open(second, d.desk.catalog);
  // Checked while the first run is still held, so it is the opening itself that lowers the flag
  // and empties the analysis.
  EXPECT_FALSE(d.m.harmonyBusy());
  EXPECT_EQ(d.m.harmony(), Harmony::Analysis());
  d.fake.release();
  ASSERT_TRUE(d.desk.settled());
  // The new photo is analysed once loaded; the held result of the first never lands.
  d.desk.clock->advance(0);
  ASSERT_TRUE(waitUntil([&] { return d.fake.calls == 2 && !d.m.harmonyBusy(); }));
  d.m.waitForTasks();
  processEvents();
  EXPECT_EQ(d.m.harmony(), harmonyProposalAnalysis());
  EXPECT_EQ(d.m.path(), second.path);
  // Searched rather than compared as a whole, because clearing the analysis on opening may signal
  // too.
  EXPECT_TRUE(std::find(published.begin(), published.end(), harmonyOtherAnalysis()) ==
              published.end());
}

TEST(DevelopHarmony, TheEnginesAnalysisRunsOnTheTaskPool) {
  DevelopDesk desk;
  const ZunCore::CatalogImage photo = desk.dng("IMG_0302.DNG", 192, 128);
  ASSERT_TRUE(desk.open(photo));
  DevelopModel& m = *desk.model;
  m.setHarmonyOn(true);
  desk.clock->advance(0);
  EXPECT_TRUE(m.harmonyBusy());
  ASSERT_TRUE(waitUntil([&] { return !m.harmonyBusy(); }));
  EXPECT_EQ(m.harmonyBase(), DevelopModel::harmonyStripped(m.edit()));
  // The grey-green gradient holds little colour; whatever was found, it is the analysis of
  // the same picture analysed here.
  auto image = desk.engine->render(*m.loaded(), *m.harmonyBase(), 420, 280, std::nullopt, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(m.harmony(), Harmony::analyze(ZunCore::RenderEngine::bytes(*image), image->width,
                                          image->height, std::nullopt));
}

TEST(DevelopHarmony, TheStrippedSettingsDropOnlyWhatTheAssistantControls) {
  Edit e;
  e.exposure = 0.4;
  ColorRange own = ownRange(30);
  ColorRange mine(60);
  mine.origin = "armonia";
  // The assistant's range stands first here, so stripping has to go by origin and not by position.
  e.colorRanges = {mine, own};
  e.harmonyScheme = "triad";
  e.harmonyAmount = 40;
  e.harmonyLocked = {12};
  const Edit s = DevelopModel::harmonyStripped(e);
  // Scheme, amount and locks are left at their defaults, which is what stripping must return them
  // to.
  Edit expected;
  expected.exposure = 0.4;
  expected.colorRanges = {own};
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(DevelopModel::harmonyApplied(e));
  EXPECT_FALSE(DevelopModel::harmonyApplied(s));
}

TEST(DevelopHarmony, TheAnalysisPictureHasItsLongSideAt420) {
  struct Case {
    std::pair<int64_t, int64_t> size;
    double cropW, cropH;
    int64_t w, h;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The crop counts before scaling: half of 3000 is 1500 against 2000, so the height gets 420 and
  // the width 420 * 1500 / 2000 = 315. Small photos are scaled up. No side falls below 32: 4000 by
  // 100 would give 10.5. Sizes of zero and crops that are negative or not a number end at that
  // floor too.
  for (const Case& c : {Case{{3000, 2000}, 1, 1, 420, 280}, Case{{2000, 3000}, 1, 1, 280, 420},
                        Case{{3000, 2000}, 0.5, 1, 315, 420}, Case{{100, 50}, 1, 1, 420, 210},
                        Case{{4000, 100}, 1, 1, 420, 32}, Case{{0, 0}, 1, 1, 32, 32},
                        Case{{3000, 2000}, nan, 1, 32, 420}, Case{{3000, 2000}, -1, 1, 32, 420}}) {
    Edit e;
    e.cropW = c.cropW;
    e.cropH = c.cropH;
    const DevelopModel::HarmonyPlan plan = DevelopModel::harmonyPlan(c.size, e);
    EXPECT_EQ(plan.width, c.w) << c.size.first << " " << c.cropW;
    EXPECT_EQ(plan.height, c.h) << c.size.first << " " << c.cropW;
    // A value that is not a number compares unequal to 1, so that case expects a window as well.
    EXPECT_EQ(plan.window.has_value(), c.cropW != 1);
  }
}
