#include "harmony/Harmony.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "edit/ColorNames.h"
#include "support/Cpus.h"

namespace ZunCore::Harmony {

namespace {

constexpr double kDegrees = 180 / std::numbers::pi;
constexpr int kCircle = 360;
// Sampling looks at about this many pixels, whatever the render's size.
constexpr int64_t kSampleTarget = 60000;
constexpr int64_t kSampleBlock = 4096;
constexpr double kNeutralEnd = 0.985;
constexpr double kMajorShare = 0.12;
constexpr double kCoverShare = 0.05;
constexpr double kMainShare = 0.2;
constexpr double kLockReach = 14;
constexpr double kSkinReach = 16;

// A hue into 0 ≤ h < 360; fmod keeps the dividend's sign, hence the second pass.
double wrapped(double hue) {
  const double h = std::fmod(std::fmod(hue, 360) + 360, 360);
  return h >= 360 ? 0 : h;
}

int at(int degree) {
  return ((degree % kCircle) + kCircle) % kCircle;
}

// Halves away from zero, and -0 written as 0 so a stored value never reads "-0".
double whole(double v) {
  return std::round(v) + 0.0;
}

// A number as printf's "%.0f" writes it, but independent of the C library's locale.
std::string noDecimals(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string percent(double fraction) {
  return noDecimals(fraction * 100) + " %";
}

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

void addOnce(std::vector<std::string>& words, const std::string& word) {
  if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
}

// The labels start with a plain capital and hold no other; the C library's tolower would
// depend on the locale.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// The sums of step 3 of the analysis over some of the samples.
struct Tally {
  std::array<double, kCircle> weight{}, chromaWeight{}, lightWeight{};
  int64_t samples = 0, neutral = 0;
};

struct SectorTemplate {
  double offset;
  double halfWidth;
};

std::vector<SectorTemplate> templateOf(Scheme scheme) {
  switch (scheme) {
    case Scheme::mono:
      return {{0, 18}};
    case Scheme::complementary:
      return {{0, 18}, {180, 18}};
    case Scheme::analogous:
      return {{0, 40}};
    case Scheme::triad:
      return {{0, 18}, {120, 18}, {240, 18}};
    case Scheme::split:
      return {{0, 40}, {180, 18}};
    case Scheme::automatic:
      break;
  }
  return {};
}

// Simplest first: the automatic choice takes the first scheme that explains the photo.
constexpr std::array<Scheme, 5> kAutoOrder = {Scheme::mono, Scheme::complementary,
                                              Scheme::analogous, Scheme::split, Scheme::triad};

using Sectors = std::vector<std::vector<double>>;

Sectors sectorsAt(Scheme scheme, double rotation) {
  Sectors sectors;
  for (const SectorTemplate& t : templateOf(scheme)) {
    sectors.push_back({wrapped(rotation + t.offset), t.halfWidth});
  }
  return sectors;
}

bool inside(double hue, const std::vector<double>& sector) {
  return sector.size() >= 2 && std::abs(hueDiff(hue, sector[0])) <= sector[1];
}

// The signed turn that brings a hue into the nearest sector: back towards the centre for a
// hue past it, forward for one before it; 0 inside a sector or without sectors.
double outside(double hue, const Sectors& sectors) {
  std::optional<double> bestGap;
  double bestD = 0;
  for (const auto& sector : sectors) {
    if (sector.size() < 2) continue;
    const double d = hueDiff(hue, sector[0]);
    if (std::abs(d) <= sector[1]) return 0;
    const double gap = std::abs(d) - sector[1];
    if (!bestGap || gap < *bestGap) {
      bestGap = gap;
      bestD = d;
    }
  }
  if (!bestGap) return 0;
  return bestD > 0 ? -*bestGap : *bestGap;
}

bool isLocked(double hue, const std::vector<double>& locked) {
  return std::any_of(locked.begin(), locked.end(),
                     [&](double l) { return std::abs(hueDiff(l, hue)) <= kLockReach; });
}

struct Placed {
  Sectors sectors;
  double cost = 0;
};

// The best whole-degree rotation of one scheme: every sector must hold a colour of some
// weight; the cost is how far the colours miss, skin and locked colours weighing 25 times,
// plus a small pull of the anchor onto the largest colour that settles ties.
std::optional<Placed> place(Scheme scheme, const Analysis& analysis,
                            const std::vector<double>& locked, bool majorsOnly) {
  if (analysis.swatches.empty()) return std::nullopt;
  std::vector<double> weights;
  for (const Swatch& s : analysis.swatches) {
    weights.push_back(s.isSkin || isLocked(s.hue, locked) ? 25 : 1);
  }
  std::optional<Placed> best;
  for (int r = 0; r < kCircle; ++r) {
    Sectors sectors = sectorsAt(scheme, r);
    if (sectors.empty()) return std::nullopt;
    const bool covered = std::all_of(sectors.begin(), sectors.end(), [&](const auto& sector) {
      return std::any_of(analysis.swatches.begin(), analysis.swatches.end(), [&](const Swatch& s) {
        return s.share >= kCoverShare && inside(s.hue, sector);
      });
    });
    if (!covered) continue;
    double cost = 0;
    for (size_t i = 0; i < analysis.swatches.size(); ++i) {
      const Swatch& s = analysis.swatches[i];
      if (majorsOnly && s.share < kMajorShare) continue;
      cost += weights[i] * s.share * std::abs(outside(s.hue, sectors));
    }
    cost += 0.002 * std::abs(hueDiff(analysis.swatches.front().hue, sectors.front()[0]));
    if (!best || cost < best->cost) best = Placed{std::move(sectors), cost};
  }
  return best;
}

Fit fitOf(Scheme scheme, const Placed& placed, bool clear) {
  return Fit{scheme, placed.sectors, placed.cost, clear};
}

}  // namespace

// --- Swatch ----------------------------------------------------------------------------------

int64_t Swatch::id() const {
  const double r = std::round(hue);
  // Beyond ±2^62 (and for what is not a number) there is no degree to name.
  if (!(std::abs(r) < 4.6e18)) return 0;
  return int64_t(r);
}

bool Swatch::isMajor() const {
  return share >= kMajorShare;
}

std::string Swatch::name() const {
  return ColorNames::describe(hue, chroma, lightness);
}

// --- Scheme ----------------------------------------------------------------------------------

const std::vector<Scheme>& allSchemes() {
  static const std::vector<Scheme> all = {Scheme::automatic, Scheme::mono,  Scheme::complementary,
                                          Scheme::analogous, Scheme::triad, Scheme::split};
  return all;
}

std::string rawValue(Scheme scheme) {
  switch (scheme) {
    case Scheme::automatic:
      return "auto";
    case Scheme::mono:
      return "mono";
    case Scheme::complementary:
      return "complementary";
    case Scheme::analogous:
      return "analogous";
    case Scheme::triad:
      return "triad";
    case Scheme::split:
      return "split";
  }
  return "auto";
}

std::optional<Scheme> schemeNamed(const std::string& raw) {
  for (Scheme s : allSchemes()) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

std::string label(Scheme scheme) {
  switch (scheme) {
    case Scheme::automatic:
      return "Automático";
    case Scheme::mono:
      return "Monocromo";
    case Scheme::complementary:
      return "Complementarios";
    case Scheme::analogous:
      return "Análogos";
    case Scheme::triad:
      return "Tríada";
    case Scheme::split:
      return "Análogos + complemento";
  }
  return "Automático";
}

std::string explain(Scheme scheme) {
  switch (scheme) {
    case Scheme::automatic:
      return "La herramienta elige el esquema más simple que explica los colores de la foto.";
    case Scheme::mono:
      return "Un solo color, con sus claros y oscuros.";
    case Scheme::complementary:
      return "Dos colores opuestos en la rueda: el contraste más fuerte.";
    case Scheme::analogous:
      return "Colores vecinos en la rueda: suave, sin contraste de color.";
    case Scheme::triad:
      return "Tres colores repartidos en la rueda.";
    case Scheme::split:
      return "Una familia de colores vecinos y, enfrente, un acento.";
  }
  return "";
}

// --- Analysis --------------------------------------------------------------------------------

double hueDiff(double a, double b) {
  double r = std::fmod(a - b, 360);
  if (r < 0) r += 360;
  if (r > 180) r -= 360;
  return r;
}

bool isChromatic(double lightness, double chroma) {
  return chroma >= 0.035 && lightness > 0.12 && lightness < 0.97;
}

Analysis analyze(const std::vector<uint8_t>& bytes, int64_t width, int64_t height,
                 std::optional<double> skinHue) {
  // A size whose product does not fit is larger than any byte array; the bytes end first.
  int64_t n = 0;
  if (width > 0 && height > 0 && __builtin_mul_overflow(width, height, &n)) {
    n = std::numeric_limits<int64_t>::max();
  }
  const int64_t stride = n < kSampleTarget ? 1 : n / kSampleTarget;
  // The pixels whose third byte the array holds.
  const int64_t held = bytes.size() >= 3 ? int64_t((bytes.size() - 3) / 4 + 1) : 0;
  const int64_t limit = std::min(n, held);
  const int64_t count = limit > 0 ? (limit - 1) / stride + 1 : 0;

  // The conversions are most of the work: fixed blocks of samples, tallied each on its own
  // and summed in block order, so the result does not depend on the number of threads.
  const int64_t blocks = (count + kSampleBlock - 1) / kSampleBlock;
  std::vector<Tally> tallies(static_cast<size_t>(blocks));
#pragma omp parallel for schedule(dynamic, 1) num_threads(Cpus::workers()) if (blocks > 1)
  for (int64_t b = 0; b < blocks; ++b) {
    Tally& t = tallies[size_t(b)];
    // Neighbouring samples often repeat a colour (skies, walls, greys): a small table of the
    // last conversions, by colour, spares most of them.
    struct Seen {
      uint32_t key = 0;  // the colour with bit 24 set; 0 is empty
      double L = 0, C = 0, h = -1;
    };
    std::array<Seen, 1024> seen{};
    const int64_t end = std::min(count, (b + 1) * kSampleBlock);
    for (int64_t k = b * kSampleBlock; k < end; ++k) {
      const size_t p = size_t(k * stride) * 4;
      const uint32_t key = (1u << 24) | uint32_t(bytes[p]) << 16 | uint32_t(bytes[p + 1]) << 8 |
                           uint32_t(bytes[p + 2]);
      Seen& e = seen[(key * 2654435761u) >> 22];
      if (e.key != key) {
        // oklch in two steps: most pixels of a photo are neutral and need no hue.
        const ColorNames::Lab lab = ColorNames::oklab(bytes[p], bytes[p + 1], bytes[p + 2]);
        e = {key, lab.L, std::hypot(lab.a, lab.b), -1};
        if (isChromatic(e.L, e.C)) e.h = ColorNames::hueOf(lab.a, lab.b);
      }
      ++t.samples;
      if (!(e.h >= 0 && e.h < 360)) {
        ++t.neutral;
        continue;
      }
      const size_t degree = size_t(std::trunc(e.h));
      const double w = std::min(e.C / 0.2, 1.0);
      t.weight[degree] += w;
      t.chromaWeight[degree] += e.C * w;
      t.lightWeight[degree] += e.L * w;
    }
  }
  Tally all;
  for (const Tally& t : tallies) {
    all.samples += t.samples;
    all.neutral += t.neutral;
    for (size_t d = 0; d < size_t(kCircle); ++d) {
      all.weight[d] += t.weight[d];
      all.chromaWeight[d] += t.chromaWeight[d];
      all.lightWeight[d] += t.lightWeight[d];
    }
  }
  const auto& weight = all.weight;
  const auto& chromaWeight = all.chromaWeight;
  const auto& lightWeight = all.lightWeight;
  const int64_t samples = all.samples, neutral = all.neutral;

  Analysis result;
  result.neutralShare = samples > 0 ? double(neutral) / double(samples) : 1;
  double total = 0;
  for (double w : weight) total += w;
  if (!(total > 0) || result.neutralShare >= kNeutralEnd) {
    result.histogram.assign(72, 0);
    return result;
  }

  // A circular Gaussian of σ = 7°, not normalised: only the shape matters below.
  std::array<double, 37> kernel{};
  for (int d = -18; d <= 18; ++d) kernel[size_t(d + 18)] = std::exp(-double(d * d) / 98);
  std::array<double, kCircle> smooth{};
  for (int j = 0; j < kCircle; ++j) {
    double sum = 0;
    for (int d = -18; d <= 18; ++d) sum += kernel[size_t(d + 18)] * weight[size_t(at(j + d))];
    smooth[size_t(j)] = sum;
  }

  // A peak is at least its followers and above its predecessors, so a flat top has one peak:
  // its first degree.
  std::array<bool, kCircle> isPeak{};
  std::vector<int> peaks;
  for (int j = 0; j < kCircle; ++j) {
    const double v = smooth[size_t(j)];
    if (!(v > 0)) continue;
    bool peak = true;
    for (int l = 1; l <= 12 && peak; ++l) {
      peak = v >= smooth[size_t(at(j + l))] && v > smooth[size_t(at(j - l))];
    }
    if (peak) {
      isPeak[size_t(j)] = true;
      peaks.push_back(j);
    }
  }
  if (peaks.empty()) return result;

  // Each degree climbs to its peak; one that rocks on a shoulder never arrives and belongs
  // to no colour.
  std::array<int, kCircle> basin{};
  for (int j = 0; j < kCircle; ++j) {
    int c = j;
    basin[size_t(j)] = -1;
    for (int moves = 0;; ++moves) {
      if (isPeak[size_t(c)]) {
        basin[size_t(j)] = c;
        break;
      }
      if (moves == kCircle) break;
      c = smooth[size_t(at(c - 1))] < smooth[size_t(at(c + 1))] ? at(c + 1) : at(c - 1);
    }
  }

  std::vector<Swatch> candidates;
  for (int peak : peaks) {
    double W = 0, sx = 0, sy = 0, cw = 0, lw = 0;
    for (int b = 0; b < kCircle; ++b) {
      if (basin[size_t(b)] != peak) continue;
      const double w = weight[size_t(b)];
      W += w;
      sx += w * std::cos(b / kDegrees);
      sy += w * std::sin(b / kDegrees);
      cw += chromaWeight[size_t(b)];
      lw += lightWeight[size_t(b)];
    }
    if (!(W > 0)) continue;
    Swatch s;
    s.hue = wrapped(std::atan2(sy, sx) * kDegrees);
    double spread = 0;
    for (int b = 0; b < kCircle; ++b) {
      if (basin[size_t(b)] != peak) continue;
      const double d = hueDiff(b, s.hue);
      spread += weight[size_t(b)] * d * d;
    }
    s.share = W / total;
    s.chroma = cw / W;
    s.lightness = lw / W;
    s.halfWidth = std::clamp(1.6 * std::sqrt(spread / W), 8.0, 40.0);
    candidates.push_back(s);
  }
  const auto larger = [](const Swatch& a, const Swatch& b) { return a.share > b.share; };
  std::stable_sort(candidates.begin(), candidates.end(), larger);

  // Neighbouring peaks of one colour fold into the larger; a moved kept colour is not
  // compared again with the others.
  std::vector<Swatch> kept;
  for (const Swatch& c : candidates) {
    auto into = std::find_if(kept.begin(), kept.end(),
                             [&](const Swatch& k) { return std::abs(hueDiff(c.hue, k.hue)) < 28; });
    if (into == kept.end()) {
      kept.push_back(c);
      continue;
    }
    Swatch& k = *into;
    const double d = std::abs(hueDiff(c.hue, k.hue));
    const double t = k.share + c.share;
    k.hue = wrapped(k.hue + c.share * hueDiff(c.hue, k.hue) / t);
    k.chroma = (k.chroma * k.share + c.chroma * c.share) / t;
    k.lightness = (k.lightness * k.share + c.lightness * c.share) / t;
    k.halfWidth = std::min(0.5 * d + std::max(k.halfWidth, c.halfWidth), 40.0);
    k.share = t;
    k.isSkin = false;
  }

  std::vector<Swatch> swatches;
  for (const Swatch& s : kept) {
    if (s.share >= 0.03) swatches.push_back(s);
  }
  std::stable_sort(swatches.begin(), swatches.end(), larger);
  if (swatches.size() > 6) swatches.resize(6);
  if (skinHue && std::isfinite(*skinHue)) {
    for (Swatch& s : swatches) s.isSkin = std::abs(hueDiff(s.hue, *skinHue)) <= kSkinReach;
  }
  result.swatches = std::move(swatches);

  result.histogram.assign(72, 0);
  double largest = 0;
  for (size_t i = 0; i < 72; ++i) {
    for (size_t k = 0; k < 5; ++k) result.histogram[i] += smooth[5 * i + k];
    largest = std::max(largest, result.histogram[i]);
  }
  for (double& bin : result.histogram) bin /= largest;
  return result;
}

// --- Fitting ---------------------------------------------------------------------------------

Fit fit(const Analysis& analysis, Scheme scheme, const std::vector<double>& locked) {
  if (analysis.swatches.empty()) return Fit{};
  if (scheme != Scheme::automatic) {
    if (const auto full = place(scheme, analysis, locked, false)) {
      const auto majors = place(scheme, analysis, locked, true);
      return fitOf(scheme, *full, majors && majors->cost <= 2);
    }
    // No rotation fills every sector: the scheme is shown at the largest colour, and its
    // cost is plain, with no weights, anchor or filter.
    Fit result{scheme, sectorsAt(scheme, analysis.swatches.front().hue), 0, false};
    for (const Swatch& s : analysis.swatches) {
      result.cost += s.share * std::abs(outside(s.hue, result.sectors));
    }
    return result;
  }

  for (Scheme s : kAutoOrder) {
    const auto majors = place(s, analysis, locked, true);
    if (!majors || majors->cost > 2) continue;
    const auto full = place(s, analysis, locked, false);
    if (!full) continue;
    // The full placement may favour small colours at the cost of a main one; the main
    // colours then decide.
    const bool missesMajor =
        std::any_of(analysis.swatches.begin(), analysis.swatches.end(), [&](const Swatch& w) {
          return w.isMajor() && std::abs(outside(w.hue, full->sectors)) > 4;
        });
    return fitOf(s, missesMajor ? *majors : *full, true);
  }

  std::optional<Fit> best;
  for (Scheme s : kAutoOrder) {
    const auto full = place(s, analysis, locked, false);
    if (full && (!best || full->cost < best->cost)) best = fitOf(s, *full, false);
  }
  if (best) return *best;
  return Fit{Scheme::mono, {}, 0, false};
}

std::vector<Move> moves(const Analysis& analysis, const Fit& fit,
                        const std::vector<double>& locked) {
  std::vector<Move> result;
  for (const Swatch& s : analysis.swatches) {
    const double d = outside(s.hue, fit.sectors);
    Move move{s, Action::of(Action::Kind::fits), s.hue};
    if (d == 0) {
      // Inside a sector, whatever else the colour is.
    } else if (s.isSkin) {
      move.action = Action::of(Action::Kind::skin);
    } else if (isLocked(s.hue, locked)) {
      move.action = Action::of(Action::Kind::lockedOut);
    } else if (std::abs(d) <= 25) {
      // Four degrees past the edge, so the colour lands inside rather than on the border.
      const double turn = d > 0 ? d + 4 : d - 4;
      move.action = Action::rotate(turn);
      move.target = wrapped(s.hue + turn);
    } else {
      move.action = Action::of(s.share >= kMainShare ? Action::Kind::mainOut : Action::Kind::mute);
    }
    result.push_back(move);
  }
  return result;
}

std::vector<ColorRange> ranges(const std::vector<Move>& moves, double amount,
                               std::optional<double> skinHue) {
  double a = amount / 100;
  if (!(a > 0)) a = 0;  // negative or not a number
  if (a > 1) a = 1;
  const double uniformity = whole(25 * a), mute = whole(-65 * a);
  const bool guardSkin = skinHue && std::isfinite(*skinHue);

  std::vector<ColorRange> result;
  for (const Move& move : moves) {
    const auto kind = move.action.kind;
    if (kind != Action::Kind::rotate && kind != Action::Kind::mute) continue;
    if (!std::isfinite(move.swatch.hue)) continue;
    ColorRange range(whole(move.swatch.hue));
    range.enabled = true;
    const double half = std::isfinite(move.swatch.halfWidth) ? move.swatch.halfWidth : 10;
    range.width = std::clamp(half, 10.0, 30.0);
    range.soft = 12;
    range.chromaMin = 0.02;
    range.origin = "armonia";
    if (kind == Action::Kind::mute) {
      range.sat = mute;
    } else {
      const double turn = std::isfinite(move.action.degrees) ? move.action.degrees : 0;
      range.dHue = whole(a * turn);
      range.uniformity = uniformity;
    }
    if (guardSkin) {
      // The band and its soft edge stop 18° short of the skin hue.
      const double g = std::abs(hueDiff(range.hue, *skinHue)) - 18;
      if (g <= 6) continue;
      if (g < range.width + 12) {
        range.soft = std::clamp(g / 2, 2.0, 12.0);
        range.width = std::max(g - range.soft, 4.0);
      }
    }
    if (kind == Action::Kind::mute ? range.sat == 0 : range.dHue == 0 && range.uniformity == 0) {
      continue;
    }
    result.push_back(std::move(range));
  }
  return result;
}

// --- Reading ---------------------------------------------------------------------------------

Reading reading(const Analysis& analysis, const Fit& fit, const std::vector<Move>& moves) {
  if (analysis.swatches.empty()) {
    return {"Casi no hay color en esta foto",
            "El " + percent(analysis.neutralShare) +
                " es neutro (grises, blancos, negros). No hay nada para armonizar."};
  }

  std::vector<std::string> schemeNames;
  for (const auto& sector : fit.sectors) {
    if (sector.size() < 2) continue;
    bool held = false;
    for (const Swatch& s : analysis.swatches) {
      if (s.share >= kCoverShare && inside(s.hue, sector)) {
        addOnce(schemeNames, s.name());
        held = true;
      }
    }
    if (!held) addOnce(schemeNames, ColorNames::name(sector[0]));
  }
  std::vector<std::string> mainNames;
  for (const Swatch& s : analysis.swatches) {
    if (s.isMajor()) addOnce(mainNames, s.name());
  }

  Reading result;
  std::vector<std::string> sentences;
  if (fit.clear) {
    result.title = label(fit.scheme) + ": " +
                   joined(schemeNames, fit.scheme == Scheme::complementary ? " ↔ " : " · ");
  } else {
    result.title = "Sin esquema claro";
    sentences.push_back("Los colores principales (" + joined(mainNames, ", ") +
                        ") no forman un esquema clásico. Lo más cercano es " +
                        lowered(label(fit.scheme)) + ".");
  }

  bool anyMove = false;
  for (const Move& move : moves) {
    const std::string lead = "El " + move.swatch.name() + " (" + percent(move.swatch.share) + ")";
    switch (move.action.kind) {
      case Action::Kind::fits:
        continue;
      case Action::Kind::rotate: {
        const std::string from = ColorNames::name(move.swatch.hue);
        const std::string to = ColorNames::name(move.target);
        sentences.push_back(lead + " queda un poco afuera: lo giraría " +
                            noDecimals(std::round(std::abs(move.action.degrees))) + "°" +
                            (from == to ? "." : " hacia el " + to + "."));
        break;
      }
      case Action::Kind::mute:
        sentences.push_back(lead + " desentona: le bajaría la saturación.");
        break;
      case Action::Kind::lockedOut:
        sentences.push_back(lead + " no encaja, pero está fijado: queda como está.");
        break;
      case Action::Kind::skin:
        sentences.push_back("La piel no se toca.");
        break;
      case Action::Kind::mainOut:
        sentences.push_back(lead +
                            " no encaja, pero es un color principal de la foto: no lo toco.");
        break;
    }
    anyMove = true;
  }
  if (!anyMove) sentences.push_back("Todos los colores encajan: no hace falta tocar nada.");
  if (analysis.neutralShare > 0.5) {
    sentences.push_back("El " + percent(analysis.neutralShare) + " de la foto es neutro.");
  }
  result.detail = joined(sentences, " ");
  return result;
}

}  // namespace ZunCore::Harmony
